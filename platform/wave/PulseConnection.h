#pragma once

#include "PulseBackend.h"

#include "platform/win/Thread.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Internal to the audio layer: one connection to a PulseAudio server on a threaded main loop.
namespace platform::wave::detail
{
constexpr int kServerTimeoutMs = 5000;
/// A server that leaves a request unanswered this long counts as not answering.
constexpr int kStallMs = 3000;
/// How often the main loop asks the server something cheap to learn that it still answers.
constexpr int kProbeMs = 1000;

struct OperationUnref
{
    void operator()(pa_operation* op) const noexcept { pa_operation_unref(op); }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

/// Releases a stream with the connection's lock held: after it, none of the owner's callbacks runs. A stream
/// whose creation the server has not answered yet cannot be disconnected; it leaves the server as soon as
/// the answer comes, and goes then.
struct StreamRelease
{
    void operator()(pa_stream* s) const noexcept
    {
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        if (pa_stream_get_state(s) == PA_STREAM_CREATING)
        {
            pa_stream_set_state_callback(s, &StreamRelease::OnLateState, nullptr);
            return;
        }
        pa_stream_set_state_callback(s, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            pa_stream_disconnect(s);
        pa_stream_unref(s);
    }

    static void OnLateState(pa_stream* s, void*)
    {
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_READY)
            pa_stream_disconnect(s);
        else if (!PA_STREAM_IS_GOOD(state))
        {
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
        }
    }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamRelease>;

struct LoopRelease
{
    void operator()(pa_threaded_mainloop* loop) const noexcept
    {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

/// Releases a context with the lock of its main loop held (or with the loop stopped).
struct ContextRelease
{
    void operator()(pa_context* c) const noexcept
    {
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};

/// A connection to one server that keeps itself up: it connects on its own main loop thread, asks the
/// server something cheap every second, counts the server as gone when it leaves a question unanswered
/// for kStallMs, and connects again with back-off when the server died, went away or stops answering.
/// A connection that watches sources keeps the capture sources, their volume and mute and the default
/// source as state, followed through the server's subscription events; readers get that state at once
/// and never wait for the server. Only a connection that watches sources announces device and control
/// changes; one of them is enough.
class Connection
{
public:
    /// Starts connecting to `server` (empty: the default one) and returns at once; null only when no main
    /// loop can be made. The main loop's thread is started, and the server asked for, on a thread of the
    /// thread starter when the caller is the user-interface thread: a thread's start waits for the dynamic
    /// loader, and the connection's first steps read the client's configuration and cookie files. Until
    /// then the connection is not ready. Each context is made (the client's configuration read) without the
    /// main loop's lock, which the user-interface thread takes: the first by the thread that starts the
    /// loop, the later ones by the connection's connector thread, which the main loop's thread asks.
    static std::shared_ptr<Connection> Start(const std::string& server, bool watchSources = true);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Holds the main loop's lock: every call on the context or its streams needs it. Never on the main
    /// loop's thread.
    class Lock
    {
    public:
        explicit Lock(Connection& c) : m_loop(c.m_loop.get()) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    /// Under the lock; another context after each reconnection.
    pa_context* Context() const noexcept { return m_context.get(); }
    pa_threaded_mainloop* Loop() const noexcept { return m_loop.get(); }
    const std::string& Server() const noexcept { return m_server; }
    /// Stops the main loop's thread, or keeps it from starting when its start is still to come: no callback
    /// of the connection runs after it. Not on the main loop's thread.
    void StopLoop();
    /// Under the lock: connected, and the server answers.
    bool IsReady() const noexcept;

    /// Under the lock, never on the main loop's thread: waits until `done` holds, at most `timeoutMs`.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kServerTimeoutMs);
    /// Wakes every waiter (from main loop callbacks).
    void Signal() noexcept { pa_threaded_mainloop_signal(m_loop.get(), 0); }

    /// Waits for the server's first answer (for a watching connection: its sources are known), at most
    /// `timeoutMs`, once in the connection's life: after the first answer, a failure or one wait that ran
    /// out, it returns at once. Not under the lock.
    void AwaitFirstAnswer(int timeoutMs = kServerTimeoutMs);
    /// What the user-interface thread does instead: it never waits, reads the state as it is (nothing
    /// before the first answer), and the sources the first answer brings are announced as arrivals. Not
    /// under the lock.
    void LookWithoutWaiting();

    /// The capture sources in the server's index order; empty while the server is gone or not answering.
    /// Not under the lock.
    std::vector<SourceInfo> Sources() const;
    /// A capture source by its server name.
    std::optional<SourceInfo> Source(const std::string& name) const;
    /// The server's default source name, empty when unknown.
    std::string DefaultSourceName() const;

    /// Hands a volume (per channel, the source's channel count) or a mute change to the connection's writer
    /// and returns: the state takes the new value at once, the writer sends the changes to the server in the
    /// order they were made, keeping them while the server does not answer, and the server's answer
    /// corrects the state. False when the source is not known (none is while the server does not answer).
    /// Not under the lock; never waits, on any thread.
    bool SendVolume(const std::string& name, const std::vector<std::uint32_t>& volume);
    bool SendMute(const std::string& name, bool muted);

private:
    struct Entry
    {
        SourceInfo info;
        bool capture = false;
    };
    // One volume or mute change on its way; its answer callback gets it.
    struct Write
    {
        Connection* connection;
        std::string source;
    };
    // One volume or mute change not sent yet.
    struct Change
    {
        std::string source;
        bool mute = false;
        std::vector<std::uint32_t> volume; // for a volume change
        bool muted = false;                // for a mute change
    };

    using ContextPtr = std::unique_ptr<pa_context, ContextRelease>;
    // Asks for the next context; shared by the connection and its connector thread, which may outlive it.
    struct Connector
    {
        std::mutex lock;
        std::condition_variable wake;
        bool wanted = false;                       // under lock
        std::chrono::steady_clock::time_point due; // under lock: when the next try is
        bool quit = false;                         // under lock
        bool running = false; // set before the first context is connected; then only read
    };

    Connection(std::string server, bool watchSources);
    /// Starts the main loop's thread and the connection to the server, unless StopLoop came first; false
    /// when the thread could not be started.
    bool StartLoop();
    /// A new context on the main loop, not connected: it reads the client's configuration files (and asks
    /// the X server for its properties). Without the lock, on any thread but the window's.
    ContextPtr NewContext();
    /// The connector's thread: makes a context whenever the main loop's thread asks for one, and connects
    /// it under the lock.
    static void RunConnector(std::shared_ptr<Connector> connector, std::weak_ptr<Connection> connection);

    // Main loop thread (or under the lock before the loop runs callbacks for this context).
    /// Takes `fresh` as the context and connects it to the server.
    void Connect(ContextPtr fresh);
    /// Drops the context and makes and connects a new one, when no connector's thread runs.
    void Reconnect();
    void DropContext();
    void ScheduleReconnect();
    void OnReady();
    void OnGone();
    void OnProbeTick();
    void Refresh();
    void Track(const pa_source_info& info);
    void MarkFirstAnswer();
    void SetAnswering(bool answering);
    static void OnState(pa_context* c, void* self);
    static void OnSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* self);
    static void OnServerInfo(pa_context* c, const pa_server_info* info, void* self);
    static void OnWriteDone(pa_context* c, int success, void* write);
    static void OnTimer(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* self);
    void ArmTimer(pa_time_event*& timer, pa_usec_t afterUs);
    void DisarmTimer(pa_time_event* timer);
    /// Whether a change of ours to the source is still to be sent or answered. Under the lock.
    bool HasPendingWrite(const std::string& source) const;
    /// The capture source of that server name in the state, or null. Under m_stateLock.
    Entry* CaptureEntry(const std::string& name);
    /// Queues a change for the writer, starting the writer when it is the first. Under m_stateLock, so that
    /// no answer of the server replaces the state's new value before the change counts as pending.
    void Queue(Change change);
    /// The writer's thread: sends the queued changes in order whenever the server answers.
    void RunWriter();
    /// Asks the server for one change. False when the operation could not be started. Under the lock.
    bool StartWrite(const Change& change);
    /// Wakes the writer (the server answers again, or a change came).
    void WakeWriter();

    const std::string m_server;
    const bool m_watch;
    std::weak_ptr<Connection> m_self;
    const std::shared_ptr<Connector> m_connector = std::make_shared<Connector>();
    std::unique_ptr<pa_threaded_mainloop, LoopRelease> m_loop;
    ContextPtr m_context; // replaced under the lock; null while the connector makes the next one

    // The main loop's thread: its start and its stop may come from two threads.
    enum class Run
    {
        NotStarted,
        Starting,
        Running,
        Stopped,
    };
    std::mutex m_runLock;
    Run m_run = Run::NotStarted; // under m_runLock

    // Main loop thread only (or under the lock).
    pa_time_event* m_reconnectTimer = nullptr;
    pa_time_event* m_connectDeadline = nullptr;
    pa_time_event* m_probeTimer = nullptr;
    int m_backoffMs = 0;
    bool m_ready = false;     // the context is connected
    bool m_answering = false; // and the server answered its last question in time
    bool m_probing = false;
    pa_usec_t m_probeSentUs = 0;
    bool m_refreshing = false;
    std::map<std::uint32_t, Entry> m_fetched; // the list a refresh is collecting
    std::list<Write> m_writes;                // sent, not answered yet

    // The changes not sent yet, in order, and the writer that sends them. Lock order: the main loop's lock,
    // m_stateLock, m_changeLock.
    mutable std::mutex m_changeLock;
    std::condition_variable m_changeWake;
    std::deque<Change> m_changes;      // under m_changeLock
    bool m_writerQuit = false;         // under m_changeLock
    platform::JoinableThread m_writer; // started under m_changeLock

    // The state readers see.
    mutable std::mutex m_stateLock;
    std::condition_variable m_firstAnswered;
    bool m_firstAnswerDone = false;       // under m_stateLock
    bool m_firstWaitRanOut = false;       // under m_stateLock: a wait for the first answer ran out
    bool m_seenBeforeFirstAnswer = false; // under m_stateLock: someone saw the state before the first answer
    std::map<std::uint32_t, Entry> m_sources; // under m_stateLock; written on the main loop thread
    std::string m_defaultSource;              // under m_stateLock
};

/// The process's watching connection to the server named by PULSE_SERVER now (a new one when that
/// changed); null when no main loop can be made. On a worker it waits once for the first answer of a new
/// connection; on the user-interface thread it never waits.
std::shared_ptr<Connection> Current();

/// Raised on the main loop's thread; they only post.
void NotifyDeviceListChanged();
void NotifySourceControlsChanged(const std::string& sourceName, bool volumeChanged, bool muteChanged);

SourceInfo ToSourceInfo(const pa_source_info& info);
bool IsCaptureSource(const pa_source_info& info);
} // namespace platform::wave::detail
