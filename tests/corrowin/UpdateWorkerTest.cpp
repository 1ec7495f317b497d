/*
 * Tests the update worker end to end against a local FTP server, either a real one or a hostile
 * one scripted through SetBehaviour, and skips when none can be started. FakeHost records every
 * dialog call and returns scripted answers, while FakeTarget records the package path and the
 * state bits the worker reports. Each test first publishes a version file and a package, sometimes
 * plants a partial download or a link, and then runs a fresh worker to completion on the test
 * thread. Results are read from FakeHost::Outcome, from files under the private home and from the
 * commands the server logged.
 */
#include "corrowin/UpdateWorker.h"

#include "platform/win/Kernel.h"
#include "platform/wininet/WinInet.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/support/DesktopTestSupport.h"
#include "tests/support/FtpServer.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::FtpServer;
using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace
{
// Message ids that the worker passes to ShowMessage; the tests compare them with the last final
// message that FakeHost recorded.
constexpr UINT kNoServer = 1002;
constexpr UINT kServerError = 1003;
constexpr UINT kAlreadyUpdated = 1004;
constexpr UINT kWriteError = 1010;
constexpr UINT kDownloaded = 0; // no final message: the package arrived

// These match the default second and third lines of VersionFile, and PackagePath is built from
// them, so a published package lands where the tests look for it.
const char* const kPackage = "brevicam_2.1.0.0.deb";
const char* const kFolder = "brevicam-2.1";

/// The dialog's side, recorded; the question's answer is scripted.
class FakeHost : public IUpdateHost
{
public:
    // Final messages go to finals and all others go to statuses; Outcome reads only the last final
    // one. The lock guards these two vectors and nothing else.
    void ShowMessage(UINT id, BOOL final) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        (final ? finals : statuses).push_back(id);
    }
    void ShowVersions(const CString& server, const CString& installed) override
    {
        serverVersion = server.GetString();
        installedVersion = installed.GetString();
    }
    // BringIntoView clears the flag, so a test that starts in the background can see that the
    // worker brought the dialog forward.
    BOOL IsBackground() override { return background; }
    void BringIntoView() override { background = FALSE; }
    // While closing is set, the state change is refused and nothing is recorded; the yes/no test
    // relies on this to show that no box follows a refusal.
    bool TrySetState(int state) override
    {
        if (closing)
            return false;
        states.push_back(state);
        return true;
    }
    // Counts the question and hands back the scripted tick and answer; the default answer 6 is the
    // one that lets the download go ahead in these tests.
    int AskQuestion(BOOL& dontWarn) override
    {
        ++questions;
        dontWarn = questionDontWarn;
        return questionAnswer;
    }
    // Records which box was asked for; the default answer 6 again lets the download proceed.
    int AskYesNo(UINT id) override
    {
        boxes.push_back(id);
        return boxAnswer;
    }
    void ShowDialog() override { ++shown; }
    void PostAnswer(int answer) override { answers.push_back(answer); }
    void PostClose() override { ++closes; }
    void PostDownloaded() override { ++downloaded; }
    void SendProgress(int percent) override { progress.push_back(percent); }

    /// The final message, or kDownloaded when there was none and the package arrived.
    std::optional<UINT> Outcome() const
    {
        // A final message wins over the downloaded count. When there is neither, nullopt is
        // returned, which compares unequal to every expected id.
        if (!finals.empty())
            return finals.back();
        if (downloaded)
            return kDownloaded;
        return std::nullopt;
    }

    std::vector<UINT> statuses;
    std::vector<UINT> finals;
    std::string serverVersion;
    std::string installedVersion;
    BOOL background = FALSE;
    bool closing = false;
    std::vector<int> states;
    int questions = 0;
    int questionAnswer = 6;
    BOOL questionDontWarn = FALSE;
    std::vector<UINT> boxes;
    int boxAnswer = 6;
    int shown = 0;
    std::vector<int> answers;
    int closes = 0;
    int downloaded = 0;
    std::vector<int> progress;

private:
    // Only ShowMessage takes this lock; the other fields are touched without it.
    std::mutex m_mutex;
};

