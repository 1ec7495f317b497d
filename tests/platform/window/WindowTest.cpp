/*
 * Tests a layer that implements Win32-style windows, messages, input and painting on top of Qt
 * widgets, as seen through the handles it hands out and the host widget that HostWidgetOf returns
 * for each. Most tests make windows with the fixture's Top and Child helpers. The fixture's
 * recorder logs each message a window gets, as handle, message and parameters, and runs any
 * per-message handler a test puts into it. PumpUntil or PumpPendingMessages then dispatch the
 * queue. Each test compares the recorded log, return values or the grabbed pixels with what the
 * Win32 rules give.
 */
#include "WindowTestSupport.h"

#include "platform/window/VideoSurface.h"

#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <stdexcept>

using namespace window_test;

// Adds nothing to WindowFixture; it gives the fixture-based tests in this file a suite name of
// their own.
class WindowTest : public WindowFixture
{
};

TEST_F(WindowTest, CreationAndDestructionSendTheirMessagesInOrder)
{
    HWND top = Top();
    HWND child = Child(top, 10, 5, 5, 50, 20);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(child, nullptr);
    // Messages keeps only the listed messages for that window in arrival order, so this checks the
    // order of the five creation messages while ignoring any others sent in between.
    EXPECT_EQ(recorder.Messages(top, {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}),
              (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE}));
    // Creating the one child notifies its parent exactly once.
    EXPECT_EQ(recorder.Count(top, WM_PARENTNOTIFY), 1);

    // Cleared so that only messages sent during destruction are left to inspect.
    recorder.log.clear();
    ASSERT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> order;
    for (const auto& r : recorder.log)
        if (r.msg == WM_DESTROY || r.msg == WM_NCDESTROY)
            order.emplace_back(r.hwnd, r.msg);
    // The parent's WM_DESTROY comes first, the child is then fully torn down inside it, and the
    // parent's WM_NCDESTROY comes last.
    EXPECT_EQ(order,
              (std::vector<std::pair<HWND, UINT>>{
                  {top, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(child));
}

TEST_F(WindowTest, StaleHandlesAreRefusedHarmlessly)
{
    HWND top = Top();
    DestroyWindow(top);
    RECT r{};
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(GetWindowRect(top, &r));
    // The failed GetWindowRect must leave the invalid-handle code as the thread's last error.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessage(top, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessage(top, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_FALSE(ShowWindow(top, SW_SHOW));
    // A made-up handle value must be refused in the same way as a handle that has been destroyed.
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x12345)));
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x12345)), nullptr);
}

TEST_F(WindowTest, LiveVideoSurfaceIsRefusedWithoutAnXServer)
{
    // Under the offscreen platform frames go through the window's paint: no surface takes them.
    HWND video = Child(Top(), 1, 0, 0, 32, 24);
    EXPECT_FALSE(platform::window::CreateVideoSurface(video));
    // 32 x 24 pixels at 4 bytes each is 3072 bytes; the stride of 128 bytes means the rows carry
    // no padding.
    const std::vector<BYTE> frame(32 * 24 * 4, 0x80);
    EXPECT_FALSE(
        platform::window::PutVideoFrame(video, frame.data(), 32, 24, 32 * 4, {0, 0, 32, 24}, {0, 0, 32, 24}));
    // Destroying a surface that was never created must do no harm.
    platform::window::DestroyVideoSurface(video);
}

TEST_F(WindowTest, SendsAreImmediateAndPostsArriveInOrder)
{
    HWND top = Top();
    recorder.log.clear();
    PostMessage(top, WM_APP + 1, 1, 0);
    PostMessage(top, WM_APP + 2, 2, 0);
    // The handler doubles wParam, so the send below with 21 must return 42.
    recorder.handlers[WM_APP + 3] = [](HWND, WPARAM w, LPARAM) -> LRESULT
    { return static_cast<LRESULT>(w * 2); };
    EXPECT_EQ(SendMessage(top, WM_APP + 3, 21, 0), 42);
    // The send ran its handler at once, and the two posts still sit in the queue, so only WM_APP +
    // 3 appears in the log.
    EXPECT_EQ(recorder.Messages(top, {WM_APP + 1, WM_APP + 2, WM_APP + 3}), (std::vector<UINT>{WM_APP + 3}));
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(top, WM_APP + 2) == 1; }));
    // Once pumped, the posts arrive after the send and in the order they were posted.
    EXPECT_EQ(recorder.Messages(top, {WM_APP + 1, WM_APP + 2, WM_APP + 3}),
              (std::vector<UINT>{WM_APP + 3, WM_APP + 1, WM_APP + 2}));
}

TEST_F(WindowTest, BroadcastFromAnyThreadReachesEveryTopLevelWindow)
{
    HWND a = Top();
    HWND b = Top();
    HWND child = Child(a, 1, 0, 0, 10, 10);
    // The post is made from a thread that owns no windows, so delivery must not depend on the
    // sender's thread.
    std::thread([] { PostMessage(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0); }).join();
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.Count(a, WM_DEVICECHANGE) == 1 && recorder.Count(b, WM_DEVICECHANGE) == 1; }));
    // The broadcast goes to top-level windows only; the child of a gets nothing.
    EXPECT_EQ(recorder.Count(child, WM_DEVICECHANGE), 0);
}

