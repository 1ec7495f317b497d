// The capture controller's recording: switching the graph between preview and recording, the failure
// steps of a recording start, and the graph's events (aborts, full disk, devices unplugged or back).

#include "CaptureController.h"
#include "CaptureInternal.h"
#include "ComErrors.h"
#include "StoppedRecordings.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/core/StartupObjects.h"
#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/dshow/OleAuto.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/win/DetachedWork.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace capture_detail;
using platform::com::ComPtr;

namespace
{
constexpr DWORD kFileStreamDelayMs = 1000;
/// The controller whose file stream waits for its release timer (the timer's procedure has no context).
CCaptureController* s_fileStreamOwner = nullptr;
constexpr REFERENCE_TIME kMaxTime = 0x7FFFFFFFFFFFFFFFLL;

bool IsDiskFull(LONG_PTR hr)
{
    const auto value = static_cast<unsigned long long>(hr);
    const auto diskFull = static_cast<unsigned long long>(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    return value == diskFull || (value & 0xFFFFFFFFull) == (diskFull & 0xFFFFFFFFull);
}

/// A write refused this close to the process's file-size limit was refused by the limit: the file sink cuts
/// the file back to its last whole write, and the muxer's writes are far smaller than this.
constexpr unsigned long long kSizeLimitReach = 1ull << 20;

/// The process's file-size limit (ulimit -f) in bytes; nothing when there is none.
std::optional<unsigned long long> FileSizeLimit()
{
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<unsigned long long>(limit.rlim_cur);
}

ComPtr<ICaptureGraphBuilder2> MakeCaptureGraphBuilder()
{
    ComPtr<IUnknown> object;
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_IUnknown,
                                object.PutVoid())))
        throw GE_NO_GRAPH_BUILDER;
    ComPtr<ICaptureGraphBuilder2> builder;
    if (FAILED(OleRun(object.Get())) ||
        FAILED(object->QueryInterface(IID_ICaptureGraphBuilder2, builder.PutVoid())) || !builder)
        throw GE_NO_GRAPH_BUILDER;
    return builder;
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::ToggleRecording(int stateAfterStop)
{
    // The stopped recording's file is still being finished, its outcome announced when it is; or a start
    // waits for its folder's answer; or the camera is starting.
    if (m_bFinishingRecording || m_bRecordStartPending || m_bChangingGraph)
        return;
    if (m_graph.GetGraphMode() == 1)
    {
        GuardRecordingStep(false, [&] { StopRecording(stateAfterStop); });
        return;
    }
    // The start's look at its folder runs on a worker; the start goes on with its answer.
    m_bRecordStartPending = true;
    const std::weak_ptr<CCaptureController*> self = WeakSelf();
    CCaptureGraph::LookAtRecordFolder(
        WhileAlive(self),
        [self, stateAfterStop](RecordFolderAnswer found)
        {
            if (const auto controller = self.lock())
            {
                (*controller)->m_bRecordStartPending = false;
                (*controller)->ToggleRecording(stateAfterStop, std::move(found));
            }
        });
}

void CCaptureController::ToggleRecording(int stateAfterStop, RecordFolderAnswer folder)
{
    if (m_bFinishingRecording || m_bRecordStartPending || m_bChangingGraph)
        return;
    if (m_graph.GetGraphMode() == 1)
        GuardRecordingStep(false, [&] { StopRecording(stateAfterStop); });
    else
        StartRecording(std::move(folder));
}

void CCaptureController::GuardRecordingStep(bool starting, const std::function<void()>& step)
{
    try
    {
        step();
        return;
    }
    catch (const CMissingVideoException&)
    {
        OnMissingVideo();
    }
    catch (const CVideoInUseException&)
    {
        OnVideoInUse();
    }
    catch (const CVideoCaptureException&)
    {
        OnCodecError();
    }
    catch (const CFolderMissing&)
    {
        OnRecordFolderError();
    }
    catch (const CNotEnoughSpaceException&)
    {
        OnDiskFull();
    }
    catch (const CVMRInitException&)
    {
        OnRendererFailure();
    }
    if (starting)
        RemoveAttemptFile();
}

