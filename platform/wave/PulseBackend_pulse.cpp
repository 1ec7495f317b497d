#include "MMSystem.h"
#include "PulseBackend.h"
#include "PulseConnection.h"

#include "platform/win/AsciiCase.h"
#include "platform/win/Blocking.h"
#include "platform/win/Thread.h"
#include "platform/window/Extras.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::wave
{
namespace detail
{
namespace
{
constexpr pa_usec_t kWaitTickUs = 50 * 1000;
constexpr int kFirstBackoffMs = 250;
constexpr int kLongestBackoffMs = 4000;

// Four lower-case hex digits, or empty when `id` is not a 16-bit hex number.
std::string NormaliseUsbId(const char* id)
{
    if (!id)
        return {};
    std::string s = id;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.erase(0, 2);
    if (s.empty() || s.size() > 4)
        return {};
    for (char& ch : s)
    {
        if (!std::isxdigit(static_cast<unsigned char>(ch)))
            return {};
        ch = platform::AsciiLower(ch);
    }
    return std::string(4 - s.size(), '0') + s;
}

std::string Property(const pa_proplist* props, const char* key)
{
    const char* v = props ? pa_proplist_gets(props, key) : nullptr;
    return v ? v : "";
}

/// Reads the client's cookie where the server library looks for it first (PULSE_COOKIE, else the user's
/// configuration folder, else the home folder), and drops it. The library reads it again as its socket
/// connects, on the main loop's thread with the loop's lock held: a folder that does not answer holds the
/// caller here instead, without the lock. A few bytes at most, from a file that may be anything.
void ReadCookieAhead()
{
    std::vector<std::string> places;
    const char* cookie = std::getenv("PULSE_COOKIE");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (cookie && *cookie)
        places.emplace_back(cookie);
    else
    {
        if (config && *config)
            places.push_back(std::string(config) + "/pulse/cookie");
        else if (home && *home)
            places.push_back(std::string(home) + "/.config/pulse/cookie");
        if (home && *home)
            places.push_back(std::string(home) + "/.pulse-cookie");
    }
    for (const std::string& place : places)
    {
        AssertMayBlock(BlockingKind::FileSystem, "pulse cookie read ahead");
        const int fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            continue;
        char bytes[256];
        const bool read = ::read(fd, bytes, sizeof bytes) >= 0;
        ::close(fd);
        if (read)
            return;
    }
}

/// Looks up the server's socket where `server` (empty: the user's default server) places it, as the server
/// library's connect does with the loop's lock held: a folder on the way that does not answer holds the
/// caller here instead.
void LookUpSocketAhead(const std::string& server)
{
    std::vector<std::string> places;
    if (server.empty())
    {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
            places.push_back(std::string(runtime) + "/pulse/native");
    }
    else
    {
        std::istringstream names(server);
        for (std::string name; names >> name;)
        {
            if (name.rfind("unix:", 0) == 0)
                name.erase(0, 5);
            if (!name.empty() && name.front() == '/')
                places.push_back(name);
        }
    }
    for (const std::string& place : places)
    {
        AssertMayBlock(BlockingKind::FileSystem, "pulse socket look-up ahead");
        struct stat status;
        ::stat(place.c_str(), &status);
    }
}

template <class Map> std::set<std::string> CaptureNames(const Map& sources)
{
    std::set<std::string> names;
    for (const auto& [index, entry] : sources)
    {
        if (entry.capture)
            names.insert(entry.info.name);
    }
    return names;
}
} // namespace

Connection::Connection(std::string server, bool watchSources)
    : m_server(std::move(server)), m_watch(watchSources)
{
}

Connection::~Connection()
{
    {
        // The connector's thread ends by itself, once a context it may be making has been made.
        std::lock_guard held(m_connector->lock);
        m_connector->quit = true;
    }
    m_connector->wake.notify_all();
    {
        std::lock_guard held(m_changeLock);
        m_writerQuit = true;
    }
    m_changeWake.notify_all();
    // Changes not sent by now go with the connection, as those sent and not answered go with its context.
    // The writer never waits for the server with the main loop's lock held; its end is a short wait.
    if (m_writer.Joinable())
    {
        AssertMayBlock(BlockingKind::ThreadJoin, "pulse writer join");
        m_writer.Join();
    }
    // No callback runs once the loop has stopped; the context and timers go without its lock. The loop's
    // start, when it was handed to another thread, holds the connection until it has returned.
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop.get());
    m_context.reset();
    m_writes.clear();
}

std::shared_ptr<Connection> Connection::Start(const std::string& server, bool watchSources)
{
    std::shared_ptr<Connection> c(new Connection(server, watchSources));
    c->m_self = c;
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop)
        return nullptr;
    pa_threaded_mainloop_set_name(loop, "pulse-wave");
    c->m_loop.reset(loop);
    if (!platform::window::IsUserInterfaceThread())
        return c->StartLoop() ? c : nullptr;
    // The user-interface thread waits neither for the loader nor for the files the first connection reads:
    // the loop starts on a thread of the starter, and whoever looks meanwhile finds the server not ready.
    const std::weak_ptr<Connection> starting = c;
    if (!platform::StartThread(
            [starting]
            {
                if (const auto connection = starting.lock())
                    connection->StartLoop();
            }))
        return nullptr;
    return c;
}

