#include "Blocking.h"
#include "Thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <utility>
#include <vector>

namespace platform
{
struct JoinableThread::State
{
    std::mutex lock;
    std::condition_variable known;
    /// The thread runs and `id` names it.
    bool running = false;
    /// Counts the starter's threads: one that is no longer the latest ends.
    unsigned generation = 0;
    pthread_t id{};
};

namespace
{
/// Threads kept parked: a handler that starts a few in a row (a recording's start, a folder shown) takes
/// them without waiting for the starter.
constexpr std::size_t kParked = 4;
/// After a start failed (the process's or the user's limit of threads), the starter tries again after
/// this, twice as long each time up to a second.
constexpr auto kFirstRetry = std::chrono::milliseconds(20);
constexpr auto kLongestRetry = std::chrono::seconds(1);

// The starter's thread and the threads it keeps parked carry names of their own, so that a list of the
// process's threads (a debugger's, a count of the program's own threads) tells them from threads at work;
// a parked thread takes the program's name once it is given its work, as a thread started there would.
constexpr const char* kStarterName = "thread-starter";
constexpr const char* kParkedName = "parked";
/// The name of the thread that loaded the library: the program's.
char g_workName[16] = "";

struct Request
{
    std::function<void()> work;
    std::function<void()> ended;
    /// Null for a thread nobody joins.
    std::shared_ptr<JoinableThread::State> join;
    /// The thread's own name, instead of the program's; null for the program's.
    const char* name = nullptr;
};

/// A thread parked or about to run, and what it is given, under the starter's lock.
struct Slot
{
    std::condition_variable given;
    std::optional<Request> request;
    pthread_t id{};
};

struct Starter
{
    std::mutex lock;
    /// Wakes the starter's thread: a request queued, a parked thread taken.
    std::condition_variable wake;
    std::vector<Slot*> parked;
    std::deque<Request> queued;
    bool running = false;
    /// Counts the starter's threads: one that is no longer the latest ends.
    unsigned generation = 0;
    /// The starter's last start failed; cleared by its next one that succeeds.
    bool failing = false;
    /// What a forked child inherited without the threads: kept, never touched, never freed.
    std::vector<Slot*> forkedAway;
    std::vector<Request> forkedRequests;
};

// Never destroyed: parked threads wait on it while the process ends.
Starter& TheStarter()
{
    static Starter* const starter = new Starter;
    return *starter;
}

void Known(JoinableThread::State& state, pthread_t id)
{
    std::lock_guard guard(state.lock);
    state.id = id;
    state.running = true;
    state.known.notify_all();
}

void* RunSlot(void* argument)
{
    auto* slot = static_cast<Slot*>(argument);
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    const bool fromStarter = std::strcmp(name, kStarterName) == 0;
    if (fromStarter)
        pthread_setname_np(pthread_self(), kParkedName);
    Request request;
    {
        Starter& starter = TheStarter();
        std::unique_lock guard(starter.lock);
        slot->given.wait(guard, [slot] { return slot->request.has_value(); });
        request = std::move(*slot->request);
    }
    delete slot;
    if (!request.join)
        pthread_detach(pthread_self());
    if (!request.work)
        return nullptr;
    if (request.name)
        pthread_setname_np(pthread_self(), request.name);
    else if (fromStarter && g_workName[0] != '\0')
        pthread_setname_np(pthread_self(), g_workName);
    try
    {
        request.work();
    }
    catch (const abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
        // Nobody is there to hear of it.
    }
    request.work = nullptr;
    if (request.ended)
        request.ended();
    return nullptr;
}

/// Starts a thread for `slot` on the calling thread, which may wait for the dynamic loader meanwhile.
bool Launch(Slot* slot, pthread_t& id)
{
    return pthread_create(&id, nullptr, &RunSlot, slot) == 0;
}

/// Lets a parked thread go without work.
void LetGo(Slot* slot)
{
    slot->request = Request{};
    slot->given.notify_one();
}

void* RunStarter(void* argument)
{
    const auto generation = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(argument));
    pthread_setname_np(pthread_self(), kStarterName);
    Starter& starter = TheStarter();
    std::unique_lock guard(starter.lock);
    std::chrono::milliseconds retry = kFirstRetry;
    for (;;)
    {
        starter.wake.wait(guard,
                          [&] {
                              return starter.generation != generation || !starter.queued.empty() ||
                                     starter.parked.size() < kParked;
                          });
        if (starter.generation != generation)
            return nullptr;
        // A thread waiting for one has it before the reserve is filled again.
        auto* slot = new Slot;
        if (!starter.queued.empty())
        {
            slot->request = std::move(starter.queued.front());
            starter.queued.pop_front();
        }
        const bool forRequest = slot->request.has_value();
        const std::shared_ptr<JoinableThread::State> join = forRequest ? slot->request->join : nullptr;
        guard.unlock();
        pthread_t id{};
        const bool started = Launch(slot, id);
        guard.lock();
        if (starter.generation != generation)
        {
            // Renewed meanwhile: a request goes to the new starter unless it has its thread; a parked
            // thread goes.
            if (!started)
            {
                if (forRequest)
                    starter.queued.push_front(std::move(*slot->request));
                delete slot;
            }
            else if (!forRequest)
                LetGo(slot);
            else if (join)
                Known(*join, id);
            starter.wake.notify_all();
            return nullptr;
        }
        if (started)
        {
            starter.failing = false;
            retry = kFirstRetry;
            if (forRequest)
            {
                // The slot is the thread's from here on: it may have gone already.
                if (join)
                    Known(*join, id);
                continue;
            }
            slot->id = id;
            starter.parked.push_back(slot);
            continue;
        }
        starter.failing = true;
        if (forRequest)
            starter.queued.push_front(std::move(*slot->request));
        delete slot;
        const auto until = std::chrono::steady_clock::now() + retry;
        starter.wake.wait_until(guard, until, [] { return false; });
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
    }
}

void BeforeFork()
{
    TheStarter().lock.lock();
}

void AfterForkInParent()
{
    TheStarter().lock.unlock();
}

/// The child has none of the parent's threads: neither the starter nor the parked ones. Its starts are
/// its own threads' (see Hand).
void AfterForkInChild()
{
    Starter& starter = TheStarter();
    starter.forkedAway.insert(starter.forkedAway.end(), starter.parked.begin(), starter.parked.end());
    starter.parked.clear();
    for (Request& request : starter.queued)
        starter.forkedRequests.push_back(std::move(request));
    starter.queued.clear();
    starter.running = false;
    starter.failing = false;
    starter.lock.unlock();
}

/// Starts a starter's thread of a new generation on the calling thread; the older one ends.
bool StartStarterThread()
{
    Starter& starter = TheStarter();
    unsigned generation;
    {
        std::lock_guard guard(starter.lock);
        generation = ++starter.generation;
        for (Slot* slot : starter.parked)
            LetGo(slot);
        starter.parked.clear();
        starter.running = false;
        starter.wake.notify_all();
    }
    pthread_t id{};
    if (pthread_create(&id, nullptr, &RunStarter,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation))) != 0)
        return false;
    pthread_detach(id);
    std::lock_guard guard(starter.lock);
    starter.running = starter.generation == generation;
    return true;
}

