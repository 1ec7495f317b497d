/*
 * Tests the AVI conversion progress dialog two ways. One is against ScriptedTranscoder, whose
 * events a test thread sends in a fixed order, so exact bar positions, texts, errors and queue
 * results can be checked. The other is against the real transcoder library converting clips in a
 * temporary folder. ObservedDialog records the event, bar position and label text after each base
 * event handler has run, then calls the test's after hook, which can cancel, close or touch files
 * at a chosen event. Play starts a script only once the dialog has registered as observer, and
 * TearDown joins it; the real tests also check that no converter process or worker outlives the
 * run.
 */
#include "brevicam/media/AviConversionProgressDlg.h"

#include "platform/commctrl/Progress.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/kestavo/KestavoTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace transcoder;
namespace fs = std::filesystem;

namespace
{
/// What the dialog showed once it had handled an event.
struct Shown
{
    // The TE_ event code of the handler that ran.
    int event;
    // Bar position read with PBM_GETPOS right after the base handler returned.
    int barPos;
    // The label's window text at that same moment.
    std::string text;
};

/// The dialog with a look at what it shows after each event, and a hook to act at an event as a user
/// would.
class ObservedDialog : public CAviConversionProgressDlg
{
public:
    using CAviConversionProgressDlg::CAviConversionProgressDlg;

    // Each override below wraps its base handler, so what is recorded is exactly what that handler
    // left on screen.
    void OnJobStarted(const TranscoderEventRecord& r) override
    {
        Handled(TE_JOB_STARTED, r, [&] { CAviConversionProgressDlg::OnJobStarted(r); });
    }
    void OnJobProgress(const TranscoderEventRecord& r) override
    {
        Handled(TE_JOB_PROGRESS, r, [&] { CAviConversionProgressDlg::OnJobProgress(r); });
    }
    void OnJobError(const TranscoderEventRecord& r) override
    {
        Handled(TE_JOB_ERROR, r, [&] { CAviConversionProgressDlg::OnJobError(r); });
    }
    void OnJobDone(const TranscoderEventRecord& r) override
    {
        Handled(TE_JOB_DONE, r, [&] { CAviConversionProgressDlg::OnJobDone(r); });
    }
    void OnJobAborted(const TranscoderEventRecord& r) override
    {
        Handled(TE_JOB_ABORTED, r, [&] { CAviConversionProgressDlg::OnJobAborted(r); });
    }
    void OnQueueDone(const TranscoderEventRecord& r) override
    {
        Handled(TE_QUEUE_DONE, r, [&] { CAviConversionProgressDlg::OnQueueDone(r); });
    }

    /// Presses the Cancel button, as a click does.
    void ClickCancel()
    {
        // Posted, not sent: when called from an after hook, the click is handled only once the
        // current handler has returned, as a real click would be. The button's HWND goes in
        // lParam, as a notification from the button carries it.
        PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(m_cancel.m_hWnd));
    }
    int BarPos() { return static_cast<int>(m_progress.SendMessage(PBM_GETPOS)); }
    bool CancelEnabled() { return m_cancel.IsWindowEnabled() != FALSE; }
    // Counts records the dialog queued and has not handled yet, read under the dialog's own lock
    // for that queue.
    std::size_t PendingRecords()
    {
        std::lock_guard lock(m_pendingLock);
        return m_pending.size();
    }

    // One entry per handled event, in the order handled.
    std::vector<Shown> shown;
    /// Called after the dialog handled an event.
    std::function<void(ObservedDialog&, int event, const TranscoderEventRecord&)> after;

private:
    // The base handler runs first, so the bar and label read next show its effect. The after hook
    // runs last, so it can end the dialog or post a cancel once the entry is stored.
    template <class Base> void Handled(int event, const TranscoderEventRecord& r, Base base)
    {
        base();
        CString text;
        m_label.GetWindowText(text);
        shown.push_back({event, BarPos(), text.Str()});
        if (after)
            after(*this, event, r);
    }
};

// Returns the bar positions recorded after each event of the given kind, in order; three
// TE_JOB_DONE in a three-job queue give {333, 666, 999}.
std::vector<int> BarAfter(const std::vector<Shown>& shown, int event)
{
    std::vector<int> positions;
    for (const auto& s : shown)
        if (s.event == event)
            positions.push_back(s.barPos);
    return positions;
}

