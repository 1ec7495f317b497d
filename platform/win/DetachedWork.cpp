#include "platform/win/DetachedWork.h"

#include "platform/win/Blocking.h"
#include "platform/win/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform
{
namespace
{
struct Running
{
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

// Never destroyed: the threads it counts may outlive every static object.
Running& Threads()
{
    static Running* const running = new Running;
    return *running;
}

void CountEnded(Running& running)
{
    std::lock_guard guard(running.lock);
    --running.count;
    running.ended.notify_all();
}
} // namespace

bool RunDetached(std::function<void()> work)
{
    Running& running = Threads();
    {
        std::lock_guard guard(running.lock);
        ++running.count;
    }
    // What the work holds goes before it counts as ended. The thread comes from the starter, so that the
    // window's thread never waits for a thread's start.
    if (StartThread(std::move(work), [&running] { CountEnded(running); }))
        return true;
    CountEnded(running);
    return false;
}

bool DetachedWorkEnded(unsigned boundMs)
{
    if (boundMs != 0)
        AssertMayBlock(BlockingKind::ThreadJoin, "DetachedWorkEnded");
    Running& running = Threads();
    std::unique_lock guard(running.lock);
    return running.ended.wait_for(guard, std::chrono::milliseconds(boundMs),
                                  [&] { return running.count == 0; });
}
} // namespace platform
