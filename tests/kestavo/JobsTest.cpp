/*
 * Runs each transcoder job type end to end on generated clips and checks, with ffprobe, the
 * container, codecs and picture size of what it writes. It then tests interfaces, file naming and
 * command lines piece by piece. JobTypeTest and PlacingTest run over case tables; PlacingTest uses
 * RacingWriter to create files in the folder at the moment a job starts. CommandLineTest calls
 * BuildCommandLine on job objects it builds itself. CompletionTest sets an exit code through a
 * derived template so that TestOKRun can be called without running any converter.
 */
#include "kestavo/jobs.h"

#include "KestavoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace transcoder;
using namespace kestavo_test;

namespace
{
// One catalogue row: the job type, target and requested size passed to AddJob, then what the probe
// of the output must show. sampleRate is checked only when audioCodec is set.
struct JobCase
{
    const char* name;
    GUID type;
    const char* target;
    SIZE size;
    // What ffprobe must find in the output.
    const char* format;
    const char* videoCodec;
    int width;
    int height;
    const char* audioCodec; // null: no audio expected
    int sampleRate;
};

// gtest prints a failing parameter through this overload, so a failure names the case instead of
// dumping the struct's bytes.
void PrintTo(const JobCase& c, std::ostream* os)
{
    *os << c.name;
}

class JobTypeTest : public TranscoderFixture, public testing::WithParamInterface<JobCase>
{
};

TEST_P(JobTypeTest, ConvertsAShortClipEndToEnd)
{
    const JobCase& c = GetParam();
    MakeStandardClip(Path("clip.avi"));
    AddJob(c.type, "clip.avi", c.target, c.size);
    EventRecorder recorder(instance);
    RunToEnd(recorder);
    EXPECT_EQ(recorder.Sequence(), "SPDQ");

    const ProbeResult probe = Probe(Path(c.target));
    ASSERT_TRUE(probe.ok);
    // The format is matched as a substring, because ffprobe can report a container's format name
    // as a comma-separated list.
    EXPECT_NE(probe.format.find(c.format), std::string::npos) << probe.format;
    EXPECT_EQ(probe.videoCodec, c.videoCodec);
    EXPECT_EQ(probe.width, c.width);
    EXPECT_EQ(probe.height, c.height);
    if (c.audioCodec)
    {
        EXPECT_EQ(probe.audioCodec, c.audioCodec);
        EXPECT_EQ(probe.sampleRate, c.sampleRate);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, JobTypeTest,
    testing::Values(
        JobCase{"PspMovie", IID_IPSPMovieJob, "psp.mp4", {320, 240}, "mp4", "mpeg4", 320, 240, "aac", 24000},
        JobCase{
            "PspThumbnail", IID_IPSPThumbJob, "thumb.THM", {160, 120}, "jpeg", "mjpeg", 160, 120, nullptr, 0},
        JobCase{
            "iPodMovie", IID_IiPodMovieJob, "ipod.mp4", {320, 240}, "mp4", "mpeg4", 320, 240, "aac", 48000},
        JobCase{
            "BlogMovie", IID_IBlogMovieJob, "blog.mp4", {160, 120}, "mp4", "mpeg4", 160, 120, "aac", 48000},
        // MPEG-1 in a program stream, under the ".avi" name the program gives e-mail copies.
        JobCase{"EmailMovie",
                IID_IEmailMovieJob,
                "mail.avi",
                {320, 240},
                "mpeg",
                "mpeg1video",
                320,
                240,
                "mp2",
                44100}),
    [](const testing::TestParamInfo<JobCase>& info) { return info.param.name; });

class JobsTest : public TranscoderFixture
{
};

TEST_F(JobsTest, BlogGifJobWritesNumberedFramesAndReportsAGifTarget)
{
    MakeStandardClip(Path("clip.avi"));
    // The requested target is frames, but the job reports frames.gif. Its frame rate is 1 on a
    // fresh job and is raised to 2 before the run.
    IBaseJob* job = AddJob(IID_IBlogGIFJob, "clip.avi", "frames", SIZE{160, 120});
    auto* gif = static_cast<IBlogGIFJob*>(job->QueryInterface(IID_IBlogGIFJob));
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->GetFrameRate(), 1);
    gif->SetFrameRate(2);
    EXPECT_EQ(std::string(job->GetTarget()), Path("frames.gif").string());
    EventRecorder recorder(instance);
    RunToEnd(recorder);
    EXPECT_EQ(recorder.Sequence(), "SPDQ");
    EXPECT_EQ(recorder.Events().front().target, Path("frames.gif").string());
    // Only numbered JPEGs are written, starting at 1. The first frame is probed for its size, and
    // frames4.jpg must exist as well.
    ASSERT_TRUE(std::filesystem::exists(Path("frames1.jpg")));
    const ProbeResult frame = Probe(Path("frames1.jpg"));
    EXPECT_EQ(frame.width, 160);
    EXPECT_EQ(frame.height, 120);
    EXPECT_TRUE(std::filesystem::exists(Path("frames4.jpg")));
}

TEST_F(JobsTest, BlogGifTargetsWithPercentSignsKeepTheirNames)
{
    MakeStandardClip(Path("clip.avi"));
    // Each of these names contains percent signs, which a numbered-frame pattern could take as
    // directives. The frames must still carry each name exactly as it was given.
    const std::vector<std::string> targets = {"100%", "a%d", "x%%y", "%s%n"};
    for (const auto& target : targets)
        AddJob(IID_IBlogGIFJob, "clip.avi", target, SIZE{160, 120});
    EventRecorder recorder(instance);
    RunToEnd(recorder);
    // There are four jobs, each reporting S, P and D, and then a single Q for the queue.
    EXPECT_EQ(recorder.Sequence(), "SPDSPDSPDSPDQ");

    // Each target's frames are numbered after its name as given, and nothing else is left beside them.
    std::set<std::string> expected = {"clip.avi"};
    for (const auto& target : targets)
    {
        EXPECT_TRUE(std::filesystem::exists(Path(target + "4.jpg"))) << target;
        // Collects the frames numbered from 1 up to the first number with no file.
        for (int i = 1; std::filesystem::exists(Path(target + std::to_string(i) + ".jpg")); ++i)
            expected.insert(target + std::to_string(i) + ".jpg");
    }
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);
}