/// A transcoder whose events the test sends, as the worker would, from a thread of the test's: for
/// showing exact progress values and errors that a real conversion gives only by chance.
class ScriptedTranscoder final : public IVideoTranscoder
{
public:
    // Wakes WaitForObserver as soon as the dialog registers.
    void RegisterCallback(IUIObserver* observer) override
    {
        std::lock_guard lock(m_lock);
        m_observer = observer;
        m_changed.notify_all();
    }
    // Clears only the observer that is registered; taking m_lock makes it wait for a Send under
    // way to finish.
    void UnregisterCallback(IUIObserver* observer) override
    {
        std::lock_guard lock(m_lock);
        if (m_observer == observer)
            m_observer = nullptr;
    }
    // No jobs are made or kept here; the queue length comes only from jobsQueued.
    IBaseJob* CreateJob(REFGUID) override { return nullptr; }
    IBaseJob* PopJob() override { return nullptr; }
    void ClearJobs() override {}
    // Throws when failToStart is set, so the dialog's start-failure path runs; otherwise returns
    // no handle and leaves every event to the script.
    HANDLE RunJobQueue() override
    {
        if (failToStart)
            throw COSResourceException("cannot start", 8);
        return nullptr;
    }
    // Both kinds of halt go into one counter, which the tests check to see whether the dialog
    // stopped the transcoder.
    void Halt() override { ++halts; }
    void RequestHalt() override { ++halts; }
    int GetJobCount() override { return jobsQueued; }
    BOOL IsInterJobSyncSet() override { return FALSE; }
    void SetInterJobSync(HANDLE) override {}
    // The dialog's acknowledgement of an error; wakes WaitForAcknowledgements.
    void SignalErrorHandled() override
    {
        std::lock_guard lock(m_lock);
        ++acknowledged;
        m_changed.notify_all();
    }
    std::list<std::string> GetSourceList() override { return {}; }
    std::list<std::string> GetTargetList() override { return {}; }

    /// Sends one event to the registered observer under the instance's lock, as the worker does.
    void Send(int event, const void* data)
    {
        // The lock is held across Notify, so the observer is never called after UnregisterCallback
        // has returned. The data points at the caller's local, which is valid only until Send
        // returns.
        std::lock_guard lock(m_lock);
        if (m_observer)
            m_observer->Notify(WM_TRANSCODER_EVENT, event, data);
    }
    // One fewer queued job per start, so GetJobCount reports the jobs not yet started.
    void Start(const char* source, const char* target)
    {
        --jobsQueued;
        const TranscoderJobInfo info{source, target};
        Send(TE_JOB_STARTED, &info);
    }
    void Progress(float time, float inputLength)
    {
        // Value-initialised, so fields not set here are zero; an inputLength of 0 is an input
        // whose length is not known yet.
        TranscodeProgress progress{};
        progress.time = time;
        progress.inputLength = inputLength;
        Send(TE_JOB_PROGRESS, &progress);
    }
    void Status(int event, const char* source, int code)
    {
        // The third field is left null.
        const TranscoderJobStatus status{source, code, nullptr};
        Send(event, &status);
    }
    // code is the queue's end code; QueueEndTest shows which result each code gives.
    void QueueDone(int code) { Send(TE_QUEUE_DONE, &code); }

    // Bounded by 30 seconds; false means the dialog never registered, and Play then skips the
    // script.
    bool WaitForObserver()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_observer != nullptr; });
    }
    /// Waits, as the worker does after an error, until the error was acknowledged.
    bool WaitForAcknowledgements(int count)
    {
        // count is cumulative: after the second error the wait is for acknowledged to reach 2.
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return acknowledged >= count; });
    }

    // Atomic because the script thread changes it while the dialog's thread reads it through
    // GetJobCount.
    std::atomic<int> jobsQueued = 0;
    std::atomic<int> halts = 0;
    // Guarded by m_lock; read by the test after RunConversion has returned.
    int acknowledged = 0;
    bool failToStart = false;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    IUIObserver* m_observer = nullptr;
};

