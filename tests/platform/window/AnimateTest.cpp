/*
 * Exercises the animation control on the clip embedded as resource IDR_AFX_CLIP: opening, playing
 * ranges and loops, stopping, centring, transparency, top-down frame storage, and refusing bad or
 * missing clips. The fixture decodes the same bytes with ReadAviClip as a reference. FrameIn then
 * finds which decoded frame the control's client image shows. PumpFramePeriods waits a given
 * number of frame times, counted by a timer on the parent through the recorder. BadClipTest
 * damages a copy of the clip bytes, writes it to a temporary file and opens that file by path.
 */
#include "platform/commctrl/Animate.h"

#include "WindowTestSupport.h"
#include "window_test_ids.h"

#include "platform/commctrl/AviClip.h"
#include "platform/resources/Resources.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstring>
#include <ostream>

using namespace window_test;
using platform::commctrl::AviClip;

namespace
{
// Timer id on the parent, used only to count frame periods through the recorder.
constexpr UINT_PTR kCountingTimer = 77;

/// The clip embedded in the test program, as bytes.
std::string ClipBytes()
{
    // Returns an empty string when the resource is absent. SetUp's read of that then fails its
    // assertion.
    HRSRC found = FindResource(nullptr, MAKEINTRESOURCE(IDR_AFX_CLIP), "AVI");
    if (!found)
        return {};
    const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    return std::string(data, SizeofResource(nullptr, found));
}

class AnimateTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        // Registers the animation window class before Make creates controls of it.
        ASSERT_TRUE(InitAnimateClass());
        parent = Top(100, 100, 200, 150);
        const std::string bytes = ClipBytes();
        auto read = platform::commctrl::ReadAviClip(bytes.data(), bytes.size());
        ASSERT_TRUE(read.has_value()) << "the embedded clip must be readable";
        clip = *read;
        // More than three frames are needed, since tests play the range 1–3 and wait for a loop to
        // wrap.
        ASSERT_GT(clip.frameCount, 3);
    }
    HWND Make(DWORD style, int width = 20, int height = 20)
    {
        // Without ACS_CENTER the control takes the clip's size on open, whatever width and height
        // are given here.
        HWND h = CreateWindowEx(0, ANIMATE_CLASS, "", WS_CHILD | WS_VISIBLE | style, 10, 10, width, height,
                                parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(9)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    static BOOL Open(HWND h, LPCSTR name = MAKEINTRESOURCE(IDR_AFX_CLIP))
    {
        return static_cast<BOOL>(SendMessage(h, ACM_OPEN, 0, reinterpret_cast<LPARAM>(name)));
    }
    static BOOL Play(HWND h, UINT repeat, WORD from = 0, WORD to = 0xFFFF)
    {
        // The low word is the first frame and the high word the last. 0xFFFF asks for the end of
        // the clip.
        return static_cast<BOOL>(SendMessage(h, ACM_PLAY, repeat, MAKELONG(from, to)));
    }
    static QImage Shown(HWND h)
    {
        // Repaints and handles pending messages first, so the image shows the control's current
        // frame. RGB32 makes pixel() comparable with the clip's 0x00RRGGBB once alpha is masked
        // off.
        UpdateWindow(h);
        platform::window::PumpPendingMessages();
        return platform::window::ClientImage(h).convertToFormat(QImage::Format_RGB32);
    }
    /// The pixel of frame `frame` at (x, y), as 0x00RRGGBB.
    std::uint32_t ClipPixel(int frame, int x, int y) const
    {
        // Pixels are stored frame by frame, then row by row. For a 10×8 clip, frame 2 at (3, 1) is
        // (2·8 + 1)·10 + 3 = 173.
        return clip.pixels[(static_cast<std::size_t>(frame) * clip.height + y) * clip.width + x];
    }
    /// The frame of the clip that `image` shows with its top-left corner at `at`, or -1 for none.
    int FrameIn(const QImage& image, QPoint at = {}) const
    {
        // Returns the first frame whose every pixel matches, so of two identical frames the lower
        // index wins. Alpha is masked off before comparing.
        for (int f = 0; f < clip.frameCount; ++f)
        {
            bool same = true;
            for (int y = 0; same && y < clip.height; ++y)
                for (int x = 0; same && x < clip.width; ++x)
                    same = (image.pixel(at.x() + x, at.y() + y) & 0xFFFFFF) == ClipPixel(f, x, y);
            if (same)
                return f;
        }
        return -1;
    }
    int FrameShown(HWND h, QPoint at = {}) const { return FrameIn(Shown(h), at); }
    /// Handles messages until `ticks` periods of the clip's frame time have passed on a timer of the parent.
    void PumpFramePeriods(int ticks)
    {
        // Counts ticks relative to the count before, since the recorder keeps earlier WM_TIMER
        // messages.
        const int before = recorder.Count(parent, WM_TIMER);
        SetTimer(parent, kCountingTimer, clip.frameMs, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return recorder.Count(parent, WM_TIMER) - before >= ticks; }));
        // Killed so no ticks land in later waits.
        KillTimer(parent, kCountingTimer);
    }
    /// Handles messages until the control shows `frame`; false when it never did within the bound.
    bool PumpUntilFrame(HWND h, int frame)
    {
        // False when PumpUntil's bound runs out before the frame appears.
        return PumpUntil([&] { return FrameShown(h) == frame; });
    }

    HWND parent = nullptr;
    AviClip clip;
};

