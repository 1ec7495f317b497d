#include "WindowTestSupport.h"

#include "platform/resources/Resources.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/HangWatch.h"
#include "platform/win/Kernel.h"
#include "platform/win/NewFile.h"
#include "platform/win/OneAnswer.h"
#include "platform/win/Process.h"
#include "platform/win/Thread.h"
#include "tests/support/HeldLoader.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <linux/userfaultfd.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{
using testing_support::HeldLoader;
using window_test::PumpUntil;

/// A waiting primitive called the way the program calls it, with what makes its wait end at once set up
/// beforehand, so that the case measures the check and not the wait.
struct PrimitiveCase
{
    const char* name;
    platform::BlockingKind kind;
    const char* what;
    std::function<void()> call;
};

void PrintTo(const PrimitiveCase& c, std::ostream* os)
{
    *os << c.name;
}

const PrimitiveCase kPrimitives[] = {
    {"HandleWait", platform::BlockingKind::HandleWait, "WaitForMultipleObjects",
     []
     {
         HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
         EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
         CloseHandle(event);
     }},
    {"Sleep", platform::BlockingKind::Sleep, "Sleep", [] { Sleep(1); }},
    {"BoundedAnswerTake", platform::BlockingKind::AnswerTake, "OneAnswer::TakeWithin",
     []
     {
         auto answer = platform::OneAnswer<int>::Make();
         answer->Give(7);
         EXPECT_EQ(answer->TakeWithin(std::chrono::seconds(1)), 7);
     }},
    {"AnswerTake", platform::BlockingKind::AnswerTake, "OneAnswer::Take",
     []
     {
         auto answer = platform::OneAnswer<int>::Make();
         answer->Give(7);
         EXPECT_EQ(answer->Take(), 7);
     }},
    {"DetachedWorkJoin", platform::BlockingKind::ThreadJoin, "DetachedWorkEnded",
     [] { platform::DetachedWorkEnded(1000); }},
    {"ChildProcess", platform::BlockingKind::ChildProcess, "SpawnProgram",
     []
     {
         pid_t pid = -1;
         ASSERT_EQ(platform::SpawnProgram(
                       {"true"}, {platform::kStdioNull, platform::kStdioNull, platform::kStdioNull}, &pid),
                   0);
         // Reaped by the handle's own thread.
         CloseHandle(platform::CreateProcessHandle(pid));
     }},
    {"PipeRead", platform::BlockingKind::PipeIo, "ReadFile",
     []
     {
         HANDLE readEnd = nullptr, writeEnd = nullptr;
         ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
         ASSERT_EQ(::write(platform::GetHandleFd(writeEnd), "x", 1), 1);
         char byte = 0;
         DWORD read = 0;
         EXPECT_TRUE(ReadFile(readEnd, &byte, 1, &read, nullptr));
         CloseHandle(readEnd);
         CloseHandle(writeEnd);
     }},
    // A library the test is linked with: the loader only counts it, but takes its lock for that too.
    {"LibraryLoad", platform::BlockingKind::LibraryLoad, "LoadLibrary",
     []
     {
         const HMODULE library = LoadLibrary("libplatform_window.so");
         ASSERT_NE(library, nullptr);
         EXPECT_TRUE(testing_support::OnWorkerThread([library] { return FreeLibrary(library); }));
     }},
    {"LibraryUnload", platform::BlockingKind::LibraryLoad, "FreeLibrary",
     []
     {
         const HMODULE library =
             testing_support::OnWorkerThread([] { return LoadLibrary("libplatform_window.so"); });
         ASSERT_NE(library, nullptr);
         EXPECT_TRUE(FreeLibrary(library));
     }},
    {"NewFile", platform::BlockingKind::FileSystem, "CreateNewFile",
     []
     {
         const testing_support::TempDir folder;
         std::string path = (folder / "new.bin").string();
         const int fd = platform::CreateNewFile(&path, O_WRONLY, 0600);
         EXPECT_GE(fd, 0);
         ::close(fd);
     }},
};