TEST_F(JobsTest, PspMovieNeedsAnAudioStream)
{
    // This clip has a video stream only, so a PSP movie job must fail and leave no output file.
    MakeClip(Path("silent.avi"), {"-f", "lavfi", "-i", "testsrc=duration=1:size=320x240:rate=15"},
             {"-c:v", "mpeg4"});
    AddJob(IID_IPSPMovieJob, "silent.avi", "psp.mp4");
    EventRecorder recorder(instance);
    RunToEnd(recorder);
    EXPECT_EQ(recorder.Sequence(), "SEQ");
    EXPECT_FALSE(std::filesystem::exists(Path("psp.mp4")));
}

TEST_F(JobsTest, PspCompositeWritesTheMovieAndItsThumbnailBesideIt)
{
    // The 640x480 source lets the check below show that the rescaler's width of 320 comes from the
    // job, not from the source.
    MakeStandardClip(Path("clip.avi"), 640, 480);
    std::filesystem::create_directories(Path("my.videos"));
    IBaseJob* job = AddJob(IID_IPSPCompJob, "clip.avi", "my.videos/movie.mp4");
    auto* rescaler = static_cast<IRescaler*>(job->QueryInterface(IID_IRescaler));
    ASSERT_NE(rescaler, nullptr);
    // The composite's rescaler is the movie's: asked through the movie job, it is the same answer.
    auto* movie = static_cast<IPSPMovieJob*>(job->QueryInterface(IID_IPSPMovieJob));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->QueryInterface(IID_IRescaler), rescaler);
    EXPECT_EQ(rescaler->GetSize().cx, 320);
    movie->SetText("title");
    EXPECT_STREQ(movie->GetText(), "title");
    // A null text leaves the earlier text in place.
    movie->SetText(nullptr);
    EXPECT_STREQ(movie->GetText(), "title");
    // The composite answers for its thumbnail job but not for an unrelated job type.
    EXPECT_NE(job->QueryInterface(IID_IPSPThumbJob), nullptr);
    EXPECT_EQ(job->QueryInterface(IID_IEmailMovieJob), nullptr);

    EventRecorder recorder(instance);
    RunToEnd(recorder);
    EXPECT_EQ(recorder.Sequence(), "SPDQ");
    const ProbeResult movieProbe = Probe(Path("my.videos/movie.mp4"));
    EXPECT_EQ(movieProbe.width, 320);
    EXPECT_EQ(movieProbe.audioCodec, "aac");
    // The thumbnail lands beside the movie as movie.THM. The dot in the folder name my.videos is
    // not taken for an extension.
    const ProbeResult thumb = Probe(Path("my.videos/movie.THM"));
    EXPECT_EQ(thumb.videoCodec, "mjpeg");
    EXPECT_EQ(thumb.width, 160);
    EXPECT_EQ(thumb.height, 120);
}