TEST_F(AnimateTest, OpenShowsTheFirstFrameAtTheClipsSize)
{
    HWND h = Make(0);
    ASSERT_TRUE(Open(h));
    RECT r{};
    GetClientRect(h, &r);
    EXPECT_EQ(r.right, clip.width);
    EXPECT_EQ(r.bottom, clip.height);
    EXPECT_EQ(FrameShown(h), 0);
    // Three frame times pass with no change, because only ACS_AUTOPLAY starts play on open.
    PumpFramePeriods(3);
    EXPECT_EQ(FrameShown(h), 0) << "without automatic play the clip waits for ACM_PLAY";
}

TEST_F(AnimateTest, PlayShowsEveryFrameInTurnAndStartsAgain)
{
    HWND h = Make(0);
    ASSERT_TRUE(Open(h));
    // A repeat count of -1 loops forever.
    ASSERT_TRUE(Play(h, static_cast<UINT>(-1)));
    // Frames may be skipped between two looks on a busy machine, but they only ever move forward.
    std::vector<int> seen{FrameShown(h)};
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            const int now = FrameShown(h);
            if (now != seen.back())
                seen.push_back(now);
            // Stops once three distinct frames were seen and the latest is lower than the one
            // before, which means play wrapped to the start.
            return seen.size() >= 3 && now < seen[seen.size() - 2];
        }))
        << "the frames did not change and wrap around";
    // Every step but the last (the wrap) must go forward. Skipped frames are allowed.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i)
        EXPECT_GT(seen[i], seen[i - 1]);
    for (int f : seen)
        EXPECT_GE(f, 0) << "every picture shown is a frame of the clip";
}

TEST_F(AnimateTest, PlayOnceStopsOnTheLastFrameOfTheRange)
{
    HWND h = Make(0);
    ASSERT_TRUE(Open(h));
    // The last frame's index is frameCount - 1, so frameCount as the end lies past the clip.
    EXPECT_FALSE(Play(h, 1, 2, static_cast<WORD>(clip.frameCount))) << "a range past the clip is refused";
    EXPECT_FALSE(Play(h, 1, 3, 2)) << "a range that runs backwards is refused";
    ASSERT_TRUE(Play(h, 1, 1, 3));
    ASSERT_TRUE(PumpUntilFrame(h, 3));
    // Four more frame times prove that a single play stays on frame 3.
    PumpFramePeriods(4);
    EXPECT_EQ(FrameShown(h), 3);
}

TEST_F(AnimateTest, StopKeepsTheFrameOnScreen)
{
    HWND h = Make(ACS_AUTOPLAY);
    ASSERT_TRUE(Open(h)) << "automatic play starts with the opening";
    ASSERT_TRUE(PumpUntil([&] { return FrameShown(h) > 0; })) << "the automatic play did not move";
    ASSERT_TRUE(SendMessage(h, ACM_STOP, 0, 0));
    const int stopped = FrameShown(h);
    // Must be past frame 0, so the frame kept on screen is really the one reached when play
    // stopped.
    EXPECT_GT(stopped, 0);
    PumpFramePeriods(4);
    EXPECT_EQ(FrameShown(h), stopped);
}

TEST_F(AnimateTest, CentredClipKeepsTheControlsSize)
{
    HWND h = Make(ACS_CENTER, 100, 80);
    ASSERT_TRUE(Open(h));
    RECT r{};
    GetClientRect(h, &r);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 80);
    const QImage shown = Shown(h);
    // Centred: a 100×80 control keeps its size, and frame 0 sits at ((100 - width) / 2, (80 -
    // height) / 2).
    EXPECT_EQ(FrameIn(shown, QPoint((100 - clip.width) / 2, (80 - clip.height) / 2)), 0);
    EXPECT_EQ(Pixel(shown, 0, 0), GetSysColor(COLOR_BTNFACE)) << "around the frame lies the parent's colour";
}

