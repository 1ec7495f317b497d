/*
 * Shell helpers for the folder tree and the file list: display and parsing names, icon indexes in
 * the system image list, tree insertion records, and reads of a folder's children on a worker
 * thread. FillTreeViewItem and FillTreeViewItemOf both build their record through FillRecord and
 * differ only in where the attributes and icons come from. ReadFolderLater and
 * ReadFolderOnUiThread first copy what the read needs out of the caller's record through ReadOf.
 * ReadNow then binds, enumerates and collects the children into a TShellFolderRead, off the
 * user-interface thread. Failures reach the caller as thrown exceptions, or as the hr and failedAt
 * of the read.
 */
#include "brevicam/explorer/ShellClass.h"

#include "brevicam/core/FolderAnswer.h"
#include "platform/com/Com.h"
#include "platform/shell/FileInfo.h"
#include "platform/shell/Volumes.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/LastError.h"
#include "shared/exceptions/Exceptions.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

namespace
{
// SHGFI_PIDL makes the path argument an ID list. SHGFI_USEFILEATTRIBUTES makes SHGetFileInfo take
// the attributes passed to it instead of looking at the item.
constexpr UINT kIconFlags = SHGFI_SYSICONINDEX | SHGFI_PIDL | SHGFI_USEFILEATTRIBUTES | SHGFI_SMALLICON;

using platform::shell::IdListPtr;

/// The small icon of a folder the caller knows to be one, or of any other item as GetIconIndex finds it.
int KnownIconIndex(LPCITEMIDLIST absolute, SFGAOF attributes, UINT extraFlags)
{
    // Returns -1 rather than throwing, so FillTreeViewItemOf can check both icons before it
    // reports one failure.
    SHFILEINFO info{};
    // A folder is described as a directory, so it gets the generic folder icon without any look at
    // the disk.
    const DWORD fileAttributes =
        (attributes & SFGAO_FOLDER) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (!SHGetFileInfo(reinterpret_cast<LPCSTR>(absolute), fileAttributes, &info, sizeof info,
                       kIconFlags | extraFlags))
        return -1;
    return info.iIcon;
}

/// Fills the insertion record of an item whose attributes are known; its record takes `child`. Answers the
/// item's absolute list, or null (the record left empty) when it is neither a folder nor part of the file
/// system.
IdListPtr FillRecord(TVINSERTSTRUCT* insert, IShellFolder* folder, LPCITEMIDLIST parentList,
                     LPITEMIDLIST child, SFGAOF attributes, HTREEITEM parent, HTREEITEM insertAfter,
                     char** name, BOOL withChildren)
{
    // The record is zeroed first, so the early return below leaves it all zero, with no data
    // attached and `child` still the caller's.
    std::memset(insert, 0, sizeof *insert);
    if (!(attributes & (SFGAO_FOLDER | SFGAO_FILESYSTEM)))
        return nullptr;
    // Held until released into lParam. If GetName throws, the data is freed and `child`, not yet
    // taken, stays with the caller.
    std::unique_ptr<tagTShellItemData> data(new (std::nothrow) tagTShellItemData);
    if (!data)
        throw COutOfMemoryException(THROW_SITE_MESSAGE("Cannot allocate tree view item data"));
    CShellClass::SetTreeItemState(attributes, &insert->item, withChildren);
    CShellClass::GetName(folder, child, SHGDN_NORMAL, name);
    insert->item.pszText = *name;
    insert->item.cchTextMax = 0;

    data->pidlRelative = child;
    data->pFolder = folder;
    // The record keeps a reference of its own on the folder, alongside its copy of the parent
    // list.
    folder->AddRef();
    // A null parent list (the desktop root) stays null in the record.
    data->pidlParent = parentList ? ILClone(parentList) : nullptr;
    insert->item.lParam = reinterpret_cast<LPARAM>(data.release());
    insert->hParent = parent;
    insert->hInsertAfter = insertAfter;
    // With a null parent this is a copy of `child` alone. The absolute list is freed when the
    // caller's IdListPtr goes.
    return IdListPtr(ILCombine(parentList, child));
}

/// Binds `relative` below `parent` (null: `parent` is the folder) and, unless `flags` is 0, enumerates the
/// children `flags` select, with their `attributes` when not 0. On the calling worker thread.
/// Whether the volume holding `relative` in `parent` answers when asked again, within the ask's bound. A
/// volume found not answering before, a share that stopped or one asked on a machine too busy to hear its
/// answer in time, is otherwise never read again until someone else asks it. Workers only.
bool VolumeAnswersNow(const platform::com::ComPtr<IShellFolder>& parent, LPCITEMIDLIST relative)
{
    try
    {
        // Any exception, such as an item without a parsing name, counts as a volume that does not
        // answer.
        const CString path = CShellClass::GetParsingName(parent.Get(), relative);
        // An empty path, as for an item outside the file system, also counts as not answering, so
        // no second enumeration is tried.
        return !path.IsEmpty() && platform::shell::VolumeAnswers(path.GetString());
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Runs on a worker and owns everything it touches. A failure at each step stops the read and
// records its HRESULT and step, keeping the children read so far.
std::shared_ptr<TShellFolderRead> ReadNow(const platform::com::ComPtr<IShellFolder>& parent,
                                          const std::shared_ptr<ITEMIDLIST>& relative, SHCONTF flags,
                                          SFGAOF attributes)
{
    auto found = std::make_shared<TShellFolderRead>();
    using EStep = TShellFolderRead::EStep;
    HRESULT hr = S_OK;
    // A null relative list means `parent` is itself the folder to read, as ReadOf gives for the
    // root record.
    if (!relative)
        found->folder = parent;
    else
        hr = parent->BindToObject(relative.get(), nullptr, IID_IShellFolder, found->folder.PutVoid());
    if (!found->folder)
    {
        // A bind may report success and still return no interface; that is recorded as
        // E_NOINTERFACE.
        found->hr = FAILED(hr) ? hr : E_NOINTERFACE;
        found->failedAt = EStep::Bind;
        return found;
    }
    // Flags of 0 ask for the bind alone: hr stays S_OK and there are no children.
    if (flags == 0)
        return found;
    platform::com::ComPtr<IEnumIDList> children;
    hr = found->folder->EnumObjects(nullptr, flags, children.Put());
    // The enumeration is retried only once, and only when the volume answers a fresh ask. The root
    // has no relative list, so it has no volume to ask. A second ERROR_NOT_READY is reported as it
    // stands.
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_READY) && relative && VolumeAnswersNow(parent, relative.get()))
        hr = found->folder->EnumObjects(nullptr, flags, children.Put());
    if (FAILED(hr) || hr == S_FALSE || !children)
    {
        // For example, E_ACCESSDENIED gives failedAt Enumerate. S_FALSE, or success with no
        // enumerator, gives hr S_FALSE with failedAt None.
        found->hr = FAILED(hr) ? hr : S_FALSE;
        found->failedAt = FAILED(hr) ? EStep::Enumerate : EStep::None;
        return found;
    }
    for (;;)
    {
        LPITEMIDLIST child = nullptr;
        ULONG fetched = 0;
        hr = children->Next(1, &child, &fetched);
        // The child is owned at once, so it is freed on every path out of the loop, including the
        // skip below.
        IdListPtr owned(child);
        if (FAILED(hr))
        {
            found->hr = hr;
            found->failedAt = EStep::Next;
            return found;
        }
        // S_FALSE, or nothing fetched, marks the normal end of the enumeration.
        if (hr == S_FALSE || fetched == 0 || !owned)
            return found;
        // GetAttributesOf reads and writes this value: it goes in as the bits asked for and comes
        // back as those that apply. With attributes 0, no ask is made and 0 is stored.
        SFGAOF known = attributes;
        if (attributes)
        {
            LPCITEMIDLIST items[] = {owned.get()};
            if (FAILED(found->folder->GetAttributesOf(1, items, &known)))
                continue;
        }
        // The children keep the enumeration's order.
        found->children.push_back({std::move(owned), known});
    }
}

/// A read that could not be made: no record, or no thread to read with.
std::shared_ptr<TShellFolderRead> NoRead(HRESULT hr)
{
    auto none = std::make_shared<TShellFolderRead>();
    none->hr = hr;
    // Failing at Bind with no folder makes every consumer treat the read as a folder that could
    // not be opened.
    none->failedAt = TShellFolderRead::EStep::Bind;
    return none;
}

/// What a read of the folder of `record` needs, owned: a read that hangs outlives the record.
struct TReadOf
{
    platform::com::ComPtr<IShellFolder> parent;
    std::shared_ptr<ITEMIDLIST> relative;
};

// Copies taken on the calling thread, so the worker holds its own folder pointer and its own
// relative list even if the record is freed while the read hangs.
TReadOf ReadOf(const tagTShellItemData* record)
{
    // The relative list is cloned only for a record that has a parent. For the root, null tells
    // ReadNow to read pFolder itself. ILFree releases the clone with its last owner.
    return {platform::com::ComPtr<IShellFolder>(record->pFolder),
            std::shared_ptr<ITEMIDLIST>(record->pidlParent ? ILClone(record->pidlRelative) : nullptr,
                                        [](LPITEMIDLIST list) { ILFree(list); })};
}
} // namespace