TEST_F(JobsTest, FileNamesThatLookLikeOptionsOrQuotesStayFileNames)
{
    MakeStandardClip(Path("-i 'a\" b.avi"));
    // Both the source and the first target look like options, quotes and a shell substitution. The
    // second target is a bare dash. All of them must be treated as plain file names.
    AddJob(IID_IEmailMovieJob, "-i 'a\" b.avi", "-y $(touch injected) \"q\".avi");
    AddJob(IID_IEmailMovieJob, "-i 'a\" b.avi", "-");
    EventRecorder recorder(instance);
    RunToEnd(recorder);
    EXPECT_EQ(recorder.Sequence(), "SPDSPDQ");
    EXPECT_EQ(Probe(Path("-y $(touch injected) \"q\".avi")).videoCodec, "mpeg1video");
    EXPECT_EQ(Probe(Path("-")).videoCodec, "mpeg1video");
    // The substitution must not have run, checked both in the test folder and in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists(Path("injected")));
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

TEST_F(JobsTest, SingleJobsAnswerTheirInterfaces)
{
    IBaseJob* job = instance->CreateJob(IID_IEmailMovieJob);
    ASSERT_NE(job, nullptr);
    // On a fresh job, the base interface query returns the job itself.
    EXPECT_EQ(job->QueryInterface(IID_IBaseJob), static_cast<void*>(job));
    EXPECT_NE(job->QueryInterface(IID_IEmailMovieJob), nullptr);
    EXPECT_EQ(job->QueryInterface(IID_IiPodMovieJob), nullptr);
    auto* rescaler = static_cast<IRescaler*>(job->QueryInterface(IID_IRescaler));
    ASSERT_NE(rescaler, nullptr);
    // The rescaler hands questions back to its job.
    EXPECT_EQ(rescaler->QueryInterface(IID_IBaseJob), static_cast<void*>(job));
    // The fresh job has a rescaler width of 1, an exit code of 0 and an empty source.
    EXPECT_EQ(rescaler->GetSize().cx, 1);
    EXPECT_EQ(job->GetExitCode(), 0u);
    EXPECT_STREQ(job->GetSource(), "");
}

// The e-mail copy goes into a folder that other programs write too: a file that takes the copy's name while
// the converter runs is never replaced, unless the user agreed to replace that name.
struct PlacingCase
{
    const char* name;
    const char* source;
    // Passed to SetReplaceTarget, after the test checks that a new job starts with this off.
    BOOL replace;
    // Files that appear in the folder as the job starts, after the program looked at it.
    std::vector<std::string> racers;
    // Where the converted copy must land; null when the conversion fails.
    const char* placed;
};

void PrintTo(const PlacingCase& c, std::ostream* os)
{
    *os << c.name;
}

/// Writes the racing files from the worker thread when the job starts, before the converter runs.
class RacingWriter : public EventRecorder
{
public:
    // Takes ownership of the list of paths to write.
    RacingWriter(IVideoTranscoder* instance, std::vector<std::filesystem::path> files)
        : EventRecorder(instance), m_files(std::move(files))
    {
    }
    // On TE_JOB_STARTED it writes every racing file, each with its own name plus a NUL and a 0xFF
    // byte, so a changed byte shows. Every event is then passed on to the recorder so the sequence
    // is still kept.
    int Notify(UINT message, int event, const void* data) override
    {
        if (event == TE_JOB_STARTED)
            for (const auto& file : m_files)
                std::ofstream(file, std::ios::binary)
                    << "not a copy: " << file.filename().string() << '\0' << "\xff";
        return EventRecorder::Notify(message, event, data);
    }

private:
    std::vector<std::filesystem::path> m_files;
};

class PlacingTest : public TranscoderFixture, public testing::WithParamInterface<PlacingCase>
{
};

TEST_P(PlacingTest, TheCopyNeverReplacesAFileItWasNotAllowedTo)
{
    const PlacingCase& c = GetParam();
    MakeStandardClip(Path("clip.avi"));
    // The file starts with RIFF but holds no video, so a job reading it fails.
    std::ofstream(Path("broken.avi")) << "RIFF this is no video at all";
    IBaseJob* job = AddJob(IID_IEmailMovieJob, c.source, "mail.avi");
    auto* email = static_cast<IEmailMovieJob*>(job->QueryInterface(IID_IEmailMovieJob));
    ASSERT_NE(email, nullptr);
    EXPECT_FALSE(email->GetReplaceTarget());
    email->SetReplaceTarget(c.replace);
    std::vector<std::filesystem::path> racers;
    for (const std::string& name : c.racers)
        racers.push_back(Path(name));
    RacingWriter writer(instance, racers);
    RunToEnd(writer);

    std::set<std::string> expected = {"clip.avi", "broken.avi"};
    for (const std::string& name : c.racers)
    {
        expected.insert(name);
        // When replacing was agreed, the copy may overwrite mail.avi, so its racing content is not
        // checked.
        if (c.replace && name == "mail.avi")
            continue;
        EXPECT_EQ(testing_support::ReadFile(Path(name)),
                  "not a copy: " + name + std::string(1, '\0') + "\xff")
            << name << " is kept byte for byte";
    }
    const std::vector<RecordedEvent> events = writer.Events();
    const auto done = std::find_if(events.begin(), events.end(),
                                   [](const RecordedEvent& e) { return e.event == TE_JOB_DONE; });
    // A successful case must report the name it used in its done event. A failed case must report
    // no done event at all.
    if (c.placed)
    {
        expected.insert(c.placed);
        ASSERT_NE(done, events.end());
        EXPECT_EQ(done->target, Path(c.placed).string()) << "the name the copy took is reported";
        const ProbeResult probe = Probe(Path(c.placed));
        EXPECT_EQ(probe.videoCodec, "mpeg1video");
        EXPECT_EQ(probe.width, 320);
    }
    else
        EXPECT_EQ(done, events.end());
    // Nothing else: no temporary, no partial copy under any name.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected);
}

// With mail.avi taken, the copy becomes "Copy of mail.avi"; with that taken too, it becomes "Copy
// (1) of mail.avi". The failed conversion leaves the racer untouched and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, PlacingTest,
    testing::Values(
        PlacingCase{"TakenMeanwhile", "clip.avi", FALSE, {"mail.avi"}, "Copy of mail.avi"},
        PlacingCase{
            "NextNamesTakenToo", "clip.avi", FALSE, {"mail.avi", "Copy of mail.avi"}, "Copy (1) of mail.avi"},
        PlacingCase{"ReplaceAgreed", "clip.avi", TRUE, {"mail.avi"}, "mail.avi"},
        PlacingCase{"FailedConversion", "broken.avi", FALSE, {"mail.avi"}, nullptr}),
    [](const testing::TestParamInfo<PlacingCase>& info) { return info.param.name; });