// Records the path the worker builds for the package, plus a bit mask of the states it sets and
// clears.
class FakeTarget : public IUpdateTarget
{
public:
    void SetTargetFolder(const char* folder) override
    {
        // Joins the download folder with the folder name and a trailing slash, or with just a
        // slash when the folder is empty. For example, "brevicam-2.1" followed by
        // Append2TargetName("brevicam_2.1.0.0.deb") ends in
        // "update/brevicam-2.1/brevicam_2.1.0.0.deb", which the tests compare with PackagePath.
        path = UpdateDownloadFolder() + "/" + (*folder ? std::string(folder) + "/" : std::string());
    }
    void Append2TargetName(const char* name) override { path += name; }
    void SetStateBit(unsigned bit, BOOL on) override
    {
        // Bit 0 set alone gives a mask of 1, which a completed download expects; every failed run
        // expects 0.
        if (on)
            bits |= 1u << bit;
        else
            bits &= ~(1u << bit);
    }
    std::string path;
    unsigned bits = 0;
};

void WriteTo(const fs::path& path, const std::string& content)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before any later read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

/// Every entry below a folder with its kind and content (a link: its target), to see that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    // Maps each path, relative to root, to its kind and content, so two snapshots compare equal
    // only when nothing was added, removed, retargeted or rewritten.
    std::map<std::string, std::string> entries;
    // A recursive_directory_iterator does not descend through directory links by default, so a
    // planted folder link shows up as a single link entry and not as its contents.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        const fs::path relative = fs::relative(it->path(), root);
        // The link test has to come first, because is_directory follows the link and would report
        // a linked folder as a folder.
        if (it->is_symlink())
            entries[relative.string()] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[relative.string()] = "folder";
        else
            entries[relative.string()] = "file:" + ReadFile(it->path());
    }
    return entries;
}

class UpdateWorkerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The event is manual-reset and starts unsignaled. Once set, it stays set until
        // ResetEvent, which the cancel test calls before its second run.
        cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // The timeouts are saved here and restored in TearDown, so a test that shortens them does
        // not change them for the next test.
        saved = platform::wininet::GetTimeouts();
        platform::wininet::SetTimeouts({10000, FtpServer::kPatientMs, FtpServer::kPatientMs});
        package = RandomBytes(100000, 3);
    }

    void TearDown() override
    {
        platform::wininet::SetTimeouts(saved);
        CloseHandle(cancel);
    }

    /// The version file and the package on the server.
    void Publish(FtpServer& server, const std::string& versionFile, long long mtime = 1700000000)
    {
        // The path matches the ftpDirectory and versionFileName in Settings. The package's mtime
        // must match the time in a record written by LeavePartial for a resume to be allowed.
        server.Put("updates/update", versionFile);
        server.Put(std::string("updates/") + kPackage, package, mtime);
    }

    static std::string VersionFile(const std::string& version = "2.1.0.0",
                                   const std::string& folder = kFolder, const std::string& name = kPackage)
    {
        // Produces the three CRLF-ended lines the worker reads: the version, the folder and the
        // package name.
        return version + "\r\n" + folder + "\r\n" + name + "\r\n";
    }

    CUpdateWorker::Settings Settings(const FtpServer& server) const
    {
        CUpdateWorker::Settings settings;
        settings.applicationName = "Brevicam";
        settings.server = server.Address().c_str();
        settings.ftpDirectory = "updates";
        settings.versionFileName = "update";
        settings.installed = CUpdateWorker::VersionInfo(2u << 16, 0);
        // TRUE takes the AskQuestion path; with FALSE the worker asks through AskYesNo instead.
        settings.ask = TRUE;
        return settings;
    }

    void Run(const FtpServer& server, FakeHost& on)
    {
        // A fresh worker is built for each run and runs synchronously on this thread. The target
        // and the cancel event are shared by every run in one test.
        CUpdateWorker(Settings(server), on, target, cancel).Run();
    }

    fs::path PackagePath() const { return desktop.Home() / ".cache/brevicam/update" / kFolder / kPackage; }
    // The resume record sits beside the package as "<package>.resume".
    fs::path RecordPath() const { return PackagePath().string() + ".resume"; }

    /// A partial download left by an earlier check, with the record of the server's file it came from.
    void LeavePartial(std::size_t bytes, long long mtime = 1700000000)
    {
        // Writes the first bytes of the package, then a record holding "<total size> <mtime>",
        // with the time in 100 ns units counted from 1601. For example, 1700000000 gives
        // (1700000000 + 11644473600) * 10000000 = 133444736000000000, so the record reads "100000
        // 133444736000000000".
        fs::create_directories(PackagePath().parent_path());
        WriteTo(PackagePath(), package.substr(0, bytes));
        const unsigned long long ticks =
            (static_cast<unsigned long long>(mtime) + 11644473600ULL) * 10000000ULL;
        WriteTo(RecordPath(), std::to_string(package.size()) + " " + std::to_string(ticks) + "\n");
    }

    static bool Restarted(const FtpServer& server)
    {
        const std::vector<std::string> commands = server.Commands();
        // Matches any REST command other than REST 0, which is a transfer restarted from a nonzero
        // offset; rfind with position 0 is a prefix test.
        return std::any_of(commands.begin(), commands.end(),
                           [](const std::string& c) { return c.rfind("REST ", 0) == 0 && c != "REST 0"; });
    }

    // Supplies the private home that PackagePath and the snapshots are based on.
    testing_support::PrivateDesktop desktop;
    HANDLE cancel = nullptr;
    platform::wininet::Timeouts saved;
    std::string package;
    FakeHost host;
    FakeTarget target;
};
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------------------------------------

