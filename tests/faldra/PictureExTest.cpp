/*
 * Tests CPictureEx, a picture control that loads GIF animations and other images from memory or
 * from a file, draws them in its window and plays animated GIFs on a thread of its own. Each test
 * loads bytes built by gif_test::Write or encoded by Qt, calls Draw, and reads pixels back through
 * faldra_test::Grab. Frames arrive asynchronously, so checks pump the user-interface thread in
 * WaitUntil until the expected colour shows. Parameterised suites check the four disposal values,
 * still formats, and malformed data that must fail and leave the control empty. Other tests check
 * the animation thread's lifetime by counting threads in /proc, under a guard that fails on
 * blocking waits.
 */
#include "shared/faldra/PictureEx.h"

#include "FaldraTestSupport.h"

#include "tests/olepicture/GifWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <QImage>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using gif_test::Bytes;
using gif_test::Frame;
using gif_test::Solid;
using testing_support::Encoded;
using testing_support::Near;

namespace
{
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
// A colour no frame uses, so the "background" disposal is told apart from every frame colour.
constexpr COLORREF kBackground = RGB(200, 100, 50);
// Long enough never to end within a test.
constexpr int kForever = 60000;

// Turns a grabbed pixel into a COLORREF, dropping alpha, so it compares directly with the colour
// constants above.
COLORREF At(const QImage& image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    return RGB(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

/// Pumps the user-interface thread until `done` answers true; false after ten seconds.
bool WaitUntil(const std::function<bool()>& done)
{
    // Pumps before each check so that done sees the latest paint, and sleeps 5 ms between checks
    // until the ten-second deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
    {
        faldra_test::Pump();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

/// Threads of this process that carry its own name, as threads of ours do (Qt names its pool threads).
int ThreadCount()
{
    // Counts entries of /proc/self/task whose comm equals the process's own. A thread that renames
    // itself, as Qt's pool threads do, is left out.
    const std::string own = testing_support::ReadFile("/proc/self/comm");
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        if (testing_support::ReadFile(entry.path() / "comm") == own)
            ++count;
    return count;
}

/// 60 x 40 pixels: the top half red, the bottom half blue.
QImage TwoBands()
{
    return testing_support::TwoBands(60, 40);
}

/// Three full frames, red, green and blue, of 20 x 20 pixels.
Bytes ThreeColours(int delay = 5)
{
    return gif_test::Write(20, 20,
                           {Solid(0, 0, 20, 20, gif_test::kRed, delay),
                            Solid(0, 0, 20, 20, gif_test::kGreen, delay),
                            Solid(0, 0, 20, 20, gif_test::kBlue, delay)});
}

class PictureExTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 200, 200), nullptr, 0));
        // The control is held by pointer so that TearDown can destroy it before the parent. Its 10
        // x 10 rect is replaced by the picture's size on load, as the 20 x 20 check shows.
        picture = std::make_unique<CPictureEx>();
        ASSERT_TRUE(picture->Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &parent));
    }
    void TearDown() override
    {
        picture.reset();
        parent.DestroyWindow();
    }

    static BOOL LoadInto(CPictureEx& control, const Bytes& data)
    {
        // The bytes are copied into a movable global block that is freed as soon as Load returns.
        // The drawing each test does afterwards therefore cannot lean on the block. Empty data
        // skips the copy.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
        if (!data.empty())
            std::memcpy(GlobalLock(block), data.data(), data.size());
        GlobalUnlock(block);
        const BOOL loaded = control.Load(block, static_cast<DWORD>(data.size()));
        GlobalFree(block);
        return loaded;
    }
    BOOL Load(const Bytes& data) { return LoadInto(*picture, data); }

    QImage Shown() { return faldra_test::Grab(picture->GetSafeHwnd()); }
    // Exact comparison, with no tolerance; it suits the GIF and lossless frames it is used on.
    bool Shows(int x, int y, COLORREF color) { return At(Shown(), x, y) == color; }
    /// Waits until the pixel shows `color`.
    bool WaitFor(int x, int y, COLORREF color)
    {
        return WaitUntil([&] { return Shows(x, y, color); });
    }

    CWnd parent;
    std::unique_ptr<CPictureEx> picture;
};
} // namespace

