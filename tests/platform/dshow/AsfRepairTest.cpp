#include "platform/dshow/AsfRepair.h"

#include "AsfProbe.h"
#include "ChildRecording.h"
#include "MediaProbe.h"

#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::dshow;
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace
{
struct FileState
{
    std::string bytes;
    struct timespec modified = {};
};

FileState StateOf(const fs::path& file)
{
    FileState state;
    state.bytes = testing_support::ReadFile(file);
    struct stat status = {};
    stat(file.c_str(), &status);
    state.modified = status.st_mtim;
    return state;
}

void ExpectUnchanged(const fs::path& file, const FileState& before)
{
    const FileState after = StateOf(file);
    EXPECT_TRUE(after.bytes == before.bytes) << "the file was changed";
    EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
    EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

/// One whole recording of a few seconds, made once for every test of the suite.
class AsfRepairTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new testing_support::TempDir;
        s_whole = *s_dir / "whole.wmv";
        testing_support::ChildRecording::Options options;
        options.seconds = 4.5;
        testing_support::ChildRecording child(s_whole, options);
        ASSERT_TRUE(child.Started());
        const auto finished = child.WaitFor("finished ", 120s);
        ASSERT_TRUE(finished.has_value());
        ASSERT_EQ(*finished, "1");
        ASSERT_EQ(child.Wait(30s), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(s_whole));
        m_whole = ReadAsfFields(s_whole);
        ASSERT_TRUE(m_whole.found);
        ASSERT_GT(m_whole.packets, 20u);
    }
    /// A copy of the whole recording to damage.
    fs::path Copy(const std::string& name)
    {
        const fs::path copy = m_dir / name;
        fs::copy_file(s_whole, copy);
        return copy;
    }

    static inline testing_support::TempDir* s_dir = nullptr;
    static inline fs::path s_whole;
    AsfFields m_whole;
    testing_support::TempDir m_dir;
};

/// How a recording's file is left when its writer did not finish it.
struct Damage
{
    const char* name;
    /// Applies the damage to a copy of the whole file with its fields.
    void (*apply)(const fs::path& file, const AsfFields& whole);
    /// Whole packets the repaired file keeps of the original's.
    int packetsLost;
};

/// As the writer leaves its header before the end: no size, no packets, a duration of the preroll alone.
void HeaderOfAnUnfinishedFile(const fs::path& file, const AsfFields& whole)
{
    WriteLe(file, whole.propertiesAt + 40, 0, 8);
    WriteLe(file, whole.propertiesAt + 56, 0, 8);
    WriteLe(file, whole.propertiesAt + 64, whole.prerollMs * 10000, 8);
    WriteLe(file, whole.propertiesAt + 72, 0, 8);
    WriteLe(file, whole.dataAt + 16, 50, 8);
    WriteLe(file, whole.dataAt + 40, 0, 8);
    fs::resize_file(file, whole.DataEnd());
}

const Damage kDamages[] = {
    // A program killed while recording: every packet written, the header as it was at the start.
    {"Killed", HeaderOfAnUnfinishedFile, 0},
    // Killed in the middle of writing a packet.
    {"LastPacketCutShort",
     [](const fs::path& file, const AsfFields& whole)
     {
         HeaderOfAnUnfinishedFile(file, whole);
         fs::resize_file(file, whole.DataEnd() - whole.packetSize / 2);
     },
     1},
    // A power cut: the file's size reached the disk, its last blocks did not.
    {"LastPacketsNeverWritten",
     [](const fs::path& file, const AsfFields& whole)
     {
         HeaderOfAnUnfinishedFile(file, whole);
         fs::resize_file(file, whole.DataEnd() - 3 * whole.packetSize);
         fs::resize_file(file, whole.DataEnd());
     },
     3},
    // A full disk: the writer finished its header for packets the disk never took.
    {"HeaderClaimsWhatTheDiskRefused",
     [](const fs::path& file, const AsfFields& whole)
     { fs::resize_file(file, whole.DataEnd() - 10 * whole.packetSize); },
     10},
};