bool Connection::StartLoop()
{
    {
        std::lock_guard held(m_runLock);
        if (m_run != Run::NotStarted)
            return m_run != Run::Stopped;
        m_run = Run::Starting;
    }
    AssertMayBlock(BlockingKind::ThreadStart, "pulse main loop start");
    const bool started = pa_threaded_mainloop_start(Loop()) >= 0;
    bool stoppedMeanwhile = false;
    {
        std::lock_guard held(m_runLock);
        stoppedMeanwhile = m_run == Run::Stopped;
        m_run = started && !stoppedMeanwhile ? Run::Running : Run::Stopped;
    }
    if (started && stoppedMeanwhile)
        pa_threaded_mainloop_stop(Loop());
    if (!started || stoppedMeanwhile)
    {
        // Nobody waits for an answer that cannot come.
        MarkFirstAnswer();
        return started;
    }
    // Without a connector the main loop's thread makes the later contexts itself.
    m_connector->running =
        platform::StartThread([connector = m_connector, self = m_self] { RunConnector(connector, self); });
    ReadCookieAhead();
    LookUpSocketAhead(m_server);
    ContextPtr fresh = NewContext();
    Lock lock(*this);
    Connect(std::move(fresh));
    return true;
}

Connection::ContextPtr Connection::NewContext()
{
    AssertMayBlock(BlockingKind::FileSystem, "pulse client configuration");
    return ContextPtr(pa_context_new(pa_threaded_mainloop_get_api(Loop()), "Brevicam audio"));
}

void Connection::RunConnector(std::shared_ptr<Connector> connector, std::weak_ptr<Connection> connection)
{
    pthread_setname_np(pthread_self(), "pulse-connect");
    for (;;)
    {
        {
            std::unique_lock held(connector->lock);
            // The back-off is waited here, so that the main loop's thread wakes once for each try, as the
            // connection's events change.
            connector->wake.wait(held, [&] { return connector->quit || connector->wanted; });
            while (!connector->quit && std::chrono::steady_clock::now() < connector->due)
                connector->wake.wait_until(held, connector->due);
            if (connector->quit)
                return;
            connector->wanted = false;
        }
        const auto self = connection.lock();
        if (!self)
            return;
        ReadCookieAhead();
        LookUpSocketAhead(self->m_server);
        ContextPtr fresh = self->NewContext();
        Lock lock(*self);
        // A context made for a connection whose loop has stopped meanwhile goes unconnected.
        bool stopped = false;
        {
            std::lock_guard held(self->m_runLock);
            stopped = self->m_run != Run::Running;
        }
        if (!stopped)
        {
            self->DropContext();
            self->Connect(std::move(fresh));
        }
        fresh.reset();
    }
}

void Connection::Reconnect()
{
    DropContext();
    Connect(NewContext());
}

void Connection::StopLoop()
{
    bool running = false;
    {
        std::lock_guard held(m_runLock);
        running = m_run == Run::Running;
        // A start under way sees this and stops the loop itself, before it connects: no callback of ours
        // is registered with the loop meanwhile.
        m_run = Run::Stopped;
    }
    if (running)
        pa_threaded_mainloop_stop(Loop());
    MarkFirstAnswer();
}

void Connection::ArmTimer(pa_time_event*& timer, pa_usec_t afterUs)
{
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(Loop());
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), afterUs);
    if (timer)
        api->time_restart(timer, &tv);
    else
        timer = api->time_new(api, &tv, &Connection::OnTimer, this);
}

