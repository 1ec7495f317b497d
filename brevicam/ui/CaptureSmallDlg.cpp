/*
 * Runs the compact capture window shown in full screen. It places and skins the controls and lets
 * the mode buttons and the resolution list change the controller's mode and size. A press of the
 * capture button becomes a shot, a burst, a self-timer shot or a recording, but only after the
 * capture folders are restored and the photo or record folder is looked at on workers; their
 * answers reach ContinueAfterFolders and then CaptureWithFolders through callbacks. Two timers
 * post WM_TICK and WM_DEVICE_CHECK to the window: the tick counts a burst countdown and its
 * frames, a self-timer delay or a recording clock in m_nElapsedMs, and the device check enables
 * the capture button. While attached, Update receives the controller's program and video states
 * and sets the buttons, list, clock and REC indicator to match.
 */
#include "brevicam/ui/CaptureSmallDlg.h"

#include "Controls/ControlLayout.h"
#include "brevicam/capture/CaptureController.h"
#include "brevicam/capture/DeviceGraph.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/core/StartupObjects.h"
#include "brevicam/core/WndMediator.h"
#include "brevicam/ui/CaptureFolderCheck.h"
#include "brevicam/ui/CaptureSteps.h"
#include "brevicam/ui/FullscreenWnd.h"
#include "brevicam/ui/ResChangeDlg.h"
#include "brevicam/ui/ResolutionChoice.h"
#include "platform/ostrago/Ostrago.h"
#include "resources/brevicam/resource.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace
{
// A light grey (COLORREF is 0x00BBGGRR and all three channels are equal), shared by the captions,
// the clock and the REC label.
constexpr COLORREF kCaptionInk = 0xDCDCDC;
constexpr int kToolTipWidth = 200;
// kListWidth is both the list's width in kLayout and the width SetUpControls gives it without a
// right-to-left layout; the mirrored layout gets the wider value.
constexpr int kListWidth = 167;
constexpr int kListWidthMirrored = 185;
constexpr int kListHeight = 25;
// Width of the list's edit face, which SetUpControls measures from one pixel right of the edit
// rectangle's left edge.
constexpr int kListFaceWidth = 142;
constexpr int kListFaceWidthMirrored = 157;
/// The model whose picture is repainted at once when a recording starts or stops.
constexpr int kRepaintModel = 18;

// In pixels of the 208 x 246 background: the mode captions and buttons under the title strip, the list,
// then the capture caption with the countdown, the clock and the REC indicator beside the capture button.
constexpr ControlPlace kLayout[] = {
    {IDC_SMALL_MODE_CAPTION, 10, 8, 154, 25},
    {IDC_SMALL_PHOTO, 10, 38, 42, 44},
    {IDC_SMALL_BURST, 57, 38, 42, 44},
    {IDC_SMALL_TIMER, 104, 38, 42, 44},
    {IDC_SMALL_VIDEO, 151, 38, 42, 44},
    {IDC_SMALL_RESOLUTION_CAPTION, 6, 86, 200, 25},
    {IDC_SMALL_RESOLUTION, 10, 110, kListWidth, kListHeight},
    {IDC_SMALL_CAPTURE_CAPTION, 6, 142, 150, 70},
    {IDC_SMALL_CAPTURE, 146, 176, 56, 56},
    {IDC_SMALL_COUNTDOWN, 10, 172, 20, 20},
    {IDC_SMALL_CHRONO, 36, 174, 100, 16},
    {IDC_SMALL_REC_DOT, 10, 206, 12, 12},
    {IDC_SMALL_REC_LABEL, 26, 203, 80, 18},
};

// Each table holds the four image ids that LoadFour passes to LoadImages in this order; each of
// the four mode buttons repeats its first id as its fourth.
constexpr UINT kPhotoImages[] = {8898, 8899, 8900, 8898};
constexpr UINT kBurstImages[] = {771, 772, 773, 771};
constexpr UINT kTimerImages[] = {774, 775, 776, 774};
constexpr UINT kVideoImages[] = {777, 778, 779, 777};
constexpr UINT kCaptureImages[] = {449, 450, 451, 452};

// The parameter is a reference to an array of exactly four, so a table of any other length does
// not compile.
void LoadFour(CGdipButton& button, const UINT (&images)[4])
{
    button.LoadImages(images[0], images[1], images[2], images[3]);
}

// Gives a caption the look shared by all three captions (transparent, bold 9-point Arial in
// kCaptionInk), then sets its text.
void Caption(CLabel& label, const CString& text)
{
    label.SetTransparent(TRUE);
    label.SetFontName("Arial");
    label.SetFontSize(9);
    label.SetFontBold(TRUE);
    label.SetTextColor(kCaptionInk);
    label.SetText(text);
}
} // namespace

IMPLEMENT_DYNAMIC(CCaptureSmallDlg, CTransparentDialogBase)

