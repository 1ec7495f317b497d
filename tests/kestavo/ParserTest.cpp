/*
 * Checks the parsers that read the converter's console output, and the reader of the probe's JSON
 * report. Captured output is fed to each parser whole or in pieces. CProgressParser takes the
 * input length from the Duration line, then fills a TranscodeProgress from each progress line that
 * ends in a CR or LF, and keeps an unfinished line buffered for the next Feed. CQuerySizeParser
 * finds the shown frame size of the first video stream, with pixel aspect and quarter turns
 * applied. ReadProbeReport is checked on JSON strings, and one test feeds a real conversion's
 * output to both parsers.
 */
#include "KestavoTestSupport.h"

#include "kestavo/mpgwrapper.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace transcoder;

namespace
{
// Output of Debian 12's ffmpeg 5.1, captured while converting; progress lines end in a CR.
const std::string kBanner = "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
                            "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
                            "  libavutil      57. 28.100 / 57. 28.100\n";

const std::string kMp4Input =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:h.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "    minor_version   : 512\n"
    "    compatible_brands: isomiso2avc1mp41\n"
    "    title           : A: Video: 99x99, test\n"
    "    encoder         : Lavf59.27.100\n"
    "  Duration: 00:01:30.50, start: 0.000000, bitrate: 185 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), "
    "1280x720 [SAR 1:1 DAR 16:9], 104 kb/s, 15 fps, 15 tbr, 15360 tbn (default)\n"
    "    Metadata:\n"
    "      handler_name    : VideoHandler\n"
    "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\n";

// An AVI input of 2 seconds whose only stream is 640x480 motion JPEG.
const std::string kMjpegInput =
    "Input #0, avi, from 'file:m.avi':\n"
    "  Metadata:\n"
    "    software        : Lavf59.27.100\n"
    "  Duration: 00:00:02.00, start: 0.000000, bitrate: 1495 kb/s\n"
    "  Stream #0:0: Video: mjpeg (Baseline) (MJPG / 0x47504A4D), "
    "yuvj444p(pc, bt470bg/unknown/unknown), 640x480 [SAR 1:1 DAR 4:3], 1520 kb/s, "
    "15 fps, 15 tbr, 15 tbn\n";

// A piped raw input with no length: Duration N/A must leave the input length at 0, while the
// 176x144 size is still found.
const std::string kRawInput =
    "Input #0, jpeg_pipe, from 'file:raw.mjpeg':\n"
    "  Duration: N/A, bitrate: N/A\n"
    "  Stream #0:0: Video: mjpeg (Baseline), yuvj444p(pc, bt470bg/unknown/unknown), "
    "176x144 [SAR 1:1 DAR 11:9], 25 fps, 25 tbr, 25 tbn\n";

// The text the converter prints between the input description and the first progress line.
const std::string kOutputBlock =
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (h264 (native) -> mpeg1video (native))\n"
    "Press [q] to stop, [?] for help\n"
    "Output #0, mpeg, to 'file:out.avi':\n"
    "  Stream #0:0: Video: mpeg1video, yuv420p(progressive), 320x240 [SAR 1:1 DAR 4:3], q=2-31, 200 kb/s\n";

// The first progress line, with size 0kB and time 0.4 s; fps=0.0 is still a number that can be
// read.
const std::string kProgress10 =
    "frame=   10 fps=0.0 q=4.7 size=       0kB time=00:00:00.40 bitrate=   0.0kbits/s speed= 115x    \r";
// A later progress line that has dup and drop fields between bitrate and speed.
const std::string kProgress20 = "frame=   20 fps=9.5 q=2.0 size=      81kB time=00:00:00.80 bitrate= "
                                "330.1kbits/s dup=1 drop=0 speed=2x    \r";
// Size, time and bitrate are all N/A here, and the test expects them to read as 0 while frame 1 is
// still taken.
const std::string kProgressNA = "frame=    1 fps=0.0 q=0.0 size=N/A time=N/A bitrate=N/A speed=N/A    \r";
const std::string kProgressLast = "frame=   36 fps=0.0 q=2.3 Lsize=      60kB time=00:01:01.13 bitrate= "
                                  "433.7kbits/s dup=6 drop=0 speed=34x    \n";

// Reads the parser's result as progress; each caller asserts HasResult first, because the pointer
// is dereferenced without a check.
const TranscodeProgress& Progress(CBaseParser& parser)
{
    return *static_cast<const TranscodeProgress*>(parser.GetResult());
}
} // namespace

