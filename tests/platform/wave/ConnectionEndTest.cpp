#include "PostedMessages.h"

#include "platform/wave/MMSystem.h"
#include "platform/wave/PulseBackend.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/SoundConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using testing_support::PulseDaemon;

namespace
{
/// The threads of this process that carry `name`.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

/// The /proc folders of the threads of this process that carry `name`.
std::vector<std::filesystem::path> TasksNamed(const std::string& name)
{
    std::vector<std::filesystem::path> tasks;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            tasks.push_back(task.path());
    }
    return tasks;
}

/// How often the thread of `task` has gone to sleep so far: once after each of its wake-ups.
long Sleeps(const std::filesystem::path& task)
{
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}
} // namespace

// Without a sound server the connection's thread wakes only to connect again, with a back-off that
// doubles up to 4 s: there is no server to ask whether it still answers.
TEST(ConnectionEndTest, WithoutAServerTheConnectionsThreadWakesOnlyToConnectAgain)
{
    const testing_support::ScopedSoundServer server("unix:/nonexistent/brevicam-no-pulse");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    // The thread names itself once it runs.
    auto tasks = TasksNamed("pulse-wave");
    for (int i = 0; i < 500 && tasks.empty(); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tasks = TasksNamed("pulse-wave");
    }
    ASSERT_EQ(tasks.size(), 1u);
    // The attempts come about 0.25, 0.75, 1.75, 3.75 and 7.75 s after the start: between the fourth and
    // the fifth the thread has nothing to do. A busy machine may push the fourth into the window, never
    // the once-a-second looks of a thread that asks a server that is not there (three or more).
    std::this_thread::sleep_until(start + std::chrono::milliseconds(4250));
    const long before = Sleeps(tasks.front());
    std::this_thread::sleep_until(start + std::chrono::milliseconds(7250));
    const long after = Sleeps(tasks.front());
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 2);
}

// The end of the program ends the connection to the sound server before its static objects go: the
// connection's thread is gone on return, it posts nothing to windows any more, and no connection is made
// again afterwards.
TEST(ConnectionEndTest, TheConnectionsThreadAndItsPostsEndForGood)
{
    PulseDaemon daemon;
    PostedMessages posted;
    ASSERT_EQ(platform::wave::ListCaptureSources().size(), 3u);
    // A source that comes is announced while the connection runs.
    ASSERT_GE(daemon.LoadModule("module-sine-source", "source_name=first_late rate=22050"), 0);
    ASSERT_TRUE(posted.WaitFor(&PostedMessages::IsDeviceChange));
    ASSERT_EQ(ThreadsNamed("pulse-wave"), 1);

    platform::wave::EndSoundServerConnection();
    EXPECT_EQ(ThreadsNamed("pulse-wave"), 0);
    posted.Clear();
    ASSERT_GE(daemon.LoadModule("module-sine-source", "source_name=second_late rate=22050"), 0);
    EXPECT_FALSE(posted.WaitFor(&PostedMessages::IsDeviceChange, 2000));
    EXPECT_TRUE(platform::wave::ListCaptureSources().empty());
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    EXPECT_EQ(ThreadsNamed("pulse-wave"), 0);
}
