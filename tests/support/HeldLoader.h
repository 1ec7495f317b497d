#pragma once

#include "platform/win/Blocking.h"
#include "platform/win/HangWatch.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testing_support
{
/// Holds the dynamic loader's lock as a plug-in's slow load does: a thread loads a library from a pipe that
/// has a writer and nothing written yet, which the loader reads under its lock until the writer lets go:
/// at LetGo, or after 10 s.
class HeldLoader
{
public:
    HeldLoader() : m_path((m_folder / "plugin.so").string())
    {
        if (::mkfifo(m_path.c_str(), 0600) != 0)
            return;
        // Both threads start before the loader is held: a start meanwhile would wait for it.
        m_letGoer = std::thread(
            [this]
            {
                std::unique_lock guard(m_lock);
                m_changed.wait_for(guard, std::chrono::seconds(10), [this] { return m_letGo; });
                ::close(m_writer);
                m_writer = -1;
            });
        m_loader = std::thread(
            [path = m_path]
            {
                if (void* library = ::dlopen(path.c_str(), RTLD_NOW))
                    ::dlclose(library);
            });
        // Opened once the loader has opened the pipe to read it.
        const int writer = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        std::lock_guard guard(m_lock);
        m_writer = writer;
    }
    ~HeldLoader()
    {
        LetGo();
        if (m_letGoer.joinable())
            m_letGoer.join();
        if (m_loader.joinable())
            m_loader.join();
    }
    bool Held()
    {
        std::lock_guard guard(m_lock);
        return m_writer >= 0;
    }
    void LetGo()
    {
        std::lock_guard guard(m_lock);
        m_letGo = true;
        m_changed.notify_all();
    }

private:
    const testing_support::TempDir m_folder;
    const std::string m_path;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_letGo = false;
    int m_writer = -1;
    std::thread m_letGoer;
    std::thread m_loader;
};
/// The hang watch for one step of a test that holds the loader: the loader is let go as soon as the watch
/// names a hang, so that a window's thread that waits for it is named at once rather than held for 10 s.
/// End() gives the watch back as it was (its earlier handler, or stopped) and returns the hangs named.
class LetGoOnHang
{
public:
    explicit LetGoOnHang(HeldLoader& loader) : m_watching(platform::HangWatchRunning())
    {
        m_previous = platform::StartHangWatch(
            [this, &loader](const std::string& report)
            {
                {
                    std::lock_guard held(m_lock);
                    m_hangs.push_back(report);
                }
                loader.LetGo();
            });
    }
    LetGoOnHang(const LetGoOnHang&) = delete;
    LetGoOnHang& operator=(const LetGoOnHang&) = delete;
    ~LetGoOnHang() { End(); }

    std::vector<std::string> End()
    {
        if (!m_ended)
        {
            m_ended = true;
            if (m_watching)
                platform::StartHangWatch(m_previous);
            else
            {
                const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
                platform::StopHangWatch();
            }
        }
        std::lock_guard held(m_lock);
        return m_hangs;
    }

private:
    const bool m_watching;
    std::function<void(const std::string&)> m_previous;
    bool m_ended = false;
    std::mutex m_lock;
    std::vector<std::string> m_hangs;
};
} // namespace testing_support
