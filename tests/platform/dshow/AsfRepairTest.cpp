#include "platform/dshow/AsfRepair.h"

#include "AsfProbe.h"
#include "ChildRecording.h"
#include "MediaProbe.h"

#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/OutsideFiles.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
     AsfRepairResult::NoData},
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
    /// The camera's frames per second; 0: its default.
    int framesPerSecond = 0;
    /// The arguments of a module-sine-source to record from instead of the server's 1000 Hz sine, which
    /// hands its sound over every 20 ms; none when empty.
    const char* longBlockSource = nullptr;
};

const Microphone kMicrophones[] = {
    {"VirtualMicrophone", false},
    {"SoundServerMicrophone", true},
    // Long frames: the start of a last frame cut short would add much.
    {"VirtualMicrophoneAtFiveFrames", false, 5},
    // Hands its sound over two seconds at a time, each block at its end.
    {"LongBlockMicrophone", true, 0, "source_name=long_block_sine frequency=440 rate=44100"}};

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
        if (GetParam().longBlockSource)
        {
            ASSERT_GE(server->LoadModule("module-sine-source", GetParam().longBlockSource), 0)
                << server->Log();
            options.microphone = "long_block_sine";
        }
    }
    options.framesPerSecond = GetParam().framesPerSecond;
    const fs::path file = m_dir / "killed.wmv";
    testing_support::ChildRecording child(file, options);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitUntilRecorded(6000, 120s));
    // What is on the disk at a moment is what a kill then would leave: it is looked at every quarter second
    // over two and a half seconds, longer than the long-block source's blocks, and then the child is killed.
    struct Snapshot
    {
        fs::path file;
        double recorded;
    };
    std::vector<Snapshot> snapshots;
    for (int quarter = 0; quarter <= 10; ++quarter)
    {
        ASSERT_TRUE(child.WaitUntilRecorded(6000 + 250 * quarter, 60s));
        const double recordedThen = static_cast<double>(child.RecordedMs()) / 1000;
        const fs::path copy = m_dir / ("on-disk-" + std::to_string(quarter) + ".wmv");
        fs::copy_file(file, copy);
        snapshots.push_back({copy, recordedThen});
    }
    const long long recordedMs = child.RecordedMs();
    const int status = child.Kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));

    // What the recording had received a moment before is on the disk, bar the last second, whatever the
    // microphone's blocks: the picture does not wait for sound that comes later than that.
    for (const Snapshot& snapshot : snapshots)
    {
        const auto onDisk = testing_support::ProbeSound(snapshot.file);
        EXPECT_GE(onDisk.videoEnd, snapshot.recorded - 1.0) << snapshot.file;
        EXPECT_GE(onDisk.audioEnd, snapshot.recorded - 1.0) << snapshot.file;
    }
    const auto unfinished = testing_support::ProbeSound(file);
    const double recorded = static_cast<double>(recordedMs) / 1000;
    EXPECT_GE(unfinished.videoEnd, recorded - 1.0);
    EXPECT_GE(unfinished.audioEnd, recorded - 1.0);

    std::string error;
    ASSERT_EQ(RepairAsfFile(file.string(), &error), AsfRepairResult::Repaired) << error;
    const AsfFields repaired = ReadAsfFields(file);
    EXPECT_EQ(repaired.fileSize, fs::file_size(file));
    EXPECT_GE(repaired.Seconds(), recorded - 1.0);
    // And no more than its packets hold: a last frame or sound block cut short by the kill is not counted.
    EXPECT_LE(repaired.Seconds(), std::max(unfinished.videoEnd, unfinished.audioEnd) + 0.01);
    ExpectPlayable(file, repaired.Seconds());
    // Its sound decodes to that length, and is the microphone's tone, not only silence.
    const auto sound = testing_support::ProbeSound(file);
    EXPECT_GE(sound.decodedSeconds, recorded - 1.0);
    ASSERT_FALSE(sound.levels.empty());
    EXPECT_GT(*std::max_element(sound.levels.begin(), sound.levels.end()), 0.1);
}

