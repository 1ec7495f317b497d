/*
 * Checks the directory-change layer: opening a folder for changes, ReadDirectoryChangesW, naming
 * each change and closing, on a host with Linux thread ids and /proc. ChangeReader owns one opened
 * folder and runs every blocking read on an async thread. Start launches a read, Take or ReadUntil
 * collect it within a time limit, and the destructor cancels before waiting and closing. Each
 * read's buffer is walked record by record into (action, name) pairs that tests compare against
 * what they did. The tests cover merged writes, names below subfolders, reads without the subtree,
 * cancelling, stalled and vanished folders, bad input and a buffer too small for its changes.
 */
#include "platform/shell/DirectoryChanges.h"

#include "platform/win/LastError.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using testing_support::TempDir;

namespace
{
// The filter every reader uses unless it is given another.
constexpr DWORD kAll = 0x17F;

using Changes = std::vector<std::pair<DWORD, std::string>>;

/// A folder opened for its changes, read on a thread of its own so that a test never blocks on it.
class ChangeReader
{
public:
    explicit ChangeReader(const std::filesystem::path& folder, BOOL subtree = TRUE, DWORD filter = kAll,
                          bool subtreeAtOpen = false)
        : m_subtree(subtree), m_filter(filter)
    {
        // subtreeAtOpen goes to the open, while m_subtree and m_filter are given to each read; the
        // handle is INVALID_HANDLE_VALUE on failure, which IsOpen reports.
        m_folder = platform::shell::OpenFolderForChanges(folder.c_str(), subtreeAtOpen);
    }
    ~ChangeReader()
    {
        if (m_folder == INVALID_HANDLE_VALUE)
            return;
        // The cancel must come first so that a read still blocked returns; waiting first could
        // hang, and closing while the read thread still uses the handle would race.
        CancelIoEx(m_folder, nullptr);
        // A read already taken left m_read without a state, so there is nothing to wait for then.
        if (m_read.valid())
            m_read.wait();
        platform::shell::CloseFolderForChanges(m_folder);
    }
    bool IsOpen() const { return m_folder != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const { return m_folder; }

    /// Starts one read; Take waits for it.
    void Start()
    {
        // Cleared so WaitUntilReadSleeps does not look at the thread of an earlier read.
        m_reader = 0;
        // Assigning over a future from std::async blocks until its read returns, so calling Start
        // before the last read was taken waits here for it.
        m_read = std::async(
            std::launch::async,
            [this]
            {
                // The kernel thread id is what the read thread's /proc task entry is named after.
                m_reader = static_cast<pid_t>(syscall(SYS_gettid));
                Result result;
                DWORD got = 0;
                // A synchronous call into the one shared buffer, which is why only one read may
                // run at a time.
                result.ok = ReadDirectoryChangesW(m_folder, m_buffer, sizeof m_buffer, m_subtree, m_filter,
                                                  &got, nullptr, nullptr);
                result.error = result.ok ? 0 : GetLastError();
                // got of 0 on success means nothing was recorded, as when changes did not fit;
                // then changes stays empty.
                for (DWORD offset = 0; result.ok && got != 0;)
                {
                    // Each record starts where the last one's NextEntryOffset points: a first
                    // record with NextEntryOffset 32 puts the second at m_buffer + 32.
                    const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(m_buffer + offset);
                    result.changes.emplace_back(record->Action, platform::shell::NameOfChange(*record));
                    // A NextEntryOffset of 0 marks the last record of the buffer.
                    if (record->NextEntryOffset == 0)
                        break;
                    offset += record->NextEntryOffset;
                }
                return result;
            });
    }
    struct Result
    {
        BOOL ok = FALSE;
        DWORD error = 0;
        Changes changes;
    };
    /// The started read's result; fails the test when it has not returned within the limit.
    Result Take(int limitMs = 5000)
    {
        // On timeout an empty Result with ok FALSE is returned while the read keeps going, so
        // ReadUntil stops on it.
        if (m_read.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the read did not return";
            return {};
        }
        // get consumes the result and leaves m_read without a state.
        return m_read.get();
    }
    /// Waits until the started read sleeps, on what it waits for (at most `limitMs`).
    bool WaitUntilReadSleeps(int limitMs = 10000)
    {
        // Reads the state letter from /proc/self/task/<tid>/stat, where S means sleeping.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end)
        {
            const pid_t reader = m_reader;
            std::ifstream stat("/proc/self/task/" + std::to_string(reader) + "/stat");
            std::string line;
            // reader of 0 means the read thread has not yet stored its id, so nothing is read
            // then.
            if (reader != 0 && std::getline(stat, line))
            {
                // The state follows the name, which is in parentheses.
                const auto close = line.rfind(')');
                // rfind finds the last ')', so a thread name that itself holds ')' cannot shift
                // the state; in "12 (x) S 1", close + 2 lands on S.
                if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
                    return true;
            }
            std::this_thread::yield();
        }
        return false;
    }
    /// Reads until `wanted` turned up among the changes (at most `limitMs` in all); everything read.
    Changes ReadUntil(const std::pair<DWORD, std::string>& wanted, int limitMs = 5000)
    {
        Changes all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end)
        {
            // Each pass starts a fresh read and gives it only the time left of the overall limit.
            Start();
            const Result result = Take(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count()));
            // A failed read, a timed-out one included, ends the loop, and what was gathered so far
            // is returned.
            if (!result.ok)
                break;
            all.insert(all.end(), result.changes.begin(), result.changes.end());
            // Searched among everything gathered so far, so the wanted change may turn up in any
            // of the reads.
            if (std::find(all.begin(), all.end(), wanted) != all.end())
                break;
        }
        return all;
    }

private:
    HANDLE m_folder = INVALID_HANDLE_VALUE;
    // Atomic because the read thread writes it while the test thread polls it.
    std::atomic<pid_t> m_reader{0};
    BOOL m_subtree;
    DWORD m_filter;
    // Aligned so the record cast at offset 0 is aligned for FILE_NOTIFY_INFORMATION.
    alignas(FILE_NOTIFY_INFORMATION) BYTE m_buffer[16384];
    std::future<Result> m_read;
};

