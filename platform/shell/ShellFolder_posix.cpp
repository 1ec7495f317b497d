/*
 * Serves a COM shell namespace over a POSIX file system, with the desktop as the root object and
 * each folder reached below it by path. An item ID list is a chain of records, each of kind 'R' (a
 * desktop root given by its whole absolute path) or kind 'N' (one name below the path built so
 * far). AppendIDListToPath turns such a chain back into a path, and ReadRecord checks each record
 * on the way. Folders answer enumeration, binding, comparison, attribute and display-name calls by
 * looking at the disk anew each time. Names pass between UTF-8 and wide text with an escape that
 * keeps bytes which are not UTF-8, so any file name survives a round trip.
 */
#include "platform/com/Com.h"
#include "platform/com/ComObject.h"
#include "platform/shell/ContextMenu.h"
#include "platform/shell/ExtractImage.h"
#include "platform/shell/ShellFolder.h"
#include "platform/shell/ShellInternal.h"
#include "platform/shell/StrCmpLogical.h"
#include "platform/shell/Volumes.h"
#include "platform/win/LastError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using namespace platform::shell;

/// One child of a folder as its record will carry it, with what sorting and filtering need.
struct Child
{
    // Record kind: 'R' for a desktop root, 'N' for a name inside the enumerated folder.
    char kind;
    // The root's absolute path for 'R', or the bare entry name for 'N'.
    std::string text;
    // Whether the entry is a directory, following a symbolic link to its target.
    bool folder;
};

// Maps an errno value to a Win32 error through the platform table, then wraps it as an HRESULT.
HRESULT FromErrno(int err)
{
    return HRESULT_FROM_WIN32(platform::ErrorFromErrno(err));
}

HRESULT NotReady()
{
    return HRESULT_FROM_WIN32(ERROR_NOT_READY);
}

bool IsFolder(const std::string& path)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "IsFolder");
    if (VolumeKnownNotToAnswer(path))
        return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies text as a terminated wide string into task memory, the form STRRET_WSTR carries, so the
// receiver frees it with CoTaskMemFree. Returns null when the allocation fails.
LPWSTR TaskWide(const std::string& text)
{
    const std::wstring wide = detail::WideFromUtf8(text);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
    if (copy)
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return copy;
}

using platform::com::ComObject;

// Enumerator over a fixed list of children. The list is shared by pointer, so clones walk the same
// entries without copying them, and each clone keeps its own cursor.
class EnumIDList final : public ComObject<IEnumIDList, IID_IEnumIDList>
{
public:
    explicit EnumIDList(std::shared_ptr<const std::vector<Child>> children, std::size_t next = 0)
        : m_children(std::move(children)), m_next(next)
    {
    }

    STDMETHODIMP Next(ULONG count, PITEMID_CHILD* items, ULONG* fetched) override
    {
        // As in COM, the fetched count may be left out only when a single item is asked for.
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        ULONG done = 0;
        while (done < count && m_next < m_children->size())
        {
            const Child& child = (*m_children)[m_next];
            PITEMID_CHILD item = MakeItemID(child.kind, child.text);
            if (!item)
            {
                // On a failed allocation, the IDs made so far in this call are freed and none are
                // reported. The cursor still stays past them.
                for (ULONG i = 0; i < done; ++i)
                    ILFree(items[i]);
                if (fetched)
                    *fetched = 0;
                return E_OUTOFMEMORY;
            }
            items[done++] = item;
            ++m_next;
        }
        if (fetched)
            *fetched = done;
        // S_FALSE means the list ran out before count items. For example, with 2 entries left,
        // Next(5) returns 2 items and S_FALSE.
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        // m_next never exceeds the size, so this cannot wrap. For example, with 5 children and
        // m_next 3, Skip(4) leaves m_next at 5 and returns S_FALSE.
        const std::size_t left = m_children->size() - m_next;
        m_next += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_next = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumIDList** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = new EnumIDList(m_children, m_next);
        return S_OK;
    }

private:
    ~EnumIDList() override = default;

    // Shared, immutable list of children, sorted by ReadFolder or given in desktop-root order.
    std::shared_ptr<const std::vector<Child>> m_children;
    std::size_t m_next;
};