TEST_F(PictureExTest, AnimatedGifPlaysItsFramesInTurnAndLoops)
{
    ASSERT_TRUE(Load(ThreeColours()));
    EXPECT_TRUE(picture->IsGIF());
    EXPECT_TRUE(picture->IsAnimatedGIF());
    EXPECT_EQ(picture->GetFrameCount(), 3);
    EXPECT_EQ(picture->GetSize().cx, 20);
    EXPECT_EQ(picture->GetSize().cy, 20);
    CRect window;
    picture->GetWindowRect(&window);
    EXPECT_EQ(window.Size(), CSize(20, 20));

    // For an animation Draw answers FALSE and the frames come from the thread; IsPlaying turns
    // true only after pumping.
    EXPECT_FALSE(picture->Draw());
    EXPECT_TRUE(WaitUntil([&] { return picture->IsPlaying() != FALSE; }));
    // A second round of red, green and blue shows the animation looping back to its first frame.
    for (int round = 0; round < 2; ++round)
        for (COLORREF color : {kRed, kGreen, kBlue})
            EXPECT_TRUE(WaitFor(10, 10, color)) << round << " " << std::hex << color;
}

TEST_F(PictureExTest, AFrameShowsForItsDelay)
{
    // The second frame stays for ten minutes; the first for the shortest delay.
    ASSERT_TRUE(Load(gif_test::Write(
        20, 20, {Solid(0, 0, 20, 20, gif_test::kRed, 5), Solid(0, 0, 20, 20, gif_test::kGreen, kForever)})));
    picture->Draw();
    ASSERT_TRUE(WaitFor(10, 10, kGreen));
    // 300 ms after green appears it is still shown, because its delay is kForever.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Shows(10, 10, kGreen));
}

TEST_F(PictureExTest, FramesWithoutOrWithTooShortADelayStillAdvance)
{
    // Without a control extension the delay is all ones: it must not turn into an endless wait.
    Frame red = Solid(0, 0, 20, 20, gif_test::kRed, 0);
    // Red and blue carry no control extension and green has a delay of 1. All three must still
    // come round in turn, twice.
    red.control = false;
    Frame green = Solid(0, 0, 20, 20, gif_test::kGreen, 1);
    Frame blue = Solid(0, 0, 20, 20, gif_test::kBlue, 0);
    blue.control = false;
    ASSERT_TRUE(Load(gif_test::Write(20, 20, {red, green, blue})));
    picture->Draw();
    for (int round = 0; round < 2; ++round)
        for (COLORREF color : {kRed, kGreen, kBlue})
            EXPECT_TRUE(WaitFor(10, 10, color)) << round << " " << std::hex << color;
}

namespace
{
struct DisposalCase
{
    std::string name;
    int disposal;
    // The disposal value is given to the middle frame.
    COLORREF after; // what the middle frame's area shows once the next frame is drawn
};

void PrintTo(const DisposalCase& c, std::ostream* out)
{
    *out << c.name;
}

class PictureExDisposalTest : public PictureExTest, public testing::WithParamInterface<DisposalCase>
{
};
} // namespace

TEST_P(PictureExDisposalTest, TheNextFrameDrawsOverWhatTheDisposalLeft)
{
    // Red everywhere, then a green square in the middle disposed as the case says, then a small blue
    // corner that stays.
    ASSERT_TRUE(Load(gif_test::Write(30, 30,
                                     {Solid(0, 0, 30, 30, gif_test::kRed, 5),
                                      Solid(10, 10, 10, 10, gif_test::kGreen, 5, GetParam().disposal),
                                      Solid(0, 0, 5, 5, gif_test::kBlue, kForever)})));
    // The background colour is set before Draw so that disposal 2 has a known colour to clear to.
    picture->SetBkColor(kBackground);
    picture->Draw();
    // Blue at (2, 2) means the third frame has been drawn, so the middle now shows what the second
    // frame's disposal left. (25, 25) lies outside both later frames and keeps the first frame's
    // red.
    ASSERT_TRUE(WaitFor(2, 2, kBlue));
    const QImage shown = Shown();
    EXPECT_EQ(At(shown, 15, 15), GetParam().after) << std::hex << At(shown, 15, 15);
    EXPECT_EQ(At(shown, 25, 25), kRed);
}

