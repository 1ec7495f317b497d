#include "brevicam/explorer/ShellList.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/explorer/ShellClass.h"
#include "brevicam/explorer/ShellListWatch.h"
#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"
#include "platform/listview/ListView.h"
#include "platform/menu/Menu.h"
#include "platform/shell/ChangeNotify.h"
#include "platform/shell/FileInfo.h"
#include "platform/shell/ThumbnailCache.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Heap.h"
#include "platform/win/Kernel.h"
#include "platform/win/OneAnswer.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

BEGIN_MESSAGE_MAP(CShellListCtrl, faldra::CSkinListCtrl)
ON_MESSAGE(WM_SHELLLIST_POPULATE, OnPopulate)
ON_MESSAGE(WM_SHELLLIST_THUMBNAIL_DONE, OnThumbgenerated)
ON_MESSAGE(WM_SHELLLIST_FILE_MODIFIED, OnFileModified)
ON_MESSAGE(WM_SHELLLIST_TIP_READ, OnTipRead)
ON_MESSAGE(WM_SHELLLIST_MARKS_READ, OnMarksRead)
ON_MESSAGE(WM_SHELLLIST_WATCH_MOVED, OnWatchMoved)
ON_NOTIFY_REFLECT(LVN_GETDISPINFO, OnGetDispInfo)
ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnNMCustomdraw)
ON_NOTIFY_REFLECT(NM_DBLCLK, OnDblClick)
ON_NOTIFY_REFLECT_EX(LVN_DELETEITEM, OnDeleteItem)
ON_NOTIFY_REFLECT(LVN_BEGINDRAG, OnBeginDrag)
ON_NOTIFY_REFLECT(LVN_BEGINRDRAG, OnBeginRDrag)
ON_WM_LBUTTONDOWN()
ON_WM_DESTROY()
ON_WM_TIMER()
ON_WM_CONTEXTMENU()
ON_WM_MEASUREITEM()
ON_WM_DRAWITEM()
ON_WM_MENUCHAR()
ON_WM_INITMENUPOPUP()
ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFF, OnNeedToolTipText)
ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTW, 0, 0xFFFF, OnNeedToolTipText)
END_MESSAGE_MAP()

namespace
{
using platform::com::ComPtr;
using platform::shell::IdListPtr;

constexpr DWORD kWatchedChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
/// Labels are drawn on one line of this height; a click below it belongs to the row underneath.
constexpr int kLabelHeight = 15;
/// A folder of this many items or more leaves enough freed memory behind to give it back to the system.
constexpr int kLargeFolderItems = 1000;
/// The thumbnails that may wait for the cache's writer (48 KB each at most).
constexpr std::size_t kCacheWriteCapacity = 32;

tagTShellItemData* RecordOf(LPARAM data)
{
    return reinterpret_cast<tagTShellItemData*>(data);
}

/// The list's own copy of a folder's record: the tree may delete its item (and the record) while the
/// list still shows the folder, so the list never keeps a pointer into the tree.
tagTShellItemData* CopyRecord(const tagTShellItemData* record)
{
    auto* copy = new tagTShellItemData;
    copy->pFolder = record->pFolder;
    if (copy->pFolder)
        copy->pFolder->AddRef();
    copy->pidlRelative = ILClone(record->pidlRelative);
    copy->pidlParent = record->pidlParent ? ILClone(record->pidlParent) : nullptr;
    return copy;
}

struct TaskMemDeleter
{
    void operator()(char* text) const { CoTaskMemFree(text); }
};
using TaskText = std::unique_ptr<char, TaskMemDeleter>;

TaskText DisplayName(IShellFolder* folder, LPCITEMIDLIST child)
{
    char* name = nullptr;
    CShellClass::GetName(folder, child, SHGDN_NORMAL, &name);
    return TaskText(name);
}

std::string NameOrEmpty(IShellFolder* folder, LPCITEMIDLIST child)
{
    try
    {
        const TaskText name = DisplayName(folder, child);
        return name ? std::string(name.get()) : std::string();
    }
    catch (const CShellException&)
    {
        return {};
    }
    catch (const CNullPointerException&)
    {
        return {};
    }
}

/// The first `count` characters of UTF-8 text, never cutting one in two.
std::size_t Utf8Prefix(const std::string& text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen)
        do
            ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
    return at;
}

std::size_t Utf8Length(const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Reads a run of digits as a number, saturating at INT_MAX; `at` moves past the run.
int ReadNumber(const char* text, std::size_t& at)
{
    long long value = 0;
    for (; IsDigit(text[at]); ++at)
        if (value < INT_MAX)
            value = std::min<long long>(value * 10 + (text[at] - '0'), INT_MAX);
    return static_cast<int>(value);
}

int CompareNames(const char* first, const char* second)
{
    std::size_t i = 0;
    std::size_t j = 0;
    int result = 0;
    while (result == 0 && first[i] != '\0')
    {
        // A name that is the beginning of the other compares equal to it.
        if (second[j] == '\0')
            return 0;
        const bool firstDigit = IsDigit(first[i]);
        const bool secondDigit = IsDigit(second[j]);
        if (firstDigit && secondDigit)
        {
            const std::size_t firstRun = i;
            const std::size_t secondRun = j;
            const int a = ReadNumber(first, i);
            const int b = ReadNumber(second, j);
            if (a == INT_MAX)
            {
                // Numbers too large to tell apart by value are told apart by their digits.
                if (b != INT_MAX)
                    result = 1;
                else
                    result = std::strncmp(first + firstRun, second + secondRun,
                                          std::min(i - firstRun, j - secondRun));
            }
            else if (b == INT_MAX)
                result = -1;
            else
                result = a - b;
        }
        else if (firstDigit)
            result = -1;
        else if (secondDigit)
            result = 1;
        else
        {
            result = static_cast<signed char>(first[i]) - static_cast<signed char>(second[j]);
            ++i;
            ++j;
        }
    }
    return result;
}

/// How often the folder-watch thread, waiting for a look at its folder, looks whether it is to end.
constexpr DWORD kEndPollMs = 20;

/// The answer of `look`, asked on a worker and waited for by the folder-watch thread at most
/// kShellFolderAnswerMs, or nothing. The wait gives up at once when one of `ends` is set, which the window
/// sets as it goes: `*ended` then names it (WAIT_OBJECT_0 + its index), else WAIT_TIMEOUT. A look that
/// answers after the wait hands its answer to `late`.
template <typename T>
std::optional<T> AnswerUnlessEnded(std::function<T()> look, std::function<void(T)> late,
                                   const HANDLE (&ends)[2], DWORD* ended)
{
    *ended = WAIT_TIMEOUT;
    const auto answer = AskOnWorker<T>(std::move(look), std::move(late));
    if (!answer)
        return std::nullopt;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShellFolderAnswerMs);
    while (!answer->Given() && std::chrono::steady_clock::now() < giveUp)
    {
        const DWORD which = WaitForMultipleObjects(2, ends, FALSE, kEndPollMs);
        if (which == WAIT_OBJECT_0 || which == WAIT_OBJECT_0 + 1)
        {
            answer->Abandon();
            *ended = which;
            return std::nullopt;
        }
    }
    return answer->TakeNow();
}

