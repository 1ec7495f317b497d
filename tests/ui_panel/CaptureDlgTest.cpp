#include "platform/dshow/RecordingBin_gst.h"
#include "platform/win/Blocking.h"
#include "tests/ui_panel/CaptureDlgTestSupport.h"

#include <gtest/gtest.h>

// The capture panel: its construction and docking, modes and resolutions, capture actions and its
// reactions to the capture states.

using namespace capture_panel_test;

// Construction and docking ----------------------------------------------------------------------------

TEST_F(CaptureDlgTest, OpensDockedAtTheMainWindowsRightEdgeAndFollowsItsMoves)
{
    CCaptureDlg& panel = OpenPanel();
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    CRect docked;
    panel.GetWindowRect(&docked);
    EXPECT_EQ(docked.left, main.right - CCaptureDlg::kDockOverlap);
    EXPECT_EQ(docked.top, main.top + CCaptureDlg::kDockTopOffset);
    EXPECT_EQ(docked.Width(), 300);
    EXPECT_EQ(docked.Height(), 543);
    EXPECT_EQ(::SendDlgItemMessage(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW, BM_GETCHECK, 0, 0), 1);

    // The main window moves (a display change docks the panel again after 100 ms).
    m_dlg->CTransparentDialogBase::MoveWindow(CRect(40, 60, 40 + main.Width(), 60 + main.Height()), TRUE);
    ::SendMessage(m_dlg->GetHwnd(), WM_DISPLAYCHANGE, 32, 0);
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            panel.GetWindowRect(&docked);
            return docked.left == 40 + main.Width() - CCaptureDlg::kDockOverlap;
        },
        kEventLimitMs));
    EXPECT_EQ(docked.top, 60 + CCaptureDlg::kDockTopOffset);

    // Its button closes the panel and opens it again.
    Command(IDC_PANEL_CLOSE);
    EXPECT_FALSE(::IsWindow(panel.GetSafeHwnd()));
    EXPECT_EQ(::SendDlgItemMessage(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW, BM_GETCHECK, 0, 0), 0);
    ::SendMessage(m_dlg->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_CAPTURE_WINDOW, BN_CLICKED),
                  reinterpret_cast<LPARAM>(::GetDlgItem(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW)));
    EXPECT_TRUE(::IsWindowVisible(panel.GetSafeHwnd()));
    EXPECT_EQ(::SendDlgItemMessage(m_dlg->GetHwnd(), IDC_CAPTURE_WINDOW, BM_GETCHECK, 0, 0), 1);
}

TEST_F(CaptureDlgTest, WithTheArabicLibraryThePanelDocksAtTheMainWindowsLeftEdge)
{
    const auto path = testing_support::BinaryDir() / "bin" / "brevicam-ARA.so";
    HMODULE arabic = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(arabic, nullptr) << path;
    const HINSTANCE own = AfxGetResourceHandle();
    AfxSetResourceHandle(arabic);
    CCaptureDlg& panel = OpenPanel();
    AfxSetResourceHandle(own);
    ASSERT_TRUE(panel.GetExStyle() & WS_EX_LAYOUTRTL);
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    CRect docked;
    panel.GetWindowRect(&docked);
    EXPECT_EQ(docked.right, main.left + CCaptureDlg::kDockOverlap);
    EXPECT_EQ(docked.top, main.top + CCaptureDlg::kDockTopOffset);
    m_dlg.reset();
    ::FreeLibrary(arabic);
}

// Modes and resolutions -------------------------------------------------------------------------------

struct ModelCase
{
    const char* name;
    WORD vendorId;
    WORD productId;
    std::vector<SIZE> sizes;
    int model;
    std::vector<std::string> photo;
    std::vector<std::string> video;
};

class ResolutionListTest : public CaptureDlgTest, public testing::WithParamInterface<ModelCase>
{
};

TEST_P(ResolutionListTest, ModeButtonsAndResolutionListFollowTheCameraModel)
{
    const ModelCase& c = GetParam();
    Plug({.name = c.name, .vendorId = c.vendorId, .productId = c.productId, .sizes = c.sizes});
    CCaptureDlg& panel = OpenPanel();
    ASSERT_EQ(GetWebcamModel(), c.model);
    const HWND combo = Item(IDC_PANEL_RESOLUTION);
    EXPECT_EQ(ComboItems(combo), c.photo);
    EXPECT_EQ(::SendMessage(combo, CB_GETCURSEL, 0, 0), 0) << "640 x 480 is the current size";
    EXPECT_TRUE(::IsWindowEnabled(combo));
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_PHOTO_MODE), BM_GETCHECK, 0, 0), 1);
    EXPECT_FALSE(::IsWindowVisible(Item(IDC_PANEL_REC_LABEL)));

    ChooseMode(IDC_PANEL_VIDEO_MODE);
    EXPECT_EQ(g_params.GetCamMode(), 3);
    EXPECT_EQ(ComboItems(combo), c.video);
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_VIDEO_MODE), BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_PHOTO_MODE), BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(::IsWindowVisible(Item(IDC_PANEL_REC_LABEL)));
    EXPECT_EQ(Text(Item(IDC_PANEL_REC_LABEL)), "PAUSE");

    ChooseMode(IDC_PANEL_BURST_MODE);
    EXPECT_EQ(g_params.GetCamMode(), 1);
    EXPECT_EQ(ComboItems(combo), std::vector<std::string>{"Standard - SD 480p"})
        << "a burst stays at 640 x 480";
    EXPECT_FALSE(::IsWindowVisible(Item(IDC_PANEL_REC_LABEL)));
    EXPECT_TRUE(::IsWindowVisible(panel.GetSafeHwnd()));
}

