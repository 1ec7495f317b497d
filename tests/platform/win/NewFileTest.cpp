/*
 * Tests how the platform layer gives new files their names and cleans up after writers.
 * NextNumberedName raises the number before the extension. CreateNewFile and WriteFileThenPlace
 * refuse to take over a taken name and, given a next-name function, move on until a name is free.
 * RemoveStaleTemporaries judges each temporary by the machine and process id in its name, a lock
 * held on it, and its age. Further tests run a writer inside another process-id namespace, and
 * repeat the placing on a mount without no-replace rename or hard links, including two racing
 * writers.
 */
#include "platform/win/NewFile.h"

#include "tests/support/NoLinkMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared so that posix_spawnp hands the test's own environment to the spawned unshare.
extern char** environ;

namespace fs = std::filesystem;
using testing_support::FilesIn;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace
{
struct NumberCase
{
    const char* name;
    std::string path;
    std::string next;
};

class NextNumberedNameTest : public testing::TestWithParam<NumberCase>
{
};

// The digits after the final dash, before any extension, are counted up. A name without such a
// number yields an empty string.
TEST_P(NextNumberedNameTest, CountsTheNumberBeforeTheExtension)
{
    EXPECT_EQ(platform::NextNumberedName(GetParam().path), GetParam().next);
}

// 999 becomes 1000 with no width limit, and a dot in the folder is not taken for an extension.
// Digits with no dash before them, or a name of digits only, count as no number.
INSTANTIATE_TEST_SUITE_P(
    Names, NextNumberedNameTest,
    testing::Values(NumberCase{"Recording", "/v/Vid-20261213-007.wmv", "/v/Vid-20261213-008.wmv"},
                    NumberCase{"WidthGrows", "/v/Pic-20261213-999.jpg", "/v/Pic-20261213-1000.jpg"},
                    NumberCase{"NoExtension", "/v/Gif-20261213-041", "/v/Gif-20261213-042"},
                    NumberCase{"DotInFolderOnly", "/v.d/Vid-1", "/v.d/Vid-2"},
                    NumberCase{"NoNumber", "/v/holiday.jpg", ""},
                    NumberCase{"NumberWithoutDash", "/v/IMG1234.jpg", ""},
                    NumberCase{"NumberIsTheWholeName", "/v/123.jpg", ""}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST(NewFileTest, AFileNeverReplacesAnotherAndTakesTheNextName)
{
    TempDir dir;
    const fs::path first = dir.WriteFile("Pic-20261213-001.jpg", "theirs 1");
    dir.WriteFile("Pic-20261213-002.jpg", "theirs 2");
    std::string placed;
    // With 001 and 002 taken, the next-name function is followed twice, so the write lands on 003
    // and reports it through placed.
    ASSERT_EQ(platform::WriteFileThenPlace(first.string(), "ours", platform::Replace::Never,
                                           &platform::NextNumberedName, &placed),
              0);
    EXPECT_EQ(placed, (dir / "Pic-20261213-003.jpg").string());
    EXPECT_EQ(ReadFile(placed), "ours");
    EXPECT_EQ(ReadFile(first), "theirs 1");
    EXPECT_EQ(ReadFile(dir / "Pic-20261213-002.jpg"), "theirs 2");

    // Without a next name the write fails and leaves nothing behind.
    EXPECT_EQ(platform::WriteFileThenPlace(first.string(), "ours", platform::Replace::Never), EEXIST);
    EXPECT_EQ(ReadFile(first), "theirs 1");
    // Three files means the failed write left no temporary beside the two originals and 003.
    EXPECT_EQ(FilesIn(dir.Path()).size(), 3u);

    // A settings file replaces its own earlier copy.
    ASSERT_EQ(
        platform::WriteFileThenPlace((dir / "settings.json").string(), "old", platform::Replace::Allowed), 0);
    // Replace::Allowed lets the second write take over the first copy. The count of four shows
    // that it replaced settings.json rather than adding a file.
    ASSERT_EQ(
        platform::WriteFileThenPlace((dir / "settings.json").string(), "new", platform::Replace::Allowed), 0);
    EXPECT_EQ(ReadFile(dir / "settings.json"), "new");
    EXPECT_EQ(FilesIn(dir.Path()).size(), 4u);
}

TEST(NewFileTest, ANewFileIsCreatedBesideATakenNameWhichKeepsItsContent)
{
    TempDir dir;
    const fs::path taken = dir.WriteFile("Vid-20261213-001.wmv", "theirs");
    std::string path = taken.string();
    // CreateNewFile moves the path on to the name it actually opened, here 002.
    const int fd = platform::CreateNewFile(&path, O_RDWR, 0644, &platform::NextNumberedName);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(path, (dir / "Vid-20261213-002.wmv").string());
    EXPECT_EQ(ReadFile(taken), "theirs");

    std::string fixed = taken.string();
    // Without a next-name function, it fails with EEXIST and leaves the path as given.
    EXPECT_LT(platform::CreateNewFile(&fixed, O_RDWR, 0644), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fixed, taken.string());
}

/// The id of a process that has ended and been reaped.
pid_t GonePid()
{
    // The child is reaped before its id is returned, so the id names a process that has ended and
    // left no zombie.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

/// A temporary's name as a writer of `host` with process id `pid` gives it.
std::string TemporaryOf(const std::string& host, pid_t pid, const std::string& unique)
{
    // After a leading dot and a fixed prefix come the machine, the process id and the unique part,
    // each joined by a dash.
    return ".brevicam-" + host + "-" + std::to_string(pid) + "-" + unique;
}

/// Sets the file's time of last change back by `hours`.
void Age(const fs::path& file, int hours)
{
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hours));
}

TEST(NewFileTest, OnlyTemporariesOfGoneWritersAreSwept)
{
    TempDir dir;
    const std::string here = platform::TemporaryHostName();
    const pid_t gone = GonePid();
    const std::string goneName = TemporaryOf(here, gone, "a1b2");
    dir.WriteFile(goneName, "half a photo");
    const std::string goneLocked = TemporaryOf(here, gone, "c3d4");
    const fs::path locked = dir.WriteFile(goneLocked, "written in another process-id namespace");
    // The test's parent runs for as long as the test does, which gives an id that is surely alive.
    const std::string live = TemporaryOf(here, ::getppid(), "e5f6");
    dir.WriteFile(live, "being written");
    // Another machine's writer: its process id means nothing here, only its age tells.
    const std::string elsewhere = TemporaryOf("otherbox", gone, "a7b8");
    dir.WriteFile(elsewhere, "being written over the share");
    const std::string elsewhereOld = TemporaryOf("otherbox", gone, "c9d0");
    Age(dir.WriteFile(elsewhereOld, "left two days ago"), 48);
    const std::string liveOld = TemporaryOf(here, ::getppid(), "e1f2");
    // Age decides even for this machine's ids: 48 hours outweighs a running process with the same
    // id.
    Age(dir.WriteFile(liveOld, "left two days ago by a process whose id was given again"), 48);
    const std::string youngEnough = TemporaryOf("otherbox", gone, "a3b4");
    // Thirty hours is kept while 48 is swept, so the age limit lies between the two.
    Age(dir.WriteFile(youngEnough, "a long copy"), 30);
    // Earlier versions named no machine: such a name is one of another machine.
    const std::string unnamedMachine = ".brevicam-" + std::to_string(gone) + "-c5d6";
    dir.WriteFile(unnamedMachine, "no machine named");
    dir.WriteFile("brevicam-" + std::to_string(gone) + "-x", "not ours");
    Age(dir.WriteFile("Pic-20261213-001.jpg", "an old photo"), 48);
    std::string own;
    const int ownFd = platform::CreateTemporaryBeside((dir / "Pic-20261213-002.jpg").string(), &own);
    ASSERT_GE(ownFd, 0);

    // A lock held through another open file description, as a writer elsewhere holds it.
    const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    // Three are removed: the unlocked temporary of a gone process here and the two 48-hour-old
    // ones. The locked one, the young ones, the non-temporaries and our own open temporary all
    // stay.
    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.Path().string() + "/"), 3);
    ::close(holder);
    ::close(ownFd);
    const auto left = FilesIn(dir.Path());
    for (const std::string& name : {goneName, elsewhereOld, liveOld})
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 0) << name;
    const std::vector<std::string> kept{goneLocked,
                                        live,
                                        elsewhere,
                                        youngEnough,
                                        unnamedMachine,
                                        "Pic-20261213-001.jpg",
                                        "brevicam-" + std::to_string(gone) + "-x",
                                        fs::path(own).filename().string()};
    for (const std::string& name : kept)
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
    EXPECT_EQ(left.size(), kept.size());
}