BEGIN_MESSAGE_MAP(CCaptureSmallDlg, CTransparentDialogBase)
ON_BN_CLICKED(IDC_SMALL_CAPTURE, OnCapture)
ON_BN_CLICKED(IDC_SMALL_PHOTO, OnPhotoMode)
ON_BN_CLICKED(IDC_SMALL_BURST, OnBurstMode)
ON_BN_CLICKED(IDC_SMALL_TIMER, OnTimerMode)
ON_BN_CLICKED(IDC_SMALL_VIDEO, OnVideoMode)
ON_CBN_SELCHANGE(IDC_SMALL_RESOLUTION, OnResolutionChange)
ON_WM_DESTROY()
ON_MESSAGE(WM_TICK, OnTick)
ON_MESSAGE(WM_DEVICE_CHECK, OnDeviceCheck)
END_MESSAGE_MAP()

CCaptureSmallDlg::CCaptureSmallDlg() : CTransparentDialogBase(kBackgroundPng), m_pToolTip(new CToolTipCtrl)
{
    m_bMovable = FALSE;
    // LoadText reads every string from this instance, so it is set before any control is set up.
    m_hResourceInstance = AppResourceInstance();
    // The template's resolution list is a combo box, whose class must exist before the window does.
    InitComboBoxClass();
}

// The object can be destroyed while its window is still open: the timers are aimed at nothing
// first, then the notice is ended, the subjects are left and the window is destroyed, with the
// tool tip freed last.
CCaptureSmallDlg::~CCaptureSmallDlg()
{
    // The timers' threads end before the window and the fields they reach go.
    m_tickTimer.SetTarget(nullptr, 0);
    m_deviceTimer.SetTarget(nullptr, 0);
    EndOpenNotice();
    // Leaving both subjects here means the controller no longer calls Update on an object about to
    // be freed.
    Detach();
    if (m_hWnd && ::IsWindow(m_hWnd))
        DestroyWindow();
    delete m_pToolTip;
}

// Binds each control field to its id in template 870; the skinned control classes only reach their
// windows after this exchange has run.
void CCaptureSmallDlg::DoDataExchange(CDataExchange* dx)
{
    CTransparentDialogBase::DoDataExchange(dx);
    DDX_Control(dx, IDC_SMALL_MODE_CAPTION, m_modeCaption);
    DDX_Control(dx, IDC_SMALL_RESOLUTION_CAPTION, m_resolutionCaption);
    DDX_Control(dx, IDC_SMALL_CAPTURE_CAPTION, m_captureCaption);
    DDX_Control(dx, IDC_SMALL_PHOTO, m_photoButton);
    DDX_Control(dx, IDC_SMALL_BURST, m_burstButton);
    DDX_Control(dx, IDC_SMALL_TIMER, m_timerButton);
    DDX_Control(dx, IDC_SMALL_VIDEO, m_videoButton);
    DDX_Control(dx, IDC_SMALL_CAPTURE, m_captureButton);
    DDX_Control(dx, IDC_SMALL_CHRONO, m_chrono);
    DDX_Control(dx, IDC_SMALL_REC_LABEL, m_recLabel);
    DDX_Control(dx, IDC_SMALL_RESOLUTION, m_resolutionList);
    DDX_Control(dx, IDC_SMALL_REC_DOT, m_recDot);
    DDX_Control(dx, IDC_SMALL_COUNTDOWN, m_countdown);
}

// If the id is missing from the instance, LoadString fails and the returned string is empty.
CString CCaptureSmallDlg::LoadText(UINT id) const
{
    CString text;
    text.LoadString(m_hResourceInstance, id);
    return text;
}

// ---------------------------------------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------------------------------------

BOOL CCaptureSmallDlg::OnInitDialog()
{
    // Runs first because the MFC dialog initialization performs the data exchange, and every
    // control used below must already be bound.
    CTransparentDialogBase::OnInitDialog();
    // The timers can only be aimed at the window once its handle exists; the destructor aims them
    // back at nothing.
    m_tickTimer.SetTarget(m_hWnd, WM_TICK);
    m_deviceTimer.SetTarget(m_hWnd, WM_DEVICE_CHECK);
    PlaceControls(*this, kLayout);
    SetUpToolTips();
    SetUpControls();

    FillResolutionList();
    m_chrono.SetController(m_pController);
    // Shows the m_nElapsedMs that was handed over, so a series that was continued resumes its
    // clock and countdown at the same count.
    ShowElapsed();

    // Mode 3 is video (OnVideoMode chooses it), and it is the only mode in which the REC label
    // shows.
    const int mode = g_params.GetCamMode();
    if (mode == 3)
        ShowRecordIndicator(false);
    else
    {
        m_recLabel.ShowWindow(SW_HIDE);
        m_recDot.ShowWindow(SW_HIDE);
    }

    // m_bAttached keeps this window attached to each subject at most once; Detach clears the flag.
    if (m_pController && !m_bAttached)
    {
        m_bAttached = true;
        m_pController->m_pVideoState->Attach(this);
        m_pController->m_pProgState->Attach(this);
    }
    g_bCaptureSmallDlgReenable = 0;
    g_bSmallDlgButtonsRestored = 1;

    // Checks the button whose index equals the mode; a mode outside 0 to 3 leaves all four
    // unchecked.
    CGdipButton* modes[] = {&m_photoButton, &m_burstButton, &m_timerButton, &m_videoButton};
    for (int i = 0; i < 4; ++i)
        modes[i]->SetCheck(i == mode ? BST_CHECKED : BST_UNCHECKED);
    if (mode == 3)
    {
        // Graph mode 1 is the test OnCapture and OnVideoState also use for a recording that runs.
        const bool recording = m_pController && m_pController->m_graph.GetGraphMode() == 1;
        ShowRecordIndicator(recording);
        m_recLabel.ShowWindow(SW_SHOW);
        if (!recording)
            m_chrono.Display(0);
    }
    else
        m_recLabel.ShowWindow(SW_HIDE);

    // The countdown stays visible only when a handed-over series still has the tick timer
    // counting.
    if (!m_bTimerRunning)
        m_countdown.ShowWindow(SW_HIDE);
    DrawLayeredBackground();
    return TRUE;
}

