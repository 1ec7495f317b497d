/*
 * Runs the capture settings dialog. It lays out and skins its controls, fills them from g_params,
 * and keeps Apply and Default enabled according to whether the shown values differ from those
 * stored at opening (m_snapshot) and from fixed defaults. Values that touch the file system are
 * looked at on workers through AskLater and CParams::CheckFolderLater: the sound file, the default
 * folders, and on Apply the two capture folders. An Apply disables the dialog and steps through
 * photo folder, video folder and sound before FinishApply writes g_params under its lock. While
 * open, the dialog is attached to the controller's program state and video device list, so Update
 * both refills the camera list and disables controls during a capture.
 */
#include "brevicam/ui/CaptureSettingsDlg.h"

#include "Controls/ControlLayout.h"
#include "brevicam/capture/CaptureController.h"
#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/media/TextButtonStyle.h"
#include "brevicam/ui/CaptureDlg.h"
#include "platform/commctrl2/ComboBox.h"
#include "platform/commdlg/CommDlg.h"
#include "platform/ostrago/BrowsePath.h"
#include "platform/wave/WaveFile.h"
#include "platform/window/Extras.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <algorithm>
#include <exception>
#include <string>

namespace
{
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBlack = RGB(0, 0, 0);
// kText colours the edits and field captions, kWhite the title and combo text, kBlack the section
// headings.
constexpr COLORREF kText = RGB(0x33, 0x33, 0x33);
// Maximum tooltip width in pixels, passed to SetMaxTipWidth.
constexpr int kToolTipWidth = 200;
// Character limits set with LimitText on the two folder edits and on the sound edit.
constexpr int kFolderChars = 236;
constexpr int kSoundChars = 260;
// These exact strings are the photo-format list items; DiffersFromDefaults, OnDefault and
// FinishApply compare against them, so renaming one changes which item counts as default and what
// format is stored.
constexpr const char* kBitmapFormat = "Bitmap";
constexpr const char* kJpegFormat = "JPG";
constexpr int kMediumQuality = 1;
// Default texts of the three number fields, compared as strings in DiffersFromDefaults: a field
// reading "03" therefore differs from the default "3".
constexpr const char* kDefaultPhotos = "10";
constexpr const char* kDefaultDelay = "3";
constexpr const char* kDefaultRate = "3";

// Where each control sits, in pixels of the 607 x 615 background.
constexpr ControlPlace kLayout[] = {
    {IDC_SETTINGS_TITLE, 16, 9, 420, 24},
    {IDC_SETTINGS_CLOSE, 567, 8, 27, 27},
    {IDC_SETTINGS_CAMERA_SECTION, 28, 50, 300, 18},
    {IDC_SETTINGS_CAMERA_PROMPT, 40, 80, 170, 16},
    {IDC_SETTINGS_CAMERA_LIST, 215, 75, 282, 25},
    {IDC_SETTINGS_PHOTOS_SECTION, 28, 114, 300, 18},
    {IDC_SETTINGS_PHOTO_FOLDER_CAPTION, 40, 144, 170, 16},
    {IDC_SETTINGS_PHOTO_FOLDER, 215, 142, 270, 20},
    {IDC_SETTINGS_PHOTO_BROWSE, 493, 135, 87, 34},
    {IDC_SETTINGS_PHOTO_FORMAT_CAPTION, 40, 180, 170, 16},
    {IDC_SETTINGS_PHOTO_FORMAT, 215, 175, 282, 25},
    {IDC_SETTINGS_PLAY_SOUND, 40, 212, 27, 28},
    {IDC_SETTINGS_PLAY_SOUND_CAPTION, 74, 218, 400, 16},
    {IDC_SETTINGS_SOUND_FILE, 215, 248, 270, 20},
    {IDC_SETTINGS_SOUND_BROWSE, 493, 241, 87, 34},
    {IDC_SETTINGS_BURST_SECTION, 28, 284, 300, 18},
    {IDC_SETTINGS_PHOTOS_COUNT_CAPTION, 40, 314, 170, 16},
    {IDC_SETTINGS_PHOTOS_COUNT, 215, 312, 25, 20},
    {IDC_SETTINGS_AT_RATE_CAPTION, 250, 314, 100, 16},
    {IDC_SETTINGS_RATE, 350, 312, 25, 20},
    {IDC_SETTINGS_PER_SECOND_CAPTION, 385, 314, 190, 16},
    {IDC_SETTINGS_SELF_TIMER_SECTION, 28, 350, 300, 18},
    {IDC_SETTINGS_TAKE_AFTER_CAPTION, 40, 380, 170, 16},
    {IDC_SETTINGS_DELAY, 215, 378, 25, 20},
    {IDC_SETTINGS_SECONDS_CAPTION, 250, 380, 120, 16},
    {IDC_SETTINGS_VIDEOS_SECTION, 28, 416, 300, 18},
    {IDC_SETTINGS_VIDEO_FOLDER_CAPTION, 40, 446, 170, 16},
    {IDC_SETTINGS_VIDEO_FOLDER, 215, 444, 280, 20},
    {IDC_SETTINGS_VIDEO_BROWSE, 501, 437, 87, 34},
    {IDC_SETTINGS_VIDEO_QUALITY_CAPTION, 40, 482, 170, 16},
    {IDC_SETTINGS_VIDEO_QUALITY, 215, 477, 282, 25},
    {IDC_SETTINGS_DEFAULT, 28, 550, 150, 44},
    {IDOK, 240, 550, 80, 44},
    {IDC_SETTINGS_CANCEL, 328, 550, 112, 44},
    {IDC_SETTINGS_APPLY, 448, 550, 112, 44},
};
} // namespace

namespace
{
// Each field names its edit, its inclusive range and the message shown when the text falls outside
// it; ValidateNumber finds the edit through EditOf.
constexpr CCaptureSettingsDlg::NumberField kPhotosField{IDC_SETTINGS_PHOTOS_COUNT, 1, 20,
                                                        IDS_SETTINGS_PHOTOS_RANGE};
constexpr CCaptureSettingsDlg::NumberField kRateField{IDC_SETTINGS_RATE, 1, 5, IDS_SETTINGS_RATE_RANGE};
// The delay alone accepts zero, so an empty delay field passes validation as 0.
constexpr CCaptureSettingsDlg::NumberField kDelayField{IDC_SETTINGS_DELAY, 0, 10, IDS_SETTINGS_DELAY_RANGE};
} // namespace