void CCaptureController::StartRecording(RecordFolderAnswer folder)
{
    if (!folder.folder.answered || folder.folder.folderOk)
    {
        GuardRecordingStep(true, [&] { BuildRecording(std::move(folder), true); });
        return;
    }
    // A missing folder is offered to be made before the graph is touched: the question is the user's, and
    // the making runs on a worker, whose answer the start goes on with. Toggles meanwhile do nothing.
    SetProgState(PS_RECORD_STARTING);
    m_bRecordStartPending = true;
    const std::weak_ptr<CCaptureController*> self = WeakSelf();
    const CaptureFolderState seen = folder.folder;
    const CString path = folder.path;
    CParams::CheckFolderLater(
        g_params.GetMainWnd(), path, WhileAlive(self),
        [self, folder = std::move(folder)](int checked) mutable
        {
            const auto owner = self.lock();
            if (!owner)
                return;
            CCaptureController& controller = **owner;
            controller.m_bRecordStartPending = false;
            if (checked == 2 || checked == 3)
            {
                controller.GuardRecordingStep(true, [] { throw CFolderMissing(""); });
                return;
            }
            folder.folderMade = true;
            controller.GuardRecordingStep(true, [&] { controller.BuildRecording(std::move(folder), false); });
        },
        &seen);
}

void CCaptureController::BuildRecording(RecordFolderAnswer folder, bool announce)
{
    CancelFileStreamRelease();
    m_attemptFile.Empty();
    if (announce)
        SetProgState(PS_RECORD_STARTING);
    // The preview's graph stops on the pipeline's thread, which closes the devices; the recording's graph is
    // built when it has, and the window answers meanwhile (toggles do nothing while the graph changes).
    StopAndTearDownThen([this, folder = std::move(folder)](bool) mutable
                        { GuardRecordingStep(true, [&] { RunRecording(std::move(folder)); }); });
}

void CCaptureController::RunRecording(RecordFolderAnswer folder)
{
    m_graph.SetRecordFolder(std::move(folder));
    m_graph.SetGraphMode(1);
    MarkAttemptFile();

    ComPtr<ICaptureGraphBuilder2> builder = MakeCaptureGraphBuilder();
    builder->SetFiltergraph(m_graph.GetGraph());
    REFERENCE_TIME holdUntil = kMaxTime;
    const HRESULT blocked =
        builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &holdUntil, nullptr, 0, 0);
    if (FAILED(blocked))
    {
        m_graph.Pause();
        HoldFileStream(std::move(builder), true, false);
        return;
    }
    RunRecordingGraph(
        [this, builder](HRESULT hr)
        {
            if (SUCCEEDED(hr))
                HoldFileStream(builder, false, false);
            else
                RunWithoutMicrophone(builder);
        });
}

void CCaptureController::RunRecordingGraph(std::function<void(HRESULT)> ran)
{
    // Another program holding the camera shows when the graph runs, not while it is built.
    RunGraphInBackground(
        [this, ran = std::move(ran)](HRESULT hr)
        {
            GuardRecordingStep(true,
                               [&]
                               {
                                   if (hr == VFW_E_DEVICE_IN_USE)
                                       throw CVideoInUseException("");
                                   ran(hr);
                               });
        });
}

void CCaptureController::HoldFileStream(ComPtr<ICaptureGraphBuilder2> builder, bool blocked,
                                        bool withoutMicrophone)
{
    // The file stream is held back a second while the preview runs; the window answers meanwhile.
    m_holdingBuilder = std::move(builder);
    m_bHoldBlocked = blocked;
    s_fileStreamOwner = this;
    m_fileStreamTimer = SetTimer(nullptr, 0, kFileStreamDelayMs, &CCaptureController::OnFileStreamTimer);
    if (!m_fileStreamTimer)
        ReleaseFileStream();
    // The recording goes on meanwhile: the box runs its own loop, in which the release comes.
    if (withoutMicrophone)
        ShowMicrophoneUnavailable();
}

