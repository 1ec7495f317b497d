#include "platform/session/WtsApi.h"
#include "platform/win/LastError.h"
#include "platform/window/Extras.h"
#include "tests/support/DesktopTestSupport.h"
#include "tests/support/TempDir.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::session::CurrentSessionWatch;
using platform::session::SessionWatch;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;

namespace
{
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_37";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr DWORD kSessionNumber = 7;
constexpr int kLimitMs = 20000;

/// A message bus of the test's own (dbus-daemon with the session bus's rules, listening in the test's
/// folder); DBUS_SYSTEM_BUS_ADDRESS names it while it lives.
class PrivateBus
{
public:
    explicit PrivateBus(const std::filesystem::path& folder)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string listen = "--address=unix:path=" + (folder / "system_bus_socket").string();
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--print-address=1", listen.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The address comes as one line once the daemon listens.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        std::string line;
        while (std::chrono::steady_clock::now() < end && line.find('\n') == std::string::npos)
        {
            pollfd ready{out[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char chunk[256];
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            line.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        if (line.find('\n') != std::string::npos)
        {
            m_address = line.substr(0, line.find('\n'));
            m_env.Set("DBUS_SYSTEM_BUS_ADDRESS", m_address);
        }
    }
    ~PrivateBus()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
    ScopedEnvironment m_env;
};

/// What this test's logind answers for the program's session.
class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool Active READ Active)
    Q_PROPERTY(QString Id READ Id)
public:
    bool Active() const { return m_active; }
    QString Id() const { return QString::number(kSessionNumber); }
    void SetActive(bool active) { m_active = active; }

private:
    bool m_active = true;
};

class FakeManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList asked;

public slots:
    QDBusObjectPath GetSession(const QString& id)
    {
        asked << id;
        return QDBusObjectPath(kSessionPath);
    }
};

/// logind as far as the watch uses it: the manager that names the session, and the session with its
/// Lock and Unlock signals and its "Active" and "Id" properties.
class FakeLogind
{
public:
    explicit FakeLogind(const std::string& address)
        : m_bus(QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("fake-logind")))
    {
        m_registered = m_bus.isConnected() &&
                       m_bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
                       m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                            QDBusConnection::ExportAllSlots) &&
                       m_bus.registerObject(kSessionPath, &session, QDBusConnection::ExportAllProperties);
    }
    ~FakeLogind() { QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind")); }
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool Registered() const { return m_registered; }

    void Emit(const char* name)
    {
        m_bus.send(QDBusMessage::createSignal(kSessionPath, kSessionInterface, QString::fromLatin1(name)));
    }

    /// Changes "Active" and says so, with the value (`withValue`) or only its name, as logind may.
    void SetActive(bool active, bool withValue = true)
    {
        session.SetActive(active);
        QDBusMessage changed =
            QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                       QStringLiteral("PropertiesChanged"));
        QVariantMap values;
        QStringList names;
        if (withValue)
            values.insert(QStringLiteral("Active"), active);
        else
            names << QStringLiteral("Active");
        changed << QString::fromLatin1(kSessionInterface) << values << names;
        m_bus.send(changed);
    }

    FakeManager manager;
    FakeSession session;

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