void Connection::DisarmTimer(pa_time_event* timer)
{
    if (timer)
        pa_threaded_mainloop_get_api(Loop())->time_restart(timer, nullptr);
}

void Connection::Connect(ContextPtr fresh)
{
    m_ready = false;
    m_context = std::move(fresh);
    pa_context* context = Context();
    if (!context)
    {
        ScheduleReconnect();
        return;
    }
    pa_context_set_state_callback(context, &Connection::OnState, this);
    // Never start a server of our own: no server means no devices.
    if (pa_context_connect(context, m_server.empty() ? nullptr : m_server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
    {
        OnGone();
        ScheduleReconnect();
        return;
    }
    // A server whose process is stopped accepts the socket but never answers the handshake.
    ArmTimer(m_connectDeadline, static_cast<pa_usec_t>(kStallMs) * 1000);
}

void Connection::DropContext()
{
    // Changes on their way went with the context: their answers never come.
    m_context.reset();
    m_writes.clear();
    m_ready = false;
}

void Connection::ScheduleReconnect()
{
    m_backoffMs = m_backoffMs == 0 ? kFirstBackoffMs : std::min(m_backoffMs * 2, kLongestBackoffMs);
    if (!m_connector->running)
    {
        ArmTimer(m_reconnectTimer, static_cast<pa_usec_t>(m_backoffMs) * 1000);
        return;
    }
    {
        std::lock_guard held(m_connector->lock);
        m_connector->wanted = true;
        m_connector->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_backoffMs);
    }
    m_connector->wake.notify_all();
}

void Connection::OnTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* userdata)
{
    auto* self = static_cast<Connection*>(userdata);
    if (e == self->m_reconnectTimer)
        self->Reconnect();
    else if (e == self->m_connectDeadline)
    {
        if (self->m_context && !self->m_ready)
        {
            self->DropContext();
            self->OnGone();
            self->ScheduleReconnect();
        }
    }
    else if (e == self->m_probeTimer)
    {
        self->OnProbeTick();
        // Only a connected server is asked; the next connection starts the questions again.
        if (self->m_context && self->m_ready)
            self->ArmTimer(self->m_probeTimer, static_cast<pa_usec_t>(kProbeMs) * 1000);
    }
    // Any other timer is a waiter's tick.
    self->Signal();
}

bool Connection::IsReady() const noexcept
{
    return m_context && m_ready && m_answering;
}

bool Connection::WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    if (pa_threaded_mainloop_in_thread(Loop()))
        return false;
    const pa_usec_t deadline = pa_rtclock_now() + static_cast<pa_usec_t>(timeoutMs) * 1000;
    // A steady tick rather than one event at the deadline: the waiter rechecks the clock each time.
    pa_time_event* tick = nullptr;
    bool ok = false;
    if (timeoutMs > 0)
        AssertMayBlock(BlockingKind::SoundServer, "pulse WaitUntil");
    while (!(ok = done()) && pa_rtclock_now() < deadline)
    {
        ArmTimer(tick, kWaitTickUs);
        pa_threaded_mainloop_wait(Loop());
    }
    if (tick)
        pa_threaded_mainloop_get_api(Loop())->time_free(tick);
    return ok;
}

void Connection::OnState(pa_context* c, void* userdata)
{
    auto* self = static_cast<Connection*>(userdata);
    if (c != self->Context())
        return;
    const auto state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY)
    {
        self->DisarmTimer(self->m_connectDeadline);
        self->m_ready = true;
        self->m_backoffMs = 0;
        self->ArmTimer(self->m_probeTimer, static_cast<pa_usec_t>(kProbeMs) * 1000);
        self->OnReady();
    }
    else if (!PA_CONTEXT_IS_GOOD(state))
    {
        self->m_ready = false;
        self->DisarmTimer(self->m_connectDeadline);
        self->OnGone();
        self->ScheduleReconnect();
    }
    self->Signal();
}

void Connection::OnReady()
{
    m_answering = true;
    m_probing = false;
    WakeWriter();
    if (!m_watch)
    {
        MarkFirstAnswer();
        return;
    }
    pa_context_set_subscribe_callback(Context(), &Connection::OnSubscription, this);
    if (pa_operation* op = pa_context_subscribe(
            Context(),
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            nullptr, nullptr))
        pa_operation_unref(op);
    Refresh();
}