void CShellClass::GetName(IShellFolder* folder, LPCITEMIDLIST child, DWORD flags, char** name)
{
    if (!folder)
        throw CNullPointerException(THROW_SITE_MESSAGE("No IShellFolder interface"));
    STRRET text{};
    // A STRRET may point into `child`, which is why StrRetToStr is given it too. It allocates the
    // result with the COM task allocator.
    HRESULT hr = folder->GetDisplayNameOf(child, flags, &text);
    if (FAILED(hr))
        throw CShellException(THROW_SITE_MESSAGE("Failed to get the display name"), hr);
    hr = StrRetToStr(&text, child, name);
    if (FAILED(hr))
        throw CShellException(THROW_SITE_MESSAGE("Failed to store the name in the return buffer"), hr);
}

CString CShellClass::GetParsingName(IShellFolder* folder, LPCITEMIDLIST child)
{
    if (!folder)
        throw CNullPointerException(THROW_SITE_MESSAGE("No IShellFolder interface"));
    char* name = nullptr;
    GetName(folder, child, SHGDN_FORPARSING, &name);
    // The CString copies the text, so the task-allocated original can be freed here. If GetName
    // throws, nothing was allocated.
    CString result(name);
    CoTaskMemFree(name);
    return result;
}

HIMAGELIST CShellClass::GetSystemImageList(BOOL small)
{
    SHFILEINFO info{};
    UINT flags = SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES;
    if (small)
        flags |= SHGFI_SMALLICON;
    // With an empty name and SHGFI_SYSICONINDEX, the return value is the system image list handle
    // itself, not a success flag.
    return reinterpret_cast<HIMAGELIST>(SHGetFileInfo("", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, flags));
}