TEST_F(WindowTest, MessageFiltersPickOnlyWhatTheyAdmit)
{
    HWND top = Top();
    PostMessage(top, WM_APP + 1, 0, 0);
    PostMessage(top, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessage(top, WM_APP + 2, 0, 0);
    MSG msg;
    // Drop the keyboard messages, as a window does that wants none of them queued.
    while (PeekMessage(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE))
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
    // The window filter and the range together pick the remaining messages in the order they were
    // posted.
    ASSERT_TRUE(PeekMessage(&msg, top, WM_APP, WM_APP + 10, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP + 1);
    ASSERT_TRUE(PeekMessage(&msg, top, WM_APP, WM_APP + 10, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_APP + 2);
    // Both app messages have been removed, so nothing in the range is left.
    EXPECT_FALSE(PeekMessage(&msg, top, WM_APP, WM_APP + 10, PM_REMOVE));
}

TEST_F(WindowTest, QuitComesAfterPostedMessagesAndEndsGetMessage)
{
    HWND top = Top();
    PostMessage(top, WM_APP, 0, 0);
    PostQuitMessage(7);
    MSG msg;
    std::vector<UINT> seen;
    // GetMessage returns false only when it takes WM_QUIT, which ends the loop and leaves that
    // message in msg.
    while (GetMessage(&msg, nullptr, 0, 0))
    {
        seen.push_back(msg.message);
        DispatchMessage(&msg);
    }
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    // The exit code given to PostQuitMessage comes back in the quit message's wParam.
    EXPECT_EQ(msg.wParam, 7u);
    // The message posted before the quit was delivered before the loop ended.
    EXPECT_NE(std::find(seen.begin(), seen.end(), WM_APP), seen.end());
}

TEST_F(WindowTest, CrossThreadSendRunsOnTheWindowsThread)
{
    HWND top = Top();
    const auto uiThread = std::this_thread::get_id();
    std::thread::id handledOn;
    // Records the thread the handler runs on and returns wParam + 1, so the send of 41 below
    // yields 42.
    recorder.handlers[WM_APP] = [&](HWND, WPARAM w, LPARAM) -> LRESULT
    {
        handledOn = std::this_thread::get_id();
        return static_cast<LRESULT>(w + 1);
    };
    std::atomic<LRESULT> result{0};
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            result = SendMessage(top, WM_APP, 41, 0);
            done = true;
        });
    // The send from the worker is handled only while this thread pumps; without the pump the
    // worker would stay blocked.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    // The handler ran on the thread that owns the window, not on the worker that sent.
    EXPECT_EQ(handledOn, uiThread);
}

TEST_F(WindowTest, PostsFromManyThreadsKeepEachThreadsOrder)
{
    HWND top = Top();
    // Four threads each post 50 messages, 200 in all, and these interleave in any order across the
    // threads.
    constexpr int threads = 4, each = 50;
    std::vector<std::vector<int>> received(threads);
    recorder.handlers[WM_APP] = [&](HWND, WPARAM w, LPARAM l) -> LRESULT
    {
        // wParam carries the thread index (0 to 3) and lParam the sequence number within that
        // thread.
        received[w].push_back(static_cast<int>(l));
        return 0;
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [=]
            {
                for (int i = 0; i < each; ++i)
                    PostMessage(top, WM_APP, static_cast<WPARAM>(t), i);
            });
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            for (auto& r : received)
                if (r.size() != each)
                    return false;
            return true;
        }));
    // Each thread's messages must arrive as 0 to 49 with no gaps or swaps, whatever the
    // interleaving between threads.
    for (auto& r : received)
        for (int i = 0; i < each; ++i)
            EXPECT_EQ(r[static_cast<std::size_t>(i)], i);
}

TEST_F(WindowTest, SendPendingWhenTheWindowIsDestroyedReturnsZero)
{
    HWND top = Top();
    bool handled = false;
    recorder.handlers[WM_APP] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        handled = true;
        return 5;
    };
    std::atomic<bool> started{false}, done{false};
    std::atomic<LRESULT> result{-1};
    std::thread worker(
        [&]
        {
            started = true;
            result = SendMessage(top, WM_APP, 0, 0);
            done = true;
        });
    // Waits for the worker to start, then gives it 20 ms to get into SendMessage; this timing
    // makes the send pending but does not guarantee it.
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The window goes without its thread ever looking at the queue; the sender must not be left waiting.
    DestroyWindow(top);
    worker.join();
    EXPECT_TRUE(done);
    // The abandoned send returns 0, and the handler, which would have returned 5, never runs.
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(handled);
}