/// The folder-watch thread: watches the folder the list switched to for its files coming and going, and
/// moves the watch of thumbnails along, until told to end. It owns all it uses: the list never waits for
/// it.
void FolderWatchLoop(const std::shared_ptr<ShellFolderWatch>& watch)
{
    HANDLE change = nullptr;
    auto closeWatch = [&change]
    {
        if (change)
            FindCloseChangeNotification(std::exchange(change, nullptr));
    };
    struct CloseOnExit
    {
        decltype(closeWatch)& close;
        ~CloseOnExit() { close(); }
    } closeOnExit{closeWatch};

    // What ends the thread's waits for a look at its folder: the list's end and the stop of its watch.
    const HANDLE ends[2] = {watch->quit, watch->stopWatch};
    // The folder watched.
    std::string path;
    for (;;)
    {
        const HANDLE objects[] = {watch->quit, watch->folderSwitch, watch->stopWatch, change};
        const DWORD which = WaitForMultipleObjects(change ? 4 : 3, objects, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0)
            return;
        if (which == WAIT_OBJECT_0 + 1)
        {
            closeWatch();
            IdListPtr folder;
            unsigned switchNumber = 0;
            {
                std::lock_guard guard(watch->lock);
                // A switch still pending when the window ended is dropped with it.
                if (!watch->list)
                    continue;
                if (watch->folder)
                    folder.reset(ILClone(watch->folder.get()));
                switchNumber = watch->switchNumber;
            }
            path = folder ? platform::shell::PathFromIDList(folder.get()) : std::string();
            if (!path.empty())
            {
                // A folder on a share that stopped answering goes unwatched rather than holding the read of
                // its items, which waits for the watch; the list's end does not wait for the look.
                DWORD ended = WAIT_TIMEOUT;
                const auto opened = AnswerUnlessEnded<HANDLE>(
                    [path] { return FindFirstChangeNotification(path.c_str(), FALSE, kWatchedChanges); },
                    [](HANDLE late)
                    {
                        if (late != INVALID_HANDLE_VALUE)
                            FindCloseChangeNotification(late);
                    },
                    ends, &ended);
                if (ended == WAIT_OBJECT_0)
                    return;
                if (ended == WAIT_OBJECT_0 + 1)
                    continue;
                if (opened && *opened != INVALID_HANDLE_VALUE)
                    change = *opened;
            }
            {
                std::lock_guard guard(watch->lock);
                if (watch->list)
                    ::PostMessage(watch->list, WM_SHELLLIST_WATCH_MOVED, switchNumber, 0);
            }
            if (!RestartThumbWatch(*watch))
                throw COSResourceException(
                    THROW_SITE_MESSAGE("Failed starting folder thumb monitoring thread"), -1);
            // The change-watch thread starts on the new folder once its items are in.
            const HANDLE filled[] = {watch->populationDone, watch->quit, watch->stopWatch};
            const DWORD event = WaitForMultipleObjects(3, filled, FALSE, INFINITE);
            if (event == WAIT_OBJECT_0 + 1)
                return;
            if (event == WAIT_OBJECT_0 + 2)
            {
                closeWatch();
                continue;
            }
            if (event != WAIT_OBJECT_0)
                throw COSResourceException(
                    THROW_SITE_MESSAGE("Folder monitoring thread failed waiting events"),
                    static_cast<int>(GetLastError()));
            WakeThumbWatch(*watch, path);
            // Only a convenience for whoever opens files by name: a folder that cannot be entered is
            // still shown. On this worker, which may wait for it within a bound, but not past the list's end.
            if (!path.empty())
            {
                DWORD ended = WAIT_TIMEOUT;
                AnswerUnlessEnded<bool>([path] { return SetCurrentDirectory(path.c_str()) != FALSE; }, {},
                                        ends, &ended);
                if (ended == WAIT_OBJECT_0)
                    return;
                if (ended == WAIT_OBJECT_0 + 1)
                    closeWatch();
            }
            continue;
        }
        if (which == WAIT_OBJECT_0 + 2)
        {
            closeWatch();
            continue;
        }
        if (which == WAIT_OBJECT_0 + 3)
        {
            {
                std::lock_guard guard(watch->lock);
                if (watch->list)
                    ::PostMessage(watch->list, WM_SHELLLIST_POPULATE, ShellListFolderChanged, 0);
            }
            WakeThumbWatch(*watch, path);
            FindNextChangeNotification(change);
            continue;
        }
        throw COSResourceException(THROW_SITE_MESSAGE("Folder monitoring thread failed waiting events"),
                                   static_cast<int>(GetLastError()));
    }
}

DWORD WINAPI FolderWatchProc(LPVOID parameter)
{
    const std::unique_ptr<std::shared_ptr<ShellFolderWatch>> watch(
        static_cast<std::shared_ptr<ShellFolderWatch>*>(parameter));
    try
    {
        FolderWatchLoop(*watch);
    }
    catch (const COSResourceException& error)
    {
        return static_cast<DWORD>(error.GetErrorCode());
    }
    catch (const std::exception&)
    {
        return 0;
    }
    return 0;
}

} // namespace