/// Catches what the check reports while a test runs, in the fatal mode the tests use.
class BlockingCheckTest : public window_test::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // The first window starts the application, which registers its thread.
        Top();
        m_mode = platform::GetBlockingCheckMode();
        platform::SetBlockingCheckMode(platform::CheckMode::Fatal);
        m_fatal = platform::SetFatalBlockingHandler(
            [this](const platform::BlockingReport& report)
            {
                std::lock_guard guard(m_lock);
                m_reports.push_back(report);
            });
    }
    void TearDown() override
    {
        platform::SetFatalBlockingHandler(m_fatal);
        platform::SetBlockingCheckMode(m_mode);
        WindowFixture::TearDown();
    }
    std::vector<platform::BlockingReport> Reports()
    {
        std::lock_guard guard(m_lock);
        return m_reports;
    }

private:
    std::mutex m_lock;
    std::vector<platform::BlockingReport> m_reports;
    platform::CheckMode m_mode = platform::CheckMode::Report;
    std::function<void(const platform::BlockingReport&)> m_fatal;
};

class BlockingPrimitiveTest : public BlockingCheckTest, public testing::WithParamInterface<PrimitiveCase>
{
};

TEST_P(BlockingPrimitiveTest, ReportsOnTheWindowThreadWithItsCaller)
{
    ASSERT_TRUE(platform::OnRegisteredUiThread());
    GetParam().call();
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, GetParam().kind);
    EXPECT_EQ(reports[0].what, GetParam().what);
    // The chain names the test's own call, resolved from the program's symbols.
    EXPECT_NE(reports[0].stack.find("BlockingPrimitiveTest_ReportsOnTheWindowThreadWithItsCaller_Test"),
              std::string::npos)
        << reports[0].stack;
    EXPECT_NE(reports[0].text.find(platform::BlockingKindName(GetParam().kind)), std::string::npos);
    EXPECT_NE(reports[0].text.find("BlockingPrimitiveTest.ReportsOnTheWindowThreadWithItsCaller"),
              std::string::npos)
        << reports[0].text;
}

TEST_P(BlockingPrimitiveTest, QuietOnAWorker)
{
    std::thread worker(GetParam().call);
    worker.join();
    EXPECT_TRUE(Reports().empty());
}

TEST_P(BlockingPrimitiveTest, QuietInADeclaredScope)
{
    {
        const platform::ScopedAllowBlocking allowed(platform::BlockingScope::TestWait);
        GetParam().call();
    }
    EXPECT_TRUE(Reports().empty());
    // The scope ends with its object.
    Sleep(1);
    EXPECT_EQ(Reports().size(), 1u);
}