/// A folder of the namespace: the desktop root (empty path) or a file-system folder.
class ShellFolder final : public ComObject<IShellFolder, IID_IShellFolder>
{
public:
    explicit ShellFolder(std::string path) : m_path(std::move(path)) {}

    // Builds an ID list for a name. On the desktop, the name must be an absolute path. In a
    // folder, it may be relative to the folder or absolute inside it.
    STDMETHODIMP ParseDisplayName(HWND, LPBC, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                                  ULONG* attributes) override
    {
        if (!list)
            return E_POINTER;
        *list = nullptr;
        if (!name)
            return E_INVALIDARG;
        const std::string text = detail::Utf8FromWide(name);
        if (text.empty())
            return E_INVALIDARG;
        if (IsDesktop())
        {
            *list = ILCreateFromPathA(text.c_str());
            // A failed absolute path counts as not found; anything else on the desktop is not a
            // path at all.
            if (!*list)
                return text.front() == '/' ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_INVALIDARG;
        }
        else
        {
            // A name inside this folder, given by itself or by its absolute path.
            const std::string path =
                detail::CleanAbsolutePath(text.front() == '/' ? text : m_path + "/" + text);
            // For the root folder "/", the prefix is "/" itself and not "//". For example, with
            // m_path "/home/u" and name "docs/a.txt", path is "/home/u/docs/a.txt", prefix is
            // "/home/u/" and rest is "docs/a.txt".
            const std::string prefix = m_path == "/" ? m_path : m_path + "/";
            // The folder itself, and anything outside it after ".." is resolved, are refused.
            if (!path.starts_with(prefix) || path.size() == prefix.size())
                return E_INVALIDARG;
            if (VolumeKnownNotToAnswer(path))
                return NotReady();
            struct stat entry;
            // lstat checks that the item exists without following a final link, so a dangling link
            // can still be named.
            if (lstat(path.c_str(), &entry) != 0)
                return FromErrno(errno);
            std::string_view rest = std::string_view(path).substr(prefix.size());
            LPITEMIDLIST built = nullptr;
            // One 'N' record per component, so "docs/a.txt" becomes two records. Each step frees
            // the old chain and the new record, and keeps only the combined copy.
            while (!rest.empty())
            {
                const auto slash = rest.find('/');
                LPITEMIDLIST id = MakeItemID('N', std::string(rest.substr(0, slash)));
                rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
                LPITEMIDLIST longer = id ? ILCombine(built, id) : nullptr;
                ILFree(id);
                ILFree(built);
                built = longer;
                if (!built)
                    return E_OUTOFMEMORY;
            }
            *list = built;
        }
        if (eaten)
            *eaten = static_cast<ULONG>(std::wcslen(name));
        // Attributes are looked up only when the caller asked for some bits. They are looked up
        // relative to this folder, which is what the built list is relative to.
        if (attributes && *attributes)
        {
            const ITEMIDLIST* items[] = {*list};
            return GetAttributesOf(1, items, attributes);
        }
        return S_OK;
    }

    STDMETHODIMP EnumObjects(HWND, SHCONTF flags, IEnumIDList** list) override
    {
        if (!list)
            return E_POINTER;
        *list = nullptr;
        auto children = std::make_shared<std::vector<Child>>();
        if (IsDesktop())
        {
            // The desktop lists only its roots, all folders, so a request for non-folders alone
            // yields nothing.
            if (flags & SHCONTF_FOLDERS)
                for (const auto& root : detail::DesktopRoots())
                    children->push_back({'R', root.path, true});
        }
        else
        {
            // A folder on a volume known not to answer is not read: reading it would hang the caller. One
            // that is only slow is read, however long it takes: the callers read on workers, and a slow
            // folder is shown as being read rather than as not answering.
            if (VolumeKnownNotToAnswer(m_path))
                return NotReady();
            // A folder that reaches itself through a link is reported as empty, so a tree walk
            // cannot descend forever.
            if (detail::IsLoopingFolder(m_path))
                return S_FALSE;
            if (const HRESULT hr = ReadFolder(flags, *children); FAILED(hr))
                return hr;
            detail::NoteFolderEnumerated(m_path);
        }
        // An empty result hands out no enumerator and leaves *list null.
        if (children->empty())
            return S_FALSE;
        *list = new EnumIDList(std::move(children));
        return S_OK;
    }

    STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE list, LPBC, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!list)
            return E_INVALIDARG;
        // An empty list names this folder itself.
        if (list->mkid.cb == 0)
            return QueryInterface(iid, object);
        std::string path;
        if (!detail::AppendIDListToPath(m_path, list, path))
            return E_INVALIDARG;
        if (VolumeKnownNotToAnswer(path))
            return NotReady();
        struct stat st;
        // stat follows links, so a link to a directory binds as that directory.
        if (stat(path.c_str(), &st) != 0)
            return FromErrno(errno);
        if (!S_ISDIR(st.st_mode))
            return HRESULT_FROM_WIN32(ERROR_DIRECTORY);
        auto* folder = new ShellFolder(path);
        // QueryInterface adds the caller's reference. Release then drops the one held since
        // creation, so a failed query destroys the folder.
        const HRESULT hr = folder->QueryInterface(iid, object);
        folder->Release();
        return hr;
    }

    STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, LPBC, REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }

    // Orders folders before files, then names by logical comparison of their last component, then
    // by byte comparison of the whole paths. The result sits in the low 16 bits of a success code,
    // so -1 becomes 0xFFFF.
    STDMETHODIMP CompareIDs(LPARAM, PCUIDLIST_RELATIVE first, PCUIDLIST_RELATIVE second) override
    {
        std::string a;
        std::string b;
        if (!first || !second || !detail::AppendIDListToPath(m_path, first, a) ||
            !detail::AppendIDListToPath(m_path, second, b))
            return E_INVALIDARG;
        // Both items are checked on disk, which may block for each comparison.
        const bool folderA = IsFolder(a);
        const bool folderB = IsFolder(b);
        int order = folderA != folderB ? (folderA ? -1 : 1) : 0;
        if (order == 0)
            order = StrCmpLogical(detail::LastComponent(a).c_str(), detail::LastComponent(b).c_str());
        if (order == 0)
            order = a.compare(b);
        return static_cast<HRESULT>(static_cast<USHORT>(order < 0 ? -1 : (order > 0 ? 1 : 0)));
    }

    STDMETHODIMP CreateViewObject(HWND, REFIID, void** object) override
    {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }

    // Reports only the bits that were asked for and that every item has. With no items, the
    // request comes back unchanged.
    STDMETHODIMP GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes) override
    {
        if (!attributes)
            return E_POINTER;
        if (count > 0 && !items)
            return E_INVALIDARG;
        const SFGAOF wanted = *attributes;
        SFGAOF common = wanted;
        for (UINT i = 0; i < count; ++i)
        {
            SFGAOF found = 0;
            if (const HRESULT hr = AttributesOf(items[i], wanted, found); FAILED(hr))
                return hr;
            // Bits an item sets beyond those asked for are dropped here, because common starts as
            // the request.
            common &= found;
        }
        *attributes = common;
        return S_OK;
    }

    STDMETHODIMP GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID iid, UINT*,
                               void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!items || count == 0)
            return E_INVALIDARG;
        std::vector<std::string> paths;
        for (UINT i = 0; i < count; ++i)
        {
            std::string path;
            if (!items[i] || !detail::AppendIDListToPath(m_path, items[i], path, nullptr))
                return E_INVALIDARG;
            paths.push_back(std::move(path));
        }
        if (IsEqualGUID(iid, IID_IExtractImage))
        {
            // A thumbnail extractor serves a single file. Every other interface goes to the
            // context-menu factory with all the paths.
            if (count != 1)
                return E_INVALIDARG;
            return platform::shell::CreateImageExtractor(paths.front(),
                                                         reinterpret_cast<IExtractImage**>(object));
        }
        return CreateFileContextMenu(owner, paths, iid, object);
    }

    STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) override
    {
        if (!name)
            return E_POINTER;
        if (!item)
            return E_INVALIDARG;
        std::string text;
        // The desktop's own name is its folder path for parsing, or "Desktop" for showing.
        if (item->mkid.cb == 0 && IsDesktop())
            text = (flags & SHGDN_FORPARSING) ? detail::DesktopFolderPath() : std::string("Desktop");
        else
        {
            std::string path;
            bool lastIsRoot = false;
            if (!detail::AppendIDListToPath(m_path, item, path, &lastIsRoot))
                return E_INVALIDARG;
            // For parsing outside the folder, the full path. For showing a root, its listed
            // display name, or its last component if it is no longer listed. Otherwise the last
            // component.
            if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER))
                text = path;
            else if (lastIsRoot && !(flags & SHGDN_FORPARSING))
            {
                const auto roots = detail::KnownDesktopRoots();
                const detail::DesktopRoot* root = detail::FindRoot(roots, path);
                text = root ? root->displayName : detail::LastComponent(path);
            }
            else
                text = detail::LastComponent(path);
        }
        name->uType = STRRET_WSTR;
        name->pOleStr = TaskWide(text);
        return name->pOleStr ? S_OK : E_OUTOFMEMORY;
    }

    STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD* newItem) override
    {
        if (newItem)
            *newItem = nullptr;
        return E_NOTIMPL;
    }

