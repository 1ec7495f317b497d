#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace testing_support
{
/// The control for a timing taken on a busy machine: a thread that asks for the processor all the time it
/// lives and tells what share of it it got, measured at the same moment as the timing beside it. A turn of
/// the window's thread that waits for nothing but the processor lasts about its own work divided by this
/// share; one that waits for something outside the process lasts as long as that, however idle the machine.
class ProcessorShare
{
public:
    ProcessorShare() : m_began(std::chrono::steady_clock::now()), m_thread([this] { Spin(); }) {}
    ~ProcessorShare() { Stop(); }
    ProcessorShare(const ProcessorShare&) = delete;
    ProcessorShare& operator=(const ProcessorShare&) = delete;

    /// Ends the measure: the share stays what it was then.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        m_ended = std::chrono::steady_clock::now();
    }

    /// The share of one processor the thread got so far (until Stop), 0.05 to 1.
    double Share() const
    {
        const auto end = m_thread.joinable() ? std::chrono::steady_clock::now() : m_ended;
        const double wall = std::chrono::duration<double>(end - m_began).count();
        const double used = static_cast<double>(m_usedNs.load()) / 1e9;
        return wall > 0 ? std::clamp(used / wall, 0.05, 1.0) : 1.0;
    }

    /// `bound` as it stands on an idle machine, stretched by how busy this one is now.
    template <class Duration> std::chrono::steady_clock::duration Scaled(Duration bound) const
    {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(bound) / Share());
    }

private:
    void Spin()
    {
        timespec used{};
        while (!m_stop)
        {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            m_usedNs = static_cast<long long>(used.tv_sec) * 1000000000LL + used.tv_nsec;
        }
    }

    std::chrono::steady_clock::time_point m_began;
    std::chrono::steady_clock::time_point m_ended;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_usedNs{0};
    std::thread m_thread;
};
} // namespace testing_support