INSTANTIATE_TEST_SUITE_P(
    Models, ResolutionListTest,
    testing::Values(ModelCase{"Virtual",
                              0x1D6B,
                              0x0104,
                              {{640, 480}, {320, 240}, {1280, 720}},
                              25,
                              {"Standard - SD 480p", "High - HD 720p"},
                              {"Standard - SD 480p", "High - HD 720p"}},
                    ModelCase{"Model Two",
                              0x046D,
                              0x081B,
                              {{640, 480}, {800, 600}, {1280, 720}, {1280, 960}},
                              2,
                              {"Standard - SD 480p", "High - HD 720p", "High - HD (1280x960)"},
                              {"Standard - SD 480p", "Medium - SD (800x600)", "High - HD 720p"}},
                    ModelCase{"Model Five",
                              0x046D,
                              0x0804,
                              {{640, 480}, {320, 240}},
                              5,
                              {"Standard - SD 480p", "Medium - SD (800x600)", "High - HD (1.3 MP)"},
                              {"Standard - SD 480p", "Medium - SD (800x600)"}}),
    [](const testing::TestParamInfo<ModelCase>& info)
    { return std::to_string(info.param.model) + "_model"; });

/// The labels of the string table and the sizes each may stand for (two of them by webcam model).
const std::multimap<UINT, std::pair<int, int>> kLabelSizes = {
    {IDS_RES_SD_480P, {640, 480}},    {IDS_RES_SD_800X600, {800, 600}},
    {IDS_RES_HD_720P, {1280, 720}},   {IDS_RES_HD_1280X960, {1280, 960}},
    {IDS_RES_HD_1_3MP, {1280, 1024}}, {IDS_RES_HD_1280X1024, {1280, 1024}},
    {IDS_RES_HD_2MP, {1600, 1280}},   {IDS_RES_HD_1600X1280, {1600, 1280}},
    {IDS_RES_HD_3MP, {1920, 1536}},   {IDS_RES_HD_3MP, {2304, 1296}},
    {IDS_RES_HD_5MP, {2560, 2048}},   {IDS_RES_HD_5MP, {2816, 1760}},
    {IDS_RES_HD_5MP, {3072, 1728}},   {IDS_RES_HD_7_6MP, {3200, 2400}},
    {IDS_RES_HD_8MP, {3584, 2240}},
};

bool SomeLabelStandsFor(int width, int height)
{
    return std::any_of(kLabelSizes.begin(), kLabelSizes.end(),
                       [&](const auto& entry) {
                           return entry.second == std::pair{width, height};
                       });
}

// Each size the capture engine offers a model in a mode has its label in the model's row, as far as the
// string table has a label for that size; and each labelled size of the row is one the engine offers,
// under a label that stands for it.
TEST(ResolutionLabelTable, EveryLabelledSizeIsOneTheModelOffers)
{
    for (int model = 1; model <= kWebcamModelCount; ++model)
        for (bool video : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "model " << model << (video ? ", video" : ", photo"));
            std::set<CResolution> offered;
            if (video)
                ApplyVideoSizeRow(model, offered);
            else
                ApplyPhotoSizeRow(model, offered);
            const auto row = ResolutionLabelRow(model, video);
            if (offered.empty())
            {
                // Models that record at the sizes of their photo list have no sizes of their own, and no
                // labels.
                EXPECT_TRUE(row.empty());
                continue;
            }
            ASSERT_FALSE(row.empty());
            EXPECT_EQ(row.front().width, 640);
            EXPECT_EQ(row.front().height, 480);
            EXPECT_EQ(row.front().label, static_cast<UINT>(IDS_RES_SD_480P));
            for (std::size_t i = 1; i < row.size(); ++i)
                EXPECT_LT(row[i - 1].width * row[i - 1].height, row[i].width * row[i].height);
            for (const tagResolutionLabel& entry : row)
            {
                EXPECT_TRUE(offered.count(CResolution(entry.width, entry.height, false)) != 0)
                    << entry.width << " x " << entry.height << " is labelled but not offered";
                const auto [first, last] = kLabelSizes.equal_range(entry.label);
                EXPECT_TRUE(std::any_of(first, last,
                                        [&](const auto& label) {
                                            return label.second == std::pair{entry.width, entry.height};
                                        }))
                    << "label " << entry.label << " does not stand for " << entry.width << " x "
                    << entry.height;
            }
            for (const CResolution& size : offered)
            {
                if (SomeLabelStandsFor(size.m_width, size.m_height))
                {
                    EXPECT_NE(ResolutionLabelOf(model, video, size.m_width, size.m_height), 0u)
                        << size.m_width << " x " << size.m_height << " is offered without its label";
                }
            }
        }
    // Model numbers without sizes of their own get the default rows.
    for (int model : {0, kWebcamModelCount + 1})
    {
        EXPECT_EQ(ResolutionLabelOf(model, false, 1280, 1024), static_cast<UINT>(IDS_RES_HD_1_3MP));
        EXPECT_EQ(ResolutionLabelOf(model, true, 800, 600), static_cast<UINT>(IDS_RES_SD_800X600));
    }
}

// Clicks that came while a capture held the thread are dropped when the capture button is released,
// except a press on the main window's close button: the program closes (its panel goes with it).
TEST_F(CaptureDlgTest, ACloseClickThatCameWhileACaptureHeldTheThreadStillCloses)
{
    const HWND panel = OpenPanel().GetSafeHwnd();
    const HWND close = ::GetDlgItem(m_dlg->GetHwnd(), IDC_CLOSE_APP);
    RECT client{};
    ::GetClientRect(close, &client);
    const QPoint centre(client.right / 2, client.bottom / 2);
    // The release is queued first, as at the end of a capture; the press waits behind it.
    ::PostMessage(panel, CCaptureDlg::WM_RELEASE_CAPTURE_BUTTON, 0, 0);
    controls_test::Mouse(close, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    controls_test::Mouse(close, QEvent::MouseButtonRelease, centre, Qt::NoButton);
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(panel); }, kEventLimitMs)) << "the close click was lost";
}