class AsfDamageTest : public AsfRepairTest, public testing::WithParamInterface<Damage>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Files, AsfDamageTest, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST_P(AsfDamageTest, HeaderLengthAndIndexAreRebuiltFromThePackets)
{
    const fs::path file = Copy("damaged.wmv");
    GetParam().apply(file, m_whole);
    const FileState damaged = StateOf(file);

    std::string error;
    EXPECT_EQ(RepairAsfFile(file.string(), &error), AsfRepairResult::Repaired) << error;

    const AsfFields repaired = ReadAsfFields(file);
    ASSERT_TRUE(repaired.found);
    const std::uint64_t packets = m_whole.packets - static_cast<std::uint64_t>(GetParam().packetsLost);
    EXPECT_EQ(repaired.packets, packets);
    EXPECT_EQ(repaired.dataPackets, packets);
    EXPECT_EQ(repaired.dataSize, 50 + packets * repaired.packetSize);
    EXPECT_EQ(repaired.fileSize, fs::file_size(file));
    EXPECT_EQ(repaired.flags & 1u, 0u);
    // Every packet is kept as it was; the index follows them.
    const std::string bytes = testing_support::ReadFile(file);
    EXPECT_EQ(bytes.compare(m_whole.dataAt + 50, packets * m_whole.packetSize, damaged.bytes,
                            m_whole.dataAt + 50, packets * m_whole.packetSize),
              0);
    EXPECT_GT(bytes.size(), repaired.DataEnd());
    // The file keeps the time it was recorded at.
    struct stat status = {};
    stat(file.c_str(), &status);
    EXPECT_EQ(status.st_mtim.tv_sec, damaged.modified.tv_sec);

    const double lost =
        GetParam().packetsLost == 0 ? 0 : m_whole.Seconds() * GetParam().packetsLost / m_whole.packets;
    EXPECT_NEAR(repaired.Seconds(), m_whole.Seconds() - lost, 0.25);
    ExpectPlayable(file, repaired.Seconds());
    // Players seek in it as in the finished recording.
    for (double at = 1.5; at < repaired.Seconds() - 0.5; at += 1.0)
        EXPECT_EQ(SeekLandsAt(file, at), SeekLandsAt(s_whole, at)) << "seeking to " << at;

    // A repaired file is whole: a second look leaves it alone.
    const FileState once = StateOf(file);
    EXPECT_EQ(RepairAsfFile(file.string(), &error), AsfRepairResult::Whole);
    ExpectUnchanged(file, once);
}

namespace
{
struct Untouched
{
    const char* name;
    /// Makes the file in `dir` from the whole recording `whole`.
    fs::path (*make)(const fs::path& dir, const fs::path& whole);
    AsfRepairResult result;
};

const Untouched kUntouched[] = {
    {"FinishedRecording",
     [](const fs::path& dir, const fs::path& whole)
     {
         fs::copy_file(whole, dir / "a.wmv");
         return dir / "a.wmv";
     },
     AsfRepairResult::Whole},
    {"TextFile",
     [](const fs::path& dir, const fs::path&)
     {
         std::ofstream(dir / "b.wmv") << "not a video at all, but long enough to be read as one if it were\n";
         return dir / "b.wmv";
     },
     AsfRepairResult::NotAsf},
    {"EmptyFile",
     [](const fs::path& dir, const fs::path&)
     {
         std::ofstream(dir / "c.wmv").flush();
         return dir / "c.wmv";
     },
     AsfRepairResult::NotAsf},
    {"HeaderCutShort",
     [](const fs::path& dir, const fs::path& whole)
     {
         fs::copy_file(whole, dir / "d.wmv");
         fs::resize_file(dir / "d.wmv", 400);
         return dir / "d.wmv";
     },
     AsfRepairResult::NotAsf},
    // Unfinished before its first packet: nothing to give a length to.
    {"NoPacketYet",
     [](const fs::path& dir, const fs::path& whole)
     {
         fs::copy_file(whole, dir / "e.wmv");
         const AsfFields fields = ReadAsfFields(whole);
         HeaderOfAnUnfinishedFile(dir / "e.wmv", fields);
         fs::resize_file(dir / "e.wmv", fields.dataAt + 50);
         return dir / "e.wmv";
     },
     AsfRepairResult::Failed},
};

class AsfUntouchedTest : public AsfRepairTest, public testing::WithParamInterface<Untouched>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Files, AsfUntouchedTest, testing::ValuesIn(kUntouched),
                         [](const testing::TestParamInfo<Untouched>& info) { return info.param.name; });

