#include "PostedMessages.h"

#include "platform/wave/MMSystem.h"
#include "platform/wave/PulseBackend.h"
#include "tests/support/PulseDaemon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
} // namespace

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
