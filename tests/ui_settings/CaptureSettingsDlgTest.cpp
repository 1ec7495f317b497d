/*
 * Drives the capture settings dialog through its real modal loop and checks what it shows, asks,
 * stores and saves. `Run` starts a one-millisecond thread timer before `DoModal`, and
 * `DriveDialog` runs the test's steps once the dialog is visible, so the steps act inside the
 * modal loop and end with a posted close. Message boxes and the open-file dialog are answered from
 * scripted lists and recorded, and `BoxTexts` reads the record back. Stored values are read from
 * `g_params` under its lock, and saved ones through the application's profile. Some tests stop a
 * mounted folder and time the dialog against a control run, with `RunsWithin` as the outer limit.
 */
#include "brevicam/ui/CaptureSettingsDlg.h"

#include "brevicam/capture/CaptureController.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "platform/commdlg/CommDlg.h"
#include "platform/dshow/VirtualCamera.h"
#include "platform/win/Blocking.h"
#include "platform/window/WinApp.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace capture_testing;
using platform::VirtualCamera;

namespace
{
namespace fs = std::filesystem;
using testing_support::FilesIn;

/// A mono 16-bit PCM WAV file of `seconds` of silence at 8000 frames per second.
void WriteWave(const fs::path& path, int seconds)
{
    // Mono 16-bit PCM means each frame is two bytes, so the byte rate is twice this.
    const std::uint32_t rate = 8000;
    // Sample bytes for the whole length, e.g. two.wav: 8000 × 2 × 2 = 32000 bytes, and six.wav:
    // 96000.
    const std::uint32_t dataBytes = rate * 2 * static_cast<std::uint32_t>(seconds);
    std::ofstream out(path, std::ios::binary);
    // Writes the value's bytes as the machine stores them, which on a little-endian machine is the
    // byte order of RIFF fields.
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk header and body
    // (8 + 16) and the data header (8) make 36, plus the samples.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    // Length of the fmt chunk's body, 16 bytes for plain PCM.
    u32(16);
    // Format tag 1, PCM.
    u16(1);
    // One channel.
    u16(1);
    u32(rate);
    // Bytes per second: 8000 frames × 2 bytes = 16000.
    u32(rate * 2);
    // Block align: two bytes per frame.
    u16(2);
    // Bits per sample.
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    // Zero bytes are silence in signed 16-bit PCM.
    out << std::string(dataBytes, '\0');
}

// Loads a string resource from the program's resources, so expected box texts come from the same
// table the dialog uses.
std::string Text(UINT id)
{
    CString text;
    text.LoadString(AppResourceInstance(), id);
    return text.Str();
}

// Reads a control's text into a MAX_PATH buffer; longer text comes back cut to the buffer.
std::string ItemText(HWND dialog, int id)
{
    char text[MAX_PATH] = {};
    ::GetDlgItemText(dialog, id, text, sizeof text);
    return text;
}

/// Waits while an Apply looks at its sound: the dialog takes no input until the look has answered.
void WaitWhileApplying(HWND dialog)
{
    // A fifteen-second limit, so a look that never ends fails the checks that follow instead of
    // hanging the test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The dialog is disabled while its look runs; the loop also ends once the window is gone, as
    // after an OK that closed it.
    while (::IsWindow(dialog) && !::IsWindowEnabled(dialog) && std::chrono::steady_clock::now() < limit)
        PumpMessages(10);
}

/// Presses a button; Apply and OK are waited for to the end of the look at the sound.
void Click(HWND dialog, int id)
{
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                  reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    // Only Apply and OK start a look at the sound; every other button returns as soon as
    // SendMessage does.
    if (id == IDC_SETTINGS_APPLY || id == IDOK)
        WaitWhileApplying(dialog);
}

// CB_SETCURSEL does not notify the parent, so the selection change is sent by hand, as a user's
// pick would send it.
void Choose(HWND dialog, int id, int index)
{
    HWND list = ::GetDlgItem(dialog, id);
    ::SendMessage(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
}

/// Ticks or clears the sound box as a click would.
void CheckSound(HWND dialog, bool on)
{
    ::SendMessage(::GetDlgItem(dialog, IDC_SETTINGS_PLAY_SOUND), BM_SETCHECK,
                  on ? BST_CHECKED : BST_UNCHECKED, 0);
    // BM_SETCHECK alone does not notify the dialog; the click that follows makes it act on the new
    // check state, and this click returns without waiting.
    Click(dialog, IDC_SETTINGS_PLAY_SOUND);
}

bool Enabled(HWND dialog, int id)
{
    // Turns the Win32 BOOL into a bool, so results can go into `std::vector<bool>` and be
    // compared.
    return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != FALSE;
}

// The texts of every recorded message box, in the order they were shown.
std::vector<std::string> BoxTexts()
{
    std::vector<std::string> texts;
    for (const auto& box : platform::zorneth::ScriptedBoxes())
        texts.push_back(box.Text);
    return texts;
}

/// The values the dialog edits, as the settings store holds them.
struct Stored
{
    // Each field mirrors one `g_params` member, in the order `StoredValues` fills them.
    int photos, rate, delay, format, quality, sound;
    std::string photoPath, videoPath, soundFile;
    // Memberwise comparison, so one changed value makes a snapshot differ from the one taken
    // before.
    bool operator==(const Stored&) const = default;
};

// Reads under `g_params.m_cs`, so the snapshot is not torn by a writer holding the same lock.
Stored StoredValues()
{
    // The lock is released when the returned copy is built and the function ends.
    CSingleLock lock(&g_params.m_cs, TRUE);
    return {g_params.m_NbPictures,      g_params.m_ImagesPerSecond, g_params.m_NbSeconds,
            g_params.m_PhotoFormat,     g_params.m_VideoQuality,    g_params.m_CameraSound,
            g_params.m_PhotoPath.Str(), g_params.m_VideoPath.Str(), g_params.m_SoundFile.Str()};
}

// Hands the steps and the dialog to `DriveDialog`, a timer callback that gets no user data; both
// are set by `Run` before `DoModal`.
std::function<void(HWND)> s_steps;
// Points to the dialog object on `Run`'s stack, and is null outside `Run`.
CCaptureSettingsDlg* s_dialog = nullptr;

// Runs on the thread timer that `Run` sets, fired by whatever message loop is pumping, which is
// the dialog's modal loop once `DoModal` has started.
void CALLBACK DriveDialog(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND dialog = s_dialog ? s_dialog->GetSafeHwnd() : nullptr;
    // Before the dialog exists or shows, the timer stays alive and fires again a millisecond
    // later.
    if (!dialog || !::IsWindowVisible(dialog))
        return;
    ::KillTimer(nullptr, id);
    // The steps are taken out of `s_steps` before they run, so it is empty while they run and
    // after.
    auto steps = std::move(s_steps);
    s_steps = nullptr;
    // The steps may pump messages themselves, e.g. through `Click`'s wait, nesting loops inside
    // the modal loop.
    steps(dialog);
    // Whatever the steps left open ends without the dialog's own Cancel.
    if (::IsWindow(dialog))
        ::PostMessage(dialog, WM_CLOSE, 0, 0);
}

// Each test gets a temporary folder with its photo and video folders, known settings, an
// application object with a profile, and sound files to point the dialog at.
class CaptureSettingsDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Prepares the settings around the test's folder and hands back the photo and video
        // folders it set.
        const CaptureFolders folders = PrepareCaptureSettings(m_dir.Path());
        m_photos = folders.photos;
        m_videos = folders.videos;
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            // Known starting values; the sound points at none.wav, which is never written.
            g_params.m_NbSeconds = 3;
            g_params.m_VideoQuality = 1;
            // The stored sound file names a file that does not exist, and the sound stays as the
            // settings preparation left it.
            g_params.m_SoundFile = (m_dir.Path() / "none.wav").c_str();
        }
        // The application object must exist before any dialog runs; its registry key is where OK's
        // save lands and where `GetProfileInt` reads it back.
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
        // two.wav (2 s) is a sound that is accepted and six.wav (6 s) one refused as too long, per
        // the validation cases below.
        WriteWave(m_dir / "two.wav", 2);
        WriteWave(m_dir / "six.wav", 6);
        // Starts with "RIFF" but holds nothing more of a wave file.
        m_dir.WriteFile("garbage.wav", "RIFF this is no sound at all");
        // A file where the validation cases want a folder, so a folder beneath it cannot be made.
        m_dir.WriteFile("blocker", "a file where a folder would have to be");
    }

    void TearDown() override
    {
        // Scripted answers and the scripted open-file choice are cleared so the next test starts
        // without them.
        platform::zorneth::ClearScriptedAnswers();
        platform::commdlg::ClearScriptedOpenFile();
        if (m_controller)
        {
            // The end of what the test made, as the program's end does it once its windows are gone.
            const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
            // Preview is stopped inside a scope that allows blocking as at the program's end.
            m_controller->StopPreview();
            m_controller.reset();
        }
        // Cameras go after the controller that may use them, and the application object last.
        m_cameras.clear();
        m_app.reset();
    }

    // Creates a virtual camera with the given name and keeps it alive in `m_cameras`; cameras
    // plugged first are listed first in the dialog.
    std::shared_ptr<VirtualCamera> Plug(const std::string& name)
    {
        platform::VirtualCameraConfig config;
        config.name = name;
        m_cameras.push_back(VirtualCamera::Create(config));
        return m_cameras.back();
    }

    /// The controller with its preview running on the first camera.
    CCaptureController& Previewing()
    {
        // A fresh controller; its camera is detected, then its preview started, which ends in the
        // background.
        m_controller = std::make_unique<CCaptureController>();
        m_controller->m_graph.DetectWebcamModel();
        m_controller->StartPreview();
        // `AwaitGraphChange` waits for the background start; a start that never ends fails here
        // but the test goes on.
        EXPECT_TRUE(capture_testing::AwaitGraphChange(*m_controller)) << "the camera's start never ended";
        // The controller is given the test window's surface as its main window once the preview
        // has started.
        m_controller->SetMainWindow(m_windows.Surface());
        EXPECT_EQ(m_controller->m_pVideoState->GetState(), VS_RUNNING);
        return *m_controller;
    }

    bool WaitForFrame()
    {
        // Polls up to 100 times with 50 ms of pumping each, about five seconds, for a frame in the
        // renderer.
        for (int i = 0; i < 100; ++i)
        {
            CWindowlessRenderer* renderer = m_controller->m_graph.GetRenderer();
            if (renderer && renderer->GetCurrentImage())
            {
                // The frame taken for the check is given back, so the renderer can hand out the
                // next one.
                renderer->FreeCurrentImage();
                return true;
            }
            PumpMessages(50);
        }
        return false;
    }

    std::string SelectedCamera() const
    {
        // Name of the camera the controller's graph has selected.
        return m_controller->m_graph.GetVideoDevices().GetSelectedName().Str();
    }

    /// Runs the dialog modally over the main window, with message boxes answered by `answers`; `steps`
    /// run once inside its modal loop while it shows. Returns what DoModal returned.
    INT_PTR Run(std::function<void(HWND)> steps, std::vector<int> answers = {})
    {
        // Answers are set before the dialog is made, so boxes raised while it opens are answered
        // too.
        platform::zorneth::SetScriptedAnswers(std::move(answers));
        // Owned by the test's main window; the dialog object lives on this stack frame for the
        // whole modal run.
        CCaptureSettingsDlg dialog(CWnd::FromHandle(m_windows.Main()));
        dialog.SetController(m_controller.get());
        // Cleared after `DoModal`, so `DriveDialog` never reaches this object once the frame ends.
        s_dialog = &dialog;
        s_steps = std::move(steps);
        // A thread timer (no window) with a callback; the modal loop of `DoModal` dispatches it.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 1, &DriveDialog);
        const INT_PTR result = dialog.DoModal();
        ::KillTimer(nullptr, timer);
        s_dialog = nullptr;
        // Read while the dialog object still exists, so tests can check it after `Run` returns.
        m_foldersChanged = dialog.GetFoldersChanged();
        return result;
    }

    // The temporary folder under which every test file and folder is made.
    testing_support::TempDir m_dir;
    fs::path m_photos;
    fs::path m_videos;
    // Optional so that `SetUp` creates it and `TearDown` destroys it before the cameras' owner
    // goes.
    std::optional<CWinApp> m_app;
    VideoWindows m_windows;
    std::vector<std::shared_ptr<VirtualCamera>> m_cameras;
    std::unique_ptr<CCaptureController> m_controller;
    // -1 until a `Run` has ended and stored what the dialog reported.
    int m_foldersChanged = -1;
};