// Command lines as the jobs build them: the converter's input, then the rescaler's options, then each
// job type's own tail.
class CommandLineTest : public testing::Test
{
protected:
    // A 640x480 source, so that requested sizes below it actually rescale.
    void SetUp() override { MakeStandardClip(dir / "in.avi", 640, 480); }

    // Sets the source, target, size and padding, then checks that elements 1 to 4 are the shared
    // input options. It returns everything from element 5 on, which is the rescaler's options
    // followed by the job's own tail.
    CommandLine Tail(CBaseJob& job, IRescaler* rescaler, SIZE size, BOOL pad)
    {
        job.SetSource((dir / "in.avi").c_str());
        job.SetTarget("out");
        rescaler->SetSize(size);
        rescaler->SetPad(pad);
        CommandLine line = job.BuildCommandLine();
        EXPECT_GE(line.size(), 5u);
        EXPECT_EQ(CommandLine(line.begin() + 1, line.begin() + 5),
                  (CommandLine{"-nostdin", "-y", "-i", "file:" + (dir / "in.avi").string()}));
        return CommandLine(line.begin() + 5, line.end());
    }

    // The job objects here are built directly, so the rescaler is asked for through the
    // non-delegating query.
    template <typename Job> IRescaler* RescalerOf(Job& job)
    {
        return static_cast<IRescaler*>(job.NonDelegatingQueryInterface(IID_IRescaler));
    }

