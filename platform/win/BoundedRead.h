#pragma once

// The one way to read a file the program did not write (a file named like a recording, a picture, a
// thumbnail-cache entry, the trash's caches, a settings hive someone else may have damaged): the bytes are
// capped by what the reader needs, never by the file's length, and holes are handed out as zeros without
// being read, so a file of a terabyte that holds a few kilobytes costs what those kilobytes do.

#include "platform/win/Export.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform
{
/// What BoundedRead took from a file.
struct BoundedBytes
{
    /// The bytes from the offset asked for, holes as zeros.
    std::string bytes;
    /// The file's length when it was read.
    std::uint64_t fileSize = 0;
    /// How many of `bytes` came from the file system; holes are not read.
    std::uint64_t bytesRead = 0;
    /// `bytes` reaches the end of the file.
    bool whole = false;
};

/// What BoundedRead does with a file that holds more than its cap from the offset on.
enum class Oversize
{
    /// Reads nothing and fails with EFBIG: the file is not what the reader expects.
    Refuse,
    /// Reads the first `maxBytes` (a header).
    Prefix,
};

/// Reads at most `maxBytes` from `offset` of the regular file open as `fd`; the descriptor's position is
/// kept. The length is taken from fstat before any byte is read, so `Oversize::Refuse` costs nothing for a
/// file too large; memory is the bytes handed out. Fails (nullopt, errno set) for anything but a regular
/// file (EINVAL), an oversized one when refused (EFBIG), a read error, or no memory (ENOMEM); never throws.
/// Blocks on the file system: any thread but the user-interface thread.
PLATFORM_API std::optional<BoundedBytes> BoundedRead(int fd, std::uint64_t offset, std::size_t maxBytes,
                                                     Oversize oversize);

/// The same for the file `name` in the folder open as `at` (AT_FDCWD: `name` is a path), opened read-only
/// without waiting on a FIFO; a last component that is a link is not followed unless
/// `followLink`.
PLATFORM_API std::optional<BoundedBytes> BoundedReadFile(int at, const std::string& name,
                                                         std::size_t maxBytes, Oversize oversize,
                                                         bool followLink = true);

/// Reads exactly `size` bytes at `offset` of `fd` into `data`, holes as zeros without reading them; adds
/// the bytes taken from the file system to `bytesRead` when given. False at the end of the file or on an
/// error (errno; 0 at the end). The descriptor's position is kept.
PLATFORM_API bool ReadHoled(int fd, std::uint64_t offset, void* data, std::size_t size,
                            std::uint64_t* bytesRead = nullptr);

/// The first offset at or after `offset` that may hold data: past a hole, the end of the file when only a
/// hole follows, `offset` itself where the file system cannot tell. The descriptor's position is kept.
PLATFORM_API std::uint64_t NextDataAt(int fd, std::uint64_t offset);
} // namespace platform
