// The end of the session and system sleep, told to the top-level windows as the system's messages: a
// termination signal becomes WM_QUERYENDSESSION and WM_ENDSESSION, logind's PrepareForSleep becomes
// WM_POWERBROADCAST. A logind delay lock lets the windows finish (a recording's file) before the
// machine sleeps. After WM_ENDSESSION the program ends whatever modal loop runs, as the system ends the
// process after that message. The loss of the X server, on which Qt ends the process with exit(), ends
// the session the same way first, when Qt says that its connection broke, and the process then ends from
// there once what must outlive the windows has finished.

#include "platform/win/Blocking.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "platform/window/WindowInternal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>

#if BREVICAM_HAVE_XCB
#include <xcb/xcb.h>
#endif
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
int g_signalPipe[2] = {-1, -1};
int g_endWatchPipe[2] = {-1, -1};

/// How long the windows' own end may take after a termination signal before the process ends without
/// them (after the end's wait for a recording's file).
constexpr auto kLongestSignalledEnd = std::chrono::seconds(20);

void OnTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the user-interface thread reads the first pipe, the end's
    // watchdog the second.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    [[maybe_unused]] const ssize_t told = ::write(g_endWatchPipe[1], &byte, 1);
}

std::mutex g_endWaitLock;
std::function<bool()> g_endOfProcessWait;
/// The windows' end has come: the program's run returned and ends the process itself.
std::atomic<bool> g_orderlyEnd{false};

/// Waits for what must outlive the windows (SetEndOfProcessWait); whether it finished.
bool WaitForWhatOutlivesTheWindows()
{
    // The windows are gone (or the display with them): this is the program's end, where a recording's file
    // is finished rather than cut.
    const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
    std::function<bool()> wait;
    {
        std::lock_guard lock(g_endWaitLock);
        wait = g_endOfProcessWait;
    }
    return !wait || wait();
}

[[noreturn]] void EndNow(int status, bool finished)
{
    // What did not finish in time is lost: the end is no success then.
    if (!finished)
        std::fputs("brevicam: ending before what still runs has finished.\n", stderr);
    std::fflush(nullptr);
    std::_Exit(finished ? status : EXIT_FAILURE);
}

/// The watchdog's part once it has been set off: after `bound`, the process ends however far the windows'
/// end got. A recording's file that is still being finished is not cut: the end's own wait, which goes on
/// for as long as the file's folder holds it back, comes first. When the windows' end got there meanwhile,
/// its last steps have another `bound`.
[[noreturn]] void EndAfter(std::chrono::seconds bound)
{
    std::this_thread::sleep_for(bound);
    const bool finished = WaitForWhatOutlivesTheWindows();
    if (g_orderlyEnd.load())
        std::this_thread::sleep_for(bound);
    EndNow(EXIT_FAILURE, finished);
}

/// Ends the process should it still run a while after a termination signal: the windows' end may never
/// come (the user-interface thread, or a thread it waits for, held by a file system that stopped
/// answering), and the session manager would then kill the program without finishing a recording's file.
void StartEndWatchdog()
{
    if (::pipe2(g_endWatchPipe, O_CLOEXEC) != 0)
        return;
    try
    {
        std::thread(
            []
            {
                char byte = 0;
                while (::read(g_endWatchPipe[0], &byte, 1) < 0 && errno == EINTR)
                {
                }
                EndAfter(kLongestSignalledEnd);
            })
            .detach();
    }
    catch (...)
    {
        // Without a watchdog the end still runs; only its bound is lost.
    }
}

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

void SendToTopLevelWindows(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::vector<HWND> windows;
    EnumWindows(&CollectTopLevel, reinterpret_cast<LPARAM>(&windows));
    for (HWND hwnd : windows)
        if (IsWindow(hwnd))
            SendMessage(hwnd, message, wParam, lParam);
}

std::atomic<bool> g_sessionEnded{false};

/// Tells every top-level window that the session ends, once: they finish their work (a recording's file)
/// in their handlers. User-interface thread.
bool EndSession()
{
    if (g_sessionEnded.exchange(true))
        return false;
    // The session ends without questions: every window answers yes and then ends.
    SendToTopLevelWindows(WM_QUERYENDSESSION, 0, 0);
    SendToTopLevelWindows(WM_ENDSESSION, TRUE, 0);
    return true;
}

/// The connection to the X server broke: the server died or went away.
bool DisplayLost()
{
#if BREVICAM_HAVE_XCB
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection()) != 0;
#else
    return false;
#endif
}

QtMessageHandler g_previousMessageHandler = nullptr;
std::atomic<bool> g_displayLostEnding{false};

