#include "brevicam/ui/RecordingRepair.h"

#include "brevicam/core/Params.h"
#include "brevicam/ui/BrevicamApp.h"
#include "platform/dshow/AsfRepair.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "platform/zorneth/Zorneth.h"
#include "tests/support/OutsideFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using platform::dshow::AsfRepairResult;

namespace
{
class RecordingRepairTest : public testing::Test
{
protected:
    void TearDown() override
    {
        platform::zorneth::ClearScriptedAnswers();
        theApp.m_pMainWnd = nullptr;
    }

    /// A three-second video in an ASF file. Written to a pipe, the writer cannot go back to finish its
    /// header: the file is left as by a program killed while recording.
    fs::path MakeVideo(const std::string& name, bool finished)
    {
        const fs::path file = m_dir / name;
        std::string command =
            "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=15 -t 3 -c:v wmv2 "
            "-f asf ";
        if (!finished)
            command += "pipe:1 > ";
        command.append("'").append(file.string()).append("'");
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return file;
    }

    /// Starts the repair of the video folder as the program's start does, with a main window to own the
    /// box, and waits (bounded) for the box; the boxes shown.
    std::vector<platform::zorneth::ShownBox> RepairAtStart()
    {
        EXPECT_TRUE(
            m_main.CreateEx(0, "STATIC", "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
        theApp.m_pMainWnd = &m_main;
        g_params.m_VideoPath = (m_dir.Path().string() + "/").c_str();
        platform::zorneth::SetScriptedAnswers({IDOK});
        RepairUnfinishedRecordingsAndTell();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (platform::zorneth::ScriptedBoxes().empty() && std::chrono::steady_clock::now() < deadline)
        {
            platform::window::PumpPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return platform::zorneth::ScriptedBoxes();
    }

    testing_support::TempDir m_dir;
    CWnd m_main;
};

double HeaderDuration(const fs::path& file)
{
    const std::string command =
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        pclose(pipe);
    }
    return output.empty() ? -1 : std::atof(output.c_str());
}
} // namespace

TEST_F(RecordingRepairTest, UnfinishedRecordingsAreRepairedInTheBackgroundAndTheUserIsToldOnce)
{
    const fs::path first = MakeVideo("Vid-20261212-001.wmv", false);
    const fs::path second = MakeVideo("Vid-20261212-002.wmv", false);
    const fs::path finished = MakeVideo("Vid-20261212-003.wmv", true);
    // Not a name the program gives: the user's own file, whatever state it is in, is not ours to change.
    const fs::path others = MakeVideo("holiday.wmv", false);
    const std::string finishedBytes = testing_support::ReadFile(finished);
    const std::string othersBytes = testing_support::ReadFile(others);
    ASSERT_LT(HeaderDuration(first), 1.0);

    const auto boxes = RepairAtStart();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Owner, m_main.GetSafeHwnd());
    EXPECT_EQ(boxes[0].Caption, CParams::GetAppTitle().Str());
    EXPECT_EQ(boxes[0].Text,
              "These videos were not finished when the program last closed. They have been repaired "
              "and can be played:\nVid-20261212-001.wmv\nVid-20261212-002.wmv");

    for (const fs::path& file : {first, second})
    {
        EXPECT_NEAR(HeaderDuration(file), 3.0, 0.1) << file;
        // Whole now: the next start finds nothing to repair, and says nothing.
        EXPECT_EQ(platform::dshow::RepairAsfFile(file.string()), AsfRepairResult::Whole) << file;
    }
    EXPECT_TRUE(testing_support::ReadFile(finished) == finishedBytes);
    EXPECT_TRUE(testing_support::ReadFile(others) == othersBytes);
}

TEST_F(RecordingRepairTest, OneRepairedVideoIsToldOfInTheSingular)
{
    MakeVideo("Vid-20261212-007.wmv", false);
    const auto boxes = RepairAtStart();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "This video was not finished when the program last closed. It has been repaired and can "
              "be played:\nVid-20261212-007.wmv");
}

TEST_F(RecordingRepairTest, AFileThatCannotBeRepairedIsNotReadAgainUntilItChanges)
{
    // The header of a recording, then 8 MiB of noise: no recording to give a length to.
    const fs::path noise = MakeVideo("Vid-20261212-004.wmv", false);
    const std::string recorded = testing_support::ReadFile(noise);
    ASSERT_GT(recorded.size(), 30u);
    std::uint64_t headerSize = 0;
    for (int i = 7; i >= 0; --i)
        headerSize = headerSize << 8 | static_cast<unsigned char>(recorded[16 + static_cast<std::size_t>(i)]);
    ASSERT_LT(headerSize + 50, recorded.size());
    std::string damaged = recorded.substr(0, headerSize + 50);
    std::mt19937 random(4);
    while (damaged.size() < headerSize + 50 + (8u << 20))
        damaged.push_back(static_cast<char>(random()));
    std::ofstream(noise, std::ios::binary | std::ios::trunc) << damaged;
    const fs::path killed = MakeVideo("Vid-20261212-005.wmv", false);
    const fs::path record = m_dir / "settings" / "unrepairable-recordings";

    EXPECT_EQ(RepairRecordingsIn(m_dir.Path().string(), record.string()),
              std::vector<std::string>{"Vid-20261212-005.wmv"});
    EXPECT_TRUE(testing_support::ReadFile(noise) == damaged);
    // The next start reads the header of the repaired one, and nothing of the other.
    std::uint64_t before = testing_support::BytesReadByProcess();
    EXPECT_TRUE(RepairRecordingsIn(m_dir.Path().string(), record.string()).empty());
    EXPECT_LT(testing_support::BytesReadByProcess() - before, 128u * 1024);

    // Once changed, it is another file, looked at again.
    fs::last_write_time(noise, fs::last_write_time(noise) - std::chrono::hours(1));
    before = testing_support::BytesReadByProcess();
    EXPECT_TRUE(RepairRecordingsIn(m_dir.Path().string(), record.string()).empty());
    EXPECT_GT(testing_support::BytesReadByProcess() - before, 512u * 1024);
    EXPECT_TRUE(testing_support::ReadFile(noise) == damaged);
}