private:
    ~ShellFolder() override = default;

    bool IsDesktop() const { return m_path.empty(); }

    // Lists the folder's entries, skipping "." and "..", and skipping hidden names unless asked
    // for. It keeps folders and non-folders as the flags request, then sorts them in logical name
    // order.
    HRESULT ReadFolder(SHCONTF flags, std::vector<Child>& children) const
    {
        platform::AssertMayBlock(platform::BlockingKind::FileSystem, "ShellFolder::ReadFolder");
        // The directory is closed when dir leaves scope, on every return.
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(m_path.c_str()), closedir);
        if (!dir)
            return FromErrno(errno);
        while (dirent* entry = readdir(dir.get()))
        {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (detail::IsHiddenName(name) && !(flags & SHCONTF_INCLUDEHIDDEN))
                continue;
            // d_type says directory only for a real directory. Links, and file systems that give
            // no type, need a stat, which follows the link.
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                folder = IsFolder(m_path + "/" + name);
            if ((folder && (flags & SHCONTF_FOLDERS)) || (!folder && (flags & SHCONTF_NONFOLDERS)))
                children.push_back({'N', name, folder});
        }
        // Each name is converted once, not at every comparison: folders may hold thousands of files.
        std::vector<std::pair<std::wstring, std::size_t>> keys;
        keys.reserve(children.size());
        for (std::size_t i = 0; i < children.size(); ++i)
            keys.emplace_back(detail::WideFromUtf8(children[i].text), i);
        // Logical order can call two different names equal. The byte order of the UTF-8 names then
        // decides, so the order is total and does not depend on the sort.
        std::sort(keys.begin(), keys.end(),
                  [&children](const auto& a, const auto& b)
                  {
                      const int order = StrCmpLogicalW(a.first.c_str(), b.first.c_str());
                      return order != 0 ? order < 0 : children[a.second].text < children[b.second].text;
                  });
        std::vector<Child> sorted;
        sorted.reserve(children.size());
        // keys holds indices into children, so each child is moved exactly once into its sorted
        // place.
        for (const auto& key : keys)
            sorted.push_back(std::move(children[key.second]));
        children = std::move(sorted);
        return S_OK;
    }

    HRESULT AttributesOf(PCUITEMID_CHILD item, SFGAOF wanted, SFGAOF& found) const
    {
        if (!item)
            return E_INVALIDARG;
        // The desktop's own attributes are known without a look at any disk.
        if (item->mkid.cb == 0 && IsDesktop())
        {
            // These are fixed, and no SFGAO_FILESYSTEM is given because the desktop is not a path.
            found = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
            return S_OK;
        }
        platform::AssertMayBlock(platform::BlockingKind::FileSystem, "ShellFolder::AttributesOf");
        std::string path;
        bool lastIsRoot = false;
        if (!detail::AppendIDListToPath(m_path, item, path, &lastIsRoot))
            return E_INVALIDARG;
        // A desktop folder listed as not answering stays so, as its name does, until the desktop is read
        // again, even when its volume has answered since: a caller that sees the mark asks again.
        bool listedUnavailable = false;
        if (lastIsRoot)
        {
            const auto roots = detail::KnownDesktopRoots();
            const detail::DesktopRoot* root = detail::FindRoot(roots, path);
            listedUnavailable = root && !root->available;
        }
        if (listedUnavailable || VolumeKnownNotToAnswer(path))
        {
            // The root of a volume that does not answer is shown, without anything to open below it.
            if (!lastIsRoot)
                return NotReady();
            // SFGAO_ISSLOW marks the root so a caller treats it as not answering, and no subfolder
            // bit is given.
            found = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_FILESYSTEM | SFGAO_ISSLOW;
            return S_OK;
        }
        struct stat entry;
        if (lstat(path.c_str(), &entry) != 0)
            return FromErrno(errno);
        found = SFGAO_FILESYSTEM;
        // target starts as the link's own stat, so a broken link keeps SFGAO_LINK and is shown as
        // a file, not a folder.
        struct stat target = entry;
        if (S_ISLNK(entry.st_mode))
        {
            found |= SFGAO_LINK;
            if (stat(path.c_str(), &target) != 0)
                target = entry;
        }
        if (S_ISDIR(target.st_mode))
        {
            found |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
            // Looking for a subfolder reads the directory, so it is done only when that bit was
            // asked for, and never for a folder that loops.
            if ((wanted & SFGAO_HASSUBFOLDER) && !detail::IsLoopingFolder(path) && detail::HasSubfolder(path))
                found |= SFGAO_HASSUBFOLDER;
        }
        // A root is never marked hidden, even if its last component begins with a dot.
        if (!lastIsRoot && detail::IsHiddenName(detail::LastComponent(path)))
            found |= SFGAO_GHOSTED | SFGAO_HIDDEN;
        // access checks write permission for the process's real user and group, and only when the
        // read-only bit was asked for.
        if ((wanted & SFGAO_READONLY) && access(path.c_str(), W_OK) != 0)
            found |= SFGAO_READONLY;
        return S_OK;
    }

    // Empty for the desktop, otherwise an absolute path with no trailing slash, except "/" itself.
    std::string m_path;
};
} // namespace

