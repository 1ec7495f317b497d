// Session lock and unlock from logind: the program's session object on the system bus
// (org.freedesktop.login1.Session) emits Lock and Unlock and changes its "Active" property; each becomes
// WM_WTSSESSION_CHANGE posted to the registered windows. Every call to logind is asynchronous, so a slow
// or absent logind never holds the user-interface thread; so is the connection to the bus, made and closed
// on workers (the bus's greeting waits for an answer, up to D-Bus's 25 s on a bus that does not give it).
// The subscriptions to the session's signals are made on a worker too: Qt's D-Bus thread makes them while
// the caller waits, and that thread asks the bus who owns logind's name and waits for the answer, or is
// busy with another connection of the process. The object the signals are delivered to (on the window's
// thread, as posted events) makes that thread's bookkeeping wait for it as it is destroyed, so it is let go
// on a worker as well, before the connection is closed there.

#include "platform/session/WtsApi.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/LastError.h"
#include "platform/window/Extras.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using platform::session::SessionWatch;

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
constexpr int kCallTimeoutMs = 5000;

std::vector<HWND> g_windows;

/// Posts the change to every registered window that still exists; the others are dropped.
void Tell(UINT change, DWORD sessionNumber)
{
    std::vector<HWND> alive;
    for (HWND hwnd : g_windows)
        if (IsWindow(hwnd))
        {
            alive.push_back(hwnd);
            PostMessage(hwnd, WM_WTSSESSION_CHANGE, change, static_cast<LPARAM>(sessionNumber));
        }
    g_windows.swap(alive);
}

class LogindSessionWatch;

/// Takes the session's signals for a watch, on the window's thread. Its end waits for Qt's D-Bus thread
/// while it is subscribed: it is destroyed on a worker, after the watch has let it go (see Release), and
/// the watch's connection is closed there after it. Closed first, the connection would forget the object
/// without its subscriptions, and go over them, the object gone, as it is deleted.
class SessionSignals : public QObject
{
    Q_OBJECT
public:
    /// For the connection named `connection`.
    static std::shared_ptr<SessionSignals> Make(const QString& connection)
    {
        return std::shared_ptr<SessionSignals>(new SessionSignals(connection),
                                               [](SessionSignals* gone)
                                               {
                                                   if (!platform::window::IsUserInterfaceThread())
                                                   {
                                                       End(gone);
                                                       return;
                                                   }
                                                   // Without a thread to end them on, both are left: a
                                                   // wait here could be as long as the bus's.
                                                   platform::RunDetached([gone] { End(gone); });
                                               });
    }

    /// The watch goes: nothing reaches it any more. Window thread, which the object belongs to until then.
    void Release()
    {
        watch = nullptr;
        // Events posted to it later are dropped, and a worker may destroy it.
        moveToThread(nullptr);
    }

    LogindSessionWatch* watch = nullptr; // window thread

private slots:
    void OnLock();
    void OnUnlock();
    void OnPropertiesChanged(const QDBusMessage& message);

private:
    explicit SessionSignals(const QString& connection) : m_connection(connection) {}

    static void End(SessionSignals* gone)
    {
        const QString connection = gone->m_connection;
        platform::AssertMayBlock(platform::BlockingKind::PipeIo, "D-Bus signal receiver end");
        delete gone;
        platform::AssertMayBlock(platform::BlockingKind::PipeIo, "QDBusConnection::disconnectFromBus");
        QDBusConnection::disconnectFromBus(connection);
    }

    const QString m_connection;
};

/// Follows the program's logind session from the first registration to the last unregistration, on a
/// connection of its own to the system bus (so a new watch reads the bus address again).
class LogindSessionWatch : public QObject
{
    Q_OBJECT
public:
    LogindSessionWatch()
    {
        static int s_count = 0;
        m_connectionName = QStringLiteral("brevicam-session-watch-%1").arg(++s_count);
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const QString bus = QString::fromUtf8(address && *address ? address : kDefaultSystemBus);
        const QString name = m_connectionName;
        // The answer finds the watch by its connection's name: a watch gone meanwhile leaves it to nobody.
        if (!platform::RunDetached(
                [bus, name]
                {
                    platform::AssertMayBlock(platform::BlockingKind::PipeIo, "QDBusConnection::connectToBus");
                    // The connection is let go on the window's thread only. Should the application end
                    // meanwhile, the call is dropped and the connection kept: its last release here would
                    // post its deletion to Qt's D-Bus thread, gone with the application.
                    auto* connection = new QDBusConnection(QDBusConnection::connectToBus(bus, name));
                    platform::window::PostToUiThread(
                        [connection, name]
                        {
                            const std::unique_ptr<QDBusConnection> owned(connection);
                            Connected(name, *owned);
                        });
                }))
            m_state = SessionWatch::Unavailable;
    }