// Disposals 0 and 1 keep the green, 2 clears to kBackground, and 3 restores the red underneath.
INSTANTIATE_TEST_SUITE_P(Disposal, PictureExDisposalTest,
                         testing::Values(DisposalCase{"none", 0, kGreen}, DisposalCase{"keep", 1, kGreen},
                                         DisposalCase{"background", 2, kBackground},
                                         DisposalCase{"previous", 3, kRed}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PictureExTest, FramesReachingBeyondThePictureAreClippedToIt)
{
    // The second frame starts inside the picture and runs far past it; the picture keeps its size.
    ASSERT_TRUE(Load(gif_test::Write(
        20, 20,
        {Solid(0, 0, 20, 20, gif_test::kRed, 5), Solid(15, 15, 200, 200, gif_test::kGreen, kForever, 2)})));
    // The 200 x 200 frame at (15, 15) leaves the picture 20 x 20. Only its part inside shows green
    // at (17, 17), while (10, 10) keeps the first frame's red.
    EXPECT_EQ(picture->GetSize().cx, 20);
    picture->Draw();
    ASSERT_TRUE(WaitFor(17, 17, kGreen));
    EXPECT_TRUE(Shows(10, 10, kRed));
    picture->UnLoad();
}

// The stop does not wait for the thread: it ends on its own.
TEST_F(PictureExTest, ASecondDrawStartsNoSecondThreadAndStopEndsIt)
{
    // Any blocking wait during this test fails it, so Stop and the repeated Draw must return
    // without waiting on the thread.
    const testing_support::WaitsFailTheTest noWaits;
    ASSERT_TRUE(Load(ThreeColours()));
    // Threads of earlier tests may still be on their way out.
    WaitUntil([] { return ThreadCount() == 1; });
    const int before = ThreadCount();
    // Five Draws add exactly one thread.
    for (int i = 0; i < 5; ++i)
        picture->Draw();
    ASSERT_TRUE(WaitUntil([&] { return picture->IsPlaying() != FALSE; }));
    EXPECT_EQ(ThreadCount(), before + 1);
    // IsPlaying turns false at once, while the thread count falls back to the baseline only later.
    picture->Stop();
    EXPECT_FALSE(picture->IsPlaying());
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }));

    // A stopped animation resumes with the next Draw.
    picture->Draw();
    EXPECT_TRUE(WaitUntil([&] { return picture->IsPlaying() != FALSE; }));
    EXPECT_TRUE(WaitFor(10, 10, kGreen));
}

// Neither the window's end nor the control's waits for the animation thread, whose frame may be long.
TEST_F(PictureExTest, DestroyingPlayingControlsStopsTheirThreadsCleanly)
{
    const testing_support::WaitsFailTheTest noWaits;
    // Fifty cycles alternate between a delay of 5 and a delay of 0. Odd cycles destroy the window
    // before the object; even cycles destroy the object with its window still alive.
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        auto control = std::make_unique<CPictureEx>();
        ASSERT_TRUE(control->Create("", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &parent));
        ASSERT_TRUE(LoadInto(*control, ThreeColours(cycle % 2 ? 5 : 0)));
        control->Draw();
        ASSERT_TRUE(WaitUntil([&] { return control->IsPlaying() != FALSE; }));
        faldra_test::Pump();
        // Half the controls lose their window first, half go away with it.
        if (cycle % 2)
            control->DestroyWindow();
        control.reset();
    }
    faldra_test::Pump();
}