/// A plain top-level window to register.
HWND MakeWindow()
{
    return CreateWindowEx(0, "STATIC", "session", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

/// Handles the thread's messages, keeping the session changes each window was handed in order.
class ChangeRecorder
{
public:
    /// Pumps until `done` holds or the bound passes; false when it never held.
    bool PumpUntil(const std::function<bool()>& done, int limitMs = kLimitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;)
        {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                if (msg.message == WM_WTSSESSION_CHANGE)
                    changes[msg.hwnd].push_back(
                        {static_cast<UINT>(msg.wParam), static_cast<DWORD>(msg.lParam)});
                DispatchMessage(&msg);
            }
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<UINT> Codes(HWND hwnd) const
    {
        std::vector<UINT> codes;
        if (auto it = changes.find(hwnd); it != changes.end())
            for (const auto& change : it->second)
                codes.push_back(change.first);
        return codes;
    }

    std::map<HWND, std::vector<std::pair<UINT, DWORD>>> changes;
};

class SessionNotificationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_env.Set("XDG_SESSION_ID", std::to_string(kSessionNumber));
        m_bus.emplace(m_dir.Path());
        if (m_bus->Address().empty())
            GTEST_SKIP() << "dbus-daemon could not be started";
        m_logind.emplace(m_bus->Address());
        ASSERT_TRUE(m_logind->Registered());
    }

    void TearDown() override
    {
        for (HWND hwnd : m_windows)
        {
            WTSUnRegisterSessionNotification(hwnd);
            DestroyWindow(hwnd);
        }
        EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);
        m_logind.reset();
        m_bus.reset();
    }

    /// A window registered once the watch follows the session.
    HWND Registered()
    {
        HWND hwnd = MakeWindow();
        m_windows.push_back(hwnd);
        EXPECT_TRUE(WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION));
        EXPECT_TRUE(m_recorder.PumpUntil([] { return CurrentSessionWatch() != SessionWatch::Resolving; }));
        EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Watching);
        return hwnd;
    }

    /// A window registered now hears the session lock; `gone`, whose watch ended, hears nothing of it.
    void ExpectOnlyANewWatchHearsTheLock(HWND gone)
    {
        HWND hwnd = Registered();
        m_logind->Emit("Lock");
        ASSERT_TRUE(m_recorder.PumpUntil([&] { return !m_recorder.Codes(hwnd).empty(); }));
        EXPECT_EQ(m_recorder.Codes(hwnd), std::vector<UINT>{WTS_SESSION_LOCK});
        EXPECT_TRUE(m_recorder.Codes(gone).empty());
    }

    TempDir m_dir;
    ScopedEnvironment m_env;
    std::optional<PrivateBus> m_bus;
    std::optional<FakeLogind> m_logind;
    std::vector<HWND> m_windows;
    ChangeRecorder m_recorder;
};

enum class Step
{
    Lock,
    Unlock,
    Inactive,
    Active,
    InactiveByName,
    ActiveByName
};

/// A step and the change it tells (0: none).
struct StepTold
{
    Step step;
    UINT told;
};

struct ChangeCase
{
    const char* name;
    std::vector<StepTold> steps;
};

class SessionChangeTest : public SessionNotificationTest, public testing::WithParamInterface<ChangeCase>
{
};

TEST_P(SessionChangeTest, EachChangeReachesTheRegisteredWindowInOrder)
{
    const ChangeCase& c = GetParam();
    HWND hwnd = Registered();
    ASSERT_EQ(CurrentSessionWatch(), SessionWatch::Watching);
    std::vector<UINT> expected;
    for (const StepTold& s : c.steps)
    {
        switch (s.step)
        {
        case Step::Lock:
            m_logind->Emit("Lock");
            break;
        case Step::Unlock:
            m_logind->Emit("Unlock");
            break;
        case Step::Inactive:
        case Step::Active:
            m_logind->SetActive(s.step == Step::Active);
            break;
        case Step::InactiveByName:
        case Step::ActiveByName:
            m_logind->SetActive(s.step == Step::ActiveByName, false);
            break;
        }
        // A change named without its value is read back first: the next step waits for what this one told.
        if (s.told)
        {
            expected.push_back(s.told);
            ASSERT_TRUE(
                m_recorder.PumpUntil([&] { return m_recorder.Codes(hwnd).size() >= expected.size(); }))
                << "only " << m_recorder.Codes(hwnd).size() << " changes came";
        }
    }
    // A lock after the steps tells when all of them have been handled: what they told comes first.
    m_logind->Emit("Lock");
    expected.push_back(WTS_SESSION_LOCK);
    ASSERT_TRUE(m_recorder.PumpUntil([&] { return m_recorder.Codes(hwnd).size() >= expected.size(); }));
    EXPECT_EQ(m_recorder.Codes(hwnd), expected);
    for (const auto& change : m_recorder.changes[hwnd])
        EXPECT_EQ(change.second, kSessionNumber);
    EXPECT_EQ(m_logind->manager.asked, QStringList{QString::number(kSessionNumber)});
}

