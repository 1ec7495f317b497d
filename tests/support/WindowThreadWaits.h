#pragma once

#include "platform/win/Blocking.h"

#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace testing_support
{
/// For its lifetime a wait on the window's thread fails the running test, whatever mode the run chose
/// (the suite's runs only report): a test that proves the window no longer waits makes it so.
class WaitsFailTheTest
{
public:
    WaitsFailTheTest() : m_before(platform::GetBlockingCheckMode())
    {
        platform::SetBlockingCheckMode(platform::CheckMode::Fatal);
    }
    ~WaitsFailTheTest() { platform::SetBlockingCheckMode(m_before); }
    WaitsFailTheTest(const WaitsFailTheTest&) = delete;
    WaitsFailTheTest& operator=(const WaitsFailTheTest&) = delete;

private:
    platform::CheckMode m_before;
};

/// `work`'s result, from a thread of its own, for a product call that the program makes on a worker and
/// that waits (for a child, a pipe, a folder, a writer): once a test of the process has made a window, the
/// test's thread is the window's, where that wait fails the test.
template <typename Work> auto OnWorkerThread(Work work) -> decltype(work())
{
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>)
        std::thread(std::move(work)).join();
    else
    {
        std::optional<Result> result;
        std::thread([&] { result.emplace(work()); }).join();
        return std::move(*result);
    }
}
} // namespace testing_support