// The closed resolution list shows the chosen size's label: its face differs, in many pixels, from the same
// face with nothing chosen.
TEST_F(CaptureDlgTest, TheClosedResolutionListShowsTheChosenLabel)
{
    OpenPanel();
    const HWND combo = Item(IDC_PANEL_RESOLUTION);
    ASSERT_GE(::SendMessage(combo, CB_GETCURSEL, 0, 0), 0);
    ::InvalidateRect(combo, nullptr, TRUE);
    const QImage chosen = controls_test::Grab(combo);
    ::SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::InvalidateRect(combo, nullptr, TRUE);
    const QImage empty = controls_test::Grab(combo);
    ASSERT_EQ(chosen.size(), empty.size());
    int differing = 0;
    for (int y = 0; y < chosen.height(); ++y)
        for (int x = 0; x < chosen.width(); ++x)
        {
            const QRgb a = chosen.pixel(x, y);
            const QRgb b = empty.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) >
                60)
                ++differing;
        }
    EXPECT_GT(differing, 40) << "no label on the closed list's face";
}

// A click opens the resolution list, and the list stays open: the click's own focus report comes after
// the list has taken the activation.
TEST_F(CaptureDlgTest, AClickOpensTheResolutionListAndItStaysOpen)
{
    OpenPanel();
    const HWND combo = Item(IDC_PANEL_RESOLUTION);
    ASSERT_TRUE(::IsWindowEnabled(combo));
    controls_test::Click(combo, QPoint(20, 12));
    ASSERT_TRUE(
        PumpUntil([&] { return ::SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }, kEventLimitMs));
    PumpMessages(300);
    EXPECT_NE(::SendMessage(combo, CB_GETDROPPEDSTATE, 0, 0), 0) << "the list closed by itself";
    ::SendMessage(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(CaptureDlgTest, TheVideoSizeChosenInThePanelIsTheSizeOfTheRecording)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ChooseResolution("High - HD 720p");
    EXPECT_EQ(std::string(g_params.GetVideoResolution().GetString()), "1280 x 720");
    EXPECT_EQ(m_controller->m_graph.GetResolution(), CResolution(1280, 720, false));
    // The camera starts again at the new size in the background, and a record click meanwhile does nothing:
    // the click comes once it runs.
    ASSERT_TRUE(capture_testing::AwaitGraphChange(*m_controller, kEventLimitMs));

    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    panel.OnCapture();
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    PumpMessages(1200);
    panel.OnCapture();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->m_graph.GetGraphMode() == 0; }, kEventLimitMs));
    const std::vector<std::string> videos = FilesIn(m_videos);
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                     (m_videos / videos[0]).string() + "'"),
              "1280,720");
}

// Capture actions -------------------------------------------------------------------------------------

struct PhotoFormatCase
{
    const char* name;
    int format;
    const char* extension;
};

class PhotoTest : public CaptureDlgTest, public testing::WithParamInterface<PhotoFormatCase>
{
};

TEST_P(PhotoTest, TheCaptureButtonTakesNumberedPhotos)
{
    const PhotoFormatCase& c = GetParam();
    SetSetting(&CParams::m_PhotoFormat, c.format);
    OpenPanel();
    for (int shot = 1; shot <= 2; ++shot)
    {
        ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs)) << shot;
        Command(IDC_PANEL_CAPTURE);
        ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(Photos().size()) == shot; }, kEventLimitMs));
    }
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs)) << "the button comes back";
    const std::string stem = "Pic-" + Today() + "-00";
    EXPECT_EQ(Photos(), (std::vector<std::string>{stem + "1" + c.extension, stem + "2" + c.extension}));
    for (const std::string& name : Photos())
    {
        QImage photo;
        ASSERT_TRUE(PumpUntil([&] { return photo.load(QString::fromStdString((m_photos / name).string())); },
                              kEventLimitMs))
            << name;
        EXPECT_EQ(photo.size(), QSize(640, 480)) << name;
        EXPECT_GT(DistinctColours(photo), 4) << name << " is not one flat colour";
    }
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_CAPTURE), BM_GETCHECK, 0, 0), 0);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_BURST_MODE)));
    // The new photo is the one selected in the list.
    const fs::path newest = m_photos / Photos().back();
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            const std::vector<CString> selected = Panel().GetList()->GetSelectedPaths();
            return selected.size() == 1 && fs::path(selected[0].GetString()) == newest;
        },
        kEventLimitMs));
}

INSTANTIATE_TEST_SUITE_P(Formats, PhotoTest,
                         testing::Values(PhotoFormatCase{"Jpeg", 3, ".jpg"},
                                         PhotoFormatCase{"Bitmap", 1, ".bmp"}),
                         [](const testing::TestParamInfo<PhotoFormatCase>& info) { return info.param.name; });

TEST_F(CaptureDlgTest, UnderATurkishLocaleTheWindowsOpenAndTakeAPhoto)
{
    // Turkish folds 'I' to a dotless 'ı': the names of window classes and file kinds must match all the same.
    ScopedLocale turkish("tr_TR.UTF-8");
    ASSERT_TRUE(turkish.Set()) << "scripts/packages.sh installs the Turkish locale";
    OpenPanel();
    ASSERT_TRUE(::IsWindow(Item(IDC_PANEL_CAPTURE)));
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs));
    const fs::path photo = m_photos / Photos().front();
    QImage picture;
    ASSERT_TRUE(
        PumpUntil([&] { return picture.load(QString::fromStdString(photo.string())); }, kEventLimitMs));
    EXPECT_EQ(picture.size(), QSize(640, 480));
    EXPECT_GT(DistinctColours(picture), 4) << "the photo is not one flat colour";
    // The list knows the new file as a photo and selects it.
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            const std::vector<CString> selected = Panel().GetList()->GetSelectedPaths();
            return selected.size() == 1 && fs::path(selected[0].GetString()) == photo;
        },
        kEventLimitMs));
}