// One read carries the header, two complete progress lines and the start of a third, so the result
// comes from the second line, the last one that ended in a CR.
TEST(ProgressParserTest, OneReadWithTwoProgressLinesReportsTheLastCompleteOne)
{
    CBaseJob::CProgressParser parser;
    parser.Feed(kBanner + kMp4Input + kOutputBlock + kProgress10 + kProgress20 + "frame=   30 fps=");
    ASSERT_TRUE(parser.HasResult());
    const TranscodeProgress& p = Progress(parser);
    EXPECT_FLOAT_EQ(p.inputLength, 90.5f);
    EXPECT_EQ(p.frame, 20);
    EXPECT_FLOAT_EQ(p.fps, 9.5f);
    EXPECT_FLOAT_EQ(p.quality, 2.0f);
    EXPECT_FLOAT_EQ(p.size, 81.0f);
    EXPECT_FLOAT_EQ(p.time, 0.8f);
    // The parser leaves the reserved field at zero.
    EXPECT_EQ(p.reserved, 0u);
    // The partial third line waits for the rest of its text.
    EXPECT_NE(parser.GetBufferedText().find("frame=   30 fps="), std::string::npos);
}

TEST(ProgressParserTest, ReadEndingInsideTheDurationLineWaitsForTheRest)
{
    CBaseJob::CProgressParser parser;
    const std::string all = kBanner + kMp4Input + kOutputBlock + kProgress10;
    // Adding 14 keeps "Duration: 00:0" and cuts the time in half, so the first read ends in the
    // middle of the length.
    const auto cut = all.find("Duration: 00:01") + 14;
    parser.Feed(all.substr(0, cut));
    EXPECT_FALSE(parser.HasResult());
    // The state is compared as a member function pointer, which shows the parser still waiting in
    // the length step.
    EXPECT_EQ(parser.GetState(), ParserState{&CBaseJob::CQueryParser::InputLengthEvaluatorState});
    // The second part completes 1:30.50 and carries the first progress line, so both the length
    // and frame 10 appear.
    parser.Feed(all.substr(cut));
    ASSERT_TRUE(parser.HasResult());
    EXPECT_FLOAT_EQ(Progress(parser).inputLength, 90.5f);
    EXPECT_EQ(Progress(parser).frame, 10);
}

TEST(ProgressParserTest, ReadWithoutNewProgressLineGivesNoResult)
{
    CBaseJob::CProgressParser parser;
    parser.Feed(kBanner + kMp4Input + kOutputBlock + kProgress10);
    ASSERT_TRUE(parser.HasResult());
    // After the result is cleared, neither a fragment of a progress line nor an empty read may
    // bring it back.
    parser.ClearResult();
    parser.Feed("frame=   1");
    EXPECT_FALSE(parser.HasResult());
    parser.Feed("");
    EXPECT_FALSE(parser.HasResult());
}