CShellListCtrl::CShellListCtrl(CExplorerMediator* mediator)
    : m_pMediator(mediator), m_hResources(AppResourceInstance()),
      m_cacheWriter(std::make_unique<platform::shell::ThumbnailWriter>(kCacheWriteCapacity))
{
    m_pDropTarget = new (std::nothrow) CDropTarget(this);
    if (!m_pDropTarget)
        throw COutOfMemoryException(THROW_SITE_MESSAGE("Cannot allocate OLE drop target object"));
    try
    {
        CreateSignals();
        m_modified = std::make_shared<ShellModifiedNames>();
        m_watch = std::make_shared<ShellFolderWatch>(m_modified);
        if (!m_watch->Made())
            throw COSResourceException(THROW_SITE_MESSAGE("Cannot create all watch events"),
                                       static_cast<int>(GetLastError()));
        auto* shared = new std::shared_ptr<ShellFolderWatch>(m_watch);
        m_hWatchThread = CreateThread(nullptr, 0, FolderWatchProc, shared, 0, nullptr);
        if (!m_hWatchThread)
        {
            delete shared;
            throw COSResourceException(THROW_SITE_MESSAGE("Failed starting folder monitoring thread"), -1);
        }
        if (!StartThumbWatch(*m_watch))
            throw COSResourceException(THROW_SITE_MESSAGE("Failed starting folder thumb monitoring thread"),
                                       -1);
    }
    catch (const COSResourceException& error)
    {
        // The object never comes to be: its threads are told to end, and own what they use.
        if (m_watch)
        {
            SetEvent(m_watch->quit);
            EndThumbWatch(*m_watch);
        }
        if (m_hWatchThread)
            CloseHandle(std::exchange(m_hWatchThread, nullptr));
        CloseSignals();
        delete std::exchange(m_pDropTarget, nullptr);
        throw COSResourceException(error);
    }
}

CShellListCtrl::~CShellListCtrl()
{
    // The items' records and the watch are let go by this class's handlers, gone once the base destructors
    // run.
    if (GetSafeHwnd())
        DestroyWindow();
    // The watch threads are told to end and never waited for: a folder that stopped answering may hold
    // them, and they own what they use.
    SetEvent(m_watch->quit);
    if (m_hWatchThread)
        CloseHandle(std::exchange(m_hWatchThread, nullptr));
    EndThumbWatch(*m_watch);
    EndGenerators();
    CloseSignals();
    delete[] std::exchange(m_pwszToolTip, nullptr);
    delete[] std::exchange(m_pszToolTip, nullptr);
    delete std::exchange(m_pDropTarget, nullptr);
    FreeShellItemData(std::exchange(m_pCurrentFolder, nullptr));
}

void CShellListCtrl::CreateSignals()
{
    m_hThumbnailComplete = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    if (!m_hThumbnailComplete)
        throw COSResourceException(THROW_SITE_MESSAGE("Cannot create <Thumbnail complete> event"),
                                   static_cast<int>(GetLastError()));
}

void CShellListCtrl::CloseSignals()
{
    if (m_hThumbnailComplete)
        CloseHandle(std::exchange(m_hThumbnailComplete, nullptr));
}

void CShellListCtrl::InitializeCtrl()
{
    if (!m_thumbnails.GetSafeHandle())
        m_thumbnails.Create(ShellThumbWidth, ShellThumbHeight, ILC_COLOR24, 0, 10);
    ReplaceShownFolder(nullptr);
    m_bInitialized = 1;
    {
        std::lock_guard guard(m_watch->lock);
        m_watch->list = m_hWnd;
    }
    // The stop of a window before, should the thread not have seen it yet, does not stop this one's watch.
    ResetEvent(m_watch->stopWatch);
    CRect client;
    GetClientRect(&client);
    const int a = (client.Width() - ShellThumbWidth) / 4;
    SetIconSpacing(a + 98, a + 88);
    if (m_pDropTarget)
        m_pDropTarget->Register(this);
}

void CShellListCtrl::ReplaceShownFolder(tagTShellItemData* folder)
{
    FreeShellItemData(std::exchange(m_pCurrentFolder, folder));
}

void CShellListCtrl::AdjustIconSpacing()
{
    CRect client;
    GetClientRect(&client);
    const int a = (client.Width() - ShellThumbWidth) / 8;
    SetIconSpacing(a + 98, 2 * a + 86);
}

void CShellListCtrl::SetMaxNameLength(int length)
{
    m_nMaxNameLength = length;
}

LRESULT CShellListCtrl::ShowFolder(tagTShellItemData* folder)
{
    return SendMessage(WM_SHELLLIST_POPULATE, ShellListShowFolder, reinterpret_cast<LPARAM>(folder));
}

LPITEMIDLIST CShellListCtrl::GetFolderPIDL()
{
    if (!m_pCurrentFolder)
        throw CUserInterfaceException(THROW_SITE_MESSAGE("Control partially initialized"));
    return ILCombine(m_pCurrentFolder->pidlParent, m_pCurrentFolder->pidlRelative);
}

CString CShellListCtrl::GetFolderPath(tagTShellItemData* folder)
{
    if (!m_bInitialized)
        return {};
    const tagTShellItemData* record = folder ? folder : m_pCurrentFolder;
    if (!record)
        throw CUserInterfaceException(THROW_SITE_MESSAGE("Control partially initialized"));
    return CString(platform::shell::PathFromIDList(AbsoluteIdListOf(record).get()).c_str());
}

CString CShellListCtrl::GetCurrentFolderPath()
{
    if (!m_bInitialized || !m_pCurrentFolder)
        return {};
    return GetFolderPath(nullptr);
}

CString CShellListCtrl::GetItemPath(int index)
{
    if (index < 0 || index >= GetItemCount())
        return {};
    const tagTShellItemData* record = RecordOf(static_cast<LPARAM>(GetItemData(index)));
    if (!record)
        return {};
    return CShellClass::GetParsingName(record->pFolder, record->pidlRelative);
}