TEST_F(CaptureDlgTest, ADoubleClickOnTheCaptureButtonTakesOnePhoto)
{
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    const HWND button = Item(IDC_PANEL_CAPTURE);
    const LPARAM middle = MAKELPARAM(28, 28);
    // The first click of the pair is handled as it comes; the second arrives while the photo is taken.
    ::PostMessage(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    ASSERT_TRUE(PumpFiltered(
        [&]
        {
            MSG queued;
            return !::PeekMessage(&queued, button, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE);
        }));
    ::PostMessage(button, WM_LBUTTONUP, 0, middle);
    ::PostMessage(button, WM_LBUTTONDBLCLK, MK_LBUTTON, middle);
    ::PostMessage(button, WM_LBUTTONUP, 0, middle);
    ASSERT_TRUE(PumpFiltered([&] { return Photos().size() == 1; }));
    ASSERT_TRUE(PumpFiltered([&] { return CaptureEnabled(); }));
    PumpFiltered([] { return false; }, 500);
    EXPECT_EQ(Photos().size(), 1u);

    // A quick click, whose release is queued behind its press before either is handled, is one press.
    ::PostMessage(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    ::PostMessage(button, WM_LBUTTONUP, 0, middle);
    ASSERT_TRUE(PumpFiltered([&] { return Photos().size() == 2; }));
    EXPECT_EQ(::GetCapture(), nullptr) << "the button let go of the mouse";
}

// The pair as the window system delivers it, with the first photo taken before the second click comes.
TEST_F(CaptureDlgTest, ADoubleClickFromTheWindowSystemIsOnePress)
{
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    const HWND button = Item(IDC_PANEL_CAPTURE);
    static ulong stamp = 100000;
    stamp += 10000;
    SystemClick(button, stamp);
    ASSERT_TRUE(PumpFiltered([&] { return Photos().size() == 1 && CaptureEnabled(); }));
    SystemClick(button, stamp + 150);
    PumpFiltered([] { return false; }, 500);
    ASSERT_TRUE(PumpFiltered([&] { return CaptureEnabled(); }));
    EXPECT_EQ(Photos().size(), 1u);

    // Clicks further apart than a double click are two presses.
    SystemClick(button, stamp + 5000);
    EXPECT_TRUE(PumpFiltered([&] { return Photos().size() == 2; }));
}

TEST_F(CaptureDlgTest, ClosingThePanelDuringTheSelfTimerEndsTheCountdown)
{
    SetSetting(&CParams::m_NbSeconds, 3);
    OpenPanel();
    ChooseMode(IDC_PANEL_SELF_TIMER_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return Panel().GetElapsed() >= 500; }, kEventLimitMs));
    m_dlg->CloseCaptureWindow();
    PumpMessages(300);
    EXPECT_TRUE(Photos().empty()) << "the shot goes with the panel";
    EXPECT_NE(m_controller->m_pProgState->GetState(), PS_SHOT_STARTED);

    m_dlg->OpenCaptureWindow();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs))
        << "the capture button stayed off";
    EXPECT_EQ(Panel().GetElapsed(), 0);
    EXPECT_FALSE(Panel().m_bSeriesTimerRunning);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs)) << "a new countdown shoots";
}

TEST_F(CaptureDlgTest, SelfTimerTakesItsPhotoOnlyWhenTheCountdownEnds)
{
    SetSetting(&CParams::m_NbSeconds, 2);
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_SELF_TIMER_MODE);
    SetSetting(&CParams::m_NbSeconds, 2);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    // The countdown starts once the photo folder has answered.
    ASSERT_TRUE(PumpUntil([&] { return panel.m_bSeriesTimerRunning; }, kEventLimitMs));
    EXPECT_FALSE(CaptureEnabled()) << "the button waits for the countdown";
    // The camera's check some seconds after the preview ran falls into the countdown when the press came
    // soon after the panel opened: the button stays off all the same.
    ::SendMessage(panel.GetSafeHwnd(), CCaptureDlg::WM_DEVICE_CHECK, 0, 0);
    ASSERT_TRUE(panel.m_bSeriesTimerRunning);
    EXPECT_FALSE(CaptureEnabled()) << "the camera's check gave the button back during the countdown";
    // Until the timer has counted the delay, no photo exists.
    ASSERT_TRUE(PumpUntil([&] { return panel.GetElapsed() >= 1000 || !Photos().empty(); }, kEventLimitMs));
    EXPECT_TRUE(Photos().empty());
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bSeriesTimerRunning && CaptureEnabled(); }, kEventLimitMs));
    PumpMessages(300);
    EXPECT_EQ(Photos().size(), 1u);
    EXPECT_EQ(panel.GetElapsed(), 0);
}

struct BurstCase
{
    const char* name;
    /// 0: the series runs to its end; otherwise the button is pressed again after this many frames.
    int stopAfter;
    size_t photos;
};

class BurstTest : public CaptureDlgTest, public testing::WithParamInterface<BurstCase>
{
};

TEST_P(BurstTest, ABurstSavesItsFramesAndAnAnimationOfThem)
{
    const BurstCase& c = GetParam();
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_BURST_MODE);
    SetSetting(&CParams::m_NbPictures, 4);
    SetSetting(&CParams::m_ImagesPerSecond, 4);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return panel.m_bSeriesTimerRunning; }, kEventLimitMs));
    if (c.stopAfter)
    {
        ASSERT_TRUE(
            PumpUntil([&] { return m_controller->GetBurstImageCount() >= c.stopAfter; }, kEventLimitMs));
        Command(IDC_PANEL_CAPTURE);
    }
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == c.photos && !FilesIn(GifFolder()).empty(); },
                          kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bSeriesTimerRunning; }, kEventLimitMs));
    PumpMessages(300);
    EXPECT_EQ(Photos().size(), c.photos);
    const std::vector<std::string> gifs = FilesIn(GifFolder());
    ASSERT_EQ(gifs.size(), 1u);
    QImageReader reader(QString::fromStdString((GifFolder() / gifs[0]).string()));
    EXPECT_EQ(reader.imageCount(), static_cast<int>(c.photos));
    EXPECT_EQ(panel.GetElapsed(), 0);
}

