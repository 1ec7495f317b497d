/*
 * Checks how the transcoder handles its converter by writing small shell scripts as bin/ffmpeg,
 * with PATH pointing only at that folder, then comparing each job's event sequence, its error
 * codes and what is left of its target. StandInConverterTest sets up the clip and the script
 * folder, installs a script with UseStandIn, runs one e-mail job with RunOneJob and keeps its
 * events so Code can look them up. The remaining tests load a copy of the library next to a
 * script, or drive CTranscoderLauncher directly, to check its exceptions, its exit codes and how
 * it reads converter output.
 */
#include "KestavoTestSupport.h"

#include "kestavo/mpgwrapper.h"
#include "platform/win/Kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace transcoder;
using namespace kestavo_test;

namespace
{
// Stand-in converters for what the real one cannot be made to do. Each fails a run without a target (three
// arguments or fewer) and treats its last argument as the target.
const std::string kStandInHeader = "PATH=/usr/bin:/bin\n"
                                   "if [ \"$#\" -le 3 ]; then exit 1; fi\n"
                                   "for a; do last=$a; done\n"
                                   "target=${last#file:}\n";

// Reads whitespace-separated ids until the first token that does not parse. A missing file gives
// an empty list, because the stream fails on its first read.
std::vector<pid_t> ReadPids(const std::filesystem::path& file)
{
    std::vector<pid_t> pids;
    std::ifstream in(file);
    pid_t pid = 0;
    while (in >> pid)
        pids.push_back(pid);
    return pids;
}

class StandInConverterTest : public TranscoderFixture
{
protected:
    // The fixture's own setup runs first; then each test gets an empty bin folder for its script
    // and a standard clip as the job's source.
    void SetUp() override
    {
        TranscoderFixture::SetUp();
        std::filesystem::create_directories(Path("bin"));
        MakeStandardClip(Path("clip.avi"));
    }

    // PATH is replaced by bin alone, so the script is the only ffmpeg the library can find. The
    // header resets PATH inside the script so that sleep, head and tr still resolve. The ScopedEnv
    // is kept in path for the rest of the test.
    void UseStandIn(const std::string& body)
    {
        WriteScript(Path("bin/ffmpeg"), kStandInHeader + body);
        path = std::make_unique<ScopedEnv>("PATH", Path("bin").string());
    }

    // Queues one e-mail job from clip.avi to out.avi and runs the queue to its end. It keeps the
    // recorded events for Code and returns the recorder's sequence string.
    std::string RunOneJob()
    {
        AddJob(IID_IEmailMovieJob, "clip.avi", "out.avi");
        EventRecorder recorder(instance);
        RunToEnd(recorder);
        events = recorder.Events();
        return recorder.Sequence();
    }

    // Returns the code of the first recorded event of that kind. If no such event was seen it
    // returns -12345, so a comparison against any real code fails instead of passing by accident.
    int Code(int event) const
    {
        for (const auto& e : events)
            if (e.event == event)
                return e.code;
        return -12345;
    }

    std::unique_ptr<ScopedEnv> path;
    std::vector<RecordedEvent> events;
};
} // namespace

TEST_F(StandInConverterTest, SilentConverterIsEndedWithItsChildrenAndTheJobFails)
{
    // Long enough for a slow shell to start its child and write both ids.
    const ScopedEnv limit("KESTAVO_SILENCE_TIMEOUT_MS", "2000");
    // The script appends its own id ($$) and the id of a background sleep ($!), then waits. With
    // the 2000 ms silence limit the job must fail long before the sleep's 60 s, and both processes
    // must be gone.
    UseStandIn("echo $$ >> \"" + Path("pids").string() + "\"\n" + "sleep 60 &\necho $! >> \"" +
               Path("pids").string() + "\"\nwait\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunOneJob(), "SEQ");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(Code(TE_JOB_ERROR), kJobErrorConverterFailed);
    const auto pids = ReadPids(Path("pids"));
    // Exactly two ids show that the script got as far as starting its child before it was ended.
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids)
        EXPECT_TRUE(ProcessEndsWithin(pid, std::chrono::seconds(5))) << pid;
}

TEST_F(StandInConverterTest, EmptyTargetWithSuccessCodeFailsAndIsDeleted)
{
    // The target is truncated to zero bytes and the script exits with 0. An empty output still
    // counts as a failure, and the empty file is removed.
    UseStandIn(": > \"$target\"\nexit 0\n");
    EXPECT_EQ(RunOneJob(), "SEQ");
    EXPECT_EQ(Code(TE_JOB_ERROR), kJobErrorConverterFailed);
    EXPECT_FALSE(std::filesystem::exists(Path("out.avi")));
}

TEST_F(StandInConverterTest, NonEmptyTargetWithSuccessCodeIsDone)
{
    UseStandIn("printf 'data' > \"$target\"\nexit 0\n");
    EXPECT_EQ(RunOneJob(), "SDQ");
    EXPECT_EQ(testing_support::ReadFile(Path("out.avi")), "data");
}

TEST_F(StandInConverterTest, FailureCodeOrSignalFailsTheJobAndDeletesItsOutput)
{
    // The script writes part of the output and then sends SIGKILL to itself. Death by signal fails
    // the job just as a failure code would, and the partial file is deleted.
    UseStandIn("printf 'partial' > \"$target\"\nkill -9 $$\n");
    EXPECT_EQ(RunOneJob(), "SEQ");
    EXPECT_FALSE(std::filesystem::exists(Path("out.avi")));
}

