#pragma once

// What the file list's change-watch thread shares with the list. The thread is never waited for: a folder
// that stopped answering may hold it, so it owns all it uses.

#include "platform/shell/DirectoryChanges.h"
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