INSTANTIATE_TEST_SUITE_P(Series, BurstTest,
                         testing::Values(BurstCase{"ToItsEnd", 0, 4}, BurstCase{"EndedAfterTwoFrames", 2, 2}),
                         [](const testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

TEST_F(CaptureDlgTest, ARecordingOfThreeSecondsShowsItsClockAndPlays)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    // The clock is fed the recording's elapsed time on every tick: from 3000 ms it reads "00:00:03" (its
    // texts are checked with the clock's own tests).
    ASSERT_TRUE(PumpUntil([&] { return panel.GetElapsed() >= 3000; }, kEventLimitMs));
    EXPECT_LT(panel.GetElapsed(), 4000);
    EXPECT_TRUE(::GetWindowLong(Item(IDC_CHRONO), GWL_STYLE) & WS_VISIBLE);
    // The REC indicator: the red dot shows (the label's text flashes).
    EXPECT_NE(::SendMessage(Item(IDC_PANEL_REC_DOT), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    EXPECT_FALSE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    Command(IDC_PANEL_CAPTURE);
    // The preview comes back in the background.
    ASSERT_TRUE(PumpUntil(
        [&] { return m_controller->m_graph.GetGraphMode() == 0 && !m_controller->IsChangingGraph(); },
        kEventLimitMs));
    EXPECT_EQ(panel.GetRecordStartTick(), 0u);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    const std::vector<std::string> videos = FilesIn(m_videos);
    ASSERT_EQ(videos.size(), 1u);
    const std::string duration = Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                        (m_videos / videos[0]).string() + "'");
    ASSERT_FALSE(duration.empty());
    EXPECT_GE(std::stod(duration), 2.5);
    EXPECT_LT(std::stod(duration), 30.0);
    EXPECT_EQ(Output("ffmpeg -v error -i '" + (m_videos / videos[0]).string() + "' -f null - 2>&1"), "");
}

TEST_F(CaptureDlgTest, TheRecordDotShowsOnlyWhileRecordingAndLeavesTheSkinBareOtherwise)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    const HWND dot = Item(IDC_PANEL_REC_DOT);
    ASSERT_TRUE(::IsWindowVisible(dot));
    panel.ShowRecordIndicator(false);
    const QImage paused = Shown(dot);
    ::ShowWindow(dot, SW_HIDE);
    const QImage skin = Shown(dot);
    ASSERT_FALSE(skin.isNull());
    EXPECT_EQ(ui_panel_test::CountNear(skin, RGB(0xFF, 0xFF, 0xFF), 0x30), 0) << "the skin is dark there";
    EXPECT_TRUE(paused == skin) << "before PAUSE the dot's place shows the skin";

    ::ShowWindow(dot, SW_SHOW);
    panel.ShowRecordIndicator(true);
    EXPECT_FALSE(Shown(dot) == skin) << "the red dot shows while recording";
    panel.ShowRecordIndicator(false);
    EXPECT_TRUE(Shown(dot) == skin) << "the dot goes with the recording";
}

TEST_F(CaptureDlgTest, AFullDiskRefusesThePhotoWithItsMessage)
{
    // Less room than a photo needs.
    if (!testing_support::MountSmallTmpfs(m_photos, 1200))
        GTEST_SKIP() << "no mount namespace available for a small disk";
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_CAPTURE);
    // The free space is asked for on a worker: the box comes with its answer.
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "You don't have enough free space on your hard drive.");
    EXPECT_EQ(boxes[0].Owner, Panel().GetSafeHwnd());
    EXPECT_TRUE(Photos().empty());
    EXPECT_TRUE(CaptureEnabled());
    EXPECT_EQ(::SendMessage(Item(IDC_PANEL_CAPTURE), BM_GETCHECK, 0, 0), 0);
    m_dlg.reset();
    umount2(m_photos.c_str(), MNT_DETACH);
}

TEST_F(CaptureDlgTest, ADiskThatFillsWhileRecordingStopsItWithOneBoxAndNoRestart)
{
    // The recording's writes fail for want of space once a little has been written.
    capture_testing::FillDiskAfter(200000);
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    // The file is finished, then the preview comes back on the pipeline's thread with the stop's outcome.
    ASSERT_TRUE(
        PumpUntil([&] { return !m_controller->IsFinishingRecording() && !m_controller->IsChangingGraph(); },
                  kEventLimitMs));
    PumpMessages(1500);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "You don't have enough free space on your hard drive. The capture will stop.");
    EXPECT_EQ(m_controller->m_graph.GetGraphMode(), 0) << "no recording started again";
    EXPECT_EQ(panel.GetRecordStartTick(), 0u);
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

// The videos folder stops answering during a recording for longer than the recording holds its data
// (shortened to two seconds): the panel tells the user in one box how many seconds the file lost, and the
// recording goes on.
TEST_F(CaptureDlgTest, AStretchLostToAHungFolderIsToldOnceWithItsSeconds)
{
    struct HoldBoundBack
    {
        ~HoldBoundBack() { platform::dshow::gst::SetRecordingHoldBound({}); }
    } back;
    platform::dshow::gst::SetRecordingHoldBound({std::chrono::seconds(2), 256ull << 20});
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_videos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return panel.GetElapsed() >= 1000; }, kEventLimitMs));
    mount.Stop();
    PumpMessages(7000);
    mount.Resume();
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    PumpMessages(300);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Owner, panel.GetSafeHwnd());
    const std::string text = boxes[0].Text;
    const std::string tail =
        " seconds of the video are missing, picture and sound: its folder did not answer for "
        "longer than the recording could be held in memory.";
    ASSERT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const int seconds = std::atoi(text.c_str());
    EXPECT_GE(seconds, 3) << text;
    EXPECT_LE(seconds, 10) << text;
    EXPECT_EQ(m_controller->m_graph.GetGraphMode(), 1) << "the recording goes on";
    Command(IDC_PANEL_CAPTURE);
    EXPECT_TRUE(PumpUntil([&] { return m_controller->m_graph.GetGraphMode() == 0; }, kEventLimitMs));
}

