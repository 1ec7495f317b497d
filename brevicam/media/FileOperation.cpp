#include "brevicam/media/FileOperation.h"

#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/media/AskOverWriteDlg.h"
#include "brevicam/media/WaitDialog.h"
#include "platform/win/Blocking.h"
#include "platform/win/LastError.h"
#include "platform/win/NewFile.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "resources/brevicam/resource.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr std::size_t kChunkBytes = 1 << 20;

using Progress = std::function<bool(std::uint64_t total, std::uint64_t done)>;

std::atomic<CopyRangeFunction> g_copyRange{nullptr};

/// Copies up to `size` bytes from `in` to `out` inside the kernel, from and advancing both files'
/// offsets: the bytes never pass through this process, and the file system may share or clone them.
ssize_t KernelCopyRange(int in, int out, std::size_t size)
{
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

/// Errors with which the kernel declines a copy inside it (too old a kernel, two file systems, a file
/// system or file kind without it) rather than failing the copy; read and write still work then.
bool KernelCopyDeclined(int error)
{
    return error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
           error == EBADF || error == ETXTBSY || error == EPERM;
}

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string WithoutSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

/// The last component of a path, without a trailing "/"; empty for the root.
std::string LastName(const std::string& path)
{
    const std::string trimmed = WithoutSlash(path);
    if (trimmed == "/")
        return std::string();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

/// Anything at all lies at the path, a dangling link included.
bool Taken(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return ::lstat(WithoutSlash(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// The path with links and "." / ".." resolved as far as it exists; the rest is kept as written.
std::string Resolved(const std::string& path)
{
    std::string result = WithoutSlash(path);
    if (char* real = ::realpath(result.c_str(), nullptr))
    {
        result = real;
        std::free(real);
        return result;
    }
    const auto slash = result.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return result;
    return WithSlash(Resolved(result.substr(0, slash))) + result.substr(slash + 1);
}

/// `inner` is `outer` or lies below it, compared by whole components.
bool IsWithin(const std::string& inner, const std::string& outer)
{
    const std::string in = Resolved(inner);
    const std::string out = Resolved(outer);
    return in == out || in.starts_with(WithSlash(out));
}

/// The names in a folder, "." and ".." left out, sorted so that a copy always goes the same way.
std::vector<std::string> ListFolder(const std::string& folder, int& error)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
    {
        error = errno;
        return names;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    error = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

/// Creates a folder with its missing parents; an existing folder is fine. 0 or the error.
int CreateFolders(const std::string& folder)
{
    const std::string path = WithoutSlash(folder);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
    {
        if (const int error = CreateFolders(path.substr(0, slash)))
            return error;
    }
    if (::mkdir(path.c_str(), 0777) == 0 ||
        (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return 0;
    return errno;
}

/// A file descriptor closed on scope exit.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    /// 0 or the error of close, which may be the first to report a full disk.
    int Close()
    {
        if (m_fd < 0)
            return 0;
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

/// Copies bytes from one open file to another at both files' offsets, in chunks, inside the kernel where
/// it agrees and by read and write elsewhere. Tracks the offset reached, which the progress is told.
class ByteCopier
{
public:
    /// Copy until the source ends.
    static constexpr std::uint64_t kToEnd = UINT64_MAX;

    ByteCopier(int in, int out, std::uint64_t total, const Progress& progress)
        : m_in(in), m_out(out), m_total(total), m_progress(progress), m_copyRange(g_copyRange.load())
    {
        if (!m_copyRange)
            m_copyRange = &KernelCopyRange;
    }

    /// Copies `length` bytes or up to the end of the source, whichever comes first. 0 or the error
    /// (ECANCELED when the progress said stop).
    int Copy(std::uint64_t length)
    {
        std::uint64_t left = length;
        while (left > 0)
        {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkBytes));
            ssize_t moved;
            if (m_inKernel)
            {
                moved = m_copyRange(m_in, m_out, want);
                if (moved < 0 && errno == EINTR)
                    continue;
                if (moved < 0 && !KernelCopyDeclined(errno))
                    return errno;
                if (moved <= 0)
                {
                    // Declined, or nothing copied: the kernel goes by the size the file reports, which a
                    // file of a FUSE or pseudo file system may give as 0 while it has content. Reading
                    // tells where the file really ends.
                    m_inKernel = false;
                    continue;
                }
            }
            else
            {
                if (m_buffer.empty())
                    m_buffer.resize(kChunkBytes);
                moved = ::read(m_in, m_buffer.data(), want);
                if (moved < 0 && errno == EINTR)
                    continue;
                if (moved < 0)
                    return errno;
                if (moved == 0)
                    break;
                if (const int error = WriteAll(m_buffer.data(), static_cast<std::size_t>(moved)))
                    return error;
            }
            m_position += static_cast<std::uint64_t>(moved);
            if (left != kToEnd)
                left -= static_cast<std::uint64_t>(moved);
            if (m_progress && !m_progress(m_total, m_position))
                return ECANCELED;
        }
        return 0;
    }

    /// Places both files at `offset`; the bytes between are a hole of the copy. 0 or the error.
    int Seek(std::uint64_t offset)
    {
        const auto at = static_cast<off_t>(offset);
        if (::lseek(m_in, at, SEEK_SET) < 0 || ::lseek(m_out, at, SEEK_SET) < 0)
            return errno;
        m_position = offset;
        return 0;
    }

    std::uint64_t Position() const noexcept { return m_position; }

private:
    int WriteAll(const char* data, std::size_t size)
    {
        for (std::size_t at = 0; at < size;)
        {
            const ssize_t put = ::write(m_out, data + at, size - at);
            if (put < 0)
            {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            at += static_cast<std::size_t>(put);
        }
        return 0;
    }

    int m_in;
    int m_out;
    std::uint64_t m_total;
    const Progress& m_progress;
    CopyRangeFunction m_copyRange;
    bool m_inKernel = true;
    std::uint64_t m_position = 0;
    std::vector<char> m_buffer;
};

/// Copies the data of a file whose size its blocks do not cover, region by region, so that its holes
/// stay holes in the copy; the copy ends at the source's size. 0 or the error; ENOTSUP when the file
/// system cannot tell its data from its holes, before anything was copied.
int CopySparse(int in, int out, std::uint64_t size, ByteCopier& copier)
{
    std::uint64_t at = 0;
    while (at < size)
    {
        const off_t data = ::lseek(in, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0)
        {
            if (errno == ENXIO)
                break;
            return at == 0 ? ENOTSUP : errno;
        }
        if (static_cast<std::uint64_t>(data) >= size)
            break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || static_cast<std::uint64_t>(hole) > size)
            hole = static_cast<off_t>(size);
        if (const int error = copier.Seek(static_cast<std::uint64_t>(data)))
            return error;
        const std::uint64_t length = static_cast<std::uint64_t>(hole - data);
        if (const int error = copier.Copy(length))
            return error;
        // The file got shorter while it was copied.
        if (copier.Position() != static_cast<std::uint64_t>(hole))
            return EIO;
        at = static_cast<std::uint64_t>(hole);
    }
    if (::ftruncate(out, static_cast<off_t>(size)) != 0)
        return errno;
    return copier.Seek(size);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// Gives the finished temporary `written` its name as `placement` says; `placed` gets the name it took,
/// left empty when the user chose to keep a file that took the name meanwhile (`written` is gone then).
/// 0 or the error; on error `written` is left where it was.
int PlaceCopy(const std::string& written, const std::string& target, const CopyPlacement& placement,
              std::string& placed)
{
    placed.clear();
    switch (placement.placing)
    {
    case CopyPlacing::Replace:
        return platform::PlaceFile(written, target, platform::Replace::Allowed, {}, &placed);
    case CopyPlacing::NewName:
        return platform::PlaceFile(
            written, target, platform::Replace::Never,
            [](const std::string& taken) { return CFileOperation::MakeCopyName(CString(taken)).Str(); },
            &placed);
    case CopyPlacing::FreeName:
        break;
    }
    const int result = platform::PlaceFile(written, target, platform::Replace::Never, {}, &placed);
    if (result != EEXIST || !placement.replaceTaken)
        return result;
    // The name was free when the copy began; a file that took it since goes only if the user says so.
    if (!placement.replaceTaken())
    {
        ::unlink(written.c_str());
        return 0;
    }
    return platform::PlaceFile(written, target, platform::Replace::Allowed, {}, &placed);
}

/// Copies the regular file `source` to `target`, reporting after each chunk; the copy gets the source's
/// permissions and times. The bytes go to a temporary beside the target, which takes the target's name
/// only once complete and as long as the source: a failed, cancelled or killed copy never leaves a
/// partial file under the name, nor costs the file it was to replace. The copy takes its name as
/// `placement` says; `placed` gets that name (empty when the user kept a file that took it meanwhile).
/// Holes of a sparse source stay holes. 0 or the error (ECANCELED when `progress` said stop).
int CopyBytes(const std::string& source, const std::string& target, const CopyPlacement& placement,
              const Progress& progress, std::string& placed)
{
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.Get() < 0)
        return errno;
    struct stat st;
    if (::fstat(in.Get(), &st) != 0)
        return errno;
    // Pipes and devices have no end to copy to.
    if (!S_ISREG(st.st_mode))
        return EOPNOTSUPP;
    ::fcntl(in.Get(), F_SETFL, ::fcntl(in.Get(), F_GETFL) & ~O_NONBLOCK);

    // Locked until the copy has its name, through a second descriptor once the first is closed: a sweep
    // then knows it for one in progress.
    std::string written;
    const int fd = platform::CreateTemporaryBeside(target, &written);
    if (fd < 0)
        return errno;
    Fd out(fd);
    Fd lockHolder(::dup(fd));
    if (lockHolder.Get() < 0)
    {
        const int error = errno;
        out.Close();
        ::unlink(written.c_str());
        return error;
    }

    auto fail = [&](int error)
    {
        out.Close();
        ::unlink(written.c_str());
        return error;
    };

    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    ByteCopier copier(in.Get(), out.Get(), size, progress);
    // Fewer blocks than the size needs: the file has holes.
    const bool sparse = size > 0 && static_cast<std::uint64_t>(st.st_blocks) * 512 < size;
    int error = sparse ? CopySparse(in.Get(), out.Get(), size, copier) : ENOTSUP;
    if (error == ENOTSUP)
        error = copier.Seek(0);
    // The rest, or all of it: up to where reading ends, which may lie past the size the file reported.
    if (!error)
        error = copier.Copy(ByteCopier::kToEnd);
    if (error)
        return fail(error);

    // A copy that came out shorter than the source said it was is no copy.
    struct stat copied;
    if (::fstat(out.Get(), &copied) != 0)
        return fail(errno);
    if (copier.Position() < size || static_cast<std::uint64_t>(copied.st_size) != copier.Position())
        return fail(EIO);
    ::fchmod(out.Get(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.Get(), times);
    if (const int closed = out.Close())
        return fail(closed);
    if (const int error = PlaceCopy(written, target, placement, placed))
    {
        ::unlink(written.c_str());
        return error;
    }
    return 0;
}

/// Recreates the link `source` as `target` (its text unchanged), made under a temporary name and placed
/// as a file copy is. 0 or the error.
int CopyLink(const std::string& source, const std::string& target, const CopyPlacement& placement)
{
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = ::readlink(source.c_str(), text.data(), text.size() - 1);
    if (length < 0)
        return errno;
    text[static_cast<std::size_t>(length)] = '\0';
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string temporary = platform::TemporaryPrefix(FolderOf(target)) + std::to_string(attempt);
        if (::symlink(text.data(), temporary.c_str()) != 0)
        {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        std::string placed;
        if (const int error = PlaceCopy(temporary, target, placement, placed))
        {
            ::unlink(temporary.c_str());
            return error;
        }
        return 0;
    }
    return EEXIST;
}

/// Runs the byte copy where the wait window can be seen: on the user-interface thread the copy moves to a
/// helper thread while this thread keeps handling messages, so that the window paints; elsewhere the
/// calling thread copies and the user-interface thread shows the window by itself.
int CopyShowingProgress(const std::string& source, const std::string& target, const CopyPlacement& placement,
                        const Progress& progress)
{
    std::string placed;
    if (!platform::window::IsUserInterfaceThread())
        return CopyBytes(source, target, placement, progress, placed);
    // The window's thread stays here until the copy has ended, however long its folders take.
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "CopyShowingProgress");
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    int result = 0;
    std::thread helper;
    try
    {
        helper = std::thread(
            [&]
            {
                const int error = CopyBytes(source, target, placement, progress, placed);
                std::lock_guard guard(lock);
                result = error;
                done = true;
                finished.notify_all();
            });
    }
    catch (const std::system_error&)
    {
        // No thread to spare: the copy runs here, and the window waits for it.
        return CopyBytes(source, target, placement, progress, placed);
    }
    for (;;)
    {
        platform::window::PumpPendingMessages();
        std::unique_lock guard(lock);
        if (finished.wait_for(guard, std::chrono::milliseconds(10), [&] { return done; }))
            break;
    }
    helper.join();
    return result;
}
} // namespace

bool CopyProgressRoutine(std::uint64_t totalBytes, std::uint64_t transferredBytes, void* data)
{
    auto* wait = static_cast<CWaitDialog*>(data);
    if (!wait || totalBytes == 0)
        return true;
    const int percent =
        static_cast<int>(static_cast<double>(transferredBytes) * 100.0 / static_cast<double>(totalBytes));
    if (percent < 100)
    {
        if (CWaitThread* thread = wait->GetWaitThread())
            thread->PostThreadMessage(WM_WAIT_PROGRESS, static_cast<WPARAM>(percent), 0);
    }
    return true;
}

void SetCopyRangeHook(CopyRangeFunction hook)
{
    g_copyRange.store(hook);
}

CFileOperation::CFileOperation() = default;

bool CFileOperation::Cancelled() const noexcept
{
    return (m_pCancel && m_pCancel->load()) || platform::window::IsShuttingDown();
}

int CFileOperation::CheckPath(const CString& path)
{
    struct stat st;
    if (::stat(path.Str().c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? kPathFolder : kPathFile;
    return errno == ENOENT || errno == ENOTDIR ? kPathMissing : kPathError;
}

CString CFileOperation::MakeCopyName(const CString& path)
{
    return CString(platform::NextCopyName(path.Str()));
}

int CFileOperation::CopyFileContents(const CString& source, const CString& target, bool replace,
                                     CString* placed)
{
    std::string name;
    const int error =
        CopyBytes(source.Str(), target.Str(),
                  CopyPlacement{replace ? CopyPlacing::Replace : CopyPlacing::NewName, {}}, Progress(), name);
    if (error == 0 && placed)
        *placed = CString(name);
    return error;
}

bool CFileOperation::Copy(CString source, CString destination, bool showProgress, CWnd* parent)
{
    m_bShowProgress = showProgress;
    m_strCurrent = source;
    m_strErrorPath = CString();
    bool result = true;
    // A folder copied into the folder where it lies is already there.
    const std::string sourcePath = WithoutSlash(source.Str());
    const auto slash = sourcePath.rfind('/');
    if (slash != std::string::npos && CheckPath(source) == kPathFolder && !IsLink(sourcePath) &&
        Resolved(slash == 0 ? "/" : sourcePath.substr(0, slash)) == Resolved(destination.Str()))
        return true;
    try
    {
        DoCopy(source, destination, parent);
    }
    catch (const CFException& e)
    {
        m_strError = e.m_strError;
        m_nErrorCode = static_cast<int>(e.m_dwError);
        m_strErrorPath = m_strCurrent;
        result = false;
    }
    m_nSubfolderBudget = -1;
    return result;
}

void CFileOperation::DoCopy(CString source, CString destination, CWnd* parent)
{
    if (IsWithin(destination.Str(), source.Str()))
    {
        const auto slashes = [](const std::string& s)
        { return static_cast<int>(std::count(s.begin(), s.end(), '/')); };
        const int depth = slashes(destination.Str()) - slashes(source.Str());
        if (depth >= 0)
            m_nSubfolderBudget = depth;
    }

    const int sourceKind = CheckPath(source);
    const int destinationKind = CheckPath(destination);
    if (sourceKind == kPathMissing)
        throw CFException(source + " not found");
    if (sourceKind == kPathError)
        throw CFException("General source path error");
    if (destinationKind == kPathMissing)
        throw CFException(destination + " not found");
    if (destinationKind == kPathError)
        throw CFException("General destination path error");

    if (sourceKind == kPathFolder && destinationKind == kPathFile)
        throw CFException("Wrong operation");

    const std::string target = WithSlash(destination.Str());
    if (sourceKind == kPathFolder && IsLink(source.Str()))
    {
        // A link to a folder is copied as the link it is, never as what it leads to.
        DoLinkCopy(CString(WithoutSlash(source.Str())), CString(target + LastName(source.Str())), parent);
        return;
    }
    if (sourceKind == kPathFolder)
    {
        const std::string folder = WithSlash(source.Str());
        int error = 0;
        ListFolder(folder, error);
        if (error)
            throw CFException(CString(WithoutSlash(source.Str())) + " not found");
        std::string into = target;
        const std::string name = LastName(source.Str());
        if (!name.empty())
        {
            into += name + "/";
            if (const int failed = CreateFolders(into))
                throw CFException::FromErrno(failed);
        }
        DoFolderCopy(CString(folder), CString(into));
        return;
    }
    if (destinationKind == kPathFile)
    {
        DoFileCopy(source, destination, parent);
        return;
    }
    DoFileCopy(source, CString(target + LastName(source.Str())), parent);
}

void CFileOperation::DoFolderCopy(const CString& sourceFolder, const CString& destinationFolder)
{
    int error = 0;
    const std::vector<std::string> names = ListFolder(sourceFolder.Str(), error);
    if (error)
        throw CFException::FromErrno(error);
    for (const std::string& name : names)
    {
        const std::string path = sourceFolder.Str() + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            DoLinkCopy(CString(path), destinationFolder + name.c_str(), nullptr);
        else if (!S_ISDIR(st.st_mode))
            DoFileCopy(CString(path), destinationFolder + name.c_str(), nullptr);
        else if (m_nSubfolderBudget != 0)
        {
            const std::string target = destinationFolder.Str() + name + "/";
            if (!Taken(WithoutSlash(target)))
            {
                if (const int failed = CreateFolders(target))
                    throw CFException::FromErrno(failed);
            }
            if (m_nSubfolderBudget > 0)
                --m_nSubfolderBudget;
            DoFolderCopy(CString(path + "/"), CString(target));
        }
    }
}

bool CFileOperation::AgreeToReplace(const CString& target, CWnd* parent)
{
    if (!m_bAskIfOverwrite)
        return true;
    if (m_nLastAnswer == OVERWRITE_YES_ALL || m_nLastAnswer == OVERWRITE_NO_ALL)
        m_bAnswerForAll = true;
    if (!m_bAnswerForAll && m_nLastAnswer != OVERWRITE_CANCEL)
        m_nLastAnswer = CAskOverWriteDlg::AskFromAnyThread(
            m_bNoCancel, parent, CString(LastName(target.Str())), IDS_FILE_EXISTS_OVERWRITE);
    if (m_nLastAnswer == OVERWRITE_NO || m_nLastAnswer == OVERWRITE_NO_ALL ||
        m_nLastAnswer == OVERWRITE_CANCEL)
    {
        m_bCopied = false;
        return false;
    }
    return true;
}

bool CFileOperation::ResolveTarget(CString& target, CopyPlacing& placing, CWnd* parent)
{
    if (!m_bOverwriteMode)
    {
        while (Taken(target.Str()))
            target = MakeCopyName(target);
        placing = CopyPlacing::NewName;
    }
    else if (Taken(target.Str()))
    {
        if (!AgreeToReplace(target, parent))
            return false;
        placing = CopyPlacing::Replace;
    }
    else
    {
        // Free now, it may not be by the time the copy is whole: it is placed never replacing, and a file
        // that took the name meanwhile is asked about then.
        placing = CopyPlacing::FreeName;
    }
    if (m_bAskIfOverwrite && m_nLastAnswer == OVERWRITE_CANCEL)
    {
        m_bCopied = false;
        return false;
    }
    return true;
}

CopyPlacement CFileOperation::PlacementFor(CopyPlacing placing, const CString& target, CWnd* parent)
{
    CopyPlacement placement{placing, {}};
    if (placing == CopyPlacing::FreeName)
        placement.replaceTaken = [this, target, parent] { return AgreeToReplace(target, parent); };
    return placement;
}

void CFileOperation::DoFileCopy(const CString& source, CString target, CWnd* parent)
{
    m_strCurrent = source;
    m_bCopied = true;
    CopyPlacing placing = CopyPlacing::NewName;
    if (!ResolveTarget(target, placing, parent))
        return;
    CopyContents(source, target, PlacementFor(placing, target, parent));
}

void CFileOperation::DoLinkCopy(const CString& source, CString target, CWnd* parent)
{
    m_strCurrent = source;
    m_bCopied = true;
    CopyPlacing placing = CopyPlacing::NewName;
    if (!ResolveTarget(target, placing, parent))
        return;
    struct stat from, to;
    if (::lstat(source.Str().c_str(), &from) == 0 && ::lstat(target.Str().c_str(), &to) == 0 &&
        SameFile(from, to))
        return;
    if (const int error = CopyLink(source.Str(), target.Str(), PlacementFor(placing, target, parent)))
        throw CFException::FromErrno(error);
}

void CFileOperation::CopyContents(const CString& source, const CString& target,
                                  const CopyPlacement& placement)
{
    // Copying a file onto itself (the same file under another name or through a link) would empty it;
    // it is already where it should be.
    struct stat from, to;
    if (::stat(source.Str().c_str(), &from) == 0 && ::stat(target.Str().c_str(), &to) == 0 &&
        SameFile(from, to))
        return;
    const Progress keepGoing = [this](std::uint64_t, std::uint64_t) { return !Cancelled(); };
    int error;
    if (m_bShowProgress)
    {
        CWaitDialog wait(nullptr);
        wait.Start(IDS_PLEASE_WAIT);
        error =
            CopyShowingProgress(source.Str(), target.Str(), placement,
                                [&](std::uint64_t total, std::uint64_t done) {
                                    return CopyProgressRoutine(total, done, &wait) && keepGoing(total, done);
                                });
        wait.Stop();
    }
    else
    {
        std::string placed;
        error = CopyBytes(source.Str(), target.Str(), placement, keepGoing, placed);
    }
    if (error)
        throw CFException::FromErrno(error);
}

bool CFileOperation::Delete(CString path)
{
    try
    {
        DoDelete(path);
    }
    catch (const CFException& e)
    {
        m_strError = e.m_strError;
        m_nErrorCode = static_cast<int>(e.m_dwError);
        return e.m_dwError == 0;
    }
    return true;
}

void CFileOperation::DoDelete(const CString& path)
{
    const std::string p = WithoutSlash(path.Str());
    struct stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode))
    {
        if (::unlink(p.c_str()) != 0)
            throw CFException::FromErrno(errno);
        return;
    }
    if (!S_ISDIR(st.st_mode))
    {
        if (!AskDeleteReadOnly(CString(p)))
        {
            m_bSkipped = 1;
            return;
        }
        if (::unlink(p.c_str()) != 0)
            throw CFException::FromErrno(errno);
        return;
    }
    int error = 0;
    const std::vector<std::string> names = ListFolder(p, error);
    if (error)
        throw CFException::FromErrno(error);
    for (const std::string& name : names)
        DoDelete(CString(WithSlash(p) + name));
    if (::rmdir(p.c_str()) != 0 && !m_bSkipped)
        throw CFException::FromErrno(errno);
}

bool CFileOperation::AskDeleteReadOnly(const CString& path)
{
    struct stat st;
    if (::stat(path.Str().c_str(), &st) != 0)
        return false;
    if (st.st_mode & S_IWUSR)
        return true;
    if (m_bAskIfReadOnly)
    {
        const CString text = CString(LastName(path.Str())) + " is read olny. Do you want delete it?";
        switch (SkinMessageBox(nullptr, text, "Warning", MB_YESNOCANCEL | MB_ICONQUESTION))
        {
        case IDYES:
            break;
        case IDNO:
            return false;
        default:
            // Cancel, or no answer because the program is closing: stop here without an error.
            m_bSkipped = 1;
            throw CFException(CString());
        }
    }
    return ::chmod(path.Str().c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}
