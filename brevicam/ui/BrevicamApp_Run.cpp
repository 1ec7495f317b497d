// The part of the start-up that runs the program: the capture controller and the main dialog.

#include "BrevicamApp.h"
#include "BrevicamDlg.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/window/Extras.h"
#include "resources/brevicam/resource.h"

namespace
{
/// How long the end of the process waits for a recording's file still being finished, within the 15 s
/// that the end after a lost display is given.
constexpr DWORD kEndFileWaitMs = 10000;
} // namespace

void CBrevicamApp::RunMainDialog()
{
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
    // the process waits for it.
    platform::window::SetEndOfProcessWait(
        [] { return platform::dshow::WaitForFileStreamsFinished(kEndFileWaitMs); });
    dialog.DoModal();
}
