/*
 * Catches waits on the registered window thread: each blocking primitive calls AssertMayBlock,
 * which reports only on that thread, outside any ScopedAllowBlocking scope, outside a report
 * already running, and when the mode is not Off. Report captures the call chain, symbolizes each
 * distinct chain of addresses once, and in Report mode logs each distinct stack and context once,
 * while in Fatal mode it passes every hit to the fatal handler, or logs and aborts without one.
 * The hooks, under one mutex, hold that handler, the context provider and the poster set by
 * RegisterUiThread. Logs go to stderr and, when a log path is set, are appended to that file too.
 */
#include "Blocking.h"

#include "BlockingInternal.h"
#include "HangWatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace platform
{
namespace
{
pid_t ThisThread()
{
    // The kernel thread id, fetched by one system call per thread and cached in a thread-local.
    thread_local const pid_t id = static_cast<pid_t>(::syscall(SYS_gettid));
    return id;
}

// 0 means no thread is registered and the check does nothing.
std::atomic<pid_t> g_uiThread{0};
// Read from the environment during static initialization; without the variable, the mode is
// Report.
std::atomic<CheckMode> g_mode{CheckModeFromEnvironment("BREVICAM_BLOCKING_CHECK", CheckMode::Report)};
// Decides whether TestWait scopes lift the check.
std::atomic<bool> g_testWaitsAllowed{false};

// The scopes the calling thread stands in, as a count; the check is also off while it reports.
thread_local int t_allowed = 0;
// Set while a report runs, so waits inside the report itself (symbolizing, locking) do not report
// again.
thread_local bool t_reporting = false;

struct Hooks
{
    std::mutex lock;
    std::function<void(const BlockingReport&)> fatal;
    std::function<std::string()> context;
    std::function<void(std::function<void()>)> post;
    // The symbolized chain of each chain of return addresses seen, and the chains reported (with what ran).
    std::map<std::string, std::string> stacks;
    std::set<std::string> reported;
};

// Never destroyed: a wait in a static destructor still finds it.
Hooks& TheHooks()
{
    static Hooks* const hooks = new Hooks;
    return *hooks;
}

/// The frames of the check itself above the primitive: Report and AssertMayBlock.
constexpr int kCheckFrames = 2;
// At most 24 frames are kept per report.
constexpr int kSiteFrames = 24;

// Kept out of line so that the kCheckFrames count of frames to skip stays right.
[[gnu::noinline]] void Report(BlockingKind kind, const char* what)
{
    // Whatever the handler does (a failure that throws), the check is on again afterwards.
    struct Reporting
    {
        Reporting() { t_reporting = true; }
        ~Reporting() { t_reporting = false; }
    } reporting;
    void* frames[kSiteFrames];
    const int count = CaptureFrames(frames, kSiteFrames, kCheckFrames);
    Hooks& hooks = TheHooks();
    const std::string running = ReportContext();
    // The raw pointer bytes make a cheap key for the symbol cache.
    const std::string addresses(reinterpret_cast<const char*>(frames),
                                sizeof(void*) * static_cast<std::size_t>(count));
    std::string stack;
    {
        std::lock_guard guard(hooks.lock);
        if (auto known = hooks.stacks.find(addresses); known != hooks.stacks.end())
            stack = known->second;
    }
    // A site is its chain of calls as the source has it: the copies an unrolled loop makes of one call
    // are one site, read once each.
    if (stack.empty())
    {
        stack = SymbolizeFrames(frames, count);
        std::lock_guard guard(hooks.lock);
        hooks.stacks.emplace(addresses, stack);
    }
    const CheckMode mode = g_mode.load();
    bool first;
    {
        std::lock_guard guard(hooks.lock);
        // True only the first time this stack is seen with this context, so one stack under
        // different contexts reports once for each.
        first = hooks.reported.insert(stack + running).second;
    }
    // Report mode logs each site once; Fatal mode acts on every hit.
    if (mode == CheckMode::Report && !first)
        return;
    BlockingReport report{kind, what ? what : "", stack, {}};
    report.text = std::string("brevicam: the window's thread may wait: ") + BlockingKindName(kind) + " (" +
                  report.what + ")" + (running.empty() ? "" : " in " + running) + "\n" + report.stack;
    if (mode == CheckMode::Report)
        WriteCheckLog(report.text);
    else
    {
        // Copied out of the lock so the handler may call SetFatalBlockingHandler or wait without
        // deadlocking on the hooks.
        std::function<void(const BlockingReport&)> fatal;
        {
            std::lock_guard guard(hooks.lock);
            fatal = hooks.fatal;
        }
        if (fatal)
            fatal(report);
        else
        {
            WriteCheckLog(report.text);
            std::abort();
        }
    }
}
} // namespace

const char* BlockingKindName(BlockingKind kind)
{
    switch (kind)
    {
    case BlockingKind::HandleWait:
        return "handle wait";
    case BlockingKind::Sleep:
        return "sleep";
    case BlockingKind::AnswerTake:
        return "answer take";
    case BlockingKind::ConditionWait:
        return "condition wait";
    case BlockingKind::ThreadJoin:
        return "thread join";
    case BlockingKind::SoundServer:
        return "sound server wait";
    case BlockingKind::MediaState:
        return "media state change";
    case BlockingKind::FileSystem:
        return "file system";
    case BlockingKind::ChildProcess:
        return "child process";
    case BlockingKind::PipeIo:
        return "pipe";
    case BlockingKind::ThreadStart:
        return "thread start";
    case BlockingKind::LibraryLoad:
        return "library load";
    }
    // Reached only for a value outside the enumerators.
    return "wait";
}

[[gnu::noinline]] void AssertMayBlock(BlockingKind kind, const char* what)
{
    const pid_t ui = g_uiThread.load(std::memory_order_relaxed);
    // The cheap per-thread checks come first; the relaxed load only compares the id with this
    // thread's own.
    if (ui == 0 || ui != ThisThread() || t_allowed > 0 || t_reporting || g_mode.load() == CheckMode::Off)
        return;
    // The report's own time (reading the symbols) is no hang of the thread.
    NoteCheckReporting(true);
    Report(kind, what);
    NoteCheckReporting(false);
}

void AllowTestWaits(bool allowed)
{
    g_testWaitsAllowed.store(allowed);
}

// Keeps the outer count and restores it on destruction, so nested scopes unwind in order; a
// TestWait scope while test waits are off adds nothing.
ScopedAllowBlocking::ScopedAllowBlocking(BlockingScope scope) noexcept : m_outer(t_allowed)
{
    if (scope != BlockingScope::TestWait || g_testWaitsAllowed.load())
        ++t_allowed;
}

ScopedAllowBlocking::~ScopedAllowBlocking()
{
    t_allowed = m_outer;
}

CheckMode CheckModeFromEnvironment(const char* variable, CheckMode fallback)
{
    const char* value = variable ? std::getenv(variable) : nullptr;
    if (!value)
        return fallback;
    const std::string_view text(value);
    if (text == "off" || text == "0")
        return CheckMode::Off;
    if (text == "report" || text == "1")
        return CheckMode::Report;
    if (text == "fatal")
        return CheckMode::Fatal;
    return fallback;
}

void SetBlockingCheckMode(CheckMode mode)
{
    g_mode.store(mode);
}

CheckMode GetBlockingCheckMode()
{
    return g_mode.load();
}

// Returns the previous handler so a caller can put it back.
std::function<void(const BlockingReport&)>
SetFatalBlockingHandler(std::function<void(const BlockingReport&)> handler)
{
    Hooks& hooks = TheHooks();
    std::lock_guard guard(hooks.lock);
    return std::exchange(hooks.fatal, std::move(handler));
}

std::function<std::string()> SetReportContext(std::function<std::string()> context)
{
    Hooks& hooks = TheHooks();
    std::lock_guard guard(hooks.lock);
    return std::exchange(hooks.context, std::move(context));
}

void RegisterUiThread(std::function<void(std::function<void()>)> post)
{
    {
        Hooks& hooks = TheHooks();
        std::lock_guard guard(hooks.lock);
        hooks.post = std::move(post);
    }
    // The poster is stored before the thread id, so once the check sees the thread its hooks are
    // set.
    g_uiThread.store(ThisThread());
    // The hang watch starts only when BREVICAM_HANG_WATCH holds a value other than an off value
    // and none runs yet.
    if (!HangWatchRunning() &&
        CheckModeFromEnvironment("BREVICAM_HANG_WATCH", CheckMode::Off) != CheckMode::Off)
        StartHangWatch(nullptr);
}

void UnregisterUiThread()
{
    // The thread id is cleared first, so the check stops before the poster goes.
    g_uiThread.store(0);
    Hooks& hooks = TheHooks();
    std::lock_guard guard(hooks.lock);
    hooks.post = nullptr;
}

bool OnRegisteredUiThread()
{
    const pid_t ui = g_uiThread.load(std::memory_order_relaxed);
    return ui != 0 && ui == ThisThread();
}

std::string ReportContext()
{
    std::function<std::string()> context;
    {
        Hooks& hooks = TheHooks();
        std::lock_guard guard(hooks.lock);
        context = hooks.context;
    }
    // The provider runs outside the lock, so it may itself use the hooks.
    return context ? context() : std::string();
}

pid_t RegisteredUiThread()
{
    return g_uiThread.load();
}

// False when no poster is registered; the poster runs outside the lock.
bool PostToRegisteredUiThread(std::function<void()> work)
{
    std::function<void(std::function<void()>)> post;
    {
        Hooks& hooks = TheHooks();
        std::lock_guard guard(hooks.lock);
        post = hooks.post;
    }
    if (!post)
        return false;
    post(std::move(work));
    return true;
}

std::string CurrentStack(int skip)
{
    void* frames[64];
    // skip + 1 also drops this function's own frame.
    const int count = CaptureFrames(frames, 64, skip + 1);
    return SymbolizeFrames(frames, count);
}

void WriteCheckLog(const std::string& text)
{
    // Adds a missing final newline so each report ends its own line.
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    // One write each, so that reports of parallel processes appending to one file never interleave.
    [[maybe_unused]] const ssize_t shown = ::write(STDERR_FILENO, line.data(), line.size());
    const char* path = std::getenv("BREVICAM_BLOCKING_LOG");
    if (!path || !*path)
        return;
    // The file is opened for each line and closed again; a failure to open or write is ignored.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t logged = ::write(fd, line.data(), line.size());
    ::close(fd);
}
} // namespace platform
