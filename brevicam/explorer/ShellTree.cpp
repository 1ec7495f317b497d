#include "brevicam/explorer/ShellTree.h"

#include "brevicam/explorer/ShellClass.h"
#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ChangeNotify.h"
#include "platform/shell/Volumes.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
using platform::shell::IdListPtr;

tagTShellItemData* RecordOf(LPARAM data)
{
    return reinterpret_cast<tagTShellItemData*>(data);
}

constexpr UINT_PTR kRootRecheckTimer = 0x5382;

/// Runs `fill`, which makes the record of `insert` for `list` and its `name`. Should it throw, what it made
/// goes: once the record exists it owns the list; before, the list is still the caller's.
template <typename Fill>
void FillOrFree(const TVINSERTSTRUCT& insert, LPITEMIDLIST list, char*& name, Fill&& fill)
{
    try
    {
        fill();
    }
    catch (...)
    {
        if (insert.item.lParam)
            FreeShellItemData(RecordOf(insert.item.lParam));
        else
            ILFree(list);
        CoTaskMemFree(name);
        throw;
    }
}
} // namespace

struct CShellTreeCtrl::TFolderReads
{
    struct TAnswer
    {
        HTREEITEM item = nullptr;
        unsigned read = 0;
        std::shared_ptr<TShellFolderRead> found;
        /// A read of the desktop's folders again (RecheckRoots), which fills no item.
        bool recheck = false;
    };
    std::mutex lock;
    std::vector<TAnswer> answers;
};

BEGIN_MESSAGE_MAP(CShellTreeCtrl, faldra::CSkinTreeCtrl)
ON_NOTIFY_REFLECT(TVN_SELCHANGED, OnSelChanged)
ON_NOTIFY_REFLECT(TVN_ITEMEXPANDING, OnItemExpanding)
ON_NOTIFY_REFLECT(TVN_DELETEITEM, OnDeleteItem)
ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
ON_WM_LBUTTONDOWN()
ON_MESSAGE(WM_SHELLTREE_CHANGE, OnShellChange)
ON_MESSAGE(WM_SHELLTREE_CHANGE_DEFERRED, OnShellChangeDeferred)
ON_MESSAGE(WM_SHELLTREE_FOLDER_READ, OnFolderRead)
ON_WM_TIMER()
ON_WM_DESTROY()
END_MESSAGE_MAP()

CShellTreeCtrl::CShellTreeCtrl(CExplorerMediator* mediator)
    : m_pMediator(mediator), m_reads(std::make_shared<TFolderReads>())
{
}

CShellTreeCtrl::~CShellTreeCtrl()
{
    // The records are freed by this class's handlers, which are gone once the base destructors run.
    if (GetSafeHwnd())
        DestroyWindow();
}

void CShellTreeCtrl::RedrawNow()
{
    SetRedraw(TRUE);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CShellTreeCtrl::InitializeCtrl()
{
    SetRedraw(FALSE);
    ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_SHOWSELALWAYS);
    try
    {
        const HIMAGELIST images = CShellClass::GetSystemImageList(TRUE);
        SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
        SendMessage(TVM_SETIMAGELIST, TVSIL_STATE, reinterpret_cast<LPARAM>(images));
        if (!InsertDesktopItem())
            throw CUserInterfaceException(THROW_SITE_MESSAGE("Failed to insert Desktop item"));
    }
    catch (...)
    {
        RedrawNow();
        throw;
    }
    RedrawNow();

    LPITEMIDLIST desktop = nullptr;
    const HRESULT hr = SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop);
    if (FAILED(hr))
        throw CShellException(THROW_SITE_MESSAGE("Failed getting the Desktop object PIDL"), hr);
    const SHChangeNotifyEntry entry{desktop, TRUE};
    m_ulRegistration =
        SHChangeNotifyRegister(m_hWnd, SHCNRF_ShellLevel, SHCNE_ALLEVENTS, WM_SHELLTREE_CHANGE, 1, &entry);
    ILFree(desktop);
}