TEST_F(WindowTest, SendFromAThreadIsHandledInsideANestedLoop)
{
    HWND top = Top();
    bool inner = false;
    std::atomic<bool> workerDone{false};
    std::thread worker;
    recorder.handlers[WM_APP] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        // The worker is started from inside the handler, so its send can only be handled by the
        // nested loop below.
        worker = std::thread(
            [&]
            {
                SendMessage(top, WM_APP + 1, 0, 0);
                workerDone = true;
            });
        // A modal loop: it ends when the send from the worker has been handled inside it.
        MSG msg;
        // A send is handled inside GetMessage without making it return, so the loop would block
        // after inner is set if nothing else arrived.
        while (!inner && GetMessage(&msg, nullptr, 0, 0))
        {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        return 0;
    };
    recorder.handlers[WM_APP + 1] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        inner = true;
        // This post makes the blocked GetMessage return, so the loop re-checks inner and exits.
        PostMessage(top, WM_NULL, 0, 0);
        return 0;
    };
    PostMessage(top, WM_APP, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(inner);
}

TEST_F(WindowTest, CancelledSendReleasesAThreadTheWindowWaitsFor)
{
    HWND top = Top();
    platform::window::SendCanceller canceller;
    std::atomic<bool> ticking{true};
    std::atomic<int> ticks{0};
    recorder.handlers[WM_APP] = [&](HWND, WPARAM, LPARAM) -> LRESULT
    {
        ++ticks;
        return 0;
    };
    std::thread ticker(
        [&]
        {
            // The ticker keeps sending; each send is handled only while the window's thread pumps.
            while (ticking)
                platform::window::SendMessageCancellable(top, WM_APP, 0, 0, canceller);
        });
    // Three handled ticks show that the sends get through while the window's thread is pumping.
    ASSERT_TRUE(PumpUntil([&] { return ticks.load() >= 3; }));
    // Stopping the thread from the window's own thread, without handling its pending send, must not hang.
    ticking = false;
    // After this point the window's thread is blocked in join and handles no sends; only the
    // cancel can free a send still in flight.
    canceller.Cancel();
    ticker.join();
    // Reaching this line is the whole check: if the pending send were not released, join would
    // hang.
    SUCCEED();
}

TEST(WindowShutdownTest, ClosingReleasesSendersThatWouldWaitForever)
{
    // The body runs in a child process so that the shutdown state it enters does not carry over to
    // other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HWND top = CreateWindowEx(0, RecordingClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
            std::atomic<LRESULT> result{-1};
            std::thread worker([&] { result = SendMessage(top, WM_APP, 0, 0); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            platform::window::BeginShutdown();
            worker.join();
            const bool later = SendMessage(top, WM_APP, 0, 0) == 0;
            std::exit(result.load() == 0 && later && IsWindow(top) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(WindowTest, ExceptionsFromAWindowProcedureStopAtDispatch)
{
    HWND top = Top();
    // Throws from inside the window procedure on every WM_APP.
    recorder.handlers[WM_APP] = [](HWND, WPARAM, LPARAM) -> LRESULT
    { throw std::runtime_error("handler failed"); };
    // The exception stops at dispatch and the send returns 0 instead of passing the exception on
    // to the caller.
    EXPECT_EQ(SendMessage(top, WM_APP, 0, 0), 0);
    PostMessage(top, WM_APP, 0, 0);
    PostMessage(top, WM_APP + 1, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(top, WM_APP + 1) == 1; }));
    // Two logged WM_APP messages are the send and the post; the post's throw did not stop the
    // later WM_APP + 1 from being dispatched.
    EXPECT_EQ(recorder.Count(top, WM_APP), 2);
    EXPECT_TRUE(IsWindow(top));
}

TEST_F(WindowTest, TimersTickUntilKilledAndDieWithTheirWindow)
{
    HWND top = Top();
    // SetTimer with a window returns the timer id, here 5, and ticks every 10 ms.
    ASSERT_EQ(SetTimer(top, 5, 10, nullptr), 5u);
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(top, WM_TIMER) >= 3; }));
    for (const auto& r : recorder.log)
    {
        if (r.msg == WM_TIMER)
        {
            EXPECT_EQ(r.wParam, 5u);
        }
    }
    EXPECT_TRUE(KillTimer(top, 5));
    // The second kill fails because the timer is already gone.
    EXPECT_FALSE(KillTimer(top, 5));
    recorder.log.clear();
    platform::window::PumpPendingMessages();
    // 40 ms is four periods of the killed timer, so any ticks still queued or newly generated
    // would show up in the second pump.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(top, WM_TIMER), 0);

    SetTimer(top, 6, 10, nullptr);
    DestroyWindow(top);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // PumpPendingMessages returns the number of messages it dispatched; the destroyed window's
    // timer must leave nothing queued.
    EXPECT_EQ(platform::window::PumpPendingMessages(), 0);
}