TEST_F(PictureExTest, ReplacingThePictureWhilePlayingShowsTheNewOne)
{
    for (int round = 0; round < 10; ++round)
    {
        ASSERT_TRUE(Load(ThreeColours()));
        picture->Draw();
        ASSERT_TRUE(WaitUntil([&] { return picture->IsPlaying() != FALSE; }));
        // Loading while playing stops playback and takes the new 24 x 24 size. (22, 22) lies
        // outside the old 20 x 20 picture, so only the new one can show yellow there.
        const Bytes yellow = gif_test::Write(
            24, 24, {Solid(0, 0, 24, 24, gif_test::kYellow, 5), Solid(0, 0, 24, 24, gif_test::kYellow, 5)});
        ASSERT_TRUE(Load(yellow));
        EXPECT_FALSE(picture->IsPlaying());
        EXPECT_EQ(picture->GetSize().cx, 24);
        picture->Draw();
        EXPECT_TRUE(WaitFor(22, 22, kYellow));
    }
}

namespace
{
struct StaticCase
{
    std::string name;
    Bytes data;
    // The largest colour difference accepted; JPEG needs 40 because it is lossy, the other formats
    // 0.
    int tolerance;
};

void PrintTo(const StaticCase& c, std::ostream* out)
{
    *out << c.name;
}

Bytes SingleFrameGif()
{
    Frame frame = Solid(0, 0, 60, 40, gif_test::kRed, 10);
    // The whole 60 x 40 frame is set red, then every pixel from row 20 on is set blue, matching
    // the two bands of TwoBands.
    frame.pixels.assign(60 * 40, gif_test::kRed);
    std::fill(frame.pixels.begin() + 60 * 20, frame.pixels.end(), gif_test::kBlue);
    return gif_test::Write(60, 40, {frame}, false);
}

class PictureExStaticTest : public PictureExTest, public testing::WithParamInterface<StaticCase>
{
};
} // namespace