TEST(NewFileTest, TemporariesNameTheirMachineAndProcess)
{
    TempDir dir;
    std::string path;
    const int fd = platform::CreateTemporaryBeside((dir / "Pic-20261213-001.jpg").string(), &path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    pid_t owner = 0;
    std::string host;
    ASSERT_TRUE(platform::IsTemporaryName(fs::path(path).filename().string(), &owner, &host)) << path;
    EXPECT_EQ(owner, ::getpid());
    EXPECT_EQ(host, platform::TemporaryHostName());
    EXPECT_FALSE(host.empty());
    // The machine part holds only letters, digits and underscores, so the dashes that separate the
    // name's fields stay unambiguous.
    EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"),
              std::string::npos)
        << host;
}

/// A pid that no process of this machine has, near the top of the range the kernel gives out, so that no
/// process started while the test runs takes it.
pid_t FreeHighPid()
{
    long pidMax = 32768;
    if (FILE* file = std::fopen("/proc/sys/kernel/pid_max", "r"))
    {
        if (std::fscanf(file, "%ld", &pidMax) != 1)
            pidMax = 32768;
        std::fclose(file);
    }
    // Searches down from 100 below the maximum to half of it. An id counts as free when kill with
    // signal 0 reports ESRCH, so for a pid_max of 4194304 the search starts at 4194204. A result
    // of 0 means none was found.
    for (long pid = pidMax - 100; pid > pidMax / 2; --pid)
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return static_cast<pid_t>(pid);
    return 0;
}

