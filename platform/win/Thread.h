#pragma once

// Thread starts that never wait on the window's thread. Starting a thread waits for the dynamic loader's
// lock (the new thread's thread-local storage is laid out under it), which a thread that loads a library
// (a media plug-in, an image codec) holds for as long as the library takes to load: some 300 ms on a busy
// machine. So a start asked for on the window's thread takes a thread parked ahead of time, or is handed
// to the starter's own thread, which is started as the library loads, before any plug-in; the window's
// thread only takes the starter's lock, which nobody holds across a wait.

#include "platform/win/Export.h"

#include <functional>
#include <memory>
#include <pthread.h>

namespace platform
{
/// Runs `work` on a new thread of its own, not joined; any thread. False when no thread could be had:
/// `work` did not run then. On the window's thread, when no parked thread is left, `work` waits for the
/// thread the starter starts for it, and false means that the starter's last start failed. An exception
/// leaving `work` is dropped; what `work` holds goes before `ended` (if any) is called on its thread.
PLATFORM_API bool StartThread(std::function<void()> work, std::function<void()> ended = nullptr);

/// Starts the starter's thread again from the calling thread and lets the parked threads go, so that what
/// that thread changed for the threads it starts (a mount namespace of its own, as a test's small disk
/// has) holds for every thread started from here on. Not from the window's thread.
PLATFORM_API void RenewThreadStarter();

/// A thread that is joined, in the manner of std::thread, started as StartThread starts one.
class PLATFORM_API JoinableThread
{
public:
    JoinableThread() noexcept;
    ~JoinableThread(); ///< std::terminate when still joinable, as std::thread does.
    JoinableThread(JoinableThread&& other) noexcept;
    JoinableThread& operator=(JoinableThread&& other) noexcept;

    /// Starts `work` (when nothing runs here yet); false when no thread could be had. An exception leaving
    /// `work` is dropped. `name` (a static string of at most 15 bytes, when given) names the thread before
    /// `work` runs, and already when Start returns if the thread exists by then.
    bool Start(std::function<void()> work, const char* name = nullptr);
    bool Joinable() const noexcept;
    /// Whether the calling thread is this one.
    bool RunsHere() const;
    /// Waits for the thread's end; not from the thread itself. The caller tells the blocking check when
    /// that may be a wait for something outside the process, as it would around std::thread::join.
    void Join();
    /// Lets the thread end on its own, in the manner of std::thread::detach; from the thread itself too.
    /// Not joinable afterwards.
    void Detach();

    struct State;

private:
    /// The thread's id, once its start has told it; the object lets go of the thread.
    pthread_t TakeKnownId();

    std::shared_ptr<State> m_state;
};
} // namespace platform