void CCaptureSmallDlg::SetUpControls()
{
    CString resolution = LoadText(IDS_RESOLUTION_SELECTION);
    // One line here: the line break becomes a space, unless a space stands before it already.
    const int lineBreak = resolution.Find('\n');
    // Example: "Resolution\nchoice" becomes "Resolution choice", while "Resolution \nchoice" loses
    // the break instead of gaining a second space; the test lineBreak > 0 keeps index -1 from
    // being read.
    if (lineBreak > 0 && resolution[lineBreak - 1] == ' ')
        resolution.Delete(lineBreak);
    else if (lineBreak >= 0)
        resolution.SetAt(lineBreak, ' ');
    Caption(m_modeCaption, LoadText(IDS_MODE_SELECTION));
    Caption(m_resolutionCaption, resolution);
    Caption(m_captureCaption, LoadText(IDS_CAPTURE_CAPTION));

    LoadFour(m_photoButton, kPhotoImages);
    LoadFour(m_burstButton, kBurstImages);
    LoadFour(m_timerButton, kTimerImages);
    LoadFour(m_videoButton, kVideoImages);
    LoadFour(m_captureButton, kCaptureImages);

    // Some sizes depend on whether the dialog is mirrored for a right-to-left language.
    const bool mirrored = (GetExStyle() & WS_EX_LAYOUTRTL) != 0;
    m_resolutionList.SetSkin(623, 622, 624, 12);
    try
    {
        m_resolutionList.SetVScrollSkin(602, 785, 784, 600, 690, 598);
    }
    catch (const std::exception&)
    {
        // A list without its popup keeps the plain scroll bar.
    }
    // Example: with the edit rectangle from 4 to 150, the face spans 5 to 147 (142 wide), inset
    // two pixels from the top and bottom.
    const CRect& edit = m_resolutionList.GetEditRectangle();
    const CRect face(edit.left + 1, edit.top + 2,
                     edit.left + 1 + (mirrored ? kListFaceWidthMirrored : kListFaceWidth), edit.bottom - 2);
    m_resolutionList.SetEditRectangle(&face);
    m_resolutionList.SetIndentation(1);
    m_resolutionList.SetBackColor(0xE3E3E3);
    m_resolutionList.SetBackHighlight(0x8A8A8A);
    m_resolutionList.SetFont("Arial", 14, 5);
    m_resolutionList.SetFontColor(0xFFFFFF);
    m_resolutionList.GetDrawContext().m_bFixedTextColors = 1;
    // Only the size changes; SWP_NOMOVE keeps the position that PlaceControls gave from kLayout.
    m_resolutionList.SetWindowPos(nullptr, 0, 0, mirrored ? kListWidthMirrored : kListWidth, kListHeight,
                                  SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    m_chrono.SetTransparent(TRUE);
    m_chrono.SetFontName("Arial");
    m_chrono.SetFontSize(8);
    m_chrono.SetFontBold(TRUE);
    m_chrono.SetTextColor(kCaptionInk);
}

void CCaptureSmallDlg::SetUpToolTips()
{
    // Returns without tips when there is no tool tip, when it was already created or when creation
    // fails, so a second call never adds the tools twice.
    if (!m_pToolTip || m_pToolTip->GetSafeHwnd() || !m_pToolTip->Create(this))
        return;
    m_pToolTip->SetMaxTipWidth(kToolTipWidth);
    const std::pair<CWnd*, UINT> tools[] = {
        {&m_photoButton, IDS_PHOTO_MODE_TIP},         {&m_burstButton, IDS_BURST_MODE_TIP},
        {&m_timerButton, IDS_SELF_TIMER_MODE_TIP},    {&m_videoButton, IDS_VIDEO_MODE_TIP},
        {&m_resolutionList, IDS_RESOLUTION_LIST_TIP}, {&m_captureButton, IDS_CAPTURE_TIP},
    };
    for (const auto& [control, text] : tools)
        m_pToolTip->AddTool(control, LoadText(text).GetString());
    m_pToolTip->Activate(TRUE);
}

void CCaptureSmallDlg::Detach()
{
    // A second call, or a call with no controller, does nothing, because m_bAttached is cleared
    // before the subjects are left.
    if (!m_bAttached || !m_pController)
        return;
    m_bAttached = false;
    m_pController->m_pVideoState->Detach(this);
    m_pController->m_pProgState->Detach(this);
}

// Closes a lowered-resolution notice that is still open and clears the main dialog's flag, so its
// full-screen keys are no longer held back.
void CCaptureSmallDlg::EndOpenNotice()
{
    if (!m_pOpenNotice)
        return;
    if (m_pOpenNotice->GetSafeHwnd())
        m_pOpenNotice->EndDialog(0);
    m_pOpenNotice = nullptr;
    if (m_pNoticeOpen)
        *m_pNoticeOpen = false;
}

// Only the device timer is paused here; the tick timer and the series fields are left for the
// hand-over.
void CCaptureSmallDlg::OnDestroy()
{
    Detach();
    m_deviceTimer.Pause();
    CTransparentDialogBase::OnDestroy();
    if (m_pToolTip && m_pToolTip->GetSafeHwnd())
        m_pToolTip->DestroyWindow();
    EndOpenNotice();
}

// ---------------------------------------------------------------------------------------------------------
// Hand-over and the list
// ---------------------------------------------------------------------------------------------------------

void CCaptureSmallDlg::StartTickTimer(UINT intervalMs, bool series)
{
    // Pausing before the new interval restarts the period from now instead of finishing the old
    // one.
    m_tickTimer.Pause();
    m_tickTimer.SetInterval(intervalMs);
    m_tickTimer.Start();
    // IsTimerRunning reports this mark, and OnInitDialog reads it to decide whether the countdown
    // stays visible.
    m_bTimerRunning = series ? 1 : 0;
}

void CCaptureSmallDlg::PauseTickTimer()
{
    m_tickTimer.Pause();
    m_bTimerRunning = 0;
}

void CCaptureSmallDlg::HideCountdown()
{
    if (m_countdown.GetSafeHwnd())
        m_countdown.ShowWindow(SW_HIDE);
}

// The count and the timer are taken over even without a window; the mode buttons and the display
// are only touched once the window exists.
void CCaptureSmallDlg::ContinueSeries(int elapsedMs)
{
    m_nElapsedMs = elapsedMs;
    StartTickTimer(kTickMs, true);
    if (!m_hWnd)
        return;
    EnableOtherModes(g_params.GetCamMode(), FALSE);
    ShowElapsed();
}

void CCaptureSmallDlg::ContinueRecording(DWORD startTick)
{
    m_dwRecordStartTick = startTick;
    // A start tick of 0 means no recording runs; OnTick and PS_RECORDING both treat a nonzero tick
    // as a running clock.
    if (startTick == 0)
    {
        PauseTickTimer();
        return;
    }
    StartTickTimer(kTickMs, true);
    if (m_hWnd)
        EnableOtherModes(3, FALSE);
}

void CCaptureSmallDlg::ClearSeries()
{
    PauseTickTimer();
    // A count left from a series that ended elsewhere would cut the next burst's countdown short.
    m_nElapsedMs = 0;
    HideCountdown();
}

BOOL CCaptureSmallDlg::IsResolutionListOpen()
{
    return m_resolutionList.GetSafeHwnd() && m_resolutionList.GetDroppedState();
}

void CCaptureSmallDlg::FillResolutionList()
{
    if (m_pController && m_resolutionList.GetSafeHwnd())
        ::FillResolutionList(m_resolutionList, *m_pController, m_hResourceInstance);
    UpdateListState();
}

void CCaptureSmallDlg::UpdateListState()
{
    if (!m_pController || !m_resolutionList.GetSafeHwnd())
        return;
    // The result of UpdateResolutionListState is taken as whether recording is under way, and the
    // REC indicator follows it.
    ShowRecordIndicator(UpdateResolutionListState(m_resolutionList, *m_pController));
}

void CCaptureSmallDlg::ShowRecordIndicator(bool recording)
{
    if (!m_recLabel.GetSafeHwnd())
        return;
    // With recording on, the dot bitmap is loaded and REC flashes; with it off, the dot is cleared
    // before its bitmap is deleted, and PAUSE shows without flashing.
    if (recording)
    {
        // A CBitmap holds one handle at a time, so the earlier bitmap is deleted before it is
        // loaded again.
        m_recBitmap.DeleteObject();
        m_recBitmap.LoadBitmap(IDB_REC_DOT);
        m_recDot.SetBitmap(static_cast<HBITMAP>(m_recBitmap.GetSafeHandle()));
        m_recLabel.SetText(LoadText(IDS_REC));
        m_recLabel.FlashText(TRUE, 500, -1);
    }
    else
    {
        m_recDot.SetBitmap(nullptr);
        m_recBitmap.DeleteObject();
        m_recLabel.SetText(LoadText(IDS_PAUSE));
        m_recLabel.FlashText(FALSE);
    }
    // The label's style is set again on each call, after its text.
    m_recLabel.SetTransparent(TRUE);
    m_recLabel.SetTextColor(kCaptionInk);
    m_recLabel.SetFontBold(TRUE);
    m_recLabel.SetFontSize(9);
    m_recLabel.SetFontName("Arial");
}

void CCaptureSmallDlg::OnResolutionChange()
{
    if (!m_pController)
        return;
    bool applied = false;
    try
    {
        // An exception from applying the size is only written to stderr; focus returns to the list
        // only when a size was applied.
        applied = ApplyChosenResolution(m_resolutionList, *m_pController, m_hResourceInstance);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "brevicam: %s\n", error.what());
    }
    if (applied)
        m_resolutionList.SetFocus();
}