class ConversionDialogTest : public testing::Test
{
protected:
    // A visible popup that owns the dialog.
    void SetUp() override
    {
        m_parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE, 10, 10, 600, 400,
                          nullptr, nullptr);
    }
    // Answers are cleared first so no later test gets answers this one left unused; the script
    // thread is joined after the parent is gone.
    void TearDown() override
    {
        platform::zorneth::ClearScriptedAnswers();
        m_parent.DestroyWindow();
        if (m_script.joinable())
            m_script.join();
    }

    /// Plays the script on a thread of its own once the dialog has registered.
    void Play(std::function<void()> script)
    {
        // The script needs a thread of its own because RunConversion holds the test's thread in
        // the dialog's loop until the run ends.
        m_script = std::thread(
            [this, script = std::move(script)]
            {
                if (m_scripted.WaitForObserver())
                    script();
            });
    }

    CWnd m_parent;
    ScriptedTranscoder m_scripted;
    std::thread m_script;
};

TEST_F(ConversionDialogTest, BarShowsEachJobsShareOfTheQueue)
{
    // Three jobs take 333 of the bar each. Job 0 starts at 0, shown as 1, and half of it (time 1
    // of 2) gives 166. Job 1 starts at 333 and an unknown length keeps it there; half of it gives
    // 333+166=499, and time 3 of 2 is held at its end, 666. Job 2 starts at 666 and ends at 999.
    m_scripted.jobsQueued = 3;
    Play(
        [&]
        {
            auto& t = m_scripted;
            t.Start("/v/a.avi", "/e/a.avi");
            t.Progress(1, 2);
            t.Status(TE_JOB_DONE, "/v/a.avi", 0);
            t.Start("/v/b.avi", "/e/b.avi");
            t.Progress(0.5f, 0); // the input's length is not known yet
            t.Progress(1, 2);
            t.Progress(3, 2); // past the end
            t.Status(TE_JOB_DONE, "/v/b.avi", 0);
            t.Start("/v/c.avi", "/e/c.avi");
            t.Status(TE_JOB_DONE, "/v/c.avi", 0);
            t.QueueDone(0);
        });
    // Play's thread waits until this dialog registers with m_scripted.
    ObservedDialog dialog(&m_scripted, &m_parent);
    // A queue that ends with code 0 gives 1.
    EXPECT_EQ(dialog.RunConversion().result, 1);

    EXPECT_EQ(BarAfter(dialog.shown, TE_JOB_STARTED), (std::vector<int>{1, 333, 666}))
        << "0 shows as the lower end";
    EXPECT_EQ(BarAfter(dialog.shown, TE_JOB_PROGRESS), (std::vector<int>{166, 333, 499, 666}));
    EXPECT_EQ(BarAfter(dialog.shown, TE_JOB_DONE), (std::vector<int>{333, 666, 999}));
    EXPECT_EQ(dialog.shown.back().event, TE_QUEUE_DONE);
    // A run that ends by itself never halts the transcoder.
    EXPECT_EQ(m_scripted.halts, 0);
}

TEST_F(ConversionDialogTest, TextNamesBothFilesAndTheUploadFolderHasItsOwn)
{
    m_scripted.jobsQueued = 2;
    Play(
        [&]
        {
            // A source of 22 characters exceeds 20 and a target of 31 exceeds 15, so both are
            // shortened. The Emails target's text carries the extra line about the device; the
            // Youtube one ends with a plain wait.
            m_scripted.Start("/home/u/Videos/Video-20240101-001.avi",
                             "/home/u/Emails/a_very_long_video_file_name.avi");
            m_scripted.Start("/home/u/Videos/short.avi", "/home/u/Youtube/short.flv");
            m_scripted.QueueDone(0);
        });
    ObservedDialog dialog(&m_scripted, &m_parent);
    dialog.RunConversion();

    // Only the two start events are checked.
    ASSERT_GE(dialog.shown.size(), 2u);
    EXPECT_EQ(
        dialog.shown[0].text,
        "Converting Video...01-001.avi to a_ver...e_name.avi… \nPlease wait and don't unplug the device.");
    EXPECT_EQ(dialog.shown[1].text, "Converting short.avi to short.flv… Please wait.");
}

// One ShortenName case: gtest name, input, limit and expected result.
struct NameCase
{
    const char* name;
    std::string text;
    int maxChars;
    std::string expected;
};