void Connection::OnGone()
{
    m_answering = false;
    m_probing = false;
    m_refreshing = false;
    bool hadCapture = false;
    {
        std::lock_guard held(m_stateLock);
        hadCapture = !CaptureNames(m_sources).empty();
        m_sources.clear();
    }
    MarkFirstAnswer();
    // The server went away or stopped answering: every device we knew of is gone for us.
    if (hadCapture)
        NotifyDeviceListChanged();
    Signal();
}

void Connection::OnProbeTick()
{
    if (!m_context || !m_ready)
        return;
    if (m_probing)
    {
        if (m_answering && pa_rtclock_now() - m_probeSentUs > static_cast<pa_usec_t>(kStallMs) * 1000)
        {
            // Still connected: the answer, when it comes, brings the state back.
            OnGone();
            m_probing = true;
        }
        return;
    }
    if (pa_operation* op = pa_context_get_server_info(Context(), &Connection::OnServerInfo, this))
    {
        pa_operation_unref(op);
        m_probing = true;
        m_probeSentUs = pa_rtclock_now();
    }
}

void Connection::OnServerInfo(pa_context* c, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<Connection*>(userdata);
    if (c != self->Context())
        return;
    self->m_probing = false;
    if (info && self->m_watch)
    {
        std::lock_guard held(self->m_stateLock);
        self->m_defaultSource = info->default_source_name ? info->default_source_name : "";
    }
    if (!self->m_answering && self->m_ready)
    {
        self->m_answering = true;
        self->Refresh();
        self->WakeWriter();
    }
    self->Signal();
}

void Connection::Refresh()
{
    if (!m_watch || m_refreshing)
        return;
    m_refreshing = true;
    m_fetched.clear();
    if (pa_operation* op = pa_context_get_server_info(Context(), &Connection::OnServerInfo, this))
        pa_operation_unref(op);
    pa_operation* op = pa_context_get_source_info_list(
        Context(),
        [](pa_context* c, const pa_source_info* info, int eol, void* userdata)
        {
            auto* self = static_cast<Connection*>(userdata);
            if (c != self->Context() || !self->m_refreshing)
                return;
            if (eol == 0)
            {
                if (info)
                    self->m_fetched[info->index] = {ToSourceInfo(*info), IsCaptureSource(*info)};
                return;
            }
            self->m_refreshing = false;
            if (eol < 0)
            {
                self->MarkFirstAnswer();
                return;
            }
            bool announce = false;
            {
                std::lock_guard held(self->m_stateLock);
                for (auto& [index, entry] : self->m_fetched)
                {
                    const auto old = self->m_sources.find(index);
                    // A change of ours still on its way is newer than what the list says.
                    if (old != self->m_sources.end() && old->second.info.name == entry.info.name &&
                        self->HasPendingWrite(entry.info.name))
                    {
                        entry.info.volume = old->second.info.volume;
                        entry.info.muted = old->second.info.muted;
                    }
                }
                const bool changed = CaptureNames(self->m_sources) != CaptureNames(self->m_fetched);
                // The first list is no news, unless someone has already been told there was none.
                announce = changed && (self->m_firstAnswerDone || self->m_seenBeforeFirstAnswer);
                self->m_sources.swap(self->m_fetched);
            }
            self->m_fetched.clear();
            self->MarkFirstAnswer();
            if (announce)
                NotifyDeviceListChanged();
            self->Signal();
        },
        this);
    if (op)
        pa_operation_unref(op);
    else
        m_refreshing = false;
}

void Connection::MarkFirstAnswer()
{
    {
        std::lock_guard held(m_stateLock);
        m_firstAnswerDone = true;
    }
    m_firstAnswered.notify_all();
}

void Connection::AwaitFirstAnswer(int timeoutMs)
{
    std::unique_lock held(m_stateLock);
    if (timeoutMs > 0 && !m_firstAnswerDone && !m_firstWaitRanOut)
        AssertMayBlock(BlockingKind::SoundServer, "pulse first answer");
    if (!m_firstAnswered.wait_for(held, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_firstAnswerDone || m_firstWaitRanOut; }))
    {
        m_firstWaitRanOut = true;
        m_seenBeforeFirstAnswer = true;
    }
}

void Connection::LookWithoutWaiting()
{
    std::lock_guard held(m_stateLock);
    // The sources the first answer brings are then news to whoever looked, and are announced as arrivals.
    if (!m_firstAnswerDone)
        m_seenBeforeFirstAnswer = true;
}

