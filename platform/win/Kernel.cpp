/*
 * Emulates a set of Windows kernel calls on a POSIX system. Events, mutexes, threads, child
 * processes and file descriptors become reference-counted KernelObjects, and a pointer to one
 * serves as the HANDLE. Every state change happens under one shared lock and wakes all waiters on
 * one condition; WaitForMultipleObjects re-tests each object's IsSignaled under that lock and
 * calls Acquire on what it takes, which is how auto-reset events clear and mutexes count repeated
 * takes. Threads run through RunDetached and each holds its own reference until it ends, and each
 * child process gets a reaper thread holding another, so CloseHandle may drop the caller's
 * reference at any time. The rest are thin wrappers: tick counts, UTF-8 conversion, interlocked
 * operations, critical sections, pipes, reads and writes.
 */
#include "Kernel.h"

#include "Blocking.h"
#include "CString.h"
#include "DetachedWork.h"
#include "LastError.h"
#include "Thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// One lock and one condition for every kernel object: waits on several objects at once stay simple, and the
// objects here change state rarely enough that a shared wake-up costs nothing that matters. Both are never
// destroyed: a detached thread that ends while the process exits still takes the lock and signals after its
// waiter has returned.
std::mutex& g_kernelLock = *new std::mutex;
std::condition_variable& g_kernelChanged = *new std::condition_variable;

// The tag As checks before any downcast, since a HANDLE carries no type of its own.
enum class Kind
{
    Event,
    Mutex,
    Thread,
    Process,
    File
};

// Base of every handle: refs starts at 1 for the handle given to the caller, and Release deletes
// the object when the count reaches zero.
struct KernelObject
{
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;

    // Under g_kernelLock.
    virtual bool IsSignaled(std::thread::id) const = 0;
    // Taking does nothing by default, so threads, processes and files stay signaled once they are,
    // for any number of waiters.
    virtual void Acquire(std::thread::id) {}

    Kind kind;
    std::atomic<int> refs{1};
};

struct EventObject final : KernelObject
{
    EventObject(bool manual, bool initial) : KernelObject(Kind::Event), manualReset(manual), signaled(initial)
    {
    }
    bool IsSignaled(std::thread::id) const override { return signaled; }
    // An auto-reset event is taken by one waiter: the first predicate to find it set clears it
    // under the lock, so the other waiters woken by the same notify_all find it cleared.
    void Acquire(std::thread::id) override
    {
        if (!manualReset)
            signaled = false;
    }
    bool manualReset;
    bool signaled;
};

struct MutexObject final : KernelObject
{
    MutexObject() : KernelObject(Kind::Mutex) {}
    // Free or already owned by the asking thread, so the owner may take it again; each take adds
    // to count, and the owner must call ReleaseMutex as many times. Two waits by the owner give
    // count 2, and one release leaves it owned at 1.
    bool IsSignaled(std::thread::id self) const override { return count == 0 || owner == self; }
    void Acquire(std::thread::id self) override
    {
        owner = self;
        ++count;
    }
    std::thread::id owner;
    int count = 0;
};

struct ThreadObject final : KernelObject
{
    ThreadObject() : KernelObject(Kind::Thread) {}
    bool IsSignaled(std::thread::id) const override { return finished; }
    bool finished = false;
    bool suspended = false;
    // Stays STILL_ACTIVE until the body returns; GetExitCodeThread reads it under the lock.
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
    pid_t systemId = 0;                    // the kernel's id of the thread once it runs
    int priority = THREAD_PRIORITY_NORMAL; // as last set
};