// Names each instance in gtest output by the case's name.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class ShortenNameTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(ShortenNameTest, KeepsTheStartAndTheEndOfALongName)
{
    EXPECT_EQ(CAviConversionProgressDlg::ShortenName(GetParam().text.c_str(), GetParam().maxChars).Str(),
              GetParam().expected);
}

// Each shortened name keeps its first 5 and last 10 characters around "...", under both limits: 21
// characters over a limit of 20 give "twent...chars_.avi". Names at the limit stay whole. The
// accented case counts characters, not bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, ShortenNameTest,
    testing::Values(NameCase{"LongTarget", "a_very_long_video_file_name.avi", 15, "a_ver...e_name.avi"},
                    NameCase{"SourceOfTwentyIsWhole", "twenty_characters.av", 20, "twenty_characters.av"},
                    NameCase{"SourceOfTwentyOne", "twenty_one_chars_.avi", 20, "twent...chars_.avi"},
                    NameCase{"TargetOfFifteenIsWhole", "fifteen_chars.x", 15, "fifteen_chars.x"},
                    NameCase{"CutBetweenCharacters", "ééééééé_ünïcødé_ñame.avi", 15, "ééééé...é_ñame.avi"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(ConversionDialogTest, ErrorsAreAcknowledgedAndOnlyAccessProblemsAreShown)
{
    // One answer for the one box expected.
    platform::zorneth::SetScriptedAnswers({IDOK});
    m_scripted.jobsQueued = 3;
    Play(
        [&]
        {
            auto& t = m_scripted;
            t.Start("/v/full.avi", "/e/full.avi");
            // A disk-full error is shown to the user. The script then waits, as the worker does,
            // until the dialog has acknowledged it before going on.
            t.Status(TE_JOB_ERROR, "/v/full.avi", kJobErrorDiskFull);
            if (!t.WaitForAcknowledgements(1))
                return;
            t.Start("/v/broken.avi", "/e/broken.avi");
            // A converter failure is acknowledged too, but shows no box.
            t.Status(TE_JOB_ERROR, "/v/broken.avi", kJobErrorConverterFailed);
            if (!t.WaitForAcknowledgements(2))
                return;
            t.Start("/v/fine.avi", "/e/fine.avi");
            t.Status(TE_JOB_DONE, "/v/fine.avi", 0);
            t.QueueDone(0);
        });
    ObservedDialog dialog(&m_scripted, &m_parent);
    HWND dialogWindow = nullptr;
    // Keeps the dialog's HWND to check the box's owner; the hook runs while that window exists.
    dialog.after = [&](ObservedDialog& d, int, const TranscoderEventRecord&) { dialogWindow = d.m_hWnd; };
    const ConversionOutcome outcome = dialog.RunConversion();

    // The queue still ends with result 1; the failures show only in failedJobs and converted.
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.failedJobs, 2);
    EXPECT_FALSE(outcome.converted) << "a run with failed jobs has not converted everything";
    EXPECT_EQ(m_scripted.acknowledged, 2);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u) << "a converter failure is not shown";
    EXPECT_EQ(boxes[0].Text,
              "There was a problem while accessing full.avi.\nPlease make sure that you have the "
              "necessary rights to access the file\nand that there is sufficient space available in "
              "the destination folder.");
    EXPECT_EQ(boxes[0].Caption, "Error");
    EXPECT_EQ(boxes[0].Style & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(boxes[0].Owner, dialogWindow);
}

// One queue end: gtest name, the code sent, the result expected and how many boxes.
struct QueueEndCase
{
    const char* name;
    int code;
    int expectedResult;
    std::size_t boxes;
};

void PrintTo(const QueueEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class QueueEndTest : public ConversionDialogTest, public testing::WithParamInterface<QueueEndCase>
{
};

TEST_P(QueueEndTest, QueueEndDecidesTheResult)
{
    platform::zorneth::SetScriptedAnswers({IDOK});
    // Only a TE_QUEUE_DONE is sent, with no job before it.
    Play([&] { m_scripted.QueueDone(GetParam().code); });
    ObservedDialog dialog(&m_scripted, &m_parent);
    EXPECT_EQ(dialog.RunConversion().result, GetParam().expectedResult);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), GetParam().boxes);
    if (!boxes.empty())
    {
        EXPECT_EQ(boxes[0].Text, "Could not initiate conversion process");
    }
}