namespace platform::shell::detail
{
// Resolves "." and ".." by text alone, without following links, and drops empty components. For
// example, "/a/./b/../c//" becomes "/a/c", and "/.." becomes "/". A relative or empty input gives
// an empty string.
std::string CleanAbsolutePath(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return {};
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos < path.size())
    {
        const auto slash = path.find('/', pos);
        const std::string_view part =
            path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
        // ".." at the top stays at the top, as it does on a real file system.
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        pos = slash + 1;
    }
    if (parts.empty())
        return "/";
    std::string clean;
    for (std::string_view part : parts)
    {
        clean += '/';
        clean += part;
    }
    return clean;
}

// "/" is its own last component. "/a/b" gives "b", and a path without a slash comes back whole.
std::string LastComponent(const std::string& path)
{
    if (path == "/")
        return path;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a record laid out as the size, a kind byte, the text and a terminating zero. For example,
// the name "abc" gives cb 2+1+3+1 = 7, so length = 7-2-2 = 3 and bytes[4] must be zero.
bool ReadRecord(const SHITEMID& id, char& kind, std::string& text)
{
    // Size, kind, at least one byte of text and the terminator.
    if (id.cb < sizeof(USHORT) + 3)
        return false;
    const auto* bytes = reinterpret_cast<const char*>(id.abID);
    const std::size_t length = id.cb - sizeof(USHORT) - 2;
    // An embedded zero is refused, so the text length is exactly what cb says.
    if (bytes[1 + length] != '\0' || std::memchr(bytes + 1, '\0', length) != nullptr)
        return false;
    kind = bytes[0];
    text.assign(bytes + 1, length);
    return kind == 'R' || kind == 'N';
}

// Walks the records until the zero-size terminator, starting from base. A root record may come
// only first and only from the desktop, where base is empty, and its text must already be a clean
// absolute path. A name record must be a single component that is neither "." nor "..". An empty
// result, such as the desktop with an empty list, is refused.
bool AppendIDListToPath(const std::string& base, LPCITEMIDLIST relative, std::string& path, bool* lastIsRoot)
{
    if (!relative)
        return false;
    path = base;
    bool root = false;
    for (const SHITEMID* id = &relative->mkid; id->cb != 0;
         id = reinterpret_cast<const SHITEMID*>(reinterpret_cast<const BYTE*>(id) + id->cb))
    {
        char kind = 0;
        std::string text;
        if (!ReadRecord(*id, kind, text))
            return false;
        if (kind == 'R')
        {
            if (!path.empty() || CleanAbsolutePath(text) != text)
                return false;
            path = text;
            root = true;
        }
        else
        {
            if (path.empty() || text.find('/') != std::string::npos || text == "." || text == "..")
                return false;
            // Under "/", the name is appended without another slash, so the result is "/x" and not
            // "//x".
            path += path == "/" ? text : "/" + text;
            root = false;
        }
    }
    if (path.empty())
        return false;
    if (lastIsRoot)
        *lastIsRoot = root;
    return true;
}

// True when the path reaches a folder that is also one of its own ancestors through a link. For
// example, if "/a/b/l" links to "/a", it resolves to "/a", and the prefix "/a" resolves to the
// same folder.
bool IsLoopingFolder(const std::string& path)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "IsLoopingFolder");
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return false;
    const std::string self = resolved;
    // A path that already resolves to itself has no link on the way, so it cannot loop.
    if (self == path)
        return false;
    // Any folder on the way there that is the same folder closes a circle.
    for (std::string prefix = path; prefix.size() > 1;)
    {
        const auto slash = prefix.rfind('/');
        // Cuts off the last component, and keeps the slash when the parent is the top. For
        // example, "/a" becomes "/".
        prefix.erase(slash == 0 ? 1 : slash);
        char above[PATH_MAX];
        if (realpath(prefix.c_str(), above) && self == above)
            return true;
    }
    return false;
}