/// Started as the library loads, before any plug-in is: no other thread can hold the loader then.
bool StartStarter()
{
    pthread_getname_np(pthread_self(), g_workName, sizeof g_workName);
    pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    return StartStarterThread();
}

[[maybe_unused]] const bool g_starterStarted = StartStarter();

/// Gives `request` a thread; false (and `request` kept) when none could be had.
bool Hand(Request& request)
{
    Starter& starter = TheStarter();
    {
        std::lock_guard guard(starter.lock);
        if (!starter.parked.empty())
        {
            Slot* slot = starter.parked.back();
            starter.parked.pop_back();
            // Named for its work before it is given it: whoever looks at the threads once the start has
            // returned finds a thread at work, not a parked one.
            if (request.name)
                pthread_setname_np(slot->id, request.name);
            else if (g_workName[0] != '\0')
                pthread_setname_np(slot->id, g_workName);
            if (request.join)
                Known(*request.join, slot->id);
            slot->request = std::move(request);
            slot->given.notify_one();
            starter.wake.notify_one();
            return true;
        }
        if (starter.running && OnRegisteredUiThread())
        {
            if (starter.failing)
                return false;
            starter.queued.push_back(std::move(request));
            starter.wake.notify_one();
            return true;
        }
    }
    // Any other thread starts its thread itself and learns at once whether it could. So does the window's
    // thread when the starter is not there (a forked child, or no thread to spare as the library loaded):
    // then the check sees the wait.
    AssertMayBlock(BlockingKind::ThreadStart, "pthread_create");
    const std::shared_ptr<JoinableThread::State> join = request.join;
    const char* const name = request.name;
    auto* slot = new Slot;
    slot->request = std::move(request);
    pthread_t id{};
    if (!Launch(slot, id))
    {
        request = std::move(*slot->request);
        delete slot;
        return false;
    }
    // Its name is there before the start returns; a thread somebody joins is there until then.
    if (name && join)
        pthread_setname_np(id, name);
    if (join)
        Known(*join, id);
    return true;
}
} // namespace

void RenewThreadStarter()
{
    StartStarterThread();
}

bool StartThread(std::function<void()> work, std::function<void()> ended)
{
    Request request{std::move(work), std::move(ended), nullptr};
    return Hand(request);
}

JoinableThread::JoinableThread() noexcept = default;

JoinableThread::~JoinableThread()
{
    if (m_state)
        std::terminate();
}

JoinableThread::JoinableThread(JoinableThread&& other) noexcept : m_state(std::move(other.m_state)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept
{
    if (m_state)
        std::terminate();
    m_state = std::move(other.m_state);
    return *this;
}

bool JoinableThread::Start(std::function<void()> work, const char* name)
{
    if (m_state)
        return false;
    auto state = std::make_shared<State>();
    Request request{std::move(work), nullptr, state, name};
    if (!Hand(request))
        return false;
    m_state = std::move(state);
    return true;
}

bool JoinableThread::Joinable() const noexcept
{
    return m_state != nullptr;
}

bool JoinableThread::RunsHere() const
{
    if (!m_state)
        return false;
    std::lock_guard guard(m_state->lock);
    return m_state->running && pthread_equal(m_state->id, pthread_self());
}

pthread_t JoinableThread::TakeKnownId()
{
    pthread_t id{};
    {
        // A thread the starter has just started is known once its start has returned there, which waits
        // for nothing of this one.
        std::unique_lock guard(m_state->lock);
        m_state->known.wait(guard, [this] { return m_state->running; });
        id = m_state->id;
    }
    m_state.reset();
    return id;
}

void JoinableThread::Join()
{
    if (m_state)
        pthread_join(TakeKnownId(), nullptr);
}

void JoinableThread::Detach()
{
    if (m_state)
        pthread_detach(TakeKnownId());
}
} // namespace platform
