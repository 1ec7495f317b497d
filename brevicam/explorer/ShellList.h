#pragma once

#include "brevicam/explorer/ExplorerMediator.h"
#include "brevicam/explorer/ThumbnailGenerator.h"
#include "platform/listview/ImageList.h"
#include "platform/menu/Menu.h"
#include "platform/shell/DragDrop.h"
#include "platform/shell/ItemIdList.h"
#include "platform/shell/ShellFolder.h"
#include "platform/win/CString.h"
#include "platform/win/Sync.h"
#include "platform/window/WinUser.h"
#include "shared/faldra/SkinListCtrl.h"

#include <queue>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::shell
{
class ThumbnailWriter;
}

struct TShellFolderRead;

struct IContextMenu2;
/// The watch threads' state and the names they reported (ShellListWatch.h).
struct ShellFolderWatch;
struct ShellModifiedNames;
struct IContextMenu3;
struct IExtractImage;

/// wParam ShellListShowFolder with the record of the folder to show (null: the current folder), or
/// ShellListFolderChanged with 0 when the shown folder changed on disk.
constexpr UINT WM_SHELLLIST_POPULATE = WM_USER + 256;
/// wParam the generator thread's id, lParam its tagTThumbInfo (with or without a bitmap, its result in
/// hrResult).
constexpr UINT WM_SHELLLIST_THUMBNAIL_DONE = WM_USER + 272;
/// lParam the modified file's name relative to the shown folder, a new[] char buffer the handler frees.
constexpr UINT WM_SHELLLIST_FILE_MODIFIED = WM_USER + 288;
/// Posted by a tooltip's read of a file when it has its answer; the answers wait in the list's mailbox.
constexpr UINT WM_SHELLLIST_TIP_READ = WM_USER + 304;
/// Posted by the look at items' marks (link, hidden, share) when it has answers; they wait in the list's
/// mailbox.
constexpr UINT WM_SHELLLIST_MARKS_READ = WM_USER + 328;
/// Posted by the folder-watch thread once it watches the folder switched to (or gave up on it); wParam the
/// number of that switch. The read of the folder's items starts then.
constexpr UINT WM_SHELLLIST_WATCH_MOVED = WM_USER + 344;

constexpr WPARAM ShellListShowFolder = 256;
constexpr WPARAM ShellListFolderChanged = 512;

/// The thumbnail pictures the list draws its items with.
constexpr int ShellThumbWidth = 100;
constexpr int ShellThumbHeight = 90;

/// One thumbnail job: made on the user-interface thread, owned by the generator thread while it makes it
/// (from the start of its making to the posting of its result), by the list otherwise.
struct tagTThumbInfo
{
    /// Orders the job queue so that the smallest priority comes out first.
    struct CComp
    {
        bool operator()(const tagTThumbInfo* a, const tagTThumbInfo* b) const;
    };

    ~tagTThumbInfo();

    /// The file's folder (one reference held) and the file's name in it, from which the generator makes the
    /// extractor: making it looks at the file, which may lie on a file system that stopped answering.
    IShellFolder* pFolder = nullptr;
    LPITEMIDLIST pidlChild = nullptr;
    /// The folder's image extractor for the file, once the generator made it; one reference held.
    IExtractImage* pExtractor = nullptr;
    /// The list that receives the result.
    HWND hwndTarget = nullptr;
    /// The finished thumbnail; null until the generator made one.
    HBITMAP hBitmap = nullptr;
    /// -1 for a refresh the owner asked for, the item's index for a population, INT_MAX for modified
    /// files and retries.
    int nPriority = 0;
    /// 0 for populations and refreshes, 1 for modified files; one more on every retry.
    int nRetryCount = 0;
    /// The file's full path; identifies the item.
    std::string path;

    // Ending a running job early (ShellListThumbs.cpp).
    /// Manual-reset event, made when the job starts, that the list sets to end its generator at once.
    HANDLE hCancel = nullptr;
    /// The kernel's id of the generator thread while it runs (0 before): the converter is its child.
    std::atomic<int> generatorThread{0};