HTREEITEM CShellTreeCtrl::InsertRecord(TVINSERTSTRUCT& insert, LPITEMIDLIST child, char* name)
{
    auto* record = RecordOf(insert.item.lParam);
    if (!record)
    {
        // Neither a folder nor part of the file system: no item, and the list is still ours.
        ILFree(child);
        CoTaskMemFree(name);
        return nullptr;
    }
    const HTREEITEM item = InsertItem(&insert);
    CoTaskMemFree(name);
    if (!item)
        FreeShellItemData(record);
    return item;
}

HTREEITEM CShellTreeCtrl::InsertDesktopItem()
{
    platform::com::ComPtr<IShellFolder> desktop;
    HRESULT hr = SHGetDesktopFolder(desktop.Put());
    if (FAILED(hr))
        throw CShellException(THROW_SITE_MESSAGE("Failed getting the Desktop object interface"), hr);
    LPITEMIDLIST list = nullptr;
    hr = SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &list);
    if (FAILED(hr))
        throw CShellException(THROW_SITE_MESSAGE("Failed getting the Desktop object PIDL"), hr);

    TVINSERTSTRUCT insert{};
    char* name = nullptr;
    FillOrFree(insert, list, name,
               [&] {
                   CShellClass::FillTreeViewItem(&insert, desktop.Get(), nullptr, list, nullptr, TVI_LAST,
                                                 &name, TRUE);
               });
    const HTREEITEM item = InsertRecord(insert, list, name);
    if (item)
        Expand(item, TVE_EXPAND);
    return item;
}

void CShellTreeCtrl::PopulateTree(NMTREEVIEW* notification)
{
    const HTREEITEM item = notification->itemNew.hItem;
    if ((notification->action & TVE_COLLAPSE) || GetChildItem(item))
        return;
    const tagTShellItemData* record = RecordOf(GetItemData(item));
    if (!record)
        return;
    ReadLater(item, record);
}

void CShellTreeCtrl::ReadLater(HTREEITEM item, const tagTShellItemData* record)
{
    const unsigned number = ++m_lastRead;
    // The worker owns its values: the window's handle, the mailbox and the number of its read. A message
    // to a tree that is gone goes nowhere.
    const std::shared_ptr<TFolderReads> reads = m_reads;
    const HWND window = m_hWnd;
    const bool started =
        CShellClass::ReadFolderLater(record, SHCONTF_FOLDERS, CShellClass::kTreeItemAttributes | SFGAO_FOLDER,
                                     [reads, window, item, number](std::shared_ptr<TShellFolderRead> found)
                                     {
                                         {
                                             std::lock_guard held(reads->lock);
                                             reads->answers.push_back({item, number, std::move(found)});
                                         }
                                         ::PostMessage(window, WM_SHELLTREE_FOLDER_READ, 0, 0);
                                     });
    if (!started)
        return; // no thread to spare: the node stays empty, and the next expansion tries again
    m_reading[item] = number;
    CString text;
    text.LoadString(IDS_TREE_READING);
    TVINSERTSTRUCT insert{};
    insert.hParent = item;
    insert.hInsertAfter = TVI_LAST;
    // No icon: it stands for no folder.
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<LPSTR>(text.GetString());
    insert.item.iImage = I_IMAGENONE;
    insert.item.iSelectedImage = I_IMAGENONE;
    insert.item.lParam = 0;
    InsertItem(&insert);
}

