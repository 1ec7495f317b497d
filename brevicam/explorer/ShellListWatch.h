#pragma once

// What the file list's watch threads share with the list. The threads are never waited for: a folder that
// stopped answering may hold them, so they own all they use.

#include "platform/shell/DirectoryChanges.h"
#include "platform/shell/ItemIdList.h"
#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

/// The names of modified files reported to the list's window and not handled yet.
struct ShellModifiedNames
{
    std::mutex lock;
    std::set<std::string> names;

    /// Marks `name` as reported; false when it is already.
    bool Mark(const std::string& name)
    {
        std::lock_guard guard(lock);
        return names.insert(name).second;
    }
    void Unmark(const std::string& name)
    {
        std::lock_guard guard(lock);
        names.erase(name);
    }
    void Clear()
    {
        std::lock_guard guard(lock);
        names.clear();
    }
};

/// The change-watch thread's state: told to end by the list, ended by itself.
struct ShellThumbWatch
{
    explicit ShellThumbWatch(std::shared_ptr<ShellModifiedNames> names) : modified(std::move(names)) {}
    ~ShellThumbWatch()
    {
        if (stop)
            CloseHandle(stop);
        if (wake)
            CloseHandle(wake);
    }
    ShellThumbWatch(const ShellThumbWatch&) = delete;
    ShellThumbWatch& operator=(const ShellThumbWatch&) = delete;

    /// Manual-reset: set once, when the watch is to end.
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE wake = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const std::shared_ptr<ShellModifiedNames> modified;

    std::mutex lock;
    /// The folder to watch and the window to tell, as the last wake gave them.
    std::string folder;
    HWND list = nullptr;
    /// The folder whose changes are being read (null while none is), for the stop to cancel the read.
    HANDLE reading = nullptr;

    bool Stopped() const { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }
    void Stop()
    {
        SetEvent(stop);
        std::lock_guard guard(lock);
        if (reading)
            CancelIoEx(reading, nullptr);
    }
};

/// The folder-watch thread's state: the list names the folder shown and the window to tell under the lock
/// and sets the events; the thread owns the watch of its folder, ends when told and is never waited for.
struct ShellFolderWatch
{
    explicit ShellFolderWatch(std::shared_ptr<ShellModifiedNames> names) : modified(std::move(names)) {}
    ~ShellFolderWatch()
    {
        for (HANDLE event : {quit, folderSwitch, stopWatch, populationDone})
            if (event)
                CloseHandle(event);
    }
    ShellFolderWatch(const ShellFolderWatch&) = delete;
    ShellFolderWatch& operator=(const ShellFolderWatch&) = delete;

    bool Made() const { return quit && folderSwitch && stopWatch && populationDone; }

    /// The thread's end.
    HANDLE quit = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    /// The list switched to another folder: the watch moves to it.
    HANDLE folderSwitch = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    /// The window went: the watch of the folder ends, the thread stays for a window made again.
    HANDLE stopWatch = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    /// The switch's items are in: changes are watched from now on.
    HANDLE populationDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const std::shared_ptr<ShellModifiedNames> modified;

    std::mutex lock;
    /// The absolute ID list of the folder shown (null while none) and the number of the switch to it.
    platform::shell::IdListPtr folder;
    unsigned switchNumber = 0;
    /// The list's window while it is there: null once it went, and then nothing is posted to it and no
    /// watch of thumbnails starts.
    HWND list = nullptr;
    /// The change-watch thread, null while none runs.
    std::shared_ptr<ShellThumbWatch> thumbWatch;
};

// The change-watch thread, started and ended by the list or its folder-watch thread (ShellListThumbs.cpp).
/// Starts it unless it runs; false when it cannot be started.
bool StartThumbWatch(ShellFolderWatch& watch);
/// Ends the one running and, while the list's window is there, starts another; false when it cannot be
/// started.
bool RestartThumbWatch(ShellFolderWatch& watch);
/// Tells it to end and lets it go without waiting for it.
void EndThumbWatch(ShellFolderWatch& watch);
/// Has it watch `folder` (empty: none) and report to the list's window, while that is there.
void WakeThumbWatch(ShellFolderWatch& watch, const std::string& folder);