// ---------------------------------------------------------------------------------------------------------
// Modes and capture
// ---------------------------------------------------------------------------------------------------------

void CCaptureSmallDlg::EnableOtherModes(int mode, BOOL enable)
{
    // Example: with mode 1 and enable FALSE, the photo, timer and video buttons go off while burst
    // stays on; a mode outside 0 to 3 changes all four.
    CGdipButton* modes[] = {&m_photoButton, &m_burstButton, &m_timerButton, &m_videoButton};
    for (int i = 0; i < 4; ++i)
        if (i != mode && modes[i]->GetSafeHwnd())
            modes[i]->EnableWindow(enable);
}

void CCaptureSmallDlg::EnableAllModes()
{
    for (CGdipButton* button : {&m_photoButton, &m_burstButton, &m_timerButton, &m_videoButton})
        if (button->GetSafeHwnd())
            button->EnableWindow(TRUE);
}

bool CCaptureSmallDlg::HasVideoDevice() const
{
    // A selection of -1 in the video device list means no device is selected.
    return m_pController && m_pController->m_graph.GetVideoDevices().GetSelection() >= 0;
}

void CCaptureSmallDlg::ResetCaptureButton()
{
    if (!m_captureButton.GetSafeHwnd())
        return;
    m_captureButton.SetCheck(BST_UNCHECKED);
    m_captureButton.EnableWindow(HasVideoDevice() ? TRUE : FALSE);
}