TEST_F(CaptureDlgTest, ARecordingIntoAFolderThatCannotBeWrittenSaysSoOnce)
{
    // A folder with room that refuses every write (the test runs as root, whom permissions do not stop).
    if (!testing_support::MountSmallTmpfs(m_videos, 500000) ||
        ::mount(nullptr, m_videos.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace available for a read-only folder";
    OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK, IDOK});
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    PumpMessages(1500);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "An error occurred when saving to the file.");
    umount2(m_videos.c_str(), MNT_DETACH);
}

TEST_F(CaptureDlgTest, TheCamerasOwnButtonAndTheSpaceKeyTakePhotosLikeTheCaptureButton)
{
    platform::VirtualCameraConfig config;
    config.vendorId = 0x046D;
    config.productId = 0x0990;
    config.sizes = {{640, 480}};
    config.stillButton = true;
    Plug(config);
    OpenPanel();
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    m_camera->PressStillButton();
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 1; }, kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    // Space is the accelerator's capture command.
    ::SendMessage(Panel().GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(ID_CAPTURE_ACCELERATOR, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return Photos().size() == 2; }, kEventLimitMs));
}

TEST_F(CaptureDlgTest, LockingTheSessionStopsARecordingAndUnlockingWithABusyCameraGivesUp)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    // The device check gives the button back a few seconds after the recording graph started.
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));

    // Session changes reach the panel through its message filter.
    MSG lock{panel.GetSafeHwnd(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0, 0, {}};
    panel.PreTranslateMessage(&lock);
    // The recording's clock ticked just before the stop paused it, on a busy machine: that tick comes after
    // the stop, and must not turn the modes the stop gave back off again.
    ::SendMessage(panel.GetSafeHwnd(), CCaptureDlg::WM_SERIES_TICK, 0, 0);
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)));
    // The file is finished in the background; the preview and the outcome follow.
    ASSERT_TRUE(
        PumpUntil([&] { return !m_controller->IsFinishingRecording() && !m_controller->IsChangingGraph(); },
                  kEventLimitMs));
    EXPECT_EQ(m_controller->m_graph.GetGraphMode(), 0) << "the recording ended";
    EXPECT_EQ(m_controller->m_pProgState->GetState(), PS_READY);
    EXPECT_EQ(panel.GetElapsed(), 0);
    // The modes come back with the preview, which starts again on the pipeline's thread.
    EXPECT_TRUE(
        PumpUntil([&] { return ::IsWindowEnabled(Item(IDC_PANEL_PHOTO_MODE)) != FALSE; }, kEventLimitMs));
    EXPECT_TRUE(panel.m_bRestartPending);
    ASSERT_EQ(FilesIn(m_videos).size(), 1u);

    // The camera went to another program meanwhile: the rebuild tries a bounded number of times, one try
    // per message, each once the one before has had its outcome from the pipeline's thread; the busy camera
    // is announced at the first and closes the panel.
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        m_controller->StopPreview();
    }
    m_camera->SetBusy(true);
    const HWND window = panel.GetSafeHwnd();
    MSG unlock{window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0, 0, {}};
    panel.PreTranslateMessage(&unlock);
    EXPECT_FALSE(panel.m_bRestartPending);
    const auto gaveUp = [&] { return m_controller->m_pVideoState->GetState() == VS_IN_USE; };
    int tries = 0;
    for (const auto start = std::chrono::steady_clock::now();
         !gaveUp() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kEventLimitMs);)
        tries += PumpMessages(20, window, CCaptureDlg::WM_PANEL_REBUILD_PREVIEW);
    ASSERT_TRUE(gaveUp());
    EXPECT_EQ(tries, 1) << "tries made while the first one's outcome was on its way";
    EXPECT_FALSE(::IsWindow(window));
    EXPECT_EQ(PumpMessages(500, window, CCaptureDlg::WM_PANEL_REBUILD_PREVIEW), 0);
    EXPECT_EQ(m_controller->m_pVideoState->GetState(), VS_IN_USE);
}

// Reactions to the capture states ---------------------------------------------------------------------

TEST_F(CaptureDlgTest, ALostCameraClosesThePanelUnlessAFileActionRuns)
{
    CCaptureDlg& panel = OpenPanel();
    panel.m_bFileActionBusy = true;
    m_controller->m_pVideoState->SetState(VS_LOST);
    PumpMessages(100);
    ASSERT_TRUE(::IsWindow(panel.GetSafeHwnd())) << "the file action closes the panel when it ends";
    EXPECT_TRUE(panel.m_bFileActionBusy);
    EXPECT_EQ(panel.m_nCloseRequested, 1);
    EXPECT_FALSE(::IsWindowEnabled(m_dlg->GetHwnd()));
    EXPECT_FALSE(CaptureEnabled());

    panel.m_bFileActionBusy = false;
    ::EnableWindow(m_dlg->GetHwnd(), TRUE);
    m_controller->m_pVideoState->SetState(VS_LOST);
    PumpMessages(100);
    EXPECT_FALSE(::IsWindow(panel.GetSafeHwnd()));
}

