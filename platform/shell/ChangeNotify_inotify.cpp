/*
 * Turns inotify events into shell change messages and into signalled event handles. A Watcher owns
 * one inotify descriptor and maps each watch descriptor to the paths it was added under. Its Start
 * hooks a socket notifier and a single-shot timer on the user-interface thread, so events collect
 * in m_pending until the timer fires and go to Deliver as one burst. Registration turns a burst
 * into SHCNE_ codes and posts them to a window, while FolderWatcher sets a manual-reset event. The
 * global tables, guarded by g_lock, map registration ids and change handles to their watchers and
 * keep those watchers alive until deregistration or close.
 */
#include "platform/shell/ChangeNotify.h"
#include "platform/shell/ShellInternal.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Kernel.h"
#include "platform/win/LastError.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using namespace platform::shell;

/// One change as inotify told it, with the full path of the item it concerns.
struct RawEvent
{
    // Raw inotify bits such as IN_CREATE and IN_ISDIR, or IN_Q_OVERFLOW alone for a synthetic
    // event that stands for a whole folder.
    uint32_t mask;
    // Non-zero only for the two halves of a rename, which share it; Registration::Deliver pairs
    // them by it.
    uint32_t cookie;
    std::string path;
};

/// One inotify descriptor and the folders it watches. The descriptor is read on the user-interface thread;
/// the folder table may grow from any thread.
class Watcher : public std::enable_shared_from_this<Watcher>
{
public:
    // A failed inotify_init1 leaves m_fd at -1, which IsValid reports and the destructor skips.
    explicit Watcher(uint32_t mask) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_mask(mask) {}
    virtual ~Watcher()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool IsValid() const { return m_fd >= 0; }

    /// Watches one more folder; false with errno when inotify refuses it. The kernel looks the folder up,
    /// which waits for a volume that does not answer: never on the window's thread, and never holding the
    /// lock that the reading takes there.
    bool AddFolder(const std::string& path)
    {
        platform::AssertMayBlock(platform::BlockingKind::FileSystem, "inotify_add_watch");
        if (IsClosed())
            return false;
        // IN_ONLYDIR makes a path that is not a folder fail with errno. For an inode this
        // descriptor already watches, inotify returns the same wd, so one folder reached by two
        // paths shares one table entry.
        const int wd = inotify_add_watch(m_fd, path.c_str(), m_mask | IN_ONLYDIR);
        if (wd < 0)
            return false;
        std::lock_guard lock(m_lock);
        // One wd can carry several paths. Take replays each of its events once per path.
        auto& paths = m_folders[wd];
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
        return true;
    }

    /// Starts reading; user-interface thread.
    void Start()
    {
        // A second call is ignored, and so is a call after Close, so a Start posted by
        // StartOnUiThread and arriving after a Close does nothing.
        if (IsClosed() || m_notifier)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        // The lambdas capture a raw this. They are bound to the notifier and timer as context
        // objects, and those objects are owned by this watcher and dropped in Stop, so the lambdas
        // never outlive it.
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this]
                         {
                             ReadEvents();
                             // The timer starts only at the first event of a burst and is not
                             // restarted, so a burst ends MergeDelayMs after its first event
                             // however long the events keep coming.
                             if (!m_pending.empty() && !m_timer->isActive())
                                 m_timer->start(MergeDelayMs);
                         });
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(),
                         [this]
                         {
                             // Reads once more so that events that arrived just before the timeout
                             // join this burst. The pending list is swapped out before Deliver so
                             // that Deliver works on a fixed set.
                             ReadEvents();
                             std::vector<RawEvent> events;
                             events.swap(m_pending);
                             if (!events.empty() && !IsClosed())
                                 Deliver(events);
                         });
    }

    /// Starts reading on the user-interface thread, now when called there.
    void StartOnUiThread()
    {
        if (platform::window::IsUserInterfaceThread())
            Start();
        else
            platform::window::PostToUiThread([self = shared_from_this()] { self->Start(); });
    }

    /// No further deliveries; the reading ends on the user-interface thread without waiting for it.
    void Close()
    {
        {
            // m_closed is set under the lock first, so Deliver, AddFolder and the timer stop
            // acting at once, even before Stop runs.
            std::lock_guard lock(m_lock);
            m_closed = true;
        }
        if (platform::window::IsUserInterfaceThread())
            Stop();
        else
            platform::window::PostToUiThread([self = shared_from_this()] { self->Stop(); });
    }

    bool IsClosed()
    {
        std::lock_guard lock(m_lock);
        return m_closed;
    }