LRESULT CShellTreeCtrl::OnFolderRead(WPARAM, LPARAM)
{
    std::vector<TFolderReads::TAnswer> answers;
    {
        std::lock_guard held(m_reads->lock);
        answers.swap(m_reads->answers);
    }
    // A folder's subfolders go in with redraw off and the tree is drawn once they are in: a folder with
    // thousands of them took seconds of the window's thread when every insertion set the scroll state and
    // drew the tree's scroll bar again. The skinned bar beside the tree draws itself at every insertion
    // unless it is hidden, so it is hidden meanwhile (within this one message, so nobody sees it go).
    CWnd* hiddenBar = nullptr;
    if (!answers.empty())
    {
        SetRedraw(FALSE);
        CWnd& bar = GetScrollBarCtl(1);
        if (bar.GetSafeHwnd() && (bar.GetStyle() & WS_VISIBLE))
        {
            bar.ShowWindow(SW_HIDE);
            hiddenBar = &bar;
        }
    }
    auto drawAgain = [this, hiddenBar]
    {
        if (hiddenBar)
            hiddenBar->ShowWindow(SW_SHOWNA);
        RedrawNow();
    };
    bool rechecked = false;
    try
    {
        for (const TFolderReads::TAnswer& answer : answers)
        {
            if (answer.recheck)
            {
                m_recheckOut = false;
                rechecked = true;
                // A desktop being read afresh (a rebuild) is filled by that read.
                const HTREEITEM root = GetRootItem();
                if (root && !IsReading(root) && answer.found)
                    RefreshRoots(root, *answer.found);
                continue;
            }
            // An item deleted meanwhile, or read again since, takes nothing from this answer.
            const auto waiting = m_reading.find(answer.item);
            if (waiting == m_reading.end() || waiting->second != answer.read || !answer.found)
                continue;
            m_reading.erase(waiting);
            for (HTREEITEM child = GetChildItem(answer.item); child;)
            {
                const HTREEITEM next = GetNextSiblingItem(child);
                if (!GetItemData(child))
                    DeleteItem(child);
                child = next;
            }
            try
            {
                FillItem(answer.item, *answer.found);
            }
            catch (const std::exception&)
            {
                // The node keeps what was inserted before the failure.
            }
        }
    }
    catch (...)
    {
        drawAgain();
        throw;
    }
    if (!answers.empty())
        drawAgain();
    if (rechecked)
        ResumeAwaitedExploration();
    try
    {
        ContinueExploring();
    }
    catch (const CUserInterfaceException&)
    {
        // The way could not be opened: the tree stays where it was, or shows the desktop when it showed
        // nothing yet.
        if (!GetSelectedItem())
            SelectItem(GetRootItem());
    }
    UpdateRecheckTimer();
    return 0;
}

void CShellTreeCtrl::RecheckRoots()
{
    const HTREEITEM root = GetRootItem();
    const tagTShellItemData* record = root ? RecordOf(GetItemData(root)) : nullptr;
    if (m_recheckOut || !record || IsReading(root))
        return;
    const std::shared_ptr<TFolderReads> reads = m_reads;
    const HWND window = m_hWnd;
    const std::optional<std::string> awaited = m_awaitingVolume;
    auto answer = [reads, window, root, awaited](std::shared_ptr<TShellFolderRead> found)
    {
        // The volume of a folder that is no desktop folder is asked by itself: no other look asks it again
        // once it has failed.
        if (awaited)
            platform::shell::VolumeAnswers(*awaited);
        {
            std::lock_guard held(reads->lock);
            reads->answers.push_back({root, 0, std::move(found), true});
        }
        ::PostMessage(window, WM_SHELLTREE_FOLDER_READ, 0, 0);
    };
    m_recheckOut = CShellClass::ReadFolderLater(record, SHCONTF_FOLDERS,
                                                CShellClass::kTreeItemAttributes | SFGAO_FOLDER, answer);
}