// A handler slower than its messages come (a picture drawn per frame on a loaded machine) keeps the queue
// from ever running dry; each message here posts the next to the same effect.
TEST_F(WindowTest, AStreamOfPostedMessagesThatNeverRunsDryHoldsBackNeitherTimersNorTheWindowSystem)
{
    HWND top = Top();
    constexpr UINT kStream = WM_APP + 7;
    // Each stream message posts the next one, so the queue never runs dry while this handler is
    // installed.
    recorder.handlers[kStream] = [](HWND hwnd, WPARAM, LPARAM) -> LRESULT
    {
        PostMessage(hwnd, kStream, 0, 0);
        return 0;
    };
    PostMessage(top, kStream, 0, 0);
    ASSERT_EQ(SetTimer(top, 9, 10, nullptr), 9u);
    bool qtTimerFired = false;
    QTimer::singleShot(10, [&] { qtTimerFired = true; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Loops until both the window timer and the Qt timer have fired, bounded by 30 seconds so that
    // a starved timer fails the test instead of hanging it.
    while ((recorder.Count(top, WM_TIMER) == 0 || !qtTimerFired) && std::chrono::steady_clock::now() < end)
    {
        MSG msg;
        GetMessage(&msg, nullptr, 0, 0);
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    EXPECT_GE(recorder.Count(top, WM_TIMER), 1);
    EXPECT_TRUE(qtTimerFired);
    // More than one stream message shows the stream was really running while the timers fired.
    EXPECT_GT(recorder.Count(top, kStream), 1);
    // A loop that polls gets its turn back while the stream goes on.
    EXPECT_GT(platform::window::PumpPendingMessages(), 0);
    // Without the handler the queued stream message is not reposted, so the stream stops before
    // the next test.
    recorder.handlers.erase(kStream);
    KillTimer(top, 9);
}

namespace
{
// Order in which the subclass and the previous procedure ran, filled by SubclassProc and the
// WM_APP handler.
std::vector<std::string> g_calls;
// The procedure the window had before subclassing; SubclassProc passes every message on to it.
WNDPROC g_original = nullptr;
LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_APP)
    {
        g_calls.push_back("sub");
        // Adds 100 to whatever the previous procedure returns for WM_APP.
        return CallWindowProc(g_original, hwnd, msg, wParam, lParam) + 100;
    }
    return CallWindowProc(g_original, hwnd, msg, wParam, lParam);
}
} // namespace

TEST_F(WindowTest, SubclassingChainsToThePreviousProcedure)
{
    HWND top = Top();
    recorder.handlers[WM_APP] = [](HWND, WPARAM, LPARAM) -> LRESULT
    {
        g_calls.push_back("original");
        return 1;
    };
    g_calls.clear();
    g_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    // SetWindowLongPtr returns the previous procedure, the recording class's own.
    EXPECT_EQ(g_original, RecordingProc);
    // The previous procedure returns 1 and the subclass adds 100, so the send yields 101.
    EXPECT_EQ(SendMessage(top, WM_APP, 0, 0), 101);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"sub", "original"}));
    SetWindowLongPtr(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_original));
    // With the previous procedure restored, the result is the bare 1 again.
    EXPECT_EQ(SendMessage(top, WM_APP, 0, 0), 1);
}

TEST_F(WindowTest, DisablingBlocksInputButNeitherGreysNorDisablesChildrenOrOwnedWindows)
{
    HWND top = Top(100, 100, 200, 150);
    HWND child = Child(top, 1, 10, 10, 80, 40);
    HWND owned = Top(150, 150, 50, 50, WS_POPUP | WS_VISIBLE, 0, top);
    EnableWindow(top, FALSE);
    EXPECT_FALSE(IsWindowEnabled(top));
    // Disabling the parent does not change the enabled state of its child or of its owned window,
    // nor of the child's widget.
    EXPECT_TRUE(IsWindowEnabled(child));
    EXPECT_TRUE(IsWindowEnabled(owned));
    EXPECT_TRUE(platform::window::HostWidgetOf(child)->isEnabled());
    EXPECT_EQ(recorder.Count(top, WM_ENABLE), 1);

    Mouse(child, QEvent::MouseButtonPress, QPoint(5, 5));
    Mouse(owned, QEvent::MouseButtonPress, QPoint(5, 5));
    platform::window::PumpPendingMessages();
    // The child of the disabled window gets no click, while the owned window, which is not its
    // child, does.
    EXPECT_EQ(recorder.Count(child, WM_LBUTTONDOWN), 0);
    EXPECT_EQ(recorder.Count(owned, WM_LBUTTONDOWN), 1);

    EnableWindow(top, TRUE);
    Mouse(child, QEvent::MouseButtonPress, QPoint(5, 5));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(child, WM_LBUTTONDOWN), 1);

    // A disabled child hands the click to its parent, in the parent's coordinates.
    EnableWindow(child, FALSE);
    recorder.log.clear();
    Mouse(child, QEvent::MouseButtonPress, QPoint(5, 5));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(child, WM_LBUTTONDOWN), 0);
    ASSERT_EQ(recorder.Count(top, WM_LBUTTONDOWN), 1);
    for (const auto& r : recorder.log)
    {
        if (r.msg == WM_LBUTTONDOWN)
        {
            // The child sits at (10, 10) in its parent, so its point (5, 5) reaches the parent as
            // (15, 15).
            EXPECT_EQ(GET_X_LPARAM(r.lParam), 15);
            EXPECT_EQ(GET_Y_LPARAM(r.lParam), 15);
        }
    }
}