// The tests' own scope is not the program's: outside a test process a wait in it is reported.
TEST_P(BlockingPrimitiveTest, ReportedInTheTestsScopeOutsideATestProcess)
{
    platform::AllowTestWaits(false);
    {
        const platform::ScopedAllowBlocking allowed(platform::BlockingScope::TestWait);
        GetParam().call();
    }
    platform::AllowTestWaits(true);
    EXPECT_EQ(Reports().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Primitives, BlockingPrimitiveTest, testing::ValuesIn(kPrimitives),
                         [](const testing::TestParamInfo<PrimitiveCase>& info) { return info.param.name; });

TEST_F(BlockingCheckTest, PollsThatDoNotWaitAreQuiet)
{
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    Sleep(0);
    auto answer = platform::OneAnswer<int>::Make();
    EXPECT_FALSE(answer->AwaitWithin(std::chrono::milliseconds(0)));
    EXPECT_EQ(answer->TakeWithin(std::chrono::milliseconds(0)), std::nullopt);
    platform::DetachedWorkEnded(0);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(BlockingCheckTest, ReportModeWritesEachSiteOnceToTheLog)
{
    const testing_support::TempDir folder;
    const std::string log = (folder / "blocking.log").string();
    const testing_support::ScopedEnv logged("BREVICAM_BLOCKING_LOG", log);
    platform::SetBlockingCheckMode(platform::CheckMode::Report);
    // A name of its own for each run, as a site is reported once for each name.
    static int runs = 0;
    const std::string name = "report-run-" + std::to_string(++runs);
    auto context = platform::SetReportContext([name] { return name; });
    for (int i = 0; i < 3; ++i)
        Sleep(1);
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    WaitForSingleObject(event, 10);
    CloseHandle(event);
    platform::SetReportContext(context);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string written = text.str();
    auto count = [&](const std::string& needle)
    {
        int n = 0;
        for (auto at = written.find(needle); at != std::string::npos; at = written.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("the window's thread may wait: "), 2) << written;
    EXPECT_EQ(count("may wait: sleep (Sleep) in " + name + "\n"), 1) << written;
    EXPECT_EQ(count("may wait: handle wait (WaitForMultipleObjects)"), 1) << written;
    EXPECT_TRUE(Reports().empty());
}

TEST_F(BlockingCheckTest, FatalModeEndsTheProgramWithTheStack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            platform::SetFatalBlockingHandler(nullptr);
            Sleep(1);
        },
        "the window's thread may wait: sleep \\(Sleep\\)(.|\n)*FatalModeEndsTheProgramWithTheStack");
}

/// Catches the hang watch's reports; starts the watch for the test when it does not run.
class HangWatchTest : public window_test::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        m_window = Top();
        m_wasRunning = platform::HangWatchRunning();
        m_previous = platform::StartHangWatch(
            [this](const std::string& report)
            {
                std::function<void()> heard;
                {
                    std::lock_guard guard(m_lock);
                    m_reports.push_back(report);
                    m_changed.notify_all();
                    heard = m_heard;
                }
                if (heard)
                    heard();
            });
    }
    void TearDown() override
    {
        {
            std::lock_guard guard(m_lock);
            m_heard = nullptr;
        }
        if (m_wasRunning)
            platform::StartHangWatch(m_previous);
        else
        {
            const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
            platform::StopHangWatch();
        }
        WindowFixture::TearDown();
    }
    std::vector<std::string> Reports()
    {
        std::lock_guard guard(m_lock);
        return m_reports;
    }
    bool AwaitReport(std::chrono::seconds bound)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, bound, [this] { return !m_reports.empty(); });
    }

    /// Called on the watch's thread after each report.
    void OnReport(std::function<void()> heard)
    {
        std::lock_guard guard(m_lock);
        m_heard = std::move(heard);
    }

    HWND m_window = nullptr;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_reports;
    std::function<void()> m_heard;
    bool m_wasRunning = false;
    std::function<void(const std::string&)> m_previous;
};

constexpr UINT kWorkMessage = WM_USER + 0x47;

void BusyFor(std::chrono::milliseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until)
    {
    }
}

/// The last processor the calling thread may run on, alone in a set.
cpu_set_t LastProcessor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &one);
            break;
        }
    return one;
}