// The validation of Apply ----------------------------------------------------------------------------------

struct ValidationCase
{
    // Used as the test's name suffix and by `PrintTo`.
    const char* name;
    /// Makes the change in the open dialog (the test's folder is given).
    std::function<void(HWND, const fs::path&)> change;
    /// The message box shown, by string id (0: none; -1: the folder questions and errors).
    int message;
    /// The field that has the focus after a refusal.
    int badField;
};

// Makes gtest print a case by its name instead of the struct's bytes.
void PrintTo(const ValidationCase& c, std::ostream* os)
{
    *os << c.name;
}

class ApplyValidationTest : public CaptureSettingsDlgTest, public testing::WithParamInterface<ValidationCase>
{
};

// A change that only types text; typing into an edit control notifies the dialog of the change,
// which the test relies on when it checks that Apply is enabled.
std::function<void(HWND, const fs::path&)> Type(int id, const char* text)
{
    return [=](HWND dialog, const fs::path&) { ::SetDlgItemText(dialog, id, text); };
}

std::function<void(HWND, const fs::path&)> Sound(const char* name)
{
    // Types the sound's path under the test folder and ticks the box, so Apply looks at that file.
    return [=](HWND dialog, const fs::path& dir)
    {
        ::SetDlgItemText(dialog, IDC_SETTINGS_SOUND_FILE, (dir / name).c_str());
        CheckSound(dialog, true);
    };
}