protected:
    /// Reports the merged events of one burst; user-interface thread.
    virtual void Deliver(const std::vector<RawEvent>& events) = 0;

    std::mutex m_lock;
    bool m_closed = false;

private:
    void Stop()
    {
        // Dropping the timer and notifier also drops their connections. Pending events are
        // discarded, never delivered.
        m_timer.reset();
        m_notifier.reset();
        m_pending.clear();
    }

    void ReadEvents()
    {
        // 16 KiB aligned for inotify_event. The descriptor is non-blocking, so the loop reads
        // until read returns -1 with EAGAIN, or 0.
        alignas(inotify_event) char buffer[16384];
        for (;;)
        {
            const ssize_t got = read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Each record is the fixed header plus len bytes of name, which is NUL-padded. The
                // loop stops before a header that would not fit in what was read.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                Take(*event);
            }
        }
    }

    void Take(const inotify_event& event)
    {
        std::vector<std::string> folders;
        {
            std::lock_guard lock(m_lock);
            // The kernel queue overflowed and events were lost. Every watched path gets a
            // synthetic overflow event, which Registration turns into SHCNE_UPDATEDIR of that
            // folder and FolderWatcher always treats as wanted.
            if (event.mask & IN_Q_OVERFLOW)
            {
                for (const auto& [wd, paths] : m_folders)
                    for (const auto& path : paths)
                        m_pending.push_back({IN_Q_OVERFLOW, 0, path});
                return;
            }
            auto found = m_folders.find(event.wd);
            // An event can still arrive for a wd whose entry was erased by an earlier MOVE_SELF or
            // DELETE_SELF; such events are dropped.
            if (found == m_folders.end())
                return;
            // The paths are copied under the lock because AddFolder can append to them from
            // another thread while this one builds events below without the lock.
            folders = found->second;
            // A folder that moved is no longer where its path says; it is watched again when it is
            // enumerated under its new name.
            if (event.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF))
            {
                // IN_IGNORED means the kernel has already removed the watch. DELETE_SELF is
                // followed by IN_IGNORED, which then finds no entry and is dropped.
                if (!(event.mask & IN_IGNORED))
                    inotify_rm_watch(m_fd, event.wd);
                m_folders.erase(found);
            }
        }
        if (event.mask & IN_IGNORED)
            return;
        for (const auto& folder : folders)
        {
            std::string path = folder;
            // Events about the watched folder itself have no name, so their path is the folder's.
            // A child of "/" becomes "/name", not "//name".
            if (event.len > 0 && event.name[0] != '\0')
            {
                if (folder != "/")
                    path += '/';
                path += event.name;
            }
            m_pending.push_back({event.mask, event.cookie, std::move(path)});
        }
    }

    // The inotify descriptor, -1 when inotify_init1 failed.
    int m_fd;
    uint32_t m_mask;
    std::map<int, std::vector<std::string>> m_folders;
    // User-interface thread only:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_timer;
    std::vector<RawEvent> m_pending;
};

/// The watch behind a FindFirstChangeNotification handle: a manual-reset event.
class FolderWatcher final : public Watcher
{
public:
    // `event` is owned from here on. CloseHandleOnce closes it, and FindFirstChangeNotificationA
    // closes it itself when the watcher cannot start.
    FolderWatcher(uint32_t mask, DWORD filter, HANDLE event) : Watcher(mask), m_filter(filter), m_event(event)
    {
    }