std::vector<CString> CShellListCtrl::GetSelectedPaths()
{
    std::vector<CString> paths;
    for (int index = GetNextItem(-1, LVNI_SELECTED); index >= 0; index = GetNextItem(index, LVNI_SELECTED))
        paths.push_back(GetItemPath(index));
    return paths;
}

int CShellListCtrl::FindItem(const char* path, const std::set<int>* among)
{
    if (!path)
        return -1;
    // Names that differ only by case are different files here.
    if (among)
    {
        for (const int index : *among)
            if (GetItemPath(index) == path)
                return index;
        return -1;
    }
    int first = -1;
    const auto [begin, end] = m_itemsByPath.equal_range(path);
    for (auto known = begin; known != end; ++known)
    {
        LVFINDINFO find{};
        find.flags = LVFI_PARAM;
        find.lParam = reinterpret_cast<LPARAM>(known->second);
        const int index = CListCtrl::FindItem(&find);
        if (index >= 0 && (first < 0 || index < first))
            first = index;
    }
    return first;
}

void CShellListCtrl::RememberItemPath(tagTShellItemData* record)
{
    // A record freed without its deletion being reported may have left its address behind.
    ForgetItemPath(record);
    ReleaseItemImage(record);
    try
    {
        std::string path = CShellClass::GetParsingName(record->pFolder, record->pidlRelative).GetString();
        m_itemsByPath.emplace(path, record);
        m_pathOfItem.emplace(record, std::move(path));
    }
    catch (const CShellException&)
    {
        // An item without a parsing name is found by no path.
    }
}

void CShellListCtrl::ForgetItemPath(tagTShellItemData* record)
{
    const auto known = m_pathOfItem.find(record);
    if (known == m_pathOfItem.end())
        return;
    const auto [begin, end] = m_itemsByPath.equal_range(known->second);
    for (auto entry = begin; entry != end; ++entry)
        if (entry->second == record)
        {
            m_itemsByPath.erase(entry);
            break;
        }
    m_pathOfItem.erase(known);
}

int CShellListCtrl::SelectAll(BOOL select)
{
    const int count = GetItemCount();
    for (int index = 0; index < count; ++index)
        SetItemState(index, select ? LVIS_SELECTED : 0, LVIS_SELECTED);
    return count;
}

void CShellListCtrl::ClearSelection()
{
    for (int index = GetNextItem(-1, LVNI_SELECTED); index >= 0; index = GetNextItem(index, LVNI_SELECTED))
        SetItemState(index, 0, LVIS_SELECTED);
}

int CShellListCtrl::InsertListViewItem(IShellFolder* folder, LPCITEMIDLIST folderList, LPITEMIDLIST child,
                                       char* name)
{
    std::string label(name ? name : "");
    // Compared as unsigned, so that -1 sets no limit.
    const auto limit = static_cast<unsigned>(m_nMaxNameLength);
    if (limit != 0 && limit < Utf8Length(label))
        label = label.substr(0, Utf8Prefix(label, limit - 1)) + "...";

    auto* record = new (std::nothrow) tagTShellItemData;
    if (!record)
    {
        ILFree(child);
        throw COutOfMemoryException(THROW_SITE_MESSAGE("Cannot allocate list item data"));
    }
    record->pFolder = folder;
    if (folder)
        folder->AddRef();
    record->pidlRelative = child;
    record->pidlParent = folderList ? ILClone(folderList) : nullptr;

    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = GetItemCount();
    item.pszText = label.data();
    item.iImage = I_IMAGECALLBACK;
    item.lParam = reinterpret_cast<LPARAM>(record);
    const int index = InsertItem(&item);
    if (index < 0)
    {
        FreeShellItemData(record);
        return index;
    }
    RememberItemPath(record);
    return index;
}

void CShellListCtrl::RemoveAllItemsAndImages()
{
    const int released = GetItemCount();
    DeleteAllItems();
    if (m_thumbnails.GetSafeHandle())
        m_thumbnails.Remove(-1);
    ForgetItemImages();
    // The heap keeps what a large folder freed for later use; the folder left gives it back at once.
    if (released >= kLargeFolderItems)
        HeapCompact(GetProcessHeap(), 0);
    for (const int type : {LVSIL_NORMAL, LVSIL_SMALL, LVSIL_STATE})
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(type), 0);
    const HIMAGELIST system = CShellClass::GetSystemImageList(TRUE);
    SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(m_thumbnails.GetSafeHandle()));
    SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(system));
    SendMessage(LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(system));
}

void CShellListCtrl::LVPopulateFiles(tagTShellItemData* folder)
{
    if (!folder)
        throw CNullPointerException(
            THROW_SITE_MESSAGE("No item data received for populating the list control"));
    const IdListPtr folderList = AbsoluteIdListOf(folder);
    const bool merge =
        m_pCurrentFolder && ILIsEqual(folderList.get(), AbsoluteIdListOf(m_pCurrentFolder).get());
    if (merge && m_population)
    {
        // The folder is being read already; one more read follows, so that a change made while it reads
        // is not lost.
        m_bRefreshAgain = true;
        return;
    }
    const unsigned number = ++m_lastPopulation;
    // A read asked again for the population before has nothing left to read.
    KillTimer(kRereadTimer);
    m_population = TPopulation{number, merge, false};
    m_bRefreshAgain = false;
    // A folder read afresh is asked for its items' marks again; a look still hanging on the one before
    // keeps its own mailbox.
    m_markReads = std::make_shared<MarkReads>();
    if (merge)
    {
        // The items shown stay until the read answers; then those still on disk stay as they are.
        StartPopulationRead();
        return;
    }
    m_marks.clear();

    // The folder-watch thread watches the new folder before its files are read, so that a change made
    // while or right after they are read is not lost: it posts WM_SHELLLIST_WATCH_MOVED once it does, and
    // the read starts then. It waits for the population's end, which a later switch brings as well.
    ReleaseWatchWait();
    ReplaceShownFolder(CopyRecord(folder));
    {
        std::lock_guard guard(m_watch->lock);
        m_watch->folder = AbsoluteIdListOf(m_pCurrentFolder);
        m_watch->switchNumber = number;
    }
    SetEvent(m_watch->folderSwitch);
    FreeQueuedJobs();
    // The folder left no longer costs the disk: its thumbnails not written yet are dropped.
    if (m_cacheWriter)
        m_cacheWriter->Cancel();
    m_mirrorThumbnails = -1;
    RemoveAllItemsAndImages();
    if (m_pMediator)
        m_pMediator->OnExplorerEvent(EXN_FOLDER_CHANGED, 0, 0);
    // A watch thread that has ended will never say so: the folder is read at once, unwatched.
    if (!m_hWatchThread || WaitForSingleObject(m_hWatchThread, 0) == WAIT_OBJECT_0)
        StartPopulationRead();
    Invalidate();
}