void CShellTreeCtrl::RefreshRoots(HTREEITEM root, const TShellFolderRead& read)
{
    if (read.failedAt != TShellFolderRead::EStep::None || !read.folder)
        return;
    auto listed = [&read](LPCITEMIDLIST list)
    {
        return std::find_if(read.children.begin(), read.children.end(),
                            [list](const TShellFolderRead::TChild& child)
                            { return ILIsEqual(child.list.get(), list); });
    };
    for (HTREEITEM item = GetChildItem(root); item;)
    {
        const HTREEITEM next = GetNextSiblingItem(item);
        const tagTShellItemData* record = RecordOf(GetItemData(item));
        if (record && listed(record->pidlRelative) == read.children.end())
            RemoveRoot(root, item);
        item = next;
    }
    const IdListPtr rootList = AbsoluteIdListOf(RecordOf(GetItemData(root)));
    HTREEITEM after = TVI_FIRST;
    for (const TShellFolderRead::TChild& found : read.children)
    {
        std::erase_if(m_goneRoots,
                      [&found](const IdListPtr& gone) { return ILIsEqual(gone.get(), found.list.get()); });
        HTREEITEM item = GetChildItem(root);
        for (; item; item = GetNextSiblingItem(item))
        {
            const tagTShellItemData* record = RecordOf(GetItemData(item));
            if (record && ILIsEqual(record->pidlRelative, found.list.get()))
                break;
        }
        if (item)
        {
            RefreshRoot(item, read.folder.Get(), found.list.get(), found.attributes);
            after = item;
            continue;
        }
        // Listed anew, or again: a share mounted again after it went.
        try
        {
            item = InsertFound(root, after, read.folder.Get(), rootList.get(), found.list.get(),
                               found.attributes);
        }
        catch (const std::exception&)
        {
            // Not shown this time; the next rebuild tries again.
        }
        if (item)
            after = item;
    }
}

void CShellTreeCtrl::RefreshRoot(HTREEITEM item, IShellFolder* desktop, LPCITEMIDLIST child, ULONG attributes)
{
    const bool unavailable = (attributes & SFGAO_ISSLOW) != 0;
    if (unavailable == (m_unavailableRoots.count(item) != 0))
        return;
    if (unavailable)
        m_unavailableRoots.insert(item);
    else
        m_unavailableRoots.erase(item);
    char* name = nullptr;
    try
    {
        CShellClass::GetName(desktop, child, SHGDN_NORMAL, &name);
    }
    catch (const std::exception&)
    {
        // The item keeps its name; its button follows what was found all the same.
    }
    if (name)
        SetItemText(item, name);
    CoTaskMemFree(name);
    // A folder read before keeps its subfolders; one never read gets its button from what was found.
    if (!GetChildItem(item))
    {
        TVITEM state{};
        state.mask = TVIF_HANDLE | TVIF_CHILDREN;
        state.hItem = item;
        state.cChildren = (attributes & SFGAO_HASSUBFOLDER) ? 1 : 0;
        SetItem(&state);
    }
}

void CShellTreeCtrl::RemoveRoot(HTREEITEM root, HTREEITEM item)
{
    // A folder that went while it did not answer is a share its server dropped, which may be mounted again.
    if (m_unavailableRoots.count(item) != 0)
        if (const tagTShellItemData* record = RecordOf(GetItemData(item)))
            if (IdListPtr gone{ILClone(record->pidlRelative)})
                m_goneRoots.push_back(std::move(gone));
    // The folder shown goes with it: the tree shows the desktop, as it does for a folder that is missing.
    for (HTREEITEM shown = GetSelectedItem(); shown; shown = GetParentItem(shown))
        if (shown == item)
        {
            SelectItem(root);
            break;
        }
    DeleteItem(item);
}

void CShellTreeCtrl::ResumeAwaitedExploration()
{
    if (!m_awaitingVolume || OnVolumeNotAnswering(*m_awaitingVolume))
        return;
    const std::string path = std::move(*m_awaitingVolume);
    m_awaitingVolume.reset();
    // Only while the tree still shows where that exploration ended; one begun since goes its own way.
    if (m_exploring || GetSelectedItem() != GetRootItem())
        return;
    try
    {
        Explore(CString(path.c_str()));
    }
    catch (const CUserInterfaceException&)
    {
        // The way could not be opened: the tree stays at the desktop.
    }
}