void CCaptureController::GiveUpRecordingStart()
{
    // The preview comes back on the pipeline's thread; the box tells of the file once it runs.
    StopAndTearDownThen(
        [this](bool)
        {
            RemoveAttemptFile();
            GuardRecordingStep(false,
                               [this]
                               {
                                   m_graph.SetGraphMode(0);
                                   RunGraphInBackground(
                                       [this](HRESULT)
                                       {
                                           ShowSaveError(g_params.GetCaptureFileName(), false);
                                           SelectMicrophoneInAudioLibrary(m_graph.GetAudioDevices());
                                           m_attemptFile.Empty();
                                           SetProgState(PS_READY);
                                           SetVideoState(VS_RUNNING);
                                       });
                               });
        });
}

void CCaptureController::MarkAttemptFile()
{
    // What is removed after a failure is what the writer made, so the window need not look at the folder.
    m_attemptFile = g_params.GetCaptureFileName();
}

void CCaptureController::RunWithoutMicrophone(ComPtr<ICaptureGraphBuilder2> builder)
{
    // A microphone whose sound server has gone keeps the recording graph from running; the picture is
    // recorded without it rather than not at all.
    if (!m_graph.IsAudioAvailable())
    {
        GiveUpRecordingStart();
        return;
    }
    StopAndTearDownThen(
        [this, builder](bool)
        {
            GuardRecordingStep(true,
                               [&]
                               {
                                   RemoveAttemptFile();
                                   m_graph.SelectDevice(CDeviceGraph::kAudio, -1);
                                   m_graph.SetGraphMode(1);
                                   MarkAttemptFile();
                                   REFERENCE_TIME holdUntil = kMaxTime;
                                   builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &holdUntil,
                                                          nullptr, 0, 0);
                                   RunRecordingGraph(
                                       [this, builder](HRESULT hr)
                                       {
                                           if (FAILED(hr))
                                           {
                                               GiveUpRecordingStart();
                                               return;
                                           }
                                           m_graph.GetAudioDevices().Notify();
                                           UpdateDeviceStatus();
                                           HoldFileStream(builder, false, true);
                                       });
                               });
        });
}

void CCaptureController::ShowMicrophoneUnavailable()
{
    const CString title = CParams::GetAppTitle();
    if (g_params.IsFullScreen())
        SkinMessageBoxId(ActiveWindowOfMainThread(), IDS_MICROPHONE_UNAVAILABLE, title.GetString(),
                         MB_TOPMOST | MB_ICONEXCLAMATION);
    else
        SkinMessageBoxId(AppMainWindow(), IDS_MICROPHONE_UNAVAILABLE, title.GetString(), MB_ICONEXCLAMATION);
}

void CCaptureController::OnFileStreamTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    CCaptureController* owner = s_fileStreamOwner;
    if (!owner || owner->m_fileStreamTimer != id)
    {
        KillTimer(nullptr, id);
        return;
    }
    owner->GuardRecordingStep(true, [owner] { owner->ReleaseFileStream(); });
}

void CCaptureController::CancelFileStreamRelease()
{
    if (m_fileStreamTimer)
        KillTimer(nullptr, m_fileStreamTimer);
    m_fileStreamTimer = 0;
    m_holdingBuilder.Reset();
    if (s_fileStreamOwner == this)
        s_fileStreamOwner = nullptr;
}

void CCaptureController::ReleaseFileStream()
{
    ComPtr<ICaptureGraphBuilder2> builder = std::move(m_holdingBuilder);
    const bool blocked = m_bHoldBlocked;
    CancelFileStreamRelease();
    if (!builder || m_graph.GetGraphMode() != 1)
        return;
    builder.Reset();
    // The file is made as the stream is released, on the pipeline's thread: its folder may take its time.
    const auto released = [this](HRESULT) { GuardRecordingStep(true, [this] { FileStreamReleased(); }); };
    if (blocked)
        RunGraphInBackground(released);
    else
        ChangeGraph([this](platform::dshow::StateChangeEnded ended)
                    { return m_graph.ReleaseCaptureHoldInBackground(std::move(ended)); },
                    released);
}