void CShellListCtrl::StartPopulationRead()
{
    if (!m_population)
        return;
    m_population->started = true;
    const unsigned number = m_population->number;
    CShellClass::ReadFolderOnUiThread(m_pCurrentFolder, SHCONTF_NONFOLDERS, 0, WhileWindowIsThere(this),
                                      [this, number](std::shared_ptr<TShellFolderRead> read)
                                      { FillFromRead(number, read); });
}

LRESULT CShellListCtrl::OnWatchMoved(WPARAM wParam, LPARAM)
{
    m_bWatchWaitsForFill = true;
    const auto number = static_cast<unsigned>(wParam);
    if (m_population && m_population->number == number)
    {
        if (!m_population->started)
            StartPopulationRead();
        return 0;
    }
    // The switch was replaced by a later one: the watch goes on to that.
    ReleaseWatchWait();
    return 0;
}

void CShellListCtrl::OnTimer(UINT_PTR id)
{
    if (id != kRereadTimer)
    {
        Default();
        return;
    }
    KillTimer(kRereadTimer);
    if (m_population && !m_population->started)
        StartPopulationRead();
}

void CShellListCtrl::ReleaseWatchWait()
{
    if (std::exchange(m_bWatchWaitsForFill, false))
        SetEvent(m_watch->populationDone);
}

void CShellListCtrl::FillFromRead(unsigned number, const std::shared_ptr<TShellFolderRead>& read)
{
    // A later population replaced this one: its read is of no use any more.
    if (!m_population || m_population->number != number || !read)
        return;
    if (read->hr == HRESULT_FROM_WIN32(ERROR_NOT_READY))
    {
        // The folder's volume did not answer in time: a share that stopped, or one that a busy machine
        // could not hear in time. The list keeps what it shows, says it reads, and asks again until the
        // volume answers, rather than calling a folder that is there unreadable.
        m_population->started = false;
        if (SetTimer(kRereadTimer, kRereadMs, nullptr) != 0)
            return;
    }
    const bool merge = m_population->merge;
    m_population.reset();
    SetRedraw(FALSE);
    try
    {
        FillItems(*read, merge);
        SortItems(CompareItems, 0);
        OrderQueuedJobsByItems();
    }
    catch (const CShellException& error)
    {
        if (m_pMediator)
            m_pMediator->OnExplorerEvent(EXN_FOLDER_ERROR, static_cast<WPARAM>(error.GetHResult()), 0);
    }
    catch (const std::exception&)
    {
        // The list keeps what was inserted before the failure.
    }
    if (!merge)
        ReleaseWatchWait();
    SetRedraw(TRUE);
    Invalidate();
    UpdateWindow();
    if (m_pMediator)
        m_pMediator->OnExplorerEvent(EXN_FOLDER_FILLED, 0, 0);
    if (std::exchange(m_bRefreshAgain, false) && m_pCurrentFolder)
    {
        try
        {
            LVPopulateFiles(m_pCurrentFolder);
        }
        catch (const std::exception&)
        {
            // The next change or refresh reads the folder again.
        }
    }
}

