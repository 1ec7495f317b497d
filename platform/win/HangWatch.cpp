#include "HangWatch.h"

#include "Blocking.h"
#include "BlockingInternal.h"
#include "Thread.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <deque>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace platform
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr auto kPostPeriod = std::chrono::milliseconds(100);
constexpr auto kLongestSilence = std::chrono::milliseconds(300);
/// A thread that runs all along (or waits within the process in a way a loaded machine explains) is named
/// only after this long of its own time: the watch is for waits, and a loaded machine stretches any handler
/// past 300 ms. The time the machine kept it from running is not its own: at a load of many times the
/// processors, a dialog's creation that runs for a second takes more than 5 s of the clock.
constexpr auto kLongestBusySilence = std::chrono::seconds(5);
constexpr std::size_t kSamplesKept = 200;
/// A post not answered for this long may have been dropped (the thread's queue was not there yet): the
/// watch posts another, so that a thread that answers later is seen answering.
constexpr auto kRepostAfter = std::chrono::seconds(1);
constexpr auto kStackWait = std::chrono::seconds(2);
constexpr int kStackFrames = 64;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Kept by the window's thread, read by the watch: the last post it answered, since when it handles what it
// handles now (or since when it stopped reporting for the check), and how deep.
std::atomic<std::uint64_t> g_answeredPost{0};
std::atomic<std::int64_t> g_handlingSinceNs{0};
std::atomic<int> g_depth{0};
std::atomic<const char*> g_handlingWhat{nullptr};
std::atomic<unsigned> g_handlingCode{0};
std::atomic<bool> g_checkReporting{false};

// The window's thread's stack, written by its signal handler.
void* g_uiFrames[kStackFrames];
std::atomic<int> g_uiFrameCount{0};
sem_t g_stackTaken;

int StackSignal()
{
    return SIGRTMIN + 6;
}

void OnStackSignal(int)
{
    const int saved = errno;
    g_uiFrameCount.store(backtrace(g_uiFrames, kStackFrames));
    sem_post(&g_stackTaken);
    errno = saved;
}

struct Watch
{
    std::mutex lock;
    std::condition_variable changed;
    JoinableThread thread;
    bool stopping = false;
    bool reporting = false;
    std::condition_variable handedOver;
    std::function<void(const std::string&)> onHang;
};

Watch& TheWatch()
{
    static Watch* const watch = new Watch;
    return *watch;
}

std::string Demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                      &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

/// The window's thread's stack, read by its own signal handler; empty when it did not answer in time.
std::string UiThreadStack(pid_t ui)
{
    while (sem_trywait(&g_stackTaken) == 0)
    {
    }
    if (::syscall(SYS_tgkill, getpid(), ui, StackSignal()) != 0)
        return {};
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += std::chrono::duration_cast<std::chrono::seconds>(kStackWait).count();
    while (sem_timedwait(&g_stackTaken, &until) != 0)
        if (errno != EINTR)
            return {};
    // The handler's own frame and the signal's return are not the thread's.
    constexpr int kHandlerFrames = 2;
    const int count = g_uiFrameCount.load();
    return count > kHandlerFrames ? SymbolizeFrames(g_uiFrames + kHandlerFrames, count - kHandlerFrames)
                                  : std::string();
}

/// A short file of /proc about the thread, without its last line end; empty when there is none.
std::string ReadProcText(pid_t thread, const char* name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(thread), name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[256];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return {};
    std::string read(text, static_cast<std::size_t>(length));
    while (!read.empty() && (read.back() == '\n' || read.back() == '\0'))
        read.pop_back();
    return read;
}

/// The nanoseconds the thread has run or waited for a processor (the kernel's schedstat); the rest of the
/// time that passed it spent waiting for something. Nothing when the kernel does not tell. The kernel adds a
/// wait for a processor only as the thread gets one: a thread kept from running adds nothing meanwhile.
struct SchedTimes
{
    std::int64_t runnableNs; ///< run or waited for a processor
    std::int64_t queuedNs;   ///< waited for a processor
};

std::optional<SchedTimes> ReadSchedTimes(pid_t thread)
{
    unsigned long long running = 0, queued = 0;
    if (std::sscanf(ReadProcText(thread, "schedstat").c_str(), "%llu %llu", &running, &queued) != 2)
        return std::nullopt;
    return SchedTimes{static_cast<std::int64_t>(running + queued), static_cast<std::int64_t>(queued)};
}

/// Where a thread that does not run stands, as /proc tells.
struct ThreadPlace
{
    bool runnable = false;         ///< running or waiting for a processor
    bool withinTheProcess = false; ///< waiting for a lock or condition (a futex) or a page (outside any call)
    bool page = false;             ///< waiting for a page: the kernel's memory management, not a call
    std::uintptr_t futex = 0;      ///< the futex's word, while it waits for one
};