struct ProcessObject final : KernelObject
{
    ProcessObject() : KernelObject(Kind::Process) {}
    bool IsSignaled(std::thread::id) const override { return finished; }
    pid_t pid = -1;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct FileObject final : KernelObject
{
    FileObject(int descriptor, bool pipe) : KernelObject(Kind::File), fd(descriptor), isPipe(pipe) {}
    // Closing in the destructor ties the descriptor's life to the last reference, which is why
    // reads and writes hold a FileRef.
    ~FileObject() override { close(fd); }
    // A file handle has no I/O of its own pending, so a wait on it returns at once, as on Windows.
    bool IsSignaled(std::thread::id) const override { return true; }
    int fd;
    bool isPipe;
};

// Null and INVALID_HANDLE_VALUE map to no object; any other value is treated as a KernelObject
// pointer.
KernelObject* FromHandle(HANDLE h)
{
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    return static_cast<KernelObject*>(h);
}

// fetch_sub returns the count before the decrement, so only the reference that takes it from 1 to
// 0 deletes.
void Release(KernelObject* obj)
{
    if (obj->refs.fetch_sub(1) == 1)
        delete obj;
}

// Starts at 1 so that 0 in t_threadId means no id given yet.
std::atomic<DWORD> g_nextThreadId{1};
// Threads started here take the id of their object; any other thread gets one on its first
// GetCurrentThreadId.
thread_local DWORD t_threadId = 0;

// Fails with ERROR_INVALID_HANDLE for no object or an object of another kind.
template <typename T> T* As(HANDLE h, Kind kind)
{
    KernelObject* obj = FromHandle(h);
    if (!obj || obj->kind != kind)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(obj);
}

HANDLE StartThread(std::size_t, DWORD flags, DWORD* threadId, std::function<DWORD()> body);
} // namespace

// Security and name are ignored: each call makes a new unnamed event.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR)
{
    return new EventObject(manualReset != FALSE, initialState != FALSE);
}

BOOL SetEvent(HANDLE event)
{
    auto* e = As<EventObject>(event, Kind::Event);
    if (!e)
        return FALSE;
    {
        std::lock_guard lock(g_kernelLock);
        e->signaled = true;
    }
    // All waiters wake, since one condition serves every object; each re-tests its own objects.
    g_kernelChanged.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto* e = As<EventObject>(event, Kind::Event);
    if (!e)
        return FALSE;
    // No notify: clearing an event cannot make any wait succeed.
    std::lock_guard lock(g_kernelLock);
    e->signaled = false;
    return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR)
{
    auto* m = new MutexObject();
    if (initialOwner)
        m->Acquire(std::this_thread::get_id());
    // Set explicitly because a mutex here has no name and so never already exists.
    SetLastError(ERROR_SUCCESS);
    return m;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto* m = As<MutexObject>(mutex, Kind::Mutex);
    if (!m)
        return FALSE;
    {
        std::lock_guard lock(g_kernelLock);
        // Only the owning thread may release, and only while it holds at least one take.
        if (m->count == 0 || m->owner != std::this_thread::get_id())
        {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (--m->count == 0)
            m->owner = std::thread::id();
    }
    g_kernelChanged.notify_all();
    return TRUE;
}

namespace
{
/// The nice value of the priority, relative to the process's.
int NiceOffset(int priority)
{
    // The lower the priority, the larger the nice offset; THREAD_PRIORITY_LOWEST gives 10.
    // Priorities above normal give 0, so no thread is raised above the process.
    if (priority <= THREAD_PRIORITY_IDLE)
        return 19;
    if (priority <= THREAD_PRIORITY_LOWEST)
        return 10;
    if (priority <= THREAD_PRIORITY_BELOW_NORMAL)
        return 5;
    return 0;
}

/// Gives the thread the nice value of its priority; false when the system refused.
bool ApplyPriority(pid_t systemId, int priority)
{
    // Clamped to 19, the largest nice value: a process at nice 12 asking for an offset of 10 gets
    // 19, not 22.
    const int nice =
        std::min(19, getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())) + NiceOffset(priority));
    return setpriority(PRIO_PROCESS, static_cast<id_t>(systemId), nice) == 0;
}