// Every edit change and combo selection goes to OnSettingChanged, which recomputes Apply and
// Default; the camera list goes through OnCameraChange, which switches the controller's device at
// once, before any Apply. Cancel and the close cross share OnCancelButton.
BEGIN_MESSAGE_MAP(CCaptureSettingsDlg, CTransparentDialogBase)
ON_WM_PAINT()
ON_WM_KEYDOWN()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_SETTINGS_PHOTO_BROWSE, OnBrowsePhotoFolder)
ON_BN_CLICKED(IDC_SETTINGS_VIDEO_BROWSE, OnBrowseVideoFolder)
ON_BN_CLICKED(IDC_SETTINGS_SOUND_BROWSE, OnBrowseSound)
ON_BN_CLICKED(IDC_SETTINGS_PLAY_SOUND, OnSoundCheck)
ON_BN_CLICKED(IDC_SETTINGS_CANCEL, OnCancelButton)
ON_BN_CLICKED(IDC_SETTINGS_CLOSE, OnCancelButton)
ON_BN_CLICKED(IDC_SETTINGS_APPLY, OnApply)
ON_BN_CLICKED(IDC_SETTINGS_DEFAULT, OnDefault)
ON_CBN_SELCHANGE(IDC_SETTINGS_VIDEO_QUALITY, OnSettingChanged)
ON_CBN_SELCHANGE(IDC_SETTINGS_PHOTO_FORMAT, OnSettingChanged)
ON_CBN_SELCHANGE(IDC_SETTINGS_CAMERA_LIST, OnCameraChange)
ON_EN_CHANGE(IDC_SETTINGS_PHOTO_FOLDER, OnSettingChanged)
ON_EN_CHANGE(IDC_SETTINGS_PHOTOS_COUNT, OnSettingChanged)
ON_EN_CHANGE(IDC_SETTINGS_DELAY, OnSettingChanged)
ON_EN_CHANGE(IDC_SETTINGS_VIDEO_FOLDER, OnSettingChanged)
ON_EN_CHANGE(IDC_SETTINGS_SOUND_FILE, OnSettingChanged)
ON_EN_CHANGE(IDC_SETTINGS_RATE, OnSettingChanged)
ON_EN_KILLFOCUS(IDC_SETTINGS_PHOTOS_COUNT, OnPhotosKillFocus)
ON_EN_KILLFOCUS(IDC_SETTINGS_DELAY, OnDelayKillFocus)
ON_EN_KILLFOCUS(IDC_SETTINGS_RATE, OnRateKillFocus)
END_MESSAGE_MAP()

CCaptureSettingsDlg::CCaptureSettingsDlg(CWnd* parent)
    : CTransparentDialogBase(kBackgroundPng, IDD_CAPTURE_SETTINGS, parent, TRUE),
      m_hResource(AppResourceInstance())
{
    // The template's combo boxes need their class before the window exists.
    InitComboBoxClass();
    // Owned by the dialog: created in CreateToolTips, destroyed and deleted in the destructor.
    m_pToolTip = new CToolTipCtrl;
}

CCaptureSettingsDlg::~CCaptureSettingsDlg()
{
    // Detaching here too covers a dialog whose OnDestroy did not run; m_bAttached makes a second
    // call do nothing.
    DetachFromController();
    if (m_pToolTip)
    {
        // The tooltip window may already be gone with its parent, so it is destroyed only while it
        // still has a handle.
        if (m_pToolTip->GetSafeHwnd())
            m_pToolTip->DestroyWindow();
        delete m_pToolTip;
        m_pToolTip = nullptr;
    }
}

void CCaptureSettingsDlg::DoDataExchange(CDataExchange* dx)
{
    // DDX_Control subclasses each template control into its member, so the members can be styled
    // only after this has run.
    CTransparentDialogBase::DoDataExchange(dx);
    DDX_Control(dx, IDC_SETTINGS_TITLE, m_lblTitle);
    DDX_Control(dx, IDC_SETTINGS_CAMERA_SECTION, m_lblCameraSection);
    DDX_Control(dx, IDC_SETTINGS_CAMERA_PROMPT, m_lblCameraPrompt);
    DDX_Control(dx, IDC_SETTINGS_PHOTOS_SECTION, m_lblPhotosSection);
    DDX_Control(dx, IDC_SETTINGS_PHOTO_FOLDER_CAPTION, m_lblPhotoFolder);
    DDX_Control(dx, IDC_SETTINGS_PHOTO_FORMAT_CAPTION, m_lblPhotoFormat);
    DDX_Control(dx, IDC_SETTINGS_PLAY_SOUND_CAPTION, m_lblPlaySound);
    DDX_Control(dx, IDC_SETTINGS_BURST_SECTION, m_lblBurstSection);
    DDX_Control(dx, IDC_SETTINGS_PHOTOS_COUNT_CAPTION, m_lblPhotosCount);
    DDX_Control(dx, IDC_SETTINGS_AT_RATE_CAPTION, m_lblAtRate);
    DDX_Control(dx, IDC_SETTINGS_PER_SECOND_CAPTION, m_lblPerSecond);
    DDX_Control(dx, IDC_SETTINGS_SELF_TIMER_SECTION, m_lblSelfTimerSection);
    DDX_Control(dx, IDC_SETTINGS_TAKE_AFTER_CAPTION, m_lblTakeAfter);
    DDX_Control(dx, IDC_SETTINGS_SECONDS_CAPTION, m_lblSeconds);
    DDX_Control(dx, IDC_SETTINGS_VIDEOS_SECTION, m_lblVideosSection);
    DDX_Control(dx, IDC_SETTINGS_VIDEO_FOLDER_CAPTION, m_lblVideoFolder);
    DDX_Control(dx, IDC_SETTINGS_VIDEO_QUALITY_CAPTION, m_lblVideoQuality);
    DDX_Control(dx, IDC_SETTINGS_PHOTO_FORMAT, m_photoFormatList);
    DDX_Control(dx, IDC_SETTINGS_VIDEO_QUALITY, m_qualityList);
    DDX_Control(dx, IDC_SETTINGS_CAMERA_LIST, m_cameraList);
    DDX_Control(dx, IDOK, m_btnOK);
    DDX_Control(dx, IDC_SETTINGS_CANCEL, m_btnCancel);
    DDX_Control(dx, IDC_SETTINGS_APPLY, m_btnApply);
    DDX_Control(dx, IDC_SETTINGS_DEFAULT, m_btnDefault);
    DDX_Control(dx, IDC_SETTINGS_PHOTO_BROWSE, m_btnBrowsePhoto);
    DDX_Control(dx, IDC_SETTINGS_SOUND_BROWSE, m_btnBrowseSound);
    DDX_Control(dx, IDC_SETTINGS_VIDEO_BROWSE, m_btnBrowseVideo);
    DDX_Control(dx, IDC_SETTINGS_PLAY_SOUND, m_chkSound);
    DDX_Control(dx, IDC_SETTINGS_CLOSE, m_btnClose);
    DDX_Control(dx, IDC_SETTINGS_RATE, m_editRate);
    DDX_Control(dx, IDC_SETTINGS_SOUND_FILE, m_editSound);
    DDX_Control(dx, IDC_SETTINGS_PHOTO_FOLDER, m_editPhotoFolder);
    DDX_Control(dx, IDC_SETTINGS_VIDEO_FOLDER, m_editVideoFolder);
    DDX_Control(dx, IDC_SETTINGS_PHOTOS_COUNT, m_editPhotos);
    DDX_Control(dx, IDC_SETTINGS_DELAY, m_editDelay);
}

// ---------------------------------------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------------------------------------

template <typename T>
void CCaptureSettingsDlg::AskLater(std::function<T()> look, T unanswered, std::function<void(const T&)> found)
{
    // The callback receives answer.value_or(unanswered): a look that yields no answer reads to
    // `found` exactly as `unanswered`.
    AnswerOnUiThread<T>(std::move(look), WhileWindowIsThere(this),
                        [unanswered, found](std::optional<T> answer) { found(answer.value_or(unanswered)); });
}