TEST_P(ApplyValidationTest, RefusesWhatCannotBeStoredAndTakesOverTheRest)
{
    // Each case changes one thing, presses Apply and is checked either as taken over or as refused
    // with a box.
    const ValidationCase& c = GetParam();
    // Snapshot taken before the dialog opens, to tell a refusal (nothing stored) from a take-over.
    const Stored before = StoredValues();
    std::vector<std::string> boxes;
    // Starts opposite to what a refused case expects, so steps that never reach the read fail that
    // check.
    bool applyStillEnabled = true;
    bool focusOnBadField = false;
    Run(
        [&](HWND dialog)
        {
            c.change(dialog, m_dir.Path());
            // The ASSERT ends only the steps; `DriveDialog` then closes the dialog.
            ASSERT_TRUE(Enabled(dialog, IDC_SETTINGS_APPLY)) << "the change enables Apply";
            Click(dialog, IDC_SETTINGS_APPLY);
            // Boxes are read while the dialog is still open, right after Apply's look has ended.
            boxes = BoxTexts();
            applyStillEnabled = Enabled(dialog, IDC_SETTINGS_APPLY);
            // Only checked when the case names a field, i.e. for refusals.
            focusOnBadField = c.badField && ::GetFocus() == ::GetDlgItem(dialog, c.badField);
        },
        {IDYES});
    // Message 0: the change is accepted, so no box, Apply disabled again, and something stored
    // differs.
    if (c.message == 0)
    {
        // The streamed text is only built when the check fails, which is when `boxes` has at least
        // one entry.
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        EXPECT_FALSE(applyStillEnabled);
        EXPECT_NE(StoredValues(), before) << "the change is taken over";
        return;
    }
    ASSERT_FALSE(boxes.empty());
    // A string id means exactly one box with that text; -1 means the last box is the folder error,
    // tested as a prefix with `rfind(…, 0) == 0`.
    if (c.message > 0)
        EXPECT_EQ(boxes, std::vector<std::string>{Text(static_cast<UINT>(c.message))});
    else
        EXPECT_EQ(boxes.back().rfind("Cannot create folder", 0), 0u) << boxes.back();
    // A refusal leaves Apply enabled, so the user can fix the field and press again.
    EXPECT_TRUE(applyStillEnabled);
    EXPECT_TRUE(focusOnBadField);
    EXPECT_EQ(StoredValues(), before) << "nothing is stored";
}