ThreadPlace ReadThreadPlace(pid_t thread)
{
    ThreadPlace place;
    const std::string stat = ReadProcText(thread, "stat");
    // "pid (name) S ...": the name may hold anything, so the state follows the last parenthesis.
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size())
        place.runnable = stat[close + 2] == 'R';
    long call = 0;
    unsigned long word = 0;
    const int read = std::sscanf(ReadProcText(thread, "syscall").c_str(), "%ld %lx", &call, &word);
    if (read >= 1) // otherwise "running"
    {
        place.withinTheProcess = call == SYS_futex || call == -1;
        place.page = call == -1;
        if (call == SYS_futex && read == 2)
            place.futex = word;
    }
    return place;
}

/// The thread that owns the mutex whose futex word is at `futex`, when it is a thread mutex of ours (its
/// owner's id stands two words after the lock's word); 0 for other futexes. Read through the kernel, so
/// that an address that is not a mutex reads as nothing rather than faulting.
pid_t MutexOwner(std::uintptr_t futex, const std::unordered_map<pid_t, ThreadPlace>& threads)
{
    if (futex == 0)
        return 0;
    int owner = 0;
    iovec local{&owner, sizeof owner};
    iovec remote{reinterpret_cast<void*>(futex + 2 * sizeof(int)), sizeof owner};
    if (::process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof owner))
        return 0;
    return threads.count(static_cast<pid_t>(owner)) ? static_cast<pid_t>(owner) : 0;
}

/// The other threads of the process (all but the window's and the watch's) and where each stands.
std::unordered_map<pid_t, ThreadPlace> OtherThreads(pid_t ui)
{
    std::unordered_map<pid_t, ThreadPlace> others;
    const pid_t watch = static_cast<pid_t>(::syscall(SYS_gettid));
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(tasks))
        {
            const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
            if (thread > 0 && thread != ui && thread != watch)
                others.emplace(thread, ReadThreadPlace(thread));
        }
        ::closedir(tasks);
    }
    return others;
}

/// Whether a wait of the window's thread at `place` is one a loaded machine explains: a wait for a page, a
/// wait within the process for a lock whose owner (or its owner's owner...) can run or waits for a page, or,
/// where the lock names no owner (a condition, a semaphore, the allocator's lock), while another thread of
/// ours can run or waits for a page. Such a wait ends as soon as the processor and the kernel's memory let
/// that thread on; any other wait is for something outside the process.
bool LoadExplains(const ThreadPlace& place, pid_t ui)
{
    if (!place.withinTheProcess)
        return false;
    // The memory of a large picture's first copy: the kernel's locks and its zeroing of pages, which another
    // thread's mapping holds up on a loaded machine.
    if (place.page)
        return true;
    const std::unordered_map<pid_t, ThreadPlace> others = OtherThreads(ui);
    constexpr int kChain = 4;
    const ThreadPlace* waiting = &place;
    for (int link = 0; link < kChain; ++link)
    {
        const pid_t owner = MutexOwner(waiting->futex, others);
        if (owner == 0)
            break;
        const ThreadPlace& held = others.at(owner);
        if (held.runnable || held.page)
            return true;
        if (!held.withinTheProcess)
            return false;
        waiting = &held;
    }
    // A thread that waits for a page goes on as soon as the kernel has the memory, as the window's thread
    // would: the picture pool's threads fill a large picture's new pages while the window's thread waits
    // for them on a semaphore.
    return std::any_of(others.begin(), others.end(),
                       [](const auto& other) { return other.second.runnable || other.second.page; });
}

/// The window thread's times read between two clock readings (the watch itself may be kept from running
/// between them on a loaded machine), and the part of its waits so far that counts toward a hang.
struct Sample
{
    std::int64_t atNs;   ///< before the read
    std::int64_t readNs; ///< after it
    std::optional<std::int64_t> runnableNs;
    /// The part of it the thread waited for a processor.
    std::optional<std::int64_t> queuedNs;
    /// The window thread's waits since the watch began, less those a loaded machine explains. Not bounded
    /// below per sample: a wait for a processor the kernel adds late (as the thread gets one) takes back
    /// the time an earlier sample counted as a wait.
    std::int64_t countedWaitNs;
    /// The thread could run at the read (running or kept from running): the kernel has not yet added the
    /// time it has been kept from running, so its time since the last sample tells nothing yet.
    bool runnable;
};