// The stack size is accepted and ignored.
HANDLE StartThread(std::size_t, DWORD flags, DWORD* threadId, std::function<DWORD()> body)
{
    auto* t = new ThreadObject();
    t->id = g_nextThreadId.fetch_add(1);
    t->suspended = (flags & CREATE_SUSPENDED) != 0;
    // Two references now: the caller's handle and the running thread's, so the object outlives
    // whichever lets go first.
    t->refs.fetch_add(1); // the running thread's own reference
    if (threadId)
        *threadId = t->id;
    // Counted among the threads the end of the program waits for: a thread still inside a library when the
    // static objects go would find them destroyed.
    const bool started = platform::RunDetached(
        [t, body = std::move(body)]()
        {
            // Set before the body runs, so GetCurrentThreadId inside it returns the id given to
            // the creator.
            t_threadId = t->id;
            {
                std::unique_lock lock(g_kernelLock);
                // The system id is published under the lock, so SetThreadPriority either stores a
                // priority for this point to apply or applies it itself, never neither.
                t->systemId = gettid();
                if (t->priority != THREAD_PRIORITY_NORMAL)
                    ApplyPriority(t->systemId, t->priority);
                // A thread made with CREATE_SUSPENDED stops here until ResumeThread clears the
                // flag and notifies.
                g_kernelChanged.wait(lock, [t] { return !t->suspended; });
            }
            DWORD code = 0;
            try
            {
                code = body();
            }
            catch (...)
            {
                // An exception must not leave a thread; the thread ends as failed instead.
                code = static_cast<DWORD>(-1);
            }
            {
                std::lock_guard lock(g_kernelLock);
                // The exit code and finished change together under the lock, so a waiter that sees
                // the thread signaled reads its real code.
                t->exitCode = code;
                t->finished = true;
                g_kernelChanged.notify_all();
            }
            // Drops the thread's own reference; the object stays while the caller still holds its
            // handle.
            Release(t);
        });
    if (!started)
    {
        // The body never ran, so both references go: the one meant for the thread and the
        // caller's.
        Release(t);
        Release(t);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return t;
}
} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, DWORD* threadId)
{
    if (!start)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null start is refused before any thread or object is made.
    return StartThread(stackSize, flags, threadId, [start, parameter] { return start(parameter); });
}

UINT_PTR _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg, unsigned flags,
                        unsigned* threadId)
{
    if (!start)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD id = 0;
    // On failure the handle is null, so the result is 0.
    HANDLE h = StartThread(stackSize, flags, &id, [start, arg] { return static_cast<DWORD>(start(arg)); });
    if (threadId)
        *threadId = id;
    return reinterpret_cast<UINT_PTR>(h);
}