struct VersionCase
{
    const char* name;
    const char* text;
    unsigned parts[4];
};

class VersionInfoTest : public testing::TestWithParam<VersionCase>
{
};

TEST_P(VersionInfoTest, ReadsItsPartsUntilTheFirstThatIsNotOne)
{
    const VersionCase& c = GetParam();
    const CUpdateWorker::VersionInfo version(c.text);
    EXPECT_EQ(version.dwMS, c.parts[0] << 16 | c.parts[1]);
    EXPECT_EQ(version.dwLS, c.parts[2] << 16 | c.parts[3]);
}

// According to these cases, parsing skips leading blanks and stops at the first part that is a
// sign, a separator other than a dot, more than five digits or above 65535. Parts read before the
// stop keep their values and the rest stay 0, and text after the fourth part is ignored.
INSTANTIATE_TEST_SUITE_P(
    UpdateWorker, VersionInfoTest,
    testing::Values(VersionCase{"Full", "4.1.2.0", {4, 1, 2, 0}}, VersionCase{"Partial", "4.1", {4, 1, 0, 0}},
                    VersionCase{"Commas", "4,1,2,3", {4, 0, 0, 0}},
                    VersionCase{"SecondNotANumber", "4.x.2.3", {4, 0, 0, 0}},
                    VersionCase{"Empty", "", {0, 0, 0, 0}}, VersionCase{"Negative", "-1.0.0.0", {0, 0, 0, 0}},
                    VersionCase{"Plus", "+1.2.3.4", {0, 0, 0, 0}},
                    VersionCase{"SignInside", "4.-2.3.4", {4, 0, 0, 0}},
                    VersionCase{"Largest", "65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
                    VersionCase{"Overflow", "65536", {0, 0, 0, 0}},
                    VersionCase{"OverflowLater", "4.1.99999.1", {4, 1, 0, 0}},
                    VersionCase{"SixDigits", "000001.2", {0, 0, 0, 0}},
                    VersionCase{"LeadingBlanks", "  4.1.2.3", {4, 1, 2, 3}},
                    VersionCase{"TrailingText", "4.1.2.3.9 beta", {4, 1, 2, 3}}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(VersionInfoTest, ANullTextIsRefused)
{
    try
    {
        CUpdateWorker::VersionInfo version(nullptr);
        FAIL() << "no exception";
    }
    catch (const CNullPointerException& e)
    {
        // The exception's text is checked word for word, class and method prefix included.
        EXPECT_STREQ(e.what(), ".\\UpdateWorker[CUpdateWorker::VersionInfo::VersionInfo]: No version string "
                               "to extract info from");
    }
}

TEST(VersionInfoTest, NewerComparesTheHalvesAsUnsignedNumbers)
{
    using V = CUpdateWorker::VersionInfo;
    // The high bit set would make a signed value negative; the test shows that dwMS is compared
    // first, then dwLS, both unsigned.
    EXPECT_TRUE(V(0x80000000u, 0).IsNewerThan(V(1, 0)));
    EXPECT_TRUE(V(1, 0x80000000u).IsNewerThan(V(1, 5)));
    EXPECT_FALSE(V(1, 5).IsNewerThan(V(1, 5)));
    EXPECT_FALSE(V(1, 0xFFFFFFFFu).IsNewerThan(V(2, 0)));
    EXPECT_FALSE(V(0, 0).IsNewerThan(V(0, 0)));
}

// ---------------------------------------------------------------------------------------------------------
// The version file, end to end through a real server
// ---------------------------------------------------------------------------------------------------------

struct VersionFileCase
{
    const char* name;
    std::string content;
    UINT outcome;
};

class VersionFileTest : public UpdateWorkerTest, public testing::WithParamInterface<VersionFileCase>
{
};

TEST_P(VersionFileTest, EndsTheCheckAsItsContentWants)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, GetParam().content);
    Run(server, host);
    // A run that does not download must not even create the cache folder.
    EXPECT_EQ(host.Outcome(), GetParam().outcome);
    if (GetParam().outcome == kDownloaded)
        EXPECT_TRUE(ReadFile(PackagePath()) == package);
    else
        EXPECT_FALSE(fs::exists(desktop.Home() / ".cache/brevicam"));
}

// CR, LF and CRLF line ends are all accepted, and anything after the third line is ignored. The
// three lines take 8 + 13 + 21 = 42 bytes, so 4054 blanks make 4096 bytes, which is accepted, and
// 4055 blanks make 4097, which is refused. A 259-character line of 2s parses as an overflow,
// giving version 0 and "already updated", while a 260-character line is refused.
INSTANTIATE_TEST_SUITE_P(
    UpdateWorker, VersionFileTest,
    testing::Values(
        VersionFileCase{"CrLf", "2.1.0.0\r\nbrevicam-2.1\r\nbrevicam_2.1.0.0.deb\r\n", kDownloaded},
        VersionFileCase{"Lf", "2.1.0.0\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n", kDownloaded},
        VersionFileCase{"Cr", "2.1.0.0\rbrevicam-2.1\rbrevicam_2.1.0.0.deb", kDownloaded},
        VersionFileCase{"AfterTheThirdLine",
                        "2.1.0.0\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n\x01junk" + std::string(3000, 'x'),
                        kDownloaded},
        VersionFileCase{"PartialVersion", "2.1\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n", kDownloaded},
        VersionFileCase{"Line259", std::string(259, '2') + "\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n",
                        kAlreadyUpdated},
        VersionFileCase{"Line260", std::string(260, '2') + "\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n",
                        kServerError},
        VersionFileCase{"Nul", "2.1.0.0\nbrevicam-2.1\nbrevicam\0_2.1.0.0.deb\n"s, kServerError},
        VersionFileCase{"Bytes4096", "2.1.0.0\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n" + std::string(4054, ' '),
                        kDownloaded},
        VersionFileCase{"Bytes4097", "2.1.0.0\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n" + std::string(4055, ' '),
                        kServerError},
        VersionFileCase{"Negative", "-1.0.0.0\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n", kAlreadyUpdated},
        VersionFileCase{"Overflow", "65536\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n", kAlreadyUpdated},
        VersionFileCase{"Equal", "2.0.0.0\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n", kAlreadyUpdated},
        VersionFileCase{"Older", "1.9.9.9\nbrevicam-2.1\nbrevicam_2.1.0.0.deb\n", kAlreadyUpdated},
        VersionFileCase{"EmptyPackageLine", "2.1.0.0\nbrevicam-2.1\n\n", kServerError},
        VersionFileCase{"TwoLines", "2.1.0.0\nbrevicam-2.1\n", kServerError},
        VersionFileCase{"Empty", "", kServerError}),
    [](const testing::TestParamInfo<VersionFileCase>& info) { return info.param.name; });

TEST_F(UpdateWorkerTest, AnEmptyFolderLinePutsThePackageInTheDownloadFolder)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    // Passing an empty string as the folder makes the second line empty.
    Publish(server, VersionFile("2.1.0.0", ""));
    Run(server, host);
    ASSERT_EQ(host.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(desktop.Home() / ".cache/brevicam/update" / kPackage) == package);
    EXPECT_EQ(target.path, (desktop.Home() / ".cache/brevicam/update" / kPackage).string());
}

