/*
 * Checks the shell change-notification layer from the receiving side. A hidden Recorder window
 * gets each notification as a private message, turns its two item-ID lists into paths and keeps an
 * owned copy of the first list. The fixture registers a folder, or the desktop when given an empty
 * path, against that window and pumps the app loop until the registration is really watching,
 * because changes made earlier are not told. Each test then changes the file system and pumps
 * until the expected number of changes has come. Other tests drive change handles directly, on the
 * test thread and on a worker, check refusals, and check behaviour against a mount that stopped
 * answering.
 */
#include "platform/com/ComPtr.h"
#include "platform/shell/ShlObj.h"
#include "platform/win/Blocking.h"
#include "platform/window/Afx.h"
#include "platform/window/Extras.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/ShellTestSupport.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

using testing_support::PrivateHome;
using testing_support::PumpAppUntil;

namespace
{
// Given to SHChangeNotifyRegister as the message to post and matched in WindowProc; the WM_APP
// range keeps it clear of system messages.
constexpr UINT kChangeMessage = WM_APP + 77;

/// A window that keeps every change notification it receives, with the paths of its two lists.
class Recorder : public CWnd
{
public:
    // One entry per notification: code is the event from lParam, and the two paths come from the
    // two lists; only the rename test checks newPath.
    struct Change
    {
        LONG code;
        std::string path;
        std::string newPath;
    };
    // Kept in arrival order, so tests can check both the order and the exact count.
    std::vector<Change> changes;
    /// The first list of each change.
    std::vector<platform::shell::IdListPtr> lists;

    // An unparented popup without WS_VISIBLE is never shown but can still receive the posted
    // notifications on the test thread.
    Recorder() { CreateEx(0, AfxRegisterWndClass(0), "changes", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0); }
    ~Recorder() override
    {
        // Only destroys a window that was actually created and still exists.
        if (GetSafeHwnd())
            DestroyWindow();
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == kChangeMessage)
        {
            // wParam points at an array of two item-ID lists, and lParam carries the event code.
            const auto* lists = reinterpret_cast<LPCITEMIDLIST const*>(wParam);
            changes.push_back({static_cast<LONG>(lParam), platform::shell::PathFromIDList(lists[0]),
                               platform::shell::PathFromIDList(lists[1])});
            // The clone gives lists a copy it owns that outlives the message; a null first list is
            // stored as null, so lists stays index-aligned with changes.
            this->lists.emplace_back(lists[0] ? ILClone(lists[0]) : nullptr);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }

    /// Waits (bounded) until `count` changes have come.
    bool WaitFor(std::size_t count)
    {
        // Pumping the app loop is what lets posted notifications reach WindowProc; the result is
        // false when the bound runs out first.
        return PumpAppUntil([&] { return changes.size() >= count; });
    }
};

class ChangeNotifyTest : public testing::Test
{
protected:
    // Returns the registration id, or 0 on failure, in which case there is nothing to wait for.
    ULONG Register(const std::filesystem::path& folder, BOOL recursive)
    {
        LPITEMIDLIST list = nullptr;
        if (!folder.empty())
        {
            // The test's own look-up of the folder it registers.
            platform::ScopedAllowBlocking allow(platform::BlockingScope::TestWait);
            // Building the list from a path may touch the disk, which is why blocking is allowed
            // only for this look-up.
            list = ILCreateFromPath(folder.c_str());
        }
        if (folder.empty())
            SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &list);
        const SHChangeNotifyEntry entry{list, recursive};
        const ULONG id = SHChangeNotifyRegister(recorder.GetSafeHwnd(), SHCNRF_ShellLevel, SHCNE_ALLEVENTS,
                                                kChangeMessage, 1, &entry);
        // The list is freed right after registering, so the registration must not depend on it
        // afterwards.
        ILFree(list);
        // The folders are given to inotify on a worker: changes made before that are not told.
        if (id != 0)
        {
            // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a
            // function that returns a value.
            EXPECT_TRUE(PumpAppUntil([id] { return platform::shell::ChangeNotifyWatching(id); }));
        }
        return id;
    }

    /// A change handle opened on the test's own thread, as the test's own look at the folder.
    static HANDLE OpenChangeHandle(const std::filesystem::path& folder, BOOL subtree, DWORD filter)
    {
        platform::ScopedAllowBlocking allow(platform::BlockingScope::TestWait);
        // May return INVALID_HANDLE_VALUE; each caller checks it, and the refusal test reads
        // GetLastError straight after.
        return FindFirstChangeNotification(folder.c_str(), subtree, filter);
    }

