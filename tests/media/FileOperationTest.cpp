/*
 * Exercises CFileOperation's copy and delete paths against real folders under a per-test temporary
 * directory, with scripted answers in place of the overwrite dialog and the platform::zorneth
 * boxes. Most copies go through CopyOnWorker, so the test thread never copies itself, while
 * ProgressTest first creates a window so that copies and the wait dialog involve the interface
 * thread. SetCopyRangeHook swaps the kernel copy call for functions that copy, refuse, fail,
 * cancel, hang or plant a competing file. Those hooks share global state that each fixture resets
 * in SetUp and clears in TearDown. The tests check file contents, names, modes, times, inode
 * identity, the m_bCopied flag and the error text and code the operation reports.
 */
#include "brevicam/media/FileOperation.h"

#include "brevicam/media/AskOverWriteDlg.h"
#include "brevicam/media/WaitDialog.h"
#include "platform/commctrl/Progress.h"
#include "platform/win/Blocking.h"
#include "platform/win/LastError.h"
#include "platform/win/NewFile.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "tests/media/WindowFinder.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/FuseMount.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using testing_support::FilesIn;
using testing_support::ReadFile;

// Checks only the framing of UTF-8: the lead byte's high bits give the character's length, and
// each following byte must start with the bits 10. A stray continuation byte, an invalid lead or a
// character cut off at the end returns false. An empty string returns true. That is enough to
// catch a name cut inside a multi-byte character.
bool IsValidUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        // Lead patterns are 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx. For example 写 is E5 86 99:
        // 0xE5 >> 4 is 14, so the length is 3, and 0x86 and 0x99 each shift down to 2. A
        // continuation byte as lead (0x86 >> 5 is 4) gives length 0.
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        // The bound check catches a lead byte too close to the end. A lone 0xE5 at index 9 of a
        // 10-byte string needs 9 + 3 = 12 bytes, which is more than 10.
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += length;
    }
    return true;
}

/// A file of `size` bytes that takes no room on the disk.
void WriteSparse(const fs::path& path, std::uint64_t size)
{
    // ofstream does not create folders, so the parent is made first. Callers pass nested paths
    // such as from/sparse.raw.
    fs::create_directories(path.parent_path());
    // Creates the file empty, or truncates it, so that resize_file has a file to extend.
    std::ofstream(path).close();
    // Extending with resize_file writes no data. On file systems that keep holes, the new range
    // takes no blocks. SparseCopyTest checks this through st_blocks and skips the test otherwise.
    fs::resize_file(path, size);
}

/// A file of `size` bytes that all take room: a copy goes through every one of them.
void WriteFilled(const fs::path& path, std::uint64_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    // Writes whole 1 MiB blocks and one short last part. For 40,000,000 bytes that is 38 full
    // blocks (39,845,888 bytes) plus 154,112 bytes.
    const std::string block(1 << 20, 'f');
    for (std::uint64_t left = size; left > 0;)
    {
        const std::uint64_t part = std::min<std::uint64_t>(left, block.size());
        file.write(block.data(), static_cast<std::streamsize>(part));
        left -= part;
    }
}

/// A copy without its progress window, made as the program makes it: on a worker, as it waits for the
/// folders (once a test of the process has made a window, the test's thread is the window's).
bool CopyOnWorker(CFileOperation& operation, const CString& source, const CString& destination)
{
    // Passes false for the third argument and nullptr for the fourth, as the doc comment describes
    // a copy without a window. OnWorkerThread hands back the lambda's bool, so the call has
    // finished with operation and both strings by the time it returns.
    return testing_support::OnWorkerThread([&]
                                           { return operation.Copy(source, destination, false, nullptr); });
}

/// The copy wait window, while one is up.
HWND FindWaitWindow()
{
    // Returns nullptr when no window holds the progress control. The tests poll this for the wait
    // window to appear and to close.
    return media_test::WindowWithControl(IDC_WAIT_PROGRESS);
}

// Gives each test a fresh temporary folder in m_dir. After every test it clears both sets of
// scripted answers, so answers one case leaves unused never feed the next test.
class FileOperationTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Runs for every derived fixture too, because each derived TearDown ends by calling this
        // one.
        CAskOverWriteDlg::ClearScriptedAnswers();
        platform::zorneth::ClearScriptedAnswers();
    }

    fs::path Write(const std::string& name, const std::string& content) const
    {
        // Returns the full path under m_dir, so callers can pass it on to Copy or read it back.
        return m_dir.WriteFile(name, content);
    }
    fs::path Folder(const std::string& name) const
    {
        // create_directories does nothing for a folder that exists, so Folder also works for a
        // path that Write already created.
        fs::create_directories(m_dir / name);
        return m_dir / name;
    }
    // Builds the CString from the path's narrow string, so non-ASCII names go through as their
    // UTF-8 bytes.
    static CString Str(const fs::path& path) { return CString(path.string()); }

    testing_support::TempDir m_dir;
};

// Copy names ------------------------------------------------------------------------------------------

struct NameCase
{
    const char* name;
    const char* path;
    const char* expected;
};

// Makes gtest print only the case name for a failing parameter, instead of a byte dump of the
// struct.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

class MakeCopyNameTest : public testing::TestWithParam<NameCase>
{
};

TEST_P(MakeCopyNameTest, GivesTheNextCopyName)
{
    // Only the string is checked: MakeCopyName works on the whole path without touching the disk,
    // and the folder part stays as given.
    EXPECT_EQ(CFileOperation::MakeCopyName(GetParam().path).Str(), GetParam().expected);
}