namespace
{
/// A synthetic ASF file: its header (file properties, one video stream), a data object and packets of
/// `packetSize` bytes, each holding one whole video object, as the writer leaves them when killed (no size,
/// no packet count). The packets of a forged file are built here rather than patched into a recording.
struct ForgedPacket
{
    std::uint32_t sendMs;
    std::uint32_t presentationMs;
    bool keyFrame;
    /// The object's size as its payload states it; 0: exactly the payload (a whole object).
    std::uint32_t objectSize = 0;
};

void PutLe(std::string& out, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string ForgedAsf(std::uint64_t prerollMs, const std::vector<ForgedPacket>& packets,
                      std::uint32_t packetSize = 64)
{
    static const char kHeader[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
    static const char kData[] = "\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
    static const char kProperties[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";
    static const char kStream[] = "\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65";
    static const char kVideo[] = "\xC0\xEF\x19\xBC\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B";
    const std::string fileId = "forged-file-id!!";
    std::string properties(kProperties, 16);
    PutLe(properties, 104, 8);
    properties += fileId;
    for (const std::uint64_t field : {std::uint64_t{0}, std::uint64_t{0}, std::uint64_t{0}, prerollMs * 10000,
                                      std::uint64_t{0}, prerollMs})
        PutLe(properties, field, 8);
    for (const std::uint32_t field : {2u, packetSize, packetSize, 1000000u})
        PutLe(properties, field, 4);
    std::string stream(kStream, 16);
    PutLe(stream, 78, 8);
    stream += std::string(kVideo, 16) + std::string(16, '\0');
    PutLe(stream, 0, 8);
    PutLe(stream, 0, 4);
    PutLe(stream, 0, 4);
    PutLe(stream, 1, 2); // stream number 1
    PutLe(stream, 0, 4);
    std::string file(kHeader, 16);
    PutLe(file, 30 + properties.size() + stream.size(), 8);
    PutLe(file, 2, 4);
    file += "\x01\x02" + properties + stream + std::string(kData, 16);
    PutLe(file, 50, 8);
    file += fileId;
    PutLe(file, 0, 8);
    file += "\x01\x01";
    for (const ForgedPacket& packet : packets)
    {
        // No error correction, a padding length of a word; one payload with 8 bytes of replicated data.
        std::string bytes = "\x10\x5D";
        PutLe(bytes, 0, 2);
        PutLe(bytes, packet.sendMs, 4);
        PutLe(bytes, 100, 2);
        const std::uint32_t length = packetSize - static_cast<std::uint32_t>(bytes.size()) - 15;
        bytes.push_back(static_cast<char>(packet.keyFrame ? 0x81 : 0x01));
        bytes.push_back(static_cast<char>(&packet - packets.data()));
        PutLe(bytes, 0, 4);
        bytes.push_back(8);
        PutLe(bytes, packet.objectSize ? packet.objectSize : length, 4);
        PutLe(bytes, packet.presentationMs, 4);
        bytes.resize(packetSize);
        file += bytes;
    }
    return file;
}

/// Packets of a clip of `count` tenths of a second, a key frame every second.
std::vector<ForgedPacket> Clip(int count, std::uint32_t prerollMs)
{
    std::vector<ForgedPacket> packets;
    for (int i = 0; i < count; ++i)
        packets.push_back({static_cast<std::uint32_t>(i * 100),
                           prerollMs + static_cast<std::uint32_t>(i * 100), i % 10 == 0});
    return packets;
}

/// Makes flock fail as a file system without locks does (for the rest of the calling process).
void RefuseLocks()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOLCK & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(120);
}

/// The repair of `file` in a child process: its result and how much more memory than this process it took
/// at its peak (KiB). `refuseLocks`: flock fails there as on a file system without locks.
struct ChildRepair
{
    int status = -1;
    std::optional<AsfRepairResult> result;
    long peakKiB = 0;
};

ChildRepair RepairInChild(const fs::path& file, bool refuseLocks)
{
    ChildRepair repair;
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    const pid_t child = fork();
    if (child < 0)
        return repair;
    if (child == 0)
    {
        testing_support::LimitAddressSpace(512);
        if (refuseLocks)
            RefuseLocks();
        _exit(static_cast<int>(RepairAsfFile(file.string())));
    }
    rusage usage{};
    if (wait4(child, &repair.status, 0, &usage) != child)
        return repair;
    if (WIFEXITED(repair.status) && WEXITSTATUS(repair.status) <= static_cast<int>(AsfRepairResult::NoData))
        repair.result = static_cast<AsfRepairResult>(WEXITSTATUS(repair.status));
    repair.peakKiB = usage.ru_maxrss - self.ru_maxrss;
    return repair;
}

struct Forgery
{
    const char* name;
    /// Makes the forged file in `dir` from the whole recording `whole` (with its fields).
    fs::path (*make)(const fs::path& dir, const fs::path& whole, const AsfFields& fields);
    bool refuseLocks;
    /// Left byte for byte (and never reported repaired); otherwise repaired within what its data holds.
    bool untouched;
    /// The length its data bears out, at most (seconds).
    double longestSeconds;
};

fs::path Write(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
}

/// A copy of the recording as the writer leaves it when killed, with the preroll `prerollMs` and only
/// `packets` of its packets (all when 0).
fs::path KilledCopy(const fs::path& dir, const fs::path& whole, const AsfFields& fields,
                    std::uint64_t prerollMs, std::uint64_t packets)
{
    const fs::path file = dir / "forged.wmv";
    fs::copy_file(whole, file);
    HeaderOfAnUnfinishedFile(file, fields);
    WriteLe(file, fields.propertiesAt + 80, prerollMs, 8);
    if (packets > 0)
        fs::resize_file(file, fields.dataAt + 50 + packets * fields.packetSize);
    return file;
}

const Forgery kForgeries[] = {
    // 326 bytes whose header claims a preroll of 2^35 ms: an index of a second per entry would take 200 MB.
    {"HugePreroll",
     [](const fs::path& dir, const fs::path&, const AsfFields&) {
         return Write(dir / "forged.wmv", ForgedAsf(std::uint64_t{1} << 35, {{0, 0, true}}));
     },
     false, true, 0},
    // One bit of a real recording's preroll flipped: 2^40 ms more.
    {"FlippedBitPreroll",
     [](const fs::path& dir, const fs::path& whole, const AsfFields& fields)
     { return KilledCopy(dir, whole, fields, (std::uint64_t{1} << 40) + fields.prerollMs, 0); },
     false, true, 0},
    // A clip of about a second whose preroll is 10^11 ms (three years).
    {"HugePrerollOnAOneSecondClip",
     [](const fs::path& dir, const fs::path& whole, const AsfFields& fields)
     {
         const std::uint64_t second =
             fields.packets * 1000 / static_cast<std::uint64_t>(fields.Seconds() * 1000);
         return KilledCopy(dir, whole, fields, 100000000000, second);
     },
     false, true, 0},
    // Key frames whose times alternate between the clip's and one near the end of the 32-bit clock.
    {"AlternatingKeyFrameTimes",
     [](const fs::path& dir, const fs::path&, const AsfFields&)
     {
         std::vector<ForgedPacket> packets = Clip(2000, 3100);
         for (std::size_t i = 1; i < packets.size(); i += 2)
             packets[i] = {packets[i].sendMs, 4000000000u, true};
         return Write(dir / "forged.wmv", ForgedAsf(3100, packets));
     },
     false, false, 200},
    // Send times that leap a minute from packet to packet: the index would outgrow the data.
    {"LeapingSendTimes",
     [](const fs::path& dir, const fs::path&, const AsfFields&)
     {
         std::vector<ForgedPacket> packets;
         for (std::uint32_t i = 0; i < 2000; ++i)
             packets.push_back({i * 59000, 3100 + i * 59000, true});
         return Write(dir / "forged.wmv", ForgedAsf(3100, packets));
     },
     false, true, 0},
    // One packet of 64 bytes stamped near the end of the 32-bit clock, then a hole of 32 MiB: once a video
    // of 49.7 days with an index of 25.8 MB.
    {"OnePacketStampedLateBeforeAHole",
     [](const fs::path& dir, const fs::path&, const AsfFields&)
     {
         const fs::path file = Write(dir / "forged.wmv", ForgedAsf(3100, {{0xFFFF0000u, 3100, true}}));
         fs::resize_file(file, fs::file_size(file) + (32u << 20));
         return file;
     },
     false, true, 0},
    // 8 MiB of noise after a whole header: some of it reads as packets with any times; once a video of
    // 37 days.
    {"NoiseAfterAHeader",
     [](const fs::path& dir, const fs::path&, const AsfFields&)
     {
         std::string bytes = ForgedAsf(3100, {});
         std::mt19937 noise(20261214);
         for (std::size_t i = 0; i < (std::size_t{8} << 20); i += 4)
             PutLe(bytes, noise(), 4);
         return Write(dir / "forged.wmv", bytes);
     },
     false, true, 0},
    // A real killed recording on a file system without locks: it may be one still being recorded.
    {"LockCannotBeTaken",
     [](const fs::path& dir, const fs::path& whole, const AsfFields& fields)
     { return KilledCopy(dir, whole, fields, fields.prerollMs, 0); },
     true, true, 0},
};

class AsfForgeryTest : public AsfRepairTest, public testing::WithParamInterface<Forgery>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Files, AsfForgeryTest, testing::ValuesIn(kForgeries),
                         [](const testing::TestParamInfo<Forgery>& info) { return info.param.name; });

TEST_P(AsfForgeryTest, IsLeftAloneOrRepairedToWhatItsDataHoldsInBoundedMemory)
{
    const Forgery& forgery = GetParam();
    const fs::path file = forgery.make(m_dir.Path(), s_whole, m_whole);
    const FileState before = StateOf(file);

    const ChildRepair repair = RepairInChild(file, forgery.refuseLocks);
    ASSERT_TRUE(repair.result.has_value()) << "the repair ended with status " << repair.status;
    // A few megabytes at most: these files are a few dozen kilobytes.
    EXPECT_LT(repair.peakKiB, 32 * 1024);
    if (forgery.untouched)
    {
        EXPECT_NE(*repair.result, AsfRepairResult::Repaired);
        ExpectUnchanged(file, before);
        return;
    }
    ASSERT_EQ(*repair.result, AsfRepairResult::Repaired);
    const AsfFields repaired = ReadAsfFields(file);
    EXPECT_EQ(repaired.fileSize, fs::file_size(file));
    EXPECT_GT(repaired.Seconds(), 0);
    EXPECT_LE(repaired.Seconds(), forgery.longestSeconds);
    // The index adds at most six bytes a second.
    EXPECT_LE(fs::file_size(file),
              before.bytes.size() + 56 +
                  6 * static_cast<std::uint64_t>(forgery.longestSeconds + repaired.prerollMs / 1000 + 2));
    // Whole now: the next start leaves it alone.
    const FileState once = StateOf(file);
    EXPECT_EQ(RepairAsfFile(file.string()), AsfRepairResult::Whole);
    ExpectUnchanged(file, once);
}

namespace
{
struct Hole
{
    const char* name;
    /// Whole packets of the recording before the hole.
    std::uint64_t packets;
    AsfRepairResult result;
};

class AsfHoleTest : public AsfRepairTest, public testing::WithParamInterface<Hole>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Files, AsfHoleTest,
                         testing::Values(Hole{"HeaderAlone", 0, AsfRepairResult::NoData},
                                         Hole{"FirstPackets", 5, AsfRepairResult::Repaired}),
                         [](const testing::TestParamInfo<Hole>& info) { return info.param.name; });

TEST_P(AsfHoleTest, AHoleOfTerabytesIsPassedOverUnread)
{
    // As a file system that keeps holes leaves a recording's unwritten end; or any file of that name. A
    // header and a hole of 15 TiB once kept a core busy for a day and a half at every start.
    const fs::path file = KilledCopy(m_dir.Path(), s_whole, m_whole, m_whole.prerollMs, 0);
    fs::resize_file(file, m_whole.dataAt + 50 + GetParam().packets * m_whole.packetSize);
    fs::resize_file(file, std::uintmax_t{15} << 40);
    const testing_support::ChildCost cost = testing_support::CostInChild(
        [&] { return static_cast<int>(RepairAsfFile(file.string())); }, 60s, 512);
    ASSERT_TRUE(cost.ended) << "ended with status " << cost.status << " after " << cost.took.count() << " ms";
    EXPECT_EQ(cost.result, static_cast<int>(GetParam().result));
    EXPECT_LT(cost.bytesRead, 1u << 20);
    EXPECT_LT(cost.peakKiB, 32 * 1024);
    if (GetParam().result == AsfRepairResult::Repaired)
    {
        const AsfFields repaired = ReadAsfFields(file);
        EXPECT_EQ(repaired.packets, GetParam().packets);
        EXPECT_EQ(repaired.fileSize, fs::file_size(file));
    }
}

TEST_F(AsfRepairTest, AHeaderOfMegabytesIsNotRead)
{
    // A file whose header claims 4 MiB: once read whole at every start (and up to 64 MiB).
    std::string bytes = ForgedAsf(3100, Clip(20, 3100));
    WriteLe(Write(m_dir / "large.wmv", bytes), 16, 4u << 20, 8);
    const fs::path file = m_dir / "large.wmv";
    fs::resize_file(file, (4u << 20) + 50 + 20 * 64);
    const FileState before = StateOf(file);
    const testing_support::ChildCost cost = testing_support::CostInChild(
        [&] { return static_cast<int>(RepairAsfFile(file.string())); }, 60s, 512);
    ASSERT_TRUE(cost.ended);
    EXPECT_EQ(cost.result, static_cast<int>(AsfRepairResult::NotAsf));
    EXPECT_LT(cost.bytesRead, 1u << 20);
    ExpectUnchanged(file, before);
}

TEST_F(AsfRepairTest, ALastObjectCutShortDoesNotLengthenTheFile)
{
    // Two seconds of whole objects, then the start of one that never got its rest (a kill while writing
    // it): its time would add a tenth of a second the file does not show.
    std::vector<ForgedPacket> packets = Clip(20, 3100);
    const std::uint32_t lastEnd = packets.back().presentationMs + 100;
    packets.push_back({2000, lastEnd, true, 100000});
    const fs::path file = Write(m_dir / "cut.wmv", ForgedAsf(3100, packets, 256));
    ASSERT_EQ(RepairAsfFile(file.string()), AsfRepairResult::Repaired);
    const AsfFields repaired = ReadAsfFields(file);
    EXPECT_NEAR(repaired.Seconds(), 2.0, 0.001);
}