TEST_P(AsfUntouchedTest, IsLeftByteForByte)
{
    const fs::path file = GetParam().make(m_dir.Path(), s_whole);
    const FileState before = StateOf(file);
    EXPECT_EQ(RepairAsfFile(file.string()), GetParam().result);
    ExpectUnchanged(file, before);
}

TEST_F(AsfRepairTest, FileKilledAfterItsFirstPacketIsRepairedOnlyOnce)
{
    const fs::path file = Copy("first.wmv");
    HeaderOfAnUnfinishedFile(file, m_whole);
    fs::resize_file(file, m_whole.dataAt + 50 + m_whole.packetSize);
    EXPECT_EQ(RepairAsfFile(file.string()), AsfRepairResult::Repaired);
    const AsfFields repaired = ReadAsfFields(file);
    EXPECT_EQ(repaired.packets, 1u);
    EXPECT_GT(repaired.Seconds(), 0.0);
    // Whole now, however short: the next start neither writes it again nor tells the user about it again.
    const FileState once = StateOf(file);
    EXPECT_EQ(RepairAsfFile(file.string()), AsfRepairResult::Whole);
    ExpectUnchanged(file, once);
}

TEST_F(AsfRepairTest, FileBeingRecordedIsLeftAlone)
{
    const fs::path file = Copy("recording.wmv");
    HeaderOfAnUnfinishedFile(file, m_whole);
    const FileState before = StateOf(file);
    // The recording's file sink holds this lock while it writes.
    const int writer = open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(RepairAsfFile(file.string()), AsfRepairResult::InUse);
    close(writer);
    ExpectUnchanged(file, before);
}

namespace
{
struct Microphone
{
    const char* name;
    bool soundServer;
};

const Microphone kMicrophones[] = {{"VirtualMicrophone", false}, {"SoundServerMicrophone", true}};

class KilledRecordingTest : public AsfRepairTest, public testing::WithParamInterface<Microphone>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Microphones, KilledRecordingTest, testing::ValuesIn(kMicrophones),
                         [](const testing::TestParamInfo<Microphone>& info) { return info.param.name; });

TEST_P(KilledRecordingTest, KeepsWhatItRecordedAndIsRepaired)
{
    std::optional<testing_support::PulseDaemon> server;
    testing_support::ChildRecording::Options options;
    if (GetParam().soundServer)
    {
        server.emplace();
        options.microphone = testing_support::PulseDaemon::kSine1000;
    }
    const fs::path file = m_dir / "killed.wmv";
    testing_support::ChildRecording child(file, options);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitUntilRecorded(4000, 120s));
    const long long recordedMs = child.RecordedMs();
    const int status = child.Kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));

    // What the recording had received a moment before the kill is on the disk, bar the last moment.
    const auto unfinished = testing_support::ProbeSound(file);
    const double recorded = static_cast<double>(recordedMs) / 1000;
    EXPECT_GE(unfinished.videoEnd, recorded - 1.5);
    EXPECT_GE(unfinished.audioEnd, recorded - 1.5);

    std::string error;
    ASSERT_EQ(RepairAsfFile(file.string(), &error), AsfRepairResult::Repaired) << error;
    const AsfFields repaired = ReadAsfFields(file);
    EXPECT_EQ(repaired.fileSize, fs::file_size(file));
    EXPECT_GE(repaired.Seconds(), recorded - 1.5);
    ExpectPlayable(file, repaired.Seconds());
}