TEST_F(UpdateWorkerTest, AMissingVersionFileOrFolderEndsWithTheServerError)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    // The first run finds nothing published at all; the second finds the folder but no version
    // file in it.
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kServerError);
    server.Put("updates/other", "x");
    FakeHost again;
    Run(server, again);
    EXPECT_EQ(again.Outcome(), kServerError);
}

TEST_F(UpdateWorkerTest, AServerThatCannotBeReachedEndsWithTheConnectionMessage)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    // The server never sends its greeting, and the shortened timeouts let the connection fail
    // within seconds.
    server.SetBehaviour(R"({"greeting": "stall"})");
    platform::wininet::SetTimeouts({3000, 1000, 1000});
    host.background = TRUE;
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kNoServer);
    // Out of view, the dialog closes itself.
    EXPECT_EQ(host.closes, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Names the server sends
// ---------------------------------------------------------------------------------------------------------

struct HostileNameCase
{
    const char* name;
    std::string folder;
    std::string package;
};

class HostileNameTest : public UpdateWorkerTest, public testing::WithParamInterface<HostileNameCase>
{
};

TEST_P(HostileNameTest, EndsWithTheServerErrorAndTouchesNothing)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    // Each case bends only one of the two names; the other is the valid default.
    Publish(server, VersionFile("2.1.0.0", GetParam().folder, GetParam().package));
    WriteTo(desktop.Home() / "passwd", "kept");
    // The planted passwd file and everything else under home must come through untouched. The
    // question count of 0 shows that the names are refused before the user is asked.
    const auto before = Snapshot(desktop.Home());
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kServerError);
    EXPECT_EQ(Snapshot(desktop.Home()), before);
    EXPECT_EQ(host.questions, 0);
}

