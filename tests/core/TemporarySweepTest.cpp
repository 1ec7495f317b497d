/*
 * Checks that SweepStaleTemporaries, run at start, deletes temporaries whose process id names an
 * ended process from each listed folder, while it keeps those of a live process, keeps ordinary
 * files, and leaves the Copy to folder target alone. The fixture points HOME and the XDG folders
 * into a temporary directory. It also swaps the photo, video and copy paths in g_params under
 * their lock and restores them afterwards. Two helpers supply process ids: one for a sleeping
 * child kept alive, and one for a child already reaped. The sweep reports its count through a
 * callback, which the test awaits on a condition variable.
 */
#include "brevicam/core/TemporarySweep.h"

#include "brevicam/core/Params.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ThumbnailCache.h"
#include "platform/win/NewFile.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using testing_support::FilesIn;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace
{
/// A process that runs until the test ends it by its id.
class LiveProcess
{
public:
    LiveProcess()
    {
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("300"), nullptr};
        // posix_spawnp looks up sleep on PATH. If the spawn fails, the id stays -1, so the test's
        // ASSERT_GT stops it and the destructor signals nothing.
        if (::posix_spawnp(&m_pid, "sleep", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~LiveProcess()
    {
        // Only a spawned child is killed, and waitpid reaps it so it leaves no zombie behind.
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

/// The id of a process that has ended and been reaped.
pid_t GonePid()
{
    // The child exits at once and is reaped before its id is returned, so that id belongs to no
    // running child of this process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class TemporarySweepTest : public testing::Test
{
protected:
    // Members initialise in declaration order, so m_dir exists before the three ScopedEnv members
    // take paths under it.
    TemporarySweepTest()
        : m_home("HOME", (m_dir / "home").string()),
          m_config("XDG_CONFIG_HOME", (m_dir / "home/.config").string()),
          m_cache("XDG_CACHE_HOME", (m_dir / "home/.cache").string())
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // The saved values are held in the order photo, video, copies, and the destructor restores
        // them by those same indices.
        m_saved = {g_params.m_PhotoPath, g_params.m_VideoPath, g_params.m_CopyToFolderPath};
        g_params.m_PhotoPath = (m_dir / "Photos").string().c_str();
        g_params.m_VideoPath = (m_dir / "Videos").string().c_str();
        g_params.m_CopyToFolderPath = (m_dir / "Copies").string().c_str();
    }
    ~TemporarySweepTest() override
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoPath = m_saved[0];
        g_params.m_VideoPath = m_saved[1];
        g_params.m_CopyToFolderPath = m_saved[2];
    }

    TempDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_config;
    ScopedEnv m_cache;
    std::array<CString, 3> m_saved;
};
} // namespace

TEST_F(TemporarySweepTest, TemporariesOfAKilledRunAreSweptFromEveryFolderOfTheProgramAtStartButNoCopysTarget)
{
    LiveProcess other;
    ASSERT_GT(other.Pid(), 0);
    const std::string host = platform::TemporaryHostName();
    // Both names share the host and suffix and differ only in the process id, so any difference in
    // how the sweep treats them comes from whether that process is alive.
    const std::string dead = ".brevicam-" + host + "-" + std::to_string(GonePid()) + "-7f3a";
    const std::string live = ".brevicam-" + host + "-" + std::to_string(other.Pid()) + "-7f3a";
    const fs::path gif = m_dir / "home/Documents/Tavisk webcam/GIF";
    const fs::path emails = m_dir / "home/Documents/Tavisk webcam/Emails";
    const auto folderOf = [](const std::string& path) { return fs::path(path).parent_path(); };
    const std::string uri = platform::shell::ThumbnailUri((m_dir / "Photos/a.jpg").string());
    // Each of these eight folders gets one dead temporary, so a full sweep reports a count equal
    // to folders.size().
    const std::vector<fs::path> folders{
        m_dir / "Photos",
        m_dir / "Videos",
        gif,
        emails,
        platform::registry::RootFolder(),
        folderOf(platform::shell::ThumbnailPath(uri, platform::shell::ThumbnailSize::Normal)),
        folderOf(platform::shell::ThumbnailPath(uri, platform::shell::ThumbnailSize::Large)),
        folderOf(platform::shell::FailedThumbnailPath(uri))};
    // The last Copy to folder target is the user's folder: a copy into it from another machine may be
    // under way, and nothing there is swept.
    const fs::path copies = m_dir / "Copies";
    std::vector<fs::path> all = folders;
    all.push_back(copies);
    // The settings' folder is the test process's, outside the test's folder: what the test puts there goes
    // with the test, so that a repeat finds it as it was.
    struct Tidy
    {
        std::vector<fs::path> files;
        ~Tidy()
        {
            for (const fs::path& file : files)
            {
                std::error_code error;
                fs::remove(file, error);
            }
        }
    } tidy;
    // Every path is registered before anything is written, so Tidy removes the files even when a
    // failed ASSERT returns early.
    for (const fs::path& folder : all)
        for (const std::string& name : {dead, live, std::string("Pic-20261213-001.jpg")})
            tidy.files.push_back(folder / name);
    for (const fs::path& folder : all)
    {
        fs::create_directories(folder);
        std::ofstream(folder / dead) << std::string(4096, 'x');
        std::ofstream(folder / live) << "still being written";
        std::ofstream(folder / "Pic-20261213-001.jpg") << "a photo";
    }

    std::mutex lock;
    std::condition_variable changed;
    std::optional<int> removed;
    // The count is delivered through the callback and guarded by the mutex, so the test reads it
    // only after it is signalled.
    SweepStaleTemporaries(
        [&](int count)
        {
            std::lock_guard guard(lock);
            removed = count;
            changed.notify_all();
        });
    {
        std::unique_lock guard(lock);
        // The predicate covers a notification that arrives before the wait begins. The 30-second
        // limit turns a sweep that never reports into a failure instead of a hang.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return removed.has_value(); }));
    }
    EXPECT_EQ(*removed, static_cast<int>(folders.size()));
    // The settings' folder holds the hives of the test process too: only the test's own files are looked at.
    for (const fs::path& folder : folders)
    {
        EXPECT_FALSE(fs::exists(folder / dead)) << folder;
        EXPECT_TRUE(fs::exists(folder / live)) << folder;
        EXPECT_TRUE(fs::exists(folder / "Pic-20261213-001.jpg")) << folder;
    }
    // The copies folder must still hold all three files, dead temporary included. The expected
    // names are sorted before they are compared with FilesIn.
    std::vector<std::string> untouched{dead, live, "Pic-20261213-001.jpg"};
    std::sort(untouched.begin(), untouched.end());
    EXPECT_EQ(FilesIn(copies), untouched);
}
