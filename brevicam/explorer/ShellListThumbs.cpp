#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "brevicam/explorer/ShellClass.h"
#include "brevicam/explorer/ShellList.h"
#include "brevicam/explorer/ShellListWatch.h"
#include "brevicam/explorer/ThumbnailPicture.h"
#include "platform/listview/ImageList.h"
#include "platform/listview/ListView.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/shell/DirectoryChanges.h"
#include "platform/shell/ExtractImage.h"
#include "platform/shell/ThumbnailCache.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Kernel.h"
#include "platform/win/LastError.h"
#include "shared/exceptions/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

using platform::shell::FitThumbnail;
using platform::shell::HasCachedThumbnail;
using platform::shell::HasFailedThumbnail;
using platform::shell::LoadFittedCachedThumbnail;
using platform::shell::ReadThumbnailSource;
using platform::shell::ThumbnailEdge;
using platform::shell::ThumbnailFit;
using platform::shell::ThumbnailSize;
using platform::shell::ThumbnailSizeFor;
using platform::shell::ThumbnailSource;

namespace
{
/// A file gets at most this many attempts while it is being written.
constexpr int kMaxThumbAttempts = 10;
constexpr int kPriorityRefresh = -1;
constexpr int kPriorityLast = INT_MAX;
constexpr DWORD kChangeFilter = 0x17F;
constexpr DWORD kChangeBufferSize = 16384;
constexpr std::size_t kMaxNameLength = 259;
/// The fewest item pictures the list keeps decoded, whatever the size of its window.
constexpr int kMinResidentImages = 64;
/// How often a generator that is being ended is looked at (and a converter it started meanwhile ended).
constexpr DWORD kGeneratorEndPollMs = 20;
/// The jobs in progress while thumbnails are made one after another: the one being made and the one
/// waiting for it.
constexpr std::size_t kGeneratorDepth = 2;
/// How long a generator waits for the cache's writer to catch up before it makes a thumbnail anyway (and
/// the cache then misses it): a disk that stalls must not stop the thumbnails.
constexpr DWORD kCacheRoomWaitMs = 2000;

using ThumbQueue = std::priority_queue<tagTThumbInfo*, std::vector<tagTThumbInfo*>, tagTThumbInfo::CComp>;

/// The jobs of the queue as they lie in its heap, for looking through them and taking some out.
std::vector<tagTThumbInfo*>& HeapOf(ThumbQueue& queue)
{
    struct Access : ThumbQueue
    {
        static std::vector<tagTThumbInfo*>& Of(ThumbQueue& q) { return q.*(&Access::c); }
    };
    return Access::Of(queue);
}

/// Hands the job with its result back to its list: the job is the list's from here on.
void PostResult(tagTThumbInfo* job, HRESULT result)
{
    job->hrResult = result;
    PostMessage(job->hwndTarget, WM_SHELLLIST_THUMBNAIL_DONE, GetCurrentThreadId(),
                reinterpret_cast<LPARAM>(job));
}

bool IsCancelled(const tagTThumbInfo* job)
{
    return job->hCancel && WaitForSingleObject(job->hCancel, 0) == WAIT_OBJECT_0;
}

/// Whether the user interface reads right to left in Arabic, where thumbnails are mirrored: read from the
/// settings by the first of a folder's generators that needs it.
bool MirrorsThumbnails(const tagTThumbInfo* job)
{
    int mirror = job->pMirror ? job->pMirror->load() : -1;
    if (mirror < 0)
    {
        char code[4] = {};
        CParams::GetLanguageCode(code);
        mirror = strcasecmp(code, "ARA") == 0 ? 1 : 0;
        if (job->pMirror)
            job->pMirror->store(mirror);
    }
    return mirror == 1;
}

/// The size of the shared cache that the list's thumbnails are kept in.
ThumbnailSize CacheSize()
{
    return ThumbnailSizeFor(ShellThumbWidth, ShellThumbHeight);
}

/// The list's picture from the shared cache, fitted as the extractor would; null when the cache has no
/// thumbnail of the file as it is. Frames of videos take the list's width, as the converter's do.
HBITMAP LoadFromCache(const ThumbnailSource& source, ThumbnailFit fit)
{
    return LoadFittedCachedThumbnail(source, CacheSize(), ShellThumbWidth, ShellThumbHeight, fit,
                                     ThumbnailFit::Width);
}

/// What a made thumbnail leaves for the desktop's cache, written once the thumbnail is shown.
struct ForCache
{
    /// The picture at the cache's size, the caller's; or the picture made itself (a video frame).
    HBITMAP picture = nullptr;
    /// The file is a damaged picture, marked so that it is not read again until it changes.
    bool damaged = false;
};

/// The job's picture made from the file: the extractor's at the cache's size, fitted for the list (and
/// left for the cache in `forCache` when `cacheable`; only left for the cache when the job wants no
/// picture), else a frame of the converter. Returns the result as the extractor and the converter report
/// it.
HRESULT MakeThumbnail(tagTThumbInfo* job, bool cacheable, ThumbnailFit fit, HBITMAP* picture,
                      ForCache* forCache)
{
    *picture = nullptr;
    char location[MAX_PATH] = {};
    DWORD priority = 0;
    const int edge = ThumbnailEdge(CacheSize());
    const SIZE cacheBox{edge, edge};
    // The cache never holds a picture larger than its file.
    DWORD flags = IEIFLAG_ORIGSIZE;
    HRESULT result = job->pExtractor->GetLocation(location, MAX_PATH, &priority, &cacheBox, 32, &flags);
    HBITMAP extracted = nullptr;
    if (SUCCEEDED(result))
        result = job->pExtractor->Extract(&extracted);
    if (extracted && cacheable && !job->bPictureWanted)
    {
        // Far from the page shown: only the cache gets it, and the item reads it from there when shown.
        forCache->picture = extracted;
        job->bLeftInCache = true;
        return result;
    }
    if (extracted)
    {
        *picture = FitThumbnail(extracted, ShellThumbWidth, ShellThumbHeight, fit);
        if (cacheable && *picture)
            forCache->picture = extracted;
        else
            DeleteObject(extracted);
        return *picture ? result : E_OUTOFMEMORY;
    }
    forCache->damaged = result == HRESULT_FROM_WIN32(ERROR_INVALID_DATA) && cacheable && !IsCancelled(job);
    // A picture that is damaged or still being written gives no better frame through the converter.
    if (result == HRESULT_SHARING_VIOLATION || result == HRESULT_FROM_WIN32(ERROR_INVALID_DATA) ||
        IsCancelled(job))
        return result;
    result = ExtractVideoFrame(job->path, job->hCancel, result, picture);
    if (*picture && result >= 0 && cacheable && !IsCancelled(job))
        forCache->picture = *picture;
    return result;
}

/// Hands what the job made for the cache to the list's writer (or frees it without one).
void LeaveForCache(platform::shell::ThumbnailWriter* writer, std::uint64_t round,
                   const ThumbnailSource& source, const ForCache& forCache)
{
    if (forCache.picture)
    {
        if (writer)
            writer->Store(round, source, CacheSize(), forCache.picture);
        else
            DeleteObject(forCache.picture);
    }
    else if (forCache.damaged && writer)
        writer->StoreFailed(round, source);
}

/// `folder` and a name below it as one path.
CString JoinPath(const CString& folder, const char* name)
{
    if (folder.IsEmpty() || folder[folder.GetLength() - 1] == '/')
        return folder + name;
    return folder + "/" + name;
}
} // namespace

