#include "platform/win/NewFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

TEST_P(NextNumberedNameTest, CountsTheNumberBeforeTheExtension)
{
    EXPECT_EQ(platform::NextNumberedName(GetParam().path), GetParam().next);
}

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
    EXPECT_EQ(FilesIn(dir.Path()).size(), 3u);

    // A settings file replaces its own earlier copy.
    ASSERT_EQ(
        platform::WriteFileThenPlace((dir / "settings.json").string(), "old", platform::Replace::Allowed), 0);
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
    const int fd = platform::CreateNewFile(&path, O_RDWR, 0644, &platform::NextNumberedName);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(path, (dir / "Vid-20261213-002.wmv").string());
    EXPECT_EQ(ReadFile(taken), "theirs");

    std::string fixed = taken.string();
    EXPECT_LT(platform::CreateNewFile(&fixed, O_RDWR, 0644), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fixed, taken.string());
}

/// The id of a process that has ended and been reaped.
pid_t GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(NewFileTest, TemporariesOfGoneProcessesAreSweptAndAllOthersStay)
{
    TempDir dir;
    const pid_t gone = GonePid();
    const std::string goneName = ".brevicam-" + std::to_string(gone) + "-a1b2";
    dir.WriteFile(goneName, "half a photo");
    const std::string goneLocked = ".brevicam-" + std::to_string(gone) + "-c3d4";
    const fs::path locked = dir.WriteFile(goneLocked, "written from another machine");
    const std::string live = ".brevicam-" + std::to_string(::getppid()) + "-e5f6";
    dir.WriteFile(live, "being written");
    dir.WriteFile("brevicam-" + std::to_string(gone) + "-x", "not ours");
    dir.WriteFile("Pic-20261213-001.jpg", "a photo");
    std::string own;
    const int ownFd = platform::CreateTemporaryBeside((dir / "Pic-20261213-002.jpg").string(), &own);
    ASSERT_GE(ownFd, 0);

    // A lock held through another open file description, as a writer elsewhere holds it.
    const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(platform::RemoveStaleTemporaries(dir.Path().string() + "/"), 1);
    ::close(holder);
    ::close(ownFd);
    const auto left = FilesIn(dir.Path());
    EXPECT_EQ(std::count(left.begin(), left.end(), goneName), 0);
    const std::vector<std::string> kept{goneLocked, live, "Pic-20261213-001.jpg",
                                        fs::path(own).filename().string()};
    for (const std::string& name : kept)
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 1) << name;
    EXPECT_EQ(left.size(), 5u);
}
} // namespace