    // Declared before recorder, so recorder is destroyed first and its window is gone before the
    // private home goes away.
    PrivateHome home;
    Recorder recorder;
};

// Fifty files written in a row must come as a single SHCNE_UPDATEDIR on the folder, not as fifty
// separate creations.
TEST_F(ChangeNotifyTest, ABurstOfFilesGivesOneMergedNotification)
{
    const auto folder = home.Folders({"burst"});
    const ULONG id = Register(folder, FALSE);
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 50; ++i)
        std::ofstream(folder / ("Pic-" + std::to_string(i) + ".jpg")) << "x";
    ASSERT_TRUE(recorder.WaitFor(1));
    // A marker made afterwards comes as a notification of its own; nothing else came in between.
    std::filesystem::create_directory(folder / "marker");
    ASSERT_TRUE(recorder.WaitFor(2));
    // Exactly two changes: the merged update and the marker, so no file of the burst was told on
    // its own.
    ASSERT_EQ(recorder.changes.size(), 2u);
    EXPECT_EQ(recorder.changes[0].code, SHCNE_UPDATEDIR);
    EXPECT_EQ(recorder.changes[0].path, folder.string());
    EXPECT_EQ(recorder.changes[1].code, SHCNE_MKDIR);
    EXPECT_EQ(recorder.changes[1].path, (folder / "marker").string());
    EXPECT_TRUE(SHChangeNotifyDeregister(id));
    // Once an id is deregistered it is unknown, so a second deregistration of it fails.
    EXPECT_FALSE(SHChangeNotifyDeregister(id));
}

// Checks both that the change is delivered under a fatal blocking check and which desktop root its
// list is built under.
TEST_F(ChangeNotifyTest, AChangeIsPostedFromTheMostSpecificDesktopRootWithoutALookAtAnyDisk)
{
    const auto folder = home.Folders({"Documents/shots"});
    const ULONG id = Register(folder, FALSE);
    ASSERT_NE(id, 0u);
    {
        // The change is made into its lists on the window's thread, which must wait for no volume.
        const platform::CheckMode before = platform::GetBlockingCheckMode();
        platform::SetBlockingCheckMode(platform::CheckMode::Fatal);
        std::filesystem::create_directory(folder / "new");
        // EXPECT, not ASSERT, so the blocking check mode below is always restored even when the
        // wait fails.
        EXPECT_TRUE(recorder.WaitFor(1));
        platform::SetBlockingCheckMode(before);
    }
    ASSERT_EQ(recorder.changes.size(), 1u);
    EXPECT_EQ(recorder.changes[0].code, SHCNE_MKDIR);
    EXPECT_EQ(recorder.changes[0].path, (folder / "new").string());
    // Reached through the documents folder, as the desktop lists it, not through the home folder.
    const platform::shell::IdListPtr documents(
        platform::shell::MakeItemID('R', (home.Home() / "Documents").string()));
    // FALSE asks whether the change's list lies anywhere below the documents list, not only as its
    // direct child.
    EXPECT_TRUE(ILIsParent(documents.get(), recorder.lists[0].get(), FALSE));
    SHChangeNotifyDeregister(id);
}

// Four separate changes, each awaited before the next is made, so each one comes as a notification
// of its own.
TEST_F(ChangeNotifyTest, FolderMadeRenamedAndRemovedOutsideIsReported)
{
    const auto folder = home.Folders({"watched"});
    const ULONG id = Register(folder, FALSE);
    ASSERT_NE(id, 0u);
    std::filesystem::create_directory(folder / "new");
    ASSERT_TRUE(recorder.WaitFor(1));
    std::filesystem::rename(folder / "new", folder / "renamed");
    ASSERT_TRUE(recorder.WaitFor(2));
    std::filesystem::remove(folder / "renamed");
    ASSERT_TRUE(recorder.WaitFor(3));
    std::ofstream(folder / "file.txt") << "x";
    ASSERT_TRUE(recorder.WaitFor(4));
    ASSERT_EQ(recorder.changes.size(), 4u);
    EXPECT_EQ(recorder.changes[0].code, SHCNE_MKDIR);
    EXPECT_EQ(recorder.changes[0].path, (folder / "new").string());
    EXPECT_EQ(recorder.changes[1].code, SHCNE_RENAMEFOLDER);
    EXPECT_EQ(recorder.changes[1].path, (folder / "new").string());
    EXPECT_EQ(recorder.changes[1].newPath, (folder / "renamed").string());
    EXPECT_EQ(recorder.changes[2].code, SHCNE_RMDIR);
    EXPECT_EQ(recorder.changes[2].path, (folder / "renamed").string());
    // Made and written at once: both come as one update of the folder.
    EXPECT_EQ(recorder.changes[3].code, SHCNE_UPDATEDIR);
    SHChangeNotifyDeregister(id);
}

// An empty path registers the desktop recursively; a/b only comes under the watch once it has been
// enumerated.
TEST_F(ChangeNotifyTest, RecursiveDesktopRegistrationWatchesTheFoldersThatWereEnumerated)
{
    const auto deep = home.Folders({"a/b"});
    const ULONG id = Register({}, TRUE);
    ASSERT_NE(id, 0u);
    // Nobody has looked into a/b yet: only what the namespace enumerated is watched.
    LPITEMIDLIST list = nullptr;
    {
        platform::ScopedAllowBlocking allow(platform::BlockingScope::TestWait);
        list = ILCreateFromPath(deep.c_str());
    }
    platform::com::ComPtr<IShellFolder> desktop;
    SHGetDesktopFolder(desktop.Put());
    platform::com::ComPtr<IShellFolder> folder;
    // The full list is relative to the desktop, so binding it from the desktop folder yields a/b
    // itself.
    ASSERT_EQ(desktop->BindToObject(list, nullptr, IID_IShellFolder, folder.PutVoid()), S_OK);
    ILFree(list);
    platform::com::ComPtr<IEnumIDList> children;
    {
        // The test's own read of the folder, which the registration then watches.
        platform::ScopedAllowBlocking allow(platform::BlockingScope::TestWait);
        // The expected S_FALSE goes with a/b having no subfolders yet; it is the enumeration
        // itself that must bring a/b under the watch.
        EXPECT_EQ(folder->EnumObjects(nullptr, SHCONTF_FOLDERS, children.Put()), S_FALSE);
    }
    std::filesystem::create_directory(deep / "c");
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.changes[0].code, SHCNE_MKDIR);
    EXPECT_EQ(recorder.changes[0].path, (deep / "c").string());
    SHChangeNotifyDeregister(id);
}

// A change handle must be signalled once for a whole burst, be rearmed by
// FindNextChangeNotification, and refuse use after it is closed.
TEST_F(ChangeNotifyTest, ChangeHandleIsSignalledOnceForABurstAndRearmed)
{
    const auto folder = home.Folders({"list"});
    HANDLE change =
        OpenChangeHandle(folder, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    // A zero timeout only polls the handle; right after opening, nothing may have signalled it.
    EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT);
    for (int i = 0; i < 50; ++i)
        std::ofstream(folder / ("Vid-" + std::to_string(i) + ".wmv")) << "x";
    ASSERT_TRUE(PumpAppUntil([&] { return WaitForSingleObject(change, 0) == WAIT_OBJECT_0; }));
    ASSERT_TRUE(FindNextChangeNotification(change));
    // Still unsignalled after rearming, so the whole burst was used up by the one signal.
    EXPECT_EQ(WaitForSingleObject(change, 0), WAIT_TIMEOUT);
    std::filesystem::remove(folder / "Vid-0.wmv");
    ASSERT_TRUE(PumpAppUntil([&] { return WaitForSingleObject(change, 0) == WAIT_OBJECT_0; }));
    EXPECT_TRUE(FindCloseChangeNotification(change));
    // The handle is already closed here, so rearming it must fail.
    EXPECT_FALSE(FindNextChangeNotification(change));
}

// Mirrors a watch thread waiting on a quit event and a change handle, and checks that closing the
// handle while changes keep coming does not hang.
TEST_F(ChangeNotifyTest, AWorkerThreadWaitsOnItsOwnWatchAndClosingNeverHangs)
{
    const auto folder = home.Folders({"worker"});
    // Manual-reset and created unsignalled; it is never set, so the worker can only wake on the
    // change or at the 20-second limit.
    HANDLE quit = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::promise<HANDLE> opened;
    // As the file list's watch thread does: open, wait on quit or change, close.
    auto worker = std::async(std::launch::async,
                             [&]
                             {
                                 HANDLE change = FindFirstChangeNotification(folder.c_str(), FALSE,
                                                                             FILE_NOTIFY_CHANGE_FILE_NAME);
                                 // Set even when opening failed, so the test thread never waits
                                 // forever; the test thread then asserts the handle is valid.
                                 opened.set_value(change);
                                 const HANDLE objects[] = {quit, change};
                                 const DWORD woke = WaitForMultipleObjects(2, objects, FALSE, 20000);
                                 // Changes keep coming while it closes; the close does not wait for them.
                                 for (int i = 0; i < 20; ++i)
                                     std::ofstream(folder / ("late-" + std::to_string(i))) << "x";
                                 FindCloseChangeNotification(change);
                                 return woke;
                             });
    auto openedHandle = opened.get_future();
    // Polled with a zero wait so the app loop keeps running while the worker sets up its watch.
    ASSERT_TRUE(PumpAppUntil(
        [&] { return openedHandle.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_NE(openedHandle.get(), INVALID_HANDLE_VALUE);
    // Written only once the watch exists, so this file is what wakes the worker.
    std::ofstream(folder / "first") << "x";
    ASSERT_TRUE(
        PumpAppUntil([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Index 1 in objects is the change handle, so the worker woke on the change and not on quit or
    // the timeout.
    EXPECT_EQ(worker.get(), WAIT_OBJECT_0 + 1);
    // What was still on its way to the closed watch goes nowhere.
    platform::window::PumpPendingMessages();
    CloseHandle(quit);
}

// A missing folder, a recursive watch of the home folder, a null handle and a null registration
// list are each refused.
TEST_F(ChangeNotifyTest, FoldersThatCannotBeWatchedAreRefused)
{
    HANDLE change = OpenChangeHandle(home.Home() / "missing", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    EXPECT_EQ(change, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    change = OpenChangeHandle(home.Home(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
    EXPECT_EQ(change, INVALID_HANDLE_VALUE);
    // Opening the home folder with its subtree is refused with ERROR_NOT_SUPPORTED rather than
    // being walked.
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(FindCloseChangeNotification(nullptr));
    const SHChangeNotifyEntry none{nullptr, FALSE};
    // A registration entry with no list gives id 0.
    EXPECT_EQ(SHChangeNotifyRegister(recorder.GetSafeHwnd(), SHCNRF_ShellLevel, SHCNE_ALLEVENTS,
                                     kChangeMessage, 1, &none),
              0u);
}

// Registering the desktop recursively must not wait on a share that stopped answering, and that
// share's changes must still be told once it answers again.
TEST_F(ChangeNotifyTest, ARegistrationNeitherWaitsForAVolumeThatStoppedAnsweringNorMissesItsChangesAfter)
{
    testing_support::TempDir source;
    testing_support::StalledMount share(source.Path(), home.Home() / "Share");
    if (!share.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << share.Why();
    {
        // The desktop as the panel listed it last, the share answering then.
        platform::ScopedAllowBlocking allow(platform::BlockingScope::TestWait);
        platform::com::ComPtr<IShellFolder> desktop;
        ASSERT_EQ(SHGetDesktopFolder(desktop.Put()), S_OK);
        platform::com::ComPtr<IEnumIDList> roots;
        // Listing the desktop while the share still answers makes the share one of the roots the
        // registration will cover.
        ASSERT_EQ(desktop->EnumObjects(nullptr, SHCONTF_FOLDERS, roots.Put()), S_OK);
    }
    share.Stop();
    // Only goes on once a look at the share really hangs, so the registration below meets a
    // stalled volume.
    ASSERT_TRUE(share.WaitUntilLooksHang(share.Where()));

    // Registered as the tree does when the panel opens: the desktop and the folders below it.
    LPITEMIDLIST desktop = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop), S_OK);
    const SHChangeNotifyEntry entry{desktop, TRUE};
    ULONG id = 0;
    {
        testing_support::WaitsFailTheTest waits;
        // The registration must finish within two seconds although one of the folders below the
        // desktop cannot be reached.
        EXPECT_TRUE(share.RunsWithin(std::chrono::seconds(2),
                                     [&]
                                     {
                                         id = SHChangeNotifyRegister(recorder.GetSafeHwnd(),
                                                                     SHCNRF_ShellLevel, SHCNE_ALLEVENTS,
                                                                     kChangeMessage, 1, &entry);
                                     }))
            << "the registration waited on the stopped volume";
    }
    // Freed whether or not the registration worked, before the id is checked.
    ILFree(desktop);
    ASSERT_NE(id, 0u);

    // Once the share answers again its changes are told.
    share.Resume();
    // Watching only becomes true once the stalled folder could be handed to the watch again after
    // the share resumed.
    ASSERT_TRUE(PumpAppUntil([id] { return platform::shell::ChangeNotifyWatching(id); }));
    std::filesystem::create_directory(share.Where() / "after");
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.changes[0].code, SHCNE_MKDIR);
    // The path is under the share, so the change comes from the folder that was unreachable when
    // the registration was made.
    EXPECT_EQ(recorder.changes[0].path, (share.Where() / "after").string());
    SHChangeNotifyDeregister(id);
}
} // namespace