INSTANTIATE_TEST_SUITE_P(Logind, SessionChangeTest,
                         testing::Values(ChangeCase{"LockThenUnlock",
                                                    {{Step::Lock, WTS_SESSION_LOCK},
                                                     {Step::Unlock, WTS_SESSION_UNLOCK}}},
                                         ChangeCase{"SessionLeavesTheSeatAndComesBack",
                                                    {{Step::Inactive, WTS_CONSOLE_DISCONNECT},
                                                     {Step::Active, WTS_CONSOLE_CONNECT}}},
                                         ChangeCase{"ActiveChangeGivenByNameIsReadBack",
                                                    {{Step::InactiveByName, WTS_CONSOLE_DISCONNECT},
                                                     {Step::ActiveByName, WTS_CONSOLE_CONNECT}}},
                                         ChangeCase{"ActiveStayingTrueTellsNothing", {{Step::Active, 0}}}),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(SessionNotificationTest, UnregisteringStopsTheChangesOfThatWindowOnly)
{
    HWND gone = Registered();
    HWND stays = Registered();
    ASSERT_TRUE(WTSUnRegisterSessionNotification(gone));
    m_logind->Emit("Lock");
    ASSERT_TRUE(m_recorder.PumpUntil([&] { return !m_recorder.Codes(stays).empty(); }));
    // Both would have been posted at once.
    EXPECT_TRUE(m_recorder.Codes(gone).empty());
    EXPECT_EQ(m_recorder.Codes(stays), std::vector<UINT>{WTS_SESSION_LOCK});

    ASSERT_TRUE(WTSUnRegisterSessionNotification(stays));
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);
    EXPECT_FALSE(WTSUnRegisterSessionNotification(stays));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(SessionNotificationTest, AWindowDestroyedWhileAChangeIsUnderWayIsDroppedQuietly)
{
    HWND destroyed = Registered();
    HWND stays = Registered();
    m_logind->Emit("Lock");
    DestroyWindow(destroyed);
    m_logind->Emit("Unlock");
    ASSERT_TRUE(m_recorder.PumpUntil([&] { return m_recorder.Codes(stays).size() >= 2; }));
    EXPECT_EQ(m_recorder.Codes(stays), (std::vector<UINT>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK}));
    EXPECT_TRUE(m_recorder.Codes(destroyed).empty());
    // It was dropped with the first change after its end.
    EXPECT_FALSE(WTSUnRegisterSessionNotification(destroyed));
}

TEST_F(SessionNotificationTest, UnregisteringWhileLogindIsStillAskedEndsTheWatchAtOnce)
{
    HWND hwnd = MakeWindow();
    m_windows.push_back(hwnd);
    ASSERT_TRUE(WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION));
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Resolving);
    ASSERT_TRUE(WTSUnRegisterSessionNotification(hwnd));
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);
    // An answer to the watch that went arrives to nobody; a new watch starts afresh and works.
    ExpectOnlyANewWatchHearsTheLock(hwnd);
}

TEST_F(SessionNotificationTest, RefusesWindowsThatDoNotExistAndUnknownFlags)
{
    SetLastError(0);
    EXPECT_FALSE(WTSRegisterSessionNotification(nullptr, NOTIFY_FOR_THIS_SESSION));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HWND hwnd = MakeWindow();
    m_windows.push_back(hwnd);
    SetLastError(0);
    EXPECT_FALSE(WTSRegisterSessionNotification(hwnd, 5));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);
    // Registering twice registers once: one unregistration ends it.
    ASSERT_TRUE(WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_ALL_SESSIONS));
    ASSERT_TRUE(WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(WTSUnRegisterSessionNotification(hwnd));
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);
}