// The cases set out the naming rule. A plain name gains a "Copy of " prefix. An exact "Copy of "
// becomes "Copy (1) of ". "Copy (n) of " becomes n + 1, even when the number grows a digit.
// Lower-case "copy", a non-number, a ten-digit number, or brackets elsewhere in the name all count
// as part of an ordinary name. The prefix goes before the whole file name, extensions and leading
// dots included.
INSTANTIATE_TEST_SUITE_P(
    Names, MakeCopyNameTest,
    testing::Values(
        NameCase{"PlainName", "/p/a.jpg", "/p/Copy of a.jpg"},
        NameCase{"FirstCopy", "/p/Copy of a.jpg", "/p/Copy (1) of a.jpg"},
        NameCase{"NumberedCopy", "/p/Copy (1) of a.jpg", "/p/Copy (2) of a.jpg"},
        NameCase{"NumberGrowsADigit", "/p/Copy (9) of a.jpg", "/p/Copy (10) of a.jpg"},
        NameCase{"NumberInTheName", "/p/Copy of holiday (2).jpg", "/p/Copy (1) of holiday (2).jpg"},
        NameCase{"CopyInsideTheName", "/p/My Copy 2.jpg", "/p/Copy of My Copy 2.jpg"},
        NameCase{"BracketsOnly", "/p/holiday (2).jpg", "/p/Copy of holiday (2).jpg"},
        NameCase{"NotANumber", "/p/Copy (x) of a.jpg", "/p/Copy of Copy (x) of a.jpg"},
        NameCase{"NumberTooLong", "/p/Copy (1234567890) of a.jpg", "/p/Copy of Copy (1234567890) of a.jpg"},
        NameCase{"LowerCaseIsAName", "/p/copy of a.jpg", "/p/Copy of copy of a.jpg"},
        NameCase{"NoExtension", "/p/notes", "/p/Copy of notes"},
        NameCase{"HiddenFile", "/p/.hidden", "/p/Copy of .hidden"},
        NameCase{"LastExtensionOnly", "/p/archive.tar.gz", "/p/Copy of archive.tar.gz"},
        NameCase{"NonAscii", "/p/Été – 写真.jpg", "/p/Copy of Été – 写真.jpg"},
        NameCase{"NoFolder", "a.jpg", "Copy of a.jpg"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// 83 three-byte characters plus ".jpg" make a 253-byte name. The 8-byte "Copy of " prefix would
// bring it to 261, over the 255-byte limit these checks use, so the copy name must drop part of
// the stem.
TEST(MakeCopyNameLimitTest, KeepsTheNameWithinTheFileSystemsLimit)
{
    // 84 three-byte characters: 252 bytes, with ".jpg" 256 would be too long for any name already.
    std::string stem;
    for (int i = 0; i < 83; ++i)
        stem += "写";
    const std::string name = stem + ".jpg";
    ASSERT_LE(name.size(), 255u);
    // substr(3) strips the "/p/" folder, so only the file name is measured against the limit.
    const std::string copy = CFileOperation::MakeCopyName(CString("/p/" + name)).Str().substr(3);
    // With the prefix and ".jpg" kept, at most 243 bytes remain for the stem, which is 81 whole
    // characters of three bytes each.
    EXPECT_LE(copy.size(), 255u);
    EXPECT_TRUE(copy.starts_with("Copy of 写写"));
    EXPECT_TRUE(copy.ends_with(".jpg"));
    // A cut inside 写 would leave one or two stray bytes at the end of the stem, which IsValidUtf8
    // rejects.
    EXPECT_TRUE(IsValidUtf8(copy)) << "cut between characters, never inside one";
}

// Each round uses a fresh CFileOperation. The first copy finds the folder empty and keeps the name
// a.jpg. Later rounds find the name taken and move on to Copy of, Copy (1) of and Copy (2) of.
TEST_F(FileOperationTest, RepeatedCopiesIntoTheSameFolderAreNumbered)
{
    const fs::path source = Write("from/a.jpg", "picture");
    const fs::path into = Folder("to");
    for (int i = 0; i < 4; ++i)
    {
        CFileOperation operation;
        ASSERT_TRUE(CopyOnWorker(operation, Str(source), Str(into))) << operation.GetErrorString().Str();
        EXPECT_TRUE(operation.m_bCopied);
    }
    // The expected list is in byte order, capital C before a, because FilesIn returns its names
    // sorted.
    EXPECT_EQ(FilesIn(into),
              (std::vector<std::string>{"Copy (1) of a.jpg", "Copy (2) of a.jpg", "Copy of a.jpg", "a.jpg"}));
    for (const std::string& name : FilesIn(into))
        EXPECT_EQ(ReadFile(into / name), "picture");
}

// With the three names already taken, the operation steps through the sequence until it reaches a
// free name, Copy (2) of a.jpg.
TEST_F(FileOperationTest, CopyOfANameAlreadyCopiedTakesTheNextNumber)
{
    const fs::path source = Write("from/a.jpg", "new");
    const fs::path into = Folder("to");
    for (const char* taken : {"a.jpg", "Copy of a.jpg", "Copy (1) of a.jpg"})
        Write(std::string("to/") + taken, "old");
    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(source), Str(into)));
    EXPECT_EQ(ReadFile(into / "Copy (2) of a.jpg"), "new");
    // m_bOverwriteMode is left at its default here, and the existing file keeps its content.
    EXPECT_EQ(ReadFile(into / "a.jpg"), "old");
}

// Copies of files and folders -------------------------------------------------------------------------

TEST_F(FileOperationTest, FileKeepsItsContentPermissionsAndTime)
{
    // 3 MiB plus three bytes spans more than one copy chunk, so the tail "end" checks the last,
    // partial chunk.
    const fs::path source = Write("from/a.jpg", std::string(3 << 20, 'x') + "end");
    // The source is read-only to everyone, including its owner. The copy must still end up with
    // exactly this mode.
    fs::permissions(source, fs::perms::owner_read | fs::perms::group_read);
    // Moves the time 30 hours back, so a copy stamped with the current time would fail the later
    // check.
    const auto written = fs::last_write_time(source) - std::chrono::hours(30);
    fs::last_write_time(source, written);
    const fs::path into = Folder("to");

    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(source), Str(into)));

    EXPECT_EQ(ReadFile(into / "a.jpg"), ReadFile(source));
    EXPECT_EQ(fs::status(into / "a.jpg").permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(into / "a.jpg"), written);
    EXPECT_EQ(operation.GetErrorString().Str(), "No error");
    EXPECT_EQ(FilesIn(into), (std::vector<std::string>{"a.jpg"})) << "no temporary file stays behind";
}

// The old file is longer than the new content. Reading exactly "new" back shows the target was
// replaced as a whole, not written over from its start.
TEST_F(FileOperationTest, FileOntoAFileReplacesItWhenOverwriting)
{
    const fs::path source = Write("from/a.jpg", "new");
    const fs::path target = Write("to/b.jpg", "old and longer");
    CFileOperation operation;
    operation.m_bOverwriteMode = true;
    ASSERT_TRUE(CopyOnWorker(operation, Str(source), Str(target)));
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(FilesIn(m_dir / "to"), (std::vector<std::string>{"b.jpg"}));
}

// The tree has files at three depths and an empty folder. Copying into backup yields
// backup/album/..., so the folder keeps its own name inside the destination.
TEST_F(FileOperationTest, FolderTreeIsCopiedWithItsName)
{
    Write("album/a.jpg", "a");
    Write("album/2024/b.jpg", "b");
    Write("album/2024/june/c.jpg", "c");
    Folder("album/empty");
    const fs::path into = Folder("backup");

    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(m_dir / "album"), Str(into))) << operation.GetErrorString().Str();

    EXPECT_EQ(ReadFile(into / "album/a.jpg"), "a");
    EXPECT_EQ(ReadFile(into / "album/2024/b.jpg"), "b");
    EXPECT_EQ(ReadFile(into / "album/2024/june/c.jpg"), "c");
    EXPECT_TRUE(fs::is_directory(into / "album/empty"));
    EXPECT_EQ(ReadFile(m_dir / "album/2024/june/c.jpg"), "c") << "the source stays";
}

// The destination carries a trailing slash and is the source's own parent. Copy succeeds without
// adding a "Copy of album" folder or changing the one that is there.
TEST_F(FileOperationTest, FolderCopiedIntoTheFolderWhereItLiesIsAlreadyThere)
{
    Write("album/a.jpg", "a");
    CFileOperation operation;
    EXPECT_TRUE(CopyOnWorker(operation, Str(m_dir / "album"), CString(m_dir.Path().string() + "/")));
    EXPECT_EQ(FilesIn(m_dir.Path()), (std::vector<std::string>{"album"}));
    EXPECT_EQ(FilesIn(m_dir / "album"), (std::vector<std::string>{"a.jpg"}));
}