/// Reads one line from `fd` within `limitMs`; empty at the end of the input or the bound.
std::string ReadLine(int fd, int limitMs)
{
    std::string line;
    // The deadline is fixed once, so limitMs bounds the whole wait, not each poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd ready{fd, POLLIN, 0};
        // A timeout, the end of input or a failed read drops any partial line and returns empty.
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) != 1)
            return std::string();
        char c = 0;
        if (::read(fd, &c, 1) != 1)
            return std::string();
        if (c == '\n')
            return line;
        line += c;
    }
}

TEST(NewFileTest, AWriterInAnotherProcessIdNamespaceIsNotSweptBeforeItsFileIsPlaced)
{
    TempDir dir;
    // The writer reports its temporary's path on one line. The test sweeps, then sends one byte on
    // the writer's input and expects the finished file at the target.
    const fs::path writer = testing_support::BinaryDir() / "bin/new_file_writer";
    ASSERT_TRUE(fs::exists(writer)) << writer;
    const pid_t inside = FreeHighPid();
    // 0 means no free id was found, and the namespace's shell itself takes id 1.
    ASSERT_GT(inside, 1);
    const fs::path target = dir / "Pic-20261213-001.jpg";
    // The shell is the namespace's first process; the writer it starts next gets the id after the last
    // one given, which the shell sets to an id no process here has: to this machine the writer looks gone.
    const std::string script = "echo " + std::to_string(inside - 1) +
                               " > /proc/sys/kernel/ns_last_pid || exit 97; \"$0\" \"$1\"; exit $?";
    int input[2];
    int output[2];
    // O_CLOEXEC closes the pipe ends at exec, but dup2 onto stdin and stdout clears the flag on
    // those copies, so the child keeps only them.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // With -f, unshare forks, so the shell is the namespace's first process. --mount-proc gives it
    // a /proc of its own, so ns_last_pid sets that namespace's counter. The writer and the target
    // reach the script as $0 and $1.
    const std::vector<std::string> words{
        "unshare", "-p", "-f", "--mount-proc", "/bin/sh", "-c", script, writer.string(), target.string()};
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, "unshare", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // The parent's copies of the child's ends are closed just above, so ReadLine sees the end of
    // input if the child exits early.
    ASSERT_EQ(spawned, 0);

    const std::string temporary = ReadLine(output[0], 60'000);
    // An empty line means the namespace could not be built or the writer never reported a path.
    // The child is then reaped and the test skipped.
    if (temporary.empty())
    {
        ::close(input[1]);
        ::close(output[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        GTEST_SKIP() << "no process-id namespace here (unshare -p needs root or user namespaces)";
    }
    pid_t owner = 0;
    EXPECT_TRUE(platform::IsTemporaryName(fs::path(temporary).filename().string(), &owner)) << temporary;
    // The id in the name is the one inside the namespace, chosen free on this machine, so by its
    // id the writer looks gone here. Even so, the sweep must remove nothing.
    EXPECT_EQ(owner, inside);

    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.Path().string() + "/"), 0);
    EXPECT_TRUE(fs::exists(temporary));

    // The byte lets the writer go on, and closing the input gives it the end of input as well.
    ASSERT_EQ(::write(input[1], "g", 1), 1);
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(output[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer's placing failed with that error";
    EXPECT_EQ(ReadFile(target), "finished photo");
    // Only the placed photo is left: the temporary went away with the placing.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{target.filename().string()});
}

// A file system with neither a no-replace rename nor hard links -----------------------------------------

class NoLinkFileSystemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Without the mount, the fixture skips and gives the reason the mount reports.
        if (!m_mount.Mounted())
            GTEST_SKIP() << m_mount.Why();
        // The mount must really lack both, or the placing tested here is never reached.
        const fs::path probe = m_dir / "mount/probe";
        std::ofstream(probe) << "probe";
        // Both a no-replace rename and a hard link must fail on the mount. They are checked on a
        // throwaway probe file, which is then removed.
        ASSERT_NE(
            ::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, (m_dir / "mount/other").c_str(), RENAME_NOREPLACE),
            0);
        ASSERT_NE(::link(probe.c_str(), (m_dir / "mount/other").c_str()), 0);
        fs::remove(probe);
    }

    fs::path Mounted() const { return m_dir / "mount"; }

    TempDir m_dir;
    // Declared after m_dir, so it is built once the directory exists and unmounted before the
    // directory is removed.
    testing_support::NoLinkMount m_mount{m_dir / "below", m_dir / "mount"};
};

