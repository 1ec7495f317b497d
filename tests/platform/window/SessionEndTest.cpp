#include "WindowTestSupport.h"

#include "platform/window/Wnd.h"
#include "tests/support/OwnProcess.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::vector<std::string> g_events;

/// A top-level window that ends its work when the session ends, as the program's main window does.
class EndingWindow : public CWnd
{
public:
    afx_msg BOOL OnQueryEndSession()
    {
        g_events.push_back("query end");
        return TRUE;
    }
    afx_msg void OnEndSession(BOOL ending)
    {
        g_events.push_back(ending ? "session ends" : "session goes on");
    }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(EndingWindow, CWnd)
ON_WM_QUERYENDSESSION()
ON_WM_ENDSESSION()
END_MESSAGE_MAP()

// A termination signal that comes while a message box waits for its answer inside the main window's own
// modal loop: the windows end their session, and then every loop ends, the box's first, so that the program
// ends instead of waiting for an answer nobody gives. One case per process: the session ends once, and the
// signal's watchdog ends the process a while later; among other tests it runs in a child process of its own.
TEST(SessionEndTest, ATerminationSignalEndsTheSessionAndThenEveryModalLoopOpenAtIt)
{
    if (!testing_support::RunsInOwnProcess())
        return;
    EndingWindow main;
    ASSERT_TRUE(main.CreateEx(0, AfxRegisterWndClass(0), "main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 200, 100),
                              nullptr, 0));
    platform::window::WatchSessionAndPower();

    platform::window::PostToUiThread(
        [&main]
        {
            // Raised from inside the box's loop, once it runs.
            platform::window::PostToUiThread([] { std::raise(SIGTERM); });
            ::MessageBox(main.GetSafeHwnd(), "Keep going?", "Question", MB_YESNO);
            g_events.push_back("box closed");
        });

    // Should the loops never end, the test ends them itself after a bound and fails.
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool timedOut = false;
    std::thread watchdog(
        [&]
        {
            std::unique_lock guard(lock);
            if (!ended.wait_for(guard, std::chrono::seconds(20), [&] { return done; }))
            {
                timedOut = true;
                platform::window::PostToUiThread([] { ::PostQuitMessage(0); });
            }
        });
    main.RunModalLoop(0);
    {
        std::lock_guard guard(lock);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    // A second loop after the watchdog's quit, should the first have ended only the box.
    if (timedOut)
        main.RunModalLoop(0);

    EXPECT_FALSE(timedOut) << "a modal loop outlived the end of the session";
    EXPECT_EQ(g_events, (std::vector<std::string>{"query end", "session ends", "box closed"}));
    MSG quit;
    while (::PeekMessage(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    {
    }
    main.DestroyWindow();
}
} // namespace