// Copying a into its own child a/b adds a/b/a while the copy runs. The depth limit stops the walk
// from descending into that new folder, so a/b/a/b/a never appears.
TEST_F(FileOperationTest, FolderIntoItsOwnSubfolderEntersOnlyAsManySubfoldersAsItIsDeep)
{
    Write("a/x.jpg", "x");
    Write("a/b/y.jpg", "y");
    CFileOperation operation;
    // One level deeper: one subfolder may be entered in all, so the copy cannot chase itself.
    ASSERT_TRUE(CopyOnWorker(operation, Str(m_dir / "a"), Str(m_dir / "a/b")));
    EXPECT_EQ(ReadFile(m_dir / "a/b/a/x.jpg"), "x");
    EXPECT_EQ(ReadFile(m_dir / "a/b/a/b/y.jpg"), "y");
    EXPECT_FALSE(fs::exists(m_dir / "a/b/a/b/a")) << "the new copy is not copied into itself";
}

// "ab" begins with the same character as "a" but is a sibling, not inside it. A plain
// string-prefix test would wrongly apply the depth limit here and leave sub/deeper out.
TEST_F(FileOperationTest, FolderWhoseNameStartsLikeTheSourceIsNotInsideIt)
{
    Write("a/x.jpg", "x");
    Write("a/sub/y.jpg", "y");
    Write("a/sub/deeper/z.jpg", "z");
    const fs::path into = Folder("ab");
    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(m_dir / "a"), Str(into)));
    EXPECT_EQ(ReadFile(into / "a/sub/y.jpg"), "y");
    EXPECT_EQ(ReadFile(into / "a/sub/deeper/z.jpg"), "z") << "every subfolder is entered";
}