// The cases place the bounds: photos 20, rate 5 and delay 10 are accepted together, while photos
// 25 or 0, rate 0 and delay 11 are refused; a dash is refused in any number field.
INSTANTIATE_TEST_SUITE_P(
    Values, ApplyValidationTest,
    testing::Values(ValidationCase{"PhotosAboveRange", Type(IDC_SETTINGS_PHOTOS_COUNT, "25"),
                                   IDS_SETTINGS_PHOTOS_RANGE, IDC_SETTINGS_PHOTOS_COUNT},
                    ValidationCase{"NoPhotos", Type(IDC_SETTINGS_PHOTOS_COUNT, "0"),
                                   IDS_SETTINGS_PHOTOS_RANGE, IDC_SETTINGS_PHOTOS_COUNT},
                    ValidationCase{"PhotosWithADash", Type(IDC_SETTINGS_PHOTOS_COUNT, "1-5"),
                                   IDS_SETTINGS_PHOTOS_RANGE, IDC_SETTINGS_PHOTOS_COUNT},
                    ValidationCase{"RateOfZero", Type(IDC_SETTINGS_RATE, "0"), IDS_SETTINGS_RATE_RANGE,
                                   IDC_SETTINGS_RATE},
                    ValidationCase{"RateWithADash", Type(IDC_SETTINGS_RATE, "1-5"), IDS_SETTINGS_RATE_RANGE,
                                   IDC_SETTINGS_RATE},
                    ValidationCase{"DelayAboveRange", Type(IDC_SETTINGS_DELAY, "11"),
                                   IDS_SETTINGS_DELAY_RANGE, IDC_SETTINGS_DELAY},
                    ValidationCase{"HighestValues",
                                   [](HWND dialog, const fs::path&)
                                   {
                                       ::SetDlgItemText(dialog, IDC_SETTINGS_PHOTOS_COUNT, "20");
                                       ::SetDlgItemText(dialog, IDC_SETTINGS_RATE, "5");
                                       ::SetDlgItemText(dialog, IDC_SETTINGS_DELAY, "10");
                                   },
                                   0, 0},
                    ValidationCase{"PhotoFolderThatCannotBeMade",
                                   [](HWND dialog, const fs::path& dir) {
                                       ::SetDlgItemText(dialog, IDC_SETTINGS_PHOTO_FOLDER,
                                                        (dir / "blocker" / "photos").c_str());
                                   },
                                   -1, IDC_SETTINGS_PHOTO_FOLDER},
                    ValidationCase{"VideoFolderThatCannotBeMade",
                                   [](HWND dialog, const fs::path& dir) {
                                       ::SetDlgItemText(dialog, IDC_SETTINGS_VIDEO_FOLDER,
                                                        (dir / "blocker" / "videos").c_str());
                                   },
                                   -1, IDC_SETTINGS_VIDEO_FOLDER},
                    ValidationCase{"SoundOfTwoSeconds", Sound("two.wav"), 0, 0},
                    ValidationCase{"SoundOfSixSeconds", Sound("six.wav"), IDS_SETTINGS_SOUND_TOO_LONG,
                                   IDC_SETTINGS_SOUND_FILE},
                    ValidationCase{"MissingSound", Sound("missing.wav"), IDS_SETTINGS_SOUND_INVALID,
                                   IDC_SETTINGS_SOUND_FILE},
                    ValidationCase{"GarbageSound", Sound("garbage.wav"), IDS_SETTINGS_SOUND_INVALID,
                                   IDC_SETTINGS_SOUND_FILE}),
    [](const testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

// An empty delay is not refused: Apply stores 0 and writes 0 back into the field.
TEST_F(CaptureSettingsDlgTest, EmptiedSelfTimerIsAppliedAsZero)
{
    std::string shown;
    Run(
        [&](HWND dialog)
        {
            ::SetDlgItemText(dialog, IDC_SETTINGS_DELAY, "");
            Click(dialog, IDC_SETTINGS_APPLY);
            // Read after Apply, to see what the dialog put back into the field.
            shown = ItemText(dialog, IDC_SETTINGS_DELAY);
        });
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(shown, "0");
    // The stored delay follows the field: an empty one becomes 0.
    EXPECT_EQ(StoredValues().delay, 0);
}

// `ReadNumber` returns an optional: empty means the text is refused, and an empty text reads as 0,
// not refused.
TEST_F(CaptureSettingsDlgTest, ReadNumberTakesDigitsOnly)
{
    // Surrounding spaces are taken, as " 12 " reads 12.
    EXPECT_EQ(CCaptureSettingsDlg::ReadNumber(" 12 "), 12);
    EXPECT_EQ(CCaptureSettingsDlg::ReadNumber(""), 0);
    // Digits too many for an int still read as a number above 20, so the range check, not the
    // reading, refuses them; a refusal would give 0 here and fail.
    EXPECT_EQ(CCaptureSettingsDlg::ReadNumber("99999999999999999999").value_or(0) > 20, true);
    // Signs, letters and inner spaces or dashes are refused.
    for (const char* refused : {"1-5", "-2", "3a", "+4", "1 2"})
        EXPECT_FALSE(CCaptureSettingsDlg::ReadNumber(refused)) << refused;
}

// OK, Cancel and Apply -------------------------------------------------------------------------------------

TEST_F(CaptureSettingsDlgTest, OkSavesAndTheControllerShootsWithTheNewValues)
{
    // One camera, previewing, so the shot at the end goes through the controller.
    Plug("First Camera");
    CCaptureController& controller = Previewing();
    // A folder that does not exist yet; the dialog asks whether to create it, and the scripted Yes
    // says so.
    const fs::path chosen = m_dir / "chosen";
    const INT_PTR result = Run(
        [&](HWND dialog)
        {
            ::SetDlgItemText(dialog, IDC_SETTINGS_PHOTO_FOLDER, chosen.c_str());
            // List index 0 of the photo format, stored below as format 1 and saved as a .bmp
            // photo.
            Choose(dialog, IDC_SETTINGS_PHOTO_FORMAT, 0);
            // List index 0 of video quality is stored as quality 0.
            Choose(dialog, IDC_SETTINGS_VIDEO_QUALITY, 0);
            ::SetDlgItemText(dialog, IDC_SETTINGS_PHOTOS_COUNT, "7");
            Click(dialog, IDOK);
        },
        {IDYES});
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(BoxTexts().size(), 1u) << "only the question whether to create the folder";
    // The dialog reports that the folders changed.
    EXPECT_EQ(m_foldersChanged, 1);
    EXPECT_TRUE(fs::is_directory(chosen));
    const Stored stored = StoredValues();
    EXPECT_EQ(stored.photoPath, chosen.string());
    EXPECT_EQ(stored.format, 1);
    EXPECT_EQ(stored.quality, 0);
    EXPECT_EQ(stored.photos, 7);
    // OK writes the settings to the profile, unlike Apply (see the Apply-then-Cancel test).
    EXPECT_EQ(m_app->GetProfileInt("Settings", "NbPictures", 0), 7u) << "OK saves the settings";
    EXPECT_EQ(m_app->GetProfileInt("Settings", "PhotoFormat", 0), 1u);

    // A frame must be in the renderer before a shot.
    ASSERT_TRUE(WaitForFrame());
    controller.Shoot();
    // The photo is saved by a worker, which tells the window when it is done.
    for (int waited = 0; waited < 10000 && (controller.IsSavingPhotos() || FilesIn(chosen).empty());
         waited += 10)
        PumpMessages(10);
    const std::vector<std::string> photos = FilesIn(chosen);
    ASSERT_EQ(photos.size(), 1u) << "the photo goes to the new folder";
    // The chosen format's file type shows in the saved photo's extension.
    EXPECT_EQ(fs::path(photos.front()).extension(), ".bmp");
    // Nothing went to the folder that was in use before OK.
    EXPECT_TRUE(FilesIn(m_photos).empty());
}

TEST_F(CaptureSettingsDlgTest, CancelAsksOnlyAboutUnappliedChangesAndStoresNothing)
{
    const Stored before = StoredValues();
    // 99 as the fallback tells a missing profile entry apart from a saved value.
    const UINT savedBefore = m_app->GetProfileInt("Settings", "NbPictures", 99);
    // A first run with no change: Cancel closes at once with IDCANCEL.
    EXPECT_EQ(Run([](HWND dialog) { Click(dialog, IDC_SETTINGS_CANCEL); }), IDCANCEL);
    EXPECT_TRUE(BoxTexts().empty()) << "nothing changed, nothing to ask";

    bool stayedOpen = false;
    Run(
        [&](HWND dialog)
        {
            ::SetDlgItemText(dialog, IDC_SETTINGS_PHOTOS_COUNT, "7");
            Choose(dialog, IDC_SETTINGS_PHOTO_FORMAT, 0);
            Click(dialog, IDC_SETTINGS_CANCEL);
            // Read right after the No answer to Cancel's question.
            stayedOpen = ::IsWindowVisible(dialog) != FALSE;
            // Close asks the same question, answered Yes by the second scripted answer.
            Click(dialog, IDC_SETTINGS_CLOSE);
        },
        {IDNO, IDYES});
    EXPECT_TRUE(stayedOpen) << "No keeps the dialog open";
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // Both boxes are the same cancel question; only the first is checked in full.
    EXPECT_EQ(boxes[0].Text, Text(IDS_SETTINGS_CANCEL_QUESTION));
    EXPECT_EQ(boxes[0].Caption, Text(IDS_SETTINGS_CANCEL_CAPTION));
    EXPECT_EQ(boxes[0].Style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    // Neither the answered question nor the close stored anything.
    EXPECT_EQ(StoredValues(), before);
    EXPECT_EQ(m_app->GetProfileInt("Settings", "NbPictures", 99), savedBefore) << "nothing was saved";
}

TEST_F(CaptureSettingsDlgTest, ApplyThenCancelKeepsTheAppliedValuesWithoutAsking)
{
    // Apply changes the values in use but writes nothing to the profile.
    const UINT savedBefore = m_app->GetProfileInt("Settings", "ImagesPerSecond", 99);
    Run(
        [](HWND dialog)
        {
            ::SetDlgItemText(dialog, IDC_SETTINGS_RATE, "4");
            Click(dialog, IDC_SETTINGS_APPLY);
            // With every change applied, Cancel has nothing unapplied to ask about.
            Click(dialog, IDC_SETTINGS_CANCEL);
        });
    EXPECT_TRUE(BoxTexts().empty());
    EXPECT_EQ(StoredValues().rate, 4);
    EXPECT_EQ(m_app->GetProfileInt("Settings", "ImagesPerSecond", 99), savedBefore) << "Apply does not save";
}

TEST_F(CaptureSettingsDlgTest, BrowsingForTheSoundOffersWavFilesAndTakesTheChoice)
{
    const fs::path two = m_dir / "two.wav";
    // The scripted open-file dialog returns two.wav and records the request made to it.
    platform::commdlg::SetScriptedOpenFile(two.string());
    std::string shown;
    HWND owner = nullptr;
    Run(
        [&](HWND dialog)
        {
            owner = dialog;
            // The sound box is ticked first, so the sound file field can be edited.
            CheckSound(dialog, true);
            Click(dialog, IDC_SETTINGS_SOUND_BROWSE);
            shown = ItemText(dialog, IDC_SETTINGS_SOUND_FILE);
            Click(dialog, IDOK);
        });
    const platform::commdlg::OpenFileRequest request = platform::commdlg::LastOpenFileRequest();
    // The open-file dialog is owned by the settings dialog.
    EXPECT_EQ(request.Owner, owner);
    ASSERT_EQ(request.Filters.size(), 1u);
    EXPECT_EQ(request.Filters[0].second, "*.wav");
    EXPECT_EQ(request.FilterIndex, 1u);
    // Masks the three flags out, so other flags the dialog sets do not matter.
    EXPECT_EQ(request.Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR),
              OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR);
    EXPECT_EQ(shown, two.string());
    // OK stores both the chosen file and the ticked box.
    EXPECT_EQ(StoredValues().soundFile, two.string());
    EXPECT_EQ(StoredValues().sound, 1);
}

// The camera -----------------------------------------------------------------------------------------------

TEST_F(CaptureSettingsDlgTest, CameraChoiceSwitchesAtOnceAndCancelSwitchesBack)
{
    Plug("First Camera");
    Plug("Second Camera");
    // The preview starts on the first camera plugged.
    Previewing();
    ASSERT_EQ(SelectedCamera(), "First Camera");
    std::string whileOpen;
    std::vector<std::string> listed;
    Run(
        [&](HWND dialog)
        {
            HWND list = ::GetDlgItem(dialog, IDC_SETTINGS_CAMERA_LIST);
            // Every name the camera list holds, in list order.
            for (int i = 0; i < ::SendMessage(list, CB_GETCOUNT, 0, 0); ++i)
            {
                // 256 bytes is enough for the camera names used here.
                char name[256] = {};
                ::SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name));
                listed.push_back(name);
            }
            // The switch to the second camera happens while the dialog is still open, not on
            // Apply.
            Choose(dialog, IDC_SETTINGS_CAMERA_LIST, 1);
            whileOpen = SelectedCamera();
            // Cancel asks about the unapplied camera change; the scripted Yes confirms.
            Click(dialog, IDC_SETTINGS_CANCEL);
        },
        {IDYES});
    EXPECT_EQ(listed, (std::vector<std::string>{"First Camera", "Second Camera"}));
    EXPECT_EQ(whileOpen, "Second Camera");
    // The cancel's choice is made once the change to the second camera has ended.
    ASSERT_TRUE(capture_testing::AwaitGraphChange(*m_controller));
    EXPECT_EQ(SelectedCamera(), "First Camera");
    EXPECT_EQ(m_controller->m_pVideoState->GetState(), VS_RUNNING);
    // The preview shows frames again on the first camera.
    EXPECT_TRUE(WaitForFrame());
}

