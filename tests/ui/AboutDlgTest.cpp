/*
 * Tests the About box and the update logic behind it in three groups. A table of schedule cases
 * goes to PlanStartupUpdateCheck at times fixed from local midnight of 10 January 2026. A table of
 * language codes goes to CAboutDlg::ManualTarget, with and without a local manual. Fixture tests
 * show the real box on a private desktop: a visible popup is made the program's main window, and
 * Run arms a window-less 20 ms timer whose callback calls g_whileShown from inside DoModal's own
 * loop until it reports done. Message boxes take scripted answers, and TearDown stops any update
 * check and waits for its window to go before the main window goes.
 */
#include "brevicam/ui/AboutDlg.h"

#include "brevicam/core/Params.h"
#include "brevicam/ui/UpdateCheck.h"
#include "corrowin/Corrowin.h"
#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/window/Afx.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/DesktopTestSupport.h"
#include "tests/support/FtpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testing_support::FtpServer;
using testing_support::PumpAppUntil;
using testing_support::TempDir;

namespace
{
// ---------------------------------------------------------------------------------------------------------
// The schedule of the start-up check, at injected times
// ---------------------------------------------------------------------------------------------------------

/// 00:00 local time of a day.
std::time_t Midnight(int year, int month, int day)
{
    // mktime reads these fields as local time; tm_isdst -1 lets it decide whether daylight saving
    // applies, so the result is local 00:00 whatever the season.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// One kDay after Midnight(2026, 1, 10) is 00:00 of 11 January, unless the local clock changes
// between them.
constexpr std::time_t kDay = 86400;

// One row of the schedule table: the stored start count and date handed to the plan, and the
// plan's expected due flag, new count and whether today's date is to be stored.
struct PlanCase
{
    const char* name;
    int count;
    const char* lastDate;
    /// Seconds after 00:00 of 10 January 2026 (the stored day of the dated cases).
    std::time_t nowAfter;
    bool due;
    int countAfter;
    bool storeToday;
};

class StartupPlanTest : public testing::TestWithParam<PlanCase>
{
};

// Besides the three decisions, the plan's today text must match the local date of `now` in %Y%m%d
// form, formatted here separately with localtime_r.
TEST_P(StartupPlanTest, DecidesFromTheCountAndTheDate)
{
    const PlanCase& c = GetParam();
    const std::time_t now = Midnight(2026, 1, 10) + c.nowAfter;
    const StartupUpdatePlan plan = PlanStartupUpdateCheck(c.count, c.lastDate, now);
    EXPECT_EQ(plan.due, c.due);
    EXPECT_EQ(plan.count, c.countAfter);
    EXPECT_EQ(plan.storeToday, c.storeToday);
    // Sixteen bytes hold the eight digits and the terminator.
    char today[16] = {};
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y%m%d", &local);
    EXPECT_EQ(plan.today.Str(), today);
}

// Reading the rows: a stored count of 9 or more makes the check due and resets the count to 0;
// below that the count goes up by one, and -5 goes to 1 as if it were 0. With count 0 and 10
// January stored, 00:00 of 17 January (7 * kDay) is not yet due, but one second later is. A date
// that is not eight valid digits is not due by itself, yet still adds one to the count and asks
// for today to be stored.
INSTANTIATE_TEST_SUITE_P(
    UpdateCheck, StartupPlanTest,
    testing::Values(PlanCase{"Count8", 8, "20260110", kDay, false, 9, false},
                    PlanCase{"Count9", 9, "20260110", kDay, true, 0, true},
                    PlanCase{"Count10", 10, "20260110", kDay, true, 0, true},
                    PlanCase{"TopOfTheRange", INT_MAX, "20260110", kDay, true, 0, true},
                    PlanCase{"NegativeCountsFromZero", -5, "20260110", kDay, false, 1, false},
                    PlanCase{"SixDaysBackLateInTheDay", 0, "20260110", 7 * kDay - 1, false, 1, false},
                    PlanCase{"SevenDaysBackAtMidnight", 0, "20260110", 7 * kDay, false, 1, false},
                    PlanCase{"SevenDaysBackJustAfter", 0, "20260110", 7 * kDay + 1, true, 0, true},
                    PlanCase{"EightDaysBack", 0, "20260110", 8 * kDay + 3600, true, 0, true},
                    PlanCase{"SevenCharacters", 3, "2026011", kDay, false, 4, true},
                    PlanCase{"Month13", 3, "20261310", kDay, false, 4, true},
                    PlanCase{"YearBelow1900", 3, "18991231", kDay, false, 4, true},
                    PlanCase{"Letters", 3, "abcdefgh", kDay, false, 4, true},
                    PlanCase{"Missing", 3, "", kDay, false, 4, true}),
    [](const testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------------
// The manual
// ---------------------------------------------------------------------------------------------------------

struct ManualCase
{
    // code goes to ManualTarget; file is the expected name after kManualFolderUrl, and is empty
    // for the unlisted code, whose target is the bare folder URL.
    const char* code;
    const char* file;
};

class ManualTest : public testing::TestWithParam<ManualCase>
{
};

// Both branches use one folder: while it is empty the target is the online manual of the code, and
// once the file below exists it is that file's path, whatever the code.
TEST_P(ManualTest, TheOnlineManualIsTheLanguagesAndTheLocalOneComesFirst)
{
    TempDir folder;
    // The look at the program's folder is a worker's, as the manual command makes it.
    const auto target = [&]
    {
        // A new thread for each call, joined before the result is compared, so the two calls see
        // the folder before and after the write.
        return testing_support::OnWorkerThread(
            [&] { return CAboutDlg::ManualTarget(folder.Path().c_str(), GetParam().code).Str(); });
    };
    EXPECT_EQ(target(), std::string(CAboutDlg::kManualFolderUrl) + GetParam().file);
    // A file of this name makes the local manual win; the expected result is its full path inside
    // the folder.
    folder.WriteFile("QPX manual.pdf", "%PDF");
    EXPECT_EQ(target(), (folder.Path() / "QPX manual.pdf").string());
}

INSTANTIATE_TEST_SUITE_P(UpdateCheck, ManualTest,
                         testing::Values(ManualCase{"ENU", "01-Eng_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"fra", "02-Fra_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"DEU", "03-Deu_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"NLD", "04-Ned_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"ITA", "05-Ita_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"ESP", "06-Esp_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"PTB", "07-Por_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"RUS", "08-Rus_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"ELL", "09-Gr_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"TRK", "10-Tur_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"PLK", "11-Pol_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"Ara", "12-Ar_Tavisk_Webcam_Vistrel_Manual.pdf"},
                                         ManualCase{"XYZ", ""}),
                         [](const testing::TestParamInfo<ManualCase>& info)
                         { return std::string("Code") + info.param.code; });

// ---------------------------------------------------------------------------------------------------------
// The About box and its update button
// ---------------------------------------------------------------------------------------------------------

/// Run from the About box's modal loop by a timer once the box is shown; returns true once it is done.
std::function<bool()> g_whileShown;

// Dispatched by whatever loop is running, here the box's modal loop. A false return (no window
// yet, not visible, or the action not finished) waits for the next tick. Once the action reports
// done, the callback is dropped and the timer killed by its id, so later ticks cannot run it
// again.
void CALLBACK OnShownTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    if (g_whileShown && g_whileShown())
    {
        g_whileShown = nullptr;
        KillTimer(nullptr, id);
    }
}

class AboutDlgTest : public testing::Test
{
protected:
    // A plain visible STATIC popup becomes the main window in g_params, for code that looks it up
    // during the test.
    void SetUp() override
    {
        main = CreateWindowEx(0, "STATIC", "main", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                              nullptr, nullptr);
        g_params.SetMainWnd(main);
    }

    // Scripted answers and the timer action go first, so nothing of this test answers a later one.
    // Then any running update check is interrupted and the loop pumped until its window is gone.
    // InterruptUpdate is given main, so main is unset and destroyed only after that.
    void TearDown() override
    {
        platform::zorneth::ClearScriptedAnswers();
        g_whileShown = nullptr;
        InterruptUpdate(main);
        PumpAppUntil([] { return !FindWindow(nullptr, "Tavisk WebUpdate"); });
        g_params.SetMainWnd(nullptr);
        DestroyWindow(main);
    }

    /// The installation's update key, as the program's request reads it.
    static void SetUpdateServer(const std::string& server, const std::string& folder)
    {
        // ASSERT_EQ in a void helper returns only from the helper; the calling test goes on.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CParams::GetUpdateKeyName(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The REG_SZ sizes count the terminating NUL.
        RegSetValueExA(key, "FtpServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>(server.size() + 1));
        RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>(folder.size() + 1));
        RegCloseKey(key);
    }

    /// Runs the About box; `action` is called from its loop until it returns true.
    INT_PTR Run(CAboutDlg& about, std::function<bool()> action)
    {
        // `about` is captured by reference; it outlives every call because the callback runs only
        // inside DoModal below. If action never returns true, g_whileShown outlives this call and
        // TearDown clears it.
        g_whileShown = [&about, action = std::move(action)]
        { return about.GetSafeHwnd() && about.IsWindowVisible() && action(); };
        // Armed before DoModal: its first tick can only be dispatched by a message loop, which is
        // the box's own.
        SetTimer(nullptr, 0, 20, OnShownTimer);
        return about.DoModal();
    }

    std::string Text(CAboutDlg& about, int id)
    {
        char text[512] = {};
        // Text longer than 511 characters is cut to fit.
        GetDlgItemText(about.GetSafeHwnd(), id, text, sizeof text);
        return text;
    }

    // Each test gets a desktop of its own, through which the tests read the opener's calls and the
    // update lock's path.
    testing_support::PrivateDesktop desktop;
    HWND main = nullptr;
};
} // namespace

TEST_F(AboutDlgTest, ShowsTheProductTheVersionAndItsButtonsAndCloses)
{
    CAboutDlg about(nullptr);
    std::string caption;
    std::string version;
    std::string update;
    std::string manual;
    const INT_PTR result = Run(about,
                               [&]
                               {
                                   // All four texts are read in one tick, while the box is known
                                   // to be visible.
                                   caption = Text(about, IDC_ABOUT_CAPTION);
                                   version = Text(about, IDC_ABOUT_VERSION);
                                   update = Text(about, IDC_ABOUT_UPDATE);
                                   manual = Text(about, IDC_ABOUT_MANUAL);
                                   // Posted rather than sent, so the box closes after this
                                   // callback has returned.
                                   about.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT_CLOSE, BN_CLICKED), 0);
                                   return true;
                               });
    EXPECT_EQ(result, IDOK);
    // No mnemonic marker may remain in the caption.
    EXPECT_EQ(caption.find('&'), std::string::npos);
    EXPECT_EQ(caption, "About Brevicam…");
    // rfind from position 0 tests that the version text starts with this prefix; the rest of the
    // text is left free.
    EXPECT_EQ(version.rfind("Brevicam Version " BREVICAM_EXPECTED_VERSION_TEXT " \n\n", 0), 0u) << version;
    EXPECT_EQ(update, "Update…");
    EXPECT_EQ(manual, "Open the user manual (PDF)");
}

TEST_F(AboutDlgTest, TheManualButtonOpensTheOnlineManualOfTheLanguage)
{
    CAboutDlg about(nullptr);
    Run(about,
        [&]
        {
            // Sent, so the click's handler has run before the OK is posted.
            about.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT_MANUAL, BN_CLICKED), 0);
            about.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return true;
        });
    // The opener runs on a worker, which the click does not wait for.
    ASSERT_TRUE(PumpAppUntil([&] { return !desktop.OpenerCalls().empty(); }, 30000));
    // Exactly one call with one argument, the online URL of the English file, the same target as
    // the ENU row above.
    EXPECT_EQ(desktop.OpenerCalls(),
              (std::vector<std::vector<std::string>>{
                  {std::string(CAboutDlg::kManualFolderUrl) + "01-Eng_Tavisk_Webcam_Vistrel_Manual.pdf"}}));
}