TEST_F(NoLinkFileSystemTest, ATakenNameIsNeverReplacedAndNothingIsLeftOfAFailedPlacing)
{
    const fs::path first = Mounted() / "Pic-20261213-001.jpg";
    std::ofstream(first) << "theirs";
    std::string placed;
    ASSERT_EQ(platform::WriteFileThenPlace(first.string(), "ours", platform::Replace::Never,
                                           &platform::NextNumberedName, &placed),
              0);
    // Even with rename and link both unavailable, the write skips the taken 001 for 002 and leaves
    // the original alone.
    EXPECT_EQ(placed, (Mounted() / "Pic-20261213-002.jpg").string());
    EXPECT_EQ(ReadFile(placed), "ours");
    EXPECT_EQ(ReadFile(first), "theirs");
    EXPECT_EQ(platform::WriteFileThenPlace(first.string(), "ours", platform::Replace::Never), EEXIST);
    EXPECT_EQ(ReadFile(first), "theirs");
    // The listing holds exactly the two photos, so neither the placed nor the failed write left a
    // temporary.
    EXPECT_EQ(FilesIn(Mounted()), (std::vector<std::string>{"Pic-20261213-001.jpg", "Pic-20261213-002.jpg"}));
}

TEST_F(NoLinkFileSystemTest, TwoWritersRacingForTheSameNamesLoseNothing)
{
    constexpr int kEach = 100;
    const std::string start = (Mounted() / "Pic-20261213-001.jpg").string();
    std::atomic<int> failures{0};
    // Each writer goes on from the name after its last one: the two keep meeting at the same names.
    auto write = [&](char writer)
    {
        std::string from = start;
        for (int i = 0; i < kEach; ++i)
        {
            std::string placed;
            if (platform::WriteFileThenPlace(from, std::string(1, writer) + std::to_string(i),
                                             platform::Replace::Never, &platform::NextNumberedName,
                                             &placed) != 0)
                ++failures;
            else
                from = platform::NextNumberedName(placed);
        }
    };
    std::thread a(write, 'a');
    std::thread b(write, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);

    // If one placing had replaced another, that content would be missing from the set and its
    // count below would be 0.
    std::set<std::string> contents;
    const auto names = FilesIn(Mounted());
    for (const std::string& name : names)
        contents.insert(ReadFile(Mounted() / name));
    // 200 files for 200 writes rules out both leftover temporaries and lost files.
    EXPECT_EQ(names.size(), 2u * kEach) << "one file for every write, nothing else";
    for (char writer : {'a', 'b'})
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(contents.count(std::string(1, writer) + std::to_string(i)), 1u) << writer << i;
}
} // namespace