    testing_support::TempDir dir;
};

TEST_F(CommandLineTest, EachJobTypeBuildsItsTail)
{
    // Scales to the requested size, pads to that same size from the corner, and sets the sample
    // aspect ratio to 1.
    const std::string pad = "scale=320:240,pad=320:240:0:0,setsar=1";
    CEmailMovieJob email;
    EXPECT_EQ(Tail(email, RescalerOf(email), {320, 240}, TRUE),
              (CommandLine{"-vf", pad, "-f", "mpeg", "-vcodec", "mpeg1video", "-r", "30", "file:out"}));
    CiPodMovieJob ipod;
    EXPECT_EQ(
        Tail(ipod, RescalerOf(ipod), {320, 240}, TRUE),
        (CommandLine{"-vf",      pad,     "-f",   "mp4", "-r",   "30",    "-vcodec", "mpeg4", "-maxrate",
                     "700k",     "-b:v",  "500k", "-bt", "20k",  "-qmin", "3",       "-qmax", "5",
                     "-bufsize", "8192k", "-g",   "300", "-b:a", "160k",  "-ar",     "48000", "file:out"}));
    CPSPThumbJob thumb;
    // With padding off and the size equal to the source's, the thumbnail tail has no -vf at all.
    EXPECT_EQ(Tail(thumb, RescalerOf(thumb), {640, 480}, FALSE),
              (CommandLine{"-f", "mjpeg", "-vframes", "1", "file:out"}));
    CPSPMovieJob psp;
    // Only parts of the PSP tail are pinned: it starts with -f, ends with -f psp and the target,
    // and contains 64k and -vol.
    const CommandLine pspTail = Tail(psp, RescalerOf(psp), {640, 480}, FALSE);
    EXPECT_EQ(pspTail.front(), "-f");
    EXPECT_EQ(CommandLine(pspTail.end() - 3, pspTail.end()), (CommandLine{"-f", "psp", "file:out"}));
    EXPECT_NE(std::find(pspTail.begin(), pspTail.end(), "64k"), pspTail.end());
    EXPECT_NE(std::find(pspTail.begin(), pspTail.end(), "-vol"), pspTail.end());
}