void CCaptureSmallDlg::ChooseMode(int mode)
{
    if (!m_pController)
        return;
    // Choosing a different mode clears the shown size before the controller switches; the list is
    // filled again when PS_MODE_CHANGED arrives.
    if (g_params.GetCamMode() != mode)
        m_resolutionList.SetCurSel(-1);
    try
    {
        m_pController->SetCamMode(mode);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "brevicam: %s\n", error.what());
    }
    if (!m_hWnd)
        return;
    // The clock hides on every mode choice. Video mode shows both the dot and the label, but
    // leaving it hides only the label.
    m_chrono.ShowWindow(SW_HIDE);
    if (mode == 3)
    {
        m_recLabel.ShowWindow(SW_SHOW);
        m_recDot.ShowWindow(SW_SHOW);
    }
    else
        m_recLabel.ShowWindow(SW_HIDE);
}

void CCaptureSmallDlg::OnPhotoMode()
{
    ChooseMode(0);
}

void CCaptureSmallDlg::OnBurstMode()
{
    ChooseMode(1);
}

void CCaptureSmallDlg::OnTimerMode()
{
    ChooseMode(2);
}

void CCaptureSmallDlg::OnVideoMode()
{
    ChooseMode(3);
}

void CCaptureSmallDlg::ContinueAfterFolders(int mode, const CaptureFolderState& photos,
                                            RecordFolderAnswer* recordFolder)
{
    // The window may have been destroyed while the workers looked at the folders.
    if (!m_pController || !m_hWnd)
        return;
    // The mode changed while the folders were looked at: the press was for the other one.
    if (g_params.GetCamMode() != mode)
    {
        ResetCaptureButton();
        return;
    }
    CaptureWithFolders(mode, photos, recordFolder);
}

bool CCaptureSmallDlg::EnoughSpaceForPhoto(const CaptureFolderState& photos)
{
    // The window has no room for a question: the box says what the capture panel's says.
    if (!photos.answered)
    {
        ResetCaptureButton();
        SkinMessageBoxId(m_hWnd, IDS_PHOTO_FOLDER_NO_ANSWER_NOW, CParams::GetAppTitle().GetString(),
                         MB_ICONERROR);
        return false;
    }
    // A free space equal to kMinPhotoSpace is enough.
    if (photos.freeBytes >= CCaptureController::kMinPhotoSpace)
        return true;
    // Only the check is cleared here, unlike ResetCaptureButton, so the button keeps its enabled
    // state.
    if (m_captureButton.GetSafeHwnd())
        m_captureButton.SendMessage(BM_SETCHECK, BST_UNCHECKED, 0);
    SkinMessageBoxId(m_hWnd, IDS_NOT_ENOUGH_SPACE, CParams::GetAppTitle().GetString(), MB_ICONERROR);
    return false;
}