bool tagTThumbInfo::CComp::operator()(const tagTThumbInfo* a, const tagTThumbInfo* b) const
{
    if (!a || !b)
        throw CNullPointerException(
            ".\\ShellList[tagTThumbInfo::CComp::operator ()]: Invalid arguments to compare");
    return a->nPriority > b->nPriority;
}

tagTThumbInfo::~tagTThumbInfo()
{
    if (pExtractor)
        pExtractor->Release();
    if (pFolder)
        pFolder->Release();
    ILFree(pidlChild);
    if (hBitmap)
        DeleteObject(hBitmap);
    if (hCancel)
        CloseHandle(hCancel);
}

BOOL CShellListCtrl::RefreshThumbnail(int index)
{
    if (index < 0 || index >= GetItemCount())
        return FALSE;
    auto* record = reinterpret_cast<tagTShellItemData*>(GetItemData(index));
    if (!record || !QueueThumbJob(record->pFolder, record->pidlRelative, 0, kPriorityRefresh))
        return FALSE;
    if (ThumbnailsIdle())
        GetNextThumbnailAsync();
    return TRUE;
}

void CShellListCtrl::EnableThumbnails(BOOL enable)
{
    m_bThumbnailsEnabled = enable;
    if (enable)
    {
        GetNextThumbnailAsync();
        return;
    }
    // Paused: the job being made finishes, the one waiting for it goes back to the queue.
    for (tagTThumbInfo* job : TakeBackWaitingJobs())
        PushThumbJob(job);
}

tagTThumbInfo* CShellListCtrl::CreateThumbJob(IShellFolder* folder, LPCITEMIDLIST child, int retryCount,
                                              int priority)
{
    if (!folder || !child)
        return nullptr;
    CString path;
    try
    {
        path = CShellClass::GetParsingName(folder, child);
    }
    catch (const CShellException&)
    {
        return nullptr;
    }
    LPITEMIDLIST name = ILClone(child);
    if (!name)
        return nullptr;
    auto* job = new tagTThumbInfo();
    folder->AddRef();
    job->pFolder = folder;
    job->pidlChild = name;
    job->hwndTarget = m_hWnd;
    job->nPriority = priority;
    job->nRetryCount = retryCount;
    job->path = path.GetString();
    return job;
}

BOOL CShellListCtrl::QueueThumbJob(IShellFolder* folder, LPCITEMIDLIST child, int retryCount, int priority)
{
    tagTThumbInfo* job = CreateThumbJob(folder, child, retryCount, priority);
    if (!job)
        return FALSE;
    PushThumbJob(job);
    return TRUE;
}

