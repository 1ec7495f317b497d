/*
 * Drives a CLabel child inside a popup parent through painting, fonts, flashing, substituted text
 * and link clicks. Each test checks the results in captured pixels, in the font the label reports,
 * in its window text, in the notifications the parent records, or in the calls made through the
 * shell-open hook. The fixture makes the parent in SetUp, and each test then makes the label with
 * MakeLabel before configuring it. Grab repaints and pumps messages before it reads the client
 * image. TearDown clears the static open hook, so a lambda that captured a finished test's locals
 * is never called later.
 */
#include "Controls/Label.h"

#include "platform/window/Extras.h"
#include "platform/window/QtHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace
{
// Control id given to every label; OnNotify compares wParam with it so only this label's clicks
// are kept.
constexpr UINT kLabelId = 77;

/// A parent that records the notifications its children send.
class NotifiedParent : public CWnd
{
public:
    // Copies of each accepted header in arrival order; tests check how many came and the sender's
    // handle and id.
    std::vector<NMHDR> notifications;

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        // lParam carries the header's address; a null value fails the check below and is not read.
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->code == NM_LABEL_CLICK && wParam == kLabelId)
            notifications.push_back(*header);
        // The base handler still runs, so recording a notification does not change its normal
        // result.
        return CWnd::OnNotify(wParam, lParam, result);
    }
};

class LabelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_parent.CreateEx(0, "STATIC", "parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr,
                                      nullptr));
    }
    void TearDown() override { CLabel::SetShellOpenHook(nullptr); }

    void MakeLabel(int width, int height, const char* text = "", DWORD style = 0)
    {
        // The rectangle is offset by 10 in the parent, but pixels are read from the label's own
        // client image, so test coordinates start at the label's corner.
        RECT rect{10, 10, 10 + width, 10 + height};
        ASSERT_TRUE(m_label.Create(text, WS_CHILD | WS_VISIBLE | style, rect, &m_parent, kLabelId));
    }

    QImage Grab()
    {
        // RDW_UPDATENOW paints before returning, and the pump then delivers anything the painting
        // posted, so the image reflects every setter called so far.
        m_label.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        platform::window::PumpPendingMessages();
        // Converting to RGB32 makes pixel() return opaque 8-bit channels that At can compare with
        // RGB values.
        return platform::window::ClientImage(m_label.GetSafeHwnd()).convertToFormat(QImage::Format_RGB32);
    }

    static COLORREF At(const QImage& image, int x, int y)
    {
        const QRgb p = image.pixel(x, y);
        return RGB(qRed(p), qGreen(p), qBlue(p));
    }

    static int CountColour(const QImage& image, const QRect& area, COLORREF colour)
    {
        int count = 0;
        // QRect's right() and bottom() are inclusive (x + width - 1), so QRect(90, 0, 30, 30)
        // counts exactly columns 90 to 119 and rows 0 to 29.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += At(image, x, y) == colour;
        return count;
    }

    NotifiedParent m_parent;
    CLabel m_label;
};

TEST_F(LabelTest, SolidBackgroundAndTextAreDrawnInTheirColours)
{
    MakeLabel(120, 30, "WWWW");
    m_label.SetBkColor(RGB(200, 0, 0)).SetTextColor(RGB(0, 0, 255)).SetFontSize(14);
    const QImage image = Grab();
    ASSERT_EQ(image.width(), 120);
    // A pixel near the bottom-right corner, away from the text, must be pure background.
    EXPECT_EQ(At(image, 118, 28), RGB(200, 0, 0));
    // Text starts at the left: the left half holds ink while the right quarter, columns 90 to 119,
    // holds none.
    EXPECT_GT(CountColour(image, QRect(0, 0, 60, 30), RGB(0, 0, 255)), 20);
    EXPECT_EQ(CountColour(image, QRect(90, 0, 30, 30), RGB(0, 0, 255)), 0);
}

TEST_F(LabelTest, GradientOfAWideLabelHasAHundredBandsTheLastReachingTheRightEdge)
{
    MakeLabel(250, 20);
    m_label.SetBkColor(RGB(255, 0, 0), RGB(0, 0, 255), 1);
    const QImage image = Grab();
    // Each channel steps by (end - start) * 256 / 100, truncated: red 65280 - i * 652, blue i * 652.
    auto band = [](int i) { return RGB((65280 - i * 652) / 256, 0, (i * 652) / 256); };
    // Bands here are two pixels wide: band 50 covers x 100 and 101 and is RGB(32680 / 256, 0,
    // 32600 / 256) = RGB(127, 0, 127), and band 99, already in place at x 198, stretches to column
    // 249.
    EXPECT_EQ(At(image, 0, 5), band(0));
    EXPECT_EQ(At(image, 1, 5), band(0));
    EXPECT_EQ(At(image, 2, 5), band(1));
    EXPECT_EQ(At(image, 101, 5), band(50));
    EXPECT_EQ(At(image, 198, 5), band(99));
    EXPECT_EQ(At(image, 249, 5), band(99));
}

