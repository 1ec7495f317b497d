/*
 * Checks the static helpers of CShellClass: how a tree item's mask and state follow shell
 * attributes, how FillTreeViewItem builds or declines a record, and how names, parsing names and
 * icons are fetched. A parameter table drives SetTreeItemState. FakeFolder is a stub IShellFolder
 * whose attributes, attribute result and refused display names the test sets, so it can stand in
 * for folders the real shell cannot produce. ShellFailure turns a thrown CShellException into a
 * message and HRESULT pair, so one expectation compares both. Each fixture test runs under its own
 * PrivateHome, and the name and icon test makes its folders there before binding to them.
 */
#include "brevicam/explorer/ShellClass.h"

#include "platform/com/ComPtr.h"
#include "platform/shell/ShlObj.h"
#include "platform/win/Blocking.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/support/ExceptionTestSupport.h"
#include "tests/support/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

using testing_support::PrivateHome;

namespace
{
/// The message and HRESULT of the CShellException that `call` throws; empty when it throws none.
std::pair<std::string, int> ShellFailure(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const CShellException& e)
    {
        return {e.what(), e.GetHResult()};
    }
    // When call returns normally the pair is value-initialised, giving an empty message and 0, so
    // it never equals the pair of a real failure.
    return {};
}

// One row of the SetTreeItemState table: name becomes the test's name, attributes and withChildren
// are the inputs, and the four fields after them are the TVITEM values expected back.
struct StateCase
{
    const char* name;
    DWORD attributes;
    BOOL withChildren;
    UINT mask;
    UINT state;
    UINT stateMask;
    int children;
};

class SetTreeItemStateTest : public testing::TestWithParam<StateCase>
{
};

TEST_P(SetTreeItemStateTest, MaskAndStateFollowTheAttributes)
{
    const StateCase& c = GetParam();
    // Zero-initialised, so any field SetTreeItemState leaves untouched reads 0 in the checks
    // below.
    TVITEM item{};
    CShellClass::SetTreeItemState(c.attributes, &item, c.withChildren);
    EXPECT_EQ(item.mask, c.mask);
    EXPECT_EQ(item.state, c.state);
    EXPECT_EQ(item.stateMask, c.stateMask);
    EXPECT_EQ(item.cChildren, c.children);
}

// The rows differ by the bits each attribute adds. 0x27 is the base; subfolders with withChildren
// TRUE add 0x40 (0x67) and one child; a ghosted or linked item adds 0x08 (0x2F) with a state. A
// link gives 0x200 under 0xF00, and adding SFGAO_SHARE gives 0x100. In the last row the link's
// value replaces the ghosted item's TVIS_CUT.
INSTANTIATE_TEST_SUITE_P(
    Table, SetTreeItemStateTest,
    testing::Values(StateCase{"PlainFolder", SFGAO_FOLDER, TRUE, 0x27, 0, 0, 0},
                    StateCase{"SubfoldersShowAButton", SFGAO_HASSUBFOLDER, TRUE, 0x67, 0, 0, 1},
                    StateCase{"SubfoldersWithoutChildrenWanted", SFGAO_HASSUBFOLDER, FALSE, 0x27, 0, 0, 0},
                    StateCase{"GhostedIsCut", SFGAO_GHOSTED, TRUE, 0x2F, TVIS_CUT, TVIS_CUT, 0},
                    StateCase{"LinkOverlay", SFGAO_LINK, TRUE, 0x2F, 0x200, 0xF00, 0},
                    StateCase{"ShareClearsTheLinkOverlay", SFGAO_LINK | SFGAO_SHARE, TRUE, 0x2F, 0x100, 0xF00,
                              0},
                    StateCase{"LinkReplacesTheCut", SFGAO_GHOSTED | SFGAO_LINK | SFGAO_HASSUBFOLDER, TRUE,
                              0x6F, 0x200, 0xF00, 1}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

/// A folder whose attributes and names the test decides: items outside the file system, refusals.
class FakeFolder final : public IShellFolder
{
public:
    // Returned by every GetAttributesOf call; attributesResult lets a test make that query fail.
    SFGAOF attributes = 0;
    HRESULT attributesResult = S_OK;

    // Refuses every interface, so a caller can obtain no other view of this stub.
    STDMETHODIMP QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release only count. The stub lives on the stack, so nothing is deleted, and refs
    // shows whether a caller kept a reference.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP ParseDisplayName(HWND, LPBC, LPWSTR, ULONG*, PIDLIST_RELATIVE*, ULONG*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
    STDMETHODIMP BindToObject(PCUIDLIST_RELATIVE, LPBC, REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP BindToStorage(PCUIDLIST_RELATIVE, LPBC, REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP CompareIDs(LPARAM, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override { return E_NOTIMPL; }
    STDMETHODIMP CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    // Writes attributes even when attributesResult is a failure code.
    STDMETHODIMP GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF* found) override
    {
        *found = attributes;
        return attributesResult;
    }
    STDMETHODIMP GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void**) override
    {
        return E_NOINTERFACE;
    }
    // Every display name is refused with E_ACCESSDENIED; the GetName test expects that code to be
    // carried in the exception.
    STDMETHODIMP GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET*) override { return E_ACCESSDENIED; }
    STDMETHODIMP SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override
    {
        return E_NOTIMPL;
    }

    // Starts at 1 for the test's own hold; a call that keeps no reference leaves it at 1.
    ULONG refs = 1;
};

class ShellClassTest : public testing::Test
{
protected:
    // Each test works against its own home folder.
    PrivateHome home;
};

TEST_F(ShellClassTest, NoTreeItemIsRefused)
{
    EXPECT_THROW_MESSAGE(CShellClass::SetTreeItemState(0, nullptr, TRUE), CNullPointerException,
                         ".\\ShellClass[CShellClass::SetTreeItemState]: No tree item received");
}

TEST_F(ShellClassTest, ItemOutsideTheFileSystemGivesAnAllZeroRecord)
{
    FakeFolder folder;
    folder.attributes = SFGAO_HIDDEN; // neither folder nor file system
    LPITEMIDLIST child = platform::shell::MakeItemID('N', "virtual");
    TVINSERTSTRUCT insert;
    // Filled with 0x5A, so the comparison below proves that FillTreeViewItem cleared every byte
    // rather than leaving the structure alone.
    std::memset(&insert, 0x5A, sizeof insert);
    char* name = nullptr;
    CShellClass::FillTreeViewItem(&insert, &folder, nullptr, child, TVI_ROOT, TVI_LAST, &name, TRUE);
    TVINSERTSTRUCT zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&insert, &zero, sizeof insert), 0);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(folder.refs, 1u); // no record took a reference
    ILFree(child);              // still the caller's

    // Now the attribute query itself fails, and the exception carries the folder's HRESULT
    // unchanged.
    folder.attributesResult = E_ACCESSDENIED;
    child = platform::shell::MakeItemID('N', "refused");
    EXPECT_EQ(ShellFailure(
                  [&] {
                      CShellClass::FillTreeViewItem(&insert, &folder, nullptr, child, TVI_ROOT, TVI_LAST,
                                                    &name, TRUE);
                  }),
              std::make_pair(
                  std::string(".\\ShellClass[CShellClass::FillTreeViewItem]: Failed to get item attributes"),
                  E_ACCESSDENIED));
    ILFree(child);
    // A null child list is refused with a CNullPointerException.
    EXPECT_THROW_MESSAGE(
        CShellClass::FillTreeViewItem(&insert, &folder, nullptr, nullptr, TVI_ROOT, TVI_LAST, &name, TRUE),
        CNullPointerException, ".\\ShellClass[CShellClass::FillTreeViewItem]: Invalid PIDL received");
}

