// The brevicam program: the application object theApp runs everything from its InitInstance.

#include "brevicam/ui/BrevicamApp.h"
#include "platform/dshow/Presentation.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/registry/Registry.h"
#include "platform/wave/MMSystem.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/window/WinApp.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>

namespace
{
constexpr unsigned kLeftBehindWaitMs = 2000;
constexpr unsigned kSettingsReadBoundMs = 5000;
} // namespace

int main(int argc, char** argv)
{
    // The settings are read on the store's writer thread while the program starts (waited for below).
    platform::registry::ReadAll(0);
    // A file that reaches the user's size limit (ulimit -f) must not end the program, and a recording with
    // it: the write fails with EFBIG instead, which ends the recording with a message of its own.
    std::signal(SIGXFSZ, SIG_IGN);
    // Docked windows need absolute positions, which Wayland does not give: run through XWayland unless
    // the user chose a platform. Before the sound server's connection starts: its thread reads the
    // environment as it connects, and a new name moves the environment under a reader.
    if (std::getenv("WAYLAND_DISPLAY") && std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The sound server's first answer comes while the program starts, so that the windows' first look at
    // the microphones finds them; nothing waits for it. Not before SIGXFSZ is ignored: the connection's
    // shared memory is a file, which a small size limit would otherwise end the program on.
    platform::wave::ConnectSoundServer();
    // Every thread that allocates would otherwise reserve a malloc arena of 64 MB of address space (up to
    // eight per processor): an idle instance reserved 1.7 GB that way, and did not start under a 2 GB
    // address-space limit. The few threads that allocate often share four well enough. A user's own
    // MALLOC_ARENA_MAX still decides.
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 4);
    platform::VirtualCamera::EnableFromEnvironment();
    std::string missing;
    if (!platform::dshow::CheckElementFactories(&missing))
        std::fprintf(stderr,
                     "brevicam: the GStreamer element \"%s\" is not installed; the webcam cannot be used.\n",
                     missing.c_str());
    // The application object lives in the windows' library; naming it here links it into the program.
    CWinApp* const app = &theApp;
    if (app != AfxGetApp())
        return EXIT_FAILURE;
    // The windows and their language are made from the settings, so they are waited for here, before the
    // window layer starts: this thread becomes the window's only as it does, and no window waits on it yet.
    // A folder that does not answer within the bound leaves the windows the defaults, which the store then
    // never saves over the user's settings.
    platform::registry::ReadAll(kSettingsReadBoundMs);
    const int code = AfxWinMain(argc, argv);
    const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
    // The windows' last changes of the settings are saved behind them: they reach the file before the end,
    // unless the settings folder does not answer within the bound.
    if (!platform::registry::EndSaves(kLeftBehindWaitMs))
        std::fputs("brevicam: the settings folder does not answer; the last changes of the settings are not "
                   "saved.\n",
                   stderr);
    // Work left behind on a file system that stopped answering, or still finishing, gets a moment to end
    // before the static objects it may use go. One held longer does not hold the end, and the static objects
    // stay: the process ends without their destructors, which would run under its feet. The settings were
    // saved above; only what the C library still buffers is written out.
    if (!platform::DetachedWorkEnded(kLeftBehindWaitMs))
    {
        std::fputs(
            "brevicam: work held by a folder or device that does not answer is left behind at the end.\n",
            stderr);
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // The sound server's connection posts to windows from a thread of its own: it ends before the window
    // layer's static objects go.
    platform::wave::EndSoundServerConnection();
    return code;
}