// Code 0 gives 1 with no box, -1 gives 3 with no box, and 2 gives 3 with the start-failure box.
INSTANTIATE_TEST_SUITE_P(Codes, QueueEndTest,
                         testing::Values(QueueEndCase{"Done", 0, 1, 0},
                                         QueueEndCase{"RuntimeFailure", -1, 3, 0},
                                         QueueEndCase{"SystemError", 2, 3, 1}),
                         [](const testing::TestParamInfo<QueueEndCase>& info)
                         { return std::string(info.param.name); });

TEST_F(ConversionDialogTest, QueueThatCannotStartFailsWithItsMessage)
{
    platform::zorneth::SetScriptedAnswers({IDOK});
    // RunJobQueue throws, so no event is ever sent and no script is played.
    m_scripted.failToStart = true;
    ObservedDialog dialog(&m_scripted, &m_parent);
    EXPECT_EQ(dialog.RunConversion().result, 3);
    ASSERT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u);
    EXPECT_EQ(platform::zorneth::ScriptedBoxes()[0].Text, "Could not initiate conversion process");
}

TEST_F(ConversionDialogTest, RecordsNeverHandledAreFreedWithTheDialog)
{
    m_scripted.jobsQueued = 1;
    // Set once RunConversion has returned; stops the script's sending.
    std::atomic<bool> ended = false;
    // Counts progress events whose Send has returned.
    std::atomic<int> sent = 0;
    Play(
        [&]
        {
            m_scripted.Start("/v/a.avi", "/e/a.avi");
            // Up to 1000 progress events for job 0, each with an input length of 2.
            for (int i = 0; i < 1000 && !ended; ++i, ++sent)
                m_scripted.Progress(static_cast<float>(i) / 1000, 2);
        });
    ObservedDialog dialog(&m_scripted, &m_parent);
    dialog.after = [&](ObservedDialog& d, int event, const TranscoderEventRecord&)
    {
        if (event != TE_JOB_STARTED)
            return;
        // Closed by other means than its events while events are still on their way: these are posted
        // and never handled.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The window's thread spins here, so the progress records sent meanwhile are queued but
        // cannot be handled before EndDialog. The deadline keeps a stalled script from hanging the
        // test.
        while (sent < 10 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        d.EndDialog(0);
    };
    const ConversionOutcome outcome = dialog.RunConversion();
    ended = true;
    // Joined before the checks, so no Send runs while they read the dialog.
    m_script.join();

    // 0 is EndDialog's value, since the queue never ended the run.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.converted);
    EXPECT_GE(m_scripted.halts, 1) << "a dialog closed during its run halts the transcoder";
    // The dialog's destructor frees them (the sanitizer build sees any that would be lost).
    EXPECT_GE(dialog.PendingRecords(), 10u);
}

// Real conversions ---------------------------------------------------------------------------------------

/// The real transcoder library with real conversions in a fresh folder; no converter may be left behind.
class RealConversionTest : public testing::Test
{
protected:
    // A failed ASSERT here ends SetUp, and gtest then skips the body; TearDown still runs and
    // deletes only an instance that was made.
    void SetUp() override
    {
        instance = m_library.CreateVideoTranscoderInstance();
        ASSERT_NE(instance, nullptr);
        kestavo_test::MakeStandardClip(Path("clip.avi"));
        m_parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE, 10, 10, 600, 400,
                          nullptr, nullptr);
    }
    // The parent goes first, then the instance. Only then are the detached workers waited for and
    // leftover converter children looked for.
    void TearDown() override
    {
        m_parent.DestroyWindow();
        if (instance)
            m_library.DeleteVideoTranscoderInstance(instance);
        EXPECT_TRUE(WorkersEnded());
        for (pid_t pid : kestavo_test::ChildProcesses())
            ADD_FAILURE() << "converter process " << pid << " left behind";
    }

    /// Waits for the end of the threads the run left to end by themselves: the transcoder's worker and the
    /// removal of a failed run's copies.
    static bool WorkersEnded()
    {
        // Lets this thread block for the wait, under the test-wait scope.
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        return platform::DetachedWorkEnded(120000);
    }

    fs::path Path(const std::string& name) const { return m_dir / name; }
    // Each job converts to 320x240 with padding, so the output width can be checked afterwards.
    void AddJob(const std::string& source, const std::string& target)
    {
        IBaseJob* job = instance->CreateJob(IID_IEmailMovieJob);
        ASSERT_NE(job, nullptr);
        job->SetSource(Path(source).c_str());
        job->SetTarget(Path(target).c_str());
        auto* rescaler = static_cast<IRescaler*>(job->QueryInterface(IID_IRescaler));
        ASSERT_NE(rescaler, nullptr);
        rescaler->SetSize(SIZE{320, 240});
        rescaler->SetPad(TRUE);
    }

    kestavo_test::KestavoLibrary m_library;
    testing_support::TempDir m_dir;
    IVideoTranscoder* instance = nullptr;
    CWnd m_parent;
};

