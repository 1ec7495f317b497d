#pragma once

#include "platform/win/Export.h"

#include <string>
#include <string_view>
#include <vector>

/// The mounted volumes as the shell sees them, without ever waiting on one that does not answer. The list
/// of mounts comes from the kernel's mount table, which never touches a file system; a volume is only
/// asked (statfs) on a worker thread of its own, and an answer that has not come within
/// platform::shell::kVolumeAnswerMs counts as none: the volume is unavailable until a later ask is answered.
/// What is known belongs to one mount: a place unmounted and mounted again is asked afresh, and a path no
/// longer on a mount that did not answer is on the volume below. A worker that hangs in the kernel is left
/// behind (never joined, through platform::RunDetached): no window waits for it, and the end of the program
/// only within its bound for work left behind.
namespace platform::shell
{
/// How long an ask waits for a volume's answer.
constexpr int kVolumeAnswerMs = 1000;

/// One line of the mount table.
struct MountEntry
{
    std::string mountPoint;     // absolute, with the table's escapes (\040 and the like) undone
    std::string fileSystemType; // "ext4", "fuse.bindfs", ...
    std::string source;         // the device or server, as the table names it
};

/// The mounts of a text in the form of /proc/self/mountinfo, in its order. Damaged lines are left out.
/// Pure; any thread.
PLATFORM_API std::vector<MountEntry> ParseMountTable(std::string_view mountinfo);

/// The mounts of the calling process now, from /proc/self/mountinfo; empty when it cannot be read.
/// Any thread; never touches a mounted file system.
PLATFORM_API std::vector<MountEntry> ReadMountTable();

/// Kernel and service file systems that never hold a user's files and never wait on a device or a
/// server (proc, sysfs, tmpfs, cgroup2, ...): they are neither listed as volumes nor asked.
PLATFORM_API bool IsSystemFileSystem(std::string_view fileSystemType);

/// Whether the volume that holds `path` answers: asks it (at most once per second and volume) and waits
/// for its answer at most kVolumeAnswerMs; a volume whose earlier ask is still unanswered after that long
/// answers false at once. True for a path on a system file system. Any thread.
PLATFORM_API bool VolumeAnswers(const std::string& path);

/// Drops the answers kept so far (an answer is kept a second, so that a burst of looks asks once): the next
/// look asks every volume afresh. Asks still out stay out. Any thread.
PLATFORM_API void ForgetVolumeAnswers();

/// Whether the volume that holds `path` is known not to answer, from the answers so far only: never asks
/// and never waits. Any thread.
PLATFORM_API bool VolumeKnownNotToAnswer(const std::string& path);
} // namespace platform::shell