void CShellListCtrl::PushThumbJob(tagTThumbInfo* job)
{
    m_jobs.push(job);
    ++m_queuedPaths[job->path];
}

tagTThumbInfo* CShellListCtrl::PopThumbJob()
{
    tagTThumbInfo* job = m_jobs.top();
    m_jobs.pop();
    const auto queued = m_queuedPaths.find(job->path);
    if (queued != m_queuedPaths.end() && --queued->second <= 0)
        m_queuedPaths.erase(queued);
    return job;
}

tagTThumbInfo* CShellListCtrl::TakeNextThumbJob()
{
    const tagTThumbInfo* next = m_jobs.top();
    // Refreshes and retries keep their turn; of a population's jobs, those of items on screen come first.
    if (next->nPriority < 0 || next->nPriority == kPriorityLast)
        return PopThumbJob();
    const int top = std::max(GetTopIndex(), 0);
    const int end = std::min(GetItemCount(), top + std::max(GetCountPerPage(), 1));
    std::string wanted;
    for (int index = top; index < end && wanted.empty(); ++index)
    {
        const auto known = m_pathOfItem.find(reinterpret_cast<const tagTShellItemData*>(GetItemData(index)));
        if (known == m_pathOfItem.end())
            continue;
        // The next job is on screen already: nothing to overtake it.
        if (known->second == next->path)
            return PopThumbJob();
        if (IsThumbJobQueued(known->second))
            wanted = known->second;
    }
    if (wanted.empty())
        return PopThumbJob();
    auto& heap = HeapOf(m_jobs);
    const auto found =
        std::find_if(heap.begin(), heap.end(),
                     [&](const tagTThumbInfo* job) {
                         return job->path == wanted && job->nPriority >= 0 && job->nPriority != kPriorityLast;
                     });
    if (found == heap.end())
        return PopThumbJob();
    tagTThumbInfo* job = *found;
    heap.erase(found);
    std::make_heap(heap.begin(), heap.end(), tagTThumbInfo::CComp());
    const auto queued = m_queuedPaths.find(job->path);
    if (queued != m_queuedPaths.end() && --queued->second <= 0)
        m_queuedPaths.erase(queued);
    return job;
}

void CShellListCtrl::OrderQueuedJobsByItems()
{
    auto& heap = HeapOf(m_jobs);
    if (heap.empty())
        return;
    std::unordered_map<std::string, int> places;
    const int count = GetItemCount();
    for (int index = 0; index < count; ++index)
    {
        const auto known = m_pathOfItem.find(reinterpret_cast<const tagTShellItemData*>(GetItemData(index)));
        if (known != m_pathOfItem.end())
            places.emplace(known->second, index);
    }
    for (tagTThumbInfo* job : heap)
    {
        // Refreshes stay ahead of everything and retries behind.
        if (job->nPriority < 0 || job->nPriority == kPriorityLast)
            continue;
        const auto place = places.find(job->path);
        if (place != places.end())
            job->nPriority = place->second;
    }
    std::make_heap(heap.begin(), heap.end(), tagTThumbInfo::CComp());
}

bool CShellListCtrl::ThumbnailsIdle()
{
    return m_jobsInProgress.empty();
}

bool CShellListCtrl::IsThumbJobQueued(const std::string& path)
{
    return m_queuedPaths.count(path) != 0;
}

void CShellListCtrl::GetNextThumbnailAsync()
{
    // One job at a time: the running one's result starts the next.
    FeedGenerator(1);
}

void CShellListCtrl::FeedGenerator(std::size_t depth)
{
    if (!m_bThumbnailsEnabled)
        return;
    while (m_jobsInProgress.size() < depth)
    {
        if (m_jobs.empty())
        {
            if (m_jobsInProgress.empty())
                SetEvent(m_hThumbnailComplete);
            return;
        }
        tagTThumbInfo* job = TakeNextThumbJob();
        if (m_jobsInProgress.count(job->path))
        {
            // The file is being made already: its job waits for that result, since it may follow a
            // change made after that making began.
            PushThumbJob(job);
            return;
        }
        if (!StartThumbJob(job))
            return;
    }
}

bool CShellListCtrl::StartThumbJob(tagTThumbInfo* job)
{
    // Of a population's job, only an item around the page shown wants its picture now.
    if (job->nPriority >= 0 && job->nPriority != kPriorityLast)
    {
        const int index = IndexOfJob(job);
        job->bPictureWanted = index < 0 || ShowsOrNearlyShows(index);
    }
    job->pCacheWriter = m_cacheWriter.get();
    job->cacheRound = m_cacheWriter ? m_cacheWriter->Round() : 0;
    job->pMirror = &m_mirrorThumbnails;
    // A job taken back at a pause and started again keeps its event.
    if (!job->hCancel)
        job->hCancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!m_generator)
        m_generator = std::make_unique<ThumbnailGenerator>(
            [](tagTThumbInfo* made)
            {
                try
                {
                    GenerateThumbnailProc(made);
                }
                catch (...)
                {
                    // The list must get every job back, or it would wait for this one for ever.
                    PostResult(made, E_FAIL);
                }
            });
    // Without its generator the rest of the queue waits until the next job is queued.
    if (!job->hCancel || !m_generator->Hand(job))
    {
        delete job;
        return false;
    }
    m_jobsInProgress[job->path] = job;
    ResetEvent(m_hThumbnailComplete);
    return true;
}