    HANDLE Event() const { return m_event; }

    // Called by FindNextChangeNotification. For example: a burst sets the event, the waiter wakes,
    // and a second burst arrives (m_whileSet becomes 1). The next Rearm only clears the count, and
    // the one after that resets the event.
    void Rearm()
    {
        std::lock_guard lock(m_lock);
        // Changes reported while the handle was already signalled may have come after the waiter woke:
        // it stays signalled for one more round.
        if (m_whileSet > 0)
        {
            m_whileSet = 0;
            return;
        }
        m_set = false;
        ResetEvent(m_event);
    }

    void CloseHandleOnce()
    {
        Close();
        std::lock_guard lock(m_lock);
        // Exchanging for null makes a second close, or a late Deliver, see no handle.
        if (m_event)
            CloseHandle(std::exchange(m_event, nullptr));
    }

protected:
    void Deliver(const std::vector<RawEvent>& events) override
    {
        // Wanted is checked before taking the lock and reads only m_filter, which never changes.
        const bool wanted =
            std::any_of(events.begin(), events.end(), [this](const RawEvent& e) { return Wanted(e); });
        std::lock_guard lock(m_lock);
        if (!wanted || m_closed || !m_event)
            return;
        if (m_set)
            ++m_whileSet;
        m_set = true;
        SetEvent(m_event);
    }

private:
    bool Wanted(const RawEvent& e) const
    {
        // These kinds are asked of inotify only when the filter named them (see
        // FindFirstChangeNotificationA), plus overflow and the folder's own removal, so they
        // always count.
        if (e.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE))
            return true;
        const bool folder = (e.mask & IN_ISDIR) != 0;
        // A name event counts by whether it concerns a folder. With FILE_NAME alone, a new
        // subfolder (IN_CREATE|IN_ISDIR) does not signal.
        return (m_filter & (folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)) != 0;
    }

    DWORD m_filter;
    HANDLE m_event;
    // Whether the event is signalled by Deliver and not yet reset by Rearm.
    bool m_set = false;
    // Deliveries that came while the event was already signalled; see Rearm.
    int m_whileSet = 0;
};

/// Where a registration's entry points: a folder (empty: the desktop root) and whether it covers the
/// folders below it.
struct Entry
{
    std::string path;
    bool recursive;
};

/// One item of a posted notification: the two ID lists the message's wParam points to.
struct Posted
{
    // wParam points to this array, so its address must stay fixed while the message waits; the
    // object is heap-allocated and never moved.
    LPITEMIDLIST lists[2] = {nullptr, nullptr};
    Posted() = default;
    Posted(const Posted&) = delete;
    Posted& operator=(const Posted&) = delete;
    ~Posted()
    {
        ILFree(lists[0]);
        ILFree(lists[1]);
    }
};

// A SHChangeNotifyRegister registration: the watched entries, the target window and message, and
// the last kKeptNotifications posted ID lists.
class Registration final : public Watcher
{
public:
    // Name changes, writes that end in a close, attribute changes and the watched folder's own
    // removal or move. IN_MODIFY is not asked for, so a file being written is reported once, when
    // closed.
    static constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    static constexpr std::size_t kKeptNotifications = 32;

    Registration(HWND window, LONG events, UINT message, std::vector<Entry> entries)
        : Watcher(kMask), m_window(window), m_events(events), m_message(message),
          m_entries(std::move(entries))
    {
    }

    /// Watches the entries' own folders on a thread of its own, which a volume that does not answer may
    /// hold for as long as it does not; the reading meanwhile goes on. False when no thread could be
    /// started.
    bool WatchEntriesInBackground()
    {
        // The detached task holds a shared_ptr, so a deregistration while a volume hangs only
        // closes the registration. Its object lives on until AddFolder returns, and AddFolder then
        // refuses further folders.
        return platform::RunDetached(
            [self = std::static_pointer_cast<Registration>(shared_from_this())]
            {
                self->WatchEntries();
                // Set even when some AddFolder calls failed: "watching" means every entry has been
                // tried.
                self->m_watching.store(true);
            });
    }