void Connection::OnSubscription(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                                void* userdata)
{
    auto* self = static_cast<Connection*>(userdata);
    if (c != self->Context() || !self->m_answering)
        return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
    {
        if (pa_operation* op = pa_context_get_server_info(c, &Connection::OnServerInfo, self))
            pa_operation_unref(op);
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE)
    {
        bool capture = false;
        {
            std::lock_guard held(self->m_stateLock);
            const auto it = self->m_sources.find(index);
            if (it == self->m_sources.end())
                return;
            capture = it->second.capture;
            self->m_sources.erase(it);
        }
        if (capture)
            NotifyDeviceListChanged();
        return;
    }
    pa_operation* op = pa_context_get_source_info_by_index(
        c, index,
        [](pa_context* context, const pa_source_info* info, int eol, void* data)
        {
            auto* connection = static_cast<Connection*>(data);
            if (eol == 0 && info && context == connection->Context())
                connection->Track(*info);
        },
        self);
    if (op)
        pa_operation_unref(op);
}

bool Connection::HasPendingWrite(const std::string& source) const
{
    if (std::any_of(m_writes.begin(), m_writes.end(), [&](const Write& w) { return w.source == source; }))
        return true;
    std::lock_guard held(m_changeLock);
    return std::any_of(m_changes.begin(), m_changes.end(),
                       [&](const Change& c) { return c.source == source; });
}

void Connection::Track(const pa_source_info& info)
{
    if (!m_answering)
        return;
    Entry now{ToSourceInfo(info), IsCaptureSource(info)};
    bool listChanged = false;
    bool volumeChanged = false;
    bool muteChanged = false;
    {
        std::lock_guard held(m_stateLock);
        const auto it = m_sources.find(info.index);
        if (it == m_sources.end())
        {
            listChanged = now.capture;
            m_sources.emplace(info.index, std::move(now));
        }
        else
        {
            if (HasPendingWrite(now.info.name))
            {
                now.info.volume = it->second.info.volume;
                now.info.muted = it->second.info.muted;
            }
            listChanged = it->second.capture != now.capture || it->second.info.name != now.info.name;
            volumeChanged = AverageVolume(it->second.info.volume) != AverageVolume(now.info.volume);
            muteChanged = it->second.info.muted != now.info.muted;
            it->second = std::move(now);
            if (!it->second.capture)
                volumeChanged = muteChanged = false;
        }
    }
    if (listChanged)
        NotifyDeviceListChanged();
    if (volumeChanged || muteChanged)
        NotifySourceControlsChanged(info.name ? info.name : "", volumeChanged, muteChanged);
}

std::vector<SourceInfo> Connection::Sources() const
{
    std::vector<SourceInfo> list;
    std::lock_guard held(m_stateLock);
    for (const auto& [index, entry] : m_sources)
    {
        if (entry.capture)
            list.push_back(entry.info);
    }
    return list;
}

std::optional<SourceInfo> Connection::Source(const std::string& name) const
{
    std::lock_guard held(m_stateLock);
    for (const auto& [index, entry] : m_sources)
    {
        if (entry.capture && entry.info.name == name)
            return entry.info;
    }
    return std::nullopt;
}

std::string Connection::DefaultSourceName() const
{
    std::lock_guard held(m_stateLock);
    return m_defaultSource;
}

bool Connection::SendVolume(const std::string& name, const std::vector<std::uint32_t>& volume)
{
    if (volume.empty() || volume.size() > PA_CHANNELS_MAX)
        return false;
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    cv.channels = static_cast<std::uint8_t>(volume.size());
    for (unsigned i = 0; i < cv.channels; ++i)
        cv.values[i] = std::min<std::uint32_t>(volume[i], PA_VOLUME_MAX);
    if (!pa_cvolume_valid(&cv))
        return false;
    bool changed = false;
    {
        std::lock_guard held(m_stateLock);
        Entry* source = CaptureEntry(name);
        if (!source || source->info.channels != cv.channels)
            return false;
        // The slider shows what was asked for at once; the server's answer corrects it.
        std::vector<std::uint32_t> asked(cv.values, cv.values + cv.channels);
        changed = AverageVolume(source->info.volume) != AverageVolume(asked);
        source->info.volume = asked;
        Queue({name, false, std::move(asked), false});
    }
    if (changed)
        NotifySourceControlsChanged(name, true, false);
    return true;
}