// Reports whether the folder holds at least one visible folder. It stops at the first one found,
// and an unreadable folder counts as having none.
bool HasSubfolder(const std::string& path)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "HasSubfolder");
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (!dir)
        return false;
    while (dirent* entry = readdir(dir.get()))
    {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || IsHiddenName(name))
            continue;
        if (entry->d_type == DT_DIR)
            return true;
        if ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
            IsFolder(path + "/" + std::string(name)))
            return true;
    }
    return false;
}

bool IsHiddenName(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

// Decodes UTF-8 into wide characters. Each byte that does not start a valid sequence becomes
// 0xDC00 plus that byte, and decoding resumes at the next byte. For example, a lone 0xFF becomes
// 0xDCFF. Because every escaped byte is 0x80 or above, escapes fall in 0xDC80 to 0xDCFF.
std::wstring WideFromUtf8(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length. A continuation byte or an invalid lead gives 0,
        // which is never valid.
        int length = byte < 0x80           ? 1
                     : (byte >> 5) == 0x6  ? 2
                     : (byte >> 4) == 0xE  ? 3
                     : (byte >> 3) == 0x1E ? 4
                                           : 0;
        char32_t code = length == 1   ? byte
                        : length == 2 ? byte & 0x1F
                        : length == 3 ? byte & 0x0F
                                      : byte & 0x07;
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past Unicode are no valid UTF-8 either.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // kLeast is indexed by length, so C0 80, which encodes 0 in two bytes, is refused as
        // overlong and both bytes are escaped.
        valid = valid && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid)
        {
            wide.push_back(static_cast<wchar_t>(0xDC00 + byte));
            ++i;
            continue;
        }
        wide.push_back(static_cast<wchar_t>(code));
        i += static_cast<std::size_t>(length);
    }
    return wide;
}