BOOL CCaptureSettingsDlg::OnInitDialog()
{
    CTransparentDialogBase::OnInitDialog();
    if (m_pController)
    {
        // Attaching notifies at once: the camera list is filled here.
        m_pController->m_graph.GetVideoDevices().Attach(this);
        // m_bAttached lets DetachFromController run once, whether from OnDestroy or the
        // destructor.
        m_bAttached = true;
        // The camera at opening is the baseline that OnSettingChanged compares with and that
        // Cancel restores; FinishApply moves it to the applied camera.
        m_nCameraIndexAtOpen = m_pController->m_graph.GetSelectedIndex(CDeviceGraph::kVideo);
    }
    else
        Update(nullptr);
    // Set by an Apply whose folder checks report a change or a different folder; each opening
    // starts it at zero.
    m_nFoldersChanged = 0;

    SetWindowText(CParams::GetAppTitle());
    // Centred over the main window when g_params knows one, otherwise over the parent.
    if (HWND main = g_params.GetMainWnd())
        CenterWindow(CWnd::FromHandle(main));
    else
        CenterWindow(GetParent());

    SetUpControls();
    // FillValues may start the sound look and LookForDefaultFolders starts the default-folder
    // look; both answer later through SoundLooked and DefaultFoldersFound.
    FillValues();
    LookForDefaultFolders();
    // Nothing differs yet from what was opened with, so Apply starts disabled; Default's state is
    // a first guess, since DiffersFromDefaults returns true until the default folders are known.
    m_btnApply.EnableWindow(FALSE);
    m_btnDefault.EnableWindow(DiffersFromDefaults() ? TRUE : FALSE);

    CreateToolTips();
    // Attached only after the controls exist, because Update's program-state branch enables and
    // disables them.
    if (m_pController)
        m_pController->m_pProgState->Attach(this);
    // Taken after FillValues so the snapshot holds the shown values; while the sound look is out,
    // soundOn is the stored setting, and SoundLooked corrects it.
    StoreInitialValues();
    // Tooltips on the quality list's popup are turned on only when the popup window exists.
    faldra::CSkinListBox& popup = m_qualityList.GetListBox();
    if (popup.GetSafeHwnd())
        popup.EnableToolTips(TRUE);
    DrawLayeredBackground();
    return TRUE;
}