/// A socket that takes connections (the kernel queues them) and never says a word: a bus that stopped.
class SilentBus
{
public:
    explicit SilentBus(const std::filesystem::path& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (name.size() >= sizeof address.sun_path)
            return;
        name.copy(address.sun_path, name.size());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                          ::listen(m_fd, 16) != 0))
            Close();
        if (m_fd >= 0)
            m_address = "unix:path=" + name;
    }
    ~SilentBus() { Close(); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    const std::string& Address() const { return m_address; }
    /// Ends it: the connections it holds are reset. Any thread.
    void Close()
    {
        std::lock_guard held(m_lock);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool IsOpen() const
    {
        std::lock_guard held(m_lock);
        return m_fd >= 0;
    }
    /// Waits at most `limitMs` until a connection is queued.
    bool WaitUntilAsked(int limitMs = kLimitMs) const
    {
        std::lock_guard held(m_lock);
        pollfd asked{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&asked, 1, limitMs) == 1;
    }

private:
    mutable std::mutex m_lock;
    int m_fd = -1;
    std::string m_address;
};

/// Passes every byte between its clients and the bus both ways until a client asks the bus who owns a name,
/// as the first subscription to a service's signals does; from then on it holds what either side sends, as
/// a bus that stopped answering, until Release() or, so that no run hangs for good, kHoldBoundMs.
class HoldingRelay
{
public:
    static constexpr int kHoldBoundMs = 8000;

    HoldingRelay(const std::filesystem::path& path, const std::filesystem::path& bus) : m_bus(bus)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (name.size() >= sizeof address.sun_path || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        name.copy(address.sun_path, name.size());
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0 ||
            ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 16) != 0)
            return;
        m_address = "unix:path=" + name;
        m_thread = std::thread([this] { Run(); });
    }
    ~HoldingRelay()
    {
        m_quit = true;
        Wake();
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                ::close(fd);
        for (const Pair& pair : m_pairs)
            if (pair.client >= 0)
            {
                ::close(pair.client);
                ::close(pair.bus);
            }
    }
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    const std::string& Address() const { return m_address; }
    /// Whether it holds now, and whether it ever did.
    bool Holding() const { return m_holding; }
    bool HeldOnce() const { return m_heldOnce; }
    /// Passes on what it held, and everything after.
    void Release()
    {
        m_released = true;
        Wake();
    }

