/*
 * Runs the current test again in a child process unless it is the only test this process runs. It
 * finds the test program through /proc/self/exe, filters to just this test, and turns a nonzero
 * exit status into a failure here.
 */
#include "OwnProcess.h"

#include "PulseDaemon.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support
{
bool RunsInOwnProcess(int timeoutMs)
{
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    if (tests.test_to_run_count() == 1)
        return true;
    const testing::TestInfo& self = *tests.current_test_info();
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
    {
        ADD_FAILURE() << "cannot find the test program to run " << self.name() << " again";
        return false;
    }
    const std::string filter = std::string("--gtest_filter=") + self.test_suite_name() + "." + self.name();
    std::string output;
    const int status = RunProgram({program.string(), filter}, &output, timeoutMs);
    EXPECT_EQ(status, 0) << "the test in a process of its own:\n" << output;
    // False even when the child passed, so the caller's body does not run a second time in this
    // process.
    return false;
}
} // namespace testing_support