void CCaptureSettingsDlg::SetUpControls()
{
    PlaceControls(*this, kLayout);

    for (CEditTrans* edit :
         {&m_editRate, &m_editSound, &m_editPhotoFolder, &m_editVideoFolder, &m_editPhotos, &m_editDelay})
    {
        edit->SetTextColor(kText);
        edit->SetBkColor(CLR_INVALID);
        edit->CenterTextVertically();
    }
    // MAKELONG(2, 9) gives a 2-pixel left and 9-pixel right margin to the video folder and the
    // three number fields; the photo folder and sound edits keep theirs.
    for (CEditTrans* edit : {&m_editVideoFolder, &m_editPhotos, &m_editRate, &m_editDelay})
        edit->SendMessage(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(2, 9));

    // Shared label styling: transparent bold Arial, with size and colour per use: 14 points white
    // for the title, 10 black for section headings, 9 in kText for captions.
    const auto label = [](CLabel& l, const CString& text, int points, COLORREF colour)
    {
        l.SetTransparent(TRUE)
            .SetFontFace("Arial", TRUE)
            .SetFontBold(TRUE)
            .SetFontSize(points)
            .SetTextColor(colour);
        l.SetText(text);
    };
    label(m_lblTitle, LoadText(IDS_SETTINGS_TITLE), 14, kWhite);
    label(m_lblCameraSection, LoadText(IDS_SETTINGS_CAMERA), 10, kBlack);
    label(m_lblPhotosSection, LoadText(IDS_PHOTOS), 10, kBlack);
    label(m_lblBurstSection, LoadText(IDS_SETTINGS_BURST_MODE), 10, kBlack);
    label(m_lblSelfTimerSection, LoadText(IDS_SETTINGS_SELF_TIMER), 10, kBlack);
    label(m_lblVideosSection, LoadText(IDS_VIDEOS), 10, kBlack);
    const std::pair<CLabel*, UINT> captions[] = {{&m_lblCameraPrompt, IDS_SETTINGS_SELECT_CAMERA},
                                                 {&m_lblPhotoFolder, IDS_SETTINGS_PHOTO_FOLDER},
                                                 {&m_lblPhotoFormat, IDS_SETTINGS_PHOTO_FORMAT},
                                                 {&m_lblPlaySound, IDS_SETTINGS_PLAY_SOUND},
                                                 {&m_lblPhotosCount, IDS_SETTINGS_PHOTOS_COUNT},
                                                 {&m_lblAtRate, IDS_SETTINGS_AT_RATE},
                                                 {&m_lblPerSecond, IDS_SETTINGS_PER_SECOND},
                                                 {&m_lblTakeAfter, IDS_SETTINGS_TAKE_AFTER},
                                                 {&m_lblSeconds, IDS_SETTINGS_SECONDS},
                                                 {&m_lblVideoFolder, IDS_SETTINGS_VIDEO_FOLDER},
                                                 {&m_lblVideoQuality, IDS_SETTINGS_VIDEO_QUALITY}};
    for (const auto& [caption, id] : captions)
        label(*caption, LoadText(id), 9, kText);
    // A caption broken over two lines needs the room above the field.
    if (LoadText(IDS_SETTINGS_PHOTOS_COUNT).Find('\n') >= 0)
        m_lblPhotosCount.SetWindowPos(nullptr, 63, 317, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    const UINT browsePhoto[4] = {486, 487, 488, 489};
    const UINT browseSound[4] = {482, 483, 484, 485};
    const UINT browseVideo[4] = {478, 479, 480, 481};
    const UINT ok[4] = {810, 811, 812, 0};
    const UINT cancel[4] = {553, 554, 555, 0};
    const UINT apply[4] = {553, 554, 555, 552};
    const UINT defaults[4] = {470, 471, 472, 473};
    // All three browse buttons share one loaded caption.
    const CString browse = LoadText(IDS_BROWSE);
    StyleTextButton(m_btnBrowsePhoto, browse, browsePhoto);
    StyleTextButton(m_btnBrowseSound, browse, browseSound);
    StyleTextButton(m_btnBrowseVideo, browse, browseVideo);
    StyleTextButton(m_btnOK, LoadText(IDS_OK), ok);
    StyleTextButton(m_btnCancel, LoadText(IDS_CANCEL), cancel);
    StyleTextButton(m_btnApply, LoadText(IDS_SETTINGS_APPLY), apply);
    StyleTextButton(m_btnDefault, LoadText(IDS_SETTINGS_DEFAULT), defaults);

    m_btnClose.SetSkin(813, 815, 814);
    m_chkSound.SetSkin(492, 491, 867);
    m_chkSound.SetFadeHover(FALSE);

    // Same skin for each combo: a scroll-bar skin whose failure is swallowed, an edit face 255
    // pixels wide starting one pixel in, fixed text colours, and a 282 x 25 size matching kLayout.
    const auto skin = [](faldra::CSkinComboBox& combo, UINT left, UINT centre, UINT right, int indentation)
    {
        combo.SetSkin(left, centre, right, 12);
        try
        {
            combo.SetVScrollSkin(602, 785, 784, 600, 690, 598);
        }
        catch (const std::exception&)
        {
            // A list without its popup keeps the plain scroll bar.
        }
        const CRect& edit = combo.GetEditRectangle();
        CRect face(edit.left + 1, edit.top + 2, edit.left + 256, edit.bottom - 2);
        combo.SetEditRectangle(&face);
        combo.SetFont("Arial", 14, 5);
        combo.SetIndentation(indentation);
        combo.SetBackColor(0xE3E3E3);
        combo.SetBackHighlight(0x8A8A8A);
        combo.SetFontColor(kWhite);
        combo.GetDrawContext().m_bFixedTextColors = 1;
        combo.SetWindowPos(nullptr, 0, 0, 282, 25, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    // The photo format list alone is indented by 2; the quality list uses other skin images.
    skin(m_cameraList, 604, 605, 606, 1);
    skin(m_photoFormatList, 604, 605, 606, 2);
    skin(m_qualityList, 625, 626, 627, 1);
}

void CCaptureSettingsDlg::FillValues()
{
    // Folder and sound strings come through the getters; the numbers are read together under
    // g_params.m_cs, so they come from one consistent state.
    CString photoFolder, videoFolder, soundFile;
    int photos = 0, rate = 0, delay = 0, quality = 0, format = 0, soundOn = 0;
    photoFolder = g_params.GetPhotoPath();
    videoFolder = g_params.GetVideoPath();
    soundFile = g_params.GetSoundFile();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        photos = g_params.m_NbPictures;
        rate = g_params.m_ImagesPerSecond;
        delay = g_params.m_NbSeconds;
        quality = g_params.m_VideoQuality;
        format = g_params.m_PhotoFormat;
        soundOn = g_params.m_CameraSound;
    }
    // LimitText bounds only what the user types; text set with SetWindowText is not cut by it.
    m_editPhotoFolder.LimitText(kFolderChars);
    m_editPhotoFolder.SetWindowText(photoFolder);
    m_editVideoFolder.LimitText(kFolderChars);
    m_editVideoFolder.SetWindowText(videoFolder);
    // The numbers are written as plain decimal text, so ReadNumber and the snapshot read them back
    // unchanged.
    const std::pair<CEditTrans*, int> numbers[] = {
        {&m_editPhotos, photos}, {&m_editRate, rate}, {&m_editDelay, delay}};
    for (const auto& [edit, value] : numbers)
        edit->SetWindowText(CString(std::to_string(value).c_str()));
    // Two digits for count and delay and one for the rate, matching the upper bounds 20, 10 and 5;
    // ValidateNumber still checks ranges, since "25" fits in two digits.
    m_editPhotos.LimitText(2);
    m_editRate.LimitText(1);
    m_editDelay.LimitText(2);

    // Items are added high, medium, standard, so the stored m_VideoQuality serves directly as the
    // selection index, and FinishApply writes the index back.
    m_qualityList.ResetContent();
    for (UINT id : {IDS_SETTINGS_HIGH_QUALITY, IDS_SETTINGS_MEDIUM_QUALITY, IDS_SETTINGS_STANDARD_QUALITY})
        m_qualityList.AddString(LoadText(id));
    m_qualityList.SetCurSel(quality);
    m_photoFormatList.ResetContent();
    m_photoFormatList.AddString(kBitmapFormat);
    m_photoFormatList.AddString(kJpegFormat);
    // Stored format 1 selects index 0 (Bitmap) and any other value index 1 (JPG); FinishApply
    // writes 1 for Bitmap and 3 otherwise, so the mapping round-trips.
    m_photoFormatList.SetCurSel(format == 1 ? 0 : 1);

    m_editSound.LimitText(kSoundChars);
    m_editSound.SetWindowText(soundFile);
    // The sound may lie on a share that stops answering: it is looked at on a worker while the box shows the
    // stored choice and takes no clicks. A sound that does not answer in time counts as missing.
    m_chkSound.SendMessage(BM_SETCHECK, soundOn ? BST_CHECKED : BST_UNCHECKED);
    // Sound edit and browse button stay disabled until SoundLooked decides; with the sound off
    // they stay that way, as OnSoundCheck would leave them.
    m_editSound.EnableWindow(FALSE);
    m_btnBrowseSound.EnableWindow(FALSE);
    if (!soundOn)
        return;
    // m_bSoundReading lets OnDefault cancel this look: SoundLooked ignores the answer once the
    // flag is cleared.
    m_bSoundReading = true;
    m_chkSound.EnableWindow(FALSE);
    // A look that does not answer passes false, so the sound then shows unchecked.
    AskLater<bool>([soundFile] { return CParams::PathExists(soundFile, FALSE); }, false,
                   [this](const bool& usable) { SoundLooked(usable); });
}

void CCaptureSettingsDlg::LookForDefaultFolders()
{
    // The default folders lie in the documents folder, which may be on a share that stops answering: they
    // are looked for on a worker, once, and taken as unknown (empty) when the look does not answer in time.
    AskLater<DefaultFolders>(
        []
        {
            // Both folders come from a single worker call; without an answer DefaultFolders{} is
            // passed instead.
            return DefaultFolders{CParams::NamedDocumentsSubFolder("Tavisk webcam/Photos"),
                                  CParams::NamedDocumentsSubFolder("Tavisk webcam/Videos")};
        },
        DefaultFolders{}, [this](const DefaultFolders& folders) { DefaultFoldersFound(folders); });
}

void CCaptureSettingsDlg::DefaultFoldersFound(const DefaultFolders& folders)
{
    // Once stored, DiffersFromDefaults and OnDefault use these folders with a trailing slash
    // appended.
    m_defaultFolders = folders;
    // Default was pressed before the look answered, so its folder part is completed now.
    if (m_bDefaultFoldersWanted)
    {
        m_bDefaultFoldersWanted = false;
        m_editPhotoFolder.SetWindowText(folders.photos + "/");
        m_editVideoFolder.SetWindowText(folders.videos + "/");
    }
    OnSettingChanged();
    // When nothing changed, OnSettingChanged can only switch Default off; this also switches it on
    // if the now-known folders make the values differ.
    if (!m_btnApply.IsWindowEnabled())
        m_btnDefault.EnableWindow(DiffersFromDefaults() ? TRUE : FALSE);
}

void CCaptureSettingsDlg::SoundLooked(bool usable)
{
    // An answer overtaken by OnDefault, which clears the flag, is dropped so it cannot uncheck the
    // defaults' sound.
    if (!m_bSoundReading)
        return;
    m_bSoundReading = false;
    // The box ends checked only if the file answered as existing and the box is still checked.
    const bool on = usable && SoundChecked();
    m_chkSound.EnableWindow(TRUE);
    m_chkSound.SendMessage(BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED);
    m_editSound.EnableWindow(on ? TRUE : FALSE);
    m_btnBrowseSound.EnableWindow(on ? TRUE : FALSE);
    // What the box shows now is what the dialog opened with.
    if (m_bSnapshotValid)
        m_snapshot.soundOn = on ? 1 : 0;
    OnSettingChanged();
    if (!m_btnApply.IsWindowEnabled())
        m_btnDefault.EnableWindow(DiffersFromDefaults() ? TRUE : FALSE);
}

void CCaptureSettingsDlg::CreateToolTips()
{
    // Without a created tooltip window no tips are added, and PreTranslateMessage relays nothing
    // since it checks the handle.
    if (!m_pToolTip || !m_pToolTip->Create(this))
        return;
    m_pToolTip->SetMaxTipWidth(kToolTipWidth);
    const CString product = CParams::GetAppTitle();
    const std::pair<CWnd*, UINT> tips[] = {{&m_cameraList, IDS_SETTINGS_CAMERA_TIP},
                                           {&m_editPhotoFolder, IDS_SETTINGS_PHOTO_FOLDER_TIP},
                                           {&m_photoFormatList, IDS_SETTINGS_PHOTO_FORMAT_TIP},
                                           {&m_editPhotos, IDS_SETTINGS_PHOTOS_TIP},
                                           {&m_editRate, IDS_SETTINGS_RATE_TIP},
                                           {&m_editDelay, IDS_SETTINGS_DELAY_TIP},
                                           {&m_chkSound, IDS_SETTINGS_SOUND_TIP},
                                           {&m_editVideoFolder, IDS_SETTINGS_VIDEO_FOLDER_TIP},
                                           {&m_editSound, IDS_SETTINGS_SOUND_FILE_TIP},
                                           {&m_btnClose, IDS_CLOSE_TIP}};
    for (const auto& [control, id] : tips)
        m_pToolTip->AddTool(control, LoadStringWithText(id, product));
    m_pToolTip->Activate(TRUE);
}

// ---------------------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------------------

CString CCaptureSettingsDlg::LoadText(UINT id) const
{
    CString text;
    // Strings come from m_hResource, the instance taken in the constructor.
    text.LoadString(m_hResource, id);
    return text;
}

// Every comparison with the snapshot goes through this, so leading or trailing spaces never count
// as a change.
CString CCaptureSettingsDlg::Trimmed(const CWnd& edit)
{
    CString text;
    edit.GetWindowText(text);
    text.Trim();
    return text;
}

// Accepts only digits after trimming: "12" gives 12 and " 7 " gives 7, while "1a" or "-3" give
// nullopt. An empty text gives 0, not nullopt, because the loop never runs.
std::optional<int> CCaptureSettingsDlg::ReadNumber(CString text)
{
    text.Trim();
    const std::string digits = text.Str();
    int value = 0;
    for (char c : digits)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Any value this large is out of every range; it only must not overflow.
        value = std::min(value * 10 + (c - '0'), 1000000);
    }
    return value;
}

// Runs on a worker from CheckFolderOfApply; returns 0 when the sound is usable, otherwise the id
// of the message to show.
UINT CCaptureSettingsDlg::SoundProblemNow(const CString& path)
{
    if (!CParams::PathExists(path, FALSE))
        return IDS_SETTINGS_SOUND_INVALID;
    // A file without a length we can read is no sound we can play either.
    const std::optional<std::uint64_t> lengthMs = platform::wave::WaveFileDurationMs(path.Str());
    // A file whose wave length cannot be read counts as invalid.
    if (!lengthMs)
        return IDS_SETTINGS_SOUND_INVALID;
    // A length equal to kMaxSoundMs already counts as too long.
    return *lengthMs >= kMaxSoundMs ? IDS_SETTINGS_SOUND_TOO_LONG : 0;
}

// Any id other than photos count and rate yields the delay edit, so a new NumberField needs its
// own case here.
CEditTrans& CCaptureSettingsDlg::EditOf(int id)
{
    switch (id)
    {
    case IDC_SETTINGS_PHOTOS_COUNT:
        return m_editPhotos;
    case IDC_SETTINGS_RATE:
        return m_editRate;
    default:
        return m_editDelay;
    }
}

bool CCaptureSettingsDlg::SoundChecked()
{
    return m_chkSound.SendMessage(BM_GETCHECK) == BST_CHECKED;
}

// Returns -1 without a controller, with no selection, or when the selection lies past the device
// count; the lone "none" item shown when no camera exists gives -1 because the count is 0.
int CCaptureSettingsDlg::SelectedCamera()
{
    if (!m_pController)
        return -1;
    const int selection = m_cameraList.GetCurSel();
    const int count = m_pController->m_graph.GetVideoDevices().GetCount();
    return selection >= 0 && selection < count ? selection : -1;
}

// Selects the whole text and scrolls it into view, so a refused value can be retyped at once.
void CCaptureSettingsDlg::FocusAndSelect(CEditTrans& edit)
{
    edit.SetFocus();
    edit.SetSel(0, -1);
    edit.SendMessage(EM_SCROLLCARET);
}

// Returns false after showing the field's message unless the text is all digits within the field's
// range.
bool CCaptureSettingsDlg::ValidateNumber(const NumberField& field)
{
    CEditTrans& edit = EditOf(field.id);
    CString text;
    edit.GetWindowText(text);
    // Only digits make a number here: "1-5" is refused, not read as 1.
    const std::optional<int> value = ReadNumber(text);
    if (value && *value >= field.low && *value <= field.high)
    {
        // An empty field reads as 0: for the delay it is accepted and its text becomes "0"; for
        // photos or rate it is out of range and refused. "00" for the delay likewise becomes "0".
        if (*value == 0 && text != "0")
            edit.SetWindowText("0");
        return true;
    }
    // Set while the box is up and the focus moves back, so the kill-focus notifications this
    // causes return at once in ValidateOnLeave instead of raising a second box.
    m_bValidating = true;
    SkinMessageBoxId(m_hWnd, field.message, CParams::GetAppTitle(), MB_OK | MB_ICONHAND);
    FocusAndSelect(edit);
    m_bValidating = false;
    return false;
}

void CCaptureSettingsDlg::ValidateOnLeave(const NumberField& field)
{
    if (m_bValidating)
        return;
    // Only a move to another field of this dialog asks for a valid value: not one to Cancel, Default or the
    // close cross, and not the focus leaving the dialog (for the capture panel as it closes, or for another
    // program), where a box would stand in the way of the closing or come up unasked.
    const HWND target = ::GetFocus();
    // A null focus or one outside this window means the focus left the dialog.
    if (!target || !::IsChild(m_hWnd, target))
        return;
    if (target == m_btnCancel.GetSafeHwnd() || target == m_btnDefault.GetSafeHwnd() ||
        target == m_btnClose.GetSafeHwnd())
        return;
    // The result is not needed: a refused value gets its box and regains the focus, and Apply
    // validates again anyway.
    ValidateNumber(field);
}

void CCaptureSettingsDlg::OnPhotosKillFocus()
{
    ValidateOnLeave(kPhotosField);
}

void CCaptureSettingsDlg::OnRateKillFocus()
{
    ValidateOnLeave(kRateField);
}

void CCaptureSettingsDlg::OnDelayKillFocus()
{
    ValidateOnLeave(kDelayField);
}

// Returns true as soon as one value is not the default. The defaults are sound on with the program
// folder's shot.wav, medium quality, JPG, the kDefault numbers as text, and the default folders
// with a trailing slash.
bool CCaptureSettingsDlg::DiffersFromDefaults()
{
    // An unchecked sound alone differs, since the defaults turn the sound on.
    if (!SoundChecked())
        return true;
    auto& quality = m_qualityList;
    auto& format = m_photoFormatList;
    CString qualityText, formatText;
    if (quality.GetCurSel() >= 0)
        quality.GetLBText(quality.GetCurSel(), qualityText);
    if (format.GetCurSel() >= 0)
        format.GetLBText(format.GetCurSel(), formatText);
    // Quality is compared by item text ignoring case, format by exact text; no selection leaves
    // the text empty and so differs.
    if (qualityText.CompareNoCase(LoadText(IDS_SETTINGS_MEDIUM_QUALITY)) != 0 || formatText != kJpegFormat)
        return true;
    CString photos, delay, rate, photoFolder, videoFolder, sound;
    m_editPhotos.GetWindowText(photos);
    m_editDelay.GetWindowText(delay);
    m_editRate.GetWindowText(rate);
    m_editPhotoFolder.GetWindowText(photoFolder);
    m_editVideoFolder.GetWindowText(videoFolder);
    m_editSound.GetWindowText(sound);
    // Until the default folders are known, the values count as differing: Default stays available.
    if (!m_defaultFolders)
        return true;
    // Plain text comparison on untrimmed texts: a folder without its trailing slash, or "3 " with
    // a space, differs.
    return photoFolder != m_defaultFolders->photos + "/" || videoFolder != m_defaultFolders->videos + "/" ||
           photos != kDefaultPhotos || delay != kDefaultDelay || rate != kDefaultRate ||
           sound != CParams::GetProgramFolder() + "/shot.wav";
}

// Baseline for OnSettingChanged: trimmed texts, numbers as ReadNumber reads them, and combo
// indexes as they stand.
void CCaptureSettingsDlg::StoreInitialValues()
{
    m_snapshot.photoFolder = Trimmed(m_editPhotoFolder);
    m_snapshot.videoFolder = Trimmed(m_editVideoFolder);
    m_snapshot.soundFile = Trimmed(m_editSound);
    m_snapshot.soundOn = SoundChecked() ? 1 : 0;
    // -1 takes the place of a text that is not a number, so going from one non-number to another
    // counts as unchanged.
    m_snapshot.photos = ReadNumber(Trimmed(m_editPhotos)).value_or(-1);
    m_snapshot.rate = ReadNumber(Trimmed(m_editRate)).value_or(-1);
    m_snapshot.delay = ReadNumber(Trimmed(m_editDelay)).value_or(-1);
    m_snapshot.quality = m_qualityList.GetCurSel();
    m_snapshot.format = m_photoFormatList.GetCurSel();
    // Until this is set, OnSettingChanged always sees a change and SoundLooked leaves the snapshot
    // alone.
    m_bSnapshotValid = 1;
}

void CCaptureSettingsDlg::OnSettingChanged()
{
    // Notifications arriving before the Apply button has a window are ignored.
    if (!m_btnApply.GetSafeHwnd())
        return;
    const bool soundOn = SoundChecked();
    // The sound file counts only while the sound is on; the camera is compared by index, which is
    // -1 when no camera is listed.
    const bool unchanged = m_bSnapshotValid && (soundOn ? 1 : 0) == m_snapshot.soundOn &&
                           m_photoFormatList.GetCurSel() == m_snapshot.format &&
                           m_qualityList.GetCurSel() == m_snapshot.quality &&
                           Trimmed(m_editPhotoFolder) == m_snapshot.photoFolder &&
                           Trimmed(m_editVideoFolder) == m_snapshot.videoFolder &&
                           (!soundOn || Trimmed(m_editSound) == m_snapshot.soundFile) &&
                           ReadNumber(Trimmed(m_editPhotos)).value_or(-1) == m_snapshot.photos &&
                           ReadNumber(Trimmed(m_editRate)).value_or(-1) == m_snapshot.rate &&
                           ReadNumber(Trimmed(m_editDelay)).value_or(-1) == m_snapshot.delay &&
                           SelectedCamera() == m_nCameraIndexAtOpen;
    const bool differs = DiffersFromDefaults();
    // Default is switched off here only when nothing changed and nothing differs, and on only when
    // something changed and differs; otherwise it keeps its state.
    if (unchanged)
    {
        m_btnApply.EnableWindow(FALSE);
        if (!differs)
            m_btnDefault.EnableWindow(FALSE);
    }
    else
    {
        m_btnApply.EnableWindow(TRUE);
        if (differs)
            m_btnDefault.EnableWindow(TRUE);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Apply, OK, Cancel and Default
// ---------------------------------------------------------------------------------------------------------

bool CCaptureSettingsDlg::Apply(bool thenClose)
{
    // A second Apply while one is still waiting is refused.
    if (m_pendingApply)
        return false;
    // The numbers are checked first and on this thread; the first refused field stops the Apply
    // before any worker look starts.
    for (const NumberField* field : {&kPhotosField, &kRateField, &kDelayField})
        if (!ValidateNumber(*field))
            return false;

    // The folders and the sound may lie on a share that stops answering: they are looked at on workers,
    // within the usual bound, and the Apply ends when the last answer is posted back. The folders' boxes and
    // the question whether to make one stay on this thread. The dialog takes no input meanwhile, so that
    // what is taken over is what was checked; it keeps drawing and answering.
    m_pendingApply = PendingApply{nullptr, Trimmed(m_editSound), SoundChecked(), thenClose};
    m_btnApply.EnableWindow(FALSE);
    m_btnOK.EnableWindow(FALSE);
    EnableWindow(FALSE);
    // Starts the chain: index 0 is the photo folder, 1 the video folder and 2 the sound, each
    // answer calling the next step.
    CheckFolderOfApply(0);
    // Always false, even when the chain will succeed: OnOK leaves saving and closing to
    // EndPendingApply through thenClose.
    return false;
}

void CCaptureSettingsDlg::CheckFolderOfApply(int index)
{
    if (!m_pendingApply)
        return;
    if (index > 1)
    {
        // Past both folders, the sound is looked at only when it is on; otherwise the Apply ends
        // with no sound problem.
        if (!m_pendingApply->soundOn)
        {
            EndPendingApply(0);
            return;
        }
        const CString sound = m_pendingApply->sound;
        // A sound look that gives no answer counts as IDS_SETTINGS_SOUND_INVALID.
        AskLater<UINT>([sound] { return SoundProblemNow(sound); }, IDS_SETTINGS_SOUND_INVALID,
                       [this](const UINT& problem) { EndPendingApply(problem); });
        return;
    }
    // The dialog takes no input while the Apply waits, so the edit still holds the text shown when
    // Apply was pressed.
    const CString folder = Trimmed(index == 0 ? m_editPhotoFolder : m_editVideoFolder);
    // CheckFolderLater's result comes back through FolderOfApplyChecked, which moves the chain on.
    CParams::CheckFolderLater(m_hWnd, folder, WhileWindowIsThere(this),
                              [this, index, folder](int checked)
                              { FolderOfApplyChecked(index, folder, checked); });
}

void CCaptureSettingsDlg::FolderOfApplyChecked(int index, const CString& folder, int checked)
{
    // An answer arriving after the Apply was abandoned or ended is dropped.
    if (!m_pendingApply)
        return;
    CEditTrans& edit = index == 0 ? m_editPhotoFolder : m_editVideoFolder;
    switch (checked)
    {
    // Result 3 abandons the whole Apply at once, with the focus on this folder.
    case 3:
        AbandonPendingApply();
        FocusAndSelect(edit);
        return;
    // Result 2 marks the folder bad but goes on, so the video folder is still checked; only the
    // first bad edit is kept for the focus.
    case 2:
        if (!m_pendingApply->firstBad)
            m_pendingApply->firstBad = &edit;
        break;
    case 1:
        // Result 1 counts as a changed folder.
        m_nFoldersChanged = 1;
        break;
    default:
        // Any other result counts as a change only when the text differs from the stored folder.
        if (folder != (index == 0 ? g_params.GetPhotoPath() : g_params.GetVideoPath()))
            m_nFoldersChanged = 1;
        break;
    }
    CheckFolderOfApply(index + 1);
}

void CCaptureSettingsDlg::AbandonPendingApply()
{
    // Nothing was written to g_params yet, so re-enabling input is all there is to undo; Apply's
    // state is recomputed rather than restored.
    m_pendingApply.reset();
    EnableWindow(TRUE);
    m_btnOK.EnableWindow(TRUE);
    OnSettingChanged();
}

void CCaptureSettingsDlg::EndPendingApply(UINT soundProblem)
{
    if (!m_pendingApply)
        return;
    // Copied before the reset, which destroys the pending state that FinishApply still needs.
    const PendingApply pending = *m_pendingApply;
    m_pendingApply.reset();
    EnableWindow(TRUE);
    m_btnOK.EnableWindow(TRUE);
    // A failed finish leaves the dialog open with Apply recomputed; an OK that started it is
    // dropped, and the user fixes the field.
    if (!FinishApply(soundProblem, pending.firstBad, pending.soundOn, pending.sound))
    {
        OnSettingChanged();
        return;
    }
    if (pending.thenClose)
    {
        // An OK whose Apply succeeded saves and closes here, since OnOK itself returned when Apply
        // gave false.
        g_params.Save();
        CTransparentDialogBase::OnOK();
    }
}

bool CCaptureSettingsDlg::FinishApply(UINT soundProblem, CEditTrans* firstBad, bool soundOn,
                                      const CString& sound)
{
    // A sound problem shows its box; the focus then goes to an earlier bad folder if there is one,
    // otherwise to the sound edit.
    if (soundProblem)
    {
        SkinMessageBoxId(m_hWnd, soundProblem, CParams::GetAppTitle(), MB_OK | MB_ICONHAND);
        if (!firstBad)
            firstBad = &m_editSound;
    }
    if (firstBad)
    {
        // The camera Cancel returns to stays where it was: nothing of this Apply was taken over.
        FocusAndSelect(*firstBad);
        return false;
    }
    // From here on the Apply is taken over, and the applied camera becomes the one Cancel returns
    // to.
    m_nCameraIndexAtOpen = SelectedCamera();

    CString formatText;
    if (m_photoFormatList.GetCurSel() >= 0)
        m_photoFormatList.GetLBText(m_photoFormatList.GetCurSel(), formatText);
    // The numbers passed ValidateNumber when Apply began, and the dialog has taken no input since.
    const std::pair<int*, int> numbers[] = {
        {&g_params.m_NbPictures, ReadNumber(Trimmed(m_editPhotos)).value_or(0)},
        {&g_params.m_ImagesPerSecond, ReadNumber(Trimmed(m_editRate)).value_or(0)},
        {&g_params.m_NbSeconds, ReadNumber(Trimmed(m_editDelay)).value_or(0)}};
    // Each write takes m_cs on its own, so another thread may see some fields already updated and
    // others not until the last block ends.
    for (const auto& [member, value] : numbers)
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        *member = value;
    }
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        if (soundOn)
        {
            // Turning the sound off keeps the stored file and changes only m_CameraSound.
            g_params.m_SoundFile = sound;
            g_params.m_CameraSound = 1;
        }
        else
            g_params.m_CameraSound = 0;
    }
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoPath = Trimmed(m_editPhotoFolder);
    }
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoPath = Trimmed(m_editVideoFolder);
    }
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_VideoQuality = m_qualityList.GetCurSel();
    }
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // A text containing "Bitmap" stores 1 and anything else 3; FillValues maps 1 back to the
        // Bitmap item.
        g_params.m_PhotoFormat = formatText.Find(kBitmapFormat) >= 0 ? 1 : 3;
    }
    // The applied values become the new baseline, so Apply stays off until the next change.
    StoreInitialValues();
    m_btnApply.EnableWindow(FALSE);
    GotoDlgCtrl(&m_btnOK);
    // In camera mode 1, an open capture panel refreshes its idle text after the new values.
    if (m_pCapturePanel && m_pCapturePanel->GetSafeHwnd() && g_params.GetCamMode() == 1)
        m_pCapturePanel->ShowIdleBurstText();
    return true;
}

