#include "BoundedRead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
namespace
{
/// Puts the descriptor's position back where the caller had it: lseek to find holes moves it.
class KeptPosition
{
public:
    explicit KeptPosition(int fd) : m_fd(fd), m_position(::lseek(fd, 0, SEEK_CUR)) {}
    ~KeptPosition()
    {
        if (m_position >= 0)
        {
            const int error = errno;
            ::lseek(m_fd, m_position, SEEK_SET);
            errno = error;
        }
    }
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;

private:
    int m_fd;
    off_t m_position;
};

/// Like NextDataAt, with the position left to the caller; -1 when only a hole follows `offset`.
off_t DataAt(int fd, std::uint64_t offset)
{
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (at >= 0)
        return at;
    // ENXIO: nothing but a hole up to the end. Anything else: the file system cannot tell.
    return errno == ENXIO ? -1 : static_cast<off_t>(offset);
}

bool ReadRun(int fd, std::uint64_t offset, std::uint8_t* to, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t got = ::pread(fd, to, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            if (got == 0)
                errno = 0;
            return false;
        }
        to += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ReadHoledFrom(int fd, std::uint64_t offset, std::uint8_t* to, std::size_t size, std::uint64_t* bytesRead)
{
    const std::uint64_t end = offset + size;
    for (std::uint64_t at = offset; at < end;)
    {
        const off_t data = DataAt(fd, at);
        const std::uint64_t dataStart = data < 0 ? end : std::min<std::uint64_t>(end, data);
        if (dataStart > at)
        {
            std::memset(to + (at - offset), 0, dataStart - at);
            at = dataStart;
            continue;
        }
        const off_t hole = ::lseek(fd, static_cast<off_t>(at), SEEK_HOLE);
        // Without an answer, or one that would not move on, the rest is read as it is.
        const std::uint64_t runEnd =
            hole < 0 || static_cast<std::uint64_t>(hole) <= at ? end : std::min<std::uint64_t>(end, hole);
        if (!ReadRun(fd, at, to + (at - offset), runEnd - at))
            return false;
        if (bytesRead)
            *bytesRead += runEnd - at;
        at = runEnd;
    }
    return true;
}
} // namespace

bool ReadHoled(int fd, std::uint64_t offset, void* data, std::size_t size, std::uint64_t* bytesRead)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return false;
    if (status.st_size < 0 || offset > static_cast<std::uint64_t>(status.st_size) ||
        size > static_cast<std::uint64_t>(status.st_size) - offset)
    {
        errno = 0;
        return false;
    }
    const KeptPosition kept(fd);
    return ReadHoledFrom(fd, offset, static_cast<std::uint8_t*>(data), size, bytesRead);
}

std::uint64_t NextDataAt(int fd, std::uint64_t offset)
{
    const KeptPosition kept(fd);
    const off_t data = DataAt(fd, offset);
    if (data >= 0)
        return static_cast<std::uint64_t>(data);
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || status.st_size < 0)
        return offset;
    return std::max<std::uint64_t>(offset, static_cast<std::uint64_t>(status.st_size));
}

std::optional<BoundedBytes> BoundedRead(int fd, std::uint64_t offset, std::size_t maxBytes, Oversize oversize)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    if (!S_ISREG(status.st_mode) || status.st_size < 0)
    {
        errno = EINVAL;
        return std::nullopt;
    }
    BoundedBytes read;
    read.fileSize = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t available = offset < read.fileSize ? read.fileSize - offset : 0;
    if (available > maxBytes && oversize == Oversize::Refuse)
    {
        errno = EFBIG;
        return std::nullopt;
    }
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(available, maxBytes));
    try
    {
        read.bytes.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        errno = ENOMEM;
        return std::nullopt;
    }
    const KeptPosition kept(fd);
    if (!ReadHoledFrom(fd, offset, reinterpret_cast<std::uint8_t*>(read.bytes.data()), size, &read.bytesRead))
    {
        // A file cut shorter while it was read: what it held is no longer known.
        if (errno == 0)
            errno = ENODATA;
        return std::nullopt;
    }
    read.whole = size == available;
    return read;
}

std::optional<BoundedBytes> BoundedReadFile(int at, const std::string& name, std::size_t maxBytes,
                                            Oversize oversize, bool followLink)
{
    // Not waiting on a FIFO that wears the file's name: its open returns at once, and fstat refuses it.
    const int fd = ::openat(at, name.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return std::nullopt;
    std::optional<BoundedBytes> read = BoundedRead(fd, 0, maxBytes, oversize);
    const int error = errno;
    ::close(fd);
    errno = error;
    return read;
}
} // namespace platform