// The cases cover parent references, absolute paths, separators of both kinds, a leading dash,
// hidden names, a 300-character name, a name without .deb, a blank and a non-ASCII folder.
INSTANTIATE_TEST_SUITE_P(UpdateWorker, HostileNameTest,
                         testing::Values(HostileNameCase{"ParentPackage", kFolder, "../x.deb"},
                                         HostileNameCase{"DotDotPackage", kFolder, ".."},
                                         HostileNameCase{"DotDotFolder", "..", kPackage},
                                         HostileNameCase{"AbsolutePackage", kFolder, "/etc/passwd"},
                                         HostileNameCase{"AbsoluteFolder", "/tmp", kPackage},
                                         HostileNameCase{"SlashInPackage", kFolder, "a/b.deb"},
                                         HostileNameCase{"SlashInFolder", "a/b", kPackage},
                                         HostileNameCase{"LeadingDash", kFolder, "-x.deb"},
                                         HostileNameCase{"Hidden", kFolder, ".x.deb"},
                                         HostileNameCase{"HiddenFolder", ".x", kPackage},
                                         HostileNameCase{"TooLong", kFolder, std::string(296, 'a') + ".deb"},
                                         HostileNameCase{"NotAPackage", kFolder, "x.sh"},
                                         HostileNameCase{"Blank", kFolder, "a b.deb"},
                                         HostileNameCase{"Backslash", kFolder, "a\\b.deb"},
                                         HostileNameCase{"NonAscii", "caf\xc3\xa9", kPackage}),
                         [](const testing::TestParamInfo<HostileNameCase>& info) { return info.param.name; });

