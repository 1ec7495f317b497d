#pragma once

#include <gtest/gtest.h>

namespace testing_support
{
/// For a test that needs what a process keeps for good fresh (lists of devices a library keeps, a slow
/// start it remembers): true when the current test is the only one this process runs, so that its body
/// runs here. Otherwise the test runs again in a child process of its own, with a failure here when it
/// fails there (its output in the message), and false: the caller returns.
bool RunsInOwnProcess(int timeoutMs = 240000);
} // namespace testing_support
