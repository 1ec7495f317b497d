/*
 * Checks deletion through SHFileOperation on a Unix-like system: items are either removed for good
 * or moved into a trash made of a files folder, an info folder of .trashinfo records and a
 * directorysizes cache. Outcomes are checked on disk and by spawning other programs through sh
 * (trash-cli, python3, du). The fixture points HOME and XDG_DATA_HOME into a fresh temporary root,
 * makes the pictures folder the current directory, and moves back out when the test ends. Delete
 * turns a path list into the source string the call expects. Parameterized suites feed awkward
 * file names and mount trash layouts, the latter on a FUSE mount, through the same delete path.
 */
#include "platform/shell/FileOperation.h"
#include "platform/win/LastError.h"
#include "tests/support/FuseMount.h"
#include "tests/support/OutsideFiles.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Declared so that posix_spawnp in RunIn can pass the test's own environment to the child shell,
// including the HOME and XDG_DATA_HOME set by the fixture, so the spawned trash client sees the
// same trash.
extern char** environ;

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace
{
/// A home whose data folder (and so its trash) does not exist yet, with the files to delete in a folder
/// of their own, which is also the current folder.
class ShellFileOperationTest : public testing::Test
{
protected:
    // m_root is declared before m_home and m_data, so it is built first and their values can be
    // derived from it; the data folder is named but never created, so any trash must be made by
    // the operation itself.
    ShellFileOperationTest()
        : m_home("HOME", (m_root / "home").string()),
          m_data("XDG_DATA_HOME", (m_root / "home/.local/share").string())
    {
        fs::create_directories(Folder());
        // The previous directory is saved before moving, so the destructor can return there.
        m_previous = fs::current_path();
        // Making the files' folder the current one lets a test show that the trash is not resolved
        // relative to the working directory.
        fs::current_path(Folder());
    }
    // The destructor body runs before the members are destroyed, so the working directory leaves
    // m_root before the TempDir and ScopedEnv members go away.
    ~ShellFileOperationTest() override { fs::current_path(m_previous); }

    fs::path Folder() const { return m_root / "home" / "Pictures"; }
    fs::path Trash() const { return m_root / "home" / ".local" / "share" / "Trash" / "files"; }

    // Any parent folders are created, and the file's content is its own relative name; for
    // example, Write("album/b.jpg") makes Folder()/album/b.jpg holding "album/b.jpg", which later
    // checks compare against.
    fs::path Write(const std::string& name)
    {
        const fs::path path = Folder() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << name;
        return path;
    }

    // Each path is followed by one NUL, and one more NUL closes the list; for example, {"/x/a",
    // "/y"} becomes "/x/a\0/y\0\0". The result is whatever SHFileOperation returns, which the
    // tests expect to be 0 on success. The function defaults to deleting; other values exist only
    // to test refusal.
    static int Delete(const std::vector<fs::path>& paths, FILEOP_FLAGS flags, UINT function = FO_DELETE)
    {
        std::string list;
        for (const fs::path& path : paths)
            list += path.string() + '\0';
        // This second NUL marks the end of the list; without it, a reader of pFrom could not tell
        // where the last name stops.
        list += '\0';
        SHFILEOPSTRUCT operation{};
        operation.wFunc = function;
        operation.pFrom = list.data();
        operation.fFlags = flags;
        return SHFileOperation(&operation);
    }

    TempDir m_root;
    ScopedEnv m_home;
    ScopedEnv m_data;
    fs::path m_previous;
};
} // namespace

// FOF_ALLOWUNDO sends both a file and a whole folder to the home trash, which must be created
// under XDG_DATA_HOME even though .local/share did not exist.
TEST_F(ShellFileOperationTest, UndoableDeletesGoToTheHomeTrashEvenBeforeItsFolderExists)
{
    const fs::path a = Write("a.jpg");
    const fs::path b = Write("album/b.jpg");
    ASSERT_EQ(
        Delete({a, Folder() / "album"}, FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_ALLOWUNDO), 0);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(Trash() / "a.jpg"));
    EXPECT_TRUE(fs::exists(Trash() / "album" / "b.jpg"));
    // A "files" folder here would mean that the trash had been placed relative to the current
    // directory.
    EXPECT_FALSE(fs::exists(Folder() / "files")) << "the current folder is not a trash";
}