TEST_F(RealConversionTest, QueueRunsToTheEndAndKeepsItsCopies)
{
    for (int i = 1; i <= 3; ++i)
        AddJob("clip.avi", "out" + std::to_string(i) + ".avi");
    ObservedDialog dialog(instance, &m_parent);
    const ConversionOutcome outcome = dialog.RunConversion();

    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.converted);
    // The same shares as in the scripted queue: three jobs of 333 each.
    EXPECT_EQ(BarAfter(dialog.shown, TE_JOB_DONE), (std::vector<int>{333, 666, 999}));
    EXPECT_EQ(BarAfter(dialog.shown, TE_JOB_STARTED), (std::vector<int>{1, 333, 666}))
        << "0 shows as the lower end";
    // Real progress values are not fixed; each must only lie on the bar.
    for (const int pos : BarAfter(dialog.shown, TE_JOB_PROGRESS))
        EXPECT_TRUE(pos >= 0 && pos <= 999) << pos;
    for (int i = 1; i <= 3; ++i)
    {
        const auto probe = kestavo_test::Probe(Path("out" + std::to_string(i) + ".avi"));
        EXPECT_TRUE(probe.ok);
        EXPECT_EQ(probe.width, 320);
    }
    // Every record posted during the run was handled before RunConversion returned.
    EXPECT_EQ(dialog.PendingRecords(), 0u);
}

TEST_F(RealConversionTest, CancelDuringAJobEndsWithTwoAndLeavesNoCopies)
{
    // Long enough that the second converter is surely still running when it is found.
    kestavo_test::MakeStandardClip(Path("long.avi"), 320, 240, 30);
    // A short first job, then the long clip as the second.
    AddJob("clip.avi", "first.avi");
    AddJob("long.avi", "second.avi");
    ObservedDialog dialog(instance, &m_parent);
    // From the click to the worker's answer the window's thread never waits for the held converter: the
    // dialog shows the cancel under way and ends with the worker's last event.
    std::optional<testing_support::WaitsFailTheTest> noWaits;
    // Set at TE_JOB_ABORTED from whether Cancel is already disabled there, i.e. the cancel is
    // shown as under way.
    bool cancelShownUnderWay = false;
    // jobIndex counts from 0, so 1 is the second job.
    bool secondRuns = false;
    dialog.after = [&](ObservedDialog& d, int event, const TranscoderEventRecord& r)
    {
        if (event == TE_JOB_ABORTED)
            cancelShownUnderWay = !d.CancelEnabled();
        if (event == TE_JOB_STARTED)
            secondRuns = r.jobIndex == 1;
        // The second job's progress comes from its running converter, which is found at once.
        if (event != TE_JOB_PROGRESS || !secondRuns || noWaits)
            return;
        // The converter is held where it stands, so that the cancel surely finds it running.
        const auto converter = kestavo_test::WaitForConverterChild("second.avi");
        ASSERT_TRUE(converter.has_value());
        // SIGSTOP holds the converter, so it is still running when the cancel arrives; the run
        // must still end it, as checked below.
        kill(*converter, SIGSTOP);
        // From here on, any wait on the window's thread fails the test. noWaits being set also
        // makes later progress events return early, so this block runs once.
        noWaits.emplace();
        // Posted, so the cancel is handled after this hook returns.
        d.ClickCancel();
    };
    // Up to the end of the run, the removal of its copies included.
    const ConversionOutcome outcome = dialog.RunConversion();
    // Reset before the checks, so the waits they do are allowed.
    noWaits.reset();

    EXPECT_TRUE(cancelShownUnderWay);
    // A cancelled run gives 2.
    EXPECT_EQ(outcome.result, 2);
    EXPECT_FALSE(outcome.converted);
    ASSERT_TRUE(WorkersEnded());
    EXPECT_TRUE(kestavo_test::ChildProcesses().empty()) << "the converter is ended and waited for";
    // Both outputs are removed, the finished first.avi included.
    EXPECT_EQ(testing_support::FilesIn(m_dir.Path()), (std::vector<std::string>{"clip.avi", "long.avi"}))
        << "nothing of a cancelled run is kept";
}