TEST_F(UpdateWorkerTest, APlantedLinkIsNeitherFollowedNorReplaced)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    WriteTo(desktop.Home() / "victim", "kept");
    for (const bool linkFolder : {false, true})
    {
        // Each round starts from an empty cache and recreates only the update folder, so the
        // single planted link is the only difference between rounds.
        fs::remove_all(desktop.Home() / ".cache");
        fs::create_directories(PackagePath().parent_path().parent_path());
        // In one round the package folder itself is a link to home. In the other, the package path
        // is a link to the victim file.
        if (linkFolder)
            fs::create_directory_symlink(desktop.Home(), PackagePath().parent_path());
        else
        {
            fs::create_directories(PackagePath().parent_path());
            fs::create_symlink(desktop.Home() / "victim", PackagePath());
        }
        const auto before = Snapshot(desktop.Home());
        FakeHost run;
        Run(server, run);
        EXPECT_EQ(run.Outcome(), kServerError) << linkFolder;
        EXPECT_EQ(Snapshot(desktop.Home()), before) << linkFolder;
        EXPECT_EQ(run.downloaded, 0);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Asking
// ---------------------------------------------------------------------------------------------------------

TEST_F(UpdateWorkerTest, TheQuestionsAnswerIsPostedAndARefusalCloses)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    // Per the results below, the answer 2 with no tick is posted as 1 and the dialog closes, while
    // 6 with the tick is posted as 0, shows the dialog and downloads.
    host.questionAnswer = 2; // Esc
    host.questionDontWarn = FALSE;
    Run(server, host);
    EXPECT_EQ(host.answers, std::vector<int>({1}));
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(host.downloaded, 0);
    EXPECT_EQ(host.serverVersion, " 2.1.0.0");
    EXPECT_EQ(host.installedVersion, " 2.0.0.0");

    FakeHost ticked;
    ticked.questionAnswer = 6;
    ticked.questionDontWarn = TRUE;
    Run(server, ticked);
    EXPECT_EQ(ticked.answers, std::vector<int>({0}));
    EXPECT_EQ(ticked.shown, 1);
    EXPECT_EQ(ticked.Outcome(), kDownloaded);

    // A question that could not be asked (the dialog went away) stores no answer.
    FakeHost gone;
    // An answer of 0 stands for a question that could not be asked: nothing is posted and nothing
    // is downloaded.
    gone.questionAnswer = 0;
    Run(server, gone);
    EXPECT_TRUE(gone.answers.empty());
    EXPECT_EQ(gone.downloaded, 0);
}

TEST_F(UpdateWorkerTest, WithoutTheQuestionTheYesNoBoxAsksAndNoOrNoBoxAtAllStops)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    CUpdateWorker::Settings settings = Settings(server);
    settings.ask = FALSE;
    // Both the 7 and the 0 answers stop the run: the box is asked once, the states go through 2
    // and then 0, and the dialog closes.
    for (const int answer : {7, 0})
    {
        FakeHost run;
        run.boxAnswer = answer;
        CUpdateWorker(settings, run, target, cancel).Run();
        EXPECT_EQ(run.boxes, std::vector<UINT>({1005}));
        EXPECT_EQ(run.states, std::vector<int>({2, 0}));
        EXPECT_EQ(run.closes, 1);
        EXPECT_EQ(run.downloaded, 0);
    }
    FakeHost yes;
    CUpdateWorker(settings, yes, target, cancel).Run();
    EXPECT_EQ(yes.Outcome(), kDownloaded);
    EXPECT_TRUE(yes.answers.empty());
    // A dialog that is closing is not asked.
    FakeHost closing;
    // Setting closing makes TrySetState fail, and the worker then asks no box.
    closing.closing = true;
    CUpdateWorker(settings, closing, target, cancel).Run();
    EXPECT_TRUE(closing.boxes.empty());
    EXPECT_EQ(closing.downloaded, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Downloads
// ---------------------------------------------------------------------------------------------------------

TEST_F(UpdateWorkerTest, AFreshDownloadCompletesWithProgressAndThePendingBit)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    host.background = TRUE;
    Run(server, host);
    ASSERT_EQ(host.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(PackagePath()) == package);
    // A finished download removes its resume record and sets only state bit 0.
    EXPECT_FALSE(fs::exists(RecordPath()));
    EXPECT_EQ(target.bits, 1u);
    EXPECT_EQ(target.path, PackagePath().string());
    EXPECT_EQ(host.downloaded, 1);
    // The only status message shown is 1006.
    EXPECT_EQ(host.statuses, std::vector<UINT>({1006}));
    // Brought into view when the download began, so it is not closed at the end.
    EXPECT_FALSE(host.background);
    EXPECT_EQ(host.closes, 0);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), 100);
    // Progress never goes backwards and ends at 100.
    EXPECT_TRUE(std::is_sorted(host.progress.begin(), host.progress.end()));
    // The package folder must have owner-only access, that is rwx for the owner and nothing for
    // anyone else.
    EXPECT_EQ(fs::status(PackagePath().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(UpdateWorkerTest, APartialDownloadOfTheSameFileIsResumed)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    LeavePartial(40000);
    Run(server, host);
    ASSERT_EQ(host.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(PackagePath()) == package);
    const std::vector<std::string> commands = server.Commands();
    // The resume offset equals the 40000 bytes left on disk.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "REST 40000"), commands.end());
}

struct StaleCase
{
    const char* name;
    std::size_t localBytes;
    long long recordTime;
};

class StalePartialTest : public UpdateWorkerTest, public testing::WithParamInterface<StaleCase>
{
};

TEST_P(StalePartialTest, IsReplacedByAFreshDownload)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    LeavePartial(std::min(GetParam().localBytes, package.size()), GetParam().recordTime);
    // For LargerLocal the partial is overwritten with the whole package plus five bytes, 100005 in
    // all, while the record still says 100000.
    if (GetParam().localBytes > package.size())
        WriteTo(PackagePath(), package + "extra");
    Run(server, host);
    ASSERT_EQ(host.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(PackagePath()) == package);
    EXPECT_FALSE(Restarted(server));
}