TEST_F(AnimateTest, TransparentClipShowsTheWindowBeneathItsBackground)
{
    // The checks below rest on these traits of frame 0: its corner and centre share the background
    // colour, and a dot lies above the centre. The assertions confirm them first.
    const std::uint32_t background = ClipPixel(0, 0, 0);
    const std::uint32_t centre = ClipPixel(0, clip.width / 2, clip.height / 2);
    const QPoint ring(clip.width / 2, clip.height / 2 - static_cast<int>(clip.height * 0.36));
    const std::uint32_t dot = ClipPixel(0, ring.x(), ring.y());
    ASSERT_EQ(centre, background) << "the clip's centre lies inside its ring";
    ASSERT_NE(dot, background) << "the first frame has a dot at the top of its ring";

    for (bool transparent : {false, true})
    {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        HWND h = Make(transparent ? ACS_TRANSPARENT : 0);
        ASSERT_TRUE(Open(h));
        // The parent is painted first, so the grab shows what lies beneath the control.
        UpdateWindow(parent);
        Shown(h);
        // Grabbing the parent's host widget captures the child control drawn over it.
        const QImage screen = platform::window::HostWidgetOf(parent)->grab().toImage();
        RECT at{};
        GetWindowRect(h, &at);
        // Turns the control's screen rectangle into parent coordinates, to index the grab.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&at), 2);
        const COLORREF beneath = GetSysColor(COLOR_WINDOW);
        // Turns 0x00RRGGBB into a COLORREF: 0x00112233 becomes RGB(0x11, 0x22, 0x33).
        const COLORREF clipBackground = RGB(background >> 16, (background >> 8) & 0xFF, background & 0xFF);
        // If the window colour matched the clip's background, transparency could not be seen.
        ASSERT_NE(beneath, clipBackground);
        // The centre shows the window beneath only when transparent. The dot, being no background
        // pixel, shows as itself either way.
        EXPECT_EQ(Pixel(screen, at.left + clip.width / 2, at.top + clip.height / 2),
                  transparent ? beneath : clipBackground);
        EXPECT_EQ(Pixel(screen, at.left + ring.x(), at.top + ring.y()),
                  RGB(dot >> 16, (dot >> 8) & 0xFF, dot & 0xFF));
        DestroyWindow(h);
    }
}

TEST_F(AnimateTest, TopDownFramesReadAsTheSamePictures)
{
    // The same clip with every frame's rows stored top row first, as a negative height says.
    std::string bytes = ClipBytes();
    // Skips the chunk id and size to the BITMAPINFOHEADER. Its height field follows biSize and
    // biWidth, 8 bytes in.
    const std::size_t format = bytes.find("strf") + 8;
    const auto height = static_cast<std::int32_t>(clip.height);
    const std::int32_t negative = -height;
    std::memcpy(&bytes[format + 8], &negative, 4);
    // 24-bit rows padded to four bytes: a width of 10 gives 30, rounded to 32.
    const std::size_t stride = (static_cast<std::size_t>(clip.width) * 3 + 3) & ~std::size_t(3);
    const std::size_t index = bytes.find("idx1");
    // Walks each frame chunk in the movi list before idx1. Data starts 8 bytes past the chunk id,
    // and the next search starts past that frame's rows.
    for (std::size_t at = bytes.find("00db", bytes.find("movi")); at < index;
         at = bytes.find("00db", at + 8 + stride * clip.height))
        for (int row = 0; row < clip.height / 2; ++row)
            std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + stride * row),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + stride * (row + 1)),
                             bytes.begin() +
                                 static_cast<std::ptrdiff_t>(at + 8 + stride * (clip.height - 1 - row)));
    const auto topDown = platform::commctrl::ReadAviClip(bytes.data(), bytes.size());
    ASSERT_TRUE(topDown.has_value());
    EXPECT_EQ(topDown->height, clip.height);
    EXPECT_EQ(topDown->frameCount, clip.frameCount);
    // The reader must undo the reversal from the negative height and give identical pixels.
    EXPECT_TRUE(topDown->pixels == clip.pixels);
}

// Damaged and missing clips -----------------------------------------------------------------------------