struct FailureCase
{
    const char* name;
    const char* source;      // below the test folder; "" for none
    const char* destination; // below the test folder
    const char* text;        // expected error text; "{dir}" stands for the test folder
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopyFailureTest : public FileOperationTest, public testing::WithParamInterface<FailureCase>
{
};

// Every case sets up the same layout, so the source and destination in each case name an existing
// file, folder, link, or nothing at all.
TEST_P(CopyFailureTest, FailsWithItsTextAndCodeZero)
{
    const FailureCase& c = GetParam();
    Write("folder/a.jpg", "a");
    Write("file.jpg", "f");
    Folder("empty");
    // A link to itself cannot be followed: its kind cannot be told.
    fs::create_symlink("loop", m_dir / "loop");
    CFileOperation operation;
    // Both paths are joined under m_dir, so the {dir} placeholder in the expected text resolves to
    // the same folder.
    EXPECT_FALSE(CopyOnWorker(operation, Str(m_dir / c.source), Str(m_dir / c.destination)));
    std::string expected = c.text;
    // Replaces only the first {dir}, which is enough, since each expected text holds at most one.
    if (const auto at = expected.find("{dir}"); at != std::string::npos)
        expected.replace(at, 5, m_dir.Path().string());
    EXPECT_EQ(operation.GetErrorString().Str(), expected);
    // These path checks fail before any system call fails, so the code stays 0, unlike the
    // disk-full and cancel cases further down.
    EXPECT_EQ(operation.GetErrorCode(), 0);
}

// A missing path names itself in the text. A folder copied onto a file is reported as a wrong
// operation. The self-link fails when its kind is looked up, as a source or as a destination.
INSTANTIATE_TEST_SUITE_P(
    Failures, CopyFailureTest,
    testing::Values(FailureCase{"MissingSource", "gone.jpg", "empty", "{dir}/gone.jpg not found"},
                    FailureCase{"MissingDestination", "file.jpg", "nowhere", "{dir}/nowhere not found"},
                    FailureCase{"FolderOntoAFile", "folder", "file.jpg", "Wrong operation"},
                    FailureCase{"SourceUnreadable", "loop", "empty", "General source path error"},
                    FailureCase{"DestinationUnreadable", "file.jpg", "loop",
                                "General destination path error"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Overwrite prompt answers ----------------------------------------------------------------------------

struct AnswerCase
{
    const char* name;
    std::vector<EOverwriteAnswer> answers;
    std::vector<std::string> replaced; // of x1..x3, which hold the new content afterwards
    bool newFileCopied;                // x4, which the destination does not hold
    std::size_t prompts;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class OverwriteAnswerTest : public FileOperationTest, public testing::WithParamInterface<AnswerCase>
{
};

// x1 to x3 already exist in dst/src and x4 does not. Copying the folder src into dst therefore
// hits three existing files and one new one.
TEST_P(OverwriteAnswerTest, AnswersHoldForTheRestOfTheBatch)
{
    const AnswerCase& c = GetParam();
    for (const char* name : {"x1", "x2", "x3", "x4"})
        Write(std::string("src/") + name + ".jpg", "new");
    for (const char* name : {"x1", "x2", "x3"})
        Write(std::string("dst/src/") + name + ".jpg", "old");
    // Answers are used in order, one for each prompt actually shown.
    CAskOverWriteDlg::SetScriptedAnswers(c.answers);

    CFileOperation operation;
    operation.m_bOverwriteMode = true;
    operation.m_bAskIfOverwrite = true;
    // Every prompt records this flag; the check on prompts[0].NoCancel shows it is passed on to
    // the dialog.
    operation.m_bNoCancel = 1;
    EXPECT_TRUE(CopyOnWorker(operation, Str(m_dir / "src"), Str(m_dir / "dst")))
        << "a skipped file is no failure";

    for (const char* name : {"x1", "x2", "x3"})
    {
        // A file counts as replaced only if the case lists it. Every other existing file must
        // still hold "old".
        const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
        EXPECT_EQ(ReadFile(m_dir / "dst/src" / (std::string(name) + ".jpg")), replaced ? "new" : "old")
            << name;
    }
    EXPECT_EQ(fs::exists(m_dir / "dst/src/x4.jpg"), c.newFileCopied);
    // The prompt count shows how long an answer lasts. A "to all" answer or a cancel ends the
    // prompting after one or two questions.
    const auto prompts = CAskOverWriteDlg::ScriptedPrompts();
    ASSERT_EQ(prompts.size(), c.prompts);
    EXPECT_EQ(prompts[0].FileName, "x1.jpg");
    EXPECT_EQ(prompts[0].TextId, UINT(IDS_FILE_EXISTS_OVERWRITE));
    EXPECT_TRUE(prompts[0].NoCancel);
    // The count also proves that no "Copy of" files or temporaries were made, since a skipped file
    // leaves nothing beside it.
    EXPECT_EQ(FilesIn(m_dir / "dst/src").size(), c.newFileCopied ? 4u : 3u) << "no copy names, no leftovers";
}

// Files are visited as x1, x2, x3, x4. YesToAll and NoToAll settle every later existing file with
// one prompt. x4 never prompts, because nothing holds its name. Cancel stops the rest of the
// batch, x4 included, yet Copy still returns true. In NoThenYes only the second answer replaces a
// file.
INSTANTIATE_TEST_SUITE_P(
    Answers, OverwriteAnswerTest,
    testing::Values(
        AnswerCase{"YesEachTime", {OVERWRITE_YES, OVERWRITE_YES, OVERWRITE_YES}, {"x1", "x2", "x3"}, true, 3},
        AnswerCase{"YesToAll", {OVERWRITE_YES_ALL}, {"x1", "x2", "x3"}, true, 1},
        AnswerCase{"NoThenYes", {OVERWRITE_NO, OVERWRITE_YES, OVERWRITE_NO}, {"x2"}, true, 3},
        AnswerCase{"NoToAll", {OVERWRITE_NO_ALL}, {}, true, 1},
        AnswerCase{"CancelSkipsEverythingAfter", {OVERWRITE_CANCEL}, {}, false, 1},
        AnswerCase{"YesThenCancel", {OVERWRITE_YES, OVERWRITE_CANCEL}, {"x1"}, false, 2}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// A single file answered No leaves m_bCopied false, although Copy itself reports success.
TEST_F(FileOperationTest, SkippedFileClearsTheCopiedFlag)
{
    const fs::path source = Write("src/a.jpg", "new");
    Write("dst/a.jpg", "old");
    CAskOverWriteDlg::SetScriptedAnswers({OVERWRITE_NO});
    CFileOperation operation;
    operation.m_bOverwriteMode = true;
    operation.m_bAskIfOverwrite = true;
    EXPECT_TRUE(CopyOnWorker(operation, Str(source), Str(m_dir / "dst")));
    EXPECT_FALSE(operation.m_bCopied);
    EXPECT_EQ(ReadFile(m_dir / "dst/a.jpg"), "old");
}

// The same file under two names --------------------------------------------------------------------------

TEST_F(FileOperationTest, CopyOntoTheSameFileLeavesItWhole)
{
    // The hard link gives the file a second name, so st_nlink starts at 2. The folder link reaches
    // the same folder by another path.
    const fs::path source = Write("photos/a.jpg", "the only copy");
    fs::create_hard_link(source, m_dir / "hard.jpg");
    fs::create_directory_symlink(m_dir / "photos", m_dir / "linked");
    const struct
    {
        const char* why;
        CString destination;
    } ways[] = {{"the folder where it lies", Str(m_dir / "photos") + "/"},
                {"the same folder through a link", Str(m_dir / "linked")},
                {"the same folder written another way", Str(m_dir / "photos/../photos/.")},
                {"a hard link to it", Str(m_dir / "hard.jpg")}};
    // The inode number taken here is compared after every attempt.
    struct stat before;
    ASSERT_EQ(::stat(source.c_str(), &before), 0);
    for (const auto& way : ways)
    {
        CAskOverWriteDlg::SetScriptedAnswers({OVERWRITE_YES});
        CFileOperation operation;
        operation.m_bOverwriteMode = true;
        operation.m_bAskIfOverwrite = true;
        // Each way leads back to the source file itself. Copy reports success and m_bCopied, yet
        // leaves the file as it was. A replace by rename would give a.jpg a new inode and drop
        // st_nlink to 1, which the two checks below would catch.
        EXPECT_TRUE(CopyOnWorker(operation, Str(source), way.destination)) << way.why;
        EXPECT_TRUE(operation.m_bCopied) << way.why;
        EXPECT_EQ(ReadFile(source), "the only copy") << way.why;
        struct stat after;
        ASSERT_EQ(::stat(source.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << way.why << ": the file itself is left alone";
        EXPECT_EQ(after.st_nlink, 2u) << way.why << ": its other name still names it";
    }
    EXPECT_EQ(FilesIn(m_dir / "photos"), (std::vector<std::string>{"a.jpg"}));
}

// Links -----------------------------------------------------------------------------------------------

TEST_F(FileOperationTest, LinkToAFolderIsCopiedAsALink)
{
    Write("outside/big.jpg", "elsewhere");
    Write("album/a.jpg", "a");
    fs::create_directory_symlink(m_dir / "outside", m_dir / "album/shortcut");
    // A link back up the tree would make a copy that follows links endless.
    fs::create_directory_symlink("..", m_dir / "album/up");
    const fs::path into = Folder("backup");

    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(m_dir / "album"), Str(into))) << operation.GetErrorString().Str();

    EXPECT_TRUE(fs::is_symlink(into / "album/shortcut"));
    // The copied link keeps its absolute target unchanged; it is not rewritten into the backup
    // tree.
    EXPECT_EQ(fs::read_symlink(into / "album/shortcut"), m_dir / "outside");
    EXPECT_TRUE(fs::is_symlink(into / "album/up"));
    EXPECT_EQ(fs::read_symlink(into / "album/up"), "..");
    EXPECT_EQ(ReadFile(into / "album/a.jpg"), "a");

    // Copying the link itself as the source, not a folder that holds it, must also produce a link.
    CFileOperation top;
    ASSERT_TRUE(CopyOnWorker(top, Str(m_dir / "album/shortcut"), Str(Folder("second"))));
    EXPECT_TRUE(fs::is_symlink(m_dir / "second/shortcut")) << "also when it is the thing copied";
}

// Both links lead to outside. Deleting album and toplink must remove the links without walking
// into their target.
TEST_F(FileOperationTest, DeleteRemovesLinksButNotWhatTheyLeadTo)
{
    Write("outside/keep.jpg", "keep");
    Write("album/a.jpg", "a");
    fs::create_directory_symlink(m_dir / "outside", m_dir / "album/shortcut");
    fs::create_directory_symlink(m_dir / "outside", m_dir / "toplink");

    CFileOperation operation;
    EXPECT_TRUE(operation.Delete(Str(m_dir / "album")));
    // The trailing slash would make most path calls resolve through the link. The link must still
    // be removed as a link.
    EXPECT_TRUE(operation.Delete(Str(m_dir / "toplink") + "/"));

    // symlink_status keeps a removed link from being confused with its target, which still exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "album")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "toplink")));
    EXPECT_EQ(ReadFile(m_dir / "outside/keep.jpg"), "keep");
}

// Deletion --------------------------------------------------------------------------------------------

TEST_F(FileOperationTest, DeleteTakesFilesAndNestedFolders)
{
    const fs::path single = Write("single.jpg", "s");
    Write("tree/a.jpg", "a");
    Write("tree/b/c/d.jpg", "d");
    CFileOperation operation;
    EXPECT_TRUE(operation.Delete(Str(single)));
    EXPECT_TRUE(operation.Delete(Str(m_dir / "tree")));
    EXPECT_TRUE(operation.Delete(Str(m_dir / "never-there")));
    EXPECT_TRUE(FilesIn(m_dir.Path()).empty());
}

struct ReadOnlyCase
{
    const char* name;
    bool ask;
    int answer;
    bool readOnlyGone;
    bool folderGone;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadOnlyDeleteTest : public FileOperationTest, public testing::WithParamInterface<ReadOnlyCase>
{
};

// Deleting the folder goes through both files. Only the read-only one may raise a box, and
// declining keeps that file and so the folder as well.
TEST_P(ReadOnlyDeleteTest, ReadOnlyFileIsConfirmed)
{
    const ReadOnlyCase& c = GetParam();
    Write("folder/a-normal.jpg", "a");
    const fs::path readOnly = Write("folder/b-locked.jpg", "b");
    // Every write bit is removed, which makes the file read-only to this confirmation.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    platform::zorneth::SetScriptedAnswers({c.answer});

    CFileOperation operation;
    operation.m_bAskIfReadOnly = c.ask;
    EXPECT_TRUE(operation.Delete(Str(m_dir / "folder"))) << "declining is no failure";

    EXPECT_FALSE(fs::exists(m_dir / "folder/a-normal.jpg"));
    EXPECT_EQ(fs::exists(readOnly), !c.readOnlyGone);
    // The folder goes only when everything in it went. A kept read-only file keeps the folder,
    // since it is not empty.
    EXPECT_EQ(fs::exists(m_dir / "folder"), !c.folderGone);
    EXPECT_EQ(operation.GetErrorCode(), 0);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    if (!c.ask)
    {
        EXPECT_TRUE(boxes.empty());
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "b-locked.jpg is read olny. Do you want delete it?");
    EXPECT_EQ(boxes[0].Caption, "Warning");
    EXPECT_EQ(boxes[0].Style, 35u);
}

// NotAsked scripts IDCANCEL, an answer that would keep the file if it were read. The file still
// goes and no box is recorded, which shows the question was never asked.
INSTANTIATE_TEST_SUITE_P(ReadOnly, ReadOnlyDeleteTest,
                         testing::Values(ReadOnlyCase{"Yes", true, IDYES, true, true},
                                         ReadOnlyCase{"No", true, IDNO, false, false},
                                         ReadOnlyCase{"Cancel", true, IDCANCEL, false, false},
                                         ReadOnlyCase{"NotAsked", false, IDCANCEL, true, true}),
                         [](const testing::TestParamInfo<ReadOnlyCase>& info)
                         { return std::string(info.param.name); });

// Names -----------------------------------------------------------------------------------------------

TEST_F(FileOperationTest, NonAsciiAndLongestNamesAreCopied)
{
    std::string longest;
    for (int i = 0; i < 83; ++i)
        longest += "写";
    longest += ".jpg"; // 253 bytes
    const fs::path into = Folder("Été – 写真");
    const fs::path accented = Write("from/Fête.jpg", "fête");
    const fs::path longName = Write("from/" + longest, "long");

    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(accented), Str(into))) << operation.GetErrorString().Str();
    ASSERT_TRUE(CopyOnWorker(operation, Str(longName), Str(into))) << operation.GetErrorString().Str();
    // Into its own folder the copy needs a longer name than a name may be: it is shortened.
    ASSERT_TRUE(CopyOnWorker(operation, Str(longName), Str(m_dir / "from")))
        << operation.GetErrorString().Str();

    EXPECT_EQ(ReadFile(into / "Fête.jpg"), "fête");
    EXPECT_EQ(ReadFile(into / longest), "long");
    // Three names: Fête.jpg, the long original and its shortened copy. Only the copy starts with
    // "Copy of".
    const auto names = FilesIn(m_dir / "from");
    ASSERT_EQ(names.size(), 3u);
    const auto copy = std::find_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.starts_with("Copy of"); });
    ASSERT_NE(copy, names.end());
    EXPECT_TRUE(IsValidUtf8(*copy));
    EXPECT_EQ(ReadFile(m_dir / "from" / *copy), "long");
}

// How the bytes are copied ----------------------------------------------------------------------------

/// What the kernel's copy call does in a test: copy as asked, refuse from the start or after its first
/// chunk (with the case's error: one it declines with, for read and write to take over, or a real
/// failure), or copy while the user cancels during the second chunk.
std::atomic<int> g_rangeCalls{0};
// Set by CancelDuringTheSecondChunk and read through the pointer that SetCancelFlag hands to the
// operation.
std::atomic<bool> g_cancelCopy{false};
// The errno that RefuseAlways sets, taken from the case in SetUp.
std::atomic<int> g_refusal{0};

// Null offsets make copy_file_range use and advance each file's own position, so repeated calls
// continue where the last one stopped. The call returns 0 at end of file.
ssize_t CopyInKernel(int in, int out, std::size_t size)
{
    ++g_rangeCalls;
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}
ssize_t RefuseAlways(int, int, std::size_t)
{
    ++g_rangeCalls;
    // Sets the case's errno, so the operation's choice between falling back and failing rests on
    // this value alone.
    errno = g_refusal;
    return -1;
}
ssize_t RefuseAfterOneChunk(int in, int out, std::size_t size)
{
    // The counter is 0 only on the first call. CopyInKernel raises it, so every later call goes to
    // RefuseAlways.
    return g_rangeCalls == 0 ? CopyInKernel(in, out, size) : RefuseAlways(in, out, size);
}
ssize_t CancelDuringTheSecondChunk(int in, int out, std::size_t size)
{
    // The second call sees the counter at 1, raises the flag, and still copies its chunk. The
    // operation must notice the flag after that chunk and abort.
    if (g_rangeCalls == 1)
        g_cancelCopy = true;
    return CopyInKernel(in, out, size);
}

struct EngineCase
{
    const char* name;
    CopyRangeFunction copyRange;
    /// The error the kernel's copy refuses with.
    int refusal;
    /// The copy succeeds; otherwise it fails with this code and leaves nothing behind.
    bool copies;
    int errorCode;
};

void PrintTo(const EngineCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopyEngineTest : public FileOperationTest, public testing::WithParamInterface<EngineCase>
{
protected:
    // The globals outlive a single test, so each case starts from a zero counter, no cancel and
    // its own refusal errno.
    void SetUp() override
    {
        g_rangeCalls = 0;
        g_cancelCopy = false;
        g_refusal = GetParam().refusal;
        SetCopyRangeHook(GetParam().copyRange);
    }
    void TearDown() override
    {
        // Clears the hook before the base TearDown, so later tests use the normal copy call.
        SetCopyRangeHook(nullptr);
        FileOperationTest::TearDown();
    }
};

TEST_P(CopyEngineTest, LargeFileIsCopiedByteForByteOrNotAtAll)
{
    // Several chunks and a part of one, of bytes that differ from one offset to the next.
    std::string content((5 << 20) + 321, '\0');
    // Fixed seed: every run produces the same 5 MiB plus 321 bytes, five full chunks and a partial
    // one.
    std::uint32_t state = 12345;
    for (char& c : content)
    {
        // The generated bytes differ from offset to offset. A chunk written twice, skipped or
        // placed at the wrong offset therefore fails the byte-for-byte comparison.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const fs::path source = Write("from/video.wmv", content);
    const fs::path into = Folder("to");

    CFileOperation operation;
    // Only the cancel case ever sets the flag; for the others it stays false.
    operation.SetCancelFlag(&g_cancelCopy);
    EXPECT_EQ(CopyOnWorker(operation, Str(source), Str(into)), GetParam().copies)
        << operation.GetErrorString().Str();
    // Every case has to try the hooked call at least once, even when that call declines.
    EXPECT_GT(g_rangeCalls.load(), 0) << "the kernel's copy was tried first";
    if (GetParam().copies)
    {
        ASSERT_EQ(FilesIn(into), (std::vector<std::string>{"video.wmv"}));
        EXPECT_TRUE(ReadFile(into / "video.wmv") == content) << "the copy is the source, byte for byte";
    }
    else
    {
        EXPECT_EQ(operation.GetErrorCode(), GetParam().errorCode);
        EXPECT_TRUE(FilesIn(into).empty()) << "no partial copy is left";
    }
    EXPECT_TRUE(ReadFile(source) == content);
}

// EXDEV from the start and EOPNOTSUPP after one chunk count as declines: read and write take over,
// in the second case from the offset already reached. EIO after one chunk is a real failure and
// maps to ERROR_WRITE_FAULT. Cancellation maps to ERROR_OPERATION_ABORTED. Either failure leaves
// nothing in the destination.
INSTANTIATE_TEST_SUITE_P(Engines, CopyEngineTest,
                         testing::Values(EngineCase{"InTheKernel", &CopyInKernel, 0, true, 0},
                                         EngineCase{"KernelDeclinesReadAndWriteCopy", &RefuseAlways, EXDEV,
                                                    true, 0},
                                         EngineCase{"KernelDeclinesMidwayReadAndWriteGoOn",
                                                    &RefuseAfterOneChunk, EOPNOTSUPP, true, 0},
                                         EngineCase{"KernelFailsMidway", &RefuseAfterOneChunk, EIO, false,
                                                    static_cast<int>(ERROR_WRITE_FAULT)},
                                         EngineCase{"CancelledMidway", &CancelDuringTheSecondChunk, 0, false,
                                                    static_cast<int>(ERROR_OPERATION_ABORTED)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that are not what their size says -------------------------------------------------------------

class SparseCopyTest : public FileOperationTest, public testing::WithParamInterface<EngineCase>
{
protected:
    void SetUp() override
    {
        g_rangeCalls = 0;
        g_refusal = GetParam().refusal;
        SetCopyRangeHook(GetParam().copyRange);
    }
    void TearDown() override
    {
        SetCopyRangeHook(nullptr);
        FileOperationTest::TearDown();
    }
};

TEST_P(SparseCopyTest, HolesStayHoles)
{
    // 64 MiB, of which a few bytes at the start and in the middle are written; the end is a hole.
    constexpr std::uint64_t kSize = 64ull << 20;
    const fs::path source = m_dir / "from/sparse.raw";
    // The whole 64 MiB starts as a hole; the writes below allocate only the blocks they touch.
    WriteSparse(source, kSize);
    {
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        file << "head";
        // "middle" lands at 32 MiB. The range between the two writes and the range after the
        // second stay holes.
        file.seekp(32 << 20);
        file << "middle";
    }
    struct stat from;
    ASSERT_EQ(::stat(source.c_str(), &from), 0);
    // st_blocks counts 512-byte units. If the allocated space already reaches the full size, the
    // file system filled the holes and there is nothing to test.
    if (static_cast<std::uint64_t>(from.st_blocks) * 512 >= kSize)
        GTEST_SKIP() << "this file system keeps no holes";
    const fs::path into = Folder("to");

    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(source), Str(into))) << operation.GetErrorString().Str();

    const fs::path copy = into / "sparse.raw";
    EXPECT_TRUE(ReadFile(copy) == ReadFile(source)) << "the copy is the source, byte for byte";
    struct stat to;
    ASSERT_EQ(::stat(copy.c_str(), &to), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(to.st_size), kSize);
    // Under 4 MiB allocated out of 64 MiB shows that both the kernel path and the read-and-write
    // path skip the holes.
    EXPECT_LT(static_cast<std::uint64_t>(to.st_blocks) * 512, 4u << 20) << "the holes were written out";
}

INSTANTIATE_TEST_SUITE_P(Engines, SparseCopyTest,
                         testing::Values(EngineCase{"InTheKernel", &CopyInKernel, 0, true, 0},
                                         EngineCase{"ReadAndWrite", &RefuseAlways, EXDEV, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileOperationTest, FuseFileThatReportsNoSizeIsCopiedWhole)
{
    // The kernel's settings read through FUSE: each reports a size of 0 and has content, which the kernel's
    // own copy, going by the size, never gets to; read straight from the FUSE daemon (direct_io).
    const fs::path settings = "/proc/sys/kernel";
    // direct_io makes reads go to the FUSE daemon rather than stopping at the reported size of 0.
    testing_support::FuseMount from(settings, m_dir / "from", {"-o", "direct_io"});
    if (!from.Mounted())
        GTEST_SKIP() << from.Why();
    Folder("real");
    // The destination is also mounted through FUSE, over the real folder, so the written bytes can
    // be read back from real.
    testing_support::FuseMount to(m_dir / "real", m_dir / "to");
    if (!to.Mounted())
        GTEST_SKIP() << to.Why();

    for (const char* name : {"ostype", "osrelease", "version"})
    {
        struct stat st;
        ASSERT_EQ(::stat((m_dir / "from" / name).c_str(), &st), 0) << name;
        // A size of 0 for a file that has content is the condition under test. A copy that trusts
        // the size would write an empty file.
        ASSERT_EQ(st.st_size, 0) << name << " reports no size";
        CFileOperation operation;
        EXPECT_TRUE(CopyOnWorker(operation, Str(m_dir / "from" / name), Str(m_dir / "to")))
            << name << ": " << operation.GetErrorString().Str();
        // The expected content is read straight from /proc rather than through the mount.
        const std::string content = ReadFile(settings / name);
        ASSERT_FALSE(content.empty()) << name;
        EXPECT_EQ(ReadFile(m_dir / "real" / name), content) << name;
    }
}

// Failing and cancelled copies -------------------------------------------------------------------------

class SmallDiskTest : public FileOperationTest
{
protected:
    // A lazy unmount detaches the small disk even while something still uses it, so the temporary
    // folder can be removed afterwards.
    void TearDown() override
    {
        if (m_mounted)
            ::umount2(m_small.c_str(), MNT_DETACH);
        FileOperationTest::TearDown();
    }
    bool Mount(int kilobytes)
    {
        m_small = m_dir / "small";
        // Skipped, not failed, where no small tmpfs can be mounted.
        m_mounted = testing_support::MountSmallTmpfs(m_small, kilobytes);
        return m_mounted;
    }
    fs::path m_small;
    bool m_mounted = false;
};

TEST_F(SmallDiskTest, FullDiskFailsWithTheSystemTextAndLeavesNoPartialFile)
{
    if (!Mount(256))
        GTEST_SKIP() << "no mount namespace for a small disk here";
    const fs::path big = Write("big.bin", std::string(1 << 20, 'b'));
    const fs::path kept = m_small / "big.bin";
    // A 256 KB disk cannot hold the 1 MiB file. The existing big.bin must survive both failed
    // copies.
    std::ofstream(kept) << "the file that was there";

    CFileOperation fresh;
    // Without overwrite mode the new file would land under a copy name. The disk fills first, and
    // the error names the source path.
    EXPECT_FALSE(CopyOnWorker(fresh, Str(big), Str(m_small)));
    EXPECT_EQ(fresh.GetErrorString().Str(), "No space left on device");
    EXPECT_EQ(fresh.GetErrorCode(), static_cast<int>(ERROR_DISK_FULL));
    EXPECT_EQ(fresh.GetErrorPath().Str(), big.string()) << "the failure names its file";

    CFileOperation replacing;
    replacing.m_bOverwriteMode = true;
    // In overwrite mode the copy is aimed at the existing big.bin. It fails the same way, and the
    // old content must stay.
    EXPECT_FALSE(CopyOnWorker(replacing, Str(big), Str(m_small)));
    EXPECT_EQ(replacing.GetErrorCode(), static_cast<int>(ERROR_DISK_FULL));

    EXPECT_EQ(FilesIn(m_small), (std::vector<std::string>{"big.bin"})) << "no partial copy is left";
    EXPECT_EQ(ReadFile(kept), "the file that was there") << "a failed copy never costs the file it replaces";
}

TEST_F(FileOperationTest, CancelledCopyLeavesTheSourceAndNoPartialFile)
{
    // Three chunks' worth: a copy cancelled from the start stops after its first chunk, part-written.
    const std::string content(3 << 20, 'c');
    const fs::path source = Write("from/big.bin", content);
    const fs::path into = Folder("to");
    const fs::path kept = Write("kept/big.bin", "the file that was there");
    // Raised before the copy starts, so both copies abort after their first chunk.
    std::atomic<bool> cancel{true};

    CFileOperation fresh;
    fresh.SetCancelFlag(&cancel);
    EXPECT_FALSE(CopyOnWorker(fresh, Str(source), Str(into)));
    EXPECT_EQ(fresh.GetErrorCode(), static_cast<int>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(fresh.GetErrorString().Str(), "Operation canceled");

    CFileOperation replacing;
    replacing.m_bOverwriteMode = true;
    replacing.SetCancelFlag(&cancel);
    // Replacing an existing file, the aborted copy must leave the old content in place, not a
    // truncated one.
    EXPECT_FALSE(CopyOnWorker(replacing, Str(source), Str(m_dir / "kept")));
    EXPECT_EQ(replacing.GetErrorCode(), static_cast<int>(ERROR_OPERATION_ABORTED));

    EXPECT_TRUE(FilesIn(into).empty());
    EXPECT_EQ(FilesIn(m_dir / "kept"), (std::vector<std::string>{"big.bin"}));
    EXPECT_EQ(ReadFile(kept), "the file that was there");
    EXPECT_EQ(ReadFile(source), content);
}

// Copies of a process that was killed ---------------------------------------------------------------------

/// Written to by the copying child once its first chunk is out; the child then waits to be killed.
int g_firstChunkOut = -1;

// Used only in a forked child. It copies one chunk, signals the parent through the pipe, then
// waits in pause() until SIGKILL arrives. The return after the loop is never reached.
ssize_t CopyOneChunkThenHang(int in, int out, std::size_t size)
{
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, size, 0);
    // One byte on the pipe is all the parent's poll waits for.
    [[maybe_unused]] const ssize_t told = ::write(g_firstChunkOut, "x", 1);
    for (;;)
        ::pause();
    return copied;
}

/// How the temporaries of process `pid` of this machine begin.
std::string TemporaryPrefixOf(pid_t pid)
{
    // Builds the name prefix of process pid's temporaries: the host name, then the pid. The
    // killed-copy test uses it to pick out the dead child's file.
    return ".brevicam-" + platform::TemporaryHostName() + "-" + std::to_string(pid) + "-";
}

/// Where a file of someone else's appears while a copy is written.
std::string g_appearAt;

/// Copies as the kernel does, after putting someone else's file under g_appearAt (once): the name the
/// copy resolved is taken by the time the copy is whole.
ssize_t AppearThenCopy(int in, int out, std::size_t size)
{
    // Runs only on the first chunk, because the string is cleared afterwards. So the foreign file
    // appears once, after the copy has picked its target name and before it finishes.
    if (!g_appearAt.empty())
    {
        // O_EXCL creates the file only if the name is still free, so it never clobbers anything.
        // The mode gives it ordinary permissions.
        const int fd = ::open(g_appearAt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            [[maybe_unused]] const ssize_t put = ::write(fd, "theirs", 6);
            ::close(fd);
        }
        g_appearAt.clear();
    }
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}

struct AppearCase
{
    const char* name;
    bool overwrite;
    std::vector<EOverwriteAnswer> answers;
    /// What the name holds after the copy, and the "Copy of" name (empty: no such file).
    const char* atTheName;
    const char* atTheCopyName;
    bool copied;
};

void PrintTo(const AppearCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileAppearingTest : public FileOperationTest, public testing::WithParamInterface<AppearCase>
{
protected:
    // Clears the hook and the pending name, so a test that fails early does not leave the hook
    // planting files later.
    void TearDown() override
    {
        SetCopyRangeHook(nullptr);
        g_appearAt.clear();
        FileOperationTest::TearDown();
    }
};

// a.jpg is free when the copy begins, and "theirs" takes the name mid-copy. The copy must notice
// this at the end instead of silently overwriting the file.
TEST_P(FileAppearingTest, AFileThatTakesTheNameDuringTheCopyIsReplacedOnlyWhenTheUserAgrees)
{
    const AppearCase& c = GetParam();
    const fs::path source = Write("from/a.jpg", "ours");
    const fs::path into = Folder("to");
    g_appearAt = (into / "a.jpg").string();
    SetCopyRangeHook(&AppearThenCopy);
    CAskOverWriteDlg::SetScriptedAnswers(c.answers);

    CFileOperation operation;
    operation.m_bOverwriteMode = c.overwrite;
    operation.m_bAskIfOverwrite = c.overwrite;
    // Copy reports success in every mode. Declining or cancelling at the prompt is not a failure.
    EXPECT_TRUE(CopyOnWorker(operation, Str(source), Str(into))) << operation.GetErrorString().Str();

    EXPECT_EQ(operation.m_bCopied, c.copied);
    EXPECT_EQ(ReadFile(into / "a.jpg"), c.atTheName);
    std::vector<std::string> expected{"a.jpg"};
    // Tests the first character: an empty string means the case expects no "Copy of" file.
    if (*c.atTheCopyName)
    {
        EXPECT_EQ(ReadFile(into / "Copy of a.jpg"), c.atTheCopyName);
        // "Copy of a.jpg" sorts before "a.jpg", so it goes at the front to match FilesIn's order.
        expected.insert(expected.begin(), "Copy of a.jpg");
    }
    EXPECT_EQ(FilesIn(into), expected) << "nothing else, no temporary left";
    const auto prompts = CAskOverWriteDlg::ScriptedPrompts();
    // The prompt count equals the number of scripted answers. In non-overwrite mode that is zero:
    // the file moves to the copy name without asking.
    ASSERT_EQ(prompts.size(), c.answers.size());
    for (const auto& prompt : prompts)
        EXPECT_EQ(prompt.FileName, "a.jpg");
}

// Without overwrite, ours goes to "Copy of a.jpg" and theirs keeps the name. With overwrite and a
// prompt, No and Cancel keep theirs and clear m_bCopied, and only Yes puts ours under the name.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileAppearingTest,
    testing::Values(AppearCase{"NewNameGoesToTheCopyName", false, {}, "theirs", "ours", true},
                    AppearCase{"OverwriteAskedNoKeepsTheirs", true, {OVERWRITE_NO}, "theirs", "", false},
                    AppearCase{
                        "OverwriteAskedCancelKeepsTheirs", true, {OVERWRITE_CANCEL}, "theirs", "", false},
                    AppearCase{"OverwriteAskedYesReplaces", true, {OVERWRITE_YES}, "ours", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct KillCase
{
    const char* name;
    /// As drag and drop copies (a new name, never replacing) or as Copy to folder does (replacing).
    bool overwrite;
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.name;
}

class KilledCopyTest : public FileOperationTest, public testing::WithParamInterface<KillCase>
{
};

// A child process starts the copy and is killed mid-chunk. The test then checks what it left
// behind and that a later copy into the same folder leaves that file alone.
TEST_P(KilledCopyTest, LeavesNoPartialFileAndTheNextCopyLeavesItsTemporaryAlone)
{
    const std::string content(3 << 20, 'k');
    const fs::path source = Write("from/big.bin", content);
    const fs::path into = Folder("to");
    if (GetParam().overwrite)
        Write("to/big.bin", "the file that was there");
    const std::vector<std::string> before = FilesIn(into);

    // The pipe carries one byte from the child, telling the parent that the first chunk is out.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sets the hook only in its own process and leaves through _exit, which runs no exit
    // handlers and flushes nothing in this forked copy of the test process.
    if (child == 0)
    {
        ::close(pipe[0]);
        g_firstChunkOut = pipe[1];
        SetCopyRangeHook(&CopyOneChunkThenHang);
        CFileOperation operation;
        operation.m_bOverwriteMode = GetParam().overwrite;
        operation.Copy(Str(source), Str(into), false, nullptr);
        ::_exit(0);
    }
    ::close(pipe[1]);
    pollfd ready{pipe[0], POLLIN, 0};
    // Waits up to 60 seconds for the signal. The child is killed and reaped whatever poll
    // returned.
    const int polled = ::poll(&ready, 1, 60'000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipe[0]);
    // Asserted only after the kill and waitpid, so a timeout still cleans up the child.
    ASSERT_EQ(polled, 1) << "the child never copied its first chunk";

    const std::vector<std::string> after = FilesIn(into);
    // Exactly one new entry, the temporary. Nothing appears under the final name beyond what was
    // there before.
    ASSERT_EQ(after.size(), before.size() + 1) << "one temporary beside what was there";
    // Uses the child's pid, not this process's, since the child wrote the temporary.
    const std::string prefix = TemporaryPrefixOf(child);
    const auto temporary =
        std::find_if(after.begin(), after.end(), [&](const std::string& n) { return n.starts_with(prefix); });
    ASSERT_NE(temporary, after.end());
    // Replacing keeps the old file intact. NewName leaves no big.bin at all.
    if (GetParam().overwrite)
        EXPECT_EQ(ReadFile(into / "big.bin"), "the file that was there");
    else
        EXPECT_FALSE(fs::exists(into / "big.bin")) << "no partial file under the final name";

    // A copy never sweeps the folder it copies into: to this machine a copy in progress from another one
    // would look as dead as this one.
    const std::string left = *temporary;
    const fs::path next = Write("from/next.jpg", "next");
    CFileOperation operation;
    ASSERT_TRUE(CopyOnWorker(operation, Str(next), Str(into))) << operation.GetErrorString().Str();
    std::vector<std::string> expected = before;
    // The later copy adds only next.jpg; the dead child's temporary stays.
    expected.insert(expected.end(), {left, "next.jpg"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(into), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, KilledCopyTest,
                         testing::Values(KillCase{"NewName", false}, KillCase{"Replacing", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress ----------------------------------------------------------------------------------------------

class ProgressTest : public FileOperationTest
{
protected:
    void SetUp() override
    {
        // The program's first window makes this thread the user-interface thread.
        m_window.CreateEx(0, AfxRegisterWndClass(0), "window", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);
    }
    void TearDown() override
    {
        // Pumps messages for up to 5000 until the wait window has closed, so it does not outlive
        // the window it was created under.
        testing_support::PumpAppUntil([] { return FindWaitWindow() == nullptr; }, 5000);
        m_window.DestroyWindow();
        FileOperationTest::TearDown();
    }
    CWnd m_window;
};

// Copy runs here on the interface thread with the third argument true. The wait window must still
// be up when Copy returns.
TEST_F(ProgressTest, CopyOnTheInterfaceThreadShowsItsProgress)
{
    const fs::path source = m_dir / "video.wmv";
    WriteFilled(source, 40'000'000);
    const fs::path into = Folder("to");

    CFileOperation operation;
    {
        // The test's own copy on this thread, which the program makes on a worker.
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        // The braces end the ScopedAllowBlocking object right after the copy, before the checks
        // that pump messages.
        ASSERT_TRUE(operation.Copy(Str(source), Str(into), true, nullptr))
            << operation.GetErrorString().Str();
    }

    EXPECT_EQ(fs::file_size(into / "video.wmv"), 40'000'000u);
    // The window is still there after Copy returns; closing is left to queued messages.
    HWND wait = FindWaitWindow();
    ASSERT_NE(wait, nullptr) << "the wait window was shown while the file was copied";
    HWND bar = ::GetDlgItem(wait, IDC_WAIT_PROGRESS);
    // Progress arrives as posted messages, so the bar moves only while messages are pumped. The
    // last post lands at 90 or above, and the end itself is never posted.
    ASSERT_TRUE(testing_support::PumpAppUntil([&] { return ::SendMessage(bar, PBM_GETPOS, 0, 0) >= 90; }))
        << "the bar reached " << ::SendMessage(bar, PBM_GETPOS, 0, 0);
    EXPECT_LT(::SendMessage(bar, PBM_GETPOS, 0, 0), 100);
    EXPECT_TRUE(testing_support::PumpAppUntil([] { return FindWaitWindow() == nullptr; }))
        << "the window closes by itself once the copy has ended";
}

// The copy runs on a plain thread while this thread pumps messages. The wait window must appear
// here, on the interface thread.
TEST_F(ProgressTest, CopyOnAWorkerThreadShowsItsProgressOnTheInterfaceThread)
{
    const fs::path source = m_dir / "video.wmv";
    WriteFilled(source, 20'000'000);
    const fs::path into = Folder("to");
    std::atomic<bool> done{false};
    // A plain bool is enough: the worker writes it, and it is read only after join, which orders
    // the two.
    bool copied = false;
    std::thread worker(
        [&]
        {
            CFileOperation operation;
            copied = operation.Copy(Str(source), Str(into), true, nullptr);
            done = true;
        });
    bool seen = false;
    // Stops only once both are true, the copy done and the window seen. A window that closes
    // quickly is still recorded through seen.
    testing_support::PumpAppUntil(
        [&]
        {
            seen = seen || FindWaitWindow() != nullptr;
            return done.load() && seen;
        });
    worker.join();
    EXPECT_TRUE(copied);
    EXPECT_TRUE(seen);
    EXPECT_EQ(fs::file_size(into / "video.wmv"), 20'000'000u);
}

// Drives CopyProgressRoutine directly, with a total and an amount so far. 50 of 200 posts 25.
TEST_F(ProgressTest, ProgressRoutinePostsPercentBelowAHundredAndAlwaysGoesOn)
{
    CWaitDialog wait(nullptr);
    wait.Start(IDS_PLEASE_WAIT);
    // The routine returns true for every call here, the end and an empty file included.
    EXPECT_TRUE(CopyProgressRoutine(200, 50, &wait));
    ASSERT_TRUE(testing_support::PumpAppUntil([] { return FindWaitWindow() != nullptr; }));
    HWND bar = ::GetDlgItem(FindWaitWindow(), IDC_WAIT_PROGRESS);
    ASSERT_TRUE(testing_support::PumpAppUntil([&] { return ::SendMessage(bar, PBM_GETPOS, 0, 0) == 25; }));
    // 2 of 3 is 66.6%, truncated to 66. 200 of 200 posts nothing, and 0 of 0 has no share to
    // compute, so 66 stays the last position.
    EXPECT_TRUE(CopyProgressRoutine(3, 2, &wait));
    EXPECT_TRUE(CopyProgressRoutine(200, 200, &wait)) << "the end goes on too";
    EXPECT_TRUE(CopyProgressRoutine(0, 0, &wait)) << "an empty file has no share to show";
    ASSERT_TRUE(testing_support::PumpAppUntil([&] { return ::SendMessage(bar, PBM_GETPOS, 0, 0) == 66; }))
        << "two thirds, truncated; the end itself is not posted";
    wait.Stop();
}
} // namespace