// A local file the size of the server's file, a local file longer than it, or a record with a
// different mtime each cause a fresh download with no nonzero REST.
INSTANTIATE_TEST_SUITE_P(UpdateWorker, StalePartialTest,
                         testing::Values(StaleCase{"Equal", 100000, 1700000000},
                                         StaleCase{"LargerLocal", 100005, 1700000000},
                                         StaleCase{"ChangedTime", 40000, 1600000000}),
                         [](const testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

TEST_F(UpdateWorkerTest, APartialWithoutItsRecordIsNotResumed)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    LeavePartial(40000);
    // Deleting the record leaves the bytes on disk, but without it the worker does not trust them.
    fs::remove(RecordPath());
    Run(server, host);
    ASSERT_EQ(host.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(PackagePath()) == package);
    EXPECT_FALSE(Restarted(server));
}

struct RefusedSizeCase
{
    const char* name;
    const char* size;
};

class RefusedSizeTest : public UpdateWorkerTest, public testing::WithParamInterface<RefusedSizeCase>
{
};

TEST_P(RefusedSizeTest, EndsWithTheServerErrorAndNothingWritten)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    // This builds JSON such as {"size": {"brevicam_2.1.0.0.deb": 0}}, which overrides the size the
    // server reports for the package.
    server.SetBehaviour(std::string(R"({"size": {")") + kPackage + R"(": )" + GetParam().size + "}}");
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kServerError);
    EXPECT_FALSE(fs::exists(PackagePath()));
    EXPECT_EQ(target.bits, 0u);
}

// A size of zero, one of 2^32 bytes, or an unknown size are all refused before anything is
// written.
INSTANTIATE_TEST_SUITE_P(UpdateWorker, RefusedSizeTest,
                         testing::Values(RefusedSizeCase{"Zero", "0"},
                                         RefusedSizeCase{"FourGiB", "4294967296"},
                                         RefusedSizeCase{"Unknown", "\"-\""}),
                         [](const testing::TestParamInfo<RefusedSizeCase>& info) { return info.param.name; });

TEST_F(UpdateWorkerTest, ATransferTheServerCutsShortIsKeptAndCompletedNextTime)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    // The server ends the first transfer after 60000 bytes and sends normally after that.
    server.SetBehaviour(std::string(R"({"truncate_once": {")") + kPackage + R"(": 60000}})");
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kServerError);
    EXPECT_EQ(host.downloaded, 0);
    EXPECT_EQ(target.bits, 0u);
    // The short file is kept, and the second run resumes it instead of starting over.
    EXPECT_EQ(fs::file_size(PackagePath()), 60000u);
    FakeHost next;
    Run(server, next);
    ASSERT_EQ(next.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(PackagePath()) == package);
    EXPECT_TRUE(Restarted(server));
}

struct RestartCase
{
    const char* name;
    const char* behaviour;
};