int CShellClass::GetIconIndex(LPCITEMIDLIST absolute)
{
    SHFILEINFO info{};
    // SHGetFileInfo gives no HRESULT, so a failure is reported as E_UNEXPECTED.
    if (!SHGetFileInfo(reinterpret_cast<LPCSTR>(absolute), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       kIconFlags))
        throw CShellException(THROW_SITE_MESSAGE("Unable to load item's system icon"), E_UNEXPECTED);
    return info.iIcon;
}

int CShellClass::GetOpenIconIndex(LPCITEMIDLIST absolute)
{
    SHFILEINFO info{};
    if (!SHGetFileInfo(reinterpret_cast<LPCSTR>(absolute), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       kIconFlags | SHGFI_OPENICON))
        throw CShellException(THROW_SITE_MESSAGE("Unable to load item's system icon"), E_UNEXPECTED);
    return info.iIcon;
}

void CShellClass::SetTreeItemState(DWORD attributes, TVITEM* item, BOOL withChildren)
{
    if (!item)
        throw CNullPointerException(THROW_SITE_MESSAGE("No tree item received"));
    item->mask = TVIF_TEXT | TVIF_IMAGE | TVIF_PARAM | TVIF_SELECTEDIMAGE;
    if ((attributes & SFGAO_HASSUBFOLDER) && withChildren)
    {
        // The count of 1 shows an expand button before any child is inserted. With `withChildren`
        // FALSE, no button shows, even for a folder that has subfolders.
        item->cChildren = 1;
        item->mask |= TVIF_CHILDREN;
    }
    // Each test replaces the state: of a ghosted link, or a shared link, only the last mark shows.
    if (attributes & SFGAO_GHOSTED)
    {
        item->mask |= TVIF_STATE;
        item->state = TVIS_CUT;
        item->stateMask = TVIS_CUT;
    }
    if (attributes & SFGAO_LINK)
    {
        item->mask |= TVIF_STATE;
        item->state = INDEXTOOVERLAYMASK(2);
        item->stateMask = TVIS_OVERLAYMASK;
    }
    if (attributes & SFGAO_SHARE)
    {
        item->mask |= TVIF_STATE;
        item->state = INDEXTOOVERLAYMASK(1);
        item->stateMask = TVIS_OVERLAYMASK;
    }
}