namespace
{
// One captured input description with a progress text, and the values expected from them.
struct ProgressCase
{
    const char* name;
    std::string input;
    std::string progress;
    float inputLength;
    int frame;
    float time;
    float size;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const ProgressCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgressParserLineTest : public testing::TestWithParam<ProgressCase>
{
};
} // namespace

TEST_P(ProgressParserLineTest, ReadsTheConverterLine)
{
    const ProgressCase& c = GetParam();
    CBaseJob::CProgressParser parser;
    // Each case puts its input between the same banner and output block, in the order the
    // converter prints them.
    parser.Feed(kBanner + c.input + kOutputBlock + c.progress);
    ASSERT_TRUE(parser.HasResult());
    const TranscodeProgress& p = Progress(parser);
    EXPECT_FLOAT_EQ(p.inputLength, c.inputLength);
    EXPECT_EQ(p.frame, c.frame);
    EXPECT_FLOAT_EQ(p.time, c.time);
    EXPECT_FLOAT_EQ(p.size, c.size);
}

// In the last case only the final Lsize line counts, giving frame 36, 61.13 s and 60 kB. The
// DurationNotAvailable case keeps its length at 0 yet still reads frame 20.
INSTANTIATE_TEST_SUITE_P(
    Captured, ProgressParserLineTest,
    testing::Values(ProgressCase{"MetadataBeforeDuration", kMp4Input, kProgress20, 90.5f, 20, 0.8f, 81.0f},
                    ProgressCase{"MjpegAvi", kMjpegInput, kProgress10, 2.0f, 10, 0.4f, 0.0f},
                    ProgressCase{"DurationNotAvailable", kRawInput, kProgress20, 0.0f, 20, 0.8f, 81.0f},
                    ProgressCase{"ValuesNotAvailable", kMjpegInput, kProgressNA, 2.0f, 1, 0.0f, 0.0f},
                    ProgressCase{"LastLineWithLsizeAndMinutes", kMjpegInput, kProgress10 + kProgressLast,
                                 2.0f, 36, 61.13f, 60.0f}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST(ProgressParserTest, MalformedDurationKeepsLengthZeroAndGoesOnToProgress)
{
    CBaseJob::CProgressParser parser;
    // The Duration line here cannot be read, so the length stays 0. The parser still moves on to
    // wait for progress lines instead of stalling.
    parser.Feed(kBanner + "Input #0, avi, from 'x':\n  Duration: garbage, start: 0\n" + kOutputBlock);
    EXPECT_FALSE(parser.HasResult());
    EXPECT_EQ(parser.GetState(), ParserState{&CBaseJob::CProgressParser::ProgressEvaluatorState});
    parser.Feed(kProgress10);
    ASSERT_TRUE(parser.HasResult());
    EXPECT_FLOAT_EQ(Progress(parser).inputLength, 0.0f);
    EXPECT_EQ(Progress(parser).frame, 10);
}

TEST(ProgressParserTest, UnparseableOutputNeverThrowsAndStaysBounded)
{
    CBaseJob::CProgressParser parser;
    // Forty reads of 100000 characters with no line end make 4,000,000 bytes. The buffer must stay
    // within 256 KiB, and no exception may escape.
    const std::string noise(100000, 'x');
    for (int i = 0; i < 40; ++i)
        parser.Feed(noise);
    EXPECT_FALSE(parser.HasResult());
    EXPECT_LE(parser.GetBufferedText().size(), 256u * 1024u);
    // A zero byte ends what is taken of a read.
    parser.Feed(std::string("\nInput #0\0garbage\n", 18));
    EXPECT_EQ(parser.GetBufferedText().find("garbage"), std::string::npos);
}

namespace
{
// An input description and the shown frame size expected from it.
struct SizeCase
{
    const char* name;
    std::string input;
    LONG width;
    LONG height;
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SizeParserTest : public testing::TestWithParam<SizeCase>
{
};
} // namespace

TEST_P(SizeParserTest, FindsTheFrameSizeOfTheVideoStream)
{
    CRescaler::CQuerySizeParser parser;
    // This closing line is what the converter prints when it is only asked about the input. After
    // it, the buffer must be empty.
    parser.Feed(kBanner + GetParam().input + "At least one output file must be specified\n");
    ASSERT_TRUE(parser.HasResult());
    // The result is read as a SIZE only after HasResult was asserted.
    const SIZE size = *static_cast<const SIZE*>(parser.GetResult());
    EXPECT_EQ(size.cx, GetParam().width);
    EXPECT_EQ(size.cy, GetParam().height);
    EXPECT_TRUE(parser.GetBufferedText().empty());
}

// At 720x576 with pixel aspect 64:45 the picture shows 720*64/45 = 1024 wide. A rotation of -90
// turns 1280x720 into 720x1280, while 180 keeps the sides. Only the first video stream's rotation
// counts, and a video line without a size gives 1x1. The mp4 case also checks that the look-alike
// line in the title is passed over.
INSTANTIATE_TEST_SUITE_P(
    Captured, SizeParserTest,
    testing::Values(
        SizeCase{"H264Bt709WithBracketsAndMetadataDecoy", kMp4Input, 1280, 720},
        SizeCase{"MjpegAvi", kMjpegInput, 640, 480}, SizeCase{"RawMjpeg", kRawInput, 176, 144},
        SizeCase{"RawVideoCode",
                 "Input #0, avi, from 'r.avi':\n  Duration: 00:00:01.00\n"
                 "  Stream #0:0: Video: rawvideo (BGR[24] / 0x18524742), bgr24, 352x288, 15 fps\n",
                 352, 288},
        SizeCase{"WidescreenPixelAspectWidensThePicture",
                 "Input #0, avi, from 'dv.avi':\n  Duration: 00:00:02.00\n"
                 "  Stream #0:0: Video: dvvideo (dvsd / 0x64737664), yuv420p, 720x576 [SAR 64:45 DAR "
                 "16:9], 28800 kb/s, 25 fps\n",
                 1024, 576},
        SizeCase{"QuarterTurnSwapsTheSides",
                 kMp4Input.substr(0, kMp4Input.find("  Stream #0:1")) +
                     "    Side data:\n      displaymatrix: rotation of -90.00 degrees\n",
                 720, 1280},
        SizeCase{"HalfTurnKeepsTheSides",
                 kMp4Input.substr(0, kMp4Input.find("  Stream #0:1")) +
                     "    Side data:\n      displaymatrix: rotation of 180.00 degrees\n",
                 1280, 720},
        SizeCase{"RotationOfALaterStreamIsNotTaken",
                 "Input #0, mov, from 'two.mp4':\n"
                 "  Stream #0:0: Video: h264, yuv420p, 1280x720 [SAR 1:1 DAR 16:9], 25 fps\n"
                 "  Stream #0:1: Video: h264, yuv420p, 640x360, 25 fps\n    Side data:\n"
                 "      displaymatrix: rotation of 90.00 degrees\n",
                 1280, 720},
        SizeCase{"NoSizeOnTheLine", "Input #0, avi, from 'r.avi':\n  Stream #0:0: Video: none, 30 fps\n", 1,
                 1}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// An input with only an audio stream gives no result at all, not the 1x1 of a video line without a
// size.
TEST(SizeParserTest, AudioOnlyInputGivesNoResult)
{
    CRescaler::CQuerySizeParser parser;
    parser.Feed(kBanner +
                "Input #0, wav, from 'a.wav':\n  Duration: 00:00:01.00\n"
                "  Stream #0:0: Audio: pcm_s16le, 44100 Hz\nAt least one output file must be specified\n");
    EXPECT_FALSE(parser.HasResult());
}

// Runs the converter on the standard clip and feeds its whole output in one read. Both the length
// and the final time are near 2 seconds, and at 30 fps that makes at least 59 frames.
TEST(ParserTest, RealConverterOutputGivesLengthAndFinalProgress)
{
    testing_support::TempDir dir;
    kestavo_test::MakeStandardClip(dir / "in.avi");
    const auto r = kestavo_test::RunTool({"ffmpeg", "-nostdin", "-y", "-i",
                                          "file:" + (dir / "in.avi").string(), "-f", "mpeg", "-vcodec",
                                          "mpeg1video", "-r", "30", "file:" + (dir / "out.avi").string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    CBaseJob::CProgressParser parser;
    parser.Feed(r.output);
    ASSERT_TRUE(parser.HasResult());
    const TranscodeProgress& p = Progress(parser);
    EXPECT_NEAR(p.inputLength, 2.0f, 0.2f);
    EXPECT_NEAR(p.time, 2.0f, 0.2f);
    EXPECT_GE(p.frame, 59);
    EXPECT_GT(p.size, 0.0f);

    CRescaler::CQuerySizeParser size;
    size.Feed(r.output);
    ASSERT_TRUE(size.HasResult());
    // The size parser, fed the same output, finds a width of 320.
    EXPECT_EQ(static_cast<const SIZE*>(size.GetResult())->cx, 320);
}

namespace
{
// A probe report with the expected read flag, shown size and length in seconds.
struct ReportCase
{
    const char* name;
    std::string report;
    bool read;
    SIZE shown;
    float seconds;
};

void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProbeReportTest : public testing::TestWithParam<ReportCase>
{
};

/// A report of one stream (its fields as JSON members) and a length.
std::string Report(const std::string& stream, const std::string& duration = "\"2.000000\"")
{
    // Puts one stream's members inside the streams array and sets format.duration. The default is
    // the text "2.000000"; callers pass another JSON value to test other lengths.
    return "{\"streams\": [" + stream + "], \"format\": {\"duration\": " + duration + "}}";
}
} // namespace

TEST_P(ProbeReportTest, GivesTheShownSizeAndTheLength)
{
    const ReportCase& c = GetParam();
    // The read flag tells whether the text was JSON that could be taken; the size and length fall
    // back to 0 otherwise.
    const SourceProbe probe = ReadProbeReport(c.report);
    EXPECT_EQ(probe.read, c.read);
    EXPECT_EQ(probe.shown.cx, c.shown.cx);
    EXPECT_EQ(probe.shown.cy, c.shown.cy);
    EXPECT_FLOAT_EQ(probe.seconds, c.seconds);
}

// At 720x576 with 64:45 the report gives 1024x576, and an aspect of 0:1 counts as square. A
// rotation of -90 in side_data_list gives 360x640, and a cover picture marked attached_pic is
// skipped for the next video stream. Sizes given as text or beyond any video give 0x0, and an N/A
// or negative length gives 0. Text that is not JSON, or that is cut short, leaves read false.
INSTANTIATE_TEST_SUITE_P(
    Reports, ProbeReportTest,
    testing::Values(
        ReportCase{
            "Plain", Report(R"({"codec_type": "video", "width": 640, "height": 480})"), true, {640, 480}, 2},
        ReportCase{
            "WidePixels",
            Report(R"({"codec_type": "video", "width": 720, "height": 576, "sample_aspect_ratio": "64:45"})"),
            true,
            {1024, 576},
            2},
        ReportCase{
            "UnknownAspectIsSquare",
            Report(R"({"codec_type": "video", "width": 720, "height": 576, "sample_aspect_ratio": "0:1"})"),
            true,
            {720, 576},
            2},
        ReportCase{"QuarterTurn",
                   Report(R"({"codec_type": "video", "width": 640, "height": 360,
                              "side_data_list": [{"rotation": -90}]})"),
                   true,
                   {360, 640},
                   2},
        ReportCase{"HalfTurnKeepsTheSides",
                   Report(R"({"codec_type": "video", "width": 640, "height": 360,
                              "side_data_list": [{"rotation": 180}]})"),
                   true,
                   {640, 360},
                   2},
        // Tags are text the file controls: only the display matrix turns the picture.
        ReportCase{"TagIsNoRotation",
                   Report(R"({"codec_type": "video", "width": 640, "height": 480,
                              "tags": {"rotate": "90", "comment": "displaymatrix: rotation of 90.00 degrees"}})"),
                   true,
                   {640, 480},
                   2},
        ReportCase{
            "CoverPictureIsLeftAside",
            Report(
                R"({"codec_type": "video", "width": 600, "height": 600, "disposition": {"attached_pic": 1}},
                             {"codec_type": "video", "width": 320, "height": 240})"),
            true,
            {320, 240},
            2},
        ReportCase{"AudioOnly", Report(R"({"codec_type": "audio"})"), true, {0, 0}, 2},
        ReportCase{"SizeBeyondAnyVideo",
                   Report(R"({"codec_type": "video", "width": 100000, "height": 10})"),
                   true,
                   {0, 0},
                   2},
        ReportCase{"SizeAsText",
                   Report(R"({"codec_type": "video", "width": "640", "height": 480})"),
                   true,
                   {0, 0},
                   2},
        ReportCase{"NoLength",
                   Report(R"({"codec_type": "video", "width": 64, "height": 48})", "\"N/A\""),
                   true,
                   {64, 48},
                   0},
        ReportCase{"NegativeLength",
                   Report(R"({"codec_type": "video", "width": 64, "height": 48})", "\"-5\""),
                   true,
                   {64, 48},
                   0},
        ReportCase{"NotJson", "Input #0, avi, from 'x':\n  Duration: 00:00:02.00\n", false, {0, 0}, 0},
        ReportCase{"CutShort",
                   Report(R"({"codec_type": "video", "width": 64, "height": 48})").substr(0, 40),
                   false,
                   {0, 0},
                   0}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });
