/*
 * Tests how volumes are found and how the desktop folder treats a mount whose daemon stops
 * answering. ParseMountTable is fed mount-table lines and must give back each entry's mount point,
 * type and source, leaving damaged lines out. The fixture mounts a small tree with StalledMount.
 * Each stalled test then stops the mount and runs a desktop listing, a bind or VolumeAnswers
 * inside RunsWithin, so that a wait on the mount shows up as a timeout. It then checks the names,
 * attributes and VolumeKnownNotToAnswer results that follow. The order is Mount, a check of
 * IsSkipped, then Stop, and most tests call ForgetVolumeAnswers before they look.
 */
#include "platform/shell/Volumes.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ShlObj.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/LastError.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/StalledMount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using platform::com::ComPtr;
using platform::shell::MountEntry;
using testing_support::NameOf;
using testing_support::PrivateHome;
using testing_support::StalledMount;
using testing_support::TempDir;

namespace
{
using namespace std::chrono_literals;
using IdList = platform::shell::IdListPtr;

/// Far longer than a volume's answer is waited for; an action that takes this long waited on the mount.
constexpr auto kHangBound = 20s;

// One parsing case. The name becomes the test's name through the lambda given to
// INSTANTIATE_TEST_SUITE_P, text holds one or more mount-table lines, and expected lists the
// entries in the order they must come out.
struct TableCase
{
    const char* name;
    const char* text;
    std::vector<MountEntry> expected;
};

class MountTableTest : public testing::TestWithParam<TableCase>
{
};

TEST_P(MountTableTest, LinesGiveTheirMountPointTypeAndSource)
{
    // The size is asserted first so that the loop below never indexes past either vector. Fields
    // are compared entry by entry in order, so a dropped, extra or reordered line fails here.
    const auto entries = platform::shell::ParseMountTable(GetParam().text);
    ASSERT_EQ(entries.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ(entries[i].mountPoint, GetParam().expected[i].mountPoint);
        EXPECT_EQ(entries[i].fileSystemType, GetParam().expected[i].fileSystemType);
        EXPECT_EQ(entries[i].source, GetParam().expected[i].source);
    }
}

// Each line holds an id, a parent id, a device, a root, the mount point, options, any optional
// fields, a lone "-", then the type, the source and the super options. The cases check several
// things. Optional fields of any count are skipped up to the "-". The octal escapes \040, \011 and
// \134 become a space, a tab and a backslash in both the mount point and the source. A line with
// no fields, with nothing after "-", with a relative mount point or with no "-" is left out, while
// the sound line after them is kept. A backslash that is not followed by digits stays as written.
INSTANTIATE_TEST_SUITE_P(
    Lines, MountTableTest,
    testing::Values(
        TableCase{"Plain",
                  "36 35 98:0 / /mnt1 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n",
                  {{"/mnt1", "ext3", "/dev/root"}}},
        TableCase{"NoOptionalFields",
                  "29 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n",
                  {{"/", "ext4", "/dev/sda1"}}},
        TableCase{"SeveralOptionalFields",
                  "40 29 0:35 / /media/u/Stick rw shared:7 master:2 propagate_from:3 - vfat /dev/sdb1 rw\n",
                  {{"/media/u/Stick", "vfat", "/dev/sdb1"}}},
        TableCase{"EscapedSpaceTabAndBackslash",
                  "41 29 0:36 / /media/My\\040Disk\\011x\\134y rw - fuse.sshfs u@host:/a\\040b rw\n",
                  {{"/media/My Disk\tx\\y", "fuse.sshfs", "u@host:/a b"}}},
        TableCase{"DamagedLinesAreLeftOut",
                  "garbage\n42 29 0:37 / /mnt/a rw - \n43 29 0:38 / relative rw - ext4 /dev/x rw\n"
                  "44 29 0:39 / /mnt/b rw shared:1\n45 29 0:40 / /mnt/c rw - nfs srv:/c rw\n",
                  {{"/mnt/c", "nfs", "srv:/c"}}},
        TableCase{"BackslashWithoutDigitsStays",
                  "46 29 0:41 / /mnt/\\x rw - ext4 /dev/y rw\n",
                  {{"/mnt/\\x", "ext4", "/dev/y"}}}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// ReadMountTable reads the running process's own table, and the test expects it to hold an entry
// for "/". IsSystemFileSystem must be true for the listed pseudo file systems and false for the
// disk, network and FUSE types and for autofs.
TEST(MountTableTest, TheProcessTableHoldsTheRootAndItsSystemFileSystemsAreNeverAsked)
{
    const auto table = platform::shell::ReadMountTable();
    EXPECT_TRUE(
        std::any_of(table.begin(), table.end(), [](const MountEntry& e) { return e.mountPoint == "/"; }));
    for (const char* system : {"proc", "sysfs", "tmpfs", "cgroup2", "devpts"})
        EXPECT_TRUE(platform::shell::IsSystemFileSystem(system)) << system;
    for (const char* real : {"ext4", "nfs", "fuse.bindfs", "fuse.sshfs", "cifs", "vfat", "autofs"})
        EXPECT_FALSE(platform::shell::IsSystemFileSystem(real)) << real;
}

ComPtr<IShellFolder> Desktop()
{
    ComPtr<IShellFolder> desktop;
    EXPECT_EQ(SHGetDesktopFolder(desktop.Put()), S_OK);
    return desktop;
}

/// A desktop folder as the tree shows it: its name and whether it offers something to open below it.
struct Shown
{
    std::string name;
    // The parsing name; for these folders it is the file system path that Find compares against.
    std::string path;
    // Taken from SFGAO_HASSUBFOLDER; the tests expect it false for a volume listed as unavailable.
    bool hasSubfolders;
};

// Lists the desktop's folder children as the tree sees them, with each child's display name,
// parsing name and subfolder bit. Enumeration failure gives an empty list, and each child id is
// freed once its names have been read.
std::vector<Shown> DesktopAsShown()
{
    std::vector<Shown> shown;
    auto desktop = Desktop();
    ComPtr<IEnumIDList> list;
    if (desktop->EnumObjects(nullptr, SHCONTF_FOLDERS, list.Put()) != S_OK)
        return shown;
    LPITEMIDLIST child = nullptr;
    while (list->Next(1, &child, nullptr) == S_OK)
    {
        // The attribute mask is both input and output, so it is set back to the asked bits for
        // every child; otherwise one child's answer would narrow the ask for the next.
        SFGAOF attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER;
        LPCITEMIDLIST items[] = {child};
        desktop->GetAttributesOf(1, items, &attributes);
        shown.push_back({NameOf(desktop.Get(), child, SHGDN_NORMAL),
                         NameOf(desktop.Get(), child, SHGDN_FORPARSING),
                         (attributes & SFGAO_HASSUBFOLDER) != 0});
        ILFree(child);
    }
    return shown;
}

// The pointer returned points into shown, so it is valid only while that vector lives unchanged.
// The polling loop below finds it again after each new listing for this reason.
const Shown* Find(const std::vector<Shown>& shown, const std::string& path)
{
    const auto it = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.path == path; });
    return it == shown.end() ? nullptr : &*it;
}

/// A mount of a small folder tree, with its daemon stopped by the test.
class StalledVolumeTest : public testing::Test
{
protected:
    // The tests call the namespace themselves, on the one thread they have, which the window layer makes
    // the window's thread; the program asks from its workers.
    const platform::ScopedAllowBlocking m_ownLookUps{platform::BlockingScope::TestWait};
    // Inside and Deeper give the mounted tree a subfolder two levels down, which the tests rely on
    // for hasSubfolders and for a path below the mount. GTEST_SKIP here returns only from this
    // helper, so each caller checks IsSkipped before it goes on.
    void Mount(const std::filesystem::path& where)
    {
        std::filesystem::create_directories(source.Path() / "Inside" / "Deeper");
        mount = std::make_unique<StalledMount>(source.Path(), where);
        if (!mount->Ready())
            GTEST_SKIP() << "no FUSE mount can be made here: " << mount->Why();
    }

    PrivateHome home;
    TempDir source;
    // Lies outside the private home, for mounts that are not among the user's places.
    TempDir elsewhere;
    // Set by Mount; stays null in a test that never mounts.
    std::unique_ptr<StalledMount> mount;
};

TEST_F(StalledVolumeTest, AStalledVolumeInTheHomeIsListedUnavailableAndComesBackWhenItAnswers)
{
    home.Folders({"Documents"});
    Mount(home.Home() / "Share");
    if (IsSkipped())
        return;
    const std::string share = (home.Home() / "Share").string();
    const std::vector<Shown> answering = DesktopAsShown();
    ASSERT_NE(Find(answering, share), nullptr);
    EXPECT_EQ(Find(answering, share)->name, "Share");
    EXPECT_TRUE(Find(answering, share)->hasSubfolders);

    mount->Stop();
    platform::shell::ForgetVolumeAnswers();
    std::vector<Shown> stalled;
    HRESULT opened = S_OK;
    bool insideFound = true;
    // A false result from RunsWithin means the action was still going at kHangBound, which the
    // assertion below reports as a wait on the stopped volume.
    const bool returned = mount->RunsWithin(
        kHangBound,
        [&]
        {
            stalled = DesktopAsShown();
            // Opening the volume or a folder on it fails at once.
            IdList list(ILCreateFromPath(share.c_str()));
            ComPtr<IShellFolder> folder;
            opened = Desktop()->BindToObject(list.get(), nullptr, IID_IShellFolder, folder.PutVoid());
            insideFound = IdList(ILCreateFromPath((share + "/Inside").c_str())) != nullptr;
        });
    ASSERT_TRUE(returned) << "the desktop waited on the stopped volume";
    ASSERT_NE(Find(stalled, share), nullptr) << "a volume that does not answer is still shown";
    EXPECT_EQ(Find(stalled, share)->name, "Share (unavailable)");
    EXPECT_FALSE(Find(stalled, share)->hasSubfolders);
    EXPECT_NE(Find(stalled, (home.Home() / "Documents").string()), nullptr);
    EXPECT_TRUE(FAILED(opened));
    EXPECT_FALSE(insideFound);
    // A path below the share is covered by the share's state, while Documents, which is not on the
    // mount, is not.
    EXPECT_TRUE(platform::shell::VolumeKnownNotToAnswer(share + "/Inside"));
    EXPECT_FALSE(platform::shell::VolumeKnownNotToAnswer((home.Home() / "Documents").string()));

    // Once the daemon runs again, the volume's pending answer comes and it is listed whole again.
    mount->Resume();
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    const Shown* back = nullptr;
    std::vector<Shown> again;
    // Polls every 100 ms until kHangBound. If the deadline passes, back holds the last look, so
    // the checks below show which part never came back.
    while (std::chrono::steady_clock::now() < deadline)
    {
        again = DesktopAsShown();
        back = Find(again, share);
        if (back && back->name == "Share" && back->hasSubfolders)
            break;
        // A new ask goes out once the last answer has aged; looked at again until then, within the bound. The
        // answer may also come between the look at the volume's attributes and the one at its name.
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, "Share");
    EXPECT_TRUE(back->hasSubfolders);
}

// Here the mount is the Documents user folder itself, so looking up the personal special folder
// must fail rather than wait, while the sibling Pictures stays listed.
TEST_F(StalledVolumeTest, AUserFolderThatIsAStalledMountIsListedUnavailableWithoutAWait)
{
    home.Folders({"Pictures"});
    Mount(home.Home() / "Documents");
    if (IsSkipped())
        return;
    const std::string documents = (home.Home() / "Documents").string();
    mount->Stop();
    platform::shell::ForgetVolumeAnswers();
    std::vector<Shown> shown;
    PIDLIST_ABSOLUTE special = nullptr;
    HRESULT found = S_OK;
    ASSERT_TRUE(mount->RunsWithin(kHangBound,
                                  [&]
                                  {
                                      shown = DesktopAsShown();
                                      found = SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &special);
                                  }))
        << "the desktop waited on the stopped documents folder";
    ASSERT_NE(Find(shown, documents), nullptr) << "a user folder that does not answer is still shown";
    EXPECT_EQ(Find(shown, documents)->name, "Documents (unavailable)");
    EXPECT_FALSE(Find(shown, documents)->hasSubfolders);
    EXPECT_NE(Find(shown, (home.Home() / "Pictures").string()), nullptr);
    EXPECT_TRUE(FAILED(found));
    ILFree(special);
}

// The home and "/" must still be listed, the stopped mount under elsewhere must be absent, and the
// listing must not wait on it.
TEST_F(StalledVolumeTest, AStalledMountElsewhereIsNeitherListedNorWaitedFor)
{
    home.Folders({"Documents"});
    Mount(elsewhere.Path() / "mnt");
    if (IsSkipped())
        return;
    mount->Stop();
    std::vector<Shown> shown;
    ASSERT_TRUE(mount->RunsWithin(kHangBound, [&] { shown = DesktopAsShown(); }))
        << "the desktop waited on a stopped mount outside the user's places";
    EXPECT_NE(Find(shown, home.Home().string()), nullptr);
    EXPECT_NE(Find(shown, "/"), nullptr);
    EXPECT_EQ(Find(shown, (elsewhere.Path() / "mnt").string()), nullptr);
}

TEST_F(StalledVolumeTest, AFolderOnAStalledMountIsRefusedAfterTheBoundAndTheCallerGoesOn)
{
    Mount(elsewhere.Path() / "mnt");
    if (IsSkipped())
        return;
    const std::string inside = (elsewhere.Path() / "mnt" / "Inside").string();
    // Asked while the daemon still runs, so this answer comes from a working mount.
    EXPECT_TRUE(platform::shell::VolumeAnswers(inside));
    mount->Stop();
    platform::shell::ForgetVolumeAnswers();
    bool answers = true;
    // The first ask after the stop must give up within kHangBound and report false.
    ASSERT_TRUE(mount->RunsWithin(kHangBound, [&] { answers = platform::shell::VolumeAnswers(inside); }));
    EXPECT_FALSE(answers);
    // Known now: later looks answer at once, without another wait.
    EXPECT_TRUE(platform::shell::VolumeKnownNotToAnswer(inside));
    // A second ask must also end within the bound and still report false.
    EXPECT_TRUE(mount->RunsWithin(kHangBound, [&] { answers = platform::shell::VolumeAnswers(inside); }));
    EXPECT_FALSE(answers);
}

TEST_F(StalledVolumeTest, AStalledMountDroppedAndMountedAgainAtItsPlaceIsAskedAfresh)
{
    Mount(elsewhere.Path() / "mnt");
    if (IsSkipped())
        return;
    const std::string inside = (elsewhere.Path() / "mnt" / "Inside").string();
    mount->Stop();
    platform::shell::ForgetVolumeAnswers();
    bool answers = true;
    ASSERT_TRUE(mount->RunsWithin(kHangBound, [&] { answers = platform::shell::VolumeAnswers(inside); }));
    EXPECT_FALSE(answers);
    // The ask the stopped volume holds is work left behind, which the program's end waits for within its
    // bound before the static objects go.
    EXPECT_FALSE(platform::DetachedWorkEnded(0)) << "the held ask is not counted";

    // Dropped while its ask is still held: the place is a folder of the volume below again, which answers.
    ASSERT_TRUE(mount->Unmount());
    // Once the mount is gone, the path lies on the volume below again, so it is no longer known
    // not to answer.
    EXPECT_FALSE(platform::shell::VolumeKnownNotToAnswer(inside));
    // Mounted again there: the new mount is asked, whatever the old one still holds.
    StalledMount again(source.Path(), elsewhere.Path() / "mnt");
    ASSERT_TRUE(again.Ready()) << again.Why();
    ASSERT_TRUE(again.RunsWithin(kHangBound, [&] { answers = platform::shell::VolumeAnswers(inside); }));
    EXPECT_TRUE(answers);
    EXPECT_FALSE(platform::shell::VolumeKnownNotToAnswer(inside));

    // Resuming the first mount lets its held ask end, which DetachedWorkEnded must then see within
    // the limit it is given.
    mount->Resume();
    EXPECT_TRUE(platform::DetachedWorkEnded(20000)) << "the held ask did not end once its volume answered";
}
} // namespace