/// Keeps the thread that makes it from the processor for `span` without its waiting for anything: the
/// thread runs on one processor beside a thread that keeps that processor busy, and is the first to give way
/// there (an idle-class thread), as a loaded machine treats a thread. A thread of its own puts it back as
/// it was once `span` has passed (`Back`), as on a machine already busy an idle-class thread may wait
/// seconds for a turn; the kept thread sees `Back` before it lets the object go.
class KeptFromTheProcessor
{
public:
    explicit KeptFromTheProcessor(std::chrono::milliseconds span)
    {
        const pthread_t kept = pthread_self();
        sched_getaffinity(0, sizeof m_affinity, &m_affinity);
        pthread_getschedparam(kept, &m_policy, &m_priority);
        const cpu_set_t one = LastProcessor();
        m_busy = std::thread(
            [this, one]
            {
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                m_busyRuns.store(true);
                while (!m_done.load())
                {
                }
            });
        while (!m_busyRuns.load())
            std::this_thread::yield();
        pthread_setaffinity_np(kept, sizeof one, &one);
        sched_param idle{};
        pthread_setschedparam(kept, SCHED_IDLE, &idle);
        m_minder = std::thread(
            [this, kept, span]
            {
                std::this_thread::sleep_for(span);
                pthread_setschedparam(kept, m_policy, &m_priority);
                pthread_setaffinity_np(kept, sizeof m_affinity, &m_affinity);
                m_back.store(true);
            });
    }
    ~KeptFromTheProcessor()
    {
        m_done.store(true);
        m_busy.join();
        m_minder.join();
    }
    KeptFromTheProcessor(const KeptFromTheProcessor&) = delete;
    KeptFromTheProcessor& operator=(const KeptFromTheProcessor&) = delete;
    bool Back() const { return m_back.load(); }

private:
    cpu_set_t m_affinity{};
    int m_policy = SCHED_OTHER;
    sched_param m_priority{};
    std::atomic<bool> m_busyRuns{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_back{false};
    std::thread m_busy;
    std::thread m_minder;
};

/// Holds a lock on a thread of its own while the handler takes it, and lets go of it at its own pace.
/// `keptFromTheProcessor`: the holder is kept from the processor for 1 s holding it, as a loaded machine
/// treats a lock's holder. Otherwise it sleeps 1 s holding it.
void TakeALockHeldFor(bool keptFromTheProcessor)
{
    std::mutex lock;
    std::atomic<bool> held{false};
    std::thread holder(
        [&]
        {
            std::unique_ptr<KeptFromTheProcessor> kept;
            if (keptFromTheProcessor)
                kept = std::make_unique<KeptFromTheProcessor>(std::chrono::seconds(1));
            std::lock_guard guard(lock);
            held.store(true);
            if (!kept)
            {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return;
            }
            while (!kept->Back())
            {
            }
        });
    while (!held.load())
        std::this_thread::yield();
    {
        std::lock_guard guard(lock);
    }
    holder.join();
}

/// Why a thread cannot be made the first to give way and put back afterwards (an unprivileged process may
/// not leave the idle class); empty when it can.
std::string WhyNoIdleClass()
{
    std::string why;
    std::thread probe(
        [&why]
        {
            sched_param none{};
            if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0 ||
                pthread_setschedparam(pthread_self(), SCHED_OTHER, &none) != 0)
                why = "this process may not take a thread out of the idle scheduling class";
        });
    probe.join();
    return why;
}

/// Keeps the calling thread (the window's, in a handler) from the processor for `span` without its waiting
/// for anything.
void KeptFromTheProcessorFor(std::chrono::seconds span)
{
    const KeptFromTheProcessor kept(span);
    while (!kept.Back())
    {
    }
}

/// Waits (as for a semaphore, a lock that names no owner) for a thread of the process that the kernel holds
/// in a page fault for 1 s, as it holds the picture pool's threads filling a large picture's new pages on a
/// loaded machine: the page is the process's own, given by a thread of the test once the time is up.
/// Nothing when the kernel gives no way to hold a fault (the case is then left out).
void WaitsForAThreadHeldInAPageFault()
{
    const long pageSize = sysconf(_SC_PAGESIZE);
    const int faults = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
    ASSERT_GE(faults, 0) << "no userfaultfd";
    uffdio_api api{};
    api.api = UFFD_API;
    ASSERT_EQ(ioctl(faults, UFFDIO_API, &api), 0);
    void* page = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    uffdio_register region{};
    region.range.start = reinterpret_cast<std::uintptr_t>(page);
    region.range.len = static_cast<std::uint64_t>(pageSize);
    region.mode = UFFDIO_REGISTER_MODE_MISSING;
    ASSERT_EQ(ioctl(faults, UFFDIO_REGISTER, &region), 0);
    std::thread giver(
        [&]
        {
            pollfd fault{faults, POLLIN, 0};
            if (::poll(&fault, 1, 10000) != 1)
                return;
            uffd_msg message{};
            if (::read(faults, &message, sizeof message) != static_cast<ssize_t>(sizeof message))
                return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            uffdio_zeropage zero{};
            zero.range = region.range;
            ioctl(faults, UFFDIO_ZEROPAGE, &zero);
        });
    std::mutex lock;
    std::condition_variable filled;
    bool done = false;
    std::thread filler(
        [&]
        {
            static_cast<volatile char*>(page)[0] = 1;
            std::lock_guard guard(lock);
            done = true;
            filled.notify_all();
        });
    {
        std::unique_lock guard(lock);
        filled.wait(guard, [&] { return done; });
    }
    filler.join();
    giver.join();
    munmap(page, pageSize);
    ::close(faults);
}