// Without FOF_ALLOWUNDO, items are removed outright: the link is removed as a link, the folder it
// points to keeps its file, and no trash is created.
TEST_F(ShellFileOperationTest, DeletesForGoodWithoutUndoAndNeverFollowsALink)
{
    const fs::path kept = Write("outside/kept.jpg");
    const fs::path link = Folder() / "link";
    fs::create_directory_symlink(kept.parent_path(), link);
    const fs::path folder = Write("album/b.jpg").parent_path();
    ASSERT_EQ(Delete({link, folder}, FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI), 0);
    // symlink_status looks at the link itself; exists on the link would follow it to the target,
    // which is meant to survive.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(Trash()));
}

// The missing path comes first, yet a.jpg after it is still deleted, and the whole call reports
// ERROR_FILE_NOT_FOUND.
TEST_F(ShellFileOperationTest, AMissingPathFailsTheOperationButTheOthersAreStillDeleted)
{
    const fs::path a = Write("a.jpg");
    EXPECT_EQ(Delete({Folder() / "gone.jpg", a}, FOF_ALLOWUNDO), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(a));
    // A copy request, here with no destination set, is refused as an invalid parameter, and so is
    // a null operation.
    EXPECT_EQ(Delete({a}, 0, FO_COPY), static_cast<int>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SHFileOperation(nullptr), static_cast<int>(ERROR_INVALID_PARAMETER));
}

// The trash, as another trash client sees it -------------------------------------------------------------