TEST_F(ShellClassTest, DesktopRootRecordHasNoParentAndItsOwnEmptyList)
{
    platform::com::ComPtr<IShellFolder> desktop;
    ASSERT_EQ(SHGetDesktopFolder(desktop.Put()), S_OK);
    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &list), S_OK);
    TVINSERTSTRUCT insert{};
    char* name = nullptr;
    // The desktop folder, a null parent handle and the desktop's own list give the root record.
    CShellClass::FillTreeViewItem(&insert, desktop.Get(), nullptr, list, nullptr, TVI_LAST, &name, TRUE);
    auto* record = reinterpret_cast<tagTShellItemData*>(insert.item.lParam);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pidlParent, nullptr);
    // The record holds the caller's list itself, as the pointer equality shows; the test frees it
    // only through FreeShellItemData.
    EXPECT_EQ(record->pidlRelative, list);
    // An empty item list is only its two-byte terminator.
    EXPECT_EQ(ILGetSize(record->pidlRelative), 2u);
    EXPECT_EQ(record->pFolder, desktop.Get());
    EXPECT_STREQ(name, "Desktop");
    EXPECT_EQ(insert.item.pszText, name);
    // Same mask and child count as the SubfoldersShowAButton row of the table.
    EXPECT_EQ(insert.item.mask, 0x67u);
    EXPECT_EQ(insert.item.cChildren, 1);
    EXPECT_GE(insert.item.iImage, 0);
    EXPECT_GE(insert.item.iSelectedImage, 0);
    // The name is released with CoTaskMemFree here and in the next test.
    CoTaskMemFree(name);
    FreeShellItemData(record);
}

TEST_F(ShellClassTest, NamesAndIconsOfFileSystemItems)
{
    // Every call below is the test's own look-up of what it tests.
    const platform::ScopedAllowBlocking ownLookUps(platform::BlockingScope::TestWait);
    // Documents/Photos must exist before the shell binds to Documents.
    home.Folders({"Documents/Photos"});
    platform::com::ComPtr<IShellFolder> desktop;
    SHGetDesktopFolder(desktop.Put());
    LPITEMIDLIST documents = ILCreateFromPath((home.Home() / "Documents").c_str());
    platform::com::ComPtr<IShellFolder> folder;
    ASSERT_EQ(desktop->BindToObject(documents, nullptr, IID_IShellFolder, folder.PutVoid()), S_OK);
    // An item ID built from the name Photos, which the bound Documents folder reads as its child.
    LPITEMIDLIST photos = platform::shell::MakeItemID('N', "Photos");
    EXPECT_EQ(CShellClass::GetParsingName(folder.Get(), photos),
              CString((home.Home() / "Documents/Photos").c_str()));
    char* name = nullptr;
    CShellClass::GetName(folder.Get(), photos, SHGDN_NORMAL, &name);
    EXPECT_STREQ(name, "Photos");
    CoTaskMemFree(name);

    LPITEMIDLIST absolute = ILCombine(documents, photos);
    // A folder's open icon differs from its closed one.
    EXPECT_NE(CShellClass::GetIconIndex(absolute), CShellClass::GetOpenIconIndex(absolute));
    // For one size the image list is the same on each call, and the two sizes give different
    // lists.
    EXPECT_EQ(CShellClass::GetSystemImageList(TRUE), CShellClass::GetSystemImageList(TRUE));
    EXPECT_NE(CShellClass::GetSystemImageList(TRUE), CShellClass::GetSystemImageList(FALSE));
    ILFree(absolute);

    EXPECT_THROW_MESSAGE(CShellClass::GetName(nullptr, photos, SHGDN_NORMAL, &name), CNullPointerException,
                         ".\\ShellClass[CShellClass::GetName]: No IShellFolder interface");
    FakeFolder refusing;
    EXPECT_EQ(
        ShellFailure([&] { CShellClass::GetName(&refusing, photos, SHGDN_NORMAL, &name); }),
        std::make_pair(std::string(".\\ShellClass[CShellClass::GetName]: Failed to get the display name"),
                       E_ACCESSDENIED));
    // gone names a child that does not exist, so GetIconIndex cannot load its icon and throws with
    // E_UNEXPECTED.
    LPITEMIDLIST goneChild = platform::shell::MakeItemID('N', "gone");
    LPITEMIDLIST gone = ILCombine(documents, goneChild);
    ILFree(goneChild);
    EXPECT_EQ(ShellFailure([&] { CShellClass::GetIconIndex(gone); }),
              std::make_pair(
                  std::string(".\\ShellClass[CShellClass::GetIconIndex]: Unable to load item's system icon"),
                  E_UNEXPECTED));
    // ILCombine returned new lists, so gone, photos and documents are each freed by the test.
    ILFree(gone);
    ILFree(photos);
    ILFree(documents);
}
} // namespace