void CShellListCtrl::FillItems(TShellFolderRead& read, bool merge)
{
    const IdListPtr folderList = AbsoluteIdListOf(m_pCurrentFolder);
    const ComPtr<IShellFolder> shellFolder = read.folder;
    const std::string failedEnumerating = THROW_SITE_MESSAGE("Failed enumerating all folder items");
    // The next child the owner lets the list show; false at the end of what was read.
    std::size_t nextChild = 0;
    auto nextShown = [&](IdListPtr& next)
    {
        while (nextChild < read.children.size())
        {
            IdListPtr& child = read.children[nextChild++].list;
            if (!m_pMediator ||
                !m_pMediator->FilterShellItem(shellFolder.Get(), folderList.get(), child.get()))
            {
                next = std::move(child);
                return true;
            }
        }
        next.reset();
        if (read.failedAt == TShellFolderRead::EStep::Next)
            throw CShellException(failedEnumerating, read.hr);
        return false;
    };
    if (merge)
    {
        // The folder shown went away or cannot be read any more: nothing of it is left to show.
        if (!shellFolder || read.failedAt == TShellFolderRead::EStep::Enumerate || read.hr == S_FALSE)
        {
            FreeQueuedJobs();
            RemoveAllItemsAndImages();
            return;
        }

        // The items still on disk stay as they are (thumbnail, selection); the others are left here.
        std::set<int> vanished;
        std::unordered_map<std::string, std::vector<int>> byPath;
        const int count = GetItemCount();
        for (int index = 0; index < count; ++index)
        {
            vanished.insert(index);
            byPath[std::string(static_cast<LPCTSTR>(GetItemPath(index)))].push_back(index);
        }
        const int scroll = ::GetScrollPos(m_hWnd, SB_VERT);
        for (IdListPtr owned; nextShown(owned);)
        {
            const LPCITEMIDLIST child = owned.get();
            // File names differ by case on Linux, so the match is exact.
            const CString path = CShellClass::GetParsingName(shellFolder.Get(), child);
            const auto known = byPath.find(std::string(static_cast<LPCTSTR>(path)));
            if (known != byPath.end() && !known->second.empty())
            {
                vanished.erase(known->second.front());
                known->second.erase(known->second.begin());
                continue;
            }
            const TaskText name = DisplayName(shellFolder.Get(), child);
            const int index =
                InsertListViewItem(shellFolder.Get(), folderList.get(), owned.release(), name.get());
            if (index < 0)
                continue;
            QueueThumbJob(shellFolder.Get(), RecordOf(static_cast<LPARAM>(GetItemData(index)))->pidlRelative,
                          0, index);
            if (ThumbnailsIdle())
                GetNextThumbnailAsync();
        }
        DropQueuedJobsOf(vanished);
        for (auto index = vanished.rbegin(); index != vanished.rend(); ++index)
            DeleteItem(*index);
        Scroll(CSize(0, scroll - ::GetScrollPos(m_hWnd, SB_VERT)));
        return;
    }

    if (!shellFolder)
        throw CShellException(THROW_SITE_MESSAGE("Cannot get IShellFolder interface for the selected item"),
                              read.hr);
    if (read.failedAt == TShellFolderRead::EStep::Enumerate)
        throw CShellException(THROW_SITE_MESSAGE("Cannot enumerate folder objects"), read.hr);
    if (read.hr == S_FALSE)
        return;

    const HCURSOR cursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    const bool visible = (GetStyle() & WS_VISIBLE) != 0;
    if (visible)
        ShowWindow(SW_HIDE);
    auto endFill = [&]
    {
        GetNextThumbnailAsync();
        if (visible)
            ShowWindow(SW_SHOW);
        SetCursor(cursor);
    };
    try
    {
        for (IdListPtr owned; nextShown(owned);)
        {
            const TaskText name = DisplayName(shellFolder.Get(), owned.get());
            const int index =
                InsertListViewItem(shellFolder.Get(), folderList.get(), owned.release(), name.get());
            if (index >= 0)
                QueueThumbJob(shellFolder.Get(),
                              RecordOf(static_cast<LPARAM>(GetItemData(index)))->pidlRelative, 0, index);
        }
    }
    catch (...)
    {
        endFill();
        throw;
    }
    endFill();
    EnsureVisible(0, FALSE);
}

int CALLBACK CShellListCtrl::CompareItems(LPARAM first, LPARAM second, LPARAM)
{
    const tagTShellItemData* a = RecordOf(first);
    const tagTShellItemData* b = RecordOf(second);
    if (!a || !b)
        return 0;
    // Both names come from the first item's folder: every item of the list lies in the same one.
    const std::string firstName = NameOrEmpty(a->pFolder, a->pidlRelative);
    const std::string secondName = NameOrEmpty(a->pFolder, b->pidlRelative);
    return CompareNames(firstName.c_str(), secondName.c_str());
}

LRESULT CShellListCtrl::OnPopulate(WPARAM wParam, LPARAM lParam)
{
    // This population covers every request still waiting.
    MSG pending;
    while (PeekMessage(&pending, m_hWnd, WM_SHELLLIST_POPULATE, WM_SHELLLIST_POPULATE, PM_REMOVE))
    {
        if (pending.message == WM_QUIT)
        {
            PostQuitMessage(static_cast<int>(pending.wParam));
            if (wParam == ShellListFolderChanged)
                return 0;
            break;
        }
    }
    if (!m_pMediator || !m_pMediator->IsReady())
        return 1;
    tagTShellItemData* folder = m_pCurrentFolder;
    if (wParam == ShellListShowFolder && lParam)
        folder = RecordOf(lParam);
    // A refresh before any folder was shown has nothing to refresh.
    if (!folder)
        return 1;

    try
    {
        LVPopulateFiles(folder);
    }
    catch (const CShellException& error)
    {
        m_pMediator->OnExplorerEvent(EXN_FOLDER_ERROR, static_cast<WPARAM>(error.GetHResult()), 0);
    }
    return 0;
}

namespace
{
/// The item state that shows the marks of `attributes`; false when there is none. Each mark replaces the
/// one before: of a ghosted link only the link shows.
bool MarkState(SFGAOF attributes, UINT& state, UINT& stateMask)
{
    bool any = false;
    if (attributes & SFGAO_GHOSTED)
    {
        state = LVIS_CUT;
        stateMask = LVIS_CUT;
        any = true;
    }
    if (attributes & SFGAO_LINK)
    {
        state = INDEXTOOVERLAYMASK(2);
        stateMask = LVIS_OVERLAYMASK;
        any = true;
    }
    if (attributes & SFGAO_SHARE)
    {
        state = INDEXTOOVERLAYMASK(1);
        stateMask = LVIS_OVERLAYMASK;
        any = true;
    }
    return any;
}
} // namespace

