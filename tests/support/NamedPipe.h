#pragma once

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support
{
/// Makes a named pipe (FIFO) at `path`; false when it cannot.
inline bool MakeNamedPipe(const std::filesystem::path& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

/// Runs `call`, which may open the named pipe at `pipe` for reading, on a thread of its own; true when it
/// returned within 30 s, as a refusal does at once. Otherwise writers come and go at the pipe until the
/// call returns, so that the test can end, and the answer is false.
inline bool ReturnsWithoutAWriter(const std::filesystem::path& pipe, const std::function<void()>& call)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return true;
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
            ::close(writer);
    return false;
}
} // namespace testing_support