DWORD ResumeThread(HANDLE thread)
{
    auto* t = As<ThreadObject>(thread, Kind::Thread);
    if (!t)
        return static_cast<DWORD>(-1);
    DWORD previous;
    {
        std::lock_guard lock(g_kernelLock);
        // There is no suspend count: the result is 1 when the thread was suspended and 0
        // otherwise, and one call always lets it run.
        previous = t->suspended ? 1 : 0;
        t->suspended = false;
    }
    g_kernelChanged.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    auto* t = As<ThreadObject>(thread, Kind::Thread);
    if (!t || !exitCode)
        return FALSE;
    std::lock_guard lock(g_kernelLock);
    *exitCode = t->exitCode;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority)
{
    auto* t = As<ThreadObject>(thread, Kind::Thread);
    if (!t)
        return FALSE;
    std::lock_guard lock(g_kernelLock);
    t->priority = priority;
    // A thread not yet running takes its priority when it starts; one that ended has none to change.
    if (t->systemId == 0 || t->finished)
        return TRUE;
    // A refusal is reported only when the priority asks for an offset; setting the process's own
    // nice value again may need privilege the process lacks, and that refusal is let pass.
    if (!ApplyPriority(t->systemId, priority) && NiceOffset(priority) != 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    // Drawn from the same counter as threads started here, so ids of both kinds never meet.
    if (t_threadId == 0)
        t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

namespace platform
{
HANDLE CreateProcessHandle(pid_t pid)
{
    auto* p = new ProcessObject();
    p->pid = pid;
    // Two references: the caller's handle and the reaper's.
    p->refs.fetch_add(1); // the reaper's reference
    // Through the starter: a child is often started from the window's thread.
    const bool reaping = platform::StartThread(
        [p]
        {
            // The child is marked finished before it is reaped, both under the lock: TerminateProcess never
            // sends its kill to a number that the system may already have given to another process.
            siginfo_t ended{};
            int r;
            // WNOWAIT leaves the child a zombie, so its pid cannot go to another process before
            // waitpid below, which runs under the lock.
            do
                r = waitid(P_PID, static_cast<id_t>(p->pid), &ended, WEXITED | WNOWAIT);
            while (r < 0 && errno == EINTR);
            {
                std::lock_guard lock(g_kernelLock);
                int status = 0;
                pid_t reaped;
                do
                    reaped = waitpid(p->pid, &status, 0);
                while (reaped < 0 && errno == EINTR);
                // 1 when waitpid failed; a child ended by a signal gives 128 plus its number, so
                // SIGKILL (9) gives 137.
                DWORD code = 1;
                if (reaped == p->pid)
                    code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                             : static_cast<DWORD>(128 + WTERMSIG(status));
                p->exitCode = code;
                p->finished = true;
            }
            g_kernelChanged.notify_all();
            Release(p);
        });
    if (!reaping)
    {
        Release(p);
        Release(p);
        // Both references go, as the reaper never ran, and the failure is thrown rather than
        // returned as a null handle.
        throw std::system_error(EAGAIN, std::generic_category(), "no thread to reap the child");
    }
    return p;
}

pid_t GetProcessPid(HANDLE process)
{
    KernelObject* obj = FromHandle(process);
    // -1 for a null handle or one of another kind.
    return obj && obj->kind == Kind::Process ? static_cast<ProcessObject*>(obj)->pid : -1;
}
} // namespace platform

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    auto* p = As<ProcessObject>(process, Kind::Process);
    if (!p || !exitCode)
        return FALSE;
    std::lock_guard lock(g_kernelLock);
    *exitCode = p->exitCode;
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT)
{
    auto* p = As<ProcessObject>(process, Kind::Process);
    if (!p)
        return FALSE;
    std::lock_guard lock(g_kernelLock);
    // Tested under the lock the reaper holds while reaping, so while finished is false the pid
    // still names the child, running or a zombie.
    if (p->finished)
        return TRUE;
    if (kill(p->pid, SIGKILL) != 0)
    {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    KernelObject* obj = FromHandle(handle);
    if (!obj)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the reference goes: a running thread or child keeps its own and goes on.
    Release(obj);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs)
{
    // One object waited for as "all" of a list of one.
    return WaitForMultipleObjects(1, &handle, TRUE, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs)
{
    if (timeoutMs != 0)
        platform::AssertMayBlock(platform::BlockingKind::HandleWait, "WaitForMultipleObjects");
    if (count == 0 || !handles)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Every handle is checked before the wait; one invalid handle fails the whole call without
    // taking anything.
    std::vector<KernelObject*> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i)
    {
        KernelObject* obj = FromHandle(handles[i]);
        if (!obj)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(obj);
    }
    const auto self = std::this_thread::get_id();
    DWORD which = WAIT_TIMEOUT;
    // Run under the lock at each wake-up. With waitAll nothing is taken unless all are signaled,
    // so an auto-reset event is not used up while another object is not ready. Otherwise the
    // lowest signaled index wins: with objects 0 and 2 signaled the result is WAIT_OBJECT_0, and
    // only object 0 is taken.
    auto ready = [&]
    {
        if (waitAll)
        {
            for (auto* o : objects)
                if (!o->IsSignaled(self))
                    return false;
            for (auto* o : objects)
                o->Acquire(self);
            which = WAIT_OBJECT_0;
            return true;
        }
        for (DWORD i = 0; i < count; ++i)
        {
            if (objects[i]->IsSignaled(self))
            {
                objects[i]->Acquire(self);
                which = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return false;
    };
    std::unique_lock lock(g_kernelLock);
    if (timeoutMs == INFINITE)
        g_kernelChanged.wait(lock, ready);
    else
        g_kernelChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    // Still WAIT_TIMEOUT when the predicate never held; a timeout of 0 tests once without
    // blocking.
    return which;
}

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "SetCurrentDirectory");
    // A null or empty path is refused before chdir.
    if (!path || !*path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (chdir(path) != 0)
    {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

void Sleep(DWORD ms)
{
    if (ms != 0)
        platform::AssertMayBlock(platform::BlockingKind::Sleep, "Sleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ULONGLONG GetTickCount64()
{
    using namespace std::chrono;
    return static_cast<ULONGLONG>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

DWORD GetTickCount()
{
    // Truncated to 32 bits, so the count wraps around as the 64-bit one grows.
    return static_cast<DWORD>(GetTickCount64());
}

int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int bytes, LPWSTR wide, int wideChars)
{
    if (!text || bytes == 0 || bytes < -1 || wideChars < 0 || (wideChars > 0 && !wide))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted too, so the count returned includes it.
    const std::size_t length = bytes == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(bytes);
    const std::wstring converted = platform::Utf8ToWide(std::string_view(text, length));
    // A size of 0 asks only for the length needed.
    if (wideChars == 0)
        return static_cast<int>(converted.size());
    const std::size_t fit = std::min(converted.size(), static_cast<std::size_t>(wideChars));
    std::copy_n(converted.data(), fit, wide);
    // Too small a buffer still receives what fits, but the call reports failure with 0.
    if (fit < converted.size())
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(fit);
}

LONG InterlockedIncrement(LONG volatile* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    // On failure comparand receives the value found, and on success it already equals it, so the
    // value before the call is returned either way.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

void InitializeCriticalSection(CRITICAL_SECTION* cs)
{
    // Recursive, so the owning thread may enter again, provided it leaves as many times.
    cs->impl = new std::recursive_mutex();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs)
{
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs)
{
    static_cast<std::recursive_mutex*>(cs->impl)->lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs)
{
    return static_cast<std::recursive_mutex*>(cs->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs)
{
    static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

namespace
{
// Keeps a file object alive while a call blocks on it, so that a CloseHandle from another thread cannot
// close (and let the system reuse) the descriptor under a running read or write.
struct FileRef
{
    // The reference is taken before any call blocks and dropped when the call returns.
    explicit FileRef(HANDLE h) : file(As<FileObject>(h, Kind::File))
    {
        if (file)
            file->refs.fetch_add(1);
    }
    ~FileRef()
    {
        if (file)
            Release(file);
    }
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
    FileObject* file;
};

bool IsPipe(int fd)
{
    struct stat st
    {
    };
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}
} // namespace

BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, LPSECURITY_ATTRIBUTES, DWORD size)
{
    if (!readPipe || !writePipe)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    if (size > 0)
        fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<DWORD>(size, 1u << 20))); // a hint only
    *readPipe = new FileObject(fds[0], true);
    *writePipe = new FileObject(fds[1], true);
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped)
{
    if (read)
        *read = 0;
    // Overlapped I/O is not supported, and a null buffer is allowed only for a read of 0 bytes.
    if (overlapped || (!buffer && toRead > 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FileRef ref(file);
    if (!ref.file)
        return FALSE;
    platform::AssertMayBlock(
        ref.file->isPipe ? platform::BlockingKind::PipeIo : platform::BlockingKind::FileSystem, "ReadFile");
    ssize_t n;
    do
        n = ::read(ref.file->fd, buffer, toRead);
    while (n < 0 && errno == EINTR);
    if (n < 0)
    {
        platform::SetLastErrorFromErrno();
        return FALSE;
    }
    if (read)
        *read = static_cast<DWORD>(n);
    // A pipe whose writers are all gone reads 0 bytes and is reported as ERROR_BROKEN_PIPE; a file
    // at its end returns TRUE with 0 read.
    if (n == 0 && toRead > 0 && ref.file->isPipe)
    {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED overlapped)
{
    if (written)
        *written = 0;
    if (overlapped || (!buffer && toWrite > 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FileRef ref(file);
    if (!ref.file)
        return FALSE;
    platform::AssertMayBlock(
        ref.file->isPipe ? platform::BlockingKind::PipeIo : platform::BlockingKind::FileSystem, "WriteFile");
    // A write to a pipe without readers raises SIGPIPE, which would end the whole process; it is held
    // back for this thread and taken away again, so that the caller gets ERROR_BROKEN_PIPE instead.
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    // A SIGPIPE pending before this call is not this write's, so it is left to be delivered rather
    // than taken away.
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    const auto* bytes = static_cast<const char*>(buffer);
    DWORD done = 0;
    int error = 0;
    // Writes again after a short write until every byte is out or an error other than EINTR stops
    // it.
    while (done < toWrite)
    {
        const ssize_t n = ::write(ref.file->fd, bytes + done, toWrite - done);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<DWORD>(n);
    }
    if (error == EPIPE && !alreadyPending)
    {
        const timespec noWait{0, 0};
        // Takes the SIGPIPE this write raised while it is still blocked; restoring the mask first
        // would deliver it.
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR)
        {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (written)
        *written = done;
    if (error != 0)
    {
        SetLastError(platform::ErrorFromErrno(error));
        return FALSE;
    }
    return TRUE;
}

namespace platform
{
HANDLE CreateFdHandle(int fd)
{
    // F_GETFD fails on a descriptor that is not open, so a closed or negative one is refused.
    const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFD);
    if (flags < 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Close-on-exec, so that started child processes do not inherit the descriptor.
    fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return new FileObject(fd, IsPipe(fd));
}

int GetHandleFd(HANDLE file)
{
    KernelObject* obj = FromHandle(file);
    // -1 for a handle of another kind; the descriptor stays owned by the object and is closed with
    // it.
    return obj && obj->kind == Kind::File ? static_cast<FileObject*>(obj)->fd : -1;
}
} // namespace platform