void CShellListCtrl::OnGetDispInfo(NMHDR* header, LRESULT* result)
{
    auto* info = reinterpret_cast<NMLVDISPINFO*>(header);
    *result = 0;
    const tagTShellItemData* record = RecordOf(info->item.lParam);
    if (!record)
        record = RecordOf(static_cast<LPARAM>(GetItemData(info->item.iItem)));
    // The item whose thumbnail is being put in place keeps the callback image until then.
    if (!(info->item.mask & LVIF_IMAGE) || !record || !m_thumbnails.GetSafeHandle() ||
        record == m_pResultRecord)
        return;

    // The item's shell icon, centred on a thumbnail-sized picture, until its thumbnail is made.
    CClientDC clientDc(this);
    CDC dc;
    dc.CreateCompatibleDC(&clientDc);
    CBitmap picture;
    picture.CreateCompatibleBitmap(&clientDc, ShellThumbWidth, ShellThumbHeight);
    CBitmap* old = dc.SelectObject(&picture);
    const CRect whole(0, 0, ShellThumbWidth, ShellThumbHeight);
    dc.FillSolidRect(&whole, GetSysColor(COLOR_WINDOW));
    // The icon comes from the file's name alone: painting never waits on a disk that may not answer.
    const auto known = m_pathOfItem.find(record);
    SHFILEINFO file{};
    if (known != m_pathOfItem.end() &&
        SHGetFileInfo(known->second.c_str(), FILE_ATTRIBUTE_NORMAL, &file, sizeof file,
                      SHGFI_ICON | SHGFI_USEFILEATTRIBUTES) &&
        file.hIcon)
    {
        const int cx = GetSystemMetrics(SM_CXICON);
        const int cy = GetSystemMetrics(SM_CYICON);
        DrawIconEx(dc.GetSafeHdc(), (ShellThumbWidth - cx) / 2, (ShellThumbHeight - cy) / 2, file.hIcon, cx,
                   cy, 0, nullptr, DI_NORMAL);
        DestroyIcon(file.hIcon);
    }
    CBrush frame(GetSysColor(COLOR_BTNFACE));
    dc.FrameRect(&whole, &frame);
    dc.SelectObject(old);

    info->item.iImage = PlaceItemImage(record, &picture, true);
    info->item.mask |= LVIF_DI_SETITEM;
    // An item whose picture was given up while it was out of view has it read again from the disk.
    RequeueThumbnailOf(info->item.iItem, record);

    // The marks need a look at the file, asked on a worker; until it answers the item shows none, and the
    // answer sets them.
    if (known == m_pathOfItem.end())
        return;
    const auto marks = m_marks.find(known->second);
    if (marks == m_marks.end())
    {
        AskMarks(record, known->second);
        return;
    }
    UINT state = 0;
    UINT stateMask = 0;
    if (MarkState(marks->second, state, stateMask))
    {
        info->item.mask |= LVIF_STATE;
        info->item.state = state;
        info->item.stateMask = stateMask;
    }
}

struct CShellListCtrl::MarkReads
{
    struct TAsk
    {
        ComPtr<IShellFolder> folder;
        std::shared_ptr<ITEMIDLIST> child;
        std::string path;
    };
    std::mutex lock;
    std::deque<TAsk> asks;
    bool running = false;
    std::vector<std::pair<std::string, SFGAOF>> answers;
    /// The paths asked through this mailbox; user-interface thread only.
    std::unordered_set<std::string> asked;
};

void CShellListCtrl::AskMarks(const tagTShellItemData* record, const std::string& path)
{
    if (!record->pFolder || !m_markReads || !m_markReads->asked.insert(path).second)
        return;
    const std::shared_ptr<MarkReads> reads = m_markReads;
    std::shared_ptr<ITEMIDLIST> child(ILClone(record->pidlRelative), [](LPITEMIDLIST list) { ILFree(list); });
    if (!child)
        return;
    {
        std::lock_guard held(reads->lock);
        reads->asks.push_back({ComPtr<IShellFolder>(record->pFolder), std::move(child), path});
        if (reads->running)
            return;
        reads->running = true;
    }
    // One worker per mailbox: a folder that stopped answering holds one thread, not one per item drawn.
    const HWND list = m_hWnd;
    const bool started = platform::RunDetached(
        [reads, list]
        {
            for (;;)
            {
                MarkReads::TAsk ask;
                {
                    std::lock_guard held(reads->lock);
                    if (reads->asks.empty())
                    {
                        reads->running = false;
                        return;
                    }
                    ask = std::move(reads->asks.front());
                    reads->asks.pop_front();
                }
                SFGAOF found = SFGAO_GHOSTED | SFGAO_LINK | SFGAO_SHARE;
                LPCITEMIDLIST items[] = {ask.child.get()};
                if (FAILED(ask.folder->GetAttributesOf(1, items, &found)))
                    continue;
                {
                    std::lock_guard held(reads->lock);
                    reads->answers.emplace_back(std::move(ask.path), found);
                }
                // A list that went meanwhile gets nothing: the answer goes with the mailbox.
                ::PostMessage(list, WM_SHELLLIST_MARKS_READ, 0, 0);
            }
        });
    if (!started)
    {
        // No thread to spare: the items show no marks, and a folder read afresh asks again.
        std::lock_guard held(reads->lock);
        reads->asks.clear();
        reads->running = false;
    }
}

LRESULT CShellListCtrl::OnMarksRead(WPARAM, LPARAM)
{
    if (!m_markReads)
        return 0;
    std::vector<std::pair<std::string, SFGAOF>> answers;
    {
        std::lock_guard held(m_markReads->lock);
        answers.swap(m_markReads->answers);
    }
    for (auto& [path, found] : answers)
    {
        m_marks[path] = found;
        UINT state = 0;
        UINT stateMask = 0;
        if (!MarkState(found, state, stateMask))
            continue;
        const auto [first, last] = m_itemsByPath.equal_range(path);
        for (auto at = first; at != last; ++at)
        {
            LVFINDINFO find{};
            find.flags = LVFI_PARAM;
            find.lParam = reinterpret_cast<LPARAM>(at->second);
            const int index = CListCtrl::FindItem(&find);
            if (index >= 0)
                SetItemState(index, state, stateMask);
        }
    }
    return 0;
}