// Fifty flushed writes into one open file must come as one ADDED followed by one MODIFIED, with
// nothing in between.
TEST(DirectoryChangesTest, AFileWrittenAndClosedIsModifiedOnceAtItsClose)
{
    TempDir dir;
    ChangeReader reader(dir.Path());
    ASSERT_TRUE(reader.IsOpen());
    {
        std::ofstream out(dir / "clip.wmv", std::ios::binary);
        for (int i = 0; i < 50; ++i)
            out << std::string(1000, 'x') << std::flush;
    }
    const Changes changes = reader.ReadUntil({FILE_ACTION_MODIFIED, "clip.wmv"});
    EXPECT_EQ(changes, (Changes{{FILE_ACTION_ADDED, "clip.wmv"}, {FILE_ACTION_MODIFIED, "clip.wmv"}}));
}

TEST(DirectoryChangesTest, NamesBelowTheFolderCarryTheirSubfolders)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a/b");
    ChangeReader reader(dir.Path());
    ASSERT_TRUE(reader.IsOpen());
    // The first read sets up the subtree before it waits.
    reader.Start();
    // Made while the first read is running; the folder made after the open must be watched as
    // well.
    std::filesystem::create_directories(dir / "new");
    EXPECT_TRUE(reader.Take().ok);
    dir.WriteFile("a/b/deep.jpg", "x");
    dir.WriteFile("new/fresh.jpg", "x");
    // Names are relative to the opened folder and carry the subfolders below it.
    const Changes deep = reader.ReadUntil({FILE_ACTION_MODIFIED, "new/fresh.jpg"});
    EXPECT_NE(std::find(deep.begin(), deep.end(),
                        std::make_pair(FILE_ACTION_MODIFIED, std::string("a/b/deep.jpg"))),
              deep.end());

    // A rename must come as the old name and then the new one, in that order, before the removal.
    std::filesystem::rename(dir / "a/b/deep.jpg", dir / "a/b/renamed.jpg");
    std::filesystem::remove(dir / "new/fresh.jpg");
    const Changes more = reader.ReadUntil({FILE_ACTION_REMOVED, "new/fresh.jpg"});
    EXPECT_EQ(more, (Changes{{FILE_ACTION_RENAMED_OLD_NAME, "a/b/deep.jpg"},
                             {FILE_ACTION_RENAMED_NEW_NAME, "a/b/renamed.jpg"},
                             {FILE_ACTION_REMOVED, "new/fresh.jpg"}}));
}

// Every change returned must name shown.jpg; the file in sub may not appear at all.
TEST(DirectoryChangesTest, WithoutTheSubtreeOnlyTheFolderItselfIsRead)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    ChangeReader reader(dir.Path(), FALSE);
    ASSERT_TRUE(reader.IsOpen());
    reader.Start();
    dir.WriteFile("sub/hidden.jpg", "x");
    dir.WriteFile("shown.jpg", "x");
    const auto result = reader.Take();
    ASSERT_TRUE(result.ok);
    for (const auto& change : result.changes)
        EXPECT_EQ(change.second, "shown.jpg");
}

TEST(DirectoryChangesTest, ACancelEndsABlockedReadAndEveryLaterOne)
{
    TempDir dir;
    ChangeReader reader(dir.Path());
    ASSERT_TRUE(reader.IsOpen());
    reader.Start();
    // The cancel may come before the read thread has even entered the read, and it must still end
    // with ERROR_OPERATION_ABORTED.
    EXPECT_TRUE(CancelIoEx(reader.Handle(), nullptr));
    auto result = reader.Take();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
    // A read started after the cancel is aborted as well, so the cancel holds for the handle from
    // then on.
    reader.Start();
    result = reader.Take();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
}