    ~LogindSessionWatch() override
    {
        // The pending calls' watchers are children of this object and go with it. The signals' receiver
        // closes the connection once it has gone.
        m_bus.reset();
        if (!m_signals)
        {
            Close(m_connectionName);
            return;
        }
        m_signals->Release();
        m_signals.reset();
    }

    /// The connection named `name` has been made, or failed; the watch it was made for may have gone.
    static void Connected(const QString& name, const QDBusConnection& connection);

    /// Closes the connection named `name`, on a worker: the close may wait for the bus's thread.
    static void Close(const QString& name)
    {
        platform::RunDetached(
            [name]
            {
                platform::AssertMayBlock(platform::BlockingKind::PipeIo,
                                         "QDBusConnection::disconnectFromBus");
                QDBusConnection::disconnectFromBus(name);
            });
    }

    /// The subscriptions made for the connection named `name` are in place (`subscribed`), or failed; the
    /// watch they were made for may have gone.
    static void Subscribed(const QString& name, bool subscribed);

    /// Resolving also while the connection is being made.
    SessionWatch State() const { return m_state; }

    void OnLock() { Tell(WTS_SESSION_LOCK, m_sessionNumber); }
    void OnUnlock() { Tell(WTS_SESSION_UNLOCK, m_sessionNumber); }

    /// PropertiesChanged(interface, changed values, names of changed values not given).
    void OnPropertiesChanged(const QDBusMessage& message)
    {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() < 3 || arguments[0].toString() != QLatin1String(kSessionInterface))
            return;
        const QVariantMap changed = qdbus_cast<QVariantMap>(arguments[1]);
        if (changed.contains(QStringLiteral("Active")))
            SetActive(changed.value(QStringLiteral("Active")).toBool());
        else if (qdbus_cast<QStringList>(arguments[2]).contains(QStringLiteral("Active")))
            ReadProperties();
    }