TEST_F(CaptureSettingsDlgTest, CancelAfterAFailedApplyReturnsToTheCameraOfTheOpening)
{
    Plug("First Camera");
    // The second camera answers as in use, so starting it ends in VS_IN_USE.
    Plug("Second Camera")->SetBusy(true);
    Previewing();
    EVideoState whileOpen = VS_RUNNING;
    Run(
        [&](HWND dialog)
        {
            // Starts a background switch to the busy camera.
            Choose(dialog, IDC_SETTINGS_CAMERA_LIST, 1);
            // The busy camera shows once its start in the background has ended.
            capture_testing::AwaitGraphChange(*m_controller);
            // Read after the switch has ended, to catch the in-use state.
            whileOpen = m_controller->m_pVideoState->GetState();
            // Refused once the numbers have passed: a sound that is not there.
            Sound("missing.wav")(dialog, m_dir.Path());
            Click(dialog, IDC_SETTINGS_APPLY);
            // The failed Apply left changes unapplied, so Cancel asks and then switches back.
            Click(dialog, IDC_SETTINGS_CANCEL);
        },
        {IDOK, IDYES});
    EXPECT_EQ(whileOpen, VS_IN_USE);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{Text(IDS_SETTINGS_SOUND_INVALID),
                                                    Text(IDS_SETTINGS_CANCEL_QUESTION)}));
    // Waits for the switch back that Cancel started.
    ASSERT_TRUE(capture_testing::AwaitGraphChange(*m_controller));
    EXPECT_EQ(SelectedCamera(), "First Camera");
    EXPECT_EQ(m_controller->m_pVideoState->GetState(), VS_RUNNING);
}

// A sound on a share or disk that stops answering (a FUSE mount whose daemon is stopped): Apply refuses it as
// unusable after a bounded wait instead of holding the window for as long as the share hangs.
TEST_F(CaptureSettingsDlgTest, ASoundWhoseFolderHangsIsRefusedAfterABoundedWait)
{
    testing_support::TempDir source;
    // The wave is written into the mount's source, so it shows through the mount until the mount
    // is stopped.
    WriteWave(source.Path() / "two.wav", 2);
    // Shows `source` at the test folder's "share" path; on machines where no such mount can be
    // made the test is skipped.
    testing_support::StalledMount mount(source.Path(), m_dir.Path() / "share");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    // Snapshot taken before, to prove nothing was stored.
    const Stored before = StoredValues();
    std::vector<std::string> boxes;
    std::chrono::steady_clock::duration took{};
    // Starts true, so steps that never reach the read fail the check below.
    bool boxAtOnce = true;
    mount.Stop();
    // Waits until reading the wave through the mount hangs, so the stop is in force before the
    // dialog opens.
    ASSERT_TRUE(mount.WaitUntilLooksHang(m_dir.Path() / "share" / "two.wav"));
    // The whole dialog run must end within twenty seconds, else the test fails with the message
    // below.
    ASSERT_TRUE(mount.RunsWithin(
        std::chrono::seconds(20),
        [&]
        {
            Run(
                [&](HWND dialog)
                {
                    Sound("share/two.wav")(dialog, m_dir.Path());
                    // Apply is sent without `Click`'s wait, so `took` is only as long as Apply's
                    // handler and one round trip kept the thread.
                    const auto start = std::chrono::steady_clock::now();
                    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_SETTINGS_APPLY, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDC_SETTINGS_APPLY)));
                    ::SendMessage(dialog, WM_NULL, 0, 0);
                    took = std::chrono::steady_clock::now() - start;
                    // A box right after Apply would mean the sound was refused without waiting for
                    // its look.
                    boxAtOnce = !BoxTexts().empty();
                    // The look's bound runs out.
                    WaitWhileApplying(dialog);
                    // Boxes are read after the look's bound has run out.
                    boxes = BoxTexts();
                    Click(dialog, IDC_SETTINGS_CANCEL);
                },
                {IDOK, IDYES});
        }))
        << "the dialog waited on the stopped folder";
    // Apply answers within a second although the folder never answers.
    EXPECT_LT(took, std::chrono::seconds(1)) << "Apply held the dialog for the sound's look";
    EXPECT_FALSE(boxAtOnce) << "the sound was refused before its look ended";
    ASSERT_FALSE(boxes.empty());
    // The first box is the invalid-sound error.
    EXPECT_EQ(boxes.front(), Text(IDS_SETTINGS_SOUND_INVALID));
    EXPECT_EQ(StoredValues(), before) << "nothing is stored";
}