bool Connection::SendMute(const std::string& name, bool muted)
{
    bool changed = false;
    {
        std::lock_guard held(m_stateLock);
        Entry* source = CaptureEntry(name);
        if (!source)
            return false;
        changed = source->info.muted != muted;
        source->info.muted = muted;
        Queue({name, true, {}, muted});
    }
    if (changed)
        NotifySourceControlsChanged(name, false, true);
    return true;
}

Connection::Entry* Connection::CaptureEntry(const std::string& name)
{
    const auto it =
        std::find_if(m_sources.begin(), m_sources.end(),
                     [&](const auto& s) { return s.second.capture && s.second.info.name == name; });
    return it == m_sources.end() ? nullptr : &it->second;
}

void Connection::Queue(Change change)
{
    {
        std::lock_guard held(m_changeLock);
        if (m_writerQuit)
            return;
        m_changes.push_back(std::move(change));
        // Started by the thread starter: a volume change made on the window's thread never waits for a
        // library that another thread loads.
        if (!m_writer.Joinable() && !m_writer.Start([this] { RunWriter(); }))
        {
            // No thread to be had: the change stays in the state until the server's next answer.
            m_changes.clear();
            return;
        }
    }
    m_changeWake.notify_all();
}

void Connection::WakeWriter()
{
    {
        std::lock_guard held(m_changeLock);
    }
    m_changeWake.notify_all();
}

void Connection::RunWriter()
{
    pthread_setname_np(pthread_self(), "pulse-writes");
    // Looked at again this often while the server does not answer, besides being woken when it does.
    constexpr auto kUnansweredLook = std::chrono::milliseconds(100);
    std::unique_lock held(m_changeLock);
    for (;;)
    {
        m_changeWake.wait(held, [&] { return m_writerQuit || !m_changes.empty(); });
        if (m_writerQuit)
            return;
        held.unlock();
        bool sent = false;
        {
            // The main loop's lock first: no answer of the server is handled between the change leaving the
            // queue and its being counted as sent.
            Lock lock(*this);
            std::lock_guard changes(m_changeLock);
            if (IsReady() && !m_changes.empty())
            {
                const Change change = std::move(m_changes.front());
                m_changes.pop_front();
                // One the server's context refuses is dropped: sending it again would be refused again.
                StartWrite(change);
                sent = true;
            }
        }
        held.lock();
        if (!sent && !m_writerQuit)
            m_changeWake.wait_for(held, kUnansweredLook);
    }
}

bool Connection::StartWrite(const Change& change)
{
    m_writes.push_back({this, change.source});
    void* write = &m_writes.back();
    pa_operation* op = nullptr;
    if (change.mute)
        op = pa_context_set_source_mute_by_name(Context(), change.source.c_str(), change.muted ? 1 : 0,
                                                &Connection::OnWriteDone, write);
    else
    {
        pa_cvolume cv;
        pa_cvolume_init(&cv);
        cv.channels = static_cast<std::uint8_t>(change.volume.size());
        std::copy(change.volume.begin(), change.volume.end(), cv.values);
        op = pa_context_set_source_volume_by_name(Context(), change.source.c_str(), &cv,
                                                  &Connection::OnWriteDone, write);
    }
    if (!op)
    {
        m_writes.pop_back();
        return false;
    }
    pa_operation_unref(op);
    return true;
}

void Connection::OnWriteDone(pa_context* c, int, void* userdata)
{
    auto* write = static_cast<Write*>(userdata);
    Connection* self = write->connection;
    const std::string source = write->source;
    self->m_writes.remove_if([&](const Write& w) { return &w == write; });
    if (c != self->Context() || self->HasPendingWrite(source))
        return;
    // The last change of ours has been answered: what the server has now is the truth, whether it took the
    // change, changed it, or refused it.
    pa_operation* op = pa_context_get_source_info_by_name(
        c, source.c_str(),
        [](pa_context* context, const pa_source_info* info, int eol, void* data)
        {
            auto* connection = static_cast<Connection*>(data);
            if (eol == 0 && info && context == connection->Context())
                connection->Track(*info);
        },
        self);
    if (op)
        pa_operation_unref(op);
}