int CShellListCtrl::IndexOfJob(const tagTThumbInfo* job)
{
    // A population's job knows where its item was put: looked at there first, since a search goes
    // through every item of the folder.
    const int hint = job->nPriority;
    if (hint >= 0 && hint < GetItemCount() && m_itemsByPath.count(job->path) == 1)
    {
        const auto known = m_pathOfItem.find(reinterpret_cast<const tagTShellItemData*>(GetItemData(hint)));
        if (known != m_pathOfItem.end() && known->second == job->path)
            return hint;
    }
    return FindItem(job->path.c_str());
}

bool CShellListCtrl::IsNearPageShown(int index)
{
    const auto [first, last] = ResidentItems();
    return index >= first && index < last;
}

bool CShellListCtrl::ShowsOrNearlyShows(int index)
{
    if (IsNearPageShown(index))
        return true;
    // An item drawn already keeps the picture it has until its thumbnail replaces it.
    return m_imageOfItem.count(reinterpret_cast<const tagTShellItemData*>(GetItemData(index))) != 0;
}

std::vector<tagTThumbInfo*> CShellListCtrl::TakeBackWaitingJobs()
{
    if (!m_generator)
        return {};
    std::vector<tagTThumbInfo*> jobs = m_generator->TakeBackWaiting();
    for (tagTThumbInfo* job : jobs)
        m_jobsInProgress.erase(job->path);
    return jobs;
}