TEST_F(AboutDlgTest, TheUpdateButtonStartsACheckOnTheServerOfTheUpdateKey)
{
    FtpServer server(FtpServer::Kind::Real);
    // A skip, not a failure, where the machine has no FTP server to start.
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    // The update file names a package that the server also holds.
    server.Put("updates/update", "9.0.0.0\r\nbrevicam-9\r\nbrevicam_9.0.0.0.deb\r\n");
    server.Put("updates/brevicam_9.0.0.0.deb", "package");
    SetUpdateServer(server.Address(), "updates");
    // The check asks with the Yes/No box, which declines.
    platform::zorneth::SetScriptedAnswers({IDNO});
    CAboutDlg about(nullptr);
    bool started = false;
    Run(about,
        [&]
        {
            about.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT_UPDATE, BN_CLICKED), 0);
            // Looked up right after the synchronous click, while still inside the box's loop.
            started = FindWindow(nullptr, "Tavisk WebUpdate") != nullptr;
            about.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return true;
        });
    EXPECT_TRUE(started);
    // The check goes on after the box has closed, until the user declines.
    ASSERT_TRUE(PumpAppUntil([] { return !FindWindow(nullptr, "Tavisk WebUpdate"); }, 30000));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    // Exactly one box was shown, the Yes/No question, and its text names the program.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find("Brevicam"), std::string::npos);
}