private:
    void Start(const QDBusConnection& connection)
    {
        m_bus = std::make_unique<QDBusConnection>(connection);
        if (!m_bus->isConnected())
        {
            m_state = SessionWatch::Unavailable;
            return;
        }
        // The session the program was started in when it says so, else the one logind picks for the
        // calling process ("auto": its own session, or its user's graphical session).
        const char* own = std::getenv("XDG_SESSION_ID");
        AskForSession(own && *own ? QString::fromUtf8(own) : QString(), true);
    }

    void AskForSession(const QString& id, bool firstTry)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface,
                                                           QStringLiteral("GetSession"));
        call << (id.isEmpty() ? QStringLiteral("auto") : id);
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, tryAuto = firstTry && !id.isEmpty()]
                {
                    watcher->deleteLater();
                    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
                    if (reply.isError())
                    {
                        if (tryAuto)
                            AskForSession(QString(), false);
                        else
                            m_state = SessionWatch::Unavailable;
                        return;
                    }
                    Follow(reply.value().path());
                });
    }

    /// Subscribes to the session's signals on a worker; the watch is running once they are in place and
    /// the properties have been read.
    void Follow(const QString& path)
    {
        m_sessionPath = path;
        m_signals = SessionSignals::Make(m_connectionName);
        m_signals->watch = this;
        // The answer finds the watch by its connection's name, as the connection's does.
        if (!platform::RunDetached(
                [bus = *m_bus, name = m_connectionName, path, receiver = m_signals]() mutable
                {
                    platform::AssertMayBlock(platform::BlockingKind::PipeIo, "QDBusConnection::connect");
                    const bool subscribed =
                        bus.connect(kService, path, kSessionInterface, QStringLiteral("Lock"), receiver.get(),
                                    SLOT(OnLock())) &&
                        bus.connect(kService, path, kSessionInterface, QStringLiteral("Unlock"),
                                    receiver.get(), SLOT(OnUnlock())) &&
                        bus.connect(kService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                                    receiver.get(), SLOT(OnPropertiesChanged(QDBusMessage)));
                    // A receiver whose watch went meanwhile is destroyed here, not on the window's thread.
                    receiver.reset();
                    platform::window::PostToUiThread([name, subscribed] { Subscribed(name, subscribed); });
                }))
            m_state = SessionWatch::Unavailable;
    }

    /// Reads "Active" and "Id"; the watch counts as running once the answer is in, which also means that
    /// the subscriptions sent before it are in place on the bus.
    void ReadProperties()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, m_sessionPath, kPropertiesInterface,
                                                           QStringLiteral("GetAll"));
        call << QString::fromLatin1(kSessionInterface);
        auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher]
                {
                    watcher->deleteLater();
                    QDBusPendingReply<QVariantMap> reply = *watcher;
                    if (reply.isError())
                    {
                        if (m_state == SessionWatch::Resolving)
                            m_state = SessionWatch::Unavailable;
                        return;
                    }
                    const QVariantMap properties = reply.value();
                    bool numeric = false;
                    const uint number = properties.value(QStringLiteral("Id")).toString().toUInt(&numeric);
                    m_sessionNumber = numeric ? number : 0;
                    const bool active = properties.value(QStringLiteral("Active"), true).toBool();
                    if (m_state == SessionWatch::Resolving)
                    {
                        m_active = active;
                        m_state = SessionWatch::Watching;
                    }
                    else
                    {
                        SetActive(active);
                    }
                });
    }

    void SetActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        Tell(active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT, m_sessionNumber);
    }

    QString m_connectionName;
    std::unique_ptr<QDBusConnection> m_bus;
    std::shared_ptr<SessionSignals> m_signals;
    QString m_sessionPath;
    SessionWatch m_state = SessionWatch::Resolving;
    bool m_active = true;
    DWORD m_sessionNumber = 0;
};

std::unique_ptr<LogindSessionWatch> g_watch;

void SessionSignals::OnLock()
{
    if (watch)
        watch->OnLock();
}

void SessionSignals::OnUnlock()
{
    if (watch)
        watch->OnUnlock();
}

void SessionSignals::OnPropertiesChanged(const QDBusMessage& message)
{
    if (watch)
        watch->OnPropertiesChanged(message);
}

void LogindSessionWatch::Subscribed(const QString& name, bool subscribed)
{
    if (!g_watch || g_watch->m_connectionName != name || !g_watch->m_signals)
        return;
    if (!subscribed)
        g_watch->m_state = SessionWatch::Unavailable;
    else
        g_watch->ReadProperties();
}

void LogindSessionWatch::Connected(const QString& name, const QDBusConnection& connection)
{
    if (g_watch && g_watch->m_connectionName == name && !g_watch->m_bus)
        g_watch->Start(connection);
    else
        Close(name);
}
} // namespace

BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags)
{
    if (flags != NOTIFY_FOR_THIS_SESSION && flags != NOTIFY_FOR_ALL_SESSIONS)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL registered = FALSE;
    platform::window::CallOnUiThread(
        [&]
        {
            if (!IsWindow(hwnd))
                return;
            registered = TRUE;
            for (HWND known : g_windows)
                if (known == hwnd)
                    return;
            g_windows.push_back(hwnd);
            if (!g_watch)
                g_watch = std::make_unique<LogindSessionWatch>();
        });
    if (!registered)
        SetLastError(ERROR_INVALID_PARAMETER);
    return registered;
}

BOOL WTSUnRegisterSessionNotification(HWND hwnd)
{
    BOOL found = FALSE;
    platform::window::CallOnUiThread(
        [&]
        {
            for (auto it = g_windows.begin(); it != g_windows.end(); ++it)
                if (*it == hwnd)
                {
                    g_windows.erase(it);
                    found = TRUE;
                    break;
                }
            if (g_windows.empty())
                g_watch.reset();
        });
    if (!found)
        SetLastError(ERROR_INVALID_PARAMETER);
    return found;
}

namespace platform::session
{
SessionWatch CurrentSessionWatch()
{
    return g_watch ? g_watch->State() : SessionWatch::Off;
}
} // namespace platform::session

#include "SessionNotification_logind.moc"