void CCaptureSmallDlg::OnCapture()
{
    // A press is dropped while a folder look started less than 3 * kCaptureFolderAnswerMs ago.
    // Unsigned DWORD subtraction keeps that difference right across a GetTickCount wrap, and after
    // the bound a look whose answer never came stops blocking.
    if (!m_pController ||
        (m_folderLookTick != 0 && GetTickCount() - m_folderLookTick < 3 * kCaptureFolderAnswerMs))
        return;
    const int mode = g_params.GetCamMode();
    // Ending a running recording or burst series never waits on its folder, which may be the very one that
    // stopped answering.
    if ((mode == 3 && m_pController->m_graph.GetGraphMode() == 1) ||
        (mode == 1 && m_pController->IsBurstRunning()))
    {
        CaptureFolderState running;
        // The stop path is marked answered with its folder in order, so nothing waits on a folder.
        running.answered = running.folderOk = true;
        CaptureWithFolders(mode, running);
        return;
    }
    // The folders are restored, and the photo folder's space looked at, on workers: a folder on a share or
    // disk that stops answering would freeze the window. Presses that come meanwhile are dropped.
    m_folderLookTick = GetTickCount() | 1;
    RestoreCaptureFolders(WhileWindowIsThere(this),
                          [this, mode](bool)
                          {
                              if (mode == 3)
                              {
                                  // All that the recording's start needs of its folder (the folder, its
                                  // free space, the file's name) is found by this one look, which the start
                                  // then takes.
                                  CCaptureGraph::LookAtRecordFolder(WhileWindowIsThere(this),
                                                                    [this, mode](RecordFolderAnswer found)
                                                                    {
                                                                        // Every answer path clears the mark before going on,
                                                                        // so the next press is accepted.
                                                                        m_folderLookTick = 0;
                                                                        CaptureFolderState none;
                                                                        none.answered = true;
                                                                        ContinueAfterFolders(mode, none,
                                                                                             &found);
                                                                    });
                                  return;
                              }
                              // A burst (mode 1) and any mode other than 0, 2 and 3 go on without
                              // looking at the photo folder.
                              if (mode != 0 && mode != 2)
                              {
                                  m_folderLookTick = 0;
                                  CaptureFolderState none;
                                  none.answered = true;
                                  ContinueAfterFolders(mode, none);
                                  return;
                              }
                              LookAtFolder(g_params.GetPhotoPath(), true, WhileWindowIsThere(this),
                                           [this, mode](const CaptureFolderState& photos)
                                           {
                                               m_folderLookTick = 0;
                                               ContinueAfterFolders(mode, photos);
                                           });
                          });
}