void CShellListCtrl::OnNMCustomdraw(NMHDR* header, LRESULT* result)
{
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
    *result = CDRF_DODEFAULT;
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
    {
        *result = CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        return;
    }
    if (draw->nmcd.dwDrawStage == CDDS_POSTPAINT)
    {
        // A folder being read shows so until its items come.
        if (IsReading() && GetItemCount() == 0)
        {
            const CString text = ReadingText();
            CRect client;
            GetClientRect(&client);
            client.DeflateRect(4, 8);
            CDC* dc = CDC::FromHandle(draw->nmcd.hdc);
            const int saved = dc->SaveDC();
            dc->SetBkMode(TRANSPARENT);
            dc->SetTextColor(GetSysColor(COLOR_GRAYTEXT));
            dc->DrawText(text, &client, DT_CENTER | DT_TOP | DT_SINGLELINE);
            dc->RestoreDC(saved);
        }
        return;
    }
    if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT)
        return;

    const int index = static_cast<int>(draw->nmcd.dwItemSpec);
    LVITEM item{};
    item.mask = LVIF_IMAGE | LVIF_STATE;
    item.iItem = index;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    if (!GetItem(&item))
        throw CUserInterfaceException(THROW_SITE_MESSAGE("Failed getting item information"));
    TouchItemImage(RecordOf(static_cast<LPARAM>(draw->nmcd.lItemlParam)), item.iImage);
    const auto images = reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, LVSIL_NORMAL));
    if (!images)
        return;

    CDC* dc = CDC::FromHandle(draw->nmcd.hdc);
    const int saved = dc->SaveDC();
    CRect icon;
    GetItemRect(index, &icon, LVIR_ICON);
    int width = 0;
    int height = 0;
    ImageList_GetIconSize(images, &width, &height);
    const int x = icon.left + std::max(0, icon.Width() - width) / 2;
    const int y = icon.top + std::max(0, icon.Height() - height) / 2;
    if (item.iImage >= 0)
        ImageList_DrawEx(images, item.iImage, dc->GetSafeHdc(), x, y, 0, 0, CLR_NONE, CLR_NONE, ILD_NORMAL);

    CRect label;
    GetItemRect(index, &label, LVIR_LABEL);
    label.bottom = label.top + kLabelHeight;
    const bool focused = ::GetFocus() == m_hWnd;
    const COLORREF back = GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
    const COLORREF text = GetSysColor(focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    const CString name = GetItemText(index, 0);
    dc->SetBkMode(TRANSPARENT);
    if (item.state & LVIS_SELECTED)
    {
        if (focused || (GetStyle() & LVS_SHOWSELALWAYS))
        {
            dc->FillSolidRect(&label, back);
            CPen pen(PS_SOLID, 3, back);
            dc->SelectObject(&pen);
            const POINT frame[] = {{x + 1, y + 1},
                                   {x + width - 2, y + 1},
                                   {x + width - 2, y + height - 2},
                                   {x + 1, y + height - 2},
                                   {x + 1, y + 1}};
            dc->Polyline(frame, 5);
            dc->SetTextColor(text);
        }
        dc->DrawText(name, &label, DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS);
    }
    else
    {
        dc->FillSolidRect(&label, RGB(255, 255, 255));
        dc->DrawText(name, &label, DT_CENTER | DT_WORDBREAK | DT_END_ELLIPSIS);
    }
    dc->RestoreDC(saved);
    *result = CDRF_SKIPDEFAULT;
}

void CShellListCtrl::OnDblClick(NMHDR* header, LRESULT* result)
{
    const auto* activate = reinterpret_cast<NMITEMACTIVATE*>(header);
    *result = 0;
    LVHITTESTINFO hit{};
    hit.pt = activate->ptAction;
    if (HitTest(&hit) >= 0 && (hit.flags & LVHT_ONITEM) && m_pMediator)
        m_pMediator->OpenItem(RecordOf(static_cast<LPARAM>(GetItemData(hit.iItem))));
}

BOOL CShellListCtrl::OnDeleteItem(NMHDR* header, LRESULT* result)
{
    const auto* item = reinterpret_cast<NMLISTVIEW*>(header);
    ForgetItemPath(RecordOf(item->lParam));
    ReleaseItemImage(RecordOf(item->lParam));
    FreeShellItemData(RecordOf(item->lParam));
    *result = 0;
    // The owner hears of it too: what it offers for the list's items follows their going.
    return FALSE;
}

void CShellListCtrl::OnLButtonDown(UINT flags, CPoint point)
{
    if (flags & MK_SHIFT)
    {
        const int hit = HitTest(point);
        if (hit < 0)
        {
            Default();
            return;
        }
        SetFocus();
        int anchor = GetNextItem(-1, LVNI_SELECTED);
        if (anchor < 0)
            anchor = 0;
        const int low = std::min(anchor, hit);
        const int high = std::max(anchor, hit);
        SetRedraw(FALSE);
        const int count = GetItemCount();
        for (int index = 0; index < count; ++index)
            SetItemState(index, (index >= low && index <= high) ? LVIS_SELECTED : 0, LVIS_SELECTED);
        SetRedraw(TRUE);
        EnsureVisible(high, TRUE);
        return;
    }
    UINT where = 0;
    const int hit = HitTest(point, &where);
    if (hit >= 0 && (where & LVHT_ONITEMLABEL))
    {
        CRect label;
        GetItemRect(hit, &label, LVIR_LABEL);
        if (point.y > label.top + kLabelHeight)
        {
            if (!(flags & MK_CONTROL))
                SetItemState(hit, 0, LVIS_SELECTED);
            if (hit + 2 < GetItemCount())
                SetItemState(hit + 2, LVIS_SELECTED, LVIS_SELECTED);
            return;
        }
    }
    Default();
}

void CShellListCtrl::OnDestroy()
{
    if (m_pDropTarget)
        m_pDropTarget->Revoke();
    m_bInitialized = 0;
    // The watch threads are told the window goes and are not waited for: the folder-watch thread posts
    // nothing and starts no watch after this, and the change-watch thread ends. The names it posted that
    // the window will never handle are freed here.
    {
        std::lock_guard guard(m_watch->lock);
        m_watch->list = nullptr;
    }
    SetEvent(m_watch->stopWatch);
    EndThumbWatch(*m_watch);
    EndGenerators();
    MSG pending;
    while (::PeekMessage(&pending, m_hWnd, WM_SHELLLIST_FILE_MODIFIED, WM_SHELLLIST_FILE_MODIFIED, PM_REMOVE))
        delete[] reinterpret_cast<char*>(pending.lParam);
    if (m_modified)
        m_modified->Clear();

    // A read on its way finds no one to fill.
    m_population.reset();
    m_bRefreshAgain = false;
    Default();
    m_itemsByPath.clear();
    m_pathOfItem.clear();
    ForgetItemImages();
    for (const int type : {LVSIL_STATE, LVSIL_SMALL, LVSIL_NORMAL})
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(type), 0);
    m_thumbnails.DeleteImageList();
    ReplaceShownFolder(nullptr);
}