TEST_F(LabelTest, GradientOfANarrowLabelHasOnePixelBands)
{
    MakeLabel(50, 20);
    m_label.SetBkColor(RGB(255, 0, 0), RGB(0, 0, 255), 1);
    const QImage image = Grab();
    // With 50 columns each pixel is its own band, and the step is 65280 / 50 = 1305.6, truncated
    // to 1305; at x 49 red is 1335 / 256 = 5 and blue is 63945 / 256 = 249.
    auto band = [](int i) { return RGB((65280 - i * 1305) / 256, 0, (i * 1305) / 256); };
    for (int x : {0, 1, 17, 48, 49})
        EXPECT_EQ(At(image, x, 5), band(x)) << "x = " << x;
}

TEST_F(LabelTest, RotatedTextStartsAtTheCentreOnItsBaseline)
{
    MakeLabel(120, 120, "WWWW");
    m_label.SetBkColor(RGB(255, 255, 255)).SetTextColor(RGB(0, 0, 0)).SetFontSize(12);
    m_label.SetRotationAngle(90, TRUE);
    const QImage image = Grab();
    // Written upwards from the centre (60, 60): ink above the centre, just left of the baseline, and
    // nothing at the top-left corner where unrotated text would be, nor below the centre.
    EXPECT_GT(CountColour(image, QRect(44, 0, 20, 60), RGB(0, 0, 0)), 10);
    EXPECT_EQ(CountColour(image, QRect(0, 0, 40, 120), RGB(0, 0, 0)), 0);
    EXPECT_EQ(CountColour(image, QRect(0, 64, 120, 56), RGB(0, 0, 0)), 0);
}

TEST_F(LabelTest, FontChangesReachTheLabelsFont)
{
    MakeLabel(100, 20, "text");
    m_label.SetFontSize(8);
    LOGFONT lf{};
    m_label.GetLabelFont().GetLogFont(&lf);
    // LOGFONT's negative height means character height, so the size set here comes back as a
    // negative value.
    EXPECT_EQ(lf.lfHeight, -10);
    // Each setter returns the label, so the chain applies all four changes to the one font read
    // back below.
    m_label.SetFontSize(10).SetFontBold(TRUE).SetFontItalic(TRUE).SetFontFace("Liberation Sans", TRUE);
    m_label.GetLabelFont().GetLogFont(&lf);
    EXPECT_EQ(lf.lfHeight, -13);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_TRUE(lf.lfItalic);
    EXPECT_STREQ(lf.lfFaceName, "Liberation Sans");
}

TEST_F(LabelTest, CountedFlashingEndsAfterItsTicksWithTheTextShown)
{
    MakeLabel(100, 20, "blink");
    m_label.SetText("blink");
    m_label.FlashText(TRUE, 300, 2);
    CString text;
    // The test drives the flash itself by sending WM_TIMER with id 1, so no 300 ms wait is needed;
    // the first tick hides the text.
    m_label.SendMessage(WM_TIMER, 1);
    m_label.GetWindowText(text);
    EXPECT_EQ(text.Str(), "");
    // Ticks two to five end the flash, and after the fifth tick the window text is shown again.
    for (int tick = 2; tick <= 5; ++tick)
        m_label.SendMessage(WM_TIMER, 1);
    m_label.GetWindowText(text);
    EXPECT_EQ(text.Str(), "blink");
    // Flashing is over: further ticks leave the text alone.
    m_label.SendMessage(WM_TIMER, 1);
    m_label.GetWindowText(text);
    EXPECT_EQ(text.Str(), "blink");
}

