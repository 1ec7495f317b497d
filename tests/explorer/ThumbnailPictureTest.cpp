#include "brevicam/explorer/ThumbnailPicture.h"

#include "platform/window/WinGdi.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct FrameCase
{
    const char* name;
    /// The coded frame, red above blue.
    int width;
    int height;
    /// The pixel aspect ("64/45"), or empty for square pixels.
    std::string sampleAspect;
    /// The rotation the stream's display matrix carries, or 0.
    int rotation;
    /// The thumbnail frame: 100 pixels wide and as high as the picture is shown.
    int thumbHeight;
    /// Where red and blue are in the thumbnail, (x, y) each.
    POINT red;
    POINT blue;
};

void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class VideoFrameTest : public testing::TestWithParam<FrameCase>
{
protected:
    testing_support::TempDir dir;
};

/// `r`, `g`, `b` within 60 of the colour.
bool Near(COLORREF colour, int r, int g, int b)
{
    return std::abs(GetRValue(colour) - r) < 60 && std::abs(GetGValue(colour) - g) < 60 &&
           std::abs(GetBValue(colour) - b) < 60;
}

// The frame shows the picture as a player shows it: its pixel aspect applied and turned upright.
TEST_P(VideoFrameTest, FrameHasTheShapeTheVideoIsShownIn)
{
    const FrameCase& c = GetParam();
    fs::path clip = dir / (c.rotation ? "coded.mp4" : "clip.avi");
    std::string filter = "drawbox=x=0:y=0:w=iw:h=ih/2:color=red:t=fill";
    if (!c.sampleAspect.empty())
        filter += ",setsar=" + c.sampleAspect;
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=blue:duration=1:rate=5:size=" +
        std::to_string(c.width) + "x" + std::to_string(c.height) + " -vf '" + filter +
        "' -c:v mpeg4 -q:v 2 '" + clip.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    if (c.rotation)
    {
        // The rotation goes into the display matrix of a copy, as a phone writes it.
        const fs::path rotated = dir / "clip.mp4";
        const std::string copy = "ffmpeg -nostdin -loglevel error -y -i '" + clip.string() +
                                 "' -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotation) + " '" +
                                 rotated.string() + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
        clip = rotated;
    }

    // On a thread of its own, as the thumbnail generator takes the frame: it waits for the converter.
    HBITMAP frame = nullptr;
    ASSERT_EQ(
        testing_support::OnWorkerThread([&] { return ExtractVideoFrame(clip.string(), nullptr, 1, &frame); }),
        0);
    ASSERT_NE(frame, nullptr);
    BITMAP info{};
    ASSERT_NE(GetObject(frame, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 100);
    EXPECT_EQ(info.bmHeight, c.thumbHeight);

    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, frame);
    const COLORREF red = GetPixel(dc, c.red.x, c.red.y);
    const COLORREF blue = GetPixel(dc, c.blue.x, c.blue.y);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(frame);
    EXPECT_TRUE(Near(red, 255, 0, 0)) << std::hex << red;
    EXPECT_TRUE(Near(blue, 0, 0, 255)) << std::hex << blue;
}

INSTANTIATE_TEST_SUITE_P(
    Videos, VideoFrameTest,
    testing::Values(FrameCase{"SquarePixels", 640, 480, "", 0, 75, {50, 10}, {50, 65}},
                    // A widescreen camcorder's 720 x 576 frames are shown 16:9.
                    FrameCase{"WidePixels", 720, 576, "64/45", 0, 56, {50, 10}, {50, 46}},
                    FrameCase{"TallPixels", 640, 480, "1/2", 0, 150, {50, 20}, {50, 130}},
                    // A phone held upright: the coded frame lies on its side.
                    FrameCase{"QuarterTurn", 640, 360, "", 90, 177, {20, 88}, {80, 88}}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });
} // namespace
