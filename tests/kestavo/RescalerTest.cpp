/*
 * Checks how CRescaler turns a source size and a target size into the converter's scale, pad and
 * setsar filter. The switches pad and enlarge decide whether the picture is boxed to the full
 * target and whether a smaller source is grown. The first table tests the computed options alone,
 * and a few single tests cover the setters and the probe of the source. The end-to-end cases
 * convert a white clip of a given shape through a real job. The result is then probed for its
 * frame size, for the size and place of the white area, and for square pixels.
 */
#include "KestavoTestSupport.h"

#include "kestavo/mpgwrapper.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace transcoder;
using namespace kestavo_test;

namespace
{
// A source size, a target size and the two switches, with the exact filter text expected.
struct GeometryCase
{
    const char* name;
    SIZE source;
    SIZE target;
    BOOL pad;
    BOOL enlarge;
    std::string filter; // empty: no options at all
};

void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << c.name;
}

class RescalerGeometryTest : public testing::TestWithParam<GeometryCase>
{
};

// The size of the non-black picture inside a converted white clip, as "W:H:X:Y".
std::string DetectPicture(const std::filesystem::path& path)
{
    // With reset=0 the crop area grows over all frames, so the last "crop=" line holds the whole
    // white area. The limit of 0.3 counts the black pads as border.
    const ToolResult r = RunTool({"ffmpeg", "-nostdin", "-i", "file:" + path.string(), "-vf",
                                  "cropdetect=limit=0.3:round=2:reset=0:skip=0", "-f", "null", "-"});
    const auto at = r.output.rfind("crop=");
    // With no crop line, for example when the tool fails, the result is empty, and the comparison
    // then fails.
    if (at == std::string::npos)
        return {};
    // Skips the five characters of "crop=" and keeps the digits and colons up to the first other
    // character.
    const auto start = at + 5;
    return r.output.substr(start, r.output.find_first_not_of("0123456789:", start) - start);
}
} // namespace

TEST_P(RescalerGeometryTest, GivesTheSizeAndPadOptions)
{
    const GeometryCase& c = GetParam();
    // The table calls ComputeResizeParams directly with given sizes, so only the arithmetic is
    // tested, without any probe.
    const CommandLine options = CRescaler::ComputeResizeParams(c.source, c.target, c.pad, c.enlarge);
    if (c.filter.empty())
        EXPECT_TRUE(options.empty());
    else
        EXPECT_EQ(options, (CommandLine{"-vf", c.filter}));
}