    /// Whether the entries' folders have been given to inotify (or found unwatchable).
    bool Watching() const { return m_watching.load(); }

private:
    void WatchEntries()
    {
        for (const Entry& entry : m_entries)
        {
            // An empty path is the desktop root, from an ID list with no items. It stands for
            // every available known root.
            if (entry.path.empty())
            {
                // Registered on the window's thread: the roots as last listed, never looked at here. A
                // root enumerated later is watched then (NoteFolderEnumerated).
                for (const auto& root : detail::KnownDesktopRoots())
                    if (root.available)
                        AddFolder(root.path);
            }
            else
                AddFolder(entry.path);
        }
    }

public:
    // Whether a newly enumerated folder falls under a recursive entry. The desktop root and "/"
    // cover everything. The "/" suffix keeps entry "/a" from covering "/ab" while still covering
    // "/a/b".
    bool Covers(const std::string& path) const
    {
        for (const Entry& entry : m_entries)
        {
            if (!entry.recursive)
                continue;
            if (entry.path.empty() || entry.path == "/" || path == entry.path ||
                path.starts_with(entry.path + "/"))
                return true;
        }
        return false;
    }

protected:
    void Deliver(const std::vector<RawEvent>& raw) override
    {
        struct Change
        {
            LONG code;
            std::string path;
            std::string newPath;
            bool operator<(const Change& o) const
            {
                return std::tie(code, path, newPath) < std::tie(o.code, o.path, o.newPath);
            }
        };
        std::vector<Change> changes;
        std::set<std::size_t> paired;
        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            const RawEvent& e = raw[i];
            const bool folder = (e.mask & IN_ISDIR) != 0;
            // Overflow of the queue: the whole folder, since what changed in it is unknown.
            if (e.mask & IN_Q_OVERFLOW)
                changes.push_back({SHCNE_UPDATEDIR, e.path, {}});
            else if (e.mask & (IN_CREATE | IN_MOVED_TO))
            {
                // A MOVED_TO already paired with an earlier MOVED_FROM of this burst is part of
                // that rename. An unpaired one is an item moved in from outside and counts as
                // created.
                if (!paired.count(i))
                    changes.push_back({folder ? SHCNE_MKDIR : SHCNE_CREATE, e.path, {}});
            }
            else if (e.mask & IN_MOVED_FROM)
            {
                // The other half of a rename carries the same cookie.
                std::size_t to = i + 1;
                // The search runs forward only. A MOVED_FROM with no partner in this burst left
                // the watched folders and counts as deleted.
                while (to < raw.size() && !((raw[to].mask & IN_MOVED_TO) && raw[to].cookie == e.cookie))
                    ++to;
                if (to < raw.size())
                {
                    paired.insert(to);
                    changes.push_back({folder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, e.path, raw[to].path});
                }
                else
                    changes.push_back({folder ? SHCNE_RMDIR : SHCNE_DELETE, e.path, {}});
            }
            else if (e.mask & IN_DELETE)
                changes.push_back({folder ? SHCNE_RMDIR : SHCNE_DELETE, e.path, {}});
            else if (e.mask & IN_DELETE_SELF)
                changes.push_back({SHCNE_RMDIR, e.path, {}});
            else if (e.mask & (IN_CLOSE_WRITE | IN_ATTRIB))
                changes.push_back({SHCNE_UPDATEITEM, e.path, {}});
        }
        // Kinds the registration did not ask for are dropped before counting, so one wanted change
        // among unwanted ones is still posted as itself.
        std::erase_if(changes, [this](const Change& c) { return (c.code & m_events) == 0; });
        std::sort(changes.begin(), changes.end());
        // Duplicates, such as the same change seen through two paths of one wd or repeated in one
        // burst, collapse to one.
        changes.erase(std::unique(changes.begin(), changes.end(),
                                  [](const Change& a, const Change& b) { return !(a < b) && !(b < a); }),
                      changes.end());
        if (changes.empty())
            return;
        if (changes.size() == 1)
        {
            Post(changes[0].code, changes[0].path, changes[0].newPath);
            return;
        }
        // Several changes at once: one update of the folder that holds them all.
        std::string common;
        bool first = true;
        for (const Change& c : changes)
            for (const std::string* path : {&c.path, &c.newPath})
            {
                if (path->empty())
                    continue;
                // The parent of each path; a top-level item gives "/". For example, CREATE /a/b/x
                // and CREATE /a/c/y give "/a/b" and then "/a/c". "/a/c" is neither "/a/b" nor
                // under it, so common shrinks to "/a", which holds both, and SHCNE_UPDATEDIR of /a
                // is posted.
                std::string parent = path->substr(0, std::max<std::size_t>(path->rfind('/'), 1));
                // An overflow already names the folder itself, so it is its own parent.
                if (c.code == SHCNE_UPDATEDIR)
                    parent = *path;
                if (first)
                    common = parent;
                // Trims common one component at a time until parent equals it or lies below it.
                // Once common is "/", every absolute path matches.
                while (!(parent == common || parent.starts_with(common == "/" ? common : common + "/")))
                    common = common.substr(0, std::max<std::size_t>(common.rfind('/'), 1));
                first = false;
            }
        Post(SHCNE_UPDATEDIR, common, {});
    }