// A photo or video folder typed into the dialog that lies on a share or disk that stops answering (a FUSE
// mount whose daemon is stopped): Apply answers at once, the dialog goes on answering while the folder is
// looked at on a worker, and the folder is refused as invalid once the bound has run out.
struct HungFolderCase
{
    const char* name;
    // The dialog control for the folder typed in, photo or video.
    int field;
};

void PrintTo(const HungFolderCase& c, std::ostream* os)
{
    *os << c.name;
}

class HungFolderApplyTest : public CaptureSettingsDlgTest, public testing::WithParamInterface<HungFolderCase>
{
};

// A folder on a stopped mount is typed in, Apply is pressed, and the folder is refused only once
// its look has run out.
TEST_P(HungFolderApplyTest, ApplyAnswersAtOnceAndRefusesTheFolderAfterTheBound)
{
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), m_dir.Path() / "share");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    const Stored before = StoredValues();
    // A folder beneath the stopped mount point, looked at on Apply.
    const std::string folder = (m_dir.Path() / "share" / "Folder").string();
    std::vector<std::string> boxes;
    std::chrono::steady_clock::duration took{};
    bool focusOnFolder = false;
    mount.Stop();
    // Waits until the mount point itself hangs.
    ASSERT_TRUE(mount.WaitUntilLooksHang(m_dir.Path() / "share"));
    ASSERT_TRUE(mount.RunsWithin(
        std::chrono::seconds(20),
        [&]
        {
            Run(
                [&](HWND dialog)
                {
                    ::SetDlgItemText(dialog, GetParam().field, folder.c_str());
                    // Apply is sent without `Click`'s wait, so `took` is only as long as the
                    // handler itself.
                    const auto start = std::chrono::steady_clock::now();
                    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_SETTINGS_APPLY, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDC_SETTINGS_APPLY)));
                    ::SendMessage(dialog, WM_NULL, 0, 0);
                    took = std::chrono::steady_clock::now() - start;
                    // The look's bound runs out.
                    WaitWhileApplying(dialog);
                    boxes = BoxTexts();
                    // Read after the refusal, before Cancel moves the focus.
                    focusOnFolder = ::GetFocus() == ::GetDlgItem(dialog, GetParam().field);
                    Click(dialog, IDC_SETTINGS_CANCEL);
                },
                {IDYES, IDYES});
        }))
        << "the dialog waited on the stopped folder";
    EXPECT_LT(took, std::chrono::seconds(1)) << "Apply held the dialog for the folder's look";
    ASSERT_FALSE(boxes.empty());
    CString invalid;
    // The expected text is the invalid-folder string with its "%s" replaced by the compacted path.
    invalid.LoadString(AppResourceInstance(), IDS_DIRECTORY_INVALID);
    std::string expected = invalid.Str();
    // `CompactPath` with -1 gives the path as the dialog puts it into the message.
    expected.replace(expected.find("%s"), 2, CParams::CompactPath(folder.c_str(), -1).Str());
    EXPECT_EQ(boxes.front(), expected);
    EXPECT_TRUE(focusOnFolder);
    // Nothing is stored after the refusal and the Cancel.
    EXPECT_EQ(StoredValues(), before) << "nothing is stored";
}

INSTANTIATE_TEST_SUITE_P(Folders, HungFolderApplyTest,
                         testing::Values(HungFolderCase{"PhotoFolder", IDC_SETTINGS_PHOTO_FOLDER},
                                         HungFolderCase{"VideoFolder", IDC_SETTINGS_VIDEO_FOLDER}),
                         [](const testing::TestParamInfo<HungFolderCase>& info)
                         { return std::string(info.param.name); });

TEST_F(CaptureSettingsDlgTest, WithoutCameraTheListSaysNoneAndAShotLocksThePhotoGroup)
{
    // A controller with no camera plugged and no preview started.
    m_controller = std::make_unique<CCaptureController>();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // Written under the settings lock, as the dialog reads it.
        g_params.m_CamMode = 1;
    }
    std::string listed;
    bool listEnabled = true;
    std::vector<bool> duringShot, afterShot;
    const int group[] = {IDC_SETTINGS_PHOTO_FOLDER, IDC_SETTINGS_PHOTO_FORMAT, IDC_SETTINGS_PHOTO_BROWSE,
                         IDC_SETTINGS_PHOTOS_COUNT, IDC_SETTINGS_RATE};
    Run(
        [&](HWND dialog)
        {
            // The list's first entry, which without any camera is the "none" text.
            char name[64] = {};
            ::SendMessage(::GetDlgItem(dialog, IDC_SETTINGS_CAMERA_LIST), CB_GETLBTEXT, 0,
                          reinterpret_cast<LPARAM>(name));
            listed = name;
            listEnabled = Enabled(dialog, IDC_SETTINGS_CAMERA_LIST);
            // States are set directly and read with no pumping, so the dialog's photo group must
            // follow the state within `SetState`'s call.
            m_controller->m_pProgState->SetState(PS_SHOT_STARTED);
            for (int id : group)
                duringShot.push_back(Enabled(dialog, id));
            // After the images are saved, the group is enabled again.
            m_controller->m_pProgState->SetState(PS_IMAGES_SAVED);
            for (int id : group)
                afterShot.push_back(Enabled(dialog, id));
        });
    EXPECT_EQ(listed, Text(IDS_NONE));
    EXPECT_FALSE(listEnabled);
    // Five entries, one for each control of `group`, in its order.
    EXPECT_EQ(duringShot, std::vector<bool>(5, false));
    EXPECT_EQ(afterShot, std::vector<bool>(5, true));
}
// Leaving a number field ------------------------------------------------------------------------------------

struct LeaveCase
{
    const char* name;
    // The control that takes the focus from the photo count.
    int to;
    // Whether leaving for that control checks the number.
    bool validates;
};

void PrintTo(const LeaveCase& c, std::ostream* os)
{
    *os << c.name;
}

class LeaveNumberFieldTest : public CaptureSettingsDlgTest, public testing::WithParamInterface<LeaveCase>
{
};

// 25 photos is above the accepted 20, so leaving the field is refused only when the focus goes to
// another number field.
TEST_P(LeaveNumberFieldTest, WrongNumberIsReportedOnlyWhenLeftForAnotherField)
{
    const LeaveCase& c = GetParam();
    bool focusBack = false;
    std::pair<DWORD, DWORD> selection{};
    Run(
        [&](HWND dialog)
        {
            HWND photos = ::GetDlgItem(dialog, IDC_SETTINGS_PHOTOS_COUNT);
            ::SetFocus(photos);
            ::SetWindowText(photos, "25");
            ::SetFocus(::GetDlgItem(dialog, c.to));
            focusBack = ::GetFocus() == photos;
            // 99 as a start value shows if the selection is never read back.
            DWORD start = 99, end = 99;
            ::SendMessage(photos, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                          reinterpret_cast<LPARAM>(&end));
            // Read after the focus moved, to see whether the field took it back with its text
            // selected.
            selection = {start, end};
        },
        {IDOK});
    if (!c.validates)
    {
        // Cancel and Default are left to without a box, and the focus stays where it went.
        EXPECT_TRUE(BoxTexts().empty());
        EXPECT_FALSE(focusBack);
        return;
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Text(IDS_SETTINGS_PHOTOS_RANGE)});
    EXPECT_TRUE(focusBack) << "the field takes the focus back";
    // (0, 2) is the whole of "25".
    EXPECT_EQ(selection, std::make_pair(DWORD{0}, DWORD{2})) << "with its whole text selected";
}