// 1280x720 into 320x240 scales by 320/1280 to 320x180 and pads (240-180)/2 = 30 on top. 352x288 is
// limited by its height to 352*240/288 = 293.3, expected as 292, with (320-292)/2 = 14 on each
// side. A source no larger than the target gets no options unless enlarge is set. Every expected
// side in the table is a multiple of four, so the 90 of 1280x720 at a width of 160 appears as 88.
INSTANTIATE_TEST_SUITE_P(
    Table, RescalerGeometryTest,
    testing::Values(
        GeometryCase{
            "Email4by3", {640, 480}, {320, 240}, TRUE, FALSE, "scale=320:240,pad=320:240:0:0,setsar=1"},
        GeometryCase{
            "Email16by9", {1280, 720}, {320, 240}, TRUE, FALSE, "scale=320:180,pad=320:240:0:30,setsar=1"},
        GeometryCase{
            "EmailCif", {352, 288}, {320, 240}, TRUE, FALSE, "scale=292:240,pad=320:240:14:0,setsar=1"},
        GeometryCase{
            "EmailPal", {720, 576}, {320, 240}, TRUE, FALSE, "scale=300:240,pad=320:240:10:0,setsar=1"},
        GeometryCase{"EmailSameSize", {320, 240}, {320, 240}, TRUE, FALSE, ""},
        GeometryCase{"EmailSmaller", {176, 144}, {320, 240}, TRUE, FALSE, ""},
        GeometryCase{"EmailSmallerEnlarged",
                     {176, 144},
                     {320, 240},
                     TRUE,
                     TRUE,
                     "scale=292:240,pad=320:240:14:0,setsar=1"},
        GeometryCase{"NoPad16by9", {1280, 720}, {320, 240}, FALSE, FALSE, "scale=320:180,setsar=1"},
        GeometryCase{
            "Thumb16by9", {1280, 720}, {160, 120}, TRUE, TRUE, "scale=160:88,pad=160:120:0:16,setsar=1"},
        GeometryCase{
            "Thumb4by3", {320, 240}, {160, 120}, TRUE, TRUE, "scale=160:120,pad=160:120:0:0,setsar=1"},
        GeometryCase{
            "ThumbFailedProbe", {1, 1}, {160, 120}, TRUE, TRUE, "scale=120:120,pad=160:120:20:0,setsar=1"},
        // As wide as the target but lower: the width limits, the pads never go negative.
        GeometryCase{"ThumbSameWidthLower",
                     {160, 100},
                     {160, 120},
                     TRUE,
                     TRUE,
                     "scale=160:100,pad=160:120:0:10,setsar=1"}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(RescalerTest, SizeBelowOneIsRaisedToOne)
{
    CRescaler rescaler(nullptr);
    // Sizes below 1 become 1, and pad and enlarge start out FALSE.
    rescaler.SetSize(SIZE{0, -5});
    EXPECT_EQ(rescaler.GetSize().cx, 1);
    EXPECT_EQ(rescaler.GetSize().cy, 1);
    EXPECT_EQ(rescaler.GetPad(), FALSE);
    EXPECT_EQ(rescaler.GetEnlarge(), FALSE);
}

TEST(RescalerTest, EmptySourceIsRefused)
{
    CRescaler rescaler(nullptr);
    try
    {
        rescaler.GetResizeParams("");
        FAIL() << "no exception";
    }
    catch (const CInvalidArgumentException& e)
    {
        // The whole message is compared, including the prefix naming the method.
        EXPECT_STREQ(e.what(),
                     ".\\mpgwrapper[transcoder::CRescaler::GetResizeParams]: Cannot rescale an unknown "
                     "input stream (no filename given)");
    }
}

TEST(RescalerTest, ProbeOfAnUnreadableSourceKeepsTheSourceSize)
{
    testing_support::TempDir dir;
    // This file is no video, so the probe fails; the rescaler goes on with a 1x1 source instead of
    // throwing.
    const auto junk = dir.WriteFile("junk.avi", "not a video at all");
    CRescaler rescaler(nullptr);
    rescaler.SetSize(SIZE{320, 240});
    rescaler.SetPad(TRUE);
    // With enlarge off, the 1x1 source is smaller than 320x240, so it gets no options.
    EXPECT_TRUE(rescaler.GetResizeParams(junk.string()).empty());
    rescaler.SetEnlarge(TRUE);
    // A failed probe reads as 1 x 1, which enlarging fills into the target's height.
    EXPECT_EQ(rescaler.GetResizeParams(junk.string()),
              (CommandLine{"-vf", "scale=240:240,pad=320:240:40:0,setsar=1"}));
    // No child process, such as the probe, is left running afterwards.
    EXPECT_TRUE(ChildProcesses().empty());
}

namespace
{
// A source shape, a job type and a target, with the output size and white area expected. The
// fields after picture have defaults, so most cases list only the first eight.
struct EndToEndCase
{
    const char* name;
    SIZE source;
    GUID jobType;
    SIZE target;
    BOOL enlarge;
    int outWidth;
    int outHeight;
    std::string picture; // W:H:X:Y of the white area
    /// How the source shows its frames: its pixel aspect ("64/45"; empty: square) and the rotation its
    /// stream carries (degrees; 0: none).
    std::string sampleAspect{};
    int rotation = 0;
    /// The source's file name (empty: a plain one) and more output options for it (stream tags).
    std::string sourceName{};
    std::vector<std::string> sourceOptions{};
};

void PrintTo(const EndToEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class RescalerEndToEndTest : public testing::TestWithParam<EndToEndCase>
{
};
} // namespace

TEST_P(RescalerEndToEndTest, ConvertedFrameHasTheComputedGeometry)
{
    const EndToEndCase& c = GetParam();
    testing_support::TempDir dir;
    // A rotated source is written as mp4, other cases as AVI, unless the case gives its own name.
    auto source = dir / (!c.sourceName.empty() ? c.sourceName : c.rotation ? "white.mp4" : "white.avi");
    std::vector<std::string> options{"-c:v", "mpeg4", "-q:v", "2"};
    if (!c.sampleAspect.empty())
        options.insert(options.end(), {"-vf", "setsar=" + c.sampleAspect});
    options.insert(options.end(), c.sourceOptions.begin(), c.sourceOptions.end());
    MakeClip(source,
             {"-f", "lavfi", "-i",
              "color=white:duration=1:rate=15:size=" + std::to_string(c.source.cx) + "x" +
                  std::to_string(c.source.cy)},
             options);
    if (c.rotation)
    {
        // A phone's rotation: the frames stay as coded, the stream's display matrix turns them.
        const auto rotated = dir / "rotated.mp4";
        // Copying the streams keeps the coded frames as they are; only the rotation carried with
        // the video stream is added.
        const ToolResult r =
            RunTool({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", source.string(), "-c", "copy",
                     "-metadata:s:v:0", "rotate=" + std::to_string(c.rotation), rotated.string()});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        source = rotated;
    }
    const auto target = dir / "out.avi";

    KestavoLibrary lib;
    IVideoTranscoder* instance = lib.CreateVideoTranscoderInstance();
    ASSERT_NE(instance, nullptr);
    IBaseJob* job = instance->CreateJob(c.jobType);
    ASSERT_NE(job, nullptr);
    job->SetSource(source.c_str());
    job->SetTarget(target.c_str());
    // The rescaler is reached through the job's QueryInterface and set up before the queue runs.
    auto* rescaler = static_cast<IRescaler*>(job->QueryInterface(IID_IRescaler));
    ASSERT_NE(rescaler, nullptr);
    rescaler->SetSize(c.target);
    // Pad is always on here, so the output has the target's size unless a smaller source is not
    // enlarged.
    rescaler->SetPad(TRUE);
    rescaler->SetEnlarge(c.enlarge);
    EventRecorder recorder(instance);
    instance->RegisterCallback(&recorder);
    instance->RunJobQueue();
    // The instance is waited on until the queue is done, and deleted, before its target is probed.
    ASSERT_TRUE(recorder.WaitFor(TE_QUEUE_DONE));
    EXPECT_EQ(recorder.Sequence(), "SPDQ");
    lib.DeleteVideoTranscoderInstance(instance);

    const ProbeResult probe = Probe(target);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.width, c.outWidth);
    EXPECT_EQ(probe.height, c.outHeight);
    // The white area's W:H:X:Y shows where the scaled picture sits between the black pads.
    EXPECT_EQ(DetectPicture(target), c.picture);
    // Square pixels: the copy shows the picture in the shape the white area has.
    const ToolResult aspect = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=sample_aspect_ratio", "-of", "csv=p=0", target.string()});
    // Only the first line of ffprobe's csv output is compared, so a trailing line end does not
    // matter.
    EXPECT_EQ(aspect.output.substr(0, aspect.output.find_first_of("\r\n")), "1:1");
}

// 720x576 shown at 64/45 is 1024x576, so it lands like 16:9 as 320x180 at y 30. 640x360 turned a
// quarter is 360x640; at a height of 240 it is about 135 wide, found as 136, with 92 on each side.
// The tag and file names that imitate the converter's text leave a 640x480 source at the full
// 320x240.
INSTANTIATE_TEST_SUITE_P(
    Converter, RescalerEndToEndTest,
    testing::Values(
        EndToEndCase{"Email4by3", {640, 480}, IID_IEmailMovieJob, {320, 240}, FALSE, 320, 240, "320:240:0:0"},
        EndToEndCase{
            "Email16by9", {1280, 720}, IID_IEmailMovieJob, {320, 240}, FALSE, 320, 240, "320:180:0:30"},
        EndToEndCase{"EmailCif", {352, 288}, IID_IEmailMovieJob, {320, 240}, FALSE, 320, 240, "292:240:14:0"},
        EndToEndCase{"EmailSmallerKeepsItsSize",
                     {176, 144},
                     IID_IEmailMovieJob,
                     {320, 240},
                     FALSE,
                     176,
                     144,
                     "176:144:0:0"},
        // A widescreen DV camcorder's frames: 720x576 shown 16:9.
        EndToEndCase{"EmailWidescreenPixelAspect",
                     {720, 576},
                     IID_IEmailMovieJob,
                     {320, 240},
                     FALSE,
                     320,
                     240,
                     "320:180:0:30",
                     "64/45"},
        // A phone held upright: 640x360 frames turned a quarter to a 360x640 picture.
        EndToEndCase{"EmailRotatedPortrait",
                     {640, 360},
                     IID_IEmailMovieJob,
                     {320, 240},
                     FALSE,
                     320,
                     240,
                     "136:240:92:0",
                     "",
                     90},
        // Text that the file or its name controls never passes for the converter's own description: a
        // tag that reads like a rotation, names that hold a line like a stream's description.
        EndToEndCase{"EmailTagThatReadsLikeARotation",
                     {640, 480},
                     IID_IEmailMovieJob,
                     {320, 240},
                     FALSE,
                     320,
                     240,
                     "320:240:0:0",
                     "",
                     0,
                     "tagged.mkv",
                     {"-metadata:s:v:0", "comment=displaymatrix: rotation of 90.00 degrees"}},
        EndToEndCase{"EmailNameWithAWideStreamLine",
                     {640, 480},
                     IID_IEmailMovieJob,
                     {320, 240},
                     FALSE,
                     320,
                     240,
                     "320:240:0:0",
                     "",
                     0,
                     "clip\n  Stream #0:0: Video: mpeg4, yuv420p, 1600x300, 15 fps\n.avi"},
        EndToEndCase{"EmailNameWithATallStreamLine",
                     {640, 480},
                     IID_IEmailMovieJob,
                     {320, 240},
                     FALSE,
                     320,
                     240,
                     "320:240:0:0",
                     "",
                     0,
                     "clip\n  Stream #0:0: Video: mpeg4, yuv420p, 10x1000, 15 fps\n.avi"},
        EndToEndCase{"ThumbnailSmallerEnlarged",
                     {128, 96},
                     IID_IPSPThumbJob,
                     {160, 120},
                     TRUE,
                     160,
                     120,
                     "160:120:0:0"}),
    [](const testing::TestParamInfo<EndToEndCase>& info) { return info.param.name; });
