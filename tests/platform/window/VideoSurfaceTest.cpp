// The live-video surface on a real X server: frames put from another thread reach the screen over the
// window's client area without a paint of the window, and the surface follows the window; the loss of the
// server ends the process through the windows' session end. The process starts a private X server (Xvfb)
// and runs Qt on it; without Xvfb the tests are skipped.
#include "platform/window/VideoSurface.h"

#include "WindowTestSupport.h"

#include "platform/window/Extras.h"
#include "platform/window/QtHost.h"

#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace window_test;

namespace
{
/// Starts Xvfb for the whole process before the first window makes the Qt application, and has Qt use it.
class XServer : public ::testing::Environment
{
public:
    void SetUp() override
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0)
        {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd in{fds[0], POLLIN, 0};
        while (poll(&in, 1, 20000) > 0)
        {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty())
            return;
        display = ":" + number;
        pid = m_pid;
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    void TearDown() override
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    static inline std::string display;
    static inline pid_t pid = -1;

private:
    pid_t m_pid = -1;
};
const auto* const g_server = ::testing::AddGlobalTestEnvironment(new XServer);

/// A frame of `width` x `height` in one colour (bytes B, G, R, X), its rows padded as a pipeline's may be.
struct Frame
{
    Frame(int w, int h, BYTE blue, BYTE green, BYTE red) : width(w), height(h), stride(w * 4 + 16)
    {
        pixels.resize(static_cast<size_t>(stride) * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                BYTE* p = &pixels[static_cast<size_t>(y) * static_cast<size_t>(stride) +
                                  static_cast<size_t>(x) * 4];
                p[0] = blue;
                p[1] = green;
                p[2] = red;
            }
    }
    bool PutInto(HWND hwnd, const RECT& destination) const
    {
        return platform::window::PutVideoFrame(hwnd, pixels.data(), width, height, stride,
                                               {0, 0, width, height}, destination);
    }
    int width;
    int height;
    int stride;
    std::vector<BYTE> pixels;
};

class VideoSurfaceTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        if (XServer::display.empty())
            GTEST_SKIP() << "no Xvfb to run on";
        WindowFixture::SetUp();
        m_screen = XOpenDisplay(XServer::display.c_str());
        ASSERT_NE(m_screen, nullptr);
    }
    void TearDown() override
    {
        if (m_screen)
            XCloseDisplay(m_screen);
        WindowFixture::TearDown();
    }

    /// The colour on the screen at client point `p` of `hwnd`, as 0xRRGGBB.
    unsigned long ScreenColour(HWND hwnd, POINT p)
    {
        ClientToScreen(hwnd, &p);
        XImage* image = XGetImage(m_screen, DefaultRootWindow(m_screen), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xFFFFFFFF;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }
    /// Handles messages until the screen shows `colour` at `p` of `hwnd`; false when it never does.
    bool ScreenShows(HWND hwnd, POINT p, unsigned long colour)
    {
        return PumpUntil([&] { return ScreenColour(hwnd, p) == colour; }, 5000);
    }

    Display* m_screen = nullptr;
};

TEST_F(VideoSurfaceTest, FramesFromAnotherThreadReachTheScreenWithoutAPaint)
{
    HWND top = Top(0, 0, 400, 300);
    HWND video = Child(top, 1, 40, 30, 320, 240);
    ASSERT_TRUE(PumpUntil([&] { return platform::window::HostWidgetOf(top)->isVisible(); }));
    ASSERT_TRUE(platform::window::CreateVideoSurface(video));
    // The window's own first paint, which a loaded machine can hold back past this point, is not the frame's.
    PumpUntil([&] { return recorder.Count(video, WM_PAINT) > 0; }, 10000);
    recorder.log.clear();

    const Frame orange(320, 240, 0x20, 0x80, 0xE0);
    bool put = false;
    std::thread streaming([&] { put = orange.PutInto(video, {0, 0, 320, 240}); });
    streaming.join();
    EXPECT_TRUE(put);
    EXPECT_TRUE(ScreenShows(video, {0, 0}, 0xE08020));
    EXPECT_TRUE(ScreenShows(video, {319, 239}, 0xE08020));
    EXPECT_EQ(recorder.Count(video, WM_PAINT), 0) << "the frame was not drawn through the window's paint";
    EXPECT_NE(platform::window::ClientImage(video).pixel(10, 10) & 0xFFFFFF, 0xE08020u);

    // A smaller picture in the middle: black bands beside it.
    const Frame blue(240, 240, 0xC0, 0x40, 0x10);
    EXPECT_TRUE(blue.PutInto(video, {40, 0, 280, 240}));
    EXPECT_TRUE(ScreenShows(video, {40, 100}, 0x1040C0));
    EXPECT_TRUE(ScreenShows(video, {10, 100}, 0x000000));
    EXPECT_TRUE(ScreenShows(video, {300, 100}, 0x000000));

    platform::window::DestroyVideoSurface(video);
}