// Parameter: whether the window's class asks for double clicks (passed to RecordingClass).
class DoubleClickTest : public WindowFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DoubleClickTest, SecondClickIsADoubleClickOnlyForClassesThatAskForIt)
{
    const bool dbl = GetParam();
    HWND top = Top(100, 100, 200, 150, WS_POPUP | WS_VISIBLE, 0, nullptr, RecordingClass(dbl));
    // Qt's order: the second click comes as a press and then a double click.
    Mouse(top, QEvent::MouseButtonPress, QPoint(20, 20));
    Mouse(top, QEvent::MouseButtonRelease, QPoint(20, 20));
    Mouse(top, QEvent::MouseButtonPress, QPoint(20, 20));
    Mouse(top, QEvent::MouseButtonDblClick, QPoint(20, 20));
    Mouse(top, QEvent::MouseButtonRelease, QPoint(20, 20));
    platform::window::PumpPendingMessages();
    // Qt's press and double-click events for the second click must produce exactly one message: a
    // double click for a class that asks for it and a plain button-down for one that does not.
    const UINT second = dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
    EXPECT_EQ(recorder.Messages(top, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}),
              (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, second, WM_LBUTTONUP}));
}

// Names the two instances after the class kind instead of after the parameter's index.
INSTANTIATE_TEST_SUITE_P(Classes, DoubleClickTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithDblClks" : "Plain"; });

TEST_F(WindowTest, MouseLeaveComesWhenThePointerMovesToAnotherWindow)
{
    HWND top = Top(100, 100, 200, 150);
    HWND a = Child(top, 1, 0, 0, 50, 50);
    HWND b = Child(top, 2, 60, 0, 50, 50);
    recorder.handlers[WM_MOUSEMOVE] = [&](HWND hwnd, WPARAM, LPARAM) -> LRESULT
    {
        // Asks for a leave notice on every move, as a control tracking hover state would.
        TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&t);
        return 0;
    };
    Mouse(a, QEvent::MouseMove, QPoint(10, 10));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(a, WM_MOUSELEAVE), 0);
    Mouse(b, QEvent::MouseMove, QPoint(10, 10));
    platform::window::PumpPendingMessages();
    // Moving onto b owes a its leave, and b gets its own move.
    EXPECT_EQ(recorder.Count(a, WM_MOUSELEAVE), 1);
    EXPECT_EQ(recorder.Count(b, WM_MOUSEMOVE), 1);
    // Moving on inside the same window owes no leave.
    Mouse(b, QEvent::MouseMove, QPoint(12, 10));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(b, WM_MOUSELEAVE), 0);
}

TEST_F(WindowTest, MouseMovesAskForTheCursorFirst)
{
    HWND top = Top();
    Mouse(top, QEvent::MouseMove, QPoint(10, 10));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Messages(top, {WM_SETCURSOR, WM_MOUSEMOVE}),
              (std::vector<UINT>{WM_SETCURSOR, WM_MOUSEMOVE}));
}

TEST_F(WindowTest, CaptureSendsTheMouseToTheCapturingWindow)
{
    HWND top = Top(100, 100, 200, 150);
    HWND a = Child(top, 1, 0, 0, 50, 50);
    HWND b = Child(top, 2, 100, 0, 50, 50);
    SetCapture(a);
    EXPECT_EQ(GetCapture(), a);
    Mouse(b, QEvent::MouseMove, QPoint(5, 5));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(b, WM_MOUSEMOVE), 0);
    ASSERT_EQ(recorder.Count(a, WM_MOUSEMOVE), 1);
    for (const auto& r : recorder.log)
    {
        if (r.msg == WM_MOUSEMOVE)
        {
            // b sits 100 pixels to the right of a, so b's point (5, 5) reaches the capturing a as
            // x = 105, in a's coordinates.
            EXPECT_EQ(GET_X_LPARAM(r.lParam), 105);
        }
    }
    ReleaseCapture();
    // Releasing tells the former capture window that it lost the capture.
    EXPECT_EQ(recorder.Count(a, WM_CAPTURECHANGED), 1);
    Mouse(b, QEvent::MouseMove, QPoint(5, 5));
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(b, WM_MOUSEMOVE), 1);
}

// A window that had the capture was hidden before it let go (a dialog closed while its button was held):
// the mouse must reach the other windows again, through Qt's own routing of the window's events.
TEST_F(WindowTest, CaptureReleasedByAHiddenWindowLeavesTheMouseToTheOthers)
{
    HWND closed = Top(100, 100, 200, 150);
    HWND button = Child(closed, 1, 0, 0, 50, 50);
    HWND other = Top(400, 100, 200, 150);
    SetCapture(button);
    ShowWindow(closed, SW_HIDE);
    ReleaseCapture();
    QWidget* widget = platform::window::HostWidgetOf(other);
    ASSERT_NE(widget, nullptr);
    // Forces a native window, so windowHandle() below returns a QWindow to send the event to.
    widget->winId();
    // The screen position (410, 110) is the window-local (10, 10) inside other, which is at (400,
    // 100).
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(410, 110), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget->windowHandle(), &press);
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(other, WM_LBUTTONDOWN), 1);
    // Hidden before it released the capture, button must not keep receiving the mouse.
    EXPECT_EQ(recorder.Count(button, WM_LBUTTONDOWN), 0);
}

