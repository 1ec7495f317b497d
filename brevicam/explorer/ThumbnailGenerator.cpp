/*
 * Runs thumbnail jobs on one worker thread. Hand starts the thread with the first job and queues
 * each job under m_lock, waking Run through m_wake. Run takes jobs from the front until m_stop is
 * set. Stop sets m_stop and empties the queue under the same lock, then waits for the thread to
 * end.
 */
#include "brevicam/explorer/ThumbnailGenerator.h"

#include "platform/win/Kernel.h"

#include <chrono>
#include <utility>

ThumbnailGenerator::ThumbnailGenerator(std::function<void(tagTThumbInfo*)> make) : m_make(std::move(make)) {}

ThumbnailGenerator::~ThumbnailGenerator()
{
    Stop(INFINITE, {});
}

bool ThumbnailGenerator::Hand(tagTThumbInfo* job)
{
    if (!m_thread)
    {
        m_stop = false;
        DWORD id = 0;
        // Created suspended so that its priority is lowered before it can make any job.
        HANDLE thread = CreateThread(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, &id);
        if (!thread)
            return false;
        // Thumbnails never compete with the live picture.
        SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
        m_thread = thread;
        m_threadId = id;
        ResumeThread(thread);
    }
    {
        std::lock_guard lock(m_lock);
        m_waiting.push_back(job);
    }
    m_wake.notify_one();
    return true;
}

std::vector<tagTThumbInfo*> ThumbnailGenerator::TakeBackWaiting()
{
    std::lock_guard lock(m_lock);
    std::vector<tagTThumbInfo*> jobs(m_waiting.begin(), m_waiting.end());
    m_waiting.clear();
    return jobs;
}

bool ThumbnailGenerator::Stop(DWORD pollMs, const std::function<void()>& whileWaiting, DWORD boundMs)
{
    if (!m_thread)
        return true;
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        // The jobs still queued are dropped, not made; they stay the caller's.
        m_waiting.clear();
    }
    m_wake.notify_one();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // With pollMs of INFINITE, as the destructor passes, the wait returns only once the thread has
    // ended, so whileWaiting is never called and no deadline applies.
    while (WaitForSingleObject(m_thread, pollMs) == WAIT_TIMEOUT)
    {
        if (boundMs != INFINITE && std::chrono::steady_clock::now() >= deadline)
            return false;
        if (whileWaiting)
            whileWaiting();
    }
    CloseHandle(std::exchange(m_thread, nullptr));
    m_threadId = 0;
    return true;
}

DWORD ThumbnailGenerator::ThreadProc(LPVOID generator)
{
    static_cast<ThumbnailGenerator*>(generator)->Run();
    return 0;
}

void ThumbnailGenerator::Run()
{
    for (;;)
    {
        tagTThumbInfo* job = nullptr;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
            if (m_stop)
                return;
            job = m_waiting.front();
            m_waiting.pop_front();
        }
        // Made outside the lock, so Hand, TakeBackWaiting and Stop never wait for a job that is
        // being made.
        m_make(job);
    }
}