TEST_P(PictureExStaticTest, AStillPictureIsDrawnOnce)
{
    ASSERT_TRUE(Load(GetParam().data));
    EXPECT_FALSE(picture->IsAnimatedGIF());
    // A still picture, a single-frame GIF included, reports no frames. Draw answers TRUE and
    // nothing plays.
    EXPECT_EQ(picture->GetFrameCount(), 0);
    EXPECT_EQ(picture->GetSize().cx, 60);
    EXPECT_EQ(picture->GetSize().cy, 40);
    EXPECT_TRUE(picture->Draw());
    EXPECT_FALSE(picture->IsPlaying());
    const QImage shown = Shown();
    EXPECT_TRUE(Near(At(shown, 30, 5), kRed, GetParam().tolerance)) << std::hex << At(shown, 30, 5);
    EXPECT_TRUE(Near(At(shown, 30, 35), kBlue, GetParam().tolerance)) << std::hex << At(shown, 30, 35);
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureExStaticTest,
                         testing::Values(StaticCase{"png", Encoded(TwoBands(), "PNG"), 0},
                                         StaticCase{"jpeg", Encoded(TwoBands(), "JPEG"), 40},
                                         StaticCase{"bmp", Encoded(TwoBands(), "BMP"), 0},
                                         StaticCase{"single_frame_gif", SingleFrameGif(), 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PictureExTest, AGifOfOneSmallerFrameShowsItInItsPlace)
{
    // An 8 x 6 frame at (10, 5) covers x 10 to 17 and y 5 to 10. (9, 5) and (18, 11) lie just
    // outside and show the background.
    ASSERT_TRUE(Load(gif_test::Write(30, 30, {Solid(10, 5, 8, 6, gif_test::kGreen, 0)}, false)));
    EXPECT_EQ(picture->GetSize().cx, 30);
    picture->SetBkColor(kBackground);
    EXPECT_TRUE(picture->Draw());
    const QImage shown = Shown();
    EXPECT_EQ(At(shown, 10, 5), kGreen);
    EXPECT_EQ(At(shown, 17, 10), kGreen);
    EXPECT_EQ(At(shown, 9, 5), kBackground);
    EXPECT_EQ(At(shown, 18, 11), kBackground);
}

TEST_F(PictureExTest, APaintRectangleShowsThatPartAtTheCorner)
{
    ASSERT_TRUE(Load(Encoded(TwoBands(), "PNG")));
    picture->Draw();
    // The 40 x 20 part starting at picture (10, 10) is drawn at the window's corner. Window (20,
    // 5) shows picture (30, 15), which is red; window (20, 15) shows picture (30, 25), which is
    // blue.
    const RECT part{10, 10, 50, 30};
    picture->SetPaintRect(&part);
    RECT back{};
    picture->GetPaintRect(&back);
    EXPECT_TRUE(EqualRect(&back, &part));
    picture->Invalidate(FALSE);
    const QImage shown = Shown();
    EXPECT_EQ(At(shown, 20, 5), kRed);   // picture row 15
    EXPECT_EQ(At(shown, 20, 15), kBlue); // picture row 25
    // Beyond the 40 x 20 part the window's own background stays.
    EXPECT_NE(At(shown, 45, 25), kBlue);
}

TEST_F(PictureExTest, LoadsFromAFileAndFailsCleanlyWithoutOne)
{
    testing_support::TempDir dir;
    const Bytes data = ThreeColours();
    const auto path = dir.WriteFile("anim.gif", std::string(data.begin(), data.end()));
    EXPECT_TRUE(picture->Load(path.c_str()));
    EXPECT_EQ(picture->GetFrameCount(), 3);
    // A missing file fails and clears what the earlier load left: not a GIF and size 0. A null
    // path fails too.
    EXPECT_FALSE(picture->Load((dir / "missing.gif").c_str()));
    EXPECT_FALSE(picture->IsGIF());
    EXPECT_EQ(picture->GetSize().cx, 0);
    EXPECT_FALSE(picture->Load(nullptr));
}

TEST_F(PictureExTest, AnUnknownGifVersionGoesToTheGeneralLoader)
{
    // The Load result is not checked; only that the GIF path did not take the data.
    Load(gif_test::Write(20, 20,
                         {Solid(0, 0, 20, 20, gif_test::kRed, 5), Solid(0, 0, 20, 20, gif_test::kBlue, 5)},
                         true, "90a"));
    EXPECT_FALSE(picture->IsGIF());
    EXPECT_FALSE(picture->IsAnimatedGIF());
}

TEST_F(PictureExTest, ATruncatedGifKeepsTheFramesWhollyInside)
{
    const Bytes full = ThreeColours();
    // Cut inside the last frame's image data.
    const Bytes cut(full.begin(), full.end() - 30);
    ASSERT_TRUE(Load(cut));
    EXPECT_EQ(picture->GetFrameCount(), 2);
    picture->Draw();
    EXPECT_TRUE(WaitFor(10, 10, kGreen));
    EXPECT_TRUE(WaitFor(10, 10, kRed));
}

namespace
{
struct HostileCase
{
    std::string name;
    Bytes data;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << c.name;
}

Bytes WithWord(Bytes data, std::size_t at, int value)
{
    // Writes the low byte first, then the high byte. The zero_screen and huge_screen cases use
    // this at offsets 6 and 8.
    data[at] = static_cast<std::uint8_t>(value & 0xFF);
    data[at + 1] = static_cast<std::uint8_t>(value >> 8);
    return data;
}

// A GIF claiming `frames` images of the given size on a screen of the given size, each with image data of
// a clear and an end code only: a few bytes that would decode to any number of pixels.
Bytes ClaimedSizes(int screenWidth, int screenHeight, int frameWidth, int frameHeight, int frames)
{
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    gif_test::Word(b, screenWidth);
    gif_test::Word(b, screenHeight);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255}); // a global table of two colours
    for (int i = 0; i < frames; ++i)
    {
        b.insert(b.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
        b.insert(b.end(), {0x2C, 0, 0, 0, 0});
        gif_test::Word(b, frameWidth);
        gif_test::Word(b, frameHeight);
        b.insert(b.end(), {0, 2, 1, 0x2C, 0});
    }
    b.push_back(0x3B);
    return b;
}

std::vector<HostileCase> HostileCases()
{
    const Bytes gif = ThreeColours();
    // Offsets into the layout ThreeColours writes; no_frames cuts at table and unknown_block_first
    // overwrites the byte there.
    const std::size_t table = 13 + 768;
    const std::size_t firstImage = table + 19 + 8; // after the looping extension and the control extension
    Bytes endlessChain = gif;
    // The data stops a few dozen bytes into sub-blocks that claim far more.
    endlessChain.resize(firstImage + 12);
    endlessChain.insert(endlessChain.end(), 40, 0xFF); // sub-blocks claiming 255 bytes each, then the end
    Bytes bigTable = gif;
    bigTable[firstImage + 9] = 0x87; // a local table of 256 entries that is not there
    bigTable.resize(firstImage + 200);
    return {
        {"empty", {}},
        {"garbage", Bytes(500, 0x21)},
        {"header_only", Bytes(gif.begin(), gif.begin() + 6)},
        {"screen_only", Bytes(gif.begin(), gif.begin() + 13)},
        {"table_cut", Bytes(gif.begin(), gif.begin() + 300)},
        {"no_frames",
         [&]
         {
             Bytes b(gif.begin(), gif.begin() + static_cast<long>(table));
             b.push_back(0x3B);
             return b;
         }()},
        {"zero_screen", WithWord(WithWord(gif, 6, 0), 8, 0)},
        {"huge_screen", WithWord(WithWord(gif, 6, 65535), 8, 65535)},
        {"three_frames_of_5000_square", ClaimedSizes(5000, 5000, 5000, 5000, 3)},
        {"many_frames_each_within_the_limits", ClaimedSizes(4000, 4000, 4000, 4000, 12)},
        {"frames_far_larger_than_their_screen", ClaimedSizes(20, 20, 16000, 16000, 2)},
        {"one_frame_wider_than_any_picture", ClaimedSizes(20, 20, 20000, 10, 1)},
        {"sub_blocks_past_the_end", endlessChain},
        {"local_table_past_the_end", bigTable},
        {"unknown_block_first",
         [&]
         {
             Bytes b = gif;
             b[table] = 0x99;
             return b;
         }()},
    };
}

class PictureExHostileTest : public PictureExTest, public testing::WithParamInterface<HostileCase>
{
};
} // namespace

TEST_P(PictureExHostileTest, LoadFailsAndLeavesTheControlEmpty)
{
    // A valid animation is loaded and started first, so each failing load must also stop it and
    // reset every state checked below, the background colour back to white included.
    ASSERT_TRUE(Load(ThreeColours()));
    picture->Draw();
    EXPECT_FALSE(Load(GetParam().data));
    EXPECT_FALSE(picture->IsGIF());
    EXPECT_FALSE(picture->IsPlaying());
    EXPECT_EQ(picture->GetFrameCount(), 0);
    EXPECT_EQ(picture->GetSize().cx, 0);
    EXPECT_EQ(picture->GetBkColor(), RGB(255, 255, 255));
    EXPECT_FALSE(picture->Draw());
    faldra_test::Pump();
}

INSTANTIATE_TEST_SUITE_P(Data, PictureExHostileTest, testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(PictureExTest, ASizeBeyondTheBlockIsRefused)
{
    const Bytes data = ThreeColours();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
    std::memcpy(GlobalLock(block), data.data(), data.size());
    GlobalUnlock(block);
    // A size past the end of the block is refused, the same block with its true size loads, and a
    // null handle is refused.
    EXPECT_FALSE(picture->Load(block, static_cast<DWORD>(data.size() + 1000)));
    EXPECT_TRUE(picture->Load(block, static_cast<DWORD>(data.size())));
    GlobalFree(block);
    EXPECT_FALSE(picture->Load(static_cast<HGLOBAL>(nullptr), 10));
}