TEST_F(CommandLineTest, GifJobPutsItsRateBeforeTheSizeAndEndsWithTheFramePattern)
{
    CBlogGIFJob gif;
    gif.SetTarget("a");
    // The target is reported with .gif appended, both when set directly and after Tail sets out.
    // The command line still writes out%d.jpg.
    EXPECT_STREQ(gif.GetTarget(), "a.gif");
    const CommandLine tail = Tail(gif, RescalerOf(gif), {320, 240}, TRUE);
    EXPECT_EQ(tail,
              (CommandLine{"-r", "1", "-vf", "scale=320:240,pad=320:240:0:0,setsar=1", "file:out%d.jpg"}));
    EXPECT_STREQ(gif.GetTarget(), "out.gif");
}

TEST_F(CommandLineTest, CompositeNamesItsThumbnailAfterTheMovie)
{
    struct Case
    {
        const char* target;
        const char* thumbnail;
    };
    // The thumbnail name replaces the file name's last extension with .THM, or appends .THM when
    // there is none. A dot in a folder name does not count as an extension.
    const Case cases[] = {{"clip.mp4", "clip.THM"},
                          {"/v/clip.x.mp4", "/v/clip.x.THM"},
                          {"clip", "clip.THM"},
                          {"/home/my.videos/clip", "/home/my.videos/clip.THM"}};
    for (const Case& c : cases)
    {
        CPSPCompJob composite;
        composite.SetTarget(c.target);
        auto* thumb = static_cast<CPSPThumbJob*>(
            static_cast<IPSPThumbJob*>(composite.NonDelegatingQueryInterface(IID_IPSPThumbJob)));
        EXPECT_STREQ(thumb->GetTarget(), c.thumbnail);
        EXPECT_STREQ(composite.GetTarget(), c.target);
    }
}
} // namespace

namespace
{
// Exposes the job's exit-code member so a test can set the result a converter run would have left.
template <typename Job> struct WithExitCode : Job
{
    void SetExitCode(DWORD code) { this->m_exitCode = code; }
};
} // namespace

TEST(CompletionTest, FailedRunDeletesTheTargetAndNamesTheCheck)
{
    testing_support::TempDir dir;
    WithExitCode<CEmailMovieJob> email;
    email.SetTarget(dir.WriteFile("out.avi", "partial").c_str());
    email.SetExitCode(1);
    try
    {
        // With exit code 1, TestOKRun throws a CTranscoderException carrying code 1, and a copy of
        // the exception keeps that code. The partial target is deleted.
        email.TestOKRun();
        FAIL() << "no exception";
    }
    catch (const CTranscoderException& e)
    {
        EXPECT_STREQ(e.what(), ".\\mpgwrapper[transcoder::CBaseJob::TestOKRun]: The transcoding process has "
                               "encountered a Runtime error");
        EXPECT_EQ(e.GetErrorCode(), 1);
        const CTranscoderException copy(e);
        EXPECT_EQ(copy.GetErrorCode(), 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.avi"));

    // The frames job only looks at the exit code: its ".gif" target is never written.
    WithExitCode<CBlogGIFJob> gif;
    gif.SetTarget((dir / "frames").c_str());
    EXPECT_NO_THROW(gif.TestOKRun());
    // Any non-zero code still fails the frames job, and the exception carries that code, here 30.
    gif.SetExitCode(30);
    try
    {
        gif.TestOKRun();
        FAIL() << "no exception";
    }
    catch (const CTranscoderException& e)
    {
        EXPECT_STREQ(e.what(), ".\\jobs[transcoder::CBlogGIFJob::TestOKRun]: The transcoding process has "
                               "encountered a Runtime error");
        EXPECT_EQ(e.GetErrorCode(), 30);
    }
}
