/*
 * Helpers for tests that load the transcoder library at run time and check what it does to real
 * media files. External tools (ffmpeg, ffprobe, sh) run through RunTool, which captures their
 * combined output; MakeClip, MakeStandardClip, Probe and RealConverterFolder build on it.
 * EventRecorder stores each observer notification under a mutex and wakes waiters through a
 * condition variable. The /proc helpers list child processes, test whether they still run and
 * count open descriptors. TranscoderFixture uses them in TearDown to check that a test left no
 * converter process or descriptor behind, and SetUp must create the instance before AddJob or
 * RunToEnd use it.
 */
#include "KestavoTestSupport.h"

#include "platform/win/Kernel.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so the tool sees the variables this process has set at that moment, PATH
// included.
extern char** environ;

namespace kestavo_test
{
// Returns exitCode -1 and empty output when the pipe or the spawn fails; stdout and stderr arrive
// interleaved in one string.
ToolResult RunTool(const std::vector<std::string>& arguments)
{
    ToolResult result;
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; only the copies placed on descriptors 1 and
    // 2 by dup2 reach it, and dup2 clears the flag on those.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null so a tool never waits for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read never sees end of file and the loop below blocks
    // after the child exits.
    close(fds[1]);
    if (rc != 0)
    {
        close(fds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    // Reads until end of file or a real error; a read interrupted by a signal (EINTR) is simply
    // retried.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaping the child here leaves no zombie for TearDown's ChildProcesses check to report.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void MakeClip(const std::filesystem::path& path, const std::vector<std::string>& inputs,
              const std::vector<std::string>& options)
{
    // -nostdin and -y stop ffmpeg from asking questions, and -loglevel error keeps the output
    // attached to a failed assertion short.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), options.begin(), options.end());
    // The "file:" prefix makes ffmpeg take the path as a plain file even when it contains a colon.
    args.push_back("file:" + path.string());
    const ToolResult r = RunTool(args);
    // A fatal assertion here returns only from MakeClip; the calling test goes on unless it checks
    // for fatal failures.
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

void MakeStandardClip(const std::filesystem::path& path, int width, int height, double seconds)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // std::to_string on a double writes six decimals, so 2 becomes "2.000000".
    const std::string duration = std::to_string(seconds);
    // Two lavfi inputs, a test pattern at 15 fps and a 440 Hz tone, both of the same duration;
    // -shortest ends the output with the shorter stream.
    MakeClip(path,
             {"-f", "lavfi", "-i", "testsrc=duration=" + duration + ":size=" + size + ":rate=15", "-f",
              "lavfi", "-i", "sine=frequency=440:duration=" + duration},
             {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame", "-b:a", "64k", "-shortest"});
}

ProbeResult Probe(const std::filesystem::path& path)
{
    ProbeResult probe;
    const ToolResult r = RunTool(
        {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", "file:" + path.string()});
    // On a tool failure or unparsable JSON, ok stays false and every field keeps its default.
    if (r.exitCode != 0)
        return probe;
    // With exceptions turned off, a parse error yields a discarded value instead of throwing.
    const auto json = nlohmann::json::parse(r.output, nullptr, false);
    if (json.is_discarded())
        return probe;
    probe.ok = true;
    probe.format = json.value("format", nlohmann::json::object()).value("format_name", "");
    // ffprobe writes the duration as a string, hence atof; a missing format or duration gives 0.
    probe.duration = std::atof(json.value("format", nlohmann::json::object()).value("duration", "0").c_str());
    for (const auto& stream : json.value("streams", nlohmann::json::array()))
    {
        const std::string type = stream.value("codec_type", "");
        // Only the first video stream and the first audio stream are kept; later ones are skipped
        // because their codec is already set.
        if (type == "video" && probe.videoCodec.empty())
        {
            probe.videoCodec = stream.value("codec_name", "");
            probe.width = stream.value("width", 0);
            probe.height = stream.value("height", 0);
        }
        else if (type == "audio" && probe.audioCodec.empty())
        {
            probe.audioCodec = stream.value("codec_name", "");
            // The sample rate arrives as a string and the channel count as a number, so only the
            // rate goes through atoi.
            probe.sampleRate = std::atoi(stream.value("sample_rate", "0").c_str());
            probe.channels = stream.value("channels", 0);
        }
    }
    return probe;
}

KestavoLibrary::KestavoLibrary(const std::filesystem::path& path)
{
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than
    // midway through a test; RTLD_LOCAL keeps its symbols out of the global scope.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
    {
        // A non-fatal failure: the object stays usable, with every function pointer still null.
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        return;
    }
    CreateVideoTranscoderInstance = reinterpret_cast<transcoder::CreateVideoTranscoderInstanceFn>(
        dlsym(m_handle, "CreateVideoTranscoderInstance"));
    DeleteVideoTranscoderInstance = reinterpret_cast<transcoder::DeleteVideoTranscoderInstanceFn>(
        dlsym(m_handle, "DeleteVideoTranscoderInstance"));
    get_info = reinterpret_cast<transcoder::GetInfoFn>(dlsym(m_handle, "get_info"));
    get_frame = reinterpret_cast<transcoder::GetFrameFn>(dlsym(m_handle, "get_frame"));
    check_valid_psp = reinterpret_cast<transcoder::CheckValidPspFn>(dlsym(m_handle, "check_valid_psp"));
    // A missing symbol records one failure but leaves the symbols that were found bound.
    EXPECT_TRUE(CreateVideoTranscoderInstance && DeleteVideoTranscoderInstance && get_info && get_frame &&
                check_valid_psp);
}

KestavoLibrary::~KestavoLibrary()
{
    // Closes only a handle that dlopen returned; copying is deleted, so it is closed once.
    if (m_handle)
        dlclose(m_handle);
}

std::filesystem::path KestavoLibrary::DefaultPath()
{
    // The test programs are built into the same folder as the libraries.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libkestavo.so";
}

// Copies what it needs out of data into owned strings and values, so a record never keeps a
// pointer the library handed in.
int EventRecorder::Notify(UINT message, int event, const void* data)
{
    RecordedEvent e;
    e.event = event;
    e.message = message;
    switch (event)
    {
    case transcoder::TE_JOB_STARTED:
    {
        const auto* info = static_cast<const transcoder::TranscoderJobInfo*>(data);
        e.source = info->source;
        e.target = info->target;
        // Asking for the job count from inside the notification checks that the instance answers
        // while it is calling out.
        e.jobCountAtEvent = m_instance->GetJobCount();
        break;
    }
    case transcoder::TE_JOB_PROGRESS:
        e.progress = *static_cast<const transcoder::TranscodeProgress*>(data);
        break;
    case transcoder::TE_JOB_ERROR:
    case transcoder::TE_JOB_DONE:
    case transcoder::TE_JOB_ABORTED:
    {
        const auto* status = static_cast<const transcoder::TranscoderJobStatus*>(data);
        e.source = status->source;
        e.code = status->code;
        // The target can be null for these events; it is copied only when set and stays empty
        // otherwise.
        if (status->target)
            e.target = status->target;
        break;
    }
    case transcoder::TE_QUEUE_DONE:
        e.code = *static_cast<const int*>(data);
        break;
    default:
        break;
    }
    // The error is acknowledged before the event is recorded, so a test woken by WaitFor on
    // TE_JOB_ERROR finds it already handled.
    if (event == transcoder::TE_JOB_ERROR && m_acknowledgeErrors)
        m_instance->SignalErrorHandled();
    {
        // The lock is released before notify_all, so woken waiters do not block at once on the
        // mutex.
        std::lock_guard lock(m_mutex);
        m_events.push_back(e);
    }
    m_changed.notify_all();
    return 0;
}

bool EventRecorder::WaitFor(int event, int timeoutSeconds)
{
    std::unique_lock lock(m_mutex);
    // The predicate is also checked before waiting, so an event that arrived earlier returns true
    // at once; false means the time ran out with no match.
    return m_changed.wait_for(lock, std::chrono::seconds(timeoutSeconds),
                              [&]
                              {
                                  for (const auto& e : m_events)
                                      if (e.event == event)
                                          return true;
                                  return false;
                              });
}

bool EventRecorder::WaitForEnd(int timeoutSeconds)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(timeoutSeconds),
                              [&]
                              {
                                  for (const auto& e : m_events)
                                      if (e.event == transcoder::TE_QUEUE_DONE ||
                                          e.event == transcoder::TE_JOB_ABORTED)
                                          return true;
                                  return false;
                              });
}

std::vector<RecordedEvent> EventRecorder::Events()
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so callers can iterate while Notify keeps appending.
    return m_events;
}

std::string EventRecorder::Sequence()
{
    // Letters are indexed by the event's numeric value; anything outside 0 to 5 becomes "?".
    // Events numbered 0, 1, 1, 1, 3, 5 give "SPDQ".
    static const char* const kNames[] = {"S", "P", "E", "D", "A", "Q"};
    std::string sequence;
    for (const auto& e : Events())
    {
        const std::string name = e.event >= 0 && e.event <= 5 ? kNames[e.event] : "?";
        if (name == "P" && !sequence.empty() && sequence.back() == 'P')
            continue;
        sequence += name;
    }
    return sequence;
}

namespace
{
// Returns nothing when the process has already gone or its stat file cannot be read.
std::optional<std::string> ProcStat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return std::nullopt;
    return stat;
}

std::string ProcCommandLine(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    // cmdline separates arguments with NUL bytes; turning them into blanks lets a needle span
    // arguments, so "ffmpeg", "-i", "a.avi" reads as "ffmpeg -i a.avi ".
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0')
            c = ' ';
    return text;
}
} // namespace

std::vector<pid_t> ChildProcesses(std::optional<pid_t> parent)
{
    std::vector<pid_t> children;
    DIR* dir = opendir("/proc");
    if (!dir)
        return children;
    const pid_t self = parent.value_or(getpid());
    while (const dirent* entry = readdir(dir))
    {
        // Entries that are not numbers, such as "self", give 0 from atoi and are skipped.
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const auto stat = ProcStat(pid);
        if (!stat)
            continue;
        // The fields after the command name, which is in parentheses and may hold blanks.
        const auto close = stat->rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // The state and the parent pid follow the closing parenthesis: "123 (my prog) S 456 ..."
        // gives 'S' and 456.
        if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self)
            children.push_back(pid);
    }
    closedir(dir);
    return children;
}

bool ProcessAlive(pid_t pid)
{
    const auto stat = ProcStat(pid);
    if (!stat)
        return false;
    const auto close = stat->rfind(')');
    char state = 0;
    // 'Z' is a zombie and 'X' a dead process; both count as ended.
    return close != std::string::npos && std::sscanf(stat->c_str() + close + 1, " %c", &state) == 1 &&
           state != 'Z' && state != 'X';
}

bool ProcessEndsWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ProcessAlive(pid))
    {
        // Polls every 10 ms; a process that is already gone returns true before any sleep.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Returns -1 when /proc/self/fd cannot be opened.
int OpenDescriptorCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    // Skips the "." and ".." entries.
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1; // the folder's own descriptor
}

std::optional<pid_t> WaitForConverterChild(const std::string& needle, int timeoutSeconds,
                                           std::optional<pid_t> parent)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // A zombie child is passed over by ProcessAlive, so only a running converter matches; the
        // list is read again every 5 ms.
        for (pid_t pid : ChildProcesses(parent))
            if (ProcessAlive(pid) && ProcCommandLine(pid).find(needle) != std::string::npos)
                return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::filesystem::path RealConverterFolder()
{
    // command -v prints the ffmpeg that the current PATH resolves; when none is found the output
    // is empty and so is the folder returned.
    const ToolResult r = RunTool({"sh", "-c", "command -v ffmpeg"});
    std::string path = r.output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
        path.pop_back();
    return std::filesystem::path(path).parent_path();
}

void TranscoderFixture::SetUp()
{
    // Counted before the instance exists, so TearDown also catches descriptors the library opens
    // and keeps.
    descriptorsBefore = OpenDescriptorCount();
    instance = lib.CreateVideoTranscoderInstance();
    ASSERT_NE(instance, nullptr);
}

void TranscoderFixture::TearDown()
{
    // The instance is deleted before the child check, so the library gets its chance to end and
    // reap its converters first.
    if (instance)
        lib.DeleteVideoTranscoderInstance(instance);
    instance = nullptr;
    for (pid_t pid : ChildProcesses())
        ADD_FAILURE() << "converter process " << pid << " left behind";
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

transcoder::IBaseJob* TranscoderFixture::AddJob(const transcoder::GUID& type, const std::string& source,
                                                const std::string& target, SIZE size, BOOL pad)
{
    transcoder::IBaseJob* job = instance->CreateJob(type);
    EXPECT_NE(job, nullptr);
    if (!job)
        return nullptr;
    job->SetSource(Path(source).c_str());
    job->SetTarget(Path(target).c_str());
    // A job without the rescaler interface records a failure but is still returned with source and
    // target set.
    auto* rescaler = static_cast<transcoder::IRescaler*>(job->QueryInterface(transcoder::IID_IRescaler));
    EXPECT_NE(rescaler, nullptr);
    if (rescaler)
    {
        rescaler->SetSize(size);
        rescaler->SetPad(pad);
    }
    return job;
}

void TranscoderFixture::RunToEnd(EventRecorder& recorder)
{
    // Registering before the queue starts makes sure the first start event is not missed.
    instance->RegisterCallback(&recorder);
    const HANDLE worker = instance->RunJobQueue();
    ASSERT_NE(worker, nullptr);
    // Stops the test if no end event arrives within the recorder's default of 120 s, before
    // waiting on the worker.
    ASSERT_TRUE(recorder.WaitForEnd());
    // The worker ends right after its last event.
    ASSERT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
}
} // namespace kestavo_test
