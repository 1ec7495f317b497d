#pragma once

#include "platform/dshow/FileWriteHook.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace testing_support
{
/// A disk that stops answering: from construction on, every write of a recording's file waits until
/// Release (or the destruction), as writes to a hung network or FUSE mount do.
class StuckWrites
{
public:
    StuckWrites() : m_state(std::make_shared<State>())
    {
        platform::dshow::SetFileWriteHook(
            [state = m_state](int fd, const void* data, std::size_t size) -> ssize_t
            {
                std::unique_lock lock(state->lock);
                ++state->held;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
                --state->held;
                lock.unlock();
                return ::write(fd, data, size);
            });
    }
    ~StuckWrites()
    {
        Release();
        platform::dshow::SetFileWriteHook({});
    }
    StuckWrites(const StuckWrites&) = delete;
    StuckWrites& operator=(const StuckWrites&) = delete;

    /// Waits at most `bound` for a write to hang; whether one does.
    bool WaitForAHeldWrite(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(m_state->lock);
        return m_state->changed.wait_for(lock, bound, [&] { return m_state->held > 0; });
    }
    /// Whether a write hangs now.
    bool WriteHeld()
    {
        std::lock_guard lock(m_state->lock);
        return m_state->held > 0 && !m_state->released;
    }
    /// The disk answers again: held writes go on, later ones do not wait.
    void Release()
    {
        std::lock_guard lock(m_state->lock);
        m_state->released = true;
        m_state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};
} // namespace testing_support
