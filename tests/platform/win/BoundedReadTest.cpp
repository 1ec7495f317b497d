#include "platform/win/BoundedRead.h"

#include "tests/support/OutsideFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_support;

namespace
{
constexpr std::uint64_t kTerabyte = std::uint64_t{1} << 40;

class BoundedReadTest : public testing::Test
{
protected:
    /// A file of a terabyte holding "head" at its start and "tail" at its end.
    std::filesystem::path Terabyte()
    {
        const auto path = m_dir / "sparse";
        EXPECT_TRUE(MakeSparseFile(path, "head", kTerabyte, "tail"));
        return path;
    }
    TempDir m_dir;
};
} // namespace

TEST_F(BoundedReadTest, ATerabyteHoleCostsItsCapAndIsNeverRead)
{
    const auto path = Terabyte();
    const std::uint64_t before = BytesReadByProcess();
    const auto prefix =
        platform::BoundedReadFile(AT_FDCWD, path.string(), 1 << 20, platform::Oversize::Prefix);
    ASSERT_TRUE(prefix.has_value());
    EXPECT_EQ(prefix->fileSize, kTerabyte);
    EXPECT_FALSE(prefix->whole);
    ASSERT_EQ(prefix->bytes.size(), 1u << 20);
    EXPECT_EQ(prefix->bytes.substr(0, 4), "head");
    EXPECT_EQ(prefix->bytes.find_first_not_of('\0', 4), std::string::npos);
    // The block that holds data is read; the hole after it is not.
    EXPECT_LE(prefix->bytesRead, 64u * 1024);

    errno = 0;
    EXPECT_FALSE(platform::BoundedReadFile(AT_FDCWD, path.string(), 1 << 20, platform::Oversize::Refuse));
    EXPECT_EQ(errno, EFBIG);
    // The kernel's own count: a few blocks, the small reads of its counter included.
    EXPECT_LE(BytesReadByProcess() - before, 128u * 1024);

    // Past the hole, the data at its end, with the descriptor's position kept for its owner.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
    const std::uint64_t next = platform::NextDataAt(fd, 4096);
    EXPECT_GT(next, 4096u);
    EXPECT_LE(next, kTerabyte - 4);
    char tail[8] = {};
    std::uint64_t read = 0;
    EXPECT_TRUE(platform::ReadHoled(fd, kTerabyte - 8, tail, sizeof tail, &read));
    EXPECT_EQ(std::string(tail, 8), std::string(4, '\0') + "tail");
    EXPECT_FALSE(platform::ReadHoled(fd, kTerabyte - 4, tail, sizeof tail));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
    close(fd);
}

TEST_F(BoundedReadTest, SmallFilesAreReadWholeAndOtherKindsRefusedWithoutWaiting)
{
    const auto small = m_dir.WriteFile("small", "just this");
    const auto whole = platform::BoundedReadFile(AT_FDCWD, small.string(), 9, platform::Oversize::Refuse);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->bytes, "just this");
    EXPECT_TRUE(whole->whole);
    EXPECT_EQ(whole->bytesRead, 9u);

    // A FIFO would hold an ordinary open until a writer came; a folder reads as nothing.
    const auto fifo = m_dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_FALSE(platform::BoundedReadFile(AT_FDCWD, fifo.string(), 1024, platform::Oversize::Prefix));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(
        platform::BoundedReadFile(AT_FDCWD, m_dir.Path().string(), 1024, platform::Oversize::Prefix));
    // A link is not followed where its reader says so.
    const auto link = m_dir / "link";
    std::filesystem::create_symlink(small, link);
    EXPECT_FALSE(platform::BoundedReadFile(AT_FDCWD, link.string(), 1024, platform::Oversize::Prefix, false));
    EXPECT_TRUE(platform::BoundedReadFile(AT_FDCWD, link.string(), 1024, platform::Oversize::Prefix, true));
}