Sample TakeSample(pid_t thread, const std::optional<Sample>& last)
{
    Sample sample{NowNs(), 0, std::nullopt, std::nullopt, last ? last->countedWaitNs : 0, false};
    if (const std::optional<SchedTimes> times = ReadSchedTimes(thread))
    {
        sample.runnableNs = times->runnableNs;
        sample.queuedNs = times->queuedNs;
    }
    const ThreadPlace place = ReadThreadPlace(thread);
    const bool explained = LoadExplains(place, thread);
    sample.readNs = NowNs();
    sample.runnable = place.runnable;
    if (last && last->runnableNs && sample.runnableNs)
    {
        const std::int64_t waited = (sample.atNs - last->readNs) - (*sample.runnableNs - *last->runnableNs);
        sample.countedWaitNs += explained ? std::min<std::int64_t>(0, waited) : waited;
    }
    return sample;
}

/// How long of the time since `sinceNs` the thread spent waiting in a way that counts, as far as the samples
/// tell: from the first sample taken at or after `sinceNs`, counting only the time that surely passed between
/// the reads, so that a watch that was itself kept from running takes no busy time for a wait. Nothing while
/// no sample was taken since then (the next one tells) or while the thread can run (the kernel tells its
/// wait for a processor once it has one); all of it when the kernel does not tell.
std::int64_t WaitedNs(const std::deque<Sample>& samples, const Sample& now, std::int64_t sinceNs)
{
    for (const Sample& sample : samples)
        if (sample.atNs >= sinceNs)
        {
            if (!sample.runnableNs || !now.runnableNs)
                return now.atNs - sinceNs;
            return now.runnable ? 0 : std::max<std::int64_t>(0, now.countedWaitNs - sample.countedWaitNs);
        }
    return now.runnableNs ? 0 : now.atNs - sinceNs;
}

/// How long of the time since `sinceNs` the thread spent other than waiting for a processor, as far as the
/// samples tell: from the first sample taken at or after `sinceNs`. A wait for a processor the kernel adds
/// only once the thread has one, so a wait still going on counts until then; all of the time when the
/// kernel does not tell.
std::int64_t OwnTimeNs(const std::deque<Sample>& samples, const Sample& now, std::int64_t sinceNs)
{
    for (const Sample& sample : samples)
        if (sample.atNs >= sinceNs)
        {
            if (!sample.queuedNs || !now.queuedNs)
                return now.atNs - sinceNs;
            return (now.atNs - sample.atNs) - (*now.queuedNs - *sample.queuedNs);
        }
    return now.atNs - sinceNs;
}

/// The call the thread is in and where the kernel holds it, as /proc tells.
std::string KernelPlace(pid_t thread)
{
    return "call " + ReadProcText(thread, "syscall") + ", waiting in " + ReadProcText(thread, "wchan");
}

void ReportHang(pid_t ui, std::int64_t silentNs)
{
    const char* what = g_handlingWhat.load();
    const unsigned code = g_handlingCode.load();
    std::string text = "brevicam: hang: the window's thread has answered nothing posted for " +
                       std::to_string(silentNs / 1000000) + " ms, handling " +
                       (what ? Demangled(what) : std::string("?"));
    if (code)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, " 0x%04X", code);
        text += hex;
    }
    const std::string running = ReportContext();
    if (!running.empty())
        text += " in " + running;
    const std::string stack = UiThreadStack(ui);
    // A thread held in the kernel (a file system that stopped answering) takes no signal until it returns:
    // the kernel tells where it is.
    text += "\n" + (stack.empty() ? "in the kernel: " + KernelPlace(ui) + "\n" : stack);
    WriteCheckLog(text);
    Watch& watch = TheWatch();
    std::function<void(const std::string&)> onHang;
    {
        std::lock_guard guard(watch.lock);
        onHang = watch.onHang;
    }
    if (onHang)
        onHang(text);
}

void Keep(std::deque<Sample>& samples, const Sample& sample)
{
    samples.push_back(sample);
    if (samples.size() > kSamplesKept)
        samples.pop_front();
}