TEST_F(WindowTest, KeysBecomeVirtualKeysAndTranslateToCharacters)
{
    HWND top = Top();
    HWND child = Child(top, 1, 0, 0, 50, 50);
    SetFocus(child);
    EXPECT_EQ(GetFocus(), child);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(platform::window::HostWidgetOf(child), &press);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(platform::window::HostWidgetOf(child), &esc);
    platform::window::PumpPendingMessages();
    std::vector<std::pair<UINT, WPARAM>> keys;
    for (const auto& r : recorder.log)
        if (r.hwnd == child && (r.msg == WM_KEYDOWN || r.msg == WM_CHAR))
            keys.emplace_back(r.msg, r.wParam);
    // Letters map to upper-case virtual keys; Escape gives its virtual key but no character; the
    // one WM_CHAR comes after both key-downs.
    EXPECT_EQ(keys, (std::vector<std::pair<UINT, WPARAM>>{
                        {WM_KEYDOWN, 'A'}, {WM_KEYDOWN, VK_ESCAPE}, {WM_CHAR, 'a'}}));
}

TEST_F(WindowTest, FocusMovesWithKillAndSetFocus)
{
    HWND top = Top();
    HWND a = Child(top, 1, 0, 0, 50, 50);
    HWND b = Child(top, 2, 60, 0, 50, 50);
    SetFocus(a);
    recorder.log.clear();
    // SetFocus returns the window that had the focus.
    EXPECT_EQ(SetFocus(b), a);
    ASSERT_EQ(recorder.log.size(), 2u);
    EXPECT_EQ(recorder.log[0].hwnd, a);
    EXPECT_EQ(recorder.log[0].msg, static_cast<UINT>(WM_KILLFOCUS));
    EXPECT_EQ(recorder.log[1].hwnd, b);
    EXPECT_EQ(recorder.log[1].msg, static_cast<UINT>(WM_SETFOCUS));
    // WM_SETFOCUS carries the window that lost the focus in wParam.
    EXPECT_EQ(reinterpret_cast<HWND>(recorder.log[1].wParam), a);
    DestroyWindow(b);
    // Destroying the focused window leaves no window with the focus.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowTest, GeometryFollowsTheFrameAndTheParent)
{
    HWND top = Top(100, 50, 200, 150);
    HWND framed = Child(top, 1, 10, 20, 60, 40, WS_CHILD | WS_VISIBLE | WS_BORDER);
    RECT wr, cr;
    GetWindowRect(framed, &wr);
    GetClientRect(framed, &cr);
    // The child at (10, 20) inside a top window at (100, 50) lands at screen (110, 70).
    EXPECT_EQ(wr.left, 110);
    EXPECT_EQ(wr.top, 70);
    EXPECT_EQ(wr.right - wr.left, 60);
    // The one-pixel border on each side takes 2 from each dimension: 60 x 40 becomes a 58 x 38
    // client area.
    EXPECT_EQ(cr.right, 58);
    EXPECT_EQ(cr.bottom, 38);
    POINT p{0, 0};
    ClientToScreen(framed, &p);
    // The client origin is one border pixel inside the window rect: (111, 71).
    EXPECT_EQ(p.x, 111);
    EXPECT_EQ(p.y, 71);
    ScreenToClient(top, &p);
    // In the top window's client coordinates that point is (111 - 100, 71 - 50) = (11, 21).
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 21);

    recorder.log.clear();
    MoveWindow(framed, 30, 30, 80, 50, TRUE);
    GetClientRect(framed, &cr);
    // The new width 80 less the two border pixels gives a client width of 78.
    EXPECT_EQ(cr.right, 78);
    EXPECT_EQ(recorder.Messages(framed, {WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}),
              (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE}));
    const QRect g = platform::window::HostWidgetOf(framed)->geometry();
    // The host widget's geometry is the outer window rect in parent coordinates, not the client
    // area.
    EXPECT_EQ(g, QRect(30, 30, 80, 50));
}

