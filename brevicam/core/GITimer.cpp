#include "GITimer.h"

#include <utility>

namespace
{
constexpr unsigned kThreadExitCode = 98;
} // namespace

/// Shared by the timer and its thread; the last of the two to let go closes the events.
struct CGITimer::State
{
    explicit State(std::function<void()> tickFn) : tick(std::move(tickFn))
    {
        hStopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        hRunEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    ~State()
    {
        CloseHandle(hStopEvent);
        CloseHandle(hRunEvent);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::function<void()> tick;
    std::atomic<DWORD> intervalMs{INFINITE};
    std::atomic<bool> stopped{false};
    std::atomic<bool> paused{true};
    HANDLE hStopEvent = nullptr;
    HANDLE hRunEvent = nullptr;
};

CGITimer::CGITimer(std::function<void()> tick) : m_state(std::make_shared<State>(std::move(tick)))
{
    // The thread gets a reference of its own; the handle is closed at once, as nothing waits for the thread.
    auto* owned = new std::shared_ptr<State>(m_state);
    const UINT_PTR thread = _beginthreadex(nullptr, 0, &CGITimer::ThreadProc, owned, 0, nullptr);
    if (thread)
    {
        CloseHandle(reinterpret_cast<HANDLE>(thread));
    }
    else
    {
        delete owned;
        m_state->stopped = true;
    }
}

CGITimer::~CGITimer()
{
    StopThread();
}

void CGITimer::Start()
{
    m_state->paused = false;
    SetEvent(m_state->hRunEvent);
}

void CGITimer::Pause()
{
    m_state->paused = true;
    ResetEvent(m_state->hRunEvent);
}

void CGITimer::SetInterval(DWORD intervalMs)
{
    m_state->intervalMs = intervalMs;
}

void CGITimer::StopThread()
{
    if (!m_state->stopped.exchange(true))
    {
        // The run event first, so that a paused thread gets to see the stop.
        SetEvent(m_state->hRunEvent);
        SetEvent(m_state->hStopEvent);
    }
}

unsigned CGITimer::ThreadProc(void* param)
{
    const std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(param));
    delete static_cast<std::shared_ptr<State>*>(param);
    while (!state->stopped)
    {
        WaitForSingleObject(state->hRunEvent, INFINITE);
        const DWORD rc = WaitForSingleObject(state->hStopEvent, state->intervalMs);
        // A stop that began during the wait drops the tick.
        if (rc == WAIT_TIMEOUT && !state->paused && !state->stopped)
            state->tick();
    }
    return kThreadExitCode;
}
