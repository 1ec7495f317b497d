#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "platform/zorneth/Zorneth.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

namespace
{
namespace fs = std::filesystem;
// CheckFolder and the bounded looks are a worker's: on the test's thread, the window's once a test of the
// process has made a window, their waits fail the test.
using testing_support::OnWorkerThread;

struct CheckCase
{
    const char* name;
    /// The folder to check, under the test's own folder; "" for the folder itself. A leading "!" makes
    /// the path relative (invalid).
    const char* folder;
    bool withOwner;
    std::vector<int> answers;
    int expected;
    /// String ids of the boxes expected, in order.
    std::vector<UINT> boxes;
    bool createdAfter;
};

/// A case, checked as the workers check (CheckFolder, waited for) or as the windows do (CheckFolderLater,
/// whose answer comes as a message).
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class CheckFolderTest : public testing::TestWithParam<std::tuple<CheckCase, bool>>
{
protected:
    void TearDown() override { platform::zorneth::ClearScriptedAnswers(); }
    testing_support::TempDir m_dir;
};

/// A home folder as a user with a long non-ASCII name has it: the path passes the 260 bytes that other
/// systems allow, while each name stays within the file system's 255.
std::string LongHomePhotos()
{
    std::string name;
    for (int i = 0; i < 110; ++i)
        name += "ş";
    return name + "/Documents/Tavisk webcam/Photos";
}
const std::string kLongHomePhotos = LongHomePhotos();

std::string TextOf(UINT id, const std::string& path)
{
    CString format;
    format.LoadString(id);
    std::string text = format.Str();
    text.replace(text.find("%s"), 2, CParams::CompactPath(path.c_str(), -1).Str());
    return text;
}

/// Makes the calling thread the one of the windows, whose queue the workers' answers are posted to.
void BecomeTheWindowsThread()
{
    HWND window = ::CreateWindowEx(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ::DestroyWindow(window);
    platform::window::PumpPendingMessages();
}

/// The check of the windows: its answer comes as a message, which this handles until it has come.
std::optional<int> CheckFolderLaterAnswer(HWND owner, const std::string& path)
{
    BecomeTheWindowsThread();
    std::optional<int> result;
    CParams::CheckFolderLater(
        owner, path.c_str(), [] { return true; }, [&result](int checked) { result = checked; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!result && std::chrono::steady_clock::now() < end)
        if (platform::window::PumpPendingMessages() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result;
}

TEST_P(CheckFolderTest, ResultAndBoxes)
{
    const auto& [c, later] = GetParam();
    // A file where a parent folder would have to be makes creation fail.
    m_dir.WriteFile("plain file", "x");
    std::string path = c.folder[0] == '!' ? std::string(c.folder + 1) : (m_dir.Path() / c.folder).string();
    HWND owner = c.withOwner ? ::GetDesktopWindow() : nullptr;
    platform::zorneth::SetScriptedAnswers(c.answers);

    if (later)
        EXPECT_EQ(CheckFolderLaterAnswer(owner, path), std::optional<int>(c.expected));
    else
        EXPECT_EQ(OnWorkerThread([&] { return CParams::CheckFolder(owner, path.c_str()); }), c.expected);

    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
    {
        EXPECT_EQ(boxes[i].Text, TextOf(c.boxes[i], path));
        EXPECT_EQ(boxes[i].Caption, "Brevicam");
        EXPECT_EQ(boxes[i].Owner, owner);
        EXPECT_EQ(boxes[i].Style, c.boxes[i] == 143 ? UINT(MB_YESNO | MB_ICONQUESTION) : UINT(MB_ICONHAND));
    }
    EXPECT_EQ(fs::is_directory(path), c.createdAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CheckFolderTest,
    testing::Combine(
        testing::Values(
            CheckCase{"Exists", "", true, {}, 0, {}, true},
            CheckCase{
                "MissingAndYesCreatesItWithItsParents", "new/deeper folder", true, {IDYES}, 1, {143}, true},
            CheckCase{"MissingAndNoDeclines", "not wanted", true, {IDNO}, 3, {143}, false},
            CheckCase{"MissingAndClosedDeclines", "not wanted", true, {IDCANCEL}, 3, {143}, false},
            CheckCase{"CreationFailureIsReported", "plain file/sub", true, {IDYES}, 2, {143, 147}, false},
            CheckCase{"ExistingFileIsOfferedAndFailsToBecomeAFolder",
                      "plain file",
                      true,
                      {IDYES},
                      2,
                      {143, 147},
                      false},
            CheckCase{"MissingUnderALongNonAsciiHomeIsCreated",
                      kLongHomePhotos.c_str(),
                      true,
                      {IDYES},
                      1,
                      {143},
                      true},
            CheckCase{
                "MissingUnderAHomeWithAColonIsCreated", "work:home/Photos", true, {IDYES}, 1, {143}, true},
            CheckCase{"InvalidPathWithAnOwnerIsReported", "!relative/folder", true, {}, 2, {840}, false},
            CheckCase{"InvalidPathWithoutAnOwnerShowsNothing", "!relative/folder", false, {}, 2, {}, false}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<CheckCase, bool>>& info)
    {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_AnsweredAsAMessage" : "");
    });

/// A share mounted from an empty folder, whose daemon a test stops.
class CheckFolderStalledTest : public testing::Test
{
protected:
    void SetUp() override
    {
        mount = std::make_unique<testing_support::StalledMount>(source.Path(), share);
        if (!mount->Ready())
            GTEST_SKIP() << "no FUSE mount can be made here: " << mount->Why();
    }

    testing_support::TempDir dir;
    testing_support::TempDir source;
    const fs::path share = dir.Path() / "share";
    std::unique_ptr<testing_support::StalledMount> mount;
};

// A folder on a share or disk that stops answering (a FUSE mount whose daemon is stopped): the check gives up
// after its bound and reports the folder as unusable instead of holding its caller, which may be the
// user-interface thread, for as long as the folder hangs.
TEST_F(CheckFolderStalledTest, AFolderThatDoesNotAnswerIsUnusableAfterABoundedWait)
{
    platform::zorneth::SetScriptedAnswers({IDYES});
    mount->Stop();
    const std::string path = (share / "Photos").string();
    int result = -1;
    ASSERT_TRUE(mount->RunsWithin(
        std::chrono::seconds(20),
        [&] {
            result = OnWorkerThread([&] { return CParams::CheckFolder(::GetDesktopWindow(), path.c_str()); });
        }))
        << "the check waited on the stopped folder";
    EXPECT_EQ(result, 2);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, TextOf(840, path));
    EXPECT_EQ(boxes[0].Style, UINT(MB_ICONHAND));
    platform::zorneth::ClearScriptedAnswers();
    mount->Resume();
    EXPECT_FALSE(fs::exists(source.Path() / "Photos")) << "nothing was made in the stopped folder";
}

// The windows' check of such a folder returns at once; its answer, that the folder is unusable, comes as a
// message once the bound has run out, after the folder's box.
TEST_F(CheckFolderStalledTest, TheWindowsCheckOfAFolderThatDoesNotAnswerReturnsAtOnceAndAnswersAfterTheBound)
{
    platform::zorneth::SetScriptedAnswers({IDYES});
    mount->Stop();
    ASSERT_TRUE(mount->WaitUntilLooksHang(share));
    const std::string path = (share / "Photos").string();
    BecomeTheWindowsThread();
    std::optional<int> result;
    const auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration returned{};
    ASSERT_TRUE(mount->RunsWithin(std::chrono::seconds(20),
                                  [&]
                                  {
                                      CParams::CheckFolderLater(
                                          ::GetDesktopWindow(), path.c_str(), [] { return true; },
                                          [&result](int checked) { result = checked; });
                                      returned = std::chrono::steady_clock::now() - began;
                                  }))
        << "the check waited on the stopped folder";
    EXPECT_LT(returned, std::chrono::seconds(1));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!result && std::chrono::steady_clock::now() < end)
        if (platform::window::PumpPendingMessages() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(kCaptureFolderAnswerMs));
    EXPECT_EQ(result, std::optional<int>(2));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, TextOf(840, path));
    platform::zorneth::ClearScriptedAnswers();
    mount->Resume();
    EXPECT_FALSE(fs::exists(source.Path() / "Photos")) << "nothing was made in the stopped folder";
}

// The look at a single name (a recording's file) on such a folder: nothing is answered after the bound, and
// once the folder answers again, the look tells a file that is there from one that is not.
TEST_F(CheckFolderStalledTest, ALookAtAFileGivesNoAnswerWhileItsFolderHangs)
{
    std::ofstream(source.Path() / "there.wmv") << "x";
    const CString there = (share / "there.wmv").string().c_str();
    const CString missing = (share / "missing.wmv").string().c_str();
    mount->Stop();
    std::optional<bool> stalled = true;
    ASSERT_TRUE(
        mount->RunsWithin(std::chrono::seconds(20),
                          [&] { stalled = OnWorkerThread([&] { return FileExistsWithin(missing, 500); }); }))
        << "the look waited on the stopped folder";
    EXPECT_FALSE(stalled.has_value());
    mount->Resume();
    EXPECT_EQ(OnWorkerThread([&] { return FileExistsWithin(there, 20000); }), std::optional<bool>(true));
    EXPECT_EQ(OnWorkerThread([&] { return FileExistsWithin(missing, 20000); }), std::optional<bool>(false));
}
} // namespace