TEST_F(CaptureDlgTest, APanelOpenedWhileTheCameraIsBusyLeavesNoObserverBehind)
{
    CCaptureDlg& panel = OpenPanel();
    const auto refresh = [&]
    {
        ::SendMessage(m_dlg->GetHwnd(), WM_COMMAND, MAKEWPARAM(IDC_REFRESH_DEVICES, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(m_dlg->GetHwnd(), IDC_REFRESH_DEVICES)));
    };
    // The camera went to another program: the panel opened meanwhile closes itself as it starts.
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        m_controller->StopPreview();
    }
    m_camera->SetBusy(true);
    refresh();
    ASSERT_TRUE(
        PumpUntil([&] { return m_controller->m_pVideoState->GetState() == VS_IN_USE; }, kEventLimitMs));
    m_dlg->OpenCaptureWindow();
    PumpMessages(50);
    ASSERT_FALSE(::IsWindow(panel.GetSafeHwnd()));

    // Back with the camera, the next panel hears each program state once.
    m_camera->SetBusy(false);
    refresh();
    ASSERT_TRUE(
        PumpUntil([&] { return m_controller->m_pVideoState->GetState() == VS_RUNNING; }, kEventLimitMs));
    if (!::IsWindow(panel.GetSafeHwnd()))
        m_dlg->OpenCaptureWindow();
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(panel.GetSafeHwnd()) != FALSE; }, kEventLimitMs));
    platform::zorneth::SetScriptedAnswers({IDOK, IDOK});
    m_controller->m_pProgState->SetState(PS_RECORD_ERROR);
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
    PumpMessages(300);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "An error occurred when saving to the file.");
}

TEST_F(CaptureDlgTest, TheBurstNoticeIsShownAfterTheNotificationAndItsBoxTurnsItOff)
{
    SetSetting(&CParams::m_BMResWarning, 1);
    OpenPanel();
    ChooseResolution("High - HD 720p");
    ASSERT_EQ(m_controller->m_graph.GetResolution(), CResolution(1280, 720, false));
    bool shownInsideTheNotification = false;
    bool ticked = false;
    // The notice runs its own loop; this timer answers it: the box ticked, then OK.
    static std::function<void()> s_answer;
    s_answer = [&]
    {
        const HWND notice = media_test::ShownWindowWithControl(IDC_RES_CHANGE_MESSAGE);
        if (!notice)
            return;
        ticked = true;
        ::SendDlgItemMessage(notice, IDC_RES_CHANGE_CHECK, BM_SETCHECK, BST_CHECKED, 0);
        ::SendMessage(notice, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(notice, IDOK)));
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { s_answer(); });
    Command(IDC_PANEL_BURST_MODE);
    shownInsideTheNotification = ticked;
    ASSERT_TRUE(PumpUntil([&] { return ticked; }, kEventLimitMs));
    PumpMessages(100);
    ::KillTimer(nullptr, timer);
    s_answer = nullptr;
    EXPECT_FALSE(shownInsideTheNotification) << "the notice waits until the mode change has returned";
    CSingleLock lock(&g_params.m_cs, TRUE);
    EXPECT_EQ(g_params.m_BMResWarning, 0);
}

struct SettingsEndCase
{
    const char* name;
    /// The button that takes the new count over; the dialog is closed afterwards when it stays open.
    int button;
};

class BurstCountSettingTest : public CaptureDlgTest, public testing::WithParamInterface<SettingsEndCase>
{
};

TEST_P(BurstCountSettingTest, TheNewNumberOfPhotosShowsUnderTheCaptureButton)
{
    SetSetting(&CParams::m_NbPictures, 4);
    // Opened in burst mode, the panel shows the number of photos a series takes.
    for (int model : {2, 5, 24, 25})
        m_app->WriteProfileInt("Settings", ("CamMode_" + std::to_string(model)).c_str(), 1);
    CCaptureDlg& panel = OpenPanel();
    ASSERT_EQ(g_params.GetCamMode(), 1);
    const HWND chrono = Item(IDC_CHRONO);
    ASSERT_TRUE(::IsWindowVisible(chrono));
    const QImage before = controls_test::Grab(chrono);
    static std::function<void()> s_change;
    bool changed = false;
    s_change = [&]
    {
        const HWND settings = media_test::ShownWindowWithControl(IDC_SETTINGS_PHOTOS_COUNT);
        if (!settings || changed)
            return;
        changed = true;
        ::SetDlgItemText(settings, IDC_SETTINGS_PHOTOS_COUNT, "7");
        const int button = GetParam().button;
        ::SendMessage(settings, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                      reinterpret_cast<LPARAM>(::GetDlgItem(settings, button)));
        // The Apply ends when the looks at its folders have answered: the dialog takes no input until then.
        PumpUntil([&] { return !::IsWindow(settings) || ::IsWindowEnabled(settings); }, kEventLimitMs);
        if (::IsWindow(settings))
            ::PostMessage(settings, WM_CLOSE, 0, 0);
    };
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { s_change(); });
    Command(IDC_PANEL_SETTINGS);
    ::KillTimer(nullptr, timer);
    s_change = nullptr;
    ASSERT_TRUE(changed);
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        EXPECT_EQ(g_params.m_NbPictures, 7);
    }
    const QImage shown = controls_test::Grab(chrono);
    CCaptureDlgTestAccess::PaintIdleBurstText(panel);
    EXPECT_EQ(shown, controls_test::Grab(chrono)) << "the label shows the new number";
    EXPECT_NE(shown, before);
}

INSTANTIATE_TEST_SUITE_P(Buttons, BurstCountSettingTest,
                         testing::Values(SettingsEndCase{"Ok", IDOK},
                                         SettingsEndCase{"Apply", IDC_SETTINGS_APPLY}),
                         [](const testing::TestParamInfo<SettingsEndCase>& info) { return info.param.name; });

