// How a recording's file ends when the disk will not take more: a full disk or the process's file-size
// limit. The recording runs in a process of its own, which a file-size limit would otherwise kill.

#include "AsfProbe.h"
#include "ChildRecording.h"
#include "MediaProbe.h"

#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;

namespace
{
struct Shortage
{
    const char* name;
    /// The process's file-size limit, or 0 for none.
    unsigned long long fileSizeLimit;
    /// The size of a disk of its own for the file, or 0 for the temporary folder's.
    int diskKilobytes;
};

const Shortage kShortages[] = {
    // `ulimit -f`: the write fails with EFBIG, and SIGXFSZ would end the process.
    {"FileSizeLimit", 1500 * 1024, 0},
    {"FullDisk", 0, 1500},
};

class RecordingFileEndTest : public testing::TestWithParam<Shortage>
{
protected:
    TempDir m_dir;
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Shortages, RecordingFileEndTest, testing::ValuesIn(kShortages),
                         [](const testing::TestParamInfo<Shortage>& info) { return info.param.name; });

TEST_P(RecordingFileEndTest, EndsTheRecordingWithAFileOfItsTrueLength)
{
    fs::path folder = m_dir.Path();
    if (GetParam().diskKilobytes > 0)
    {
        folder /= "disk";
        if (!MountSmallTmpfs(folder, GetParam().diskKilobytes))
            GTEST_SKIP() << "no mount namespace can be made here for a small disk";
    }
    const fs::path file = folder / "full.wmv";
    ChildRecording::Options options;
    options.fileSizeLimit = GetParam().fileSizeLimit;
    ChildRecording child(file, options);
    ASSERT_TRUE(child.Started());

    // The recording is ended as on a full disk, and its process goes on.
    ASSERT_TRUE(child.WaitFor("no-space", 120s).has_value());
    const double recorded = static_cast<double>(child.RecordedMs()) / 1000;
    const auto finished = child.WaitFor("finished ", 60s);
    const int status = child.Wait(30s);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(finished.has_value());

    if (GetParam().fileSizeLimit > 0)
    {
        EXPECT_LE(fs::file_size(file), GetParam().fileSizeLimit);
    }
    const AsfFields fields = ReadAsfFields(file);
    ASSERT_TRUE(fields.found);
    EXPECT_EQ(fields.fileSize, fs::file_size(file));
    EXPECT_EQ(fields.packets, (fields.DataEnd() - fields.dataAt - 50) / fields.packetSize);
    EXPECT_EQ(fields.dataSize, 50 + fields.packets * fields.packetSize);
    // What was recorded up to the moment the disk refused more is in the file.
    EXPECT_GE(fields.Seconds(), recorded - 1.5);
    EXPECT_GT(fields.Seconds(), 0.5);
    ExpectPlayable(file, fields.Seconds());
}