private:
    struct Pair
    {
        int client;
        int bus;
        std::string heard; // the end of what the client sent last, for a name split between two reads
        std::string held;  // what the client sent as the relay began to hold
    };

    void Wake()
    {
        if (m_wake[1] >= 0)
            (void)!::write(m_wake[1], "w", 1);
    }

    static bool SendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0)
        {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    void Accept()
    {
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = m_bus.string();
        name.copy(address.sun_path, std::min(name.size(), sizeof address.sun_path - 1));
        const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bus < 0 || ::connect(bus, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        {
            ::close(client);
            if (bus >= 0)
                ::close(bus);
            return;
        }
        m_pairs.push_back({client, bus, {}, {}});
    }

    /// Passes one read from `from` to `to`; false when either side ended.
    bool Pass(Pair& pair, bool fromClient)
    {
        char chunk[4096];
        const ssize_t got = ::read(fromClient ? pair.client : pair.bus, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        if (fromClient && !m_holding)
        {
            std::string seen = pair.heard + std::string(chunk, static_cast<std::size_t>(got));
            if (seen.find("GetNameOwner") != std::string::npos)
            {
                m_holding = true;
                m_heldOnce = true;
                m_holdEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldBoundMs);
                pair.held.assign(chunk, static_cast<std::size_t>(got));
                return true;
            }
            pair.heard = seen.substr(seen.size() > 16 ? seen.size() - 16 : 0);
        }
        return SendAll(fromClient ? pair.bus : pair.client, chunk, static_cast<std::size_t>(got));
    }

    void Run()
    {
        while (!m_quit)
        {
            if (m_holding && (m_released || std::chrono::steady_clock::now() >= m_holdEnd))
            {
                for (Pair& pair : m_pairs)
                {
                    SendAll(pair.bus, pair.held.data(), pair.held.size());
                    pair.held.clear();
                }
                m_holding = false;
            }
            std::vector<pollfd> ready{{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
            std::vector<Pair*> readers;
            // While it holds, nothing is read: what either side sends waits in the sockets.
            if (!m_holding)
                for (Pair& pair : m_pairs)
                    if (pair.client >= 0)
                    {
                        ready.push_back({pair.client, POLLIN, 0});
                        ready.push_back({pair.bus, POLLIN, 0});
                        readers.push_back(&pair);
                    }
            if (::poll(ready.data(), ready.size(), 50) <= 0)
                continue;
            if (ready[0].revents)
            {
                char drained[64];
                while (::read(m_wake[0], drained, sizeof drained) > 0)
                {
                }
            }
            if (ready[1].revents & POLLIN)
                Accept();
            for (std::size_t i = 2; i < ready.size(); ++i)
            {
                if (!ready[i].revents)
                    continue;
                Pair& pair = *readers[(i - 2) / 2];
                if (pair.client >= 0 && !Pass(pair, i % 2 == 0))
                {
                    ::close(pair.client);
                    ::close(pair.bus);
                    pair.client = pair.bus = -1;
                }
                if (m_holding)
                    break;
            }
        }
    }

    std::filesystem::path m_bus;
    std::string m_address;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::vector<Pair> m_pairs; // relay thread only
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_heldOnce{false};
    std::chrono::steady_clock::time_point m_holdEnd; // relay thread only
};

TEST_F(SessionNotificationTest,
       ABusThatStopsAnsweringAsTheWatchSubscribesHoldsNeitherTheWindowThreadNorTheWatchsEnd)
{
    HoldingRelay relay(m_dir.Path() / "relay_socket", m_dir.Path() / "system_bus_socket");
    ASSERT_FALSE(relay.Address().empty());
    std::optional<ScopedEnvironment> through(std::in_place);
    through->Set("DBUS_SYSTEM_BUS_ADDRESS", relay.Address());
    HWND held = MakeWindow();
    m_windows.push_back(held);
    ASSERT_TRUE(WTSRegisterSessionNotification(held, NOTIFY_FOR_THIS_SESSION));
    // logind names the session; the subscription to its signals asks the bus, which holds the question.
    ASSERT_TRUE(m_recorder.PumpUntil([&] { return relay.HeldOnce(); }));
    std::optional<bool> heldAsAnswered;
    platform::window::PostToUiThread([&] { heldAsAnswered = relay.Holding(); });
    ASSERT_TRUE(m_recorder.PumpUntil([&] { return heldAsAnswered.has_value(); }));
    EXPECT_TRUE(*heldAsAnswered) << "the window's thread answered only once the bus did";
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Resolving);

    // The watch goes while the bus still holds its subscription: its end does not wait for the bus either.
    std::optional<bool> heldAsEnded;
    platform::window::PostToUiThread(
        [&]
        {
            WTSUnRegisterSessionNotification(held);
            heldAsEnded = relay.Holding();
        });
    ASSERT_TRUE(m_recorder.PumpUntil([&] { return heldAsEnded.has_value(); }));
    EXPECT_TRUE(*heldAsEnded) << "the watch's end waited for the bus";
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);

    // The late end of that subscription reaches nobody; a new watch follows the session.
    relay.Release();
    through.reset();
    ExpectOnlyANewWatchHearsTheLock(held);
}

TEST_F(SessionNotificationTest, AWatchEndsWithoutWaitingForAnotherConnectionOfTheProcess)
{
    HWND hwnd = Registered();
    SilentBus silent(m_dir.Path() / "silent_bus_socket");
    ASSERT_FALSE(silent.Address().empty());
    // Another part of the process connects to a bus that never answers: Qt's D-Bus thread waits for it.
    std::thread occupying(
        [address = QString::fromStdString(silent.Address())]
        {
            QDBusConnection::connectToBus(address, QStringLiteral("occupying"));
            QDBusConnection::disconnectFromBus(QStringLiteral("occupying"));
        });
    // Should the window's thread wait for that thread, the silent bus ends within a bound.
    std::mutex ending;
    std::condition_variable endNow;
    bool endAsked = false;
    std::thread ender(
        [&]
        {
            std::unique_lock held(ending);
            endNow.wait_for(held, std::chrono::milliseconds(HoldingRelay::kHoldBoundMs),
                            [&] { return endAsked; });
            silent.Close();
        });
    ASSERT_TRUE(silent.WaitUntilAsked());

    std::optional<bool> openAsEnded;
    platform::window::PostToUiThread(
        [&]
        {
            WTSUnRegisterSessionNotification(hwnd);
            openAsEnded = silent.IsOpen();
        });
    EXPECT_TRUE(m_recorder.PumpUntil([&] { return openAsEnded.has_value(); }));
    EXPECT_TRUE(openAsEnded.value_or(false)) << "the watch's end waited for the other connection";
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);
    {
        std::lock_guard held(ending);
        endAsked = true;
    }
    endNow.notify_all();
    ender.join();
    occupying.join();

    // Its signals reach nobody now; a new watch follows the session.
    ExpectOnlyANewWatchHearsTheLock(hwnd);
}