TEST_F(CaptureDlgTest, APhotoNeedsItsRoomOnTheDisk)
{
    struct SpaceCase
    {
        ULONGLONG bytes;
        bool taken;
    };
    OpenPanel();
    for (const SpaceCase c : {SpaceCase{CCaptureController::kMinPhotoSpace - 1, false},
                              SpaceCase{CCaptureController::kMinPhotoSpace, true}})
    {
        SCOPED_TRACE(c.bytes);
        const std::size_t before = Photos().size();
        platform::SetAvailableSpace(static_cast<long long>(c.bytes));
        ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
        platform::zorneth::SetScriptedAnswers({IDOK});
        Command(IDC_PANEL_CAPTURE);
        // The free space is asked for on a worker: the refusal's box comes with its answer.
        if (c.taken)
            ASSERT_TRUE(PumpUntil([&] { return Photos().size() == before + 1; }, kEventLimitMs));
        else
            ASSERT_TRUE(
                PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
        const auto boxes = platform::zorneth::ScriptedBoxes();
        EXPECT_EQ(boxes.size(), c.taken ? 0u : 1u);
        EXPECT_EQ(Photos().size(), before + (c.taken ? 1 : 0));
    }
}

// A press whose folder lies on a share or disk that stops answering (a FUSE mount whose daemon is stopped).
struct StalledFolderCase
{
    const char* name;
    int modeButton; // 0: photo mode as the panel opens
    bool photosStalled;
    const char* message; // null: the capture goes on, the other kind's folder does not matter
};

class StalledFolderTest : public CaptureDlgTest, public testing::WithParamInterface<StalledFolderCase>
{
};

TEST_P(StalledFolderTest, TheCapturePressReturnsAtOnceAndTheFolderCountsAsMissingAfterTheBound)
{
    const StalledFolderCase& c = GetParam();
    CCaptureDlg& panel = OpenPanel();
    if (c.modeButton)
        ChooseMode(c.modeButton);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), c.photosStalled ? m_photos : m_videos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    mount.Stop();
    platform::zorneth::SetScriptedAnswers({IDOK});
    ::SendMessage(Item(IDC_PANEL_CAPTURE), BM_SETCHECK, BST_CHECKED, 0);
    ASSERT_TRUE(mount.RunsWithin(std::chrono::seconds(20), [&] { Command(IDC_PANEL_CAPTURE); }))
        << "the press waited on the folder";
    if (c.message)
    {
        ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
        const auto boxes = platform::zorneth::ScriptedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, c.message);
        EXPECT_EQ(boxes[0].Owner, Panel().GetSafeHwnd());
        EXPECT_EQ(::SendMessage(Item(IDC_PANEL_CAPTURE), BM_GETCHECK, 0, 0), 0);
        EXPECT_TRUE(CaptureEnabled());
        EXPECT_EQ(m_controller->m_graph.GetGraphMode(), 0) << "no recording started";
        EXPECT_NE(m_controller->m_pProgState->GetState(), PS_SHOT_STARTED) << "no shot started";
        // What the stopped folder holds, read beside the mount.
        EXPECT_TRUE(FilesIn(source.Path()).empty());
        return;
    }
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    panel.OnCapture();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->m_graph.GetGraphMode() == 0; }, kEventLimitMs));
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    EXPECT_EQ(FilesIn(m_videos).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StalledFolderTest,
    testing::Values(
        StalledFolderCase{
            "PhotoInAStalledPhotoFolder", 0, true,
            "The photo destination folder did not answer in time.\nTry again once the folder answers."},
        StalledFolderCase{
            "SelfTimerInAStalledPhotoFolder", IDC_PANEL_SELF_TIMER_MODE, true,
            "The photo destination folder did not answer in time.\nTry again once the folder answers."},
        StalledFolderCase{
            "RecordingInAStalledVideoFolder", IDC_PANEL_VIDEO_MODE, false,
            "The video destination folder did not answer in time.\nThe recording did not start; "
            "try again once the folder answers."},
        StalledFolderCase{"RecordingBesideAStalledPhotoFolder", IDC_PANEL_VIDEO_MODE, true, nullptr}),
    [](const testing::TestParamInfo<StalledFolderCase>& info) { return std::string(info.param.name); });

// Opening the panel looks at the capture folders on workers: a missing one is reset to its default and the
// panel follows it; one that does not answer keeps its setting and holds neither the window nor the opening.
TEST_F(CaptureDlgTest, AMissingPhotoFolderIsResetToItsDefaultWhereTheNextPhotoGoes)
{
    fs::remove_all(m_photos);
    const fs::path defaults = m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "Photos";
    OpenPanel();
    ASSERT_TRUE(
        PumpUntil([&] { return g_params.GetPhotoPath().Str() == defaults.string() + "/"; }, kEventLimitMs));
    EXPECT_TRUE(fs::is_directory(defaults));
    EXPECT_EQ(g_params.GetVideoPath().Str(), m_videos.string() + "/") << "the video folder was there";
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return FilesIn(defaults).size() == 1; }, kEventLimitMs));
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    EXPECT_FALSE(fs::exists(m_photos));
}

TEST_F(CaptureDlgTest, APhotoFolderThatDoesNotAnswerHoldsNeitherTheOpeningNorItsSetting)
{
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_photos);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    mount.Stop();
    platform::zorneth::SetScriptedAnswers({IDOK});
    ASSERT_TRUE(
        mount.RunsWithin(std::chrono::seconds(30),
                         [&]
                         {
                             OpenPanel();
                             ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
                             ::SendMessage(Item(IDC_PANEL_CAPTURE), BM_SETCHECK, BST_CHECKED, 0);
                             Command(IDC_PANEL_CAPTURE);
                             ASSERT_TRUE(PumpUntil(
                                 [&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs));
                         }))
        << "the window waited on the stopped folder";
    // The capture press says that the folder did not answer; the setting stays for when it answers.
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "The photo destination folder did not answer in time.\nTry again once the folder answers.");
    EXPECT_EQ(g_params.GetPhotoPath().Str(), m_photos.string() + "/");
}