TEST_F(WindowTest, ChildOrderFollowsCreationAndSetWindowPos)
{
    HWND top = Top();
    HWND a = Child(top, 1, 0, 0, 10, 10);
    HWND b = Child(top, 2, 0, 0, 10, 10);
    HWND c = Child(top, 3, 0, 0, 10, 10);
    // Children are listed in creation order, the first created at the top.
    EXPECT_EQ(GetWindow(top, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetDlgItem(top, 2), b);
    EXPECT_EQ(GetDlgCtrlID(c), 3);
    // HWND_TOP moves c to the head of the sibling list.
    SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(top, GW_CHILD), c);
    // Giving a window as the insert-after argument places c directly behind a.
    SetWindowPos(c, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
}

TEST_F(WindowTest, TopMostAndOwnersKeepTheirPlaceInTheZOrder)
{
    HWND a = Top();
    HWND b = Top();
    HWND owned = Top(0, 0, 10, 10, WS_POPUP | WS_VISIBLE, 0, a);
    SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_TRUE(GetWindowLongPtr(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetWindow(a, GW_OWNER), nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), a);
    // For an owned popup, GetParent returns its owner.
    EXPECT_EQ(GetParent(owned), a);
    // The owned window rises with its owner; the other window stays below the top-most band.
    HWND first = GetTopWindow(nullptr);
    EXPECT_TRUE(first == owned || first == a);
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // b is raised as far as it can go, yet it stays below the top-most window.
    EXPECT_NE(GetTopWindow(nullptr), b);
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_FALSE(GetWindowLongPtr(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    DestroyWindow(a);
    // Destroying the owner also destroys the window it owns.
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(WindowTest, TextGoesThroughTheWindowProcedure)
{
    HWND top = Top();
    EXPECT_TRUE(SetWindowText(top, "Grüße"));
    char buffer[5];
    // The length counts UTF-8 bytes: the two two-byte characters make the five characters 7 bytes
    // long.
    EXPECT_EQ(GetWindowTextLength(top), 7);
    // With room for 4 bytes plus the terminator, the copy holds "Gr" and the two bytes of the
    // third character.
    EXPECT_EQ(GetWindowText(top, buffer, 5), 4);
    EXPECT_STREQ(buffer, "Gr\xC3\xBC");
    // A short buffer gets whole characters only.
    EXPECT_EQ(GetWindowText(top, buffer, 4), 2);
    EXPECT_STREQ(buffer, "Gr");
    EXPECT_EQ(recorder.Count(top, WM_SETTEXT), 1);
}

TEST_F(WindowTest, PaintingDrawsIntoTheBackBufferTheWidgetShows)
{
    HWND top = Top(0, 0, 100, 80);
    HWND child = Child(top, 1, 10, 10, 40, 30);
    recorder.handlers[WM_PAINT] = [&](HWND hwnd, WPARAM, LPARAM) -> LRESULT
    {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r{0, 0, 1000, 1000};
        // The child fills red and the top window blue, each filling well past its own size so that
        // only the clipping decides what shows.
        HBRUSH brush = CreateSolidBrush(hwnd == child ? RGB(255, 0, 0) : RGB(0, 0, 255));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    };
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.Count(child, WM_PAINT) >= 1 && recorder.Count(top, WM_PAINT) >= 1; }));
    EXPECT_GE(recorder.Count(top, WM_ERASEBKGND), 1);
    const QImage picture = platform::window::HostWidgetOf(top)->grab().toImage();
    // (5, 5) is outside the child, which covers (10, 10) to (50, 40); (15, 15) is inside it; (60,
    // 60) is past its lower-right corner.
    EXPECT_EQ(Pixel(picture, 5, 5), RGB(0, 0, 255));
    EXPECT_EQ(Pixel(picture, 15, 15), RGB(255, 0, 0));
    EXPECT_EQ(Pixel(picture, 60, 60), RGB(0, 0, 255));

    // Nothing is repainted until asked; drawing outside a paint goes to the same buffer.
    recorder.log.clear();
    platform::window::PumpPendingMessages();
    EXPECT_EQ(recorder.Count(child, WM_PAINT), 0);
    // Drawing through GetDC outside any paint writes into the same client image that paint uses.
    HDC dc = GetDC(child);
    SetPixel(dc, 0, 0, RGB(0, 255, 0));
    ReleaseDC(child, dc);
    EXPECT_EQ(Pixel(platform::window::ClientImage(child), 0, 0), RGB(0, 255, 0));
    InvalidateRect(child, nullptr, TRUE);
    UpdateWindow(child);
    // UpdateWindow delivers exactly one paint at once, which repaints the child red over the green
    // pixel.
    EXPECT_EQ(recorder.Count(child, WM_PAINT), 1);
    EXPECT_EQ(Pixel(platform::window::ClientImage(child), 0, 0), RGB(255, 0, 0));
}

TEST_F(WindowTest, AWindowNotOnScreenPaintsOnlyOnceShown)
{
    // A dialog sets its controls up while it is still hidden; a control that painted then would draw, and
    // may cache, its look before the set-up is done.
    HWND top = Top(0, 0, 100, 80, WS_POPUP);
    HWND child = Child(top, 1, 10, 10, 40, 30);
    platform::window::PumpPendingMessages();
    recorder.log.clear();
    for (HWND h : {child, top})
    {
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
        RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        // None of the three ways of asking for a repaint may paint a window that is not shown.
        EXPECT_EQ(recorder.Count(h, WM_PAINT), 0);
    }
    ShowWindow(top, SW_SHOW);
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.Count(child, WM_PAINT) >= 1 && recorder.Count(top, WM_PAINT) >= 1; }));
}

