#pragma once

#include "platform/win/WinTypes.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

struct tagTThumbInfo;

/// The file list's generator: one thread at the lowest priority that makes the jobs handed to it one after
/// another, in the order they were handed, for as long as the list lives, so that no thread is made per
/// thumbnail. `make` runs on that thread for each job and ends by handing the job back to the list (a
/// posted message), after which the job is no longer the generator's. Every function is called on the
/// list's (user-interface) thread; only the destructor and Stop wait, for the job being made.
class ThumbnailGenerator
{
public:
    explicit ThumbnailGenerator(std::function<void(tagTThumbInfo*)> make);
    ~ThumbnailGenerator();
    ThumbnailGenerator(const ThumbnailGenerator&) = delete;
    ThumbnailGenerator& operator=(const ThumbnailGenerator&) = delete;

    /// Queues `job` behind those handed before, starting the thread with the first job. False when the
    /// thread cannot be started; the job is then still the caller's.
    bool Hand(tagTThumbInfo* job);
    /// Takes back the jobs handed whose making has not begun, in the order they were handed; they are the
    /// caller's again.
    std::vector<tagTThumbInfo*> TakeBackWaiting();
    /// The id (GetCurrentThreadId on it) of the generator's thread, which it posts its results with; 0
    /// before the first job.
    DWORD ThreadId() const { return m_threadId; }
    /// Ends the thread once the job being made is done: `whileWaiting` is called every `pollMs` until it
    /// is, so that the caller can end what that job waits for. The jobs handed and not begun stay the
    /// caller's; none of them is made. Gives up after `boundMs` and answers false when the job has not
    /// ended by then (a file on a share that stopped answering): the thread ends by itself once the job
    /// returns, and until then the generator and the job must live.
    bool Stop(DWORD pollMs, const std::function<void()>& whileWaiting, DWORD boundMs = INFINITE);

private:
    static DWORD ThreadProc(LPVOID generator);
    void Run();

    const std::function<void(tagTThumbInfo*)> m_make;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<tagTThumbInfo*> m_waiting;
    bool m_stop = false;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
};
