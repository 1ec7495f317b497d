/*
 * Checks what a video file's information reads as through two paths, the transcoder library's
 * probe and the Windows Media readers, and how the library accessor loads libraries and reports
 * failures. VideoInformationTest is parameterised by SampleFile: SetUp has each parameter's make
 * function write a fresh file into the test's temporary folder, then each test reads it on a
 * worker through OnWorker and compares fields with ExpectInfo. DllAccessorTest sets the transcoder
 * library path back in TearDown, since one of its tests points that path at a library that does
 * not exist.
 */
#include "brevicam/media/DllAccessor.h"
#include "brevicam/media/VideoFileProbe.h"
#include "brevicam/media/WmvFileInfo.h"
#include "platform/win/LastError.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/kestavo/KestavoTestSupport.h"
#include "tests/support/NamedPipe.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using kestavo_test::MakeClip;
using kestavo_test::RunTool;
using testing::HasSubstr;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace
{
/// Runs `body` on a thread of its own, as the program reads a video's information and loads the transcoder
/// library on workers: once a test of the process has made a window, the test's thread is the window's,
/// where the library's load fails the test. What `body` lets escape fails the test instead of the process.
template <typename Body> void OnWorker(Body body)
{
    // The body is taken by reference, so everything it captures must outlive this call;
    // std::exception is caught first so its message reaches the failure, and any other throw gets
    // a bare "threw".
    testing_support::OnWorkerThread(
        [&]
        {
            try
            {
                body();
            }
            catch (const std::exception& e)
            {
                ADD_FAILURE() << "threw: " << e.what();
            }
            catch (...)
            {
                ADD_FAILURE() << "threw";
            }
        });
}

/// The video information a test expects: the texts and the numbers that matter.
struct Expected
{
    std::string container;
    int width = 0;
    int height = 0;
    double frameRate = 0;
    std::string codec;
    std::string duration;
    float seconds = 0;
    bool valid = false;
};

void ExpectInfo(const transcoder::VideoFileInfo& info, const Expected& e)
{
    EXPECT_STREQ(info.container, e.container.c_str());
    EXPECT_EQ(info.width, e.width);
    EXPECT_EQ(info.height, e.height);
    // The frame rate is a double, so it passes within 0.01: 15 matches anything from 14.99 to
    // 15.01, while seconds below must match exactly.
    EXPECT_NEAR(info.frameRate, e.frameRate, 0.01);
    EXPECT_STREQ(info.codec, e.codec.c_str());
    EXPECT_STREQ(info.duration, e.duration.c_str());
    // Every expected seconds value is a whole number (0, 1, 2 or 65), so exact comparison of the
    // float holds.
    EXPECT_EQ(info.seconds, e.seconds);
    EXPECT_EQ(info.valid, e.valid);
}

/// How a test file is made: by the real converter, or by the program's own recording recipe.
struct SampleFile
{
    // Also becomes the generated test's name, so each parameter needs a distinct name made of
    // characters a test name allows.
    const char* name;
    std::string file;
    // Writes the sample at the given path; it may write nothing, as for Missing.
    std::function<void(const fs::path&)> make;
    Expected probe; // what the transcoder library reads
    Expected wmv;   // what the Windows Media readers read
    // Only the Windows Media test checks this; it stays 0 for files those readers do not take.
    DWORD fourcc = 0;
};

// Gives gtest the parameter's name to print in place of a dump of the struct's bytes.
void PrintTo(const SampleFile& c, std::ostream* os)
{
    *os << c.name;
}

// The lambda captures by value because it runs later, in SetUp; for Converted(320, 240, 15, 2, …)
// the source becomes testsrc=duration=2:size=320x240:rate=15.
std::function<void(const fs::path&)> Converted(int width, int height, int rate, int seconds,
                                               std::vector<std::string> options)
{
    return [=](const fs::path& path)
    {
        MakeClip(path,
                 {"-f", "lavfi", "-i",
                  "testsrc=duration=" + std::to_string(seconds) + ":size=" + std::to_string(width) + "x" +
                      std::to_string(height) + ":rate=" + std::to_string(rate)},
                 options);
    };
}

/// An ASF file written to a pipe: the converter cannot go back to write the play time into its header.
void StreamedWmv(const fs::path& path)
{
    // The ASF muxer writes to pipe:1 and the shell redirects it into the file, so the output
    // cannot be sought back over and the header keeps no play time.
    const auto r =
        RunTool({"sh", "-c",
                 "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=duration=2:size=176x144:rate=10 "
                 "-c:v wmv2 -f asf pipe:1 > '" +
                     path.string() + "'"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// A recording as the program makes one: WMV2 video from GStreamer's encoder into its ASF muxer, the
/// timestamps made running time.
void ProgramRecording(const fs::path& path)
{
    // Thirty buffers at 15 frames a second make two seconds, matching the expected "00:00:02";
    // identity with single-segment=true makes the timestamps running time before the muxer.
    const auto r = RunTool({"gst-launch-1.0",
                            "-q",
                            "-e",
                            "videotestsrc",
                            "num-buffers=30",
                            "!",
                            "video/x-raw,width=320,height=240,framerate=15/1",
                            "!",
                            "videoconvert",
                            "!",
                            "avenc_wmv2",
                            "!",
                            "identity",
                            "single-segment=true",
                            "!",
                            "queue",
                            "!",
                            "avmux_asf",
                            "!",
                            "filesink",
                            "location=" + path.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// What a reader gives for a file it does not accept: "N/A" texts, zero numbers and not valid.
const Expected kNoVideoInfo{"N/A", 0, 0, 0, "N/A", "N/A", 0, false};
// Differs from kNoVideoInfo only in the container, which the Windows Media path reports as "WMV"
// even when it reads nothing.
const Expected kNoWmvInfo{"WMV", 0, 0, 0, "N/A", "N/A", 0, false};

class VideoInformationTest : public testing::TestWithParam<SampleFile>
{
protected:
    void SetUp() override
    {
        // Each test of a parameter gets its own folder and so its own freshly made file.
        m_file = m_dir / GetParam().file;
        GetParam().make(m_file);
    }

    TempDir m_dir;
    fs::path m_file;
};

TEST_P(VideoInformationTest, ProbeReadsWhatTheTranscoderLibraryReads)
{
    OnWorker(
        [&]
        {
            const VideoFileProbe probe(m_file.string().c_str());
            ExpectInfo(probe, GetParam().probe);
            // The probe keeps the path it was given, compared here as a CString.
            EXPECT_EQ(probe.probedPath, CString(m_file.string()));
        });
}

TEST_P(VideoInformationTest, WmvInformationComesFromTheWindowsMediaReaders)
{
    transcoder::VideoFileInfo info;
    // Filling every byte with 0x5A makes any field the reader leaves untouched show up as a
    // mismatch.
    std::memset(&info, 0x5A, sizeof info); // whatever the record held before is replaced
    // GetWmvFileInfo must fill and return the caller's own record, not a copy.
    OnWorker([&] { EXPECT_EQ(&GetWmvFileInfo(info, m_file.string().c_str()), &info); });
    ExpectInfo(info, GetParam().wmv);
    EXPECT_EQ(info.fourcc, GetParam().fourcc);
}

// Wmv7OverAMinute shows 65 seconds rolling into "00:01:05"; AsfOfAnotherCodec keeps fourcc M4S2
// but codec "N/A"; WmvWithoutDuration still reads size and rate yet has duration "N/A", seconds 0
// and is not valid; Missing writes nothing and NamedPipe makes a FIFO, which neither reader takes.
INSTANTIATE_TEST_SUITE_P(
    Files, VideoInformationTest,
    testing::Values(SampleFile{"Avi",
                               "clip one.avi",
                               Converted(320, 240, 15, 2, {"-c:v", "mpeg4", "-vtag", "XVID"}),
                               {"AVI", 320, 240, 15, "XVID", "00:00:02", 2, true},
                               kNoWmvInfo},
                    SampleFile{"Wmv8",
                               "clip.wmv",
                               Converted(320, 240, 15, 2, {"-c:v", "wmv2"}),
                               kNoVideoInfo,
                               {"WMV", 320, 240, 15, "Windows Media Video V8", "00:00:02", 2, true},
                               MAKEFOURCC('W', 'M', 'V', '2')},
                    SampleFile{"Wmv7OverAMinute",
                               "long.wmv",
                               Converted(64, 48, 5, 65, {"-c:v", "wmv1"}),
                               kNoVideoInfo,
                               {"WMV", 64, 48, 5, "Windows Media Video V7", "00:01:05", 65, true},
                               MAKEFOURCC('W', 'M', 'V', '1')},
                    SampleFile{"AsfOfAnotherCodec",
                               "other.asf",
                               Converted(160, 120, 25, 1, {"-c:v", "mpeg4", "-f", "asf"}),
                               kNoVideoInfo,
                               {"WMV", 160, 120, 25, "N/A", "00:00:01", 1, true},
                               MAKEFOURCC('M', '4', 'S', '2')},
                    SampleFile{"WmvWithoutDuration",
                               "streamed.wmv",
                               StreamedWmv,
                               kNoVideoInfo,
                               {"WMV", 176, 144, 10, "N/A", "N/A", 0, false},
                               MAKEFOURCC('W', 'M', 'V', '2')},
                    SampleFile{"ProgramRecording",
                               "Video-recording.wmv",
                               ProgramRecording,
                               kNoVideoInfo,
                               {"WMV", 320, 240, 15, "Windows Media Video V8", "00:00:02", 2, true},
                               MAKEFOURCC('W', 'M', 'V', '2')},
                    SampleFile{"Mp4", "clip.mp4", Converted(320, 240, 15, 2, {"-c:v", "mpeg4"}), kNoVideoInfo,
                               kNoWmvInfo},
                    SampleFile{"Missing", "missing.wmv", [](const fs::path&) {}, kNoVideoInfo, kNoWmvInfo},
                    SampleFile{"NamedPipe", "pipe.wmv",
                               [](const fs::path& path) { testing_support::MakeNamedPipe(path); },
                               kNoVideoInfo, kNoWmvInfo}),
    [](const testing::TestParamInfo<SampleFile>& info) { return std::string(info.param.name); });

// The library accessor ----------------------------------------------------------------------------------

class DllAccessorTest : public testing::Test
{
protected:
    // Every test ends by setting the library path back, since ProbeWithoutTheLibraryFailsLoudly
    // points it at a file that does not exist.
    void TearDown() override { SetTranscoderLibraryPath(""); }
    TempDir m_dir;
};

TEST_F(DllAccessorTest, TranscoderLibraryLiesInTheProgramsFolder)
{
    const fs::path path = GetTranscoderLibraryPath().Str();
    // The library is expected next to the running executable, found through the /proc/self/exe
    // link.
    EXPECT_EQ(path, fs::read_symlink("/proc/self/exe").parent_path() / "libkestavo.so");
    OnWorker(
        [&]
        {
            CDllAccessor library(path.c_str());
            // A non-null function pointer shows that the export was found in the loaded library.
            EXPECT_TRUE(library.GetGenericFn<transcoder::CheckValidPspFn>("check_valid_psp", "any"));
        });
}

TEST_F(DllAccessorTest, MissingLibraryIsReportedWithItsNameAndTheLoadersReason)
{
    OnWorker(
        [&]
        {
            // The temporary folder is empty, so nothing exists at this path.
            const std::string missing = (m_dir / "libkestavo.so").string();
            try
            {
                CDllAccessor library(missing.c_str());
                FAIL() << "a missing library was loaded";
            }
            catch (const CDynamicLinkException& e)
            {
                // The message carries the accessor's place, the phrase and the full path that was
                // asked for.
                EXPECT_THAT(
                    e.what(),
                    HasSubstr(".\\DllAccessor[CDllAccessor::CDllAccessor]: Failed to load the specified "
                              "library " +
                              missing));
                // The loader's own reason is appended to the message.
                EXPECT_THAT(e.what(), HasSubstr("cannot open shared object file"));
                // A missing file maps to the Windows code ERROR_MOD_NOT_FOUND.
                EXPECT_EQ(e.GetErrorCode(), static_cast<int>(ERROR_MOD_NOT_FOUND));
            }
        });
}

TEST_F(DllAccessorTest, LibraryThatCannotBeLoadedIsReportedWithTheLoadersReason)
{
    OnWorker(
        [&]
        {
            // A short text file has no header the loader can read, so it reports "file too short",
            // which maps to ERROR_BAD_FORMAT.
            const std::string broken = m_dir.WriteFile("libkestavo.so", "not a library").string();
            try
            {
                CDllAccessor library(broken.c_str());
                FAIL() << "a broken library was loaded";
            }
            catch (const CDynamicLinkException& e)
            {
                EXPECT_THAT(e.what(), HasSubstr(broken));
                EXPECT_THAT(e.what(), HasSubstr("file too short"));
                EXPECT_EQ(e.GetErrorCode(), static_cast<int>(ERROR_BAD_FORMAT));
            }
        });
}

TEST_F(DllAccessorTest, MissingExportIsReportedWithItsName)
{
    OnWorker(
        [&]
        {
            CDllAccessor library(GetTranscoderLibraryPath());
            try
            {
                // The pointer type does not matter here, since the lookup fails before anything is
                // called.
                library.GetGenericFn<int (*)()>("no_such_export");
                FAIL() << "a missing export was called";
            }
            catch (const CDynamicLinkException& e)
            {
                EXPECT_THAT(e.what(),
                            HasSubstr(".\\DllAccessor[CDllAccessor::GetGenericFn]: Failed to get method's "
                                      "address no_such_export"));
                EXPECT_EQ(e.GetErrorCode(), static_cast<int>(ERROR_PROC_NOT_FOUND));
            }
        });
}

TEST_F(DllAccessorTest, ProbeWithoutTheLibraryFailsLoudly)
{
    OnWorker(
        [&]
        {
            const std::string clip = (m_dir / "clip.avi").string();
            kestavo_test::MakeStandardClip(clip);
            // Set only after the clip is made, so it cannot affect the clip; the probe's
            // constructor must then throw instead of reporting "N/A" information.
            SetTranscoderLibraryPath((m_dir / "libkestavo.so").string().c_str());
            EXPECT_THROW(VideoFileProbe probe(clip.c_str()), CDynamicLinkException);
        });
}
} // namespace
