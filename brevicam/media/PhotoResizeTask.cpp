#include "brevicam/media/PhotoResizeTask.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/NewFile.h"
#include "platform/win/OneAnswer.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "platform/window/Wnd.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

bool Exists(const CString& path)
{
    std::error_code ec;
    return std::filesystem::exists(path.Str(), ec);
}

/// The photo name after `taken`: the next number, over the numbers that the other format holds already.
std::string NextPhotoName(const std::string& taken)
{
    std::string name = platform::NextNumberedName(taken);
    while (!name.empty())
    {
        const std::string other =
            name.substr(0, name.size() - 4) + (name.ends_with(".jpg") ? ".bmp" : ".jpg");
        if (!Exists(CString(other)))
            break;
        name = platform::NextNumberedName(name);
    }
    return name;
}

/// One photo being written, shared by the thread that writes it and the one that waits for it; it lives as
/// long as either of them, for a write that hangs in the kernel is left behind.
struct PhotoWrite
{
    std::mutex lock;
    std::condition_variable changed;
    CxImage image;
    CResolution target;
    HWND owner = nullptr;
    bool done = false;
    /// The waiting side gave up: the write, should it end later, reports nothing.
    bool abandoned = false;
    int result = kTaskException;
    CString fileName;
    /// Since when the work waits on the photo folder's file system (naming and writing the file).
    std::optional<Clock::time_point> onFileSystemSince;
};

void SetFileName(PhotoWrite& write, const CString& name)
{
    std::lock_guard guard(write.lock);
    write.fileName = name;
}

/// The work, on the writing thread. The folder check is bounded by itself and may wait for the user's
/// answer; resampling and encoding take only time. What follows them waits on the file system and is
/// what the waiting side bounds.
int WritePhoto(PhotoWrite& write)
{
    CxImage& image = write.image;
    if (!image.IsValid())
        return kTaskNothingToDo;

    const CString folder = g_params.GetPhotoPath();
    const int check = CParams::CheckFolder(write.owner, folder);
    if (check == 2 || check == 3)
        return kTaskFolderRefused;

    if (write.target.m_interpolated && !image.Resample(write.target.m_width, write.target.m_height, 2))
        return kTaskSaveFailed;

    int format;
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        format = g_params.m_PhotoFormat;
    }
    const bool bitmap = format == 1;
    if (!bitmap)
    {
        if (!image.IsGrayScale() && !image.IncreaseBpp(24))
            return kTaskSaveFailed;
        image.SetJpegQuality(99);
    }
    CxMemFile encoded;
    const bool encodedWell = image.Encode(&encoded, bitmap ? CXIMAGE_FORMAT_BMP : CXIMAGE_FORMAT_JPG);

    {
        std::lock_guard guard(write.lock);
        write.onFileSystemSince = Clock::now();
    }
    write.changed.notify_all();

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    CString base;
    for (int n = 1;; ++n)
    {
        base.Format("%sPic-%d%.2d%.2d-%.3d", folder.Str().c_str(), local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, n);
        if (!Exists(base + ".jpg") && !Exists(base + ".bmp"))
            break;
    }
    const CString name = base + (bitmap ? ".bmp" : ".jpg");
    SetFileName(write, name);
    if (!encodedWell)
        return kTaskSaveFailed;
    std::string error;
    std::string placed;
    const std::vector<BYTE> bytes(encoded.GetBuffer(), encoded.GetBuffer() + encoded.Size());
    // Another write into the folder (one left behind on a folder that stopped answering, or another
    // instance) may take the name first: the photo then takes the next free number, never its place.
    if (!platform::image::SaveEncoded(name.Str().c_str(), bytes, error, platform::Replace::Never,
                                      &NextPhotoName, &placed))
        return kTaskSaveFailed;
    SetFileName(write, CString(placed));
    return kTaskSucceeded;
}

/// Runs the work and reports it, unless the waiting side has given up by then.
void RunWrite(const std::shared_ptr<PhotoWrite>& write)
{
    int result;
    try
    {
        result = WritePhoto(*write);
    }
    catch (...)
    {
        result = kTaskException;
    }
    {
        std::lock_guard guard(write->lock);
        if (!write->abandoned && result == kTaskSucceeded)
            g_params.AddLastCapturedFile(write->fileName);
        write->result = result;
        write->done = true;
    }
    write->changed.notify_all();
}

bool StartWrite(const std::shared_ptr<PhotoWrite>& write)
{
    // Detached: a write into a folder that stopped answering may hang in the kernel for as long as the folder
    // does; the caller does not wait for it, and the end of the program only within a bound.
    return platform::RunDetached([write] { RunWrite(write); });
}

/// Whether the wait is over (guard held): the work ended, or it has waited on the file system longer
/// than the bound, in which case it is given up.
bool WaitIsOver(PhotoWrite& write, DWORD boundMs)
{
    if (write.done)
        return true;
    if (write.onFileSystemSince &&
        Clock::now() - *write.onFileSystemSince >= std::chrono::milliseconds(boundMs))
    {
        write.abandoned = true;
        return true;
    }
    return false;
}

/// Waits, on a worker, for the work that `write` describes: until it ends, or until it has waited on the
/// file system longer than the bound. The picture comes back when the work ended in time.
PhotoSaved WaitForWrite(const std::shared_ptr<PhotoWrite>& write)
{
    platform::AssertMayBlock(platform::BlockingKind::ConditionWait, "WaitForWrite");
    PhotoSaved saved;
    std::unique_lock guard(write->lock);
    while (!WaitIsOver(*write, kCaptureFolderAnswerMs))
    {
        if (write->onFileSystemSince)
            write->changed.wait_until(guard, *write->onFileSystemSince +
                                                 std::chrono::milliseconds(kCaptureFolderAnswerMs));
        else
            write->changed.wait(guard);
    }
    saved.fileName = write->fileName;
    if (!write->done)
    {
        // The folder stopped answering while the photo was named or written: nothing is reported as saved
        // now. The write goes on and may still place the photo once the folder answers.
        saved.folderAnswered = false;
        saved.result = kTaskFolderRefused;
        return saved;
    }
    saved.image = std::move(write->image);
    saved.result = write->result;
    return saved;
}

/// A photo write for `image`, owned by the main window as far as its boxes go.
std::shared_ptr<PhotoWrite> MakeWrite(CxImage&& image, CResolution target, HWND owner)
{
    auto write = std::make_shared<PhotoWrite>();
    write->target = target;
    write->owner = owner;
    write->image = std::move(image);
    return write;
}
} // namespace

CPhotoResizeTask::CPhotoResizeTask(CWnd* parent) : CWaitableTask<CPhotoResizeDialog>(parent) {}

CPhotoResizeTask::~CPhotoResizeTask()
{
    JoinWorker();
}

void CPhotoResizeTask::Save(CxImage* image, CResolution target)
{
    m_pImage = image;
    m_target = target;
    m_bFolderAnswered = true;
    m_strFileName = CString();
    // An exception of the work gives -1; the wait dialog stores whatever the worker reported.
    m_nResult = kTaskException;
    Start();
}

bool CPhotoResizeTask::SaveInBackground(CxImage image, CResolution target, std::function<bool()> asker,
                                        std::function<void(PhotoSaved)> saved)
{
    if (!image.IsValid())
    {
        auto nothing = std::make_shared<PhotoSaved>();
        nothing->result = kTaskNothingToDo;
        platform::window::PostToUiThread(
            [asker = std::move(asker), saved = std::move(saved), nothing]
            {
                if (asker())
                    saved(std::move(*nothing));
            });
        return true;
    }
    CWnd* main = AfxGetMainWnd();
    auto write = MakeWrite(std::move(image), target, main ? main->GetSafeHwnd() : nullptr);
    if (!StartWrite(write))
        return false;
    // The wait for the bound is a worker's too: the window hears of the end through its queue.
    const bool waiting = platform::RunDetached(
        [write, asker = std::move(asker), saved = std::move(saved)]() mutable
        {
            auto answer = std::make_shared<PhotoSaved>(WaitForWrite(write));
            platform::window::PostToUiThread(
                [asker = std::move(asker), saved = std::move(saved), answer]
                {
                    if (asker())
                        saved(std::move(*answer));
                });
        });
    if (!waiting)
    {
        // The write goes on unwatched; nobody hears of it.
        std::lock_guard guard(write->lock);
        write->abandoned = true;
    }
    return waiting;
}

int CPhotoResizeTask::Run()
{
    if (!m_pImage || !m_pImage->IsValid())
        return kTaskNothingToDo;
    CWnd* main = AfxGetMainWnd();
    // The picture goes with the work, which may outlive this call; it comes back when the work ends in
    // time.
    auto write = MakeWrite(std::move(*m_pImage), m_target, main ? main->GetSafeHwnd() : nullptr);
    if (!StartWrite(write))
    {
        *m_pImage = std::move(write->image);
        return kTaskException;
    }
    PhotoSaved saved = WaitForWrite(write);
    m_strFileName = saved.fileName;
    m_bFolderAnswered = saved.folderAnswered;
    if (saved.folderAnswered)
        *m_pImage = std::move(saved.image);
    return saved.result;
}