private:
    void Post(LONG code, const std::string& path, const std::string& newPath)
    {
        // A window destroyed since registering gets nothing, and no ID lists are kept for it.
        if (!IsWindow(m_window))
            return;
        auto posted = std::make_unique<Posted>();
        posted->lists[0] = detail::IDListFromPath(path);
        if (!newPath.empty())
            posted->lists[1] = detail::IDListFromPath(newPath);
        PostMessage(m_window, m_message, reinterpret_cast<WPARAM>(posted->lists), static_cast<LPARAM>(code));
        m_posted.push_back(std::move(posted));
        // Dropping the oldest entry frees its ID lists, which is why wParam stays valid only for
        // the next 32 posts.
        while (m_posted.size() > kKeptNotifications)
            m_posted.pop_front();
    }

    HWND m_window;
    LONG m_events;
    UINT m_message;
    std::vector<Entry> m_entries;
    std::deque<std::unique_ptr<Posted>> m_posted;
    // Written by the detached task and read from any thread through ChangeNotifyWatching.
    std::atomic<bool> m_watching{false};
};

// Guards both tables and g_nextId. It is never held across inotify_add_watch or a post.
std::mutex g_lock;
std::map<ULONG, std::shared_ptr<Registration>> g_registrations;
std::map<HANDLE, std::shared_ptr<FolderWatcher>> g_folderWatchers;
// Starts at 1 because 0 is the failure result of SHChangeNotifyRegister.
ULONG g_nextId = 1;

/// The watch behind a change handle, taken out of the table with `remove`; null with
/// ERROR_INVALID_HANDLE for a handle that is none.
std::shared_ptr<FolderWatcher> FolderWatcherOf(HANDLE change, bool remove)
{
    std::lock_guard lock(g_lock);
    auto found = g_folderWatchers.find(change);
    if (found == g_folderWatchers.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto watcher = found->second;
    if (remove)
        g_folderWatchers.erase(found);
    return watcher;
}
} // namespace

ULONG SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int count,
                             const SHChangeNotifyEntry* entries)
{
    if (!IsWindow(window) || count <= 0 || !entries || (sources & SHCNRF_NewDelivery) ||
        !platform::window::IsUserInterfaceThread())
        return 0;
    std::vector<Entry> list;
    for (int i = 0; i < count; ++i)
    {
        if (!entries[i].pidl)
            return 0;
        std::string path;
        // An ID list with no items (cb 0) is the desktop root and keeps an empty path. Any other
        // list that cannot become a path fails the whole registration.
        if (entries[i].pidl->mkid.cb != 0 && !detail::AppendIDListToPath({}, entries[i].pidl, path))
            return 0;
        list.push_back({path, entries[i].fRecursive != FALSE});
    }
    auto registration = std::make_shared<Registration>(window, events, message, std::move(list));
    // The entries' folders are handed to the background thread before reading starts, so changes
    // from before the first watch are never reported.
    if (!registration->IsValid() || !registration->WatchEntriesInBackground())
        return 0;
    // Already on the user-interface thread (checked above), so reading starts at once.
    registration->Start();
    std::lock_guard lock(g_lock);
    const ULONG id = g_nextId++;
    g_registrations.emplace(id, registration);
    return id;
}