void CCaptureController::FileStreamReleased()
{
    if (m_graph.GetGraphMode() != 1)
        return;
    // The file was made just now, under the next number if its name was taken since it was chosen.
    const CString written = m_graph.GetWrittenFileName();
    if (!written.IsEmpty())
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_CaptureFileName = written;
    }
    SelectMicrophoneInAudioLibrary(m_graph.GetAudioDevices());
    m_attemptFile.Empty();
    SetProgState(PS_RECORDING);
    SetVideoState(VS_RUNNING);
}

void CCaptureController::StopRecording(int stateAfterStop)
{
    // A stop before the file stream's release ends a recording that has no file yet.
    CancelFileStreamRelease();
    // The file ends now; finishing it waits on the disk, which the window must not.
    if (platform::dshow::EndFileStreams(m_graph.GetGraph()) == S_OK)
    {
        // The recording has stopped here: the capture windows give their controls back.
        g_bCaptureDlgButtonsRestored = 0;
        g_bSmallDlgButtonsRestored = 0;
        m_bFinishingRecording = true;
        // The end of the program waits for this file while its folder holds it back.
        m_finishingFile = g_params.GetCaptureFileName();
        NoteStoppedRecording(m_finishingFile);
        m_stateAfterStop = stateAfterStop;
        SetProgState(PS_RECORD_FINISHING);
        return;
    }
    CompleteStop(stateAfterStop, true);
}

void CCaptureController::CompleteStop(int stateAfterStop, bool fileWhole)
{
    // A file that could not be finished (the writer never took its end) is not reported as a success.
    // The camera may have gone while the file was being finished (the lost camera is announced and the
    // preview cannot come back), or another operation may have rebuilt the graph already.
    const bool rebuild = m_graph.GetGraphMode() == 1 && m_graph.IsBuilt();
    if (!rebuild)
    {
        EndRecordingStop(stateAfterStop, fileWhole);
        return;
    }
    // The recording graph stops and the preview comes back on the graph's own thread.
    StopAndTearDownThen(
        [this, stateAfterStop, fileWhole](bool stopped)
        {
            const int state = EndRecordingStop(stateAfterStop, fileWhole && stopped, false);
            GuardRecordingStep(false,
                               [this, state]
                               {
                                   m_graph.SetGraphMode(0);
                                   RunGraphInBackground(
                                       [this, state](HRESULT hr)
                                       {
                                           if (hr == VFW_E_DEVICE_IN_USE)
                                           {
                                               OnVideoInUse();
                                               return;
                                           }
                                           SelectMicrophoneInAudioLibrary(m_graph.GetAudioDevices());
                                           if (state != 0)
                                               SetProgState(static_cast<EProgState>(state));
                                           SetProgState(PS_READY);
                                           SetVideoState(VS_RUNNING);
                                           // A microphone that came back while the recording ran was left
                                           // for the preview to take up.
                                           TakeUpReturningMicrophone();
                                       });
                               });
        });
}

int CCaptureController::EndRecordingStop(int stateAfterStop, bool fileWhole, bool announce)
{
    // A file that could not be finished (the writer never took its end) is not reported as a success.
    if (!fileWhole && stateAfterStop == PS_RECORD_STOPPED)
        stateAfterStop = PS_RECORD_ERROR;
    // The recording has ended here, whatever the rebuild of the preview meets.
    g_bCaptureDlgButtonsRestored = 0;
    g_bSmallDlgButtonsRestored = 0;
    if (announce)
    {
        if (stateAfterStop != 0)
            SetProgState(static_cast<EProgState>(stateAfterStop));
        SetProgState(PS_READY);
    }
    return stateAfterStop;
}

UINT CCaptureController::GetFileRefusedTextId() const
{
    return m_fileRefusedTextId ? m_fileRefusedTextId : IDS_DISK_FULL_CAPTURE_STOPS;
}