TEST_F(LabelTest, UpdatedTextIsPaintedInsteadOfTheWindowTextUntilCleared)
{
    MakeLabel(150, 30, "");
    m_label.SetBkColor(RGB(255, 255, 255)).SetTextColor(RGB(0, 0, 0)).SetFontSize(14);
    // The updated text is what gets painted, while SetText still changes the window text, as the
    // check below shows.
    m_label.UpdateText("WWWWWWW");
    m_label.SetText("i");
    CString window;
    m_label.GetWindowText(window);
    EXPECT_EQ(window.Str(), "i");
    const int wide = CountColour(Grab(), QRect(0, 0, 150, 30), RGB(0, 0, 0));
    m_label.UpdateText("");
    const int narrow = CountColour(Grab(), QRect(0, 0, 150, 30), RGB(0, 0, 0));
    // Seven wide letters against one narrow letter: more than four times the ink shows which
    // string was painted each time.
    EXPECT_GT(wide, 4 * narrow);
}

TEST_F(LabelTest, ClickNotifiesTheParentInsteadOfOpeningTheLink)
{
    MakeLabel(100, 20, "https://example.invalid/");
    std::vector<std::string> opened;
    CLabel::SetShellOpenHook([&](const char*, const char* target) { opened.emplace_back(target); });
    // With the second argument set, a click notifies the parent; the hook records any open, so the
    // test can show that none happened.
    m_label.SetLink(TRUE, TRUE);
    m_label.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    ASSERT_EQ(m_parent.notifications.size(), 1u);
    EXPECT_EQ(m_parent.notifications[0].hwndFrom, m_label.GetSafeHwnd());
    EXPECT_EQ(m_parent.notifications[0].idFrom, kLabelId);
    EXPECT_TRUE(opened.empty());
}

TEST_F(LabelTest, LinksOpenTheirTargetOrMailtoFollowedByTheText)
{
    MakeLabel(100, 20, "someone@example.invalid");
    std::vector<std::pair<std::string, std::string>> opened;
    CLabel::SetShellOpenHook([&](const char* verb, const char* target)
                             { opened.emplace_back(verb ? verb : "", target); });
    // Three clicks in turn: as a mail link, as a plain link on the text, and as a link with its
    // own target.
    m_label.SetMailLink(TRUE, FALSE);
    m_label.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    m_label.SetLink(TRUE, FALSE);
    m_label.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    m_label.SetLinkTarget("https://example.invalid/page");
    m_label.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], std::make_pair(std::string(), std::string("mailto:someone@example.invalid")));
    EXPECT_EQ(opened[1], std::make_pair(std::string("open"), std::string("someone@example.invalid")));
    EXPECT_EQ(opened[2], std::make_pair(std::string("open"), std::string("https://example.invalid/page")));
}

// The opener's spawn looks it up along PATH, whose first folder here is on a volume that stopped
// answering: the click never waits for that, and the link opens once the volume answers.
TEST_F(LabelTest, ALinkOpensWithoutWaitingForAFolderOnThePathThatStoppedAnswering)
{
    const testing_support::TempDir source;
    const testing_support::TempDir openerFolder;
    // Found on the stopped volume first, where it cannot run.
    std::ofstream(source.Path() / "xdg-open") << "not a program\n";
    const auto opened = openerFolder.Path() / "opened";
    const auto opener = openerFolder.Path() / "xdg-open";
    // The script writes its first argument to a side file and renames it into place, so the
    // polling loop never reads a half-written target.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.part\" && mv \"$0.part\" '"
                          << opened.string() << "'\n";
    // owner_all includes execute permission, which the spawn needs to run the script.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const testing_support::TempDir mountFolder;
    testing_support::StalledMount mount(source.Path(), mountFolder.Path() / "bin");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    const char* path = std::getenv("PATH");
    // The mount comes first on PATH and the working opener second, with a fallback list when PATH
    // is unset; ScopedEnv restores PATH at scope end.
    const testing_support::ScopedEnv onPath("PATH", mount.Where().string() + ":" +
                                                        openerFolder.Path().string() + ":" +
                                                        (path ? path : "/usr/bin:/bin"));
    MakeLabel(100, 20, "https://example.invalid/");
    m_label.SetLink(TRUE, FALSE);
    mount.Stop();
    // Waits until looking up the name on the mount really hangs, so the timed click below meets a
    // stalled volume.
    ASSERT_TRUE(mount.WaitUntilLooksHang(mount.Where() / "xdg-open"));
    EXPECT_TRUE(mount.RunsWithin(std::chrono::seconds(5),
                                 [&] { m_label.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0); }))
        << "the click waited for the stopped volume";
    mount.Resume();
    // The target is written only once the volume answers again, so messages are pumped for up to
    // 20 seconds until the renamed file appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < deadline)
        platform::window::PumpPendingMessages();
    std::string target;
    std::getline(std::ifstream(opened), target);
    EXPECT_EQ(target, "https://example.invalid/");
}
} // namespace
