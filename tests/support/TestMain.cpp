#include "Environment.h"
#include "SoundConnection.h"
#include "TempDir.h"
#include "WorkingFolder.h"

#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/HangWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace
{
/// The running test's full name, empty between tests.
std::string RunningTest()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
}

/// A report of the blocking check or the hang watch fails the running test; outside any test the process
/// ends with it, as nothing else could fail.
void FailRunningTest(const std::string& report)
{
    if (RunningTest().empty())
    {
        platform::WriteCheckLog(report);
        std::abort();
    }
    ADD_FAILURE() << report;
}

/// The window's thread is checked in every test: a wait on it fails the test (BREVICAM_BLOCKING_CHECK),
/// and so does a message it leaves unhandled for 300 ms (BREVICAM_HANG_WATCH); "report" only writes
/// each site to stderr and to BREVICAM_BLOCKING_LOG.
void WatchTheWindowThread()
{
    platform::AllowTestWaits();
    platform::SetReportContext(&RunningTest);
    platform::SetBlockingCheckMode(
        platform::CheckModeFromEnvironment("BREVICAM_BLOCKING_CHECK", platform::CheckMode::Fatal));
    platform::SetFatalBlockingHandler([](const platform::BlockingReport& report)
                                      { FailRunningTest(report.text); });
    const platform::CheckMode hangs =
        platform::CheckModeFromEnvironment("BREVICAM_HANG_WATCH", platform::CheckMode::Fatal);
    if (hangs == platform::CheckMode::Fatal)
        platform::StartHangWatch(
            [](const std::string& report)
            {
                // A hang between tests has been written out already; there is no test to fail.
                if (!RunningTest().empty())
                    ADD_FAILURE() << report;
            });
    else if (hangs == platform::CheckMode::Report)
        platform::StartHangWatch(nullptr);
}
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/// A test that crashes names itself, its thread and where: the run's log otherwise holds only the signal,
/// and a crash seen once under load in a full run is the one that matters most to read. Not safe in a
/// signal handler, nor needed to be: the process is lost anyway, and the signal is raised again after.
void ReportCrash(int signal)
{
    char thread[32] = "?";
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    const std::string test = RunningTest();
    const std::string report = "*** " + std::string(strsignal(signal)) + " in " +
                               (test.empty() ? std::string("no test") : test) + ", thread \"" + thread +
                               "\" (" + std::to_string(gettid()) + "):\n" + platform::CurrentStack(0);
    const ssize_t written = ::write(STDERR_FILENO, report.data(), report.size());
    static_cast<void>(written);
    std::raise(signal);
}

void ReportCrashes()
{
    struct sigaction action
    {
    };
    action.sa_handler = ReportCrash;
    // The second crash, or the one raised again, ends the process as it would have.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signal, &action, nullptr);
}
#else
/// The sanitizer reports crashes itself.
void ReportCrashes() {}
#endif

/// Each test starts in the working folder the process started in, whatever folder an earlier one showed.
class StartFolderForEachTest : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override { testing_support::ReturnToStartFolder(); }
};
/// A hang is seen while the test that made it runs, but its report (the stack read and named) may take
/// seconds on a loaded machine: the test ends once the report has failed it, so that a run of the whole
/// program fails the test the report names rather than one after it. Appended after the printer, this
/// listener's end comes before the printer's, which shows the failure.
class HangReportsFailTheirTest : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo&) override
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        if (!platform::AwaitHangReport(std::chrono::seconds(30)))
            ADD_FAILURE() << "the hang watch's report did not come within 30 s";
    }
};
} // namespace

// Every test process gets settings hives and a cache folder of its own, so that tests running in parallel
// never share them and nothing a test writes reaches the user's configuration or thumbnail cache.
int main(int argc, char** argv)
{
    // Tests change the environment while the program's threads read it; only the test support's own
    // setenv keeps that safe, and a library that took the C library's would bring the race back unseen.
    if (!testing_support::EnvironmentChangesAreOurs())
    {
        std::fprintf(stderr,
                     "The test program does not export the test support's setenv, unsetenv and putenv "
                     "(link it with test_support's link options).\n");
        return EXIT_FAILURE;
    }
    ReportCrashes();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new StartFolderForEachTest);
    testing::UnitTest::GetInstance()->listeners().Append(new HangReportsFailTheirTest);
    std::unique_ptr<testing_support::TempDir> registry;
    if (!std::getenv("BREVICAM_KEEP_REGISTRY_DIR"))
    {
        registry = std::make_unique<testing_support::TempDir>();
        setenv("BREVICAM_REGISTRY_DIR", registry->Path().c_str(), 1);
    }
    // The media framework keeps its plug-in registry in the cache folder; with a fresh one it would scan
    // every plug-in again in each test process, seconds of processor time apiece. One registry beside the
    // test programs serves them all (it is replaced whole, so parallel writers are safe).
    if (!std::getenv("GST_REGISTRY"))
    {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            setenv("GST_REGISTRY", (self.parent_path() / "gstreamer-registry.bin").c_str(), 1);
    }
    const testing_support::TempDir cache;
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    WatchTheWindowThread();
    const int code = RUN_ALL_TESTS();
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        platform::StopHangWatch();
    }
    const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
    // Work a test left behind (a look at a folder made to stop answering, a photo written as the test ended)
    // ends before the static objects it may use go.
    if (!platform::DetachedWorkEnded(10000))
        std::fprintf(stderr, "Threads left behind by the tests still run at the end of the process.\n");
    // The sound server connection's thread posts to windows and reads the layer's statics.
    testing_support::EndSoundConnection();
    return code;
}