TEST_F(RealConversionTest, FailedJobMakesTheRunFailAndRemovesItsCopies)
{
    // Not a video, so the second job fails.
    std::ofstream(Path("broken.avi")) << "RIFF this is no video at all";
    AddJob("clip.avi", "good.avi");
    AddJob("broken.avi", "bad.avi");
    ObservedDialog dialog(instance, &m_parent);
    // No wait on the window's thread is allowed for the whole run.
    std::optional<testing_support::WaitsFailTheTest> noWaits(std::in_place);
    const ConversionOutcome outcome = dialog.RunConversion();
    noWaits.reset();

    // Still 1: a failed job is counted in failedJobs, not in the run's result.
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.failedJobs, 1);
    EXPECT_FALSE(outcome.converted);
    ASSERT_TRUE(WorkersEnded());
    // good.avi is removed too, because the run had a failed job.
    EXPECT_EQ(testing_support::FilesIn(m_dir.Path()), (std::vector<std::string>{"broken.avi", "clip.avi"}));
}

TEST_F(RealConversionTest, AFileThatTookACopysNameAfterTheCopyWasMadeStaysWhenTheRunFails)
{
    std::ofstream(Path("broken.avi")) << "RIFF this is no video at all";
    AddJob("clip.avi", "good.avi");
    AddJob("broken.avi", "bad.avi");
    ObservedDialog dialog(instance, &m_parent);
    const std::string theirs = "another program's file";
    dialog.after = [&](ObservedDialog&, int event, const TranscoderEventRecord&)
    {
        if (event != TE_JOB_DONE)
            return;
        // Another program puts its own file under the finished copy's name.
        std::ofstream(Path("theirs")) << theirs;
        // rename replaces good.avi in one step, after the first job has finished and before the
        // run fails.
        fs::rename(Path("theirs"), Path("good.avi"));
    };
    const ConversionOutcome outcome = dialog.RunConversion();

    EXPECT_FALSE(outcome.converted);
    ASSERT_TRUE(WorkersEnded());
    // The removal of the failed run's copies leaves alone a file that is no longer the copy it
    // made.
    EXPECT_EQ(testing_support::ReadFile(Path("good.avi")), theirs);
}

TEST_F(RealConversionTest, DialogClosedDuringTheRunReturnsAtOnceAndItsWorkerLeavesNothing)
{
    AddJob("clip.avi", "first.avi");
    AddJob("clip.avi", "second.avi");
    ObservedDialog dialog(instance, &m_parent);
    dialog.after = [&](ObservedDialog& d, int event, const TranscoderEventRecord&)
    {
        // Closed at the first job's start, while it runs.
        if (event == TE_JOB_STARTED)
            d.EndDialog(0);
    };
    // The close tells the worker to stop; the window never waits for it.
    std::optional<testing_support::WaitsFailTheTest> noWaits(std::in_place);
    const ConversionOutcome outcome = dialog.RunConversion();
    noWaits.reset();

    // 0 from EndDialog; RunConversion has returned without waiting for the worker.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.converted);
    // The instance goes before its worker has ended, as the e-mail action lets it go.
    m_library.DeleteVideoTranscoderInstance(instance);
    // Nulled so TearDown does not delete it a second time.
    instance = nullptr;
    ASSERT_TRUE(WorkersEnded());
    EXPECT_TRUE(kestavo_test::ChildProcesses().empty()) << "the converter is ended and reaped";
    // Neither output is left.
    EXPECT_EQ(testing_support::FilesIn(m_dir.Path()), std::vector<std::string>{"clip.avi"});
}
} // namespace