BOOL SHChangeNotifyDeregister(ULONG id)
{
    std::shared_ptr<Registration> registration;
    {
        std::lock_guard lock(g_lock);
        auto found = g_registrations.find(id);
        if (found == g_registrations.end())
            return FALSE;
        // The entry is removed under the lock but closed outside it. Close may post to the
        // user-interface thread and must not hold g_lock.
        registration = std::move(found->second);
        g_registrations.erase(found);
    }
    registration->Close();
    return TRUE;
}

HANDLE FindFirstChangeNotificationA(LPCSTR folder, BOOL subtree, DWORD filter)
{
    if (subtree)
    {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = folder ? detail::CleanAbsolutePath(folder) : std::string();
    if (path.empty() || filter == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The folder's own removal or move is always watched, whatever the filter. Both file and
    // folder names need the same four events; Wanted tells them apart.
    uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF;
    if (filter & (FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME))
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (filter & FILE_NOTIFY_CHANGE_ATTRIBUTES)
        mask |= IN_ATTRIB;
    if (filter & FILE_NOTIFY_CHANGE_SIZE)
        mask |= IN_MODIFY;
    if (filter & FILE_NOTIFY_CHANGE_LAST_WRITE)
        mask |= IN_CLOSE_WRITE;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return INVALID_HANDLE_VALUE;
    auto watcher = std::make_shared<FolderWatcher>(mask, filter, event);
    if (!watcher->IsValid() || !watcher->AddFolder(path))
    {
        // errno is read before CloseHandle, which could change it. It reflects a failed
        // inotify_init1 or inotify_add_watch.
        const DWORD error = platform::ErrorFromErrno(errno);
        CloseHandle(event);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard lock(g_lock);
        // The handle is entered before reading starts, so FindNext and FindClose already find it.
        g_folderWatchers.emplace(event, watcher);
    }
    watcher->StartOnUiThread();
    return event;
}

BOOL FindNextChangeNotification(HANDLE change)
{
    const auto watcher = FolderWatcherOf(change, false);
    if (!watcher)
        return FALSE;
    watcher->Rearm();
    return TRUE;
}

BOOL FindCloseChangeNotification(HANDLE change)
{
    const auto watcher = FolderWatcherOf(change, true);
    if (!watcher)
        return FALSE;
    watcher->CloseHandleOnce();
    return TRUE;
}

namespace platform::shell
{
// Lookup and read happen under g_lock. A deregistered id is gone from the table and gives false.
bool ChangeNotifyWatching(ULONG id)
{
    std::lock_guard lock(g_lock);
    const auto found = g_registrations.find(id);
    return found != g_registrations.end() && found->second->Watching();
}
} // namespace platform::shell

namespace platform::shell::detail
{
// Called when the namespace has listed a folder. Every recursive registration covering it adds the
// folder to its watches.
void NoteFolderEnumerated(const std::string& path)
{
    std::vector<std::shared_ptr<Registration>> covering;
    {
        // Registrations are gathered under g_lock, but folders are added after releasing it,
        // because inotify_add_watch can wait on a volume that does not answer.
        std::lock_guard lock(g_lock);
        for (const auto& [id, registration] : g_registrations)
            if (registration->Covers(path))
                covering.push_back(registration);
    }
    for (const auto& registration : covering)
        registration->AddFolder(path);
}
} // namespace platform::shell::detail