INSTANTIATE_TEST_SUITE_P(Targets, LeaveNumberFieldTest,
                         testing::Values(LeaveCase{"ToTheRate", IDC_SETTINGS_RATE, true},
                                         LeaveCase{"ToCancel", IDC_SETTINGS_CANCEL, false},
                                         LeaveCase{"ToDefault", IDC_SETTINGS_DEFAULT, false}),
                         [](const testing::TestParamInfo<LeaveCase>& info)
                         { return std::string(info.param.name); });

TEST_F(CaptureSettingsDlgTest, DefaultPutsBackTheDefaultsAndThenHasNothingMoreToDo)
{
    std::vector<std::string> texts;
    bool soundOn = false, defaultEnabled = true, applyEnabled = false;
    Run(
        [&](HWND dialog)
        {
            // The ASSERT ends only the steps; `DriveDialog` then closes the dialog.
            ASSERT_TRUE(Enabled(dialog, IDC_SETTINGS_DEFAULT)) << "the test's values are not the defaults";
            Click(dialog, IDC_SETTINGS_DEFAULT);
            // Texts read in this order, matching the expected list below.
            for (int id :
                 {IDC_SETTINGS_PHOTOS_COUNT, IDC_SETTINGS_DELAY, IDC_SETTINGS_RATE, IDC_SETTINGS_PHOTO_FORMAT,
                  IDC_SETTINGS_VIDEO_QUALITY, IDC_SETTINGS_SOUND_FILE, IDC_SETTINGS_PHOTO_FOLDER})
                texts.push_back(ItemText(dialog, id));
            soundOn = ::SendMessage(::GetDlgItem(dialog, IDC_SETTINGS_PLAY_SOUND), BM_GETCHECK, 0, 0) ==
                      BST_CHECKED;
            // Read right after Default, when the values shown are the defaults.
            defaultEnabled = Enabled(dialog, IDC_SETTINGS_DEFAULT);
            // Default changes the fields but applies nothing yet, so Apply turns on.
            applyEnabled = Enabled(dialog, IDC_SETTINGS_APPLY);
        });
    std::string photos;
    {
        // The test's own look-up of what the dialog should show.
        const platform::ScopedAllowBlocking lookUp(platform::BlockingScope::TestWait);
        // With a trailing slash, as the dialog's folder field shows it.
        photos = std::string(g_params.GetDefaultFolder(CParams::kPathPhotos).Str()) + "/";
    }
    // Photos 10, delay 3, rate 3, JPG, medium quality, the program folder's shot.wav and the
    // default photo folder.
    EXPECT_EQ(texts, (std::vector<std::string>{"10", "3", "3", "JPG", Text(IDS_SETTINGS_MEDIUM_QUALITY),
                                               std::string(CParams::GetProgramFolder().Str()) + "/shot.wav",
                                               photos}));
    EXPECT_TRUE(soundOn);
    // Once the defaults show, Default has nothing more to do and is disabled.
    EXPECT_FALSE(defaultEnabled);
    EXPECT_TRUE(applyEnabled) << "the defaults are not taken over yet";
}
} // namespace

// The stored sound on a share that stops answering ---------------------------------------------------------

struct StoppedSoundCase
{
    const char* name;
    /// Whether the share answers again while the dialog waits for its look (else the look's bound runs out).
    bool resumes;
    /// The sound box once the look has answered or run out.
    bool checked;
};

void PrintTo(const StoppedSoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoppedSoundTest : public CaptureSettingsDlgTest, public testing::WithParamInterface<StoppedSoundCase>
{
};

TEST_P(StoppedSoundTest, TheDialogOpensAtOnceAndShowsTheSoundWhenItsLookEnds)
{
    // The stored sound is on a mount that is stopped before the third opening; each case checks
    // the opening time and what the dialog shows once the look ends.
    const StoppedSoundCase& c = GetParam();
    testing_support::TempDir source;
    WriteWave(source.Path() / "two.wav", 2);
    testing_support::StalledMount mount(source.Path(), m_dir.Path() / "share");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // The stored sound sits on the mount and is turned on, so the dialog looks at it when it
        // opens.
        g_params.m_SoundFile = (m_dir.Path() / "share" / "two.wav").c_str();
        g_params.m_CameraSound = 1;
    }
    // A first opening pays for what the process sets up once, which is not the dialog's answer. The second,
    // with the share answering, is the control: the opening beside the stopped share is judged against what
    // the machine takes for it at the moment, since a busy machine takes seconds for either.
    Run([](HWND dialog) { Click(dialog, IDC_SETTINGS_CANCEL); });
    // Measured from before `Run`, so `control` covers making, showing and the first round trip.
    const auto controlStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration control{};
    Run(
        [&](HWND dialog)
        {
            ::SendMessage(dialog, WM_NULL, 0, 0);
            control = std::chrono::steady_clock::now() - controlStart;
            Click(dialog, IDC_SETTINGS_CANCEL);
        });
    // Clears the scripted answers of the earlier runs, so the third opening has none.
    platform::zorneth::ClearScriptedAnswers();
    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(m_dir.Path() / "share" / "two.wav"));
    std::chrono::steady_clock::duration took{};
    // Each flag starts opposite to what the case expects, so a check not reached fails.
    bool reading = false, ended = false, checked = !c.checked, soundEditable = !c.checked, applyOn = true;
    ASSERT_TRUE(mount.RunsWithin(
        std::chrono::seconds(20),
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            Run(
                [&](HWND dialog)
                {
                    ::SendMessage(dialog, WM_NULL, 0, 0);
                    took = std::chrono::steady_clock::now() - start;
                    const HWND box = ::GetDlgItem(dialog, IDC_SETTINGS_PLAY_SOUND);
                    // Meanwhile the stored choice shows, and takes no clicks.
                    reading = !::IsWindowEnabled(box) && ::SendMessage(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
                    // The resuming case lets the look answer; the other waits until its bound runs
                    // out.
                    if (c.resumes)
                        mount.Resume();
                    // A fifteen-second limit, so a look that never comes back fails `ended`
                    // instead of hanging the test.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                    while (!::IsWindowEnabled(box) && std::chrono::steady_clock::now() < limit)
                        PumpMessages(10);
                    ended = ::IsWindowEnabled(box);
                    checked = ::SendMessage(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
                    // The sound field is editable only when the box ends up ticked.
                    soundEditable = Enabled(dialog, IDC_SETTINGS_SOUND_FILE);
                    applyOn = Enabled(dialog, IDC_SETTINGS_APPLY);
                    // The mount is resumed in both cases before Cancel, so nothing after it waits
                    // on the share.
                    mount.Resume();
                    Click(dialog, IDC_SETTINGS_CANCEL);
                });
        }))
        << "the dialog waited on the stopped share";
    // The opening is judged against the control run plus a second, since a busy machine takes
    // seconds for either.
    EXPECT_LT(took, control + std::chrono::seconds(1))
        << "the dialog showed only after the sound's look (with the share answering it took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(control).count() << " ms)";
    EXPECT_TRUE(reading);
    ASSERT_TRUE(ended) << "the look never came back";
    EXPECT_EQ(checked, c.checked);
    // The sound field follows the box: editable only when ticked.
    EXPECT_EQ(soundEditable, c.checked);
    // Apply stays off: what the look found counts as the value the dialog opened with.
    EXPECT_FALSE(applyOn) << "what the look found is what the dialog opened with";
    // No box: a sound that cannot be read at opening untick the box quietly.
    EXPECT_TRUE(BoxTexts().empty());
}