namespace
{
/// The process's watching connection. Never destroyed: the program ends the connection itself (its thread
/// posts to windows) before the static objects go, and after that no connection is made again.
struct CurrentConnection
{
    std::mutex lock;
    std::shared_ptr<Connection> connection; // under lock
    bool ended = false;                     // under lock
};

CurrentConnection& TheCurrentConnection()
{
    static CurrentConnection* const current = new CurrentConnection;
    return *current;
}

/// The process's watching connection to the server PULSE_SERVER names now, started when there is none;
/// never waits.
std::shared_ptr<Connection> Started()
{
    CurrentConnection& current = TheCurrentConnection();
    std::lock_guard guard(current.lock);
    // Read under the lock: a caller that read the name before it changed never replaces a connection to
    // the server it names now.
    const char* env = std::getenv("PULSE_SERVER");
    const std::string server = env ? env : "";
    if (current.ended)
        return nullptr;
    if (!current.connection || current.connection->Server() != server)
    {
        current.connection.reset();
        current.connection = Connection::Start(server);
    }
    return current.connection;
}
} // namespace

std::shared_ptr<Connection> Current()
{
    const auto c = Started();
    // The user-interface thread never waits for the server: it reads what is known (nothing before the
    // first answer), and the sources found later are announced as arrivals. Workers may wait.
    if (c && platform::window::IsUserInterfaceThread())
        c->LookWithoutWaiting();
    else if (c)
        c->AwaitFirstAnswer();
    return c;
}

bool IsCaptureSource(const pa_source_info& info)
{
    return info.monitor_of_sink == PA_INVALID_INDEX;
}

SourceInfo ToSourceInfo(const pa_source_info& info)
{
    SourceInfo s;
    s.index = info.index;
    s.name = info.name ? info.name : "";
    s.description = info.description ? info.description : s.name;
    s.vendorId = NormaliseUsbId(pa_proplist_gets(info.proplist, "device.vendor.id"));
    s.productId = NormaliseUsbId(pa_proplist_gets(info.proplist, "device.product.id"));
    if (s.vendorId.empty() || s.productId.empty())
    {
        s.vendorId.clear();
        s.productId.clear();
    }
    s.serial = Property(info.proplist, "device.serial");
    if (s.serial.empty())
        s.serial = Property(info.proplist, "device.bus_path");
    s.rate = info.sample_spec.rate;
    s.channels = info.sample_spec.channels;
    s.volume.assign(info.volume.values, info.volume.values + info.volume.channels);
    s.muted = info.mute != 0;
    return s;
}
} // namespace detail

using detail::Connection;

namespace
{
/// Stops the current connection's thread; `forGood` keeps the layer from making another.
void EndCurrentConnection(bool forGood)
{
    std::shared_ptr<Connection> ending;
    {
        detail::CurrentConnection& current = detail::TheCurrentConnection();
        std::lock_guard guard(current.lock);
        current.ended = forGood;
        ending = std::move(current.connection);
    }
    // Its main loop's thread ends here, also while a stream of the connection is still held somewhere: no
    // callback of the connection runs after this.
    if (ending)
    {
        // The loop's thread may be reading the client's files as it connects again.
        AssertMayBlock(BlockingKind::ThreadJoin, "pulse main loop stop");
        ending->StopLoop();
    }
}
} // namespace

void EndSoundServerConnection()
{
    {
        detail::CurrentConnection& current = detail::TheCurrentConnection();
        std::lock_guard guard(current.lock);
        current.ended = true;
    }
    SetWindowPoster(nullptr);
    EndCurrentConnection(true);
}

void ResetSoundServerConnection()
{
    EndCurrentConnection(false);
}

void ConnectSoundServer()
{
    detail::Started();
}

std::vector<SourceInfo> ListCaptureSources()
{
    const auto c = detail::Current();
    return c ? c->Sources() : std::vector<SourceInfo>{};
}

std::optional<SourceInfo> DefaultCaptureSource()
{
    const auto c = detail::Current();
    if (!c)
        return std::nullopt;
    const auto list = c->Sources();
    if (list.empty())
        return std::nullopt;
    const std::string defaultName = c->DefaultSourceName();
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const SourceInfo& s) { return s.name == defaultName; });
    return it != list.end() ? *it : list.front();
}

std::optional<SourceInfo> FindCaptureSource(const std::string& name)
{
    const auto c = detail::Current();
    if (!c || name.empty())
        return std::nullopt;
    return c->Source(name);
}

bool SetSourceVolume(const std::string& name, std::uint32_t volume)
{
    const auto c = detail::Current();
    const auto source = c ? c->Source(name) : std::nullopt;
    if (!source || source->channels == 0)
        return false;
    return c->SendVolume(name, std::vector<std::uint32_t>(source->channels, volume));
}