void CShellTreeCtrl::UpdateRecheckTimer()
{
    const bool wanted = !m_unavailableRoots.empty() || m_awaitingVolume.has_value() || !m_goneRoots.empty();
    if (wanted == m_recheckTimer || !GetSafeHwnd())
        return;
    if (wanted)
        m_recheckTimer = SetTimer(kRootRecheckTimer, kRootRecheckMs, nullptr) != 0;
    else
    {
        KillTimer(kRootRecheckTimer);
        m_recheckTimer = false;
    }
}

void CShellTreeCtrl::OnTimer(UINT_PTR id)
{
    if (id != kRootRecheckTimer)
    {
        Default();
        return;
    }
    UpdateRecheckTimer();
    if (m_recheckTimer)
        RecheckRoots();
}

void CShellTreeCtrl::FillItem(HTREEITEM item, const TShellFolderRead& answer)
{
    const tagTShellItemData* record = RecordOf(GetItemData(item));
    if (!record)
        return;
    const TShellFolderRead* read = &answer;
    using EStep = TShellFolderRead::EStep;
    if (read->failedAt == EStep::Bind)
        throw CShellException(THROW_SITE_MESSAGE("Cannot get IShellFolder interface for the expanding item"),
                              read->hr);
    if (read->failedAt == EStep::Enumerate)
        throw CShellException(THROW_SITE_MESSAGE("Cannot enumerate folder objects"), read->hr);

    const IdListPtr parentList = AbsoluteIdListOf(record);
    HTREEITEM after = TVI_FIRST;
    for (const TShellFolderRead::TChild& found : read->children)
        if (const HTREEITEM inserted = InsertFound(item, after, read->folder.Get(), parentList.get(),
                                                   found.list.get(), found.attributes))
            after = inserted;
    if (read->failedAt == EStep::Next)
        throw CShellException(THROW_SITE_MESSAGE("Failed enumerating all folder items"), read->hr);
}

HTREEITEM CShellTreeCtrl::InsertFound(HTREEITEM parent, HTREEITEM after, IShellFolder* folder,
                                      LPCITEMIDLIST parentList, LPCITEMIDLIST found, ULONG attributes)
{
    if (!(attributes & SFGAO_FOLDER) || (attributes & SFGAO_GHOSTED))
        return nullptr;
    LPITEMIDLIST child = ILClone(found);
    if (!child)
        return nullptr;
    TVINSERTSTRUCT insert{};
    char* name = nullptr;
    FillOrFree(insert, child, name,
               [&]
               {
                   CShellClass::FillTreeViewItemOf(&insert, folder, parentList, child, attributes, parent,
                                                   after, &name, TRUE);
               });
    const HTREEITEM inserted = InsertRecord(insert, child, name);
    if (inserted && (attributes & SFGAO_ISSLOW))
        m_unavailableRoots.insert(inserted);
    return inserted;
}

HTREEITEM CShellTreeCtrl::Explore(const CString& path)
{
    std::string text(static_cast<LPCTSTR>(path));
    if (text.empty())
        throw CInvalidArgumentException(THROW_SITE_MESSAGE("No path received for exploration"));
    if (text.back() == ':')
        text += '/';
    m_exploring = std::move(text);
    m_awaitingVolume.reset();
    return ContinueExploring();
}

bool CShellTreeCtrl::OnVolumeNotAnswering(const std::string& path) const
{
    if (platform::shell::VolumeKnownNotToAnswer(path))
        return true;
    for (const HTREEITEM item : m_unavailableRoots)
    {
        const tagTShellItemData* record = RecordOf(GetItemData(item));
        if (!record)
            continue;
        const std::string rootPath = platform::shell::PathFromIDList(AbsoluteIdListOf(record).get());
        if (!rootPath.empty() && (path == rootPath || path.starts_with(rootPath + "/")))
            return true;
    }
    return false;
}