void CShellClass::FillTreeViewItem(TVINSERTSTRUCT* insert, IShellFolder* folder, LPCITEMIDLIST parentList,
                                   LPITEMIDLIST child, HTREEITEM parent, HTREEITEM insertAfter, char** name,
                                   BOOL withChildren)
{
    if (!child)
        throw CNullPointerException(THROW_SITE_MESSAGE("Invalid PIDL received"));
    if (!folder)
        throw CNullPointerException(THROW_SITE_MESSAGE("No IShellFolder interface received"));
    // Asks exactly the bits of kTreeItemAttributes. This is the one look at the item's state, made
    // on the calling thread.
    SFGAOF attributes = kTreeItemAttributes;
    LPCITEMIDLIST items[] = {child};
    const HRESULT hr = folder->GetAttributesOf(1, items, &attributes);
    if (FAILED(hr))
        throw CShellException(THROW_SITE_MESSAGE("Failed to get item attributes"), hr);
    const IdListPtr absolute =
        FillRecord(insert, folder, parentList, child, attributes, parent, insertAfter, name, withChildren);
    if (!absolute)
        return;
    // Icons are looked up after the record is attached, so a throw here leaves the new data in
    // `insert` for the caller to free.
    insert->item.iImage = GetIconIndex(absolute.get());
    insert->item.iSelectedImage = GetOpenIconIndex(absolute.get());
}

void CShellClass::FillTreeViewItemOf(TVINSERTSTRUCT* insert, IShellFolder* folder, LPCITEMIDLIST parentList,
                                     LPITEMIDLIST child, SFGAOF attributes, HTREEITEM parent,
                                     HTREEITEM insertAfter, char** name, BOOL withChildren)
{
    if (!child)
        throw CNullPointerException(THROW_SITE_MESSAGE("Invalid PIDL received"));
    if (!folder)
        throw CNullPointerException(THROW_SITE_MESSAGE("No IShellFolder interface received"));
    const IdListPtr absolute =
        FillRecord(insert, folder, parentList, child, attributes, parent, insertAfter, name, withChildren);
    if (!absolute)
        return;
    // The attributes already read pick the icon without touching the disk.
    const int image = KnownIconIndex(absolute.get(), attributes, 0);
    const int openImage = KnownIconIndex(absolute.get(), attributes, SHGFI_OPENICON);
    // The two icons are set only together. A failure of either throws, with the record already
    // attached.
    if (image < 0 || openImage < 0)
        throw CShellException(THROW_SITE_MESSAGE("Unable to load item's system icon"), E_UNEXPECTED);
    insert->item.iImage = image;
    insert->item.iSelectedImage = openImage;
}

bool CShellClass::ReadFolderLater(const tagTShellItemData* record, SHCONTF flags, SFGAOF attributes,
                                  std::function<void(std::shared_ptr<TShellFolderRead>)> done)
{
    // No record or no folder means no read: false, and `done` is never called.
    if (!record || !record->pFolder)
        return false;
    // Copied before the thread starts: `record` belongs to the caller and may be freed afterwards.
    const TReadOf of = ReadOf(record);
    return platform::RunDetached([of, flags, attributes, done = std::move(done)]
                                 { done(ReadNow(of.parent, of.relative, flags, attributes)); });
}

void CShellClass::ReadFolderOnUiThread(const tagTShellItemData* record, SHCONTF flags, SFGAOF attributes,
                                       StillThere asker,
                                       std::function<void(std::shared_ptr<TShellFolderRead>)> answered)
{
    if (!record || !record->pFolder)
    {
        // Even with nothing to read, the answer arrives later through a posted message, as a real
        // read's would. It arrives only if the asker is still there, so callers see one path.
        platform::window::PostToUiThread(
            [asker = std::move(asker), answered = std::move(answered)]
            {
                if (asker())
                    answered(NoRead(E_POINTER));
            });
        return;
    }
    const TReadOf of = ReadOf(record);
    AnswerOnUiThread<std::shared_ptr<TShellFolderRead>>(
        [of, flags, attributes] { return ReadNow(of.parent, of.relative, flags, attributes); },
        std::move(asker),
        [answered = std::move(answered)](std::optional<std::shared_ptr<TShellFolderRead>> found)
        { answered(found && *found ? *found : NoRead(E_FAIL)); },
        kNoAnswerBound);
}