// Encodes wide text as UTF-8. Escaped bytes from WideFromUtf8, 0xDC80 to 0xDCFF, turn back into
// their single original byte, and values past Unicode become U+FFFD.
std::string Utf8FromWide(std::wstring_view text)
{
    std::string utf8;
    utf8.reserve(text.size());
    for (wchar_t w : text)
    {
        const auto code = static_cast<char32_t>(w);
        if (code >= 0xDC80 && code <= 0xDCFF)
            utf8.push_back(static_cast<char>(code - 0xDC00));
        else if (code < 0x80)
            utf8.push_back(static_cast<char>(code));
        else if (code < 0x800)
        {
            utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            utf8.push_back(static_cast<char>(0xE0 | (code >> 12)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else if (code <= 0x10FFFF)
        {
            utf8.push_back(static_cast<char>(0xF0 | (code >> 18)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else
            utf8 += "\xEF\xBF\xBD";
    }
    return utf8;
}
} // namespace platform::shell::detail

// The desktop is the folder with an empty path, and the caller receives its creation reference.
HRESULT SHGetDesktopFolder(IShellFolder** folder)
{
    if (!folder)
        return E_POINTER;
    *folder = new ShellFolder(std::string());
    return S_OK;
}

// Builds an absolute ID list from a path. When attributes are wanted, it asks the desktop for
// them, because an absolute list is relative to the desktop.
HRESULT SHParseDisplayName(LPCWSTR name, LPBC, PIDLIST_ABSOLUTE* list, SFGAOF wanted, SFGAOF* attributes)
{
    if (!list)
        return E_POINTER;
    *list = nullptr;
    if (!name)
        return E_INVALIDARG;
    *list = ILCreateFromPathW(name);
    if (!*list)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (attributes)
    {
        *attributes = wanted;
        IShellFolder* desktop = nullptr;
        SHGetDesktopFolder(&desktop);
        const ITEMIDLIST* items[] = {*list};
        const HRESULT hr = desktop->GetAttributesOf(1, items, attributes);
        desktop->Release();
        return hr;
    }
    return S_OK;
}

// Turns any STRRET form into a UTF-8 copy in task memory. A wide string is taken over and freed,
// and its pointer is cleared so the STRRET cannot be freed twice.
HRESULT StrRetToStrA(STRRET* name, PCUITEMID_CHILD item, LPSTR* text)
{
    if (!name || !text)
        return E_INVALIDARG;
    *text = nullptr;
    std::string utf8;
    switch (name->uType)
    {
    case STRRET_WSTR:
        if (!name->pOleStr)
            return E_INVALIDARG;
        utf8 = platform::shell::detail::Utf8FromWide(name->pOleStr);
        CoTaskMemFree(name->pOleStr);
        name->pOleStr = nullptr;
        break;
    case STRRET_CSTR:
        // The fixed cStr buffer is read up to MAX_PATH bytes, even without a terminator.
        utf8.assign(name->cStr, strnlen(name->cStr, MAX_PATH));
        break;
    case STRRET_OFFSET:
    {
        // The offset points into the item's own bytes, and the read is bounded by the item's size.
        if (!item || name->uOffset >= ILGetSize(item))
            return E_INVALIDARG;
        const char* start = reinterpret_cast<const char*>(item) + name->uOffset;
        utf8.assign(start, strnlen(start, ILGetSize(item) - name->uOffset));
        break;
    }
    default:
        return E_INVALIDARG;
    }
    *text = static_cast<LPSTR>(CoTaskMemAlloc(utf8.size() + 1));
    if (!*text)
        return E_OUTOFMEMORY;
    std::memcpy(*text, utf8.c_str(), utf8.size() + 1);
    return S_OK;
}

// Like StrRetToStrA, but copies into the caller's buffer, cut to fit size-1 bytes. The buffer
// holds an empty string when conversion fails.
HRESULT StrRetToBufA(STRRET* name, PCUITEMID_CHILD item, LPSTR buffer, UINT size)
{
    if (!buffer || size == 0)
        return E_INVALIDARG;
    buffer[0] = '\0';
    LPSTR text = nullptr;
    const HRESULT hr = StrRetToStrA(name, item, &text);
    if (FAILED(hr))
        return hr;
    // For example, "aé" is 61 C3 A9 and size 3 gives length 2. text[2] is a continuation byte, so
    // length falls to 1 and the buffer holds "a".
    std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1);
    // A cut never splits a UTF-8 sequence.
    while (length > 0 && length < std::strlen(text) &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    CoTaskMemFree(text);
    return S_OK;
}