IdListPtr CShellTreeCtrl::ExploreTarget(const std::string& path)
{
    const HTREEITEM root = GetRootItem();
    IdListPtr best;
    std::size_t bestLength = 0;
    for (HTREEITEM child = root ? GetChildItem(root) : nullptr; child; child = GetNextSiblingItem(child))
    {
        const tagTShellItemData* record = RecordOf(GetItemData(child));
        if (!record)
            continue;
        // The most specific desktop folder holding the path starts the way, so that a path inside the
        // documents folder is reached through that folder rather than through the home folder.
        IdListPtr absolute = AbsoluteIdListOf(record);
        const std::string rootPath = platform::shell::PathFromIDList(absolute.get());
        IdListPtr below(platform::shell::IDListBelow(absolute.get(), rootPath, path));
        if (below && (!best || rootPath.size() > bestLength))
        {
            best = std::move(below);
            bestLength = rootPath.size();
        }
    }
    return best;
}

HTREEITEM CShellTreeCtrl::ContinueExploring()
{
    if (!m_exploring)
        return nullptr;
    const HTREEITEM root = GetRootItem();
    if (!root)
    {
        m_exploring.reset();
        throw CUserInterfaceException(THROW_SITE_MESSAGE("Unreachable path; exploration failed"));
    }
    // The desktop's folders give the way: until they are read, the exploration waits.
    if (IsReading(root))
        return nullptr;
    // A path on a volume that does not answer ends at the desktop, as a path outside the tree does; the
    // way is taken up again once the volume answers.
    const bool notAnswering = OnVolumeNotAnswering(*m_exploring);
    const IdListPtr target = notAnswering ? nullptr : ExploreTarget(*m_exploring);
    SetRedraw(FALSE);
    HTREEITEM found = nullptr;
    try
    {
        found = target ? ExploreFrom(root, target.get()) : root;
    }
    catch (...)
    {
        m_exploring.reset();
        RedrawNow();
        throw;
    }
    RedrawNow();
    if (!found)
        return nullptr;
    if (notAnswering)
        m_awaitingVolume = std::move(m_exploring);
    m_exploring.reset();
    SelectItem(found);
    UpdateRecheckTimer();
    return found;
}

HTREEITEM CShellTreeCtrl::ExploreFrom(HTREEITEM start, LPCITEMIDLIST target)
{
    for (HTREEITEM current = start; current;)
    {
        // A node still being read shows only the item that says so; the way goes on once it is filled.
        if (!GetItemData(current))
        {
            current = GetNextSiblingItem(current);
            continue;
        }
        const IdListPtr absolute = AbsoluteIdListOf(RecordOf(GetItemData(current)));
        if (ILIsEqual(absolute.get(), target))
        {
            EnsureVisible(current);
            return current;
        }
        if (ILIsParent(absolute.get(), target, FALSE))
        {
            if (!ItemHasChildren(current) || !Expand(current, TVE_EXPAND))
                throw CUserInterfaceException(THROW_SITE_MESSAGE("Exploration failed"));
            // Its folder is read on a worker; the answer takes the exploration on.
            if (IsReading(current))
                return nullptr;
            current = GetChildItem(current);
            continue;
        }
        current = GetNextSiblingItem(current);
    }
    // A path outside the tree, or one that could not be converted, ends at the desktop.
    const HTREEITEM root = GetRootItem();
    if (!root)
        throw CUserInterfaceException(THROW_SITE_MESSAGE("Unreachable path; exploration failed"));
    return root;
}

void CShellTreeCtrl::Rebuild()
{
    HTREEITEM selected = GetSelectedItem();
    if (!selected)
        selected = GetRootItem();
    CString path;
    // An exploration still on its way, or waiting for its volume, goes on to where it was going.
    if (m_exploring)
        path = m_exploring->c_str();
    else if (m_awaitingVolume)
        path = m_awaitingVolume->c_str();
    else if (const tagTShellItemData* record = selected ? RecordOf(GetItemData(selected)) : nullptr)
        path = CShellClass::GetParsingName(record->pFolder, record->pidlRelative);

    SetRedraw(FALSE);
    try
    {
        DeleteAllItems();
        if (!InsertDesktopItem())
            throw CUserInterfaceException(THROW_SITE_MESSAGE("Failed to insert Desktop item"));
        Explore(path);
    }
    catch (...)
    {
        RedrawNow();
        throw;
    }
    RedrawNow();
}