DWORD CShellListCtrl::GenerateThumbnailProc(LPVOID parameter)
{
    auto* job = static_cast<tagTThumbInfo*>(parameter);
    if (!job)
        return static_cast<DWORD>(E_POINTER);
    job->generatorThread = static_cast<int>(gettid());
    if (!job->pExtractor)
    {
        // Only a regular file gets one: a folder, a pipe or a device never reaches the converter.
        LPCITEMIDLIST child = job->pidlChild;
        IExtractImage* extractor = nullptr;
        const HRESULT made = job->pFolder
                                 ? job->pFolder->GetUIObjectOf(nullptr, 1, &child, IID_IExtractImage, nullptr,
                                                               reinterpret_cast<void**>(&extractor))
                                 : E_UNEXPECTED;
        if (FAILED(made) || !extractor)
        {
            PostResult(job, FAILED(made) ? made : E_FAIL);
            return static_cast<DWORD>(E_FAIL);
        }
        job->pExtractor = extractor;
    }

    char location[MAX_PATH] = {};
    DWORD priority = 0;
    const SIZE wanted{ShellThumbWidth, ShellThumbHeight};
    DWORD flags = isWindowsVista() ? IEIFLAG_ORIGSIZE : IEIFLAG_ASPECT;
    HRESULT result = job->pExtractor->GetLocation(location, MAX_PATH, &priority, &wanted, 32, &flags);
    if (FAILED(result))
    {
        PostResult(job, result);
        return static_cast<DWORD>(result);
    }
    HBITMAP picture = nullptr;
    const ThumbnailFit fit = (flags & IEIFLAG_ORIGSIZE) ? ThumbnailFit::BoxShrinkOnly : ThumbnailFit::Box;
    ThumbnailSource source;
    const bool cacheable = ReadThumbnailSource(job->path, source);
    // A refresh the owner asked for, a modified file and a retry follow a write that may have left the
    // file's time (in seconds) and size as they were: those are made afresh.
    if (cacheable && job->nPriority != kPriorityRefresh && job->nRetryCount == 0)
    {
        if (!job->bPictureWanted && HasCachedThumbnail(source, CacheSize()))
        {
            job->bLeftInCache = true;
            PostResult(job, S_OK);
            return S_OK;
        }
        picture = job->bPictureWanted ? LoadFromCache(source, fit) : nullptr;
        if (picture)
            result = S_OK;
        else if (HasFailedThumbnail(source))
        {
            PostResult(job, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
            return static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
        }
    }
    // What the cache gets is handed to the writer before the result is posted (the job is the list's
    // after that); the writer puts it on disk later.
    platform::shell::ThumbnailWriter* const writer = job->pCacheWriter;
    const std::uint64_t round = job->cacheRound;
    ForCache forCache;
    if (!picture)
    {
        // Thumbnails wait for the disk only when far more of them are made than written.
        if (cacheable && writer)
            writer->WaitForRoom(kCacheRoomWaitMs, job->hCancel);
        result = MakeThumbnail(job, cacheable, fit, &picture, &forCache);
    }
    const auto dropPicture = [&]
    {
        if (picture && picture != forCache.picture)
            DeleteObject(picture);
        picture = nullptr;
    };
    if (IsCancelled(job))
    {
        // The list is going: it frees the job once the generator has ended.
        dropPicture();
        if (forCache.picture)
            DeleteObject(forCache.picture);
        return static_cast<DWORD>(E_ABORT);
    }
    if (result < 0 || !picture)
    {
        dropPicture();
        LeaveForCache(writer, round, source, forCache);
        PostResult(job, result);
        return static_cast<DWORD>(result);
    }
    if (MirrorsThumbnails(job))
    {
        HBITMAP mirrored = MirrorBitmap(picture, TRUE);
        dropPicture();
        picture = mirrored;
    }
    job->hBitmap = MakeThumbnailPicture(picture);
    dropPicture();
    LeaveForCache(writer, round, source, forCache);
    PostResult(job, S_OK);
    return 0;
}

LRESULT CShellListCtrl::OnThumbgenerated(WPARAM wParam, LPARAM lParam)
{
    // A generator that was ended already took its jobs with it.
    if (!m_generator || m_generator->ThreadId() == 0 || static_cast<DWORD>(wParam) != m_generator->ThreadId())
        return 1;
    auto* job = reinterpret_cast<tagTThumbInfo*>(lParam);
    const auto inProgress = std::find_if(m_jobsInProgress.begin(), m_jobsInProgress.end(),
                                         [job](const auto& entry) { return entry.second == job; });
    if (!job || inProgress == m_jobsInProgress.end())
        return 1;
    m_jobsInProgress.erase(inProgress);
    const HRESULT result = job->hrResult;

    LRESULT handled = 0;
    const int index = IndexOfJob(job);
    if (result == HRESULT_SHARING_VIOLATION)
    {
        // Still being written: tried again at the back of the queue, up to the attempt limit.
        const int retryCount = job->nRetryCount + 1;
        if (index >= 0 && retryCount < kMaxThumbAttempts && !IsThumbJobQueued(job->path))
            if (auto* record = reinterpret_cast<tagTShellItemData*>(GetItemData(index)))
                QueueThumbJob(record->pFolder, record->pidlRelative, retryCount, kPriorityLast);
    }
    else if (job->hBitmap && index >= 0)
    {
        try
        {
            const auto* record = reinterpret_cast<const tagTShellItemData*>(GetItemData(index));
            LVITEM item{};
            item.mask = LVIF_IMAGE;
            item.iItem = index;
            // Asking a callback image's index asks the list for its picture: for the item whose
            // thumbnail is here that would make its icon picture and queue its thumbnail once more.
            m_pResultRecord = record;
            const BOOL got = GetItem(&item);
            m_pResultRecord = nullptr;
            if (!got)
                throw CUserInterfaceException(
                    ".\\ShellList[CShellListCtrl::OnThumbgenerated]: Failed getting item information");
            // An item far from the page shown keeps no picture: it is on disk, and read again from there
            // when the item comes into view.
            if (item.iImage != I_IMAGECALLBACK || IsNearPageShown(index))
            {
                CBitmap bitmap;
                bitmap.Attach(job->hBitmap);
                job->hBitmap = nullptr;
                item.iImage = PlaceItemImage(record, &bitmap, item.iImage == I_IMAGECALLBACK);
                if (item.iImage < 0 || !SetItem(&item))
                    throw CUserInterfaceException(
                        ".\\ShellList[CShellListCtrl::OnThumbgenerated]: Failed setting item information");
                Update(index);
            }
            m_noThumbnail.erase(record);
        }
        catch (const CUserInterfaceException&)
        {
            handled = 1;
        }
    }
    else if (index >= 0 && job->bLeftInCache)
    {
        // An item that came into view (or was drawn) meanwhile reads its thumbnail now.
        if (ShowsOrNearlyShows(index))
            if (auto* record = reinterpret_cast<tagTShellItemData*>(GetItemData(index)))
                if (!IsThumbJobQueued(job->path))
                    QueueThumbJob(record->pFolder, record->pidlRelative, 0, index);
    }
    else if (index >= 0)
        m_noThumbnail.insert(reinterpret_cast<const tagTShellItemData*>(GetItemData(index)));
    delete job;
    // The next job waits on the generator while this result is shown, so that the generator goes on at
    // once instead of waiting for the window to hand it one.
    FeedGenerator(kGeneratorDepth);
    return handled;
}

LRESULT CShellListCtrl::OnFileModified(WPARAM, LPARAM lParam)
{
    auto* name = reinterpret_cast<char*>(lParam);
    if (!name)
        return 0;
    // Later writes to the file are reported again from here on.
    m_modified->Unmark(name);
    const CString path = JoinPath(GetCurrentFolderPath(), name);
    delete[] name;
    // While paused (a recording is written) nothing is queued: the owner asks for the file's thumbnail
    // when it is done, and a file written for minutes must not fill the queue.
    if (!m_bThumbnailsEnabled)
        return 0;
    const int index = FindItem(path);
    if (index < 0 || IsThumbJobQueued(path.GetString()))
        return 0;
    auto* record = reinterpret_cast<tagTShellItemData*>(GetItemData(index));
    if (!record || !QueueThumbJob(record->pFolder, record->pidlRelative, 1, kPriorityLast))
        return 0;
    if (ThumbnailsIdle())
        GetNextThumbnailAsync();
    return 0;
}

int CShellListCtrl::ResidentImageLimit()
{
    return std::max(kMinResidentImages, 3 * std::max(GetCountPerPage(), 1));
}

std::pair<int, int> CShellListCtrl::ResidentItems()
{
    const int page = std::max(GetCountPerPage(), 1);
    const int top = std::max(GetTopIndex(), 0);
    return {std::max(0, top - page), std::min(GetItemCount(), top + 2 * page)};
}

int CShellListCtrl::PlaceItemImage(const tagTShellItemData* record, CBitmap* picture, bool masked)
{
    const HIMAGELIST images = m_thumbnails.GetSafeHandle();
    if (!images || !picture)
        return -1;
    int image = -1;
    const auto owned = m_imageOfItem.find(record);
    if (owned != m_imageOfItem.end())
        image = owned->second;
    else if (static_cast<int>(m_imageOwner.size()) < ResidentImageLimit())
    {
        image = masked ? m_thumbnails.Add(picture, RGB(0, 0, 0)) : m_thumbnails.Add(picture, nullptr);
        if (image < 0)
            return -1;
        m_imageOwner.resize(static_cast<std::size_t>(image) + 1, nullptr);
        m_imageUse.resize(static_cast<std::size_t>(image) + 1, 0);
        m_imageOwner[static_cast<std::size_t>(image)] = record;
        m_imageUse[static_cast<std::size_t>(image)] = ++m_imageClock;
        m_imageOfItem[record] = image;
        return image;
    }
    else
    {
        // The image used longest ago, preferring those of items away from the page shown.
        const auto [first, last] = ResidentItems();
        std::unordered_set<const tagTShellItemData*> resident;
        for (int index = first; index < last; ++index)
            resident.insert(reinterpret_cast<const tagTShellItemData*>(GetItemData(index)));
        bool victimResident = true;
        for (std::size_t slot = 0; slot < m_imageOwner.size(); ++slot)
        {
            const tagTShellItemData* owner = m_imageOwner[slot];
            const bool isResident = owner && resident.count(owner);
            if (!owner || image < 0 || (victimResident && !isResident) ||
                (isResident == victimResident &&
                 m_imageUse[slot] < m_imageUse[static_cast<std::size_t>(image)]))
            {
                image = static_cast<int>(slot);
                victimResident = isResident;
            }
            if (!owner)
                break;
        }
        if (image < 0)
            return -1;
        if (const tagTShellItemData* owner = m_imageOwner[static_cast<std::size_t>(image)])
        {
            m_imageOfItem.erase(owner);
            m_imageOwner[static_cast<std::size_t>(image)] = nullptr;
            LVFINDINFO find{};
            find.flags = LVFI_PARAM;
            find.lParam = reinterpret_cast<LPARAM>(owner);
            const int index = CListCtrl::FindItem(&find);
            if (index >= 0)
                SetItem(index, 0, LVIF_IMAGE, nullptr, I_IMAGECALLBACK, 0, 0, 0);
        }
    }
    const HBITMAP bitmap = static_cast<HBITMAP>(picture->GetSafeHandle());
    const BOOL put = masked ? platform::listview::ReplaceImageMasked(images, image, bitmap, RGB(0, 0, 0))
                            : ImageList_Replace(images, image, bitmap, nullptr);
    if (!put)
        return -1;
    m_imageOwner[static_cast<std::size_t>(image)] = record;
    m_imageUse[static_cast<std::size_t>(image)] = ++m_imageClock;
    m_imageOfItem[record] = image;
    return image;
}

void CShellListCtrl::TouchItemImage(const tagTShellItemData* record, int image)
{
    if (image >= 0 && static_cast<std::size_t>(image) < m_imageOwner.size() &&
        m_imageOwner[static_cast<std::size_t>(image)] == record)
        m_imageUse[static_cast<std::size_t>(image)] = ++m_imageClock;
}

void CShellListCtrl::ReleaseItemImage(const tagTShellItemData* record)
{
    m_noThumbnail.erase(record);
    const auto owned = m_imageOfItem.find(record);
    if (owned == m_imageOfItem.end())
        return;
    m_imageOwner[static_cast<std::size_t>(owned->second)] = nullptr;
    m_imageOfItem.erase(owned);
}

void CShellListCtrl::ForgetItemImages()
{
    m_imageOwner.clear();
    m_imageUse.clear();
    m_imageOfItem.clear();
    m_noThumbnail.clear();
}

void CShellListCtrl::RequeueThumbnailOf(int index, const tagTShellItemData* record)
{
    const auto known = m_pathOfItem.find(record);
    // Items whose job is still to come, or whose file gave no thumbnail, need none.
    if (!record || known == m_pathOfItem.end() || m_noThumbnail.count(record) ||
        IsThumbJobQueued(known->second) || m_jobsInProgress.count(known->second))
        return;
    if (QueueThumbJob(record->pFolder, record->pidlRelative, 0, index) && ThumbnailsIdle())
        GetNextThumbnailAsync();
}

void CShellListCtrl::FreeQueuedJobs()
{
    while (!m_jobs.empty())
        delete PopThumbJob();
    m_queuedPaths.clear();
    for (tagTThumbInfo* job : TakeBackWaitingJobs())
        delete job;
}

void CShellListCtrl::DropQueuedJobsOf(const std::set<int>& indexes)
{
    std::set<std::string> paths;
    for (const int index : indexes)
        paths.insert(GetItemPath(index).GetString());
    auto& heap = HeapOf(m_jobs);
    const auto gone = std::stable_partition(
        heap.begin(), heap.end(), [&](const tagTThumbInfo* job) { return !paths.count(job->path); });
    for (auto it = gone; it != heap.end(); ++it)
    {
        const auto queued = m_queuedPaths.find((*it)->path);
        if (queued != m_queuedPaths.end() && --queued->second <= 0)
            m_queuedPaths.erase(queued);
        delete *it;
    }
    heap.erase(gone, heap.end());
    std::make_heap(heap.begin(), heap.end(), tagTThumbInfo::CComp());
}

namespace
{
/// A generator left behind with what its job uses: its job waits on a file that does not answer, or a
/// converter that is being ended.
struct LeftGenerator
{
    std::unique_ptr<ThumbnailGenerator> generator;
    std::vector<tagTThumbInfo*> jobs;
    std::unique_ptr<platform::shell::ThumbnailWriter> writer;
};

/// Kept only when no thread could be started to wait for them: a job may return after the program's end
/// has begun.
std::vector<LeftGenerator>& LeftGenerators()
{
    static auto* left = new std::vector<LeftGenerator>();
    return *left;
}

/// Waits on a thread of its own for a generator left behind to end, ending its converters as they start,
/// then frees it with what its jobs used.
void ReapGenerator(LeftGenerator left)
{
    auto held = std::make_shared<LeftGenerator>(std::move(left));
    const bool started = platform::RunDetached(
        [held]
        {
            held->generator->Stop(
                kGeneratorEndPollMs,
                [&]
                {
                    for (const tagTThumbInfo* job : held->jobs)
                        EndConverterOfThread(job->generatorThread);
                },
                INFINITE);
            for (tagTThumbInfo* job : held->jobs)
                delete job;
            held->jobs.clear();
            held->generator.reset();
            held->writer.reset();
        });
    if (!started)
        LeftGenerators().push_back(std::move(*held));
}
} // namespace

void CShellListCtrl::LeaveGeneratorBehind()
{
    // The list goes without waiting for its generator. The job sees its cancel, or its converter's end,
    // and the thread ends; until then the job, the generator and the writer the job may still reach stay.
    LeftGenerator left{std::move(m_generator), {}, std::move(m_cacheWriter)};
    if (left.writer)
        left.writer->Cancel();
    for (const auto& [path, job] : m_jobsInProgress)
        left.jobs.push_back(job);
    m_jobsInProgress.clear();
    ReapGenerator(std::move(left));
}

void CShellListCtrl::EndGenerators()
{
    // The generator is told to stop and its converter ended. The window never waits for it: one still in
    // a job is left to a thread of its own, which waits for the job (a file on a share that stopped
    // answering, a converter being ended) and frees it.
    for (const auto& [path, job] : m_jobsInProgress)
        if (job->hCancel)
            SetEvent(job->hCancel);
    if (m_generator)
    {
        for (const auto& [path, job] : m_jobsInProgress)
            EndConverterOfThread(job->generatorThread);
        if (m_generator->Stop(0, {}, 0))
            m_generator.reset();
        else
            LeaveGeneratorBehind();
    }
    FreeQueuedJobs();
    for (const auto& [path, job] : m_jobsInProgress)
        delete job;
    m_jobsInProgress.clear();
    if (m_cacheWriter)
        m_cacheWriter->Cancel();
    SetEvent(m_hThumbnailComplete);
}

namespace
{
/// How often the change-watch thread, waiting for its folder to open, looks whether it is to end.
constexpr auto kThumbWatchStopPoll = std::chrono::milliseconds(20);

/// Looks on a worker of its own at the files of one read of changes, all in `folder`, and reports those
/// that exist to `list`; the others are unmarked. The stop of the watch is looked at between names, so a
/// folder that stopped answering holds at most the name being looked at.
void ReportModified(std::vector<std::string> names, std::string folder, HWND list,
                    std::shared_ptr<ShellThumbWatch> watch)
{
    auto look = [names, folder, list, watch]
    {
        for (const std::string& name : names)
        {
            bool reported = false;
            if (!watch->Stopped() &&
                FileExists(JoinPath(CString(folder.c_str()), name.c_str()).GetString(), 0))
            {
                auto* copy = new char[name.size() + 1];
                std::memcpy(copy, name.c_str(), name.size() + 1);
                // A window that has gone takes nothing.
                reported = ::PostMessage(list, WM_SHELLLIST_FILE_MODIFIED, 0, reinterpret_cast<LPARAM>(copy));
                if (!reported)
                    delete[] copy;
            }
            if (!reported)
                watch->modified->Unmark(name);
        }
    };
    if (!platform::RunDetached(look))
        for (const std::string& name : names)
            watch->modified->Unmark(name);
}

/// The change-watch thread: watches the folder the wakes name for written and renamed files, until stopped.
void ThumbWatchLoop(const std::shared_ptr<ShellThumbWatch>& watch)
{
    alignas(FILE_NOTIFY_INFORMATION) BYTE buffer[kChangeBufferSize];
    for (;;)
    {
        const HANDLE waits[2] = {watch->stop, watch->wake};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        std::string folderPath;
        HWND list = nullptr;
        {
            std::lock_guard guard(watch->lock);
            folderPath = watch->folder;
            list = watch->list;
        }
        if (folderPath.empty())
            continue;
        // A folder that stopped answering is not watched, and its open never holds the stop. The folders
        // below are walked by the open, so that the reads after it wait only for what a cancel ends.
        const auto opened = AskOnWorker<HANDLE>(
            [folderPath] { return platform::shell::OpenFolderForChanges(folderPath.c_str(), true); },
            [](HANDLE late)
            {
                if (late != INVALID_HANDLE_VALUE)
                    platform::shell::CloseFolderForChanges(late);
            });
        if (!opened)
            continue;
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kShellFolderAnswerMs);
        const auto waitForOpen = [&]
        {
            while (!opened->AwaitWithin(kThumbWatchStopPoll))
                if (watch->Stopped() || std::chrono::steady_clock::now() >= giveUp)
                    return;
        };
        waitForOpen();
        // An open that answers after this is closed by its worker.
        const auto folder = opened->TakeNow();
        const bool usable = folder && *folder != INVALID_HANDLE_VALUE;
        if (watch->Stopped())
        {
            if (usable)
                platform::shell::CloseFolderForChanges(*folder);
            return;
        }
        if (!usable)
            continue;
        {
            std::lock_guard guard(watch->lock);
            watch->reading = *folder;
        }
        // A stop that came before the folder was published is seen here; one after it cancels the read.
        DWORD read = 0;
        while (!watch->Stopped() && ReadDirectoryChangesW(*folder, buffer, sizeof buffer, TRUE, kChangeFilter,
                                                          &read, nullptr, nullptr))
        {
            std::vector<std::string> names;
            for (DWORD offset = 0; read != 0;)
            {
                const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + offset);
                // A file renamed over one of the list (a picture written under a temporary name) is a new
                // picture under the old name: its thumbnail is renewed as for a write.
                if (record->Action == FILE_ACTION_MODIFIED || record->Action == FILE_ACTION_RENAMED_NEW_NAME)
                {
                    std::string name = platform::shell::NameOfChange(*record);
                    // The list shows none of the files in the folders below: their changes cost nothing.
                    // A file already reported and not yet handled is not looked at again.
                    if (name.find('/') == std::string::npos)
                    {
                        name.resize(std::min(name.size(), kMaxNameLength));
                        if (watch->modified->Mark(name))
                            names.push_back(std::move(name));
                    }
                }
                if (record->NextEntryOffset == 0)
                    break;
                offset += record->NextEntryOffset;
            }
            // The whole read is looked at by one worker: the file system may hold the looks, never the
            // watch.
            if (!names.empty())
                ReportModified(std::move(names), folderPath, list, watch);
        }
        {
            std::lock_guard guard(watch->lock);
            watch->reading = nullptr;
        }
        platform::shell::CloseFolderForChanges(*folder);
    }
}
} // namespace