TEST_F(StandInConverterTest, FloodOfUnparseableOutputIsReadAndIgnored)
{
    // Three million 'x' bytes with no line end reach the converter's output before the target is
    // written. The job still ends as done, so output the parser cannot use is drained rather than
    // stalling the run.
    UseStandIn("head -c 3000000 /dev/zero | tr '\\0' 'x'\nprintf 'data' > \"$target\"\n");
    EXPECT_EQ(RunOneJob(), "SDQ");
}

TEST_F(StandInConverterTest, MissingConverterEndsTheQueueWithFileNotFound)
{
    // bin is left empty, so no ffmpeg exists on PATH. The queue ends with code 2, the system's
    // file-not-found code, and frame extraction returns -1.
    path = std::make_unique<ScopedEnv>("PATH", Path("bin").string());
    EXPECT_EQ(RunOneJob(), "SQ");
    EXPECT_EQ(Code(TE_QUEUE_DONE), 2);
    EXPECT_EQ(lib.get_frame(Path("clip.avi").c_str(), Path("frame.bmp").c_str()), -1);
}

TEST(ConverterLocationTest, ConverterBesideTheLibraryIsPreferredToPath)
{
    testing_support::TempDir dir;
    std::filesystem::copy_file(KestavoLibrary::DefaultPath(), dir / "libkestavo.so");
    // The script writes each argument on its own line, then writes an image to its last argument
    // after stripping file:. This lets the test compare the start and end of the argument list the
    // library built.
    WriteScript(dir / "ffmpeg", "for a; do last=$a; done\n"
                                "printf '%s\\n' \"$@\" > \"" +
                                    (dir / "arguments").string() +
                                    "\"\n"
                                    "printf 'image' > \"${last#file:}\"\n");
    const auto video = dir.WriteFile("video.avi", "video");
    KestavoLibrary copy(dir / "libkestavo.so");
    ASSERT_NE(copy.get_frame, nullptr);
    EXPECT_EQ(copy.get_frame(video.c_str(), (dir / "frame.bmp").c_str()), 0);
    const std::string arguments = testing_support::ReadFile(dir / "arguments");
    // Every path is given as file:, so a name that starts with a dash cannot be read as an option.
    EXPECT_TRUE(arguments.starts_with("-nostdin\n-y\n-i\nfile:" + video.string() + "\n-frames:v\n1\n"))
        << arguments;
    EXPECT_TRUE(arguments.ends_with("\n-update\n1\nfile:" + (dir / "frame.bmp").string() + "\n"))
        << arguments;
}

TEST(LauncherTest, MissingProgramThrowsWithTheSystemCode)
{
    try
    {
        // A program path that does not exist makes the constructor throw, carrying system code 2
        // and the launcher's fixed message.
        CTranscoderLauncher launcher({"/nonexistent/ffmpeg"}, nullptr);
        FAIL() << "no exception";
    }
    catch (const COSResourceException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), 2);
        EXPECT_STREQ(e.what(), ".\\mpgwrapper[transcoder::CTranscoderLauncher::CTranscoderLauncher]: Failed "
                               "starting-up the transcoder (external) process");
    }
}

TEST(LauncherTest, HaltEndsTheConverterWithTheAbortCode)
{
    // This is a manual-reset event, so it stays signalled once set and DoIteration sees the halt
    // on its first pass.
    const HANDLE halt = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    CTranscoderLauncher launcher({"/bin/sleep", "30"}, nullptr);
    SetEvent(halt);
    try
    {
        launcher.DoIteration(halt);
        FAIL() << "no exception";
    }
    catch (const CUserAbortException& e)
    {
        EXPECT_STREQ(
            e.what(),
            ".\\mpgwrapper[transcoder::CTranscoderLauncher::DoIteration]: User has aborted the operation");
    }
    // After the abort the launcher reports kHaltExitCode, and no child process is left running.
    EXPECT_EQ(launcher.GetExitCode(), kHaltExitCode);
    CloseHandle(halt);
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST(LauncherTest, SilenceEndsTheConverterWithItsOwnCode)
{
    // With a 300 ms silence limit, a sleep of 30 s that prints nothing is ended within a single
    // DoIteration. Its exit code is kSilenceExitCode.
    const ScopedEnv limit("KESTAVO_SILENCE_TIMEOUT_MS", "300");
    CTranscoderLauncher launcher({"/bin/sleep", "30"}, nullptr);
    launcher.DoIteration(nullptr);
    EXPECT_EQ(launcher.GetExitCode(), kSilenceExitCode);
    EXPECT_TRUE(ChildProcesses().empty());
}

TEST(LauncherTest, OutputIsReadToItsEndBeforeTheExitCodeCounts)
{
    CBaseJob::CProgressParser parser;
    // The last progress line ends in a carriage return, not a newline, and the script exits with 7
    // right after printing it.
    CTranscoderLauncher launcher(
        {"/bin/sh", "-c",
         "printf 'banner\\nInput #0, avi:\\n  Duration: 00:00:04.00, x\\nframe=  5 fps=1 q=2 "
         "size=3kB time=00:00:01.00 b\\r'; exit 7"},
        &parser);
    bool reported = false;
    // The loop iterates until the exit code stops being STILL_ACTIVE. The parser must have seen
    // the output, so output is read before the exit code is reported: duration 00:00:04.00 gives
    // 4.0 and frame=  5 gives 5.
    while (launcher.GetExitCode() == STILL_ACTIVE)
    {
        launcher.DoIteration(nullptr);
        reported = reported || parser.HasResult();
    }
    EXPECT_EQ(launcher.GetExitCode(), 7u);
    EXPECT_TRUE(reported);
    EXPECT_FLOAT_EQ(static_cast<const TranscodeProgress*>(parser.GetResult())->inputLength, 4.0f);
    EXPECT_EQ(static_cast<const TranscodeProgress*>(parser.GetResult())->frame, 5);
}