TEST_F(WindowTest, TransparentChildShowsItsParentWhereItDrawsNothing)
{
    HWND top = Top(0, 0, 100, 80);
    HWND label = Child(top, 1, 10, 10, 40, 30, WS_CHILD | WS_VISIBLE, WS_EX_TRANSPARENT);
    recorder.handlers[WM_ERASEBKGND] = [&](HWND hwnd, WPARAM w, LPARAM) -> LRESULT
    {
        // The label erases nothing, so only its parent's blue lies behind it.
        if (hwnd == label)
            return 1;
        RECT r{0, 0, 100, 80};
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(reinterpret_cast<HDC>(w), &r, brush);
        DeleteObject(brush);
        return 1;
    };
    recorder.handlers[WM_PAINT] = [&](HWND hwnd, WPARAM, LPARAM) -> LRESULT
    {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (hwnd == label)
        {
            RECT r{0, 0, 5, 5};
            HBRUSH brush = CreateSolidBrush(RGB(255, 255, 0));
            FillRect(dc, &r, brush);
            DeleteObject(brush);
        }
        EndPaint(hwnd, &ps);
        return 0;
    };
    ASSERT_TRUE(PumpUntil(
        [&] { return recorder.Count(label, WM_PAINT) >= 1 && recorder.Count(top, WM_PAINT) >= 1; }));
    const QImage picture = platform::window::HostWidgetOf(top)->grab().toImage();
    // (11, 11) is the label's point (1, 1), inside the 5 x 5 yellow square it paints.
    EXPECT_EQ(Pixel(picture, 11, 11), RGB(255, 255, 0));
    // (30, 30) is the label's point (20, 20), where it draws nothing, so the parent's blue shows
    // through.
    EXPECT_EQ(Pixel(picture, 30, 30), RGB(0, 0, 255));
}

TEST_F(WindowTest, ShowAndHideTellTheWindowAndItsWidget)
{
    HWND top = Top(0, 0, 50, 50, WS_POPUP);
    EXPECT_FALSE(IsWindowVisible(top));
    // ShowWindow returns the previous visibility: false the first time and true when hiding.
    EXPECT_FALSE(ShowWindow(top, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(top));
    EXPECT_TRUE(platform::window::HostWidgetOf(top)->isVisible());
    EXPECT_TRUE(ShowWindow(top, SW_HIDE));
    EXPECT_FALSE(platform::window::HostWidgetOf(top)->isVisible());
    // One WM_SHOWWINDOW for the show and one for the hide.
    EXPECT_EQ(recorder.Count(top, WM_SHOWWINDOW), 2);
    HWND child = Child(top, 1, 0, 0, 10, 10);
    EXPECT_FALSE(IsWindowVisible(child));
    // A child created with WS_VISIBLE under a hidden parent keeps the style bit but is not
    // visible.
    EXPECT_TRUE(GetWindowLongPtr(child, GWL_STYLE) & WS_VISIBLE);
}

TEST_F(WindowTest, AStyleChangedWhileTheWindowIsCreatedKeepsItShown)
{
    HWND top = Top(0, 0, 100, 100);
    // As a control's creation adds styles of its own: the style read back then has no WS_VISIBLE yet.
    recorder.handlers[WM_CREATE] = [](HWND hwnd, WPARAM, LPARAM)
    {
        // Adds the 0x40 bit to the style read back during creation, before WS_VISIBLE is part of
        // it.
        SetWindowLongPtr(hwnd, GWL_STYLE, GetWindowLongPtr(hwnd, GWL_STYLE) | 0x40);
        return LRESULT{0};
    };
    HWND child = Child(top, 1, 0, 0, 10, 10);
    // Removed so that windows made later in the test do not run this handler.
    recorder.handlers.erase(WM_CREATE);
    EXPECT_TRUE(IsWindowVisible(child));
    // The window keeps both the bit added during creation and WS_VISIBLE.
    EXPECT_EQ(GetWindowLongPtr(child, GWL_STYLE) & (WS_VISIBLE | 0x40), WS_VISIBLE | 0x40);
}

TEST_F(WindowTest, AMoveByTheDesktopReachesTheWindow)
{
    HWND top = Top(10, 10, 50, 40);
    recorder.log.clear();
    // As a window manager would place the window.
    platform::window::HostWidgetOf(top)->move(300, 200);
    // The move made on the widget reaches the window as WM_MOVE once the queue is pumped.
    ASSERT_TRUE(PumpUntil([&] { return recorder.Count(top, WM_MOVE) > 0; }));
    RECT r;
    GetWindowRect(top, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    // The window rect follows the new position and keeps its width of 50.
    EXPECT_EQ(r.right - r.left, 50);
}

TEST_F(WindowTest, MessageBoxAnswersFromItsHookAndTellsWhatItShows)
{
    HWND owner = Top();
    std::string seen;
    platform::window::SetMessageBoxHook(
        [&](HWND o, const char* text, const char* caption, UINT type)
        {
            seen = std::string(caption) + ": " + text + (o == owner ? " (owned)" : "");
            // The hook answers in place of a real box: No for yes/no boxes and OK for any other
            // type.
            return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
        });
    EXPECT_EQ(MessageBox(owner, "Create the folder?", "Brevicam", MB_YESNO | MB_ICONQUESTION), IDNO);
    // The hook receives the caption, the text and the owner handle exactly as given to MessageBox.
    EXPECT_EQ(seen, "Brevicam: Create the folder? (owned)");
    // Cleared so that later message boxes do not reach this hook, whose captures refer to this
    // test's locals.
    platform::window::SetMessageBoxHook(nullptr);
}