// Answering again keeps the stored sound ticked; staying stopped past the bound leaves it
// unticked.
INSTANTIATE_TEST_SUITE_P(Share, StoppedSoundTest,
                         testing::Values(StoppedSoundCase{"AnswersAgain", true, true},
                                         StoppedSoundCase{"StaysStoppedPastTheBound", false, false}),
                         [](const testing::TestParamInfo<StoppedSoundCase>& info)
                         { return std::string(info.param.name); });

// The default folders lie in the documents folder, which may be on a share that stops answering: the dialog
// opens and takes Default at once, and shows the default folders once they are known.
TEST_F(CaptureSettingsDlgTest, ADocumentsFolderThatStopsAnsweringHoldsNeitherTheOpeningNorDefault)
{
    // The documents folder under the test folder, mounted so that it can be stopped.
    const fs::path documents = m_dir.Path() / "home" / "Documents";
    testing_support::TempDir source;
    // Shows `source` at the documents folder; on machines where no such mount can be made the test
    // is skipped.
    testing_support::StalledMount mount(source.Path(), documents);
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    {
        // The sound on, medium quality and JPEG: only the folders tell whether the values are the defaults.
        CSingleLock lock(&g_params.m_cs, TRUE);
        // An existing sound, so the sound box does not change the comparison with the defaults.
        g_params.m_SoundFile = (m_dir.Path() / "two.wav").c_str();
        g_params.m_CameraSound = 1;
        g_params.m_PhotoFormat = 3;
    }
    // A first opening pays for what the process sets up once, which is not the dialog's answer. The second,
    // with the folder answering, is the control: the opening and the press beside the stopped folder are
    // judged against what the machine takes for them at the moment, since a busy machine takes seconds.
    Run([](HWND dialog) { Click(dialog, IDC_SETTINGS_CANCEL); });
    std::chrono::steady_clock::duration controlOpening{}, controlPressing{};
    // Measured from before `Run`, so the opening time covers making, showing and the first round
    // trip.
    const auto controlStart = std::chrono::steady_clock::now();
    Run(
        [&](HWND dialog)
        {
            ::SendMessage(dialog, WM_NULL, 0, 0);
            controlOpening = std::chrono::steady_clock::now() - controlStart;
            const auto press = std::chrono::steady_clock::now();
            ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_SETTINGS_DEFAULT, BN_CLICKED),
                          reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDC_SETTINGS_DEFAULT)));
            ::SendMessage(dialog, WM_NULL, 0, 0);
            // Default's press measured to the end of one round trip after it.
            controlPressing = std::chrono::steady_clock::now() - press;
            Click(dialog, IDC_SETTINGS_CANCEL);
        },
        {IDYES});
    // A probe folder made while the mount answers, to tell when reads through it hang.
    std::filesystem::create_directories(documents / "probe");
    mount.Stop();
    // Waits until the probe hangs, so the stop is in force before the dialog opens.
    ASSERT_TRUE(mount.WaitUntilLooksHang(documents / "probe"));
    std::chrono::steady_clock::duration opening{}, pressing{};
    std::string photoFolder, videoFolder;
    ASSERT_TRUE(mount.RunsWithin(
        std::chrono::seconds(20),
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            Run(
                [&](HWND dialog)
                {
                    ::SendMessage(dialog, WM_NULL, 0, 0);
                    // The opening beside the stopped folder, compared with `controlOpening` below.
                    opening = std::chrono::steady_clock::now() - start;
                    const auto press = std::chrono::steady_clock::now();
                    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDC_SETTINGS_DEFAULT, BN_CLICKED),
                                  reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDC_SETTINGS_DEFAULT)));
                    ::SendMessage(dialog, WM_NULL, 0, 0);
                    // Default's press beside the stopped folder, compared with `controlPressing`
                    // below.
                    pressing = std::chrono::steady_clock::now() - press;
                    // The mount is resumed only after both timings, so the default folders can
                    // then be found.
                    mount.Resume();
                    // The default photo folder under documents, with a trailing slash as the field
                    // shows it.
                    const std::string wanted = (documents / "Tavisk webcam" / "Photos").string() + "/";
                    // A fifteen-second limit, so default folders that never show fail the checks
                    // below instead of hanging the test.
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                    while (ItemText(dialog, IDC_SETTINGS_PHOTO_FOLDER) != wanted &&
                           std::chrono::steady_clock::now() < limit)
                        PumpMessages(10);
                    photoFolder = ItemText(dialog, IDC_SETTINGS_PHOTO_FOLDER);
                    // The video folder is read once the photo folder shows, since both come from
                    // the same look.
                    videoFolder = ItemText(dialog, IDC_SETTINGS_VIDEO_FOLDER);
                    Click(dialog, IDC_SETTINGS_CANCEL);
                },
                {IDYES});
        }))
        << "the dialog waited on the stopped documents folder";
    // Milliseconds for the failure messages.
    const auto ms = [](std::chrono::steady_clock::duration d)
    { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // Judged against the control run plus a second, since a busy machine takes seconds for either.
    EXPECT_LT(opening, controlOpening + std::chrono::seconds(1))
        << "the dialog showed only after the documents folder's look (with the folder answering it took "
        << ms(controlOpening) << " ms)";
    // Default answers within the control's time plus a second while the documents folder is
    // stopped.
    EXPECT_LT(pressing, controlPressing + std::chrono::seconds(1))
        << "Default waited for the documents folder (with the folder answering it took "
        << ms(controlPressing) << " ms)";
    // Both default folders show under documents once it answers again.
    EXPECT_EQ(photoFolder, (documents / "Tavisk webcam" / "Photos").string() + "/");
    EXPECT_EQ(videoFolder, (documents / "Tavisk webcam" / "Videos").string() + "/");
}