// Opened with subtreeAtOpen, the folders below are watched from the open on, and the first read
// then needs no look at the share.
TEST(DirectoryChangesTest, TheSubtreeWalkedAtTheOpenIsWatchedAndLeavesTheReadsNothingToWaitFor)
{
    TempDir source;
    std::filesystem::create_directories(source / "Photos" / "2026");
    TempDir home;
    testing_support::StalledMount share(source.Path(), home / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    {
        // The folders below are watched from the open on.
        ChangeReader reader(share.Where() / "Photos", TRUE, kAll, true);
        // This reader is destroyed at the end of the block, before the second one is opened on the
        // same folder.
        ASSERT_TRUE(reader.IsOpen());
        std::ofstream(share.Where() / "Photos" / "2026" / "a.jpg") << "a";
        const auto changes = reader.ReadUntil({FILE_ACTION_MODIFIED, "2026/a.jpg"});
        EXPECT_NE(std::find(changes.begin(), changes.end(),
                            std::pair<DWORD, std::string>{FILE_ACTION_MODIFIED, "2026/a.jpg"}),
                  changes.end());
    }

    // The share stops answering after the open: the first read looks at no folder, and a cancel ends it.
    ChangeReader reader(share.Where() / "Photos", TRUE, kAll, true);
    ASSERT_TRUE(reader.IsOpen());
    share.Stop();
    ASSERT_TRUE(share.WaitUntilLooksHang(share.Where() / "Photos" / "2026" / "a.jpg"));
    // The read must go to sleep and be cancelled within two seconds although the share no longer
    // answers.
    EXPECT_TRUE(share.RunsWithin(std::chrono::seconds(2),
                                 [&]
                                 {
                                     reader.Start();
                                     EXPECT_TRUE(reader.WaitUntilReadSleeps());
                                     CancelIoEx(reader.Handle(), nullptr);
                                     // A long limit, so a read that did touch the share is caught
                                     // by RunsWithin's bound rather than by Take's.
                                     const auto result = reader.Take(60000);
                                     EXPECT_EQ(result.error, ERROR_OPERATION_ABORTED);
                                 }))
        << "the first read walked the stopped share";
    share.Resume();
}

// Removing the watched folder itself ends the blocked read with ERROR_ACCESS_DENIED.
TEST(DirectoryChangesTest, AFolderThatGoesAwayEndsTheReading)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "shown");
    ChangeReader reader(dir / "shown");
    ASSERT_TRUE(reader.IsOpen());
    reader.Start();
    std::filesystem::remove_all(dir / "shown");
    const auto result = reader.Take();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ERROR_ACCESS_DENIED);
}

TEST(DirectoryChangesTest, BadFoldersAndHandlesAreRefused)
{
    TempDir dir;
    // Cleared first so the error checked below can only come from this open.
    SetLastError(0);
    EXPECT_EQ(platform::shell::OpenFolderForChanges((dir / "missing").c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(platform::shell::OpenFolderForChanges(dir.WriteFile("file", "x").c_str()),
              INVALID_HANDLE_VALUE);
    // A relative path is refused just as a missing folder or a plain file is; its error is not
    // checked.
    EXPECT_EQ(platform::shell::OpenFolderForChanges("relative"), INVALID_HANDLE_VALUE);
    BYTE buffer[64];
    DWORD got = 0;
    // The address of an int stands in as a handle that was never opened, and all three calls must
    // refuse it.
    int notAHandle = 0;
    EXPECT_FALSE(
        ReadDirectoryChangesW(&notAHandle, buffer, sizeof buffer, TRUE, kAll, &got, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CancelIoEx(&notAHandle, nullptr));
    EXPECT_FALSE(platform::shell::CloseFolderForChanges(&notAHandle));
}

// A 16-byte buffer cannot hold the record for a long name, so the read succeeds with got 0, which
// reports the changes as lost.
TEST(DirectoryChangesTest, ChangesLargerThanTheBufferAreReportedAsLost)
{
    TempDir dir;
    HANDLE folder = platform::shell::OpenFolderForChanges(dir.Path().c_str());
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    BYTE buffer[16];
    DWORD got = 0;
    auto read = std::async(
        std::launch::async, [&]
        { return ReadDirectoryChangesW(folder, buffer, sizeof buffer, TRUE, kAll, &got, nullptr, nullptr); });
    dir.WriteFile("a-name-longer-than-the-buffer.jpg", "x");
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(read.get());
    // got is only read after get(), so the read thread has written it by then.
    EXPECT_EQ(got, 0u);
    platform::shell::CloseFolderForChanges(folder);
}
} // namespace
