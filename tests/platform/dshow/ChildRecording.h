#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace testing_support
{
/// A recording made by the recording_child program in a process of its own (see RecordingChild.cpp), so
/// that a test can end it as a user's machine may. The process is killed when the object goes.
class ChildRecording
{
public:
    struct Options
    {
        /// Seconds of file after which the child ends the recording itself; 0: it runs until stopped.
        double seconds = 0;
        /// The process's file-size limit in bytes (RLIMIT_FSIZE); 0: none.
        unsigned long long fileSizeLimit = 0;
        /// The sound server's source to record from; empty: the child's own virtual microphone.
        std::string microphone;
        /// The virtual camera's frames per second; 0: its default.
        int framesPerSecond = 0;
    };
    ChildRecording(const std::filesystem::path& file, Options options);
    ~ChildRecording();
    ChildRecording(const ChildRecording&) = delete;
    ChildRecording& operator=(const ChildRecording&) = delete;

    bool Started() const { return m_pid > 0; }
    /// Reads the child's reports until one starts with `prefix`, or it ends, or `timeout` passes; the line
    /// found (without the prefix), if any.
    std::optional<std::string> WaitFor(const std::string& prefix, std::chrono::milliseconds timeout);
    /// Reads the child's reports until the recording has received `ms` of file (or `timeout` passes, or the
    /// child ends); whether it got there.
    bool WaitUntilRecorded(long long ms, std::chrono::milliseconds timeout);
    /// The latest "recorded" report: the end of the latest frame the recording received, in ms of file.
    long long RecordedMs() const { return m_recordedMs; }
    /// Sends `signal` and waits (bounded) for the child's end; its wait status, or -1.
    int Kill(int signal);
    /// Waits (bounded) for the child to end by itself; its wait status, or -1.
    int Wait(std::chrono::milliseconds timeout);

private:
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_pending;
    long long m_recordedMs = 0;
};
} // namespace testing_support
