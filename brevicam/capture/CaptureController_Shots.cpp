// The capture controller's still pictures: single photos, burst series that become animated GIFs, the
// self-timer shot, and the shutter sound with its stop thread.

#include "CaptureController.h"
#include "CaptureInternal.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/media/GIFConversionTask.h"
#include "brevicam/media/PhotoResizeTask.h"
#include "platform/image/Dib.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/wave/MMSystem.h"
#include "platform/win/DetachedWork.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "platform/window/Wnd.h"
#include "resources/brevicam/resource.h"

#include <cstring>
#include <memory>
#include <optional>

using namespace capture_detail;

namespace
{
constexpr DWORD kSoundFlags = SND_ASYNC | SND_NODEFAULT | SND_FILENAME;
/// No frame of a webcam comes near this; a header that claims more is not believed.
constexpr std::size_t kMaxFrameBytes = std::size_t{256} << 20;

/// Marks the writing of photos for as long as it lasts, message boxes included. The window answers
/// meanwhile; a tick or a press that comes then must not start another shot or change the series being
/// saved.
class SavingPhotos
{
public:
    explicit SavingPhotos(bool& flag) : m_flag(flag), m_before(flag) { m_flag = true; }
    ~SavingPhotos() { m_flag = m_before; }
    SavingPhotos(const SavingPhotos&) = delete;
    SavingPhotos& operator=(const SavingPhotos&) = delete;

private:
    bool& m_flag;
    bool m_before;
};

CWnd* AppMainCWnd()
{
    HWND main = AppMainWindow();
    return main ? CWnd::FromHandle(main) : nullptr;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::PlayShutterSound()
{
    if (m_soundStop)
    {
        m_soundStop->timeout = kSoundTimeoutMs;
        SetEvent(m_soundStop->kick);
    }
    PlaySoundA(nullptr, nullptr, kSoundFlags);
    const CString file = g_params.GetSoundFile();
    PlaySoundA(file.GetString(), nullptr, kSoundFlags);
}

bool CCaptureController::TakeSnapshot(CxImage& image)
{
    CDevicesSubj& cameras = m_graph.GetVideoDevices();
    if (cameras.GetCount() == 0)
        cameras.SetSelectionNone();
    if (!cameras.HasSelection())
        return false;
    CWindowlessRenderer* renderer = m_graph.GetRenderer();
    if (!renderer)
        return false;
    int sound = 0;
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        sound = g_params.m_CameraSound;
    }
    if (sound != 0)
        PlayShutterSound();
    const BYTE* block = renderer->GetCurrentImage();
    if (!block)
        return false;
    // The block's length is what its header describes; the decoder gets no byte beyond it.
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    const std::size_t length = platform::image::PackedDibSize(header, kMaxFrameBytes);
    const bool decoded = length != 0 && image.Decode(block, static_cast<DWORD>(length), CXIMAGE_FORMAT_BMP);
    renderer->FreeCurrentImage();
    return decoded;
}

// ---------------------------------------------------------------------------------------------------------
// Photos
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::SavePhoto(CxImage& image, bool async,
                                   std::function<void(SaveOutcome, CxImage)> saved)
{
    if (async)
    {
        // Behind the modal wait window, which keeps the windows painting and answering.
        CPhotoResizeTask task(AppMainCWnd());
        const SavingPhotos saving(m_bSavingPhotos);
        task.Save(&image, m_graph.GetResolution());
        const SaveOutcome outcome =
            TellSaveOutcome(task.GetResult(), task.FolderAnswered(), task.GetFileName());
        saved(outcome, std::move(image));
        return;
    }
    // The window never waits for the photo's folder: the write and the wait for it run on workers, and the
    // outcome comes back as a message. Presses and ticks do nothing until then.
    const bool before = m_bSavingPhotos;
    m_bSavingPhotos = true;
    const std::weak_ptr<CCaptureController*> self = WeakSelf();
    const bool started = CPhotoResizeTask::SaveInBackground(
        std::move(image), m_graph.GetResolution(), WhileAlive(self),
        [self, before, saved](PhotoSaved result)
        {
            const auto controller = self.lock();
            if (!controller)
                return;
            // Its boxes still count as part of the save.
            const SaveOutcome outcome =
                (*controller)->TellSaveOutcome(result.result, result.folderAnswered, result.fileName);
            (*controller)->m_bSavingPhotos = before;
            saved(outcome, std::move(result.image));
        });
    if (!started)
    {
        m_bSavingPhotos = before;
        saved(SaveOutcome::Failed, CxImage());
    }
}

CCaptureController::SaveOutcome CCaptureController::TellSaveOutcome(int result, bool folderAnswered,
                                                                    const CString& fileName)
{
    switch (result)
    {
    case 0:
        return SaveOutcome::Saved;
    case -3:
        // A folder that stopped answering during the write is no invalid folder: the write goes on and
        // may still place the photo, so the box says only that it did not answer in time.
        if (!folderAnswered)
            SkinMessageBoxId(ActiveWindowOfMainThread(), IDS_PHOTO_FOLDER_NO_ANSWER,
                             CParams::GetAppTitle().GetString(), MB_ICONHAND);
        SetProgState(PS_SAVE_FAILED);
        m_bBurstRunning = false;
        return SaveOutcome::FolderUnusable;
    case -4:
        ShowSaveError(fileName, false);
        return SaveOutcome::Failed;
    default:
        // The work failed or the frame was not a picture: nothing was written.
        return SaveOutcome::Failed;
    }
}

bool CCaptureController::ShootOnePhoto(bool announceReady)
{
    // Emptied before the frame is taken, so that a shot without a frame never selects older photos.
    g_params.ClearLastFiles();
    CxImage image(CXIMAGE_FORMAT_UNKNOWN);
    if (!TakeSnapshot(image))
    {
        EndOnePhoto(SaveOutcome::Failed, announceReady);
        return false;
    }
    const std::weak_ptr<CCaptureController*> self = WeakSelf();
    // Known here when the photo was saved behind the wait window; a save in the background answers later.
    auto known = std::make_shared<std::optional<SaveOutcome>>();
    SavePhoto(image, m_graph.GetResolution().m_interpolated > 0,
              [self, announceReady, known](SaveOutcome outcome, CxImage)
              {
                  *known = outcome;
                  if (const auto controller = self.lock())
                      (*controller)->EndOnePhoto(outcome, announceReady);
              });
    return !known->has_value() || **known == SaveOutcome::Saved;
}

void CCaptureController::EndOnePhoto(SaveOutcome outcome, bool announceReady)
{
    if (outcome == SaveOutcome::FolderUnusable)
        return;
    SetProgState(outcome == SaveOutcome::Saved ? PS_IMAGES_SAVED : PS_SAVE_FAILED);
    if (announceReady)
        SetProgState(PS_READY);
}

void CCaptureController::Shoot(int /*unused*/)
{
    // No picture is there to take while the camera starts.
    if (m_bSavingPhotos || m_bChangingGraph)
        return;
    switch (g_params.GetCamMode())
    {
    case 0:
        ShootOnePhoto(false);
        m_bBurstRunning = false;
        break;
    case 1:
        if (!m_bBurstRunning)
        {
            // A new series never carries frames of an earlier one.
            ClearBurstImages();
            SetProgState(PS_SHOT_STARTED);
            m_bBurstRunning = true;
        }
        else
        {
            m_seriesOutcome = SeriesOutcome::Saved;
            if (!m_burstImages.empty())
                SaveBurstImages(false);
            else
            {
                g_params.ClearLastFiles();
                EndSeries(false);
            }
        }
        break;
    default:
        break;
    }
}

bool CCaptureController::OnBurstTimer()
{
    if (m_bSavingPhotos || m_bChangingGraph)
        return true;
    switch (g_params.GetCamMode())
    {
    case 1:
    {
        m_burstImages.emplace_back(CXIMAGE_FORMAT_UNKNOWN);
        m_seriesOutcome = SeriesOutcome::Saved;
        if (!TakeSnapshot(m_burstImages.back()))
        {
            m_burstImages.pop_back();
            SaveBurstImages(true);
            return false;
        }
        int pictures = 0;
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            pictures = g_params.m_NbPictures;
        }
        // "or more": a count lowered during a series, or one of 0, still ends it.
        if (static_cast<int>(m_burstImages.size()) >= pictures)
            SaveBurstImages(false);
        return true;
    }
    case 2:
        return ShootOnePhoto(true);
    default:
        return true;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Burst series
// ---------------------------------------------------------------------------------------------------------

std::weak_ptr<CCaptureController*> CCaptureController::WeakSelf()
{
    if (!m_self)
        m_self = std::make_shared<CCaptureController*>(this);
    return m_self;
}

void CCaptureController::SaveBurstImages(bool frameFailed)
{
    // Presses and ticks do nothing until the last frame's answer has come and the series has ended.
    m_bSavingPhotos = true;
    g_params.ClearLastFiles();
    SaveFrameFrom(0, frameFailed);
}

void CCaptureController::SaveFrameFrom(std::size_t index, bool frameFailed)
{
    if (index >= m_burstImages.size())
    {
        SetProgState(PS_SAVING_IMAGES);
        MakeAnimatedGif();
        EndSavedSeries(frameFailed);
        return;
    }
    // The folder is looked at on a worker, whose answer comes back to this thread as a message: one on a
    // share or disk that stops answering must not hold the window. A folder that does not answer in time
    // counts as missing, and the series as refused.
    const std::weak_ptr<CCaptureController*> self = WeakSelf();
    LookAtFolder(g_params.GetPhotoPath(), true, WhileAlive(self),
                 [self, index, frameFailed](const CaptureFolderState& folder)
                 {
                     if (const auto controller = self.lock())
                         (*controller)->OnFrameFolderAnswer(index, frameFailed, folder);
                 });
}

void CCaptureController::OnFrameFolderAnswer(std::size_t index, bool frameFailed,
                                             const CaptureFolderState& folder)
{
    if (index >= m_burstImages.size())
    {
        SaveFrameFrom(index, frameFailed);
        return;
    }
    if (!folder.answered)
    {
        SkinMessageBoxId(ActiveWindowOfMainThread(), IDS_PHOTO_FOLDER_NO_ANSWER_NOW,
                         CParams::GetAppTitle().GetString(), MB_ICONHAND);
        SetProgState(PS_SAVE_FAILED);
        m_bBurstRunning = false;
        m_seriesOutcome = SeriesOutcome::FolderRefused;
        EndSavedSeries(frameFailed);
        return;
    }
    if (folder.freeBytes < kMinPhotoSpace)
    {
        SkinMessageBoxId(ActiveWindowOfMainThread(), IDS_NOT_ENOUGH_SPACE, CParams::GetAppTitle().GetString(),
                         MB_ICONHAND);
        // The frames left are dropped with the series.
        EndSavedSeries(frameFailed);
        return;
    }
    // Every frame is saved without a wait window, whatever the size; the next follows its answer. The
    // frame comes back as written, for the animation made of the series.
    const std::weak_ptr<CCaptureController*> self = WeakSelf();
    SavePhoto(m_burstImages[index], false,
              [self, index, frameFailed](SaveOutcome outcome, CxImage written)
              {
                  if (const auto controller = self.lock())
                      (*controller)->OnFrameSaved(index, frameFailed, outcome, std::move(written));
              });
}

void CCaptureController::OnFrameSaved(std::size_t index, bool frameFailed, SaveOutcome outcome,
                                      CxImage written)
{
    if (index < m_burstImages.size())
        m_burstImages[index] = std::move(written);
    switch (outcome)
    {
    case SaveOutcome::Saved:
        break;
    case SaveOutcome::FolderUnusable:
        m_seriesOutcome = SeriesOutcome::FolderRefused;
        EndSavedSeries(frameFailed);
        return;
    case SaveOutcome::Failed:
        m_seriesOutcome = SeriesOutcome::FrameFailed;
        break;
    }
    SaveFrameFrom(index + 1, frameFailed);
}

void CCaptureController::EndSavedSeries(bool frameFailed)
{
    m_bSavingPhotos = false;
    EndSeries(frameFailed);
}

void CCaptureController::MakeAnimatedGif()
{
    CGIFConversionTask task(AppMainCWnd());
    task.Convert(m_burstImages);
}

void CCaptureController::EndSeries(bool frameFailed)
{
    m_bBurstRunning = false;
    ClearBurstImages();
    // A series whose frames were not all saved is a failed save, never "images saved"; a refused
    // folder has said so already.
    if (m_seriesOutcome != SeriesOutcome::FolderRefused)
        SetProgState(frameFailed || m_seriesOutcome == SeriesOutcome::FrameFailed ? PS_SAVE_FAILED
                                                                                  : PS_IMAGES_SAVED);
    SetProgState(PS_READY);
    m_seriesOutcome = SeriesOutcome::Saved;
}

void CCaptureController::ClearBurstImages()
{
    m_burstImages.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Messages and the shutter sound
// ---------------------------------------------------------------------------------------------------------

void ShowSaveError(const CString& path, bool addSpaceNote)
{
    CString text = LoadStringWithText(IDS_UNABLE_TO_SAVE, CParams::CompactPath(path, 50));
    if (addSpaceNote)
    {
        text += "\n";
        text += LoadText(AppResourceInstance(), IDS_NOT_ENOUGH_SPACE);
    }
    SkinMessageBox(ActiveWindowOfMainThread(), text.GetString(), CParams::GetAppTitle().GetString(),
                   MB_ICONHAND);
}

ShutterSoundStop::ShutterSoundStop()
    : kick(CreateEventA(nullptr, FALSE, FALSE, nullptr)), quit(CreateEventA(nullptr, FALSE, FALSE, nullptr))
{
}

ShutterSoundStop::~ShutterSoundStop()
{
    if (kick)
        CloseHandle(kick);
    if (quit)
        CloseHandle(quit);
}

std::shared_ptr<ShutterSoundStop> capture_detail::StartShutterSoundStop()
{
    auto stop = std::make_shared<ShutterSoundStop>();
    // Without both events the thread could neither be woken nor ended.
    if (!stop->kick || !stop->quit)
        return nullptr;
    // The thread may wait on the sound server while it stops a sound: nobody waits for it, and it ends by
    // itself once told to.
    const bool started = platform::RunDetached(
        [stop]
        {
            const HANDLE events[2] = {stop->kick, stop->quit};
            for (;;)
            {
                const DWORD result = WaitForMultipleObjects(2, events, FALSE, stop->timeout.load());
                if (result == WAIT_OBJECT_0 + 1)
                    return;
                if (result == WAIT_TIMEOUT)
                    PlaySoundA(nullptr, nullptr, kSoundFlags);
                else if (result != WAIT_OBJECT_0)
                    return; // the events are gone: waiting again would spin
            }
        });
    return started ? stop : nullptr;
}