void CShellTreeCtrl::OnSelChanged(NMHDR* header, LRESULT* result)
{
    const auto* notification = reinterpret_cast<NMTREEVIEW*>(header);
    RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    // A folder chosen while an exploration waits for its volume is where the user wants to be.
    if (m_awaitingVolume && notification->itemNew.hItem != GetRootItem())
    {
        m_awaitingVolume.reset();
        UpdateRecheckTimer();
    }
    // The item that says a folder is being read stands for no folder.
    if (m_pMediator && notification->itemNew.lParam)
        m_pMediator->OnFolderSelected(RecordOf(notification->itemNew.lParam));
    *result = 0;
}

void CShellTreeCtrl::OnLButtonDown(UINT, CPoint point)
{
    m_hSelectedAtPress = GetSelectedItem();
    m_pressPoint = point;
    Default();
}

void CShellTreeCtrl::OnClick(NMHDR*, LRESULT* result)
{
    *result = 0;
    // A click on the folder already shown brings no selection change; it shows the folder again, so that
    // a folder that went away and came back is listed once more.
    UINT where = 0;
    const HTREEITEM item = HitTest(m_pressPoint, &where);
    if (!item || item != m_hSelectedAtPress || item != GetSelectedItem() || !(where & TVHT_ONITEM))
        return;
    if (m_pMediator && GetItemData(item))
        m_pMediator->OnFolderSelected(RecordOf(GetItemData(item)));
}

void CShellTreeCtrl::OnItemExpanding(NMHDR* header, LRESULT* result)
{
    auto* notification = reinterpret_cast<NMTREEVIEW*>(header);
    try
    {
        if (m_pMediator)
            m_pMediator->OnFolderExpanding(RecordOf(notification->itemNew.lParam),
                                           (notification->action & TVE_EXPAND) ? TRUE : FALSE);
        PopulateTree(notification);
    }
    catch (const std::exception&)
    {
        // The node keeps what was inserted before the failure; the expansion itself goes on.
    }
    *result = 0;
}

void CShellTreeCtrl::OnDeleteItem(NMHDR* header, LRESULT* result)
{
    const auto* notification = reinterpret_cast<NMTREEVIEW*>(header);
    m_reading.erase(notification->itemOld.hItem);
    m_unavailableRoots.erase(notification->itemOld.hItem);
    if (notification->itemOld.lParam)
        FreeShellItemData(RecordOf(notification->itemOld.lParam));
    *result = 0;
}

LRESULT CShellTreeCtrl::OnShellChange(WPARAM wParam, LPARAM lParam)
{
    PostMessage(WM_SHELLTREE_CHANGE_DEFERRED, wParam, lParam);
    return 0;
}

LRESULT CShellTreeCtrl::OnShellChangeDeferred(WPARAM wParam, LPARAM lParam)
{
    return m_pMediator ? m_pMediator->OnExplorerEvent(EXN_SHELL_CHANGE, wParam, lParam) : 0;
}

void CShellTreeCtrl::OnDestroy()
{
    // Every record goes while this class still handles the deletions.
    DeleteAllItems();
    Default();
    SendMessage(TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
    SendMessage(TVM_SETIMAGELIST, TVSIL_STATE, 0);
    if (m_ulRegistration)
        SHChangeNotifyDeregister(m_ulRegistration);
    m_ulRegistration = 0;
    if (m_recheckTimer)
        KillTimer(kRootRecheckTimer);
    m_recheckTimer = false;
}
