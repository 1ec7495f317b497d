/*
 * Builds, walks, compares and trims item ID lists held in COM task memory, and turns absolute
 * paths into lists and back. Every walk steps from record to record by each record's cb and stops
 * at the first record whose cb is 0. Every list these functions return is newly allocated and is
 * the caller's to free with ILFree, except ILGetNext and ILFindLastID, which point into the list
 * they were given. A path becomes a list by starting with an 'R' record for the longest desktop
 * place that holds it, then appending one 'N' record per remaining name through AppendNames, which
 * takes over the list it grows.
 */
#include "platform/shell/ItemIdList.h"

#include "platform/com/Com.h"
#include "platform/shell/ShellInternal.h"
#include "platform/shell/Volumes.h"

#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace
{
// Size of a record's cb field, which is also the whole size of the terminator, since that record
// is only a zero cb.
constexpr std::size_t kHeader = sizeof(USHORT);

const SHITEMID* First(LPCITEMIDLIST list)
{
    return &list->mkid;
}

const SHITEMID* Next(const SHITEMID* id)
{
    // Never called on the terminator: a cb of 0 would return the same record and loop forever.
    return reinterpret_cast<const SHITEMID*>(reinterpret_cast<const BYTE*>(id) + id->cb);
}

std::size_t RecordsSize(LPCITEMIDLIST list)
{
    // Counts the records but not the terminator: records of 8 and 10 bytes give 18, and ILGetSize
    // adds 2 for 20.
    std::size_t size = 0;
    for (const SHITEMID* id = First(list); id->cb != 0; id = Next(id))
        size += id->cb;
    return size;
}

LPITEMIDLIST Allocate(std::size_t bytes)
{
    return static_cast<LPITEMIDLIST>(CoTaskMemAlloc(bytes));
}

bool SameRecord(const SHITEMID* a, const SHITEMID* b)
{
    // Comparing cb first keeps memcmp inside both records; the compared bytes include the cb field
    // itself.
    return a->cb == b->cb && std::memcmp(a, b, a->cb) == 0;
}
} // namespace

UINT ILGetSize(LPCITEMIDLIST list)
{
    if (!list)
        return 0;
    return static_cast<UINT>(RecordsSize(list) + kHeader);
}

LPITEMIDLIST ILGetNext(LPCITEMIDLIST list)
{
    if (!list || list->mkid.cb == 0)
        return nullptr;
    const SHITEMID* next = Next(First(list));
    // Reports the end as null rather than as a pointer to the terminator.
    return next->cb == 0 ? nullptr : reinterpret_cast<LPITEMIDLIST>(const_cast<SHITEMID*>(next));
}

LPITEMIDLIST ILFindLastID(LPCITEMIDLIST list)
{
    if (!list)
        return nullptr;
    const SHITEMID* last = First(list);
    // last trails id by one step, so an empty list yields its own first record, the terminator.
    for (const SHITEMID* id = last; id->cb != 0; id = Next(id))
        last = id;
    return reinterpret_cast<LPITEMIDLIST>(const_cast<SHITEMID*>(last));
}

LPITEMIDLIST ILClone(LPCITEMIDLIST list)
{
    if (!list)
        return nullptr;
    const UINT size = ILGetSize(list);
    LPITEMIDLIST copy = Allocate(size);
    if (copy)
        std::memcpy(copy, list, size);
    return copy;
}

LPITEMIDLIST ILCloneFirst(LPCITEMIDLIST list)
{
    if (!list)
        return nullptr;
    const std::size_t first = list->mkid.cb;
    LPITEMIDLIST copy = Allocate(first + kHeader);
    if (!copy)
        return nullptr;
    // Copies the first record, then writes a zero cb after it; an empty list gives a 2-byte empty
    // list.
    std::memcpy(copy, list, first);
    std::memset(reinterpret_cast<BYTE*>(copy) + first, 0, kHeader);
    return copy;
}

LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second)
{
    if (!first)
        return ILClone(second);
    if (!second)
        return ILClone(first);
    const std::size_t a = RecordsSize(first);
    const std::size_t b = RecordsSize(second);
    // The combined size must still be reportable by ILGetSize, which returns a UINT.
    if (a + b + kHeader > std::numeric_limits<UINT>::max())
        return nullptr;
    LPITEMIDLIST combined = Allocate(a + b + kHeader);
    if (!combined)
        return nullptr;
    auto* bytes = reinterpret_cast<BYTE*>(combined);
    // Takes first's records without their terminator, then second's records with theirs: 18 and 10
    // record bytes make 30 bytes.
    std::memcpy(bytes, first, a);
    std::memcpy(bytes + a, second, b + kHeader);
    return combined;
}

void ILFree(LPITEMIDLIST list)
{
    CoTaskMemFree(list);
}

BOOL ILIsEqual(LPCITEMIDLIST first, LPCITEMIDLIST second)
{
    if (!first || !second)
        return FALSE;
    const SHITEMID* a = First(first);
    const SHITEMID* b = First(second);
    for (; a->cb != 0 && b->cb != 0; a = Next(a), b = Next(b))
        if (!SameRecord(a, b))
            return FALSE;
    // Both lists must end at the same step, so a list that is a prefix of the other is not equal
    // to it.
    return a->cb == 0 && b->cb == 0;
}

BOOL ILIsParent(LPCITEMIDLIST parent, LPCITEMIDLIST child, BOOL immediate)
{
    if (!parent || !child)
        return FALSE;
    const SHITEMID* a = First(parent);
    const SHITEMID* b = First(child);
    // Every parent record needs a matching child record at the same position; a shorter child
    // fails.
    for (; a->cb != 0; a = Next(a), b = Next(b))
        if (b->cb == 0 || !SameRecord(a, b))
            return FALSE;
    // The child needs at least one record beyond the parent, which is why a list is not its own
    // parent.
    if (b->cb == 0)
        return FALSE;
    // For parent [R] and child [R, N] with immediate, b rests on N and Next(b) is the terminator,
    // so TRUE.
    return !immediate || Next(b)->cb == 0;
}

BOOL ILRemoveLastID(LPITEMIDLIST list)
{
    if (!list || list->mkid.cb == 0)
        return FALSE;
    // Zeroing the last record's cb turns it into the terminator; the block keeps its old size.
    ILFindLastID(list)->mkid.cb = 0;
    return TRUE;
}

LPITEMIDLIST ILCreateFromPathA(LPCSTR path)
{
    if (!path)
        return nullptr;
    const std::string clean = platform::shell::detail::CleanAbsolutePath(path);
    // A path on a volume that does not answer is taken as missing rather than looked up.
    struct stat entry;
    // lstat does not follow a final symbolic link, so a link whose target is gone still yields a
    // list.
    if (clean.empty() || !platform::shell::VolumeAnswers(clean) || lstat(clean.c_str(), &entry) != 0)
        return nullptr;
    return platform::shell::detail::IDListFromPath(clean);
}

LPITEMIDLIST ILCreateFromPathW(LPCWSTR path)
{
    if (!path)
        return nullptr;
    return ILCreateFromPathA(platform::shell::detail::Utf8FromWide(path).c_str());
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path)
{
    if (!path)
        return FALSE;
    // Empties the buffer first so that each failure below leaves empty text.
    path[0] = '\0';
    const std::string full = platform::shell::PathFromIDList(list);
    // A path of MAX_PATH characters is refused because its NUL would not fit.
    if (full.empty() || full.size() >= MAX_PATH)
        return FALSE;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return TRUE;
}

