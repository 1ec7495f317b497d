#pragma once

// Every file the program creates goes through here: a new name is taken without replacing whatever holds
// it (O_EXCL, a no-replace rename, a hard link, or an O_EXCL reservation renamed over while still ours),
// and a file written in steps is written under a temporary name first, which names the machine and the
// process writing it so that one left by a process that died can be told from one being written, also on
// a folder other machines share. Settings and caches may replace their own earlier copy; the user's files
// (photos, animations, recordings, copies) never replace anything they were not told to.

#include "platform/win/Export.h"

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform
{
/// Whether a file put in place may replace what already holds its name.
enum class Replace
{
    /// Settings files and caches: the file's own earlier copy goes.
    Allowed,
    /// The user's files: a taken name is never replaced; the next name is tried, or the placing fails.
    Never,
};

/// Gives the name to try after `taken` was found in use; empty to give up (EEXIST then).
using NextName = std::function<std::string(const std::string& taken)>;

/// The number before the extension counted up: "Vid-20261213-007.wmv" gives "Vid-20261213-008.wmv"
/// (at least as many digits as before). Empty when the name has no "-" and digits before its extension.
PLATFORM_API std::string NextNumberedName(const std::string& path);

/// This machine's host name as temporaries carry it: letters, digits and "_" (for every other byte),
/// at most 64 bytes; "unknown" when the system gives none.
PLATFORM_API std::string TemporaryHostName();

/// The copy engine's next name for a copy: "a.avi" gives "Copy of a.avi", then "Copy (1) of a.avi",
/// "Copy (2) of a.avi"; a name longer than the folder takes gives way at its end, the extension stays.
PLATFORM_API std::string NextCopyName(const std::string& path);

/// How the temporaries of this process begin in `folder` (empty or ending in "/"):
/// ".brevicam-<host>-<pid>-", the host as TemporaryHostName gives it.
PLATFORM_API std::string TemporaryPrefix(const std::string& folder);

/// Creates a temporary beside `target` (in its folder, so that placing it is a rename on one file system),
/// hidden and named after this machine and process, and holds an exclusive lock on it while it is open, so
/// that the sweep of RemoveStaleTemporaries leaves it alone: keep the descriptor (or a dup of it) open until
/// the file is placed. `mode` as for open (the umask applies); `ending`, when given, ends the name after a
/// "-" (cut to what the name has room for), so that the file can be told by what it is to become. Returns
/// the descriptor (read and write, close-on-exec) and its path in `path`, or -1 with errno set.
PLATFORM_API int CreateTemporaryBeside(const std::string& target, std::string* path, mode_t mode = 0600,
                                       std::string_view ending = {});

/// Gives the finished file `written` the name `target`. With Replace::Allowed an existing target goes
/// (rename). With Replace::Never the name must be free: a no-replace rename, else a hard link where the
/// file system lacks it, else the name is reserved with an O_EXCL file and renamed over only while that
/// file is still the one made here (same device and inode); on a taken name `next` gives the name tried
/// next (without `next` the placing fails with EEXIST). `placed` gets the name the file took.
/// 0 or the error; on error `written` is left where it was. Any thread; it waits on the file system.
PLATFORM_API int PlaceFile(const std::string& written, const std::string& target, Replace replace,
                           const NextName& next = {}, std::string* placed = nullptr);

/// Writes `bytes` into a temporary beside `target` (mode 0666 less the umask) and places it as PlaceFile
/// does, holding the temporary's lock until then. On failure nothing is left under either name, and an
/// existing target is untouched. 0 or the error.
PLATFORM_API int WriteFileThenPlace(const std::string& target, std::string_view bytes, Replace replace,
                                    const NextName& next = {}, std::string* placed = nullptr);

/// For tests: called on the writing thread by WriteFileThenPlace with the written temporary and the name it
/// is about to take, right before it is put in place (the moment a write stalled on its folder would be
/// at). nullptr removes the hook.
PLATFORM_API void
SetPlaceHook(std::function<void(const std::string& temporary, const std::string& target)> hook);

/// Creates the file `*path` anew (O_CREAT | O_EXCL, with `flags` such as O_RDWR added); where the name is
/// taken, `next` gives the name tried next, and `*path` becomes the name created. The descriptor, or -1
/// with errno set (EEXIST when every name tried was taken).
PLATFORM_API int CreateNewFile(std::string* path, int flags, mode_t mode, const NextName& next = {});

/// Whether `name` (a name in a folder, not a path) is a temporary of ours, and which machine (`host`, as
/// TemporaryHostName gives it; empty for the names of earlier versions, which carried none) and process
/// made it.
PLATFORM_API bool IsTemporaryName(std::string_view name, pid_t* owner, std::string* host = nullptr);

/// Removes from `folder` (empty or ending in "/") the temporaries that writers now gone left behind,
/// killed before they could finish or remove them: one of this machine whose process is gone and which no
/// one holds locked, and one of any machine older than a day and a half. One of another machine (its
/// process id means nothing here) or a running process, one still locked (a writer in another process-id
/// namespace), one of another user and any other file stay. Only for the program's own folders, never a
/// folder the user copies into. Returns how many were removed. Waits on the file system: never on the
/// user-interface thread.
PLATFORM_API int RemoveStaleTemporaries(const std::string& folder);
} // namespace platform