std::string WhyNoHeldFault()
{
    const int faults = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
    if (faults < 0)
        return "the kernel lets this process hold no page fault (userfaultfd)";
    ::close(faults);
    return {};
}

/// What a window's handler does with the thread, and whether the watch names it; `missing` tells why the
/// case cannot be made here, when it cannot.
struct HandlerCase
{
    const char* name;
    std::function<void()> work;
    bool named;
    std::function<std::string()> missing = nullptr;
};

void PrintTo(const HandlerCase& c, std::ostream* os)
{
    *os << c.name;
}

const HandlerCase kHandlers[] = {
    {"BlocksOneSecond", [] { std::this_thread::sleep_for(std::chrono::seconds(1)); }, true},
    // A long job that keeps its window answering: 50 ms pieces, what was posted meanwhile handled between.
    {"BusyButAnswering",
     []
     {
         const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
         while (std::chrono::steady_clock::now() < end)
         {
             BusyFor(std::chrono::milliseconds(50));
             platform::window::PumpPendingMessages();
         }
     },
     false},
    // Running all along waits for nothing outside; on a loaded machine any handler may take this long.
    {"BusyOnTheProcessorOneSecond", [] { BusyFor(std::chrono::seconds(1)); }, false},
    {"WaitsForALockItsHolderSleepsWith", [] { TakeALockHeldFor(false); }, true},
    // The holder is not waiting for anything: a loaded machine keeps it from running.
    {"WaitsForALockWhoseHolderWaitsForAProcessor", [] { TakeALockHeldFor(true); }, false},
    // The kernel tells the time a thread waited for a processor only once it has one again.
    {"KeptFromTheProcessorOneSecond", [] { KeptFromTheProcessorFor(std::chrono::seconds(1)); }, false,
     &WhyNoIdleClass},
    // Longer than a thread may run all along: the time a loaded machine keeps it waiting is not its own.
    {"KeptFromTheProcessorSixSeconds", [] { KeptFromTheProcessorFor(std::chrono::seconds(6)); }, false,
     &WhyNoIdleClass},
    {"WaitsForAThreadHeldInAPageFault", [] { WaitsForAThreadHeldInAPageFault(); }, false, &WhyNoHeldFault},
};

class HangWatchHandlerTest : public HangWatchTest, public testing::WithParamInterface<HandlerCase>
{
};