namespace
{
/// Runs a command line of the shell in `folder` with `input` on its standard input: its output, or
/// nothing when it failed.
std::optional<std::string> RunIn(const fs::path& folder, const std::string& command,
                                 const std::string& input = {})
{
    TempDir scratch;
    const fs::path in = scratch.WriteFile("in", input);
    const fs::path out = scratch / "out";
    // The folder, input and output travel as positional parameters $1 to $3, with the extra "sh"
    // word taking $0, so paths with spaces or quotes arrive as single words; only `command` is
    // spliced into the script text. Standard error goes into the same output file.
    std::vector<std::string> words{"sh",
                                   "-c",
                                   "cd \"$1\" && " + command + " < \"$2\" > \"$3\" 2>&1",
                                   "sh",
                                   folder.string(),
                                   in.string(),
                                   out.string()};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH for sh; if the spawn itself fails, there is no output.
    if (::posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    // The wait is retried when a signal interrupts it, so EINTR is not mistaken for failure; any
    // other waitpid error gives nothing.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return std::nullopt;
    std::ifstream file(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The output is read before this check but is dropped when the shell died by a signal or
    // exited non-zero, so callers can treat has_value() as success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// Builds long multi-byte names: a 3-byte sequence repeated 82 times is 246 bytes, and ".jpg" makes
// it 250.
std::string Repeat(const std::string& text, int times)
{
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

/// The command line of a trash client (trash-cli) that lists or restores what lies in the trashes of
/// `ownMounts`. The client looks into the top of every mount in the table; a FUSE mount of a test beside
/// this one, its daemon stopped, would hold it until that test resumes the daemon, so the other FUSE mounts
/// are out of its sight.
std::string TrashClient(const std::string& program, const fs::path& ownMounts)
{
    // The command is "sh '<script>' '<ownMounts>' <program>"; program is appended unquoted, so it
    // can carry its own arguments.
    return "sh '" +
           (testing_support::SourceDir() / "tests/fixtures/fuse/without-other-fuse-mounts.sh").string() +
           "' '" + ownMounts.string() + "' " + program;
}

bool TrashCliInstalled()
{
    // Because of the &&, this has a value only when both commands are found, since RunIn gives
    // nothing on a non-zero exit.
    return RunIn("/", "command -v trash-restore && command -v trash-list").has_value();
}

/// The disk space a file or folder takes in bytes, as `du -B1` counts it.
std::optional<std::string> DiskUsage(const fs::path& path)
{
    // du -s prints the total, a tab, then the path, so the text up to the first blank is the byte
    // count; for example, "8192\t/p\n" gives "8192". Empty output counts as failure.
    const std::optional<std::string> out = RunIn("/", "du -s -B1 \"" + path.string() + "\"");
    if (!out || out->empty())
        return std::nullopt;
    return out->substr(0, out->find_first_of(" \t"));
}

// Sends items to the trash without prompts or error dialogs.
constexpr FILEOP_FLAGS kToTrash = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_ALLOWUNDO;

// The label names the test instance and is all that is printed, so raw bytes such as a newline in
// name stay out of test names and messages.
struct NameCase
{
    const char* label;
    std::string name;
};

// Found by argument-dependent lookup, this overload makes gtest print only the label when it shows
// the parameter.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class TrashNameTest : public ShellFileOperationTest, public testing::WithParamInterface<NameCase>
{
};
} // namespace

// The round trip through trash-cli shows that the record written for the name is read back as the
// same path, whatever characters the name holds.
TEST_P(TrashNameTest, TrashedFileComesBackAsItselfThroughAnotherTrashClient)
{
    if (!TrashCliInstalled())
        GTEST_SKIP() << "trash-cli is not installed (package trash-cli)";
    const std::string& name = GetParam().name;
    const fs::path file = Folder() / name;
    std::ofstream(file) << "content of " << name;
    ASSERT_EQ(Delete({file}, kToTrash), 0);
    ASSERT_FALSE(fs::exists(fs::symlink_status(file)));

    // m_root is passed as the only mount root, so the client ignores FUSE mounts of other tests.
    const auto listed = RunIn(Folder(), TrashClient("trash-list", m_root.Path()));
    ASSERT_TRUE(listed.has_value());
    EXPECT_NE(listed->find(file.string()), std::string::npos) << *listed;
    // The "0\n" on standard input picks the first listed entry; the trash is new for each test, so
    // that entry is this file.
    ASSERT_TRUE(RunIn(Folder(), TrashClient("trash-restore", m_root.Path()), "0\n").has_value());
    ASSERT_TRUE(fs::exists(file)) << "restored under its own name; the folder holds "
                                  << testing::PrintToString(testing_support::FilesIn(Folder()));
    EXPECT_EQ(testing_support::ReadFile(file), "content of " + name);
    // The trash must be left empty, so the restore moved the file rather than copying it.
    EXPECT_TRUE(testing_support::FilesIn(Trash()).empty());
}

// The cases cover percent sequences that must not be decoded on restore, shell and quoting
// characters, a leading dash, a newline, and two names at the limit: 251 x's plus ".jpg" is 255
// bytes, and the repeated sequence gives 250 bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, TrashNameTest,
    testing::Values(NameCase{"PercentEscapes", "clip%41%20x.wmv"}, NameCase{"Percent", "100%.jpg"},
                    NameCase{"Spaces", "my clip  01.wmv"}, NameCase{"Newline", "line\nbreak.jpg"},
                    NameCase{"Quotes", "it's \"quoted\".jpg"}, NameCase{"Shell", "$(x)`y`|b&c;d.jpg"},
                    NameCase{"QueryLike", "#1?a=b+c.jpg"}, NameCase{"Backslash", "a\\b.jpg"},
                    NameCase{"Unicode", "F\xC3\xAAte \xE6\x97\xA5\xE6\x9C\xAC.jpg"},
                    NameCase{"Dash", "-n.jpg"}, NameCase{"LongestName", std::string(251, 'x') + ".jpg"},
                    NameCase{"LongestUnicodeName", Repeat("\xE6\x97\xA5", 82) + ".jpg"}),
    [](const auto& info) { return std::string(info.param.label); });

// The name contains bytes that are not UTF-8 and a literal %41; the trashed file keeps the same
// bytes, and the record's Path must decode back to them exactly.
TEST_F(ShellFileOperationTest, NameThatIsNotUtf8IsTrashedWithItsBytesRecorded)
{
    const std::string name = "clip \xFF\xFE%41.wmv";
    const fs::path file = Folder() / name;
    std::ofstream(file) << "bytes";
    ASSERT_EQ(Delete({file}, kToTrash), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(testing_support::ReadFile(Trash() / name), "bytes");

    // The record's place, decoded by another program, is the file's path byte for byte.
    const std::string record =
        testing_support::ReadFile(Trash().parent_path() / "info" / (name + ".trashinfo"));
    // A record must open with the header and the Path line, and must contain a DeletionDate line.
    EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=")) << record;
    EXPECT_NE(record.find("\nDeletionDate="), std::string::npos) << record;
    // Python reads the record on standard input, keeps lines starting with "Path=", drops those 5
    // characters, percent-decodes the rest to bytes, and writes them raw so the comparison is byte
    // for byte.
    const auto decoded = RunIn(Folder(),
                               "python3 -c 'import sys, urllib.parse; [sys.stdout.buffer.write("
                               "urllib.parse.unquote_to_bytes(l[5:].strip())) for l in sys.stdin.buffer "
                               "if l.startswith(b\"Path=\")]'",
                               record);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, file.string());
}

// The folder's directorysizes line must start with the disk use that du -B1 reports and end with
// the percent-encoded name. Restoring it must bring back nested files and the link as a link.
TEST_F(ShellFileOperationTest, TrashedFolderIsRestoredWholeAndItsSizeIsRecorded)
{
    if (!TrashCliInstalled())
        GTEST_SKIP() << "trash-cli is not installed (package trash-cli)";
    const fs::path album = Folder() / "album %41";
    fs::create_directories(album / "inner");
    std::ofstream(album / "a.jpg") << "12345";
    std::ofstream(album / "inner" / "b.jpg") << "1234567";
    // The link's target does not exist, so the link must be moved as a link; following it would
    // fail.
    fs::create_symlink("/nowhere", album / "link");
    ASSERT_EQ(Delete({album}, kToTrash), 0);

    const std::string sizes = testing_support::ReadFile(Trash().parent_path() / "directorysizes");
    const std::optional<std::string> used = DiskUsage(Trash() / "album %41");
    ASSERT_TRUE(used.has_value());
    EXPECT_TRUE(sizes.starts_with(*used + " "))
        << "the disk space it takes (du -B1 says " << *used << "): " << sizes;
    // "album %41" is encoded as "album%20%2541": the space becomes %20, the percent sign becomes
    // %25, and "41" stays as it is.
    EXPECT_TRUE(sizes.ends_with(" album%20%2541\n")) << sizes;

    ASSERT_TRUE(RunIn(Folder(), TrashClient("trash-restore", m_root.Path()), "0\n").has_value());
    EXPECT_EQ(testing_support::ReadFile(album / "inner" / "b.jpg"), "1234567");
    EXPECT_TRUE(fs::is_symlink(album / "link"));
}

// The file holds 4096 written bytes and is then stretched to 256 MiB (256 << 20 = 268435456). The
// size recorded must be the blocks in use, as du counts them, not the length.
TEST_F(ShellFileOperationTest, ATrashedFolderRecordsTheDiskSpaceOfItsSparseFileNotItsLength)
{
    const fs::path album = Folder() / "album";
    fs::create_directories(album);
    {
        // The stream is destroyed here, flushing its bytes, before the file is resized.
        std::ofstream(album / "sparse.bin") << std::string(4096, 'x');
    }
    constexpr std::uintmax_t kLength = std::uintmax_t{256} << 20;
    fs::resize_file(album / "sparse.bin", kLength);
    ASSERT_EQ(Delete({album}, kToTrash), 0);

    const std::string sizes = testing_support::ReadFile(Trash().parent_path() / "directorysizes");
    const std::optional<std::string> used = DiskUsage(Trash() / "album");
    ASSERT_TRUE(used.has_value());
    // If the file system stores no holes, disk use reaches the length and the test stops with that
    // message.
    ASSERT_LT(std::stoull(*used), kLength) << "the file system keeps no holes";
    // The expected line is rebuilt from du's number plus everything after the first space, so only
    // the size field is compared.
    EXPECT_EQ(sizes, *used + " " + sizes.substr(sizes.find(' ') + 1)) << "du -B1 says " << *used;
    EXPECT_TRUE(sizes.ends_with(" album\n")) << sizes;
}

// A first delete creates the cache, which is then replaced by a file with one plausible line
// followed by 2^40 bytes of hole. The second delete runs in a child process whose cost is
// measured: it must end, return 0, read under 1 MiB, peak under 64 MiB, and leave a rebuilt cache
// under 4096 bytes.
TEST_F(ShellFileOperationTest, AFolderSizeCacheOfATerabyteIsNotReadButRebuilt)
{
    // The cache is another program's file: one with a plausible first line and a terabyte of hole after it
    // once took the whole machine's memory and ended the deleting thread with bad_alloc.
    const fs::path first = Folder() / "first";
    fs::create_directories(first);
    ASSERT_EQ(Delete({first}, kToTrash), 0);
    const fs::path cache = Trash().parent_path() / "directorysizes";
    ASSERT_TRUE(testing_support::MakeSparseFile(cache, "4096 1700000000 first\n", std::uint64_t{1} << 40));

    const fs::path second = Folder() / "second";
    fs::create_directories(second);
    const testing_support::ChildCost cost = testing_support::CostInChild(
        [&] { return Delete({second}, kToTrash); }, std::chrono::seconds(60), 256);
    ASSERT_TRUE(cost.ended) << "ended with status " << cost.status << " after " << cost.took.count() << " ms";
    EXPECT_EQ(cost.result, 0);
    EXPECT_LT(cost.bytesRead, 1u << 20);
    EXPECT_LT(cost.peakKiB, 64 * 1024);
    EXPECT_TRUE(fs::is_directory(Trash() / "second"));
    ASSERT_LT(fs::file_size(cache), 4096u);
    const std::string sizes = testing_support::ReadFile(cache);
    // The only newline is the last character, so the rebuilt cache has exactly one line, and that
    // line is for "second".
    EXPECT_EQ(sizes.find('\n'), sizes.size() - 1) << sizes;
    EXPECT_TRUE(sizes.ends_with(" second\n")) << sizes;
}

// The hook runs between choosing a name in the trash and moving the file there, and receives the
// files folder's descriptor and the name. Planting a file under that name must push the move to
// "photo_2.jpg", leaving the other file and its lack of a record untouched.
TEST_F(ShellFileOperationTest, AnEntryPutInTheTrashByAnotherProgramMeanwhileIsNeverReplaced)
{
    const fs::path photo = Write("photo.jpg");
    // Another program takes the name in the trash between the look at it and the move.
    bool planted = false;
    platform::shell::SetTrashMoveHook(
        [&planted](int files, const std::string& name)
        {
            // std::exchange returns the old value, so only the first call plants a file, and the
            // retry under the next name can succeed.
            if (std::exchange(planted, true))
                return;
            // O_EXCL creates the file only if the name is still free, the same condition the
            // deleter raced against.
            const int fd = ::openat(files, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0)
            {
                EXPECT_EQ(::write(fd, "theirs", 6), 6);
                ::close(fd);
            }
        });
    const int result = Delete({photo}, kToTrash);
    // The hook is cleared before any ASSERT can return early, so it cannot leak into later tests.
    platform::shell::SetTrashMoveHook(nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_EQ(testing_support::ReadFile(Trash() / "photo.jpg"), "theirs");
    EXPECT_EQ(testing_support::ReadFile(Trash() / "photo_2.jpg"), "photo.jpg");
    EXPECT_TRUE(fs::exists(Trash().parent_path() / "info" / "photo_2.jpg.trashinfo"));
    EXPECT_FALSE(fs::exists(Trash().parent_path() / "info" / "photo.jpg.trashinfo"));
}

// Trashes of other mounts ----------------------------------------------------------------------------------

namespace
{
// prepare is a plain function pointer, so the capture-less lambdas in the table convert to it.
struct MountCase
{
    const char* label;
    /// Prepares the top of the mount; `outside` is a folder elsewhere that must stay untouched.
    void (*prepare)(const fs::path& top, const fs::path& outside);
    /// The trash folder the file goes to, below the top; empty when it cannot be trashed.
    std::string trash;
};

void PrintTo(const MountCase& c, std::ostream* os)
{
    *os << c.label;
}

// The per-user trash names on a mount, ".Trash/<uid>" and ".Trash-<uid>", are built from this at
// static initialization.
const std::string kUid = std::to_string(::getuid());

class MountTrashTest : public ShellFileOperationTest, public testing::WithParamInterface<MountCase>
{
};
} // namespace

TEST_P(MountTrashTest, FileGoesToItsMountsTrashAndNeverThroughALink)
{
    const fs::path real = m_root / "volume-real";
    const fs::path top = m_root / "volume";
    const fs::path outside = m_root / "outside";
    fs::create_directories(real / "sub");
    fs::create_directories(outside);
    // The real folder is exposed through FUSE at top, so top is the root of its own mount; the
    // test is skipped when the mount cannot be made.
    testing_support::FuseMount mount(real, top);
    if (!mount.Mounted())
        GTEST_SKIP() << mount.Why();
    GetParam().prepare(top, outside);
    const fs::path file = top / "sub" / "a b%41.jpg";
    std::ofstream(file) << "on the volume";

    const int result = Delete({file}, kToTrash);
    // Each folder that prepare made under outside must stay empty, since anything in it would have
    // arrived through a link.
    for (const std::string& prepared : testing_support::FilesIn(outside))
        EXPECT_TRUE(testing_support::FilesIn(outside / prepared).empty())
            << "nothing reached " << prepared << ", where a link leads";
    // An empty trash in the case means the file cannot be trashed: the call is refused with
    // ERROR_ACCESS_DENIED and the file is left in place.
    if (GetParam().trash.empty())
    {
        EXPECT_EQ(result, static_cast<int>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(testing_support::ReadFile(file), "on the volume") << "a file that cannot be trashed stays";
        return;
    }
    ASSERT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(file));
    const fs::path trash = top / GetParam().trash;
    EXPECT_EQ(testing_support::ReadFile(trash / "files" / "a b%41.jpg"), "on the volume");
    const std::string record = testing_support::ReadFile(trash / "info" / "a b%41.jpg.trashinfo");
    // Path is relative to the mount's top and percent-encoded: "sub/a b%41.jpg" becomes
    // "sub/a%20b%2541.jpg".
    EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=sub/a%20b%2541.jpg\n"))
        << "named from the top: " << record;
    EXPECT_TRUE(testing_support::FilesIn(Trash()).empty()) << "the home trash is for the home's file system";

    // The restore part runs only when trash-cli is present; everything before it is checked either
    // way.
    if (!TrashCliInstalled())
        return;
    ASSERT_TRUE(RunIn(top / "sub", TrashClient("trash-restore", m_root.Path()), "0\n").has_value());
    EXPECT_EQ(testing_support::ReadFile(file), "on the volume");
}

// A sticky, world-writable .Trash gets a per-uid subfolder. A .Trash without the sticky bit, or
// one that is a link, is passed over for .Trash-<uid>. If .Trash-<uid> itself is a link or a
// regular file, nothing can be trashed.
INSTANTIATE_TEST_SUITE_P(
    Trashes, MountTrashTest,
    testing::Values(MountCase{"NoSharedTrash", [](const fs::path&, const fs::path&) {}, ".Trash-" + kUid},
                    MountCase{"SharedStickyTrash",
                              [](const fs::path& top, const fs::path&)
                              {
                                  // The mode is set after creation because create_directory
                                  // applies the umask, which could clear the world-write bits.
                                  fs::create_directory(top / ".Trash");
                                  ::chmod((top / ".Trash").c_str(), 01777);
                              },
                              ".Trash/" + kUid},
                    MountCase{"SharedTrashWithoutStickyBit",
                              [](const fs::path& top, const fs::path&)
                              {
                                  fs::create_directory(top / ".Trash");
                                  ::chmod((top / ".Trash").c_str(), 0777);
                              },
                              ".Trash-" + kUid},
                    MountCase{"SharedTrashIsALink",
                              [](const fs::path& top, const fs::path& outside)
                              {
                                  fs::create_directory(outside / "sticky");
                                  ::chmod((outside / "sticky").c_str(), 01777);
                                  // The link leads to a sticky, world-writable folder, so only the
                                  // link itself tells it apart from the sticky case.
                                  fs::create_directory_symlink(outside / "sticky", top / ".Trash");
                              },
                              ".Trash-" + kUid},
                    MountCase{"OwnTrashIsALink",
                              [](const fs::path& top, const fs::path& outside)
                              {
                                  fs::create_directory(outside / "trash");
                                  // The private trash points outside the mount; the expected
                                  // refusal shows that the link is not followed.
                                  fs::create_directory_symlink(outside / "trash", top / (".Trash-" + kUid));
                              },
                              ""},
                    MountCase{"OwnTrashIsAFile",
                              [](const fs::path& top, const fs::path&)
                              { std::ofstream(top / (".Trash-" + kUid)) << "x"; },
                              ""}),
    [](const auto& info) { return std::string(info.param.label); });