TEST_F(AboutDlgTest, AnUpdateButtonRefusedByTheLibrarySaysThatACheckRuns)
{
    // Another process's check holds the lock.
    const int held = open(desktop.UpdateLock().c_str(), O_RDWR | O_CREAT, 0600);
    // flock locks belong to the open file description, so a lock taken on the same path through
    // another open fails while `held` stays open.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // IDOK answers the warning box below.
    platform::zorneth::SetScriptedAnswers({IDOK});
    CAboutDlg about(nullptr);
    Run(about,
        [&]
        {
            about.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ABOUT_UPDATE, BN_CLICKED), 0);
            about.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return true;
        });
    // Closing the descriptor releases the lock.
    close(held);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "An update process in already in progress. Please wait for it to finish before trying again.");
    EXPECT_EQ(boxes[0].Caption, "Brevicam");
    // Only the exclamation bits of the style are compared.
    EXPECT_EQ(boxes[0].Style & MB_ICONEXCLAMATION, static_cast<UINT>(MB_ICONEXCLAMATION));
}

TEST_F(AboutDlgTest, TheRequestCarriesTheProgramsVersionAndTheUpdateKey)
{
    SetUpdateServer("updates.example:2121", "pub/brevicam");
    char path[MAX_PATH] = {};
    // One char short of the buffer, so the path stays terminated even if cut.
    GetModuleFileName(nullptr, path, sizeof path - 1);
    const CString title = CParams::GetAppTitle();
    UpdateRequest request;
    FillUpdateRequest(request, title, path, TRUE);
    EXPECT_STREQ(request.lpszApplicationName, "Brevicam");
    EXPECT_STREQ(request.lpszFileName, "update");
    CString version;
    version.Format("%u.%u.%u.%u", request.dwVersionMS >> 16, request.dwVersionMS & 0xFFFF,
                   request.dwVersionLS >> 16, request.dwVersionLS & 0xFFFF);
    EXPECT_EQ(version.Str(), BREVICAM_EXPECTED_VERSION_TEXT);
    EXPECT_EQ(request.bAsk, TRUE);
    EXPECT_EQ(request.strFtpServer.Str(), "updates.example:2121");
    EXPECT_EQ(request.strFtpDirectory.Str(), "pub/brevicam");
    // The key reaches the request only through the server and folder fields; its subkey is left
    // empty.
    EXPECT_TRUE(request.strRegistrySubKey.IsEmpty());
    EXPECT_EQ(request.bInstallerMode, 0);
}