TEST_F(SessionNotificationTest, ASystemBusThatNeverAnswersHoldsNeitherTheRegistrationNorTheWindowThread)
{
    SilentBus silent(m_dir.Path() / "silent_bus_socket");
    ASSERT_FALSE(silent.Address().empty());
    std::optional<ScopedEnvironment> stalled(std::in_place);
    stalled->Set("DBUS_SYSTEM_BUS_ADDRESS", silent.Address());
    HWND held = MakeWindow();
    m_windows.push_back(held);
    ASSERT_TRUE(WTSRegisterSessionNotification(held, NOTIFY_FOR_THIS_SESSION));
    // Had the registration waited for the bus, it would have given up on it by now.
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Resolving);
    bool handled = false;
    platform::window::PostToUiThread([&] { handled = true; });
    EXPECT_TRUE(m_recorder.PumpUntil([&] { return handled; })) << "the window thread handles its queue";
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Resolving);

    // The watch goes while its connection is still being made; the answer that comes later finds nobody.
    ASSERT_TRUE(WTSUnRegisterSessionNotification(held));
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Off);
    silent.Close();
    stalled.reset();
    HWND hwnd = Registered();
    m_logind->Emit("Lock");
    m_logind->Emit("Unlock");
    ASSERT_TRUE(m_recorder.PumpUntil([&] { return m_recorder.Codes(hwnd).size() >= 2; }));
    EXPECT_EQ(m_recorder.Codes(hwnd), (std::vector<UINT>{WTS_SESSION_LOCK, WTS_SESSION_UNLOCK}));
    EXPECT_TRUE(m_recorder.Codes(held).empty());
}

/// Without logind nothing is ever told, and registering still succeeds.
class NoLogindTest : public testing::Test
{
protected:
    void TearDown() override
    {
        WTSUnRegisterSessionNotification(m_window);
        DestroyWindow(m_window);
    }

    TempDir m_dir;
    ScopedEnvironment m_env;
    HWND m_window = MakeWindow();
    ChangeRecorder m_recorder;
};

TEST_F(NoLogindTest, WithoutABusTheSessionNeverLocks)
{
    m_env.Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (m_dir.Path() / "no_bus_here").string());
    ASSERT_TRUE(WTSRegisterSessionNotification(m_window, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(m_recorder.PumpUntil([] { return CurrentSessionWatch() != SessionWatch::Resolving; }));
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Unavailable);
}

TEST_F(NoLogindTest, ABusWithoutLogindMeansTheSessionNeverLocks)
{
    PrivateBus bus(m_dir.Path());
    if (bus.Address().empty())
        GTEST_SKIP() << "dbus-daemon could not be started";
    ASSERT_TRUE(WTSRegisterSessionNotification(m_window, NOTIFY_FOR_THIS_SESSION));
    ASSERT_TRUE(m_recorder.PumpUntil([] { return CurrentSessionWatch() != SessionWatch::Resolving; }));
    EXPECT_EQ(CurrentSessionWatch(), SessionWatch::Unavailable);
    EXPECT_TRUE(m_recorder.changes.empty());
}
} // namespace

#include "SessionNotificationTest.moc"