void CCaptureController::OnFileRefused()
{
    const std::optional<unsigned long long> limit = FileSizeLimit();
    if (!limit)
    {
        StopForRefusedFile(IDS_DISK_FULL_CAPTURE_STOPS);
        return;
    }
    // Under a file-size limit a file that reached it is refused as a full disk is; its size tells the two
    // apart. It is asked on a worker, since the window does not wait on the folder; the file takes nothing
    // more meanwhile.
    if (!m_self)
        m_self = std::make_shared<CCaptureController*>(this);
    const std::weak_ptr<CCaptureController*> self = m_self;
    const std::string file = g_params.GetCaptureFileName().Str();
    const unsigned long long largest = *limit;
    const bool asked = platform::RunDetached(
        [self, file, largest]
        {
            struct stat status = {};
            const bool atLimit = ::stat(file.c_str(), &status) == 0 &&
                                 static_cast<unsigned long long>(status.st_size) + kSizeLimitReach >= largest;
            platform::window::PostToUiThread(
                [self, atLimit]
                {
                    if (const auto controller = self.lock())
                        (*controller)
                            ->StopForRefusedFile(atLimit ? IDS_FILE_SIZE_LIMIT_CAPTURE_STOPS
                                                         : IDS_DISK_FULL_CAPTURE_STOPS);
                });
        });
    if (!asked)
        StopForRefusedFile(IDS_DISK_FULL_CAPTURE_STOPS);
}

void CCaptureController::StopForRefusedFile(UINT textId)
{
    m_fileRefusedTextId = textId;
    SetProgState(PS_DISK_FULL);
    if (m_pVideoState->GetState() == VS_RUNNING && m_graph.GetGraphMode() == 1)
        ToggleRecording(PS_RECORD_STOPPED);
}

void CCaptureController::RemoveAttemptFile()
{
    if (m_attemptFile.IsEmpty())
        return;
    // The writer lets go of its file when the graph stops; a recording graph left built (a busy camera)
    // is rebuilt by the next toggle anyway. A stop under way on the pipeline's thread lets go of it there.
    if (m_graph.GetGraphMode() == 1 && m_graph.IsBuilt() && !m_bChangingGraph)
    {
        m_bGraphRunning = false;
        m_graph.Stop();
    }
    // Only a file the writer reports having made is this start's: the name chosen may have been taken by
    // another program since the start's look, and a start that failed before its file stream was released
    // made no file at all. Removed on a worker that nobody waits for: a videos folder that stops answering
    // would hold the window, and nothing depends on the removal's end.
    const CString made = m_graph.GetMadeFileName();
    if (!made.IsEmpty())
    {
        const std::string file = made.GetString();
        platform::RunDetached([file] { std::remove(file.c_str()); });
    }
    m_attemptFile.Empty();
}

// ---------------------------------------------------------------------------------------------------------
// Failure steps of a recording start
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::OnDiskFull()
{
    // The preview comes back on the pipeline's thread; the full disk is told once it runs.
    const auto previewLost = [this](EVideoState state)
    {
        SetVideoState(state);
        SetProgState(PS_READY);
        UpdateDeviceStatus();
    };
    StopAndTearDownThen(
        [this, previewLost](bool)
        {
            try
            {
                m_graph.SetGraphMode(0);
            }
            catch (const CMissingVideoException&)
            {
                previewLost(VS_MISSING);
                return;
            }
            catch (const CVideoInUseException&)
            {
                previewLost(VS_IN_USE);
                return;
            }
            RunGraphInBackground(
                [this, previewLost](HRESULT hr)
                {
                    if (hr == VFW_E_DEVICE_IN_USE)
                    {
                        previewLost(VS_IN_USE);
                        return;
                    }
                    SetProgState(PS_DISK_FULL);
                    SetProgState(PS_GRAPH_RESTARTED);
                });
        });
}