bool SetSourceChannelVolumes(const std::string& name, const std::vector<std::uint32_t>& volume)
{
    const auto c = detail::Current();
    const auto source = c ? c->Source(name) : std::nullopt;
    if (!source || volume.size() != source->channels)
        return false;
    return c->SendVolume(name, volume);
}

bool SetSourceMute(const std::string& name, bool muted)
{
    const auto c = detail::Current();
    return c && c->SendMute(name, muted);
}

std::uint32_t AverageVolume(const std::vector<std::uint32_t>& volume)
{
    if (volume.empty())
        return 0;
    std::uint64_t sum = 0;
    for (const auto v : volume)
        sum += v;
    return static_cast<std::uint32_t>(sum / volume.size());
}

// Peak meter.

struct PeakMeter::Impl
{
    std::shared_ptr<Connection> connection;
    detail::StreamPtr stream; // under the connection's lock
    std::mutex lock;
    std::condition_variable changed;
    std::function<void(float)> onPeak;
    std::function<void()> onEnd;
    bool running = false;
    bool ended = false;
    bool fresh = false;
    float latest = 0;
    float highest = 0;

    static void OnRead(pa_stream* s, size_t, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0)
        {
            float peak = 0;
            if (data)
            {
                const auto* samples = static_cast<const float*>(data);
                for (size_t i = 0; i < bytes / sizeof(float); ++i)
                    peak = std::max(peak, std::fabs(samples[i]));
            }
            pa_stream_drop(s);
            peak = std::min(peak, 1.0f);
            {
                std::lock_guard guard(self->lock);
                self->latest = peak;
                self->highest = self->fresh ? std::max(self->highest, self->latest) : self->latest;
                self->fresh = true;
            }
            if (self->onPeak)
                self->onPeak(peak);
        }
    }

    static void OnState(pa_stream* s, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        const auto state = pa_stream_get_state(s);
        {
            std::lock_guard guard(self->lock);
            self->running = state == PA_STREAM_READY;
            if (!PA_STREAM_IS_GOOD(state))
            {
                self->ended = true;
                self->latest = self->highest = 0;
                self->fresh = false;
            }
        }
        self->changed.notify_all();
        if (!PA_STREAM_IS_GOOD(state) && self->onEnd)
            self->onEnd();
    }
};

PeakMeter::PeakMeter(const std::string& sourceName, unsigned peaksPerSecond,
                     std::function<void(float)> onPeak, std::function<void()> onEnd)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->ended = true;
    m_impl->onPeak = std::move(onPeak);
    m_impl->onEnd = std::move(onEnd);
    if (!FindCaptureSource(sourceName))
        return;
    m_impl->connection = detail::Current();
    if (!m_impl->connection)
        return;
    Connection::Lock lock(*m_impl->connection);
    if (!m_impl->connection->IsReady())
        return;
    // One float per peak: the server reduces the source to its peaks at this rate.
    const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32NE, std::clamp(peaksPerSecond, 1u, 100u), 1};
    m_impl->stream.reset(pa_stream_new(m_impl->connection->Context(), "Peak meter", &sampleSpec, nullptr));
    pa_stream* stream = m_impl->stream.get();
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, &Impl::OnRead, m_impl.get());
    pa_stream_set_state_callback(stream, &Impl::OnState, m_impl.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = sizeof(float);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, sourceName.c_str(), &attr, flags) < 0)
        return;
    std::lock_guard guard(m_impl->lock);
    m_impl->ended = false;
}

PeakMeter::~PeakMeter()
{
    if (!m_impl->connection)
        return;
    Connection::Lock lock(*m_impl->connection);
    m_impl->stream.reset();
}

bool PeakMeter::IsRunning() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->running;
}

bool PeakMeter::WaitUntilRunning(int timeoutMs) const
{
    if (timeoutMs > 0)
        AssertMayBlock(BlockingKind::SoundServer, "peak meter start");
    std::unique_lock guard(m_impl->lock);
    m_impl->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_impl->running || m_impl->ended; });
    return m_impl->running;
}

bool PeakMeter::HasEnded() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->ended;
}

float PeakMeter::TakePeak()
{
    std::lock_guard guard(m_impl->lock);
    if (!m_impl->fresh)
        return m_impl->latest;
    m_impl->fresh = false;
    return m_impl->highest;
}
} // namespace platform::wave