    // Set when the job starts; the list outlives its generators.
    /// Takes what the generator makes for the desktop's cache, after the thumbnail is shown.
    platform::shell::ThumbnailWriter* pCacheWriter = nullptr;
    /// The writer's round when the job started: a folder left drops the writes of its jobs.
    std::uint64_t cacheRound = 0;
    /// Whether thumbnails are mirrored (1) or not (0), or -1 until a generator has read the language.
    std::atomic<int>* pMirror = nullptr;
    /// What the generator made of the job (an HRESULT); set before the result is posted.
    HRESULT hrResult = S_OK;
    /// False when the item lay far from the page shown as the job started: its thumbnail then only goes
    /// to the cache (one the cache holds is only looked at, not read), and the item reads it from there
    /// once it comes into view.
    bool bPictureWanted = true;
    /// Set by the generator when the thumbnail was left to the cache without a picture for the list.
    bool bLeftInCache = false;
};

/// The thumbnail list of the capture panel: an icon view of the non-folder items of the folder the
/// folder tree selected, filtered by the mediator, in numeric-aware name order, drawn as 100 x 90
/// thumbnails made in the background, and kept up to date while files appear, vanish or change. The
/// user-interface thread runs every handler; a folder-watch thread and a change-watch thread only wait,
/// set events and post to the list.
class CShellListCtrl : public faldra::CSkinListCtrl
{
public:
    explicit CShellListCtrl(CExplorerMediator* mediator);
    ~CShellListCtrl() override;

    /// Once the window exists: the thumbnail image list, the icon spacing and the drop target.
    virtual void InitializeCtrl();
    void AdjustIconSpacing();
    /// Labels longer than `length` characters are shortened with "..."; -1 for no limit.
    void SetMaxNameLength(int length);
    void EnableContextMenu(int enable);
    /// Shows the folder of `folder` (null: refreshes the current one): its items are read on a worker, and
    /// the list is filled when they are (IsReading meanwhile). 1 when the request was dropped, else 0; a
    /// folder that cannot be read is reported to the owner as EXN_FOLDER_ERROR once its read answers.
    LRESULT ShowFolder(tagTShellItemData* folder);
    /// Whether a population waits for the read of its folder's items; an empty list says "reading…"
    /// meanwhile. A slow folder is read as long as it takes; one whose volume does not answer is read
    /// again every kRereadMs until it does.
    bool IsReading() const { return m_population.has_value(); }

    /// A new absolute ID list of the current folder for the caller to free; CUserInterfaceException
    /// without one.
    LPITEMIDLIST GetFolderPIDL();
    /// The file-system path of `folder`, or of the current folder for null; empty while not initialised.
    CString GetFolderPath(tagTShellItemData* folder);
    CString GetCurrentFolderPath();
    /// The full path of item `index`; empty outside the list.
    CString GetItemPath(int index);
    std::vector<CString> GetSelectedPaths();
    /// The first index (among `among` when given) whose path equals `path` exactly; -1 for none.
    int FindItem(const char* path, const std::set<int>* among = nullptr);
    int SelectAll(BOOL select);
    void ClearSelection();

    int InsertListViewItem(IShellFolder* folder, LPCITEMIDLIST folderList, LPITEMIDLIST child, char* name);
    /// Starts the population of the list with the files of `folder`: switches to it (emptying the list
    /// and moving the watch) or, for the folder shown, merges; the items are read on a worker and filled
    /// in when they answer. CNullPointerException for no folder.
    void LVPopulateFiles(tagTShellItemData* folder);

    /// Queues a thumbnail of item `index` ahead of every other job; FALSE outside the list or for an item
    /// that gets no job.
    BOOL RefreshThumbnail(int index);
    /// Pauses (FALSE) or resumes thumbnail generation.
    void EnableThumbnails(BOOL enable);
    /// How many item pictures (icons and thumbnails) the list keeps decoded at most: three pages of
    /// items, the one shown and one on either side, and never fewer than 64, however large the folder.
    int ResidentImageLimit();

    /// The numeric-aware name order of the list (LVM_SORTITEMS callback; the records of two items).
    static int CALLBACK CompareItems(LPARAM first, LPARAM second, LPARAM sortData);

    /// Accepts files dragged in from elsewhere and copies them into the shown folder.
    class CDropTarget : public COleDropTarget
    {
    public:
        explicit CDropTarget(CShellListCtrl* list);
        ~CDropTarget() override;

        DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point) override;
        DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState, CPoint point) override;
        BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, CPoint point) override;
        void OnDragLeave(CWnd* window) override;
        BOOL DropFiles(COleDataObject* data);

    private:
        DROPEFFECT EffectFor(COleDataObject* data);

        CShellListCtrl* m_pList;
        IDropTargetHelper* m_pDropHelper = nullptr;
    };

protected:
    void PreSubclassWindow() override;
    INT_PTR OnToolHitTest(CPoint point, TOOLINFO* info) const override;

    // Population, drawing and the folder watch.
    afx_msg LRESULT OnPopulate(WPARAM wParam, LPARAM lParam);
    afx_msg void OnGetDispInfo(NMHDR* header, LRESULT* result);
    afx_msg void OnNMCustomdraw(NMHDR* header, LRESULT* result);
    afx_msg void OnDblClick(NMHDR* header, LRESULT* result);
    afx_msg BOOL OnDeleteItem(NMHDR* header, LRESULT* result);
    afx_msg void OnLButtonDown(UINT flags, CPoint point);
    afx_msg void OnDestroy();

    // Thumbnails.
    afx_msg LRESULT OnThumbgenerated(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnFileModified(WPARAM wParam, LPARAM lParam);

    // Drag and drop, context menu and tooltips.
    afx_msg void OnBeginDrag(NMHDR* header, LRESULT* result);
    afx_msg void OnBeginRDrag(NMHDR* header, LRESULT* result);
    afx_msg void OnContextMenu(CWnd* window, CPoint point);
    afx_msg void OnMeasureItem(int controlId, MEASUREITEMSTRUCT* measure);
    afx_msg void OnDrawItem(int controlId, DRAWITEMSTRUCT* draw);
    afx_msg LRESULT OnMenuChar(UINT character, UINT flags, CMenu* menu);
    afx_msg void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);
    afx_msg BOOL OnNeedToolTipText(UINT id, NMHDR* header, LRESULT* result);
    afx_msg LRESULT OnTipRead(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnMarksRead(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnWatchMoved(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    friend class CDropTarget;
    friend class ShellListCtrlTestAccess;

    // Population and the folder watch (ShellList.cpp).
    void CreateSignals();
    void CloseSignals();
    /// Makes `folder` (owned from now on; may be null) the record of the folder shown and frees the one
    /// before.
    void ReplaceShownFolder(tagTShellItemData* folder);
    /// Enters an item's record in the path lookup once it is in the list, and takes it out as it goes.
    void RememberItemPath(tagTShellItemData* record);
    void ForgetItemPath(tagTShellItemData* record);
    /// Deletes every item (each frees its record) and every image, and sets the image lists again.
    void RemoveAllItemsAndImages();
    /// What the empty list says while its folder is being read.
    CString ReadingText() const;
    /// Reads the items of the folder shown on a worker for the population on its way.
    void StartPopulationRead();
    /// Fills the list with what the read of population `number` found, unless a later one replaced it.
    void FillFromRead(unsigned number, const std::shared_ptr<TShellFolderRead>& read);
    /// Inserts (or, with `merge`, merges) the items `read` found; throws CShellException for a folder
    /// that could not be read.
    void FillItems(TShellFolderRead& read, bool merge);
    /// Lets the folder-watch thread go on when it waits for the end of a switch's population.
    void ReleaseWatchWait();
    afx_msg void OnTimer(UINT_PTR id);
    static constexpr UINT_PTR kRereadTimer = 0x5383;
    static constexpr UINT kRereadMs = 2000;

    /// The population on its way: its number, whether it merges into the items shown, and whether its
    /// read has started (a switch's read waits until the watch moved).
    struct TPopulation
    {
        unsigned number = 0;
        bool merge = false;
        bool started = false;
    };
    std::optional<TPopulation> m_population;
    unsigned m_lastPopulation = 0;
    /// Whether the folder-watch thread waits for the population's end.
    bool m_bWatchWaitsForFill = false;
    /// A refresh asked for while the folder was being read: another read follows, so that a change made
    /// meanwhile is not lost.
    bool m_bRefreshAgain = false;

    // Thumbnails (ShellListThumbs.cpp).
    tagTThumbInfo* CreateThumbJob(IShellFolder* folder, LPCITEMIDLIST child, int retryCount, int priority);
    /// Queues a job for `child`; FALSE when the item gets none.
    BOOL QueueThumbJob(IShellFolder* folder, LPCITEMIDLIST child, int retryCount, int priority);
    /// True while no job is in progress.
    bool ThumbnailsIdle();
    /// Starts the next job when none is in progress.
    void GetNextThumbnailAsync();
    /// Makes the job on the generator's thread and returns its result; posts the result unless the list
    /// is ending the generator.
    static DWORD GenerateThumbnailProc(LPVOID job);
    /// Frees every queued job.
    void FreeQueuedJobs();
    /// Drops the queued population jobs of the items in `indexes` (files that vanished).
    void DropQueuedJobsOf(const std::set<int>& indexes);
    /// Ends the generator (its running job and the converter that job started at once) and frees every
    /// queued job and every job in progress.
    void EndGenerators();
    /// Keeps a generator that did not end within its bound, and what its job uses, out of the list's way.
    void LeaveGeneratorBehind();

    int m_nMaxNameLength = -1;
    int m_bContextMenuEnabled = 1;
    IContextMenu2* m_pContextMenu2 = nullptr;
    IContextMenu3* m_pContextMenu3 = nullptr;
    CExplorerMediator* m_pMediator;
    /// The folder-watch thread, which ends by itself once told, and what it shares with the list: the
    /// folder shown, the window to tell, the change-watch thread and the events that move it. The list
    /// never waits for it.
    HANDLE m_hWatchThread = nullptr;
    std::shared_ptr<ShellFolderWatch> m_watch;
    HANDLE m_hThumbnailComplete = nullptr;
    BYTE m_bInitialized = 0;
    CImageList m_thumbnails;
    /// The list's own copy of the record of the folder shown (the tree may delete its item first); the
    /// user-interface thread's only: the folder-watch thread has its own ID list of it.
    tagTShellItemData* m_pCurrentFolder = nullptr;
    CDropTarget* m_pDropTarget = nullptr;
    int m_bThumbnailsEnabled = 1;
    wchar_t* m_pwszToolTip = nullptr;
    char* m_pszToolTip = nullptr;
    BYTE m_bToolTipConfigured = 0;
    CToolTipCtrl m_toolTip;
    /// The tooltips' reads of files (ShellListUi.cpp): each runs on a worker that shares this mailbox with
    /// the list, leaves its answer in it and posts WM_SHELLLIST_TIP_READ; a read that hangs on a folder
    /// that stopped answering keeps the mailbox alive, not the list.
    struct TipReads;
    std::shared_ptr<TipReads> m_tipReads;
    /// The last description read of each file, shown while the next read runs.
    std::unordered_map<std::string, CString> m_tipTexts;
    /// Set while the tooltip is shown again with an answer that came: that request starts no new read.
    bool m_bShowingTipAnswer = false;
    /// Starts a read of `path` for its tooltip unless one runs.
    void StartTipRead(const std::string& path, bool picture);
    /// Made with the first job, and ended with the window.
    std::unique_ptr<ThumbnailGenerator> m_generator;
    /// The jobs handed to the generator whose result has not been handled yet, by path.
    std::map<std::string, tagTThumbInfo*> m_jobsInProgress;
    std::priority_queue<tagTThumbInfo*, std::vector<tagTThumbInfo*>, tagTThumbInfo::CComp> m_jobs;
    HINSTANCE m_hResources;
    /// The items' records by full path and the other way round, so that a thumbnail or a change finds its
    /// item without building the path of every item; user-interface thread only.
    std::unordered_multimap<std::string, tagTShellItemData*> m_itemsByPath;
    std::unordered_map<const tagTShellItemData*, std::string> m_pathOfItem;

    // Thumbnail helpers and the change-watch thread's prompt end (ShellListThumbs.cpp).
    /// True when a job for `path` waits in the queue.
    bool IsThumbJobQueued(const std::string& path);
    /// Puts a job into the queue, or takes the next one out of it, keeping the count of queued jobs per
    /// path.
    void PushThumbJob(tagTThumbInfo* job);
    tagTThumbInfo* PopThumbJob();
    /// Gives the queued population jobs the items' places in the list once it is sorted, so that the
    /// thumbnails are made in the order the items are shown.
    void OrderQueuedJobsByItems();
    /// The jobs in the queue per path.
    std::unordered_map<std::string, int> m_queuedPaths;
    /// Takes the next job out of the queue: the smallest priority, except that a population's job of an
    /// item on screen goes before those of items out of view.
    tagTThumbInfo* TakeNextThumbJob();
    /// Hands jobs to the generator until `depth` are in progress (or the queue is empty), so that the
    /// generator finds its next job waiting when it finishes one; sets the thumbnail complete event when
    /// nothing is left to do.
    void FeedGenerator(std::size_t depth);
    /// Hands `job` to the generator; false (the job freed) when the generator cannot run.
    bool StartThumbJob(tagTThumbInfo* job);
    /// Takes back the jobs handed to the generator that it has not begun: they leave the jobs in progress
    /// and are the caller's again.
    std::vector<tagTThumbInfo*> TakeBackWaitingJobs();
    /// Writes the thumbnails made into the desktop's cache once they are shown; a folder left cancels
    /// what waits.
    std::unique_ptr<platform::shell::ThumbnailWriter> m_cacheWriter;
    /// The language's mirroring, read once per folder by the first generator that needs it (-1 until
    /// then) instead of once per thumbnail.
    std::atomic<int> m_mirrorThumbnails{-1};

    // The pictures kept decoded (ShellListThumbs.cpp): only the items on screen and a page around them
    // own an image of the thumbnail image list, at most ResidentImageLimit; an item whose image was taken
    // for another shows the callback image again and asks for its picture when it is next drawn.
    /// The first and one past the last index of the items around the shown page.
    std::pair<int, int> ResidentItems();
    /// The index of the job's item, as FindItem gives it.
    int IndexOfJob(const tagTThumbInfo* job);
    /// Whether item `index` lies on the page shown or a page around it.
    bool IsNearPageShown(int index);
    /// Whether item `index` lies around the page shown or has a picture of its own (it was drawn).
    bool ShowsOrNearlyShows(int index);
    /// Puts `picture` into the image that the item of `record` owns, or into a free or reclaimed one,
    /// with black transparent when `masked`; the image's index, or -1 when it cannot be placed.
    int PlaceItemImage(const tagTShellItemData* record, CBitmap* picture, bool masked);
    /// The item of `record` was drawn with image `image`.
    void TouchItemImage(const tagTShellItemData* record, int image);
    /// Frees the image the item of `record` owns (the item is going).
    void ReleaseItemImage(const tagTShellItemData* record);
    /// Forgets every image's owner (the images are all gone).
    void ForgetItemImages();
    /// Queues a job that brings back the picture of a drawn item whose image was reclaimed.
    void RequeueThumbnailOf(int index, const tagTShellItemData* record);
    std::vector<const tagTShellItemData*> m_imageOwner;
    std::vector<std::uint64_t> m_imageUse;
    std::unordered_map<const tagTShellItemData*, int> m_imageOfItem;
    std::uint64_t m_imageClock = 0;
    /// The item whose thumbnail result is being handled: its image index is read as it is stored.
    const tagTShellItemData* m_pResultRecord = nullptr;
    /// The items' marks (link, hidden, share) by path as last read: painting shows these and never waits.
    std::unordered_map<std::string, SFGAOF> m_marks;
    /// The looks at marks of the folder shown: one worker at a time takes them from this mailbox's queue,
    /// leaves its answers in it and posts WM_SHELLLIST_MARKS_READ. A folder read afresh gets a new mailbox;
    /// a look that hangs keeps only the old one alive.
    struct MarkReads;
    std::shared_ptr<MarkReads> m_markReads;
    /// Queues the look at the marks of `record`'s item, known by `path`, unless it was asked already.
    void AskMarks(const tagTShellItemData* record, const std::string& path);
    /// The items whose file gave no thumbnail, which are not asked again when drawn.
    std::unordered_set<const tagTShellItemData*> m_noThumbnail;
    /// The names of modified files reported to the window and not handled yet: a file written on and on
    /// waits in the queue once, however many writes it gets meanwhile. Shared with the change-watch thread
    /// and its looks.
    std::shared_ptr<ShellModifiedNames> m_modified;
};