void CCaptureController::OnRecordFolderError()
{
    // The preview comes back on the pipeline's thread: a camera slow to start again must not hold the window
    // that has just told the user of the folder.
    StopAndTearDownThen(
        [this](bool)
        {
            m_graph.SetGraphMode(0);
            RunGraphInBackground(
                [this](HRESULT)
                {
                    SetVideoState(VS_RUNNING);
                    SetProgState(PS_GRAPH_RESTARTED);
                });
        });
}

void CCaptureController::OnCodecError()
{
    const CString title = CParams::GetAppTitle();
    if (g_params.IsFullScreen())
        SkinMessageBoxId(ActiveWindowOfMainThread(), IDS_CODEC_UNUSABLE, title.GetString(),
                         MB_TOPMOST | MB_ICONEXCLAMATION);
    else
        SkinMessageBoxId(AppMainWindow(), IDS_CODEC_UNUSABLE, title.GetString(), MB_ICONEXCLAMATION);
    // The preview comes back on the pipeline's thread.
    StopAndTearDownThen(
        [this](bool)
        {
            m_graph.DetectWebcamModel();
            if (GetWebcamModel() == 0)
                return;
            m_graph.SetGraphMode(0);
            RunGraphInBackground(
                [this](HRESULT)
                {
                    SetVideoState(VS_RUNNING);
                    SetProgState(PS_GRAPH_RESTARTED);
                });
        });
}

// ---------------------------------------------------------------------------------------------------------
// Graph events
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::OnGraphEvent()
{
    // The graph is its pipeline thread's while it changes: its events are handled, one per notification,
    // once the change has ended.
    if (m_bChangingGraph)
    {
        ++m_deferredGraphEvents;
        return;
    }
    IGraphBuilder* graph = m_graph.GetGraph();
    if (!graph)
        return;
    ComPtr<IMediaEventEx> events =
        ComPtr<IMediaEventEx>::Adopt(QueryOrThrow<IMediaEventEx>(graph, IID_IMediaEventEx));
    if (!events)
        return;
    long code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    if (FAILED(events->GetEvent(&code, &param1, &param2, 0)))
        return;
    // The event's parameters go back to the graph however the handling ends.
    struct FreeParams
    {
        IMediaEventEx* events;
        long code;
        LONG_PTR param1;
        LONG_PTR param2;
        ~FreeParams() { events->FreeEventParams(code, param1, param2); }
    } freeParams{events.Get(), code, param1, param2};

    switch (code)
    {
    case EC_ERRORABORT:
        // Only a recording can be stopped: in preview an abort, a full disk included, changes nothing,
        // and a recording stopped already is never started again by the event that reported it.
        if (m_graph.GetGraphMode() != 1 || m_bFinishingRecording)
            break;
        if (IsDiskFull(param1))
            OnFileRefused();
        else
        {
            ToggleRecording(PS_RECORD_ERROR);
            RefreshDevices();
        }
        break;
    case EC_DEVICE_LOST:
        OnDeviceLost(reinterpret_cast<IUnknown*>(param1), param2 != 0);
        break;
    case platform::dshow::EC_RECORDING_GAP:
    {
        // Told once, whatever the controller does meanwhile: the state it was in stays its state.
        m_missingSeconds = static_cast<int>((param1 + 999) / 1000);
        const EProgState current = m_pProgState->GetState();
        SetProgState(PS_RECORDING_GAP);
        m_pProgState->m_state = current;
        break;
    }
    case platform::dshow::EC_FILE_STREAM_ENDED:
        if (m_bFinishingRecording)
        {
            m_bFinishingRecording = false;
            ForgetStoppedRecording(m_finishingFile);
            m_finishingFile.Empty();
            const int state = m_stateAfterStop;
            GuardRecordingStep(false, [&] { CompleteStop(state, param1 == S_OK); });
        }
        break;
    default:
        break;
    }
}