bool StartThumbWatch(ShellFolderWatch& watch)
{
    std::lock_guard guard(watch.lock);
    if (watch.thumbWatch)
        return true;
    auto thumbs = std::make_shared<ShellThumbWatch>(watch.modified);
    if (!thumbs->stop || !thumbs->wake || !platform::RunDetached([thumbs] { ThumbWatchLoop(thumbs); }))
        return false;
    watch.thumbWatch = std::move(thumbs);
    return true;
}

bool RestartThumbWatch(ShellFolderWatch& watch)
{
    {
        // One look at the window and the start under the lock: a window that goes meanwhile ends what
        // runs itself, and no watch starts after it.
        std::lock_guard guard(watch.lock);
        if (!watch.list)
            return true;
        if (watch.thumbWatch)
            std::exchange(watch.thumbWatch, nullptr)->Stop();
    }
    return StartThumbWatch(watch);
}

void EndThumbWatch(ShellFolderWatch& watch)
{
    std::shared_ptr<ShellThumbWatch> thumbs;
    {
        std::lock_guard guard(watch.lock);
        thumbs = std::move(watch.thumbWatch);
    }
    if (thumbs)
        thumbs->Stop();
}

void WakeThumbWatch(ShellFolderWatch& watch, const std::string& folder)
{
    std::lock_guard guard(watch.lock);
    if (!watch.thumbWatch || !watch.list)
        return;
    {
        std::lock_guard watchGuard(watch.thumbWatch->lock);
        watch.thumbWatch->folder = folder;
        watch.thumbWatch->list = watch.list;
    }
    SetEvent(watch.thumbWatch->wake);
}