void CCaptureSettingsDlg::OnApply()
{
    Apply();
}

void CCaptureSettingsDlg::OnOK()
{
    // An Apply that waits for its looks saves and ends the dialog itself when it succeeds.
    if (!Apply(true))
        return;
    g_params.Save();
    CTransparentDialogBase::OnOK();
}

void CCaptureSettingsDlg::OnCancelButton()
{
    // Apply enabled means the shown values differ from the last opened or applied ones, so the
    // user is asked before they are dropped.
    if (m_btnApply.IsWindowEnabled())
    {
        // Focus moves to Cancel first; ValidateOnLeave ignores a move to Cancel, so leaving a bad
        // number field raises no box here.
        m_btnCancel.SetFocus();
        if (SkinMessageBoxIds(m_hWnd, IDS_SETTINGS_CANCEL_QUESTION, IDS_SETTINGS_CANCEL_CAPTION,
                              MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        // OnCameraChange has already switched the controller, so cancelling must switch it back to
        // the camera at opening or at the last Apply.
        m_cameraList.SetCurSel(m_nCameraIndexAtOpen);
        OnCameraChange();
    }
    CTransparentDialogBase::OnCancel();
}

void CCaptureSettingsDlg::OnDefault()
{
    // Quality is reset only while its list is enabled, so during a recording it is left alone; the
    // item is found by text, ignoring case.
    if (m_qualityList.IsWindowEnabled())
    {
        const CString medium = LoadText(IDS_SETTINGS_MEDIUM_QUALITY);
        for (int i = 0; i < m_qualityList.GetCount(); ++i)
        {
            CString item;
            m_qualityList.GetLBText(i, item);
            if (item.CompareNoCase(medium) == 0)
            {
                m_qualityList.SetCurSel(i);
                break;
            }
        }
    }
    m_photoFormatList.SetCurSel(m_photoFormatList.FindStringExact(-1, kJpegFormat));
    // Folders not known yet are filled in when their look answers.
    if (m_defaultFolders)
    {
        m_editPhotoFolder.SetWindowText(m_defaultFolders->photos + "/");
        m_editVideoFolder.SetWindowText(m_defaultFolders->videos + "/");
    }
    else
        m_bDefaultFoldersWanted = true;
    // The default sound is shot.wav in the program folder; it is not looked at here but by the
    // next Apply.
    m_editSound.SetWindowText(CParams::GetProgramFolder() + "/shot.wav");
    // The defaults replace the opening's sound, whose look may still be out.
    m_bSoundReading = false;
    // The checkbox may still be disabled by the opening's sound look, so it is enabled here.
    m_chkSound.EnableWindow(TRUE);
    m_chkSound.SendMessage(BM_SETCHECK, BST_CHECKED);
    m_editSound.EnableWindow(TRUE);
    m_btnBrowseSound.EnableWindow(TRUE);
    m_editPhotos.SetWindowText(kDefaultPhotos);
    m_editDelay.SetWindowText(kDefaultDelay);
    m_editRate.SetWindowText(kDefaultRate);
    if (!DiffersFromDefaults())
        m_btnDefault.EnableWindow(FALSE);
    GotoDlgCtrl(&m_btnOK);
    OnSettingChanged();
    UpdateWindow();
    Invalidate();
}

// ---------------------------------------------------------------------------------------------------------
// Browsing and the sound box
// ---------------------------------------------------------------------------------------------------------

void CCaptureSettingsDlg::OnBrowsePhotoFolder()
{
    // An empty buffer after browsing is taken as a cancel, and nothing changes.
    char chosen[MAX_PATH] = {};
    // The browse starts at the current edit text, converted from UTF-8 to wide characters.
    const std::wstring initial = platform::Utf8ToWide(Trimmed(m_editPhotoFolder).Str());
    GetBrowsePath(m_hWnd, LoadText(IDS_SETTINGS_PHOTO_FOLDER_PROMPT), chosen, initial.c_str());
    if (!chosen[0])
        return;
    m_editPhotoFolder.SetWindowText(chosen);
    OnSettingChanged();
    Invalidate();
}

void CCaptureSettingsDlg::OnBrowseVideoFolder()
{
    char chosen[MAX_PATH] = {};
    const std::wstring initial = platform::Utf8ToWide(Trimmed(m_editVideoFolder).Str());
    GetBrowsePath(m_hWnd, LoadText(IDS_SETTINGS_VIDEO_FOLDER_PROMPT), chosen, initial.c_str());
    if (!chosen[0])
        return;
    m_editVideoFolder.SetWindowText(chosen);
    OnSettingChanged();
    Invalidate();
}

void CCaptureSettingsDlg::OnBrowseSound()
{
    char file[MAX_PATH] = {};
    // The filter is a description and pattern separated by NUL, ended by the extra NUL of the
    // literal.
    static constexpr char kFilter[] = "WAV File\0*.wav\0";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    // OFN_NOCHANGEDIR keeps the process's current directory as it was before the file box.
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileName(&ofn))
        return;
    m_editSound.SetWindowText(file);
    OnSettingChanged();
    Invalidate();
}

void CCaptureSettingsDlg::OnSoundCheck()
{
    const BOOL on = SoundChecked() ? TRUE : FALSE;
    m_editSound.EnableWindow(on);
    m_btnBrowseSound.EnableWindow(on);
    if (!on)
    {
        // Turned off, the sound edit gets kText again and the area behind it is redrawn.
        m_editSound.SetTextColor(kText);
        m_editSound.InvalidateParentArea();
    }
    OnSettingChanged();
}

// ---------------------------------------------------------------------------------------------------------
// The camera and the controller's states
// ---------------------------------------------------------------------------------------------------------

void CCaptureSettingsDlg::OnCameraChange()
{
    // The camera is switched on the controller at once, not on Apply; Cancel switches it back
    // through OnCameraChange.
    const int camera = SelectedCamera();
    if (m_pController && camera >= 0 &&
        camera != m_pController->m_graph.GetSelectedIndex(CDeviceGraph::kVideo))
    {
        try
        {
            // A camera in use raises CVideoInUseException, which is handed to the controller's
            // OnVideoInUse.
            m_pController->SelectDevice(CDeviceGraph::kVideo, camera);
        }
        catch (const CVideoInUseException&)
        {
            m_pController->OnVideoInUse();
        }
    }
    OnSettingChanged();
}

void CCaptureSettingsDlg::Update(CSubject* subject)
{
    // Program-state notices only enable or disable controls: the video ones while a recording
    // starts or runs, the photo ones for the current mode while shots are taken or saved. Any
    // other subject refills the camera list.
    if (m_pController && subject == m_pController->m_pProgState)
    {
        const int mode = g_params.GetCamMode();
        switch (m_pController->m_pProgState->m_state)
        {
        case PS_RECORD_STARTING:
        case PS_RECORDING:
            EnableVideoControls(FALSE);
            break;
        case PS_RECORD_STOPPED:
            EnableVideoControls(TRUE);
            break;
        case PS_SHOT_STARTED:
        case PS_SAVING_IMAGES:
            EnablePhotoControls(mode, FALSE);
            break;
        case PS_IMAGES_SAVED:
        case PS_SAVE_FAILED:
            EnablePhotoControls(mode, TRUE);
            break;
        default:
            break;
        }
        return;
    }
    if (!m_cameraList.GetSafeHwnd())
        return;
    const CDevicesSubj* devices = m_pController ? &m_pController->m_graph.GetVideoDevices() : nullptr;
    // The list is rebuilt from scratch; with no devices or no controller it shows one disabled
    // "none" item, which SelectedCamera reports as -1.
    m_cameraList.ResetContent();
    if (devices && devices->GetCount() > 0)
    {
        for (int i = 0; i < devices->GetCount(); ++i)
            m_cameraList.AddString(devices->GetName(i));
        if (devices->GetSelection() >= 0)
            m_cameraList.SetCurSel(devices->GetSelection());
        m_cameraList.EnableWindow(m_cameraList.GetCount() > 0 ? TRUE : FALSE);
    }
    else
    {
        m_cameraList.AddString(LoadText(IDS_NONE));
        m_cameraList.SetCurSel(0);
        m_cameraList.EnableWindow(FALSE);
        m_cameraList.ShowDropDown(FALSE);
    }
    Invalidate();
}

void CCaptureSettingsDlg::EnableVideoControls(BOOL enable)
{
    m_qualityList.EnableWindow(enable);
    m_editVideoFolder.EnableWindow(enable);
    m_btnBrowseVideo.EnableWindow(enable);
    m_lblVideoQuality.EnableWindow(enable);
    m_lblVideoFolder.EnableWindow(enable);
    // A list that names no camera stays disabled.
    m_cameraList.EnableWindow(enable &&
                              (!m_pController || m_pController->m_graph.GetVideoDevices().GetCount() > 0));
    RedrawWindow(nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Mode 1 also switches the photo count and rate fields with their captions, mode 2 the delay and
// its captions; format and folder always follow enable.
void CCaptureSettingsDlg::EnablePhotoControls(int captureMode, BOOL enable)
{
    m_photoFormatList.EnableWindow(enable);
    m_editPhotoFolder.EnableWindow(enable);
    m_btnBrowsePhoto.EnableWindow(enable);
    m_lblPhotoFormat.EnableWindow(enable);
    m_lblPhotoFolder.EnableWindow(enable);
    if (captureMode == 1)
    {
        for (CWnd* control : {static_cast<CWnd*>(&m_editPhotos), static_cast<CWnd*>(&m_editRate),
                              static_cast<CWnd*>(&m_lblPhotosCount), static_cast<CWnd*>(&m_lblAtRate),
                              static_cast<CWnd*>(&m_lblPerSecond)})
            control->EnableWindow(enable);
    }
    else if (captureMode == 2)
    {
        for (CWnd* control : {static_cast<CWnd*>(&m_editDelay), static_cast<CWnd*>(&m_lblTakeAfter),
                              static_cast<CWnd*>(&m_lblSeconds)})
            control->EnableWindow(enable);
    }
    RedrawWindow(nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// ---------------------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------------------

BOOL CCaptureSettingsDlg::PreTranslateMessage(MSG* msg)
{
    // Messages are relayed to the tooltip so it can show tips for the controls.
    if (m_pToolTip && m_pToolTip->GetSafeHwnd())
        m_pToolTip->RelayEvent(msg);
    // Escape is caught before the dialog's own handling, so it goes through OnCancelButton's
    // question instead of ending the dialog directly.
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && msg->wParam == VK_ESCAPE)
    {
        OnCancelButton();
        return TRUE;
    }
    return CTransparentDialogBase::PreTranslateMessage(msg);
}

void CCaptureSettingsDlg::OnKeyDown(UINT key, UINT, UINT)
{
    // Covers an Escape delivered to the dialog window itself.
    if (key == VK_ESCAPE)
    {
        OnCancelButton();
        return;
    }
    Default();
}

void CCaptureSettingsDlg::OnPaint()
{
    // When minimised, only the icon background is painted; otherwise default painting runs.
    if (IsIconic())
    {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        return;
    }
    Default();
}

void CCaptureSettingsDlg::DetachFromController()
{
    // OnDestroy and the destructor both call this, so it skips a controller never attached or
    // already detached.
    if (!m_bAttached || !m_pController)
        return;
    m_pController->m_pProgState->Detach(this);
    m_pController->m_graph.GetVideoDevices().Detach(this);
    m_bAttached = false;
}

void CCaptureSettingsDlg::OnDestroy()
{
    CTransparentDialogBase::OnDestroy();
    DetachFromController();
}