void CCaptureController::TakeUpReturningMicrophone()
{
    // A microphone lost while the program ran would otherwise stay unused until a restart: when none is
    // chosen and the one in the settings is listed again, it is chosen again, as a returning camera is.
    // A recording keeps its graph; the next preview takes the microphone up, as does the end of a change of
    // the graph under way.
    if (m_bChangingGraph)
    {
        m_bTakeUpMicrophoneAfterChange = true;
        return;
    }
    CDevicesSubj& microphones = m_graph.GetAudioDevices();
    if (microphones.HasSelection())
        m_bNoMicrophoneAtStart = false;
    if (microphones.HasSelection() || m_graph.GetGraphMode() != 0 || m_pVideoState->GetState() != VS_RUNNING)
        return;
    const CString wanted = g_params.GetAudioDevice();
    m_graph.EnumerateDevices(CDeviceGraph::kAudio);
    // After a start without any microphone (a sound server that answered late), the first ones to come are
    // chosen from as the start would have: the settings' microphone, else the webcam's own or the first.
    int index = wanted.IsEmpty() ? -1 : microphones.IndexOf(wanted);
    if (m_bNoMicrophoneAtStart)
        index = m_graph.ChooseMicrophone();
    if (index < 0)
    {
        microphones.Notify();
        return;
    }
    m_bNoMicrophoneAtStart = false;
    try
    {
        SelectDevice(CDeviceGraph::kAudio, index);
        SelectMicrophoneInAudioLibrary(microphones);
    }
    catch (const CVideoInUseException&)
    {
        // Announced by the choice itself.
    }
}

void CCaptureController::OnDeviceLost(IUnknown* device, bool back)
{
    const CDSDeviceFilter* camera = m_graph.GetVideoCaptureFilter();
    if (!camera || !camera->GetFilter())
        return;
    const bool same = SameObject(device, camera->GetFilter());
    if (same && back)
    {
        RefreshDevices();
        for (int kind : {CDeviceGraph::kVideo, CDeviceGraph::kAudio})
        {
            const int selection = m_graph.GetSelectedIndex(kind);
            if (selection < 0)
                continue;
            try
            {
                SelectDevice(kind, selection);
            }
            catch (const CVideoInUseException&)
            {
                // Announced by the choice itself.
            }
        }
    }
    else if (same)
    {
        const bool recording = m_graph.GetGraphMode() == 1;
        if (recording)
            ToggleRecording(PS_RECORD_STOPPED);
        const auto lost = [this]
        {
            RefreshDevices();
            SetVideoState(VS_LOST);
        };
        // Without its camera the graph goes at once, on its own thread; the file is finished without it.
        if (!recording || m_bFinishingRecording)
            StopAndTearDownThen([lost](bool) { lost(); });
        else
            lost();
    }
    else if (back && IsRecordingMicrophone(device))
        NameReturnedRecordingMicrophone();
    else if (back)
        TakeUpReturningMicrophone();
    else
    {
        CDevicesSubj& microphones = m_graph.GetAudioDevices();
        m_graph.EnumerateDevices(CDeviceGraph::kAudio);
        if (microphones.GetCount() == 0)
            microphones.SetSelectionNone();
        if (!microphones.HasSelection())
            RefreshDevices();
        // The window no longer names a microphone that is gone, in the preview as in a recording (which goes
        // on with silence).
        UpdateDeviceStatus();
    }
}

bool CCaptureController::IsRecordingMicrophone(IUnknown* device) const
{
    const CDSDeviceFilter* microphone = m_graph.GetAudioCaptureFilter();
    return m_graph.GetGraphMode() == 1 && !m_bFinishingRecording && microphone && microphone->GetFilter() &&
           SameObject(device, microphone->GetFilter());
}

void CCaptureController::NameReturnedRecordingMicrophone()
{
    // The recording took its microphone up again by itself, in the same file; the list, the audio library
    // and the window name it again.
    CDevicesSubj& microphones = m_graph.GetAudioDevices();
    m_graph.EnumerateDevices(CDeviceGraph::kAudio);
    const int index = microphones.IndexOf(m_graph.GetAudioCaptureFilter()->GetName());
    if (index >= 0)
    {
        m_graph.SelectDevice(CDeviceGraph::kAudio, index);
        SelectMicrophoneInAudioLibrary(microphones);
    }
    microphones.Notify();
    UpdateDeviceStatus();
}