namespace platform::shell
{
std::string PathFromIDList(LPCITEMIDLIST list)
{
    if (!list)
        return {};
    if (list->mkid.cb == 0)
        return detail::DesktopFolderPath();
    std::string path;
    if (!detail::AppendIDListToPath({}, list, path))
        return {};
    return path;
}

namespace
{
/// Whether the clean absolute `path` is the folder `folder` or lies below it.
bool Holds(const std::string& folder, const std::string& path)
{
    // The '/' test keeps "/home/a" from holding "/home/ab"; the index is in range because a
    // distinct path that starts with the folder is longer than it.
    return path == folder || folder == "/" || (path.starts_with(folder) && path[folder.size()] == '/');
}

/// `list` (taken over) followed by one item for each name of `path` below `folder`; null when one of the
/// names cannot be an item or `list` is null.
LPITEMIDLIST AppendNames(LPITEMIDLIST list, const std::string& folder, const std::string& path)
{
    // With folder "/home/u" and path "/home/u/a/b" this leaves "/a/b"; for "/" only the first
    // slash is dropped.
    std::string_view rest = std::string_view(path).substr(folder == "/" ? 1 : folder.size());
    while (list && !rest.empty())
    {
        if (rest.front() == '/')
            rest.remove_prefix(1);
        const auto slash = rest.find('/');
        LPITEMIDLIST id = MakeItemID('N', std::string(rest.substr(0, slash)));
        // "/a/b" gives the name "a" and leaves "/b", then "b" and leaves nothing, which ends the
        // loop.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Each step frees both the old list and the one-record list; a failed record or join makes
        // list null, ending the loop with null.
        LPITEMIDLIST longer = id ? ILCombine(list, id) : nullptr;
        ILFree(id);
        ILFree(list);
        list = longer;
    }
    return list;
}
} // namespace

LPITEMIDLIST IDListBelow(LPCITEMIDLIST folder, const std::string& folderPath, const std::string& path)
{
    const std::string base = detail::CleanAbsolutePath(folderPath);
    const std::string clean = detail::CleanAbsolutePath(path);
    if (!folder || base.empty() || clean.empty())
        return nullptr;
    if (!Holds(base, clean))
        return nullptr;
    // If the clone fails, AppendNames receives null and returns null without looping.
    return AppendNames(ILClone(folder), base, clean);
}

LPITEMIDLIST MakeItemID(char kind, const std::string& text)
{
    if (text.empty() || text.find('\0') != std::string::npos)
        return nullptr;
    if (kind == 'N' && (text.find('/') != std::string::npos || text == "." || text == ".."))
        return nullptr;
    if (kind != 'N' && kind != 'R')
        return nullptr;
    // Size, kind byte, text and its NUL: "abc" gives 2 + 1 + 3 + 1 = 7, and the block holds 9 with
    // the terminator.
    const std::size_t cb = kHeader + 1 + text.size() + 1;
    // cb is a 16-bit field, so a record longer than it can count is refused.
    if (cb > std::numeric_limits<USHORT>::max())
        return nullptr;
    LPITEMIDLIST list = Allocate(cb + kHeader);
    if (!list)
        return nullptr;
    list->mkid.cb = static_cast<USHORT>(cb);
    list->mkid.abID[0] = static_cast<BYTE>(kind);
    auto* bytes = reinterpret_cast<BYTE*>(list);
    std::memcpy(bytes + kHeader + 1, text.data(), text.size());
    bytes[kHeader + 1 + text.size()] = 0;
    std::memset(bytes + cb, 0, kHeader);
    return list;
}
} // namespace platform::shell

namespace platform::shell::detail
{
LPITEMIDLIST IDListFromPath(const std::string& clean)
{
    if (clean.empty() || clean.front() != '/')
        return nullptr;
    // The most specific desktop folder holding the path starts the chain, so that a path inside the
    // documents folder is reached through that folder rather than through the home folder. The places are
    // taken without a look at any disk: a change on a share that stopped answering is posted to a window
    // without waiting for it.
    const std::vector<std::string> places = DesktopRootPlaces();
    const std::string* best = nullptr;
    for (const std::string& place : places)
    {
        // The strictly-greater test keeps the earlier of two places of equal length.
        if (Holds(place, clean) && (!best || place.size() > best->size()))
            best = &place;
    }
    if (!best)
        return nullptr;
    // An 'R' record that cannot be made gives null, which AppendNames passes on.
    return AppendNames(MakeItemID('R', *best), *best, clean);
}
} // namespace platform::shell::detail