/// Qt's X11 plugin says that its connection broke just before it ends the process with exit(1), from the
/// user-interface thread's event handling; Xlib's handler of a lost connection is switched off, so this is
/// the one place where the loss is met. The windows end their session here, as on SIGTERM, while
/// everything still stands (no static object has gone yet), and the process ends from here once what must
/// finish has finished: this never returns into Qt's exit(). While the windows end, the message loops keep
/// out of Qt's event dispatch, which would meet the broken connection again; Qt logs what it says meanwhile
/// through its default handler only, not this one. A watchdog ends the process should the windows' end
/// never come back.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    if (!text.startsWith(QLatin1String("The X11 connection broke")) ||
        !platform::window::detail::IsUiThread() || !DisplayLost())
        return;
    // Already ending (a session ended by SIGTERM, or the program past its windows): nothing is left to
    // tell the windows; only the wait.
    if (g_displayLostEnding.exchange(true) || platform::window::IsShuttingDown() || g_sessionEnded.load())
        platform::window::detail::EndOfTheProcess(EXIT_FAILURE, false);
    static constexpr auto kLongestEnd = std::chrono::seconds(15);
    try
    {
        std::thread([] { EndAfter(kLongestEnd); }).detach();
    }
    catch (...)
    {
        // Without a watchdog the end still runs; only its bound is lost.
    }
    std::fprintf(stderr, "brevicam: the display went away; finishing what runs before ending.\n");
    EndSession();
    platform::window::detail::EndOfTheProcess(EXIT_FAILURE, false);
}

/// Ends every modal loop and popup of the user-interface thread: WM_QUIT ends each message loop, which
/// passes it on to the loop outside it; Qt's own popups (menus) are closed.
void EndModalLoops()
{
    for (int i = 0; i < 16; ++i)
    {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            break;
        popup->close();
    }
    PostQuitMessage(0);
}

class SessionWatcher : public QObject
{
    Q_OBJECT
public:
    SessionWatcher()
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0)
        {
            StartEndWatchdog();
            m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &SessionWatcher::OnSignal);
            struct sigaction action
            {
            };
            action.sa_handler = &OnTerminationSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(SIGTERM, &action, nullptr);
            sigaction(SIGHUP, &action, nullptr);
        }
        QDBusConnection bus = QDBusConnection::systemBus();
        if (bus.isConnected() &&
            bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                        "PrepareForSleep", this, SLOT(OnPrepareForSleep(bool))))
            TakeSleepDelay();
    }

private slots:
    void OnSignal()
    {
        char bytes[16];
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0)
        {
        }
        if (!EndSession())
            return;
        // A message box or dialog left open would keep the program waiting for an answer nobody gives.
        EndModalLoops();
    }

    void OnPrepareForSleep(bool sleeping)
    {
        if (sleeping)
        {
            SendToTopLevelWindows(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
            m_sleepDelay = QDBusUnixFileDescriptor(); // done: the machine may sleep
        }
        else
        {
            TakeSleepDelay();
            SendToTopLevelWindows(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
        }
    }

private:
    void TakeSleepDelay()
    {
        QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", QDBusConnection::systemBus());
        QDBusReply<QDBusUnixFileDescriptor> reply =
            manager.call("Inhibit", "sleep", "Brevicam", "Finishing the file being recorded", "delay");
        if (reply.isValid())
            m_sleepDelay = reply.value();
    }

    QSocketNotifier* m_notifier = nullptr;
    QDBusUnixFileDescriptor m_sleepDelay;
};
} // namespace

namespace platform::window
{
void WatchSessionAndPower()
{
    static SessionWatcher* watcher = nullptr;
    if (watcher || !detail::IsUiThread())
        return;
    watcher = new SessionWatcher;
    watcher->setParent(QCoreApplication::instance());
    g_previousMessageHandler = qInstallMessageHandler(&OnQtMessage);
    // Xlib ends the process at once on a lost connection, whatever thread finds it; Qt's own check (its
    // exit() on the X11 connection's error) is the one end, which runs the session's end first.
    detail::KeepXlibFromEndingTheProcess();
}

void SetEndOfProcessWait(std::function<bool()> wait)
{
    std::lock_guard lock(g_endWaitLock);
    g_endOfProcessWait = std::move(wait);
}
} // namespace platform::window

namespace platform::window::detail
{
bool DisplayLostEnding()
{
    return g_displayLostEnding.load();
}

void EndOfTheProcess(int status, bool orderly)
{
    if (orderly)
        g_orderlyEnd.store(true);
    const bool finished = WaitForWhatOutlivesTheWindows();
    if (orderly && finished)
        return;
    EndNow(status, finished);
}
} // namespace platform::window::detail

#include "Session_qt.moc"