/// Overwrites the 32-bit little-endian field `offset` bytes after the first `fourcc` of `bytes`.
void Poke(std::string& bytes, const char* fourcc, std::size_t offset, std::uint32_t value)
{
    // A failed ASSERT here returns from Poke, and the test is already marked failed.
    const std::size_t at = bytes.find(fourcc);
    ASSERT_NE(at, std::string::npos) << fourcc;
    ASSERT_LE(at + offset + 4, bytes.size());
    for (int i = 0; i < 4; ++i)
        bytes[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct BadClip
{
    const char* name;
    // With a null damage nothing is written, so the path names no file.
    std::function<void(std::string&)> damage; // null: no file at all
};

void PrintTo(const BadClip& c, std::ostream* os)
{
    *os << c.name;
}

class BadClipTest : public AnimateTest, public testing::WithParamInterface<BadClip>
{
};

TEST_P(BadClipTest, IsRefusedAndDrawsNothing)
{
    testing_support::TempDir dir;
    const std::string path = (dir / "clip.avi").string();
    if (GetParam().damage)
    {
        std::string bytes = ClipBytes();
        GetParam().damage(bytes);
        dir.WriteFile("clip.avi", bytes);
    }
    HWND h = Make(ACS_AUTOPLAY);
    // A good clip is opened first, so the bad one must also clear what was shown.
    ASSERT_TRUE(Open(h)) << "a good clip first, which the bad one must replace";
    ASSERT_GE(FrameShown(h), 0);

    EXPECT_FALSE(Open(h, path.c_str()));
    // With no clip open, play is refused.
    EXPECT_FALSE(Play(h, static_cast<UINT>(-1)));
    const QImage shown = Shown(h);
    // Every pixel must be button face: the old frame is gone and nothing from the bad clip is
    // drawn.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(Pixel(shown, x, y), GetSysColor(COLOR_BTNFACE)) << "at " << x << "," << y;
    // Timers still run and the control survives them after the refusal.
    PumpFramePeriods(2);
    EXPECT_TRUE(IsWindow(h));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, BadClipTest,
    testing::Values(BadClip{"MissingFile", nullptr}, BadClip{"EmptyFile", [](std::string& b) { b.clear(); }},
                    BadClip{"TruncatedInAFrame", [](std::string& b) { b.resize(b.size() / 2); }},
                    BadClip{"TruncatedInTheHeaders", [](std::string& b) { b.resize(b.find("strf") + 20); }},
                    BadClip{"NotRiff", [](std::string& b) { b[0] = 'X'; }},
                    BadClip{"RiffSizePastTheEnd", [](std::string& b) { Poke(b, "RIFF", 4, 0xFFFFFFF0u); }},
                    BadClip{"FrameChunkOfTheWrongSize", [](std::string& b) { Poke(b, "00db", 4, 17); }},
                    BadClip{"HeaderListPastItsParent",
                            [](std::string& b) { Poke(b, "LIST", 4, 0x7FFFFFFFu); }},
                    BadClip{"EightBitFrames", [](std::string& b) { Poke(b, "strf", 8 + 12, 0x00080001u); }},
                    BadClip{"CompressedFrames", [](std::string& b) { Poke(b, "strf", 8 + 16, 0x47504A4Du); }},
                    BadClip{"HugeWidth", [](std::string& b) { Poke(b, "strf", 8 + 4, 100000); }},
                    BadClip{"NegativeWidth", [](std::string& b) { Poke(b, "strf", 8 + 4, 0xFFFFFFD0u); }},
                    BadClip{"NoFrameTime", [](std::string& b) { Poke(b, "avih", 8, 0); }},
                    BadClip{"NotAVideoStream", [](std::string& b) { Poke(b, "strh", 8, 0x73647561u); }},
                    BadClip{"NoFrames",
                            [](std::string& b)
                            {
                                // Each find restarts at the spot just replaced, which now reads
                                // "JUNK", so the loop moves on and ends when no frame chunk is
                                // left.
                                for (std::size_t at = b.find("00db"); at != std::string::npos;
                                     at = b.find("00db", at))
                                    b.replace(at, 4, "JUNK");
                            }}),
    [](const testing::TestParamInfo<BadClip>& info) { return std::string(info.param.name); });

TEST_F(AnimateTest, MissingResourceIsRefused)
{
    HWND h = Make(ACS_AUTOPLAY);
    // The next resource id has no clip, so opening it fails.
    EXPECT_FALSE(Open(h, MAKEINTRESOURCE(IDR_AFX_CLIP + 1)));
    EXPECT_FALSE(Play(h, 1));
    const QImage shown = Shown(h);
    // Both corners stay button face, so the refused open drew nothing.
    EXPECT_EQ(Pixel(shown, 0, 0), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(Pixel(shown, shown.width() - 1, shown.height() - 1), GetSysColor(COLOR_BTNFACE));
}
} // namespace