class RestartTest : public UpdateWorkerTest, public testing::WithParamInterface<RestartCase>
{
};

TEST_P(RestartTest, AServerThatWillNotResumeGetsAFreshDownloadNextTime)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    server.SetBehaviour(GetParam().behaviour);
    LeavePartial(40000);
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kServerError);
    EXPECT_EQ(host.downloaded, 0);
    EXPECT_FALSE(fs::exists(PackagePath()));
    FakeHost next;
    Run(server, next);
    ASSERT_EQ(next.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(PackagePath()) == package);
}

// Whether the server ignores REST or refuses it, the partial is deleted and the next run starts
// from zero.
INSTANTIATE_TEST_SUITE_P(UpdateWorker, RestartTest,
                         testing::Values(RestartCase{"Ignored", R"({"rest": "ignore"})"},
                                         RestartCase{"Refused", R"({"rest": "refuse"})"}),
                         [](const testing::TestParamInfo<RestartCase>& info) { return info.param.name; });

TEST_F(UpdateWorkerTest, ATransferThatStallsIsKeptForLater)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    server.SetBehaviour(std::string(R"({"stall": {")") + kPackage + R"(": 50000}})");
    // The third timeout is cut to 1000 ms, so the stall at 50000 bytes ends the transfer quickly.
    platform::wininet::SetTimeouts({3000, FtpServer::kPatientMs, 1000});
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kServerError);
    EXPECT_EQ(fs::file_size(PackagePath()), 50000u);
    EXPECT_TRUE(fs::exists(RecordPath()));
}

TEST_F(UpdateWorkerTest, ACancelledDownloadEndsQuietlyAndIsResumedNextTime)
{
    FtpServer server(FtpServer::Kind::Hostile);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    // Only the cancel can end this stall within the test's time.
    platform::wininet::SetTimeouts({3000, FtpServer::kPatientMs, 600000});
    server.SetBehaviour(std::string(R"({"stall": {")") + kPackage + R"(": 50000}})");
    std::thread canceller(
        [&]
        {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Once the first block is written, the transfer runs into the stall.
            auto written = [&]
            {
                std::error_code error;
                const auto size = fs::file_size(PackagePath(), error);
                // Checking the size through error_code avoids an exception while the file does not
                // exist yet.
                return !error && size >= 32768u;
            };
            while (std::chrono::steady_clock::now() < limit && !written())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The event is set even after the 30 s limit, so Run always returns.
            SetEvent(cancel);
        });
    host.background = FALSE;
    Run(server, host);
    canceller.join();
    // A cancel ends without any final message and keeps both the partial and its record.
    EXPECT_TRUE(host.finals.empty());
    EXPECT_EQ(host.downloaded, 0);
    const auto kept = fs::file_size(PackagePath());
    EXPECT_GE(kept, 32768u);
    EXPECT_LE(kept, 50000u);
    EXPECT_TRUE(fs::exists(RecordPath()));

    // The manual-reset event would otherwise still be signaled and cancel the next run at once.
    ResetEvent(cancel);
    // An empty behaviour clears the stall, so the second run can resume and finish.
    server.SetBehaviour("{}");
    FakeHost next;
    Run(server, next);
    ASSERT_EQ(next.Outcome(), kDownloaded);
    EXPECT_TRUE(ReadFile(PackagePath()) == package);
    EXPECT_TRUE(Restarted(server));
}

TEST_F(UpdateWorkerTest, AFullDiskEndsWithTheWriteErrorAndRemovesTheTarget)
{
    FtpServer server(FtpServer::Kind::Real);
    if (!server.Started())
        GTEST_SKIP() << "no FTP server";
    Publish(server, VersionFile());
    // The cache is mounted on a small tmpfs that cannot hold the package; without a private mount
    // namespace the test skips.
    if (!testing_support::MountSmallTmpfs(desktop.Home() / ".cache", 64))
        GTEST_SKIP() << "no private mount namespace";
    Run(server, host);
    EXPECT_EQ(host.Outcome(), kWriteError);
    // On a write error, both the package and its record are removed and no state bit is set.
    EXPECT_FALSE(fs::exists(PackagePath()));
    EXPECT_FALSE(fs::exists(RecordPath()));
    EXPECT_EQ(target.bits, 0u);
}
