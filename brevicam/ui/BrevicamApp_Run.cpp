// The part of the start-up that runs the program: the capture controller and the main dialog.

#include "BrevicamApp.h"
#include "BrevicamDlg.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/StoppedRecordings.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/win/Blocking.h"
#include "platform/win/BlockingScopes.h"
#include "platform/window/Extras.h"
#include "resources/brevicam/resource.h"

#include <optional>

namespace
{
/// How long the end of the process waits for a recording's file still being finished while its folder
/// answers and the file does not change: its finishing is then held by something else. A folder that does
/// not answer holds the end for as long as it holds the file.
constexpr DWORD kEndFileWaitMs = 10000;
} // namespace

void CBrevicamApp::RunMainDialog()
{
    // Made first so that it goes last: once the windows are gone, the end of the capture and the objects
    // behind the windows may wait for the recording's file and the threads they own.
    std::optional<platform::ScopedAllowBlocking> programEnd;
    CCaptureController controller;
    controller.m_graph.DetectWebcamModel();
    g_params.Save();
    CBrevicamDlg dialog(&controller);
    m_pMainWnd = &dialog;
    // However the run ends, the application never names a dialog that is gone.
    struct MainWindowReset
    {
        CWnd*& mainWindow;
        ~MainWindowReset() { mainWindow = nullptr; }
    } reset{m_pMainWnd};
    if ((isWindowsVista() || isWindows7()) && !CParams::IsUserAdmin())
        SkinMessageBoxId(nullptr, IDS_NOT_ADMINISTRATOR, CParams::GetAppTitle(), MB_ICONEXCLAMATION);
    platform::window::WatchSessionAndPower();
    // A recording's file is finished in the background, also after the windows have gone: every end of
    // the process waits for it, also for a folder that stopped answering, which would otherwise lose what
    // it still holds back.
    platform::window::SetEndOfProcessWait([] { return WaitForStoppedRecordings(kEndFileWaitMs); });
    dialog.DoModal();
    programEnd.emplace(platform::BlockingScope::ProgramEnd);
    CBrevicamDlg::EndCaptureAfterWindows(controller);
}