void Run()
{
    Watch& watch = TheWatch();
    // The posts not answered yet, oldest first: their numbers and when they went.
    std::deque<std::pair<std::uint64_t, std::int64_t>> unanswered;
    std::uint64_t posted = 0;
    std::pair<std::int64_t, std::int64_t> reported{-1, -1};
    std::deque<Sample> samples;
    std::unique_lock guard(watch.lock);
    while (!watch.changed.wait_for(guard, kPostPeriod, [&] { return watch.stopping; }))
    {
        const pid_t ui = RegisteredUiThread();
        if (ui == 0)
        {
            unanswered.clear();
            samples.clear();
            continue;
        }
        guard.unlock();
        Sample sample =
            TakeSample(ui, samples.empty() ? std::nullopt : std::optional<Sample>(samples.back()));
        const std::uint64_t answered = g_answeredPost.load();
        while (!unanswered.empty() && unanswered.front().first <= answered)
            unanswered.pop_front();
        if (unanswered.empty() ||
            sample.atNs - unanswered.back().second > std::chrono::nanoseconds(kRepostAfter).count())
        {
            const std::uint64_t number = ++posted;
            PostToRegisteredUiThread(
                [number]
                {
                    std::uint64_t seen = g_answeredPost.load();
                    while (seen < number && !g_answeredPost.compare_exchange_weak(seen, number))
                    {
                    }
                });
            // The post is owed from when it is in the queue: on a loaded machine the watch itself may be kept
            // from running on its way there, and the window's thread, idle meanwhile, owed nothing. A sample
            // taken now starts its count.
            Keep(samples, sample);
            sample = TakeSample(ui, samples.back());
            unanswered.emplace_back(number, sample.atNs);
        }
        const std::int64_t now = sample.atNs;
        // The silence counts from the oldest post not answered, or from the start of what the thread handles
        // now when that came later: a thread that was not handling anything owed no answer.
        const std::int64_t since = std::max(unanswered.front().second, g_handlingSinceNs.load());
        const std::pair<std::int64_t, std::int64_t> hang{unanswered.front().second, g_handlingSinceNs.load()};
        if (g_depth.load() > 0 && !g_checkReporting.load() && hang != reported &&
            (WaitedNs(samples, sample, since) > std::chrono::nanoseconds(kLongestSilence).count() ||
             OwnTimeNs(samples, sample, since) > std::chrono::nanoseconds(kLongestBusySilence).count()))
        {
            reported = hang;
            {
                std::lock_guard held(watch.lock);
                watch.reporting = true;
            }
            ReportHang(ui, now - since);
            {
                std::lock_guard held(watch.lock);
                watch.reporting = false;
            }
            watch.handedOver.notify_all();
        }
        Keep(samples, sample);
        guard.lock();
    }
}
} // namespace

void NoteCheckReporting(bool reporting)
{
    if (!reporting)
        g_handlingSinceNs.store(NowNs());
    g_checkReporting.store(reporting);
}

std::function<void(const std::string&)> StartHangWatch(std::function<void(const std::string&)> onHang)
{
    Watch& watch = TheWatch();
    std::lock_guard guard(watch.lock);
    auto previous = std::exchange(watch.onHang, std::move(onHang));
    if (watch.thread.Joinable())
        return previous;
    static const bool ready = []
    {
        sem_init(&g_stackTaken, 0, 0);
        struct sigaction action
        {
        };
        action.sa_handler = &OnStackSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        return sigaction(StackSignal(), &action, nullptr) == 0;
    }();
    if (!ready)
        return previous;
    watch.stopping = false;
    // Without a thread the program runs without its watch.
    watch.thread.Start(&Run);
    return previous;
}

void StopHangWatch()
{
    Watch& watch = TheWatch();
    JoinableThread thread;
    {
        std::lock_guard guard(watch.lock);
        watch.stopping = true;
        thread = std::move(watch.thread);
    }
    watch.changed.notify_all();
    if (thread.Joinable())
    {
        AssertMayBlock(BlockingKind::ThreadJoin, "hang watch join");
        thread.Join();
    }
}

bool HangWatchRunning()
{
    Watch& watch = TheWatch();
    std::lock_guard guard(watch.lock);
    return watch.thread.Joinable();
}

bool AwaitHangReport(std::chrono::milliseconds timeout)
{
    Watch& watch = TheWatch();
    std::unique_lock guard(watch.lock);
    if (!watch.reporting)
        return true;
    AssertMayBlock(BlockingKind::ConditionWait, "hang report");
    return watch.handedOver.wait_for(guard, timeout, [&] { return !watch.reporting; });
}

HandlingMark::HandlingMark(const char* what, unsigned code) noexcept
    : m_marked(OnRegisteredUiThread()), m_outerWhat(nullptr), m_outerCode(0)
{
    if (!m_marked)
        return;
    m_outerWhat = g_handlingWhat.exchange(what);
    m_outerCode = g_handlingCode.exchange(code);
    if (g_depth.load() == 0)
        g_handlingSinceNs.store(NowNs());
    g_depth.fetch_add(1);
}

HandlingMark::~HandlingMark()
{
    if (!m_marked)
        return;
    g_depth.fetch_sub(1);
    g_handlingWhat.store(m_outerWhat);
    g_handlingCode.store(m_outerCode);
}
} // namespace platform
