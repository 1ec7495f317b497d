/*
 * Tests that settings changes and reads made on a registered window thread are answered from
 * memory, while the store's folder hangs, fails to write, or is changed by another process, and
 * are saved later in the background. WindowThread stands in for the window's message loop: it
 * registers with the platform as the UI thread, and Run hands it a callable and blocks the test's
 * thread until the result comes back. SetDword and ReadDword go through the registry API, while
 * FileHolds checks the saved JSON text directly. The fixture points the store at a temporary
 * folder and reloads it, and each test ends pending saves with EndSaves before it inspects the
 * file.
 */
#include "platform/registry/Registry.h"
#include "platform/win/Blocking.h"
#include "tests/platform/registry/OtherProcess.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using testing_support::ReadFile;
using testing_support::TempDir;

// A thread that stands for the window's: registered with the blocking check (and the hang watch, which
// the suite runs), it runs what is posted to it, as the window's message loop does.
class WindowThread
{
public:
    WindowThread()
    {
        // The constructor waits on this promise before returning, so work posted afterwards
        // reaches a thread that is already registered. That wait is also what lets the lambda
        // capture the promise by reference.
        std::promise<void> registered;
        m_thread = std::thread(
            [this, &registered]
            {
                // The platform's poster feeds this thread's own queue, so work the store posts to
                // the UI thread runs in the same loop as the test's work.
                platform::RegisterUiThread([this](std::function<void()> work) { Post(std::move(work)); });
                registered.set_value();
                std::unique_lock lock(m_mutex);
                for (;;)
                {
                    // Wakes on a stop request or on new work. The loop breaks only when the queue
                    // is empty, so work posted before destruction still runs before the thread
                    // unregisters.
                    m_wake.wait(lock, [&] { return m_stop || !m_work.empty(); });
                    if (m_work.empty())
                        break;
                    auto work = std::move(m_work.front());
                    m_work.pop_front();
                    // The lock is released while work runs so that the work can call Post itself
                    // without blocking on the non-recursive m_mutex.
                    lock.unlock();
                    work();
                    lock.lock();
                }
                platform::UnregisterUiThread();
            });
        registered.get_future().wait();
    }
    ~WindowThread()
    {
        {
            std::lock_guard lock(m_mutex);
            // m_stop is set under the mutex so the waiting thread cannot check its predicate
            // between the store and the notify and miss the wake-up.
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    void Post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_wake.notify_all();
    }

    // Runs `work` on the window's thread and gives its result; the test's thread waits.
    template <typename Work> auto Run(Work work) -> decltype(work())
    {
        // The packaged_task lives on this frame and the posted lambda only refers to it, which
        // relies on result.get() blocking until the task has run. An exception from work is
        // rethrown here. Calling Run from the window thread itself would wait on a task queued
        // behind it.
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        Post([&task] { task(); });
        return result.get();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stop = false;
    std::thread m_thread;
};

// Creates HKCU\Software\Window if needed and stores the value as a REG_DWORD. Returns the first
// failing status, or ERROR_SUCCESS.
LONG SetDword(const char* name, DWORD value)
{
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Window", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc;
}

// The value, or 0xDEADBEEF when there is none.
DWORD ReadDword(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Window", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0xDEADBEEF;
    // Preset so that a missing key, a missing value and a failed query all give the same sentinel.
    DWORD value = 0xDEADBEEF;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        value = 0xDEADBEEF;
    RegCloseKey(key);
    return value;
}

// The file's text names the value with its number.
bool FileHolds(const std::filesystem::path& file, const std::string& name, DWORD value)
{
    const std::string text = ReadFile(file);
    // Example: for "Kept" and 2 it finds the quoted name "Kept", then requires "data": 2 to start
    // before the first closing brace after it, inside that value's own object. A missing "data"
    // gives npos, which is never less than the brace position.
    const auto at = text.find("\"" + name + "\"");
    return at != std::string::npos &&
           text.find("\"data\": " + std::to_string(value), at) < text.find('}', at);
}

class RegistryWindowThreadTest : public ::testing::Test
{
protected:
    // setenv alone does not move a store that is already loaded; Reload makes it read the new
    // folder.
    void SetUp() override { UseFolder(m_dir.Path()); }
    void TearDown() override
    {
        // The fault is cleared before EndSaves so that pending saves can still reach the file.
        // Reload then drops this test's values from memory.
        platform::registry::SetWriteFaultForTesting(0);
        platform::registry::EndSaves(10000);
        platform::registry::Reload();
    }
    static void UseFolder(const std::filesystem::path& folder)
    {
        setenv("BREVICAM_REGISTRY_DIR", folder.c_str(), 1);
        platform::registry::Reload();
    }

    TempDir m_dir;
};

TEST_F(RegistryWindowThreadTest, AFolderThatStopsAnsweringDoesNotHoldTheWindowAndGetsTheValueOnceItAnswers)
{
    // StalledMount shows `source` through a mount that can be made to stop answering. The test's
    // file checks read `source` directly, so they do not hang along with the mount.
    TempDir source;
    testing_support::StalledMount mount(source.Path(), m_dir / "mount");
    if (!mount.Ready())
        GTEST_SKIP() << mount.Why();
    UseFolder(mount.Where() / "brevicam");
    WindowThread window;
    ASSERT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Before", 1); }));
    // EndSaves waits up to the given number of milliseconds for pending saves and reports whether
    // they finished.
    ASSERT_TRUE(platform::registry::EndSaves(20000));
    const auto file = source / "brevicam" / "HKCU.json";
    ASSERT_TRUE(FileHolds(file, "Before", 1)) << ReadFile(file);

    mount.Stop();
    // Confirms that file access through the mount now stalls, so a store file call on the window
    // thread would hang.
    ASSERT_TRUE(mount.WaitUntilLooksHang(mount.Where() / "brevicam" / "HKCU.json"));
    {
        // Any file call of the store on the window's thread fails the test; one that hangs also shows as a
        // change that does not return.
        const testing_support::WaitsFailTheTest strict;
        LONG written = ERROR_INVALID_DATA;
        DWORD read = 0;
        EXPECT_TRUE(mount.RunsWithin(std::chrono::seconds(10),
                                     [&]
                                     {
                                         window.Run(
                                             [&]
                                             {
                                                 written = SetDword("During", 2);
                                                 read = ReadDword("During");
                                             });
                                     }));
        // The change succeeds and reads back from memory while the folder hangs.
        EXPECT_EQ(ERROR_SUCCESS, written);
        EXPECT_EQ(2u, read);
        EXPECT_EQ(1u, window.Run([] { return ReadDword("Before"); }));
    }
    // Reading `source` shows the change has not been saved while the mount is stopped. After
    // Resume, the background save writes both values.
    EXPECT_FALSE(FileHolds(file, "During", 2));
    mount.Resume();
    EXPECT_TRUE(platform::registry::EndSaves(20000));
    EXPECT_TRUE(FileHolds(file, "During", 2)) << ReadFile(file);
    EXPECT_TRUE(FileHolds(file, "Before", 1)) << ReadFile(file);
}

TEST_F(RegistryWindowThreadTest, AFolderThatDoesNotAnswerAtTheStartGivesTheWindowTheDefaultsAndKeepsTheFile)
{
    TempDir source;
    testing_support::StalledMount mount(source.Path(), m_dir / "mount");
    if (!mount.Ready())
        GTEST_SKIP() << mount.Why();
    UseFolder(mount.Where() / "brevicam");
    // These writes run on the test's thread before the stall. `saved` keeps the file's text to
    // prove later that the window's change never overwrote it.
    ASSERT_EQ(ERROR_SUCCESS, SetDword("Chosen", 5));
    ASSERT_EQ(ERROR_SUCCESS, SetDword("Kept", 3));
    const auto file = source / "brevicam" / "HKCU.json";
    const std::string saved = ReadFile(file);

    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(mount.Where() / "brevicam" / "HKCU.json"));
    // The program starts and its read of the settings does not end within the bound.
    platform::registry::Reload();
    // With the folder hung, the start-up read gives up after 200 ms and returns false.
    EXPECT_FALSE(platform::registry::ReadAll(200));
    WindowThread window;
    {
        const testing_support::WaitsFailTheTest strict;
        DWORD before = 0;
        LONG written = ERROR_INVALID_DATA;
        DWORD after = 0;
        EXPECT_TRUE(mount.RunsWithin(std::chrono::seconds(10),
                                     [&]
                                     {
                                         window.Run(
                                             [&]
                                             {
                                                 before = ReadDword("Chosen");
                                                 written = SetDword("Chosen", 9);
                                                 after = ReadDword("Chosen");
                                             });
                                     }));
        // The window's thread gets the defaults instead of waiting for the file, yet its change
        // still takes effect in memory.
        EXPECT_EQ(0xDEADBEEFu, before);
        EXPECT_EQ(ERROR_SUCCESS, written);
        EXPECT_EQ(9u, after);
    }
    mount.Resume();
    // Once the mount answers, the full read completes: Kept comes from the file, while Chosen
    // keeps the window's 9 over the file's 5.
    ASSERT_TRUE(platform::registry::ReadAll(20000));
    // The file's values show beneath the window's change, which never reaches the file.
    EXPECT_EQ(3u, window.Run([] { return ReadDword("Kept"); }));
    EXPECT_EQ(9u, window.Run([] { return ReadDword("Chosen"); }));
    EXPECT_TRUE(platform::registry::EndSaves(20000));
    EXPECT_EQ(saved, ReadFile(file));
    // Another thread's change is saved, beside the user's value.
    EXPECT_EQ(ERROR_SUCCESS, SetDword("Worker", 4));
    // The save triggered by the test thread's write keeps the file's Chosen 5, not the window's 9.
    EXPECT_TRUE(FileHolds(file, "Worker", 4)) << ReadFile(file);
    EXPECT_TRUE(FileHolds(file, "Chosen", 5)) << ReadFile(file);
}

TEST_F(RegistryWindowThreadTest, AFailedSaveBehindTheWindowIsReportedOnceAndTheValueKept)
{
    WindowThread window;
    ASSERT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Kept", 1); }));
    ASSERT_TRUE(platform::registry::EndSaves(20000));
    const auto file = m_dir / "HKCU.json";
    const std::string before = ReadFile(file);

    // Every write now fails as if the disk were full, and stderr is captured to count the reports
    // of the failed save.
    platform::registry::SetWriteFaultForTesting(ENOSPC);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Kept", 2); }));
    EXPECT_TRUE(platform::registry::EndSaves(20000));
    // The next change tries again, and fails again without a second report.
    EXPECT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Chosen", 3); }));
    EXPECT_TRUE(platform::registry::EndSaves(20000));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    const auto report = errors.find("could not be saved");
    EXPECT_NE(std::string::npos, report) << errors;
    // find equal to rfind means the message occurs exactly once across both failed saves.
    EXPECT_EQ(report, errors.rfind("could not be saved")) << errors;
    EXPECT_NE(std::string::npos, errors.find(strerror(ENOSPC))) << errors;

    // The user's choices stay while the program runs, and the file stays whole.
    EXPECT_EQ(2u, window.Run([] { return ReadDword("Kept"); }));
    EXPECT_EQ(3u, window.Run([] { return ReadDword("Chosen"); }));
    EXPECT_EQ(before, ReadFile(file));
    // A failed save leaves HKCU.json with its earlier text and no other file beside it.
    EXPECT_EQ(std::vector<std::string>{"HKCU.json"}, testing_support::FilesIn(m_dir.Path()));

    platform::registry::SetWriteFaultForTesting(0);
    // Once writes succeed again, the next change saves everything held in memory, including the
    // two values whose saves failed.
    EXPECT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Later", 4); }));
    EXPECT_TRUE(platform::registry::EndSaves(20000));
    for (const auto& [name, value] : {std::pair{"Kept", 2u}, {"Chosen", 3u}, {"Later", 4u}})
        EXPECT_TRUE(FileHolds(file, name, value)) << name << "\n" << ReadFile(file);
}

TEST_F(RegistryWindowThreadTest, AnotherProcessesValuesReachTheWindowAndBothAreKept)
{
    WindowThread window;
    ASSERT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Mine", 1); }));
    ASSERT_TRUE(platform::registry::EndSaves(20000));

    // The forked child inherits the environment, so its store writes Theirs into the same folder.
    // Its exit status reports whether SetDword succeeded.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
        _exit(SetDword("Theirs", 2) == ERROR_SUCCESS ? 0 : 1);
    // Changed on the window's thread while the other process writes: neither change is lost.
    EXPECT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Also", 3); }));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The window reads memory only; the writer brings the other process's file in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    DWORD theirs = 0xDEADBEEF;
    // The window's reads come from memory, so the other process's value appears only once the
    // store's background writer brings the file in. The loop polls every 50 ms for up to 20 s.
    while (theirs != 2u && std::chrono::steady_clock::now() < deadline)
    {
        theirs = window.Run([] { return ReadDword("Theirs"); });
        if (theirs != 2u)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(2u, theirs);
    EXPECT_EQ(3u, window.Run([] { return ReadDword("Also"); }));
    ASSERT_TRUE(platform::registry::EndSaves(20000));
    for (const auto& [name, value] : {std::pair{"Mine", 1u}, {"Theirs", 2u}, {"Also", 3u}})
        EXPECT_TRUE(FileHolds(m_dir / "HKCU.json", name, value)) << name << "\n"
                                                                 << ReadFile(m_dir / "HKCU.json");
}

TEST_F(RegistryWindowThreadTest, AValueTheWindowChangedIsKeptWhenAnotherProcessDeletesItsKey)
{
    WindowThread window;
    ASSERT_EQ(ERROR_SUCCESS, window.Run([] { return SetDword("Before", 1); }));
    ASSERT_TRUE(platform::registry::EndSaves(20000));
    registry_test::OtherProcess other(
        [] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Window") == ERROR_SUCCESS; });
    ASSERT_TRUE(other.Started());
    // The window's change waits in its batch while the other process's file loses the key it was made in.
    std::optional<platform::registry::WriteBatch> batch;
    EXPECT_EQ(ERROR_SUCCESS, window.Run(
                                 [&]
                                 {
                                     // The batch is opened and ended on the window's thread, so
                                     // Mine waits in it while the other process deletes the key.
                                     batch.emplace();
                                     return SetDword("Mine", 2);
                                 }));
    EXPECT_TRUE(other.Go());
    ASSERT_TRUE(other.Succeeded());
    EXPECT_EQ(ERROR_SUCCESS, window.Run([&] { return batch->End(); }));
    ASSERT_TRUE(platform::registry::EndSaves(20000));

    const auto file = m_dir / "HKCU.json";
    EXPECT_TRUE(FileHolds(file, "Mine", 2)) << ReadFile(file);
    // The deletion removed Before from the file, while the batched Mine survives the merge.
    EXPECT_FALSE(FileHolds(file, "Before", 1)) << ReadFile(file);
    EXPECT_EQ(2u, window.Run([] { return ReadDword("Mine"); }));
}

TEST_F(RegistryWindowThreadTest, TheEndSavesTheWindowsLastChangeAndAKillLeavesAWholeFile)
{
    // As the program ends: the windows' last change, then EndSaves and an end without static destructors.
    const pid_t ended = fork();
    ASSERT_NE(-1, ended);
    if (ended == 0)
    {
        // The program reads the settings as it starts, before the window's thread is there.
        bool ok = platform::registry::ReadAll(20000);
        {
            WindowThread window;
            // The call comes before `&& ok` so that it runs even when ReadAll failed. Leaving the
            // scope drains the window thread's queue and unregisters it.
            ok = window.Run([] { return SetDword("Last", 7); }) == ERROR_SUCCESS && ok;
        }
        ok = platform::registry::EndSaves(20000) && ok;
        // std::_Exit skips static destructors and atexit handlers, so Last 7 can reach the file
        // only through EndSaves.
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(ended, waitpid(ended, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(FileHolds(m_dir / "HKCU.json", "Last", 7)) << ReadFile(m_dir / "HKCU.json");

    // Killed while the window changes values without pause: the file is the old or a new one, whole.
    int ready[2];
    // The byte is written once, at n == 20 after EndSaves succeeds, telling the parent that some
    // Count is already on disk.
    ASSERT_EQ(0, pipe(ready));
    const pid_t killed = fork();
    ASSERT_NE(-1, killed);
    if (killed == 0)
    {
        if (!platform::registry::ReadAll(20000))
            _exit(1);
        WindowThread window;
        for (DWORD n = 0;; ++n)
        {
            window.Run([n] { return SetDword("Count", n); });
            if (n == 20 && platform::registry::EndSaves(20000))
                (void)!::write(ready[1], "x", 1);
        }
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    // SIGKILL stops the child wherever its endless changes and saves have reached.
    ASSERT_EQ(0, ::kill(killed, SIGKILL));
    ASSERT_EQ(killed, waitpid(killed, &status, 0));
    ::close(ready[0]);
    ::close(ready[1]);

    platform::registry::Reload();
    // The reloaded file must hold some Count as well as the earlier Last 7, and an empty
    // LastLoadError shows it parsed whole.
    EXPECT_NE(0xDEADBEEFu, ReadDword("Count"));
    EXPECT_EQ(7u, ReadDword("Last"));
    EXPECT_EQ("", platform::registry::LastLoadError());
}
} // namespace
