#pragma once

// The one hand-over between a thread that finds something out and the thread that asked for it. The finder
// may be held by a file system, a device or the sound server for as long as they do not answer, so the
// asker never has to wait for it: it may give up at any time, and a finder that answers after that keeps
// its answer and lets go of what it holds.

#include "platform/win/Blocking.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace platform
{
/// One answer, given at most once and taken or given up once. Shared by the finder and the asker through a
/// shared_ptr, so it lives as long as either of them.
template <typename T> class OneAnswer
{
public:
    static std::shared_ptr<OneAnswer> Make() { return std::make_shared<OneAnswer>(); }

    /// Hands `value` over. False when the asker has given up or an answer was given already: the value is
    /// then handed back through `*unwanted` (when given), for the finder to let go of.
    bool Give(T value, std::optional<T>* unwanted = nullptr)
    {
        {
            std::lock_guard guard(m_lock);
            if (!m_abandoned && !m_value)
            {
                m_value = std::move(value);
                m_changed.notify_all();
                return true;
            }
        }
        if (unwanted)
            *unwanted = std::move(value);
        return false;
    }

    /// Waits at most `bound` for the answer. Nothing when it did not come: the asker has given up then, and a
    /// later Give is refused. Never on the user-interface thread: it answers through a posted message.
    std::optional<T> TakeWithin(std::chrono::steady_clock::duration bound)
    {
        if (bound > bound.zero())
            AssertMayBlock(BlockingKind::AnswerTake, "OneAnswer::TakeWithin");
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, bound, [this] { return m_value.has_value() || m_abandoned; });
        return TakeLocked();
    }

    /// Waits for the answer until it comes or the asker gives up from another thread (Abandon). Only where
    /// the answer comes in any case or someone else gives up for the asker; never on the user-interface
    /// thread.
    std::optional<T> Take()
    {
        AssertMayBlock(BlockingKind::AnswerTake, "OneAnswer::Take");
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_value.has_value() || m_abandoned; });
        return TakeLocked();
    }

    /// Waits at most `bound` for the answer without giving up on it, for an asker that sees to other things
    /// between short waits and is woken at once by the answer: true once the wait is over (the answer came,
    /// for TakeNow to take, or it was given up).
    bool AwaitWithin(std::chrono::steady_clock::duration bound)
    {
        if (bound > bound.zero())
            AssertMayBlock(BlockingKind::AnswerTake, "OneAnswer::AwaitWithin");
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, bound, [this] { return m_value.has_value() || m_abandoned; });
    }

    /// The answer if it has come; otherwise gives up without waiting.
    std::optional<T> TakeNow()
    {
        std::lock_guard guard(m_lock);
        return TakeLocked();
    }

    /// Gives up on the answer; a later Give is refused. Wakes a waiter, which then finds nothing.
    void Abandon()
    {
        std::lock_guard guard(m_lock);
        m_abandoned = true;
        m_changed.notify_all();
    }

    /// Whether the answer has come (and was not taken yet).
    bool Given()
    {
        std::lock_guard guard(m_lock);
        return m_value.has_value();
    }

private:
    std::optional<T> TakeLocked()
    {
        std::optional<T> taken;
        if (!m_abandoned && m_value)
            taken = std::move(m_value);
        m_value.reset();
        m_abandoned = true;
        return taken;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<T> m_value;
    bool m_abandoned = false;
};
} // namespace platform