TEST_P(HangWatchHandlerTest, NamesOnlyAHandlerThatWaits)
{
    if (GetParam().missing)
        if (const std::string why = GetParam().missing(); !why.empty())
            GTEST_SKIP() << why;
    bool handled = false;
    recorder.handlers[kWorkMessage] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        GetParam().work();
        handled = true;
        return 0;
    };
    ASSERT_TRUE(PostMessage(m_window, kWorkMessage, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    if (!GetParam().named)
    {
        EXPECT_TRUE(Reports().empty()) << Reports().front();
        return;
    }
    ASSERT_TRUE(AwaitReport(std::chrono::seconds(10)));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("handling window message 0x0447"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find(std::string("in Handlers/HangWatchHandlerTest.NamesOnlyAHandlerThatWaits/") +
                              GetParam().name),
              std::string::npos)
        << reports[0];
    // The thread's own stack, caught while it blocked: the window procedure under the sleep.
    EXPECT_NE(reports[0].find("window_test::RecordingProc"), std::string::npos) << reports[0];
}

INSTANTIATE_TEST_SUITE_P(Handlers, HangWatchHandlerTest, testing::ValuesIn(kHandlers),
                         [](const testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

// A library that loads meanwhile (what the window's thread may be waiting for) does not hold the report up.
TEST_F(HangWatchTest, NamesAHandlerThatWaitsWhileALibraryLoads)
{
    HeldLoader loader;
    ASSERT_TRUE(loader.Held());
    OnReport([&loader] { loader.LetGo(); });
    bool handled = false;
    bool namedFirst = false;
    recorder.handlers[kWorkMessage] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        // Waits outside the process until the report lets the loader go, or the loader lets go by itself;
        // called by Qt, as most of the program's waits are, so that the stack has frames of a library without
        // debugging information at hand.
        QObject sender;
        QObject::connect(&sender, &QObject::objectNameChanged,
                         [&]
                         {
                             while (loader.Held())
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         });
        sender.setObjectName("waits");
        namedFirst = !Reports().empty();
        handled = true;
        return 0;
    };
    ASSERT_TRUE(PostMessage(m_window, kWorkMessage, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return handled; }, 15000));
    EXPECT_TRUE(namedFirst) << "the report waited for the loader";
    ASSERT_TRUE(AwaitReport(std::chrono::seconds(10)));
    EXPECT_NE(Reports()[0].find("window_test::RecordingProc"), std::string::npos) << Reports()[0];
}

// Reading and naming the stack takes seconds on a loaded machine, while the tests go on: the end of the test
// that hung waits for the report, until the watch has handed it over, so that the report fails that test.
TEST_F(HangWatchTest, AReportUnderWayIsAwaitedUntilHandedOver)
{
    const auto awaited = [](std::chrono::milliseconds bound)
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        return platform::AwaitHangReport(bound);
    };
    EXPECT_TRUE(awaited(std::chrono::milliseconds(0))) << "no report is under way yet";
    std::mutex lock;
    std::condition_variable changed;
    bool handOver = false;
    OnReport(
        [&]
        {
            std::unique_lock guard(lock);
            changed.wait_for(guard, std::chrono::seconds(30), [&] { return handOver; });
        });
    bool handled = false;
    recorder.handlers[kWorkMessage] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        handled = true;
        return 0;
    };
    ASSERT_TRUE(PostMessage(m_window, kWorkMessage, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    ASSERT_TRUE(AwaitReport(std::chrono::seconds(10)));
    EXPECT_FALSE(awaited(std::chrono::milliseconds(200))) << "the report is still being handed over";
    {
        std::lock_guard guard(lock);
        handOver = true;
    }
    changed.notify_all();
    EXPECT_TRUE(awaited(std::chrono::seconds(10)));
}

/// A thread start as the program asks for one: `work` runs on the new thread; `finish` (when set) is the
/// test's own end of it once the loader is free.
struct StartCase
{
    const char* name;
    int starts;
    std::function<bool(std::function<void()> work, std::function<void()>& finish)> start;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

DWORD WINAPI RunWork(LPVOID work)
{
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
    (*owned)();
    return 0;
}

const StartCase kStarts[] = {
    {"RunDetached", 1,
     [](std::function<void()> work, std::function<void()>&)
     { return platform::RunDetached(std::move(work)); }},
    // More in a row than are kept parked: the rest wait for the starter, not the handler.
    {"RunDetachedTwelveTimes", 12,
     [](std::function<void()> work, std::function<void()>&)
     { return platform::RunDetached(std::move(work)); }},
    {"CreateThread", 1,
     [](std::function<void()> work, std::function<void()>& finish)
     {
         HANDLE thread =
             CreateThread(nullptr, 0, &RunWork, new std::function<void()>(std::move(work)), 0, nullptr);
         finish = [thread]
         {
             const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
             EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
             CloseHandle(thread);
         };
         return thread != nullptr;
     }},
    {"JoinableThread", 1,
     [](std::function<void()> work, std::function<void()>& finish)
     {
         auto thread = std::make_shared<platform::JoinableThread>();
         const bool started = thread->Start(std::move(work));
         finish = [thread]
         {
             const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
             thread->Join();
         };
         return started;
     }},
    {"ReaperOfAChild", 1,
     [](std::function<void()> work, std::function<void()>& finish)
     {
         pid_t pid = -1;
         {
             // The test's own child, whose reaper the handle starts.
             const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
             if (platform::SpawnProgram(
                     {"true"}, {platform::kStdioNull, platform::kStdioNull, platform::kStdioNull}, &pid) != 0)
                 return false;
         }
         HANDLE child = platform::CreateProcessHandle(pid);
         finish = [child, work]
         {
             {
                 const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
                 EXPECT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
             }
             CloseHandle(child);
             work();
         };
         return true;
     }},
    // Qt converts a large picture in pieces on its own pool's threads, as a window's paint does.
    {"PictureConversion", 1,
     [](std::function<void()> work, std::function<void()>&)
     {
         QImage picture(1024, 1024, QImage::Format_ARGB32);
         picture.fill(QColor(10, 200, 30));
         const QImage converted = picture.convertToFormat(QImage::Format_RGB888);
         work();
         return converted.pixelColor(1023, 1023) == QColor(10, 200, 30);
     }},
};

class ThreadStartTest : public HangWatchTest, public testing::WithParamInterface<StartCase>
{
};

constexpr UINT kStartMessage = WM_USER + 0x48;

TEST_P(ThreadStartTest, AHandlerStartsThreadsWhileALibraryLoadsWithoutWaitingForIt)
{
    // What the window had to do first (its first paint) is done before the loader is held.
    bool warmed = false;
    recorder.handlers[kStartMessage] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        warmed = true;
        return 0;
    };
    ASSERT_TRUE(PostMessage(m_window, kStartMessage, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return warmed; }));
    HeldLoader loader;
    ASSERT_TRUE(loader.Held());
    // Let go once the handler has returned, or as soon as the watch names the hang the start made.
    OnReport([&loader] { loader.LetGo(); });
    std::mutex lock;
    std::condition_variable changed;
    int ran = 0;
    bool handled = false;
    std::vector<std::function<void()>> finishes;
    int started = 0;
    recorder.handlers[kStartMessage] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        for (int i = 0; i < GetParam().starts; ++i)
        {
            std::function<void()> finish;
            const bool begun = GetParam().start(
                [&]
                {
                    std::lock_guard guard(lock);
                    ++ran;
                    changed.notify_all();
                },
                finish);
            started += begun ? 1 : 0;
            if (finish)
                finishes.push_back(std::move(finish));
        }
        handled = true;
        return 0;
    };
    ASSERT_TRUE(PostMessage(m_window, kStartMessage, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    const bool heldAfterHandler = loader.Held();
    loader.LetGo();
    EXPECT_EQ(started, GetParam().starts);
    EXPECT_TRUE(heldAfterHandler) << "the handler waited for the loader";
    EXPECT_TRUE(Reports().empty()) << Reports().front();
    for (const auto& finish : finishes)
        finish();
    std::unique_lock guard(lock);
    const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return ran == GetParam().starts; }))
        << ran << " of " << GetParam().starts << " ran";
}

INSTANTIATE_TEST_SUITE_P(Starts, ThreadStartTest, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });
} // namespace