TEST_F(VideoSurfaceTest, SurfaceFollowsItsWindowAndStepsAsideWhenAsked)
{
    HWND top = Top(0, 0, 400, 300);
    HWND video = Child(top, 1, 10, 10, 160, 120);
    ASSERT_TRUE(PumpUntil([&] { return platform::window::HostWidgetOf(top)->isVisible(); }));
    ASSERT_TRUE(platform::window::CreateVideoSurface(video));
    ASSERT_TRUE(platform::window::CreateVideoSurface(video)) << "a second renderer shares the surface";
    const Frame green(160, 120, 0x30, 0xD0, 0x30);

    SetWindowPos(video, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(green.PutInto(video, {0, 0, 160, 120}));
    EXPECT_TRUE(ScreenShows(video, {80, 60}, 0x30D030)) << "drawn where the window now is";

    EXPECT_FALSE(green.PutInto(video, {0, 0, 320, 240})) << "the surface does not scale: the caller draws";

    ShowWindow(video, SW_HIDE);
    EXPECT_TRUE(green.PutInto(video, {0, 0, 160, 120})) << "nothing to draw while hidden";
    ShowWindow(video, SW_SHOW);

    platform::window::ShowVideoSurface(video, false);
    EXPECT_FALSE(green.PutInto(video, {0, 0, 160, 120})) << "hidden on request: the window paints instead";
    platform::window::ShowVideoSurface(video, true);
    EXPECT_TRUE(green.PutInto(video, {0, 0, 160, 120}));

    platform::window::DestroyVideoSurface(video);
    EXPECT_TRUE(green.PutInto(video, {0, 0, 160, 120})) << "the other renderer still has it";
    platform::window::DestroyVideoSurface(video);
    EXPECT_FALSE(green.PutInto(video, {0, 0, 160, 120}));
}

TEST_F(VideoSurfaceTest, SurfaceGoesWithItsWindowIntoAnotherTopLevelWindow)
{
    HWND first = Top(0, 0, 300, 300);
    HWND second = Top(400, 0, 300, 300);
    HWND video = Child(first, 1, 20, 20, 100, 80);
    ASSERT_TRUE(PumpUntil([&] { return platform::window::HostWidgetOf(second)->isVisible(); }));
    ASSERT_TRUE(platform::window::CreateVideoSurface(video));
    const Frame red(100, 80, 0x10, 0x10, 0xF0);

    SetParent(video, second);
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(red.PutInto(video, {0, 0, 100, 80}));
    EXPECT_TRUE(ScreenShows(video, {50, 40}, 0xF01010));
    POINT onScreen{50, 40};
    ClientToScreen(video, &onScreen);
    EXPECT_GE(onScreen.x, 400) << "the window is in the second top-level window now";
    platform::window::DestroyVideoSurface(video);
}

// The X server goes away while the surface shows a frame: the thread that puts the frames meets the loss
// first, then the user-interface thread. The windows end their session, as on SIGTERM: a loop of their
// own runs in that end and the surface is let go, as the program's windows do; then what must finish is
// waited for, and the process ends with a failure status. Neither the X11 plugin's exit() nor Xlib's own
// end may cut that short, nor may a call on the dead connection wait for ever. The loss ends the process:
// it runs in a child.
TEST_F(VideoSurfaceTest, TheLossOfTheServerEndsTheSessionAndWaitsForWhatMustFinishBeforeTheProcessEnds)
{
    const auto loseTheServer = [this]
    {
        HWND top = Top(0, 0, 400, 300);
        HWND video = Child(top, 1, 40, 30, 320, 240);
        if (!PumpUntil([&] { return platform::window::HostWidgetOf(top)->isVisible(); }) ||
            !platform::window::CreateVideoSurface(video))
            std::_Exit(3);
        // As the program does, once the application and its connection are up.
        platform::window::WatchSessionAndPower();
        platform::window::SetEndOfProcessWait(
            []
            {
                std::fputs("what must finish has finished\n", stderr);
                return true;
            });
        const Frame orange(320, 240, 0x20, 0x80, 0xE0);
        if (!orange.PutInto(video, {0, 0, 320, 240}) || !ScreenShows(video, {0, 0}, 0xE08020))
            std::_Exit(4);
        recorder.handlers[WM_ENDSESSION] = [video](HWND hwnd, WPARAM, LPARAM) -> LRESULT
        {
            // Another thread's message (the capture graph's, in the program) wakes the loop.
            std::thread([hwnd] { PostMessage(hwnd, WM_USER, 0, 0); }).join();
            PumpUntil([] { return false; }, 200);
            std::fputs("a loop ran in the end of the session\n", stderr);
            platform::window::DestroyVideoSurface(video);
            std::fputs("the surface went\n", stderr);
            return 0;
        };
        ::kill(XServer::pid, SIGKILL);
        ::waitpid(XServer::pid, nullptr, 0);
        std::thread streaming([&] { orange.PutInto(video, {0, 0, 320, 240}); });
        streaming.join();
        PumpUntil([] { return false; }, 60000);
        std::fputs("the process outlived its display\n", stderr);
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(loseTheServer(), ::testing::ExitedWithCode(EXIT_FAILURE),
                "display went away.*a loop ran in the end of the session\n"
                "the surface went\nwhat must finish has finished\n");
}
} // namespace