void CCaptureSmallDlg::CaptureWithFolders(int mode, const CaptureFolderState& photos,
                                          RecordFolderAnswer* recordFolder)
{
    try
    {
        switch (mode)
        {
        // Photo: after the space check, the other modes go off and PS_SHOT_STARTED is set before
        // Shoot.
        case 0:
            if (!EnoughSpaceForPhoto(photos))
                return;
            EnableOtherModes(mode, FALSE);
            m_pController->m_pProgState->SetState(PS_SHOT_STARTED);
            m_pController->Shoot();
            break;
        // Burst: the same press starts or stops the series. Stopping pauses the timer, zeroes the
        // count and turns the other modes back on; starting begins the 250 ms countdown ticks.
        // Shoot is called in both cases.
        case 1:
            EnableOtherModes(mode, FALSE);
            if (m_pController->IsBurstRunning())
            {
                PauseTickTimer();
                m_nElapsedMs = 0;
                EnableOtherModes(mode, TRUE);
            }
            else
                StartTickTimer(kTickMs, true);
            m_pController->Shoot();
            break;
        // Self-timer: no shot is taken here; OnTick calls OnBurstTimer once the delay has run.
        case 2:
            if (!EnoughSpaceForPhoto(photos))
                return;
            EnableOtherModes(mode, FALSE);
            StartTickTimer(kTickMs, true);
            m_pController->m_pProgState->SetState(PS_SHOT_STARTED);
            break;
        case 3:
            EnableOtherModes(mode, FALSE);
            // When the start looked at the record folder, its answer is moved into the controller
            // so the folder is not looked at again.
            if (recordFolder)
                m_pController->ToggleRecording(PS_RECORD_STOPPED, std::move(*recordFolder));
            else
                m_pController->ToggleRecording(PS_RECORD_STOPPED);
            if (GetWebcamModel() == 0 && m_videoButton.GetSafeHwnd())
                m_videoButton.EnableWindow(FALSE);
            if (GetWebcamModel() == kRepaintModel)
                if (HWND surface = g_params.GetFullscreenWnd())
                    ::RedrawWindow(surface, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
            // If another part of the program cleared this flag, the other modes come back on here
            // and the flag is set again.
            if (g_bSmallDlgButtonsRestored == 0)
            {
                EnableOtherModes(mode, TRUE);
                g_bSmallDlgButtonsRestored = 1;
            }
            break;
        default:
            break;
        }
    }
    catch (const std::exception& error)
    {
        // A throwing step leaves the steps before it done; the error is only written to stderr.
        std::fprintf(stderr, "brevicam: %s\n", error.what());
    }
}

// ---------------------------------------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------------------------------------

void CCaptureSmallDlg::ShowElapsed()
{
    // A negative count is shown as 0; for example, -250 shows 0.
    const UINT elapsed = m_nElapsedMs > 0 ? static_cast<UINT>(m_nElapsedMs) : 0;
    if (m_chrono.GetSafeHwnd())
        m_chrono.Display(elapsed);
    if (m_countdown.GetSafeHwnd())
        m_countdown.Update(elapsed);
}

LRESULT CCaptureSmallDlg::OnTick(WPARAM, LPARAM)
{
    if (!m_pController)
        return 0;
    try
    {
        switch (g_params.GetCamMode())
        {
        // Burst: each tick below kBurstCountdownMs shows the count and then adds 250, so the
        // display reads 0, 250, 500 and so on. Once the count reaches the bound, the timer is
        // restarted at BurstFramePeriodMs and each later tick takes a frame through OnBurstTimer.
        case 1:
            if (m_nElapsedMs < static_cast<int>(CChrono::kBurstCountdownMs))
            {
                m_countdown.ShowWindow(SW_SHOW);
                ShowElapsed();
                m_nElapsedMs += kTickMs;
                break;
            }
            // Pinning the count at the bound makes every later tick skip the countdown branch.
            m_nElapsedMs = CChrono::kBurstCountdownMs;
            StartTickTimer(BurstFramePeriodMs(), true);
            {
                const bool more = m_pController->OnBurstTimer();
                if (g_bCaptureSmallDlgReenable == 1)
                {
                    if (m_hWnd)
                        EnableOtherModes(1, TRUE);
                    g_bCaptureSmallDlgReenable = 0;
                }
                // The series ends when there are no burst images or OnBurstTimer reports no more
                // frames; the zeroed count then hides the clock below.
                if (m_pController->GetBurstImageCount() == 0 || !more)
                {
                    PauseTickTimer();
                    m_nElapsedMs = 0;
                }
            }
            ShowElapsed();
            if (m_nElapsedMs == 0)
                m_chrono.ShowWindow(SW_HIDE);
            break;
        case 2:
        {
            // Self-timer: if the delay were 2000 ms, the eighth tick would bring the count to
            // 2000, pause the timer and take the shot through OnBurstTimer.
            m_nElapsedMs += kTickMs;
            if (m_nElapsedMs >= SelfTimerDelayMs())
            {
                PauseTickTimer();
                // The other modes come back on only when OnBurstTimer returns true.
                if (m_hWnd && m_pController->OnBurstTimer())
                    EnableOtherModes(2, TRUE);
                m_nElapsedMs = 0;
            }
            if (m_countdown.GetSafeHwnd())
                m_countdown.Update(static_cast<UINT>(m_nElapsedMs));
            break;
        }
        case 3:
            if (m_dwRecordStartTick != 0)
            {
                // Elapsed time is taken from the start tick, not summed from ticks, so delayed
                // ticks do not skew the clock; the DWORD difference survives a GetTickCount wrap.
                m_nElapsedMs = static_cast<int>(GetTickCount() - m_dwRecordStartTick);
                m_chrono.Display(static_cast<UINT>(m_nElapsedMs));
                EnableOtherModes(3, FALSE);
            }
            break;
        default:
            break;
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "brevicam: %s\n", error.what());
    }
    return 0;
}

LRESULT CCaptureSmallDlg::OnDeviceCheck(WPARAM, LPARAM)
{
    // The check pauses its own timer, so it runs once for each PS_GRAPH_RUNNING that restarted it.
    m_deviceTimer.Pause();
    if (m_captureButton.GetSafeHwnd())
        m_captureButton.EnableWindow(HasVideoDevice() ? TRUE : FALSE);
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// The controller's states
// ---------------------------------------------------------------------------------------------------------

void CCaptureSmallDlg::Update(CSubject* subject)
{
    // States that arrive after the window is gone are dropped; the subject is told apart by
    // comparing pointers.
    if (!m_hWnd || !::IsWindow(m_hWnd) || !m_pController)
        return;
    if (subject == m_pController->m_pProgState)
        OnProgramState(m_pController->m_pProgState->m_state);
    else if (subject == m_pController->m_pVideoState)
        OnVideoState(m_pController->m_pVideoState->m_state);
}

void CCaptureSmallDlg::OnVideoState(int state)
{
    // Only while the video runs does the capture button show a running burst or recording as
    // checked.
    if (state == VS_RUNNING)
    {
        const bool busy = m_pController->IsBurstRunning() || m_pController->m_graph.GetGraphMode() == 1;
        m_captureButton.SetCheck(busy ? BST_CHECKED : BST_UNCHECKED);
        FillResolutionList();
        return;
    }
    // Any other video state turns capture and the list off, stops the recording clock and series
    // count, and turns all modes back on.
    m_captureButton.SetCheck(BST_UNCHECKED);
    m_captureButton.EnableWindow(FALSE);
    m_resolutionList.EnableWindow(FALSE);
    m_dwRecordStartTick = 0;
    PauseTickTimer();
    m_nElapsedMs = 0;
    m_chrono.Display(0);
    EnableAllModes();
}

void CCaptureSmallDlg::OnProgramState(int state)
{
    // The mode is read once, before the switch.
    const int mode = g_params.GetCamMode();
    switch (state)
    {
    case PS_GRAPH_RUNNING:
        // Restarts the device check, which fires once after kDeviceCheckMs (4000 ms).
        m_deviceTimer.Pause();
        m_deviceTimer.SetInterval(kDeviceCheckMs);
        m_deviceTimer.Start();
        break;
    case PS_READY:
        UpdateListState();
        ShowRecordIndicator(false);
        break;
    case PS_RESTARTING:
    case PS_INITIAL:
        m_resolutionList.EnableWindow(FALSE);
        break;
    case PS_RECORD_STARTING:
        m_resolutionList.EnableWindow(FALSE);
        m_captureButton.EnableWindow(FALSE);
        break;
    case PS_RECORDING:
        // A start tick already present, such as one that was handed over, is kept, so the clock
        // does not restart.
        if (m_dwRecordStartTick == 0)
        {
            StartTickTimer(kTickMs, true);
            m_dwRecordStartTick = GetTickCount();
        }
        break;
    case PS_RECORD_ERROR:
        PauseTickTimer();
        m_nElapsedMs = 0;
        m_chrono.Display(0);
        ResetCaptureButton();
        FillResolutionList();
        // The window stays disabled while the message box, owned by the main window, is open; it
        // is enabled again only if it still exists when the box returns.
        EnableWindow(FALSE);
        SkinMessageBox(g_params.GetMainWnd(), LoadText(IDS_RECORD_ERROR).GetString(),
                       CParams::GetAppTitle().GetString(), MB_ICONERROR);
        if (m_hWnd)
            EnableWindow(TRUE);
        break;
    case PS_RECORD_STOPPED:
        PauseTickTimer();
        m_nElapsedMs = 0;
        m_dwRecordStartTick = 0;
        m_chrono.Display(0);
        m_captureButton.SetCheck(BST_UNCHECKED);
        m_captureButton.EnableWindow(FALSE);
        m_captureButton.EnableWindow(HasVideoDevice() ? TRUE : FALSE);
        break;
    case PS_MODE_CHANGED:
        FillResolutionList();
        break;
    case PS_SHOT_STARTED:
        // Photo and self-timer turn the capture button off for the shot; burst and self-timer also
        // lock the list.
        if (mode == 0 || mode == 2)
            m_captureButton.EnableWindow(FALSE);
        if (mode == 1 || mode == 2)
            m_resolutionList.EnableWindow(FALSE);
        break;
    case PS_SAVING_IMAGES:
        PauseTickTimer();
        break;
    case PS_IMAGES_SAVED:
        PauseTickTimer();
        // A burst had turned the photo button off too; its disabled image is its normal one, so nothing
        // would show why photo mode could not be chosen again.
        EnableAllModes();
        ResetCaptureButton();
        if (mode == 1 || mode == 2)
        {
            UpdateListState();
            m_nElapsedMs = 0;
            ShowElapsed();
        }
        break;
    // Both lowered-resolution states share one notice; the 640 state passes 1 to the notice.
    case PS_RES_LOWERED_800:
    case PS_RES_LOWERED_640:
        ShowLoweredResolutionNotice(state);
        break;
    case PS_GRAPH_RESTARTED:
        UpdateListState();
        m_captureButton.SetCheck(BST_UNCHECKED);
        EnableAllModes();
        break;
    case PS_SAVE_FAILED:
        UpdateListState();
        ResetCaptureButton();
        if (mode == 1)
        {
            PauseTickTimer();
            m_chrono.Display(0);
        }
        break;
    case PS_DISK_FULL:
        EnableAllModes();
        break;
    default:
        break;
    }
}

void CCaptureSmallDlg::ShowLoweredResolutionNotice(int state)
{
    {
        // The lock covers only the reading of the warning setting and is released before the modal
        // notice opens; a setting of 0 means no notice is shown.
        CSingleLock lock(&g_params.m_cs, TRUE);
        if ((state == PS_RES_LOWERED_800 ? g_params.m_ResWarning : g_params.m_BMResWarning) == 0)
            return;
    }
    // While the notice is open, the mediator's windows are disabled and the main dialog's flag is
    // set.
    CWndMediator* mediator = GetWndMediator();
    if (mediator)
        mediator->EnableAll(FALSE);
    if (m_pNoticeOpen)
        *m_pNoticeOpen = true;
    // While it runs, WarnResolutionLowered keeps its dialog in m_pOpenNotice so that EndOpenNotice
    // can close it; the pointer is cleared once it returns.
    CResChangeDlg::WarnResolutionLowered(this, state, state == PS_RES_LOWERED_640 ? 1 : 0, &m_pOpenNotice);
    m_pOpenNotice = nullptr;
    if (mediator)
        mediator->EnableAll(TRUE);
    if (m_pNoticeOpen)
        *m_pNoticeOpen = false;
}

// ---------------------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------------------

BOOL CCaptureSmallDlg::PreTranslateMessage(MSG* msg)
{
    // Mouse messages go to the tool tip first so the tips appear over the controls.
    if (m_pToolTip && m_pToolTip->GetSafeHwnd())
        m_pToolTip->RelayEvent(msg);
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) &&
        (msg->wParam == VK_F11 || msg->wParam == VK_ESCAPE))
    {
        bool warningOn = false;
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            // Both warning settings are read under the parameters' lock.
            warningOn = g_params.m_ResWarning != 0 || g_params.m_BMResWarning != 0;
        }
        // While a lowered-resolution notice is open the keys would end full screen under it.
        if (warningOn && m_pNoticeOpen && *m_pNoticeOpen)
            return TRUE;
        CWnd* main = GetParent();
        // F11 and Escape are handed to the parent, the main window, which decides about full
        // screen.
        return ForwardFullScreenKey(msg, main ? main->GetSafeHwnd() : nullptr);
    }
    const HWND button = m_captureButton.GetSafeHwnd();
    if (button && msg->hwnd == button && (msg->message == WM_LBUTTONDOWN || msg->message == WM_LBUTTONDBLCLK))
    {
        // The click itself always goes on to the button.
        FilterCapturePress(*msg);
    }
    // Every message not consumed above reaches the base dialog.
    return CTransparentDialogBase::PreTranslateMessage(msg);
}
