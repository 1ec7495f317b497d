// The capture controller: construction, the preview, the shared run-and-settle and teardown steps, the
// failure steps, and the operations that change devices, capture sizes and capture modes.

#include "CaptureController.h"

#include "CaptureInternal.h"
#include "CaptureMessages.h"
#include "ComErrors.h"

#include "brevicam/core/Params.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "miravoc/Miravoc.h"
#include "platform/com/ComPtr.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/window/Extras.h"
#include "platform/window/WinApp.h"
#include "platform/window/WinUser.h"
#include "platform/window/Wnd.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

using platform::com::ComPtr;

namespace capture_detail
{
CString LoadText(HINSTANCE module, UINT id)
{
    CString text;
    if (!text.LoadString(module, id))
        text.LoadString(id);
    return text;
}

HWND AppMainWindow()
{
    if (CWnd* main = AfxGetMainWnd(); main && main->GetSafeHwnd())
        return main->GetSafeHwnd();
    return g_params.GetMainWnd();
}

HWND ActiveWindowOfMainThread()
{
    HWND main = AppMainWindow();
    const DWORD thread = main ? GetWindowThreadProcessId(main, nullptr) : 0;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (thread && GetGUIThreadInfo(thread, &info) && info.hwndActive)
        return info.hwndActive;
    return main;
}

bool SameObject(IUnknown* first, IUnknown* second)
{
    if (!first || !second)
        return false;
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    if (FAILED(first->QueryInterface(IID_IUnknown, a.PutVoid())) ||
        FAILED(second->QueryInterface(IID_IUnknown, b.PutVoid())))
        return false;
    return a.Get() == b.Get();
}

void SelectMicrophoneInAudioLibrary(CDevicesSubj& microphones)
{
    if (!microphones.HasSelection())
        return;
    std::string name = microphones.GetName(microphones.GetSelection()).Str();
    SetDevice(name.data());
}
} // namespace capture_detail

using namespace capture_detail;

namespace
{
constexpr DWORD kResolutionSettleMs = 1250;
/// How often the stop of a fatal error's end is begun again while another change holds the graph.
constexpr DWORD kFatalStopRetryMs = 100;

/// Continuations that wait for a timer of the user-interface thread, by the timer's id.
std::map<UINT_PTR, std::function<void()>>& Continuations()
{
    static std::map<UINT_PTR, std::function<void()>> continuations;
    return continuations;
}

void CALLBACK OnContinuationTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    auto& continuations = Continuations();
    const auto it = continuations.find(id);
    if (it == continuations.end())
        return;
    const std::function<void()> go = std::move(it->second);
    continuations.erase(it);
    go();
}

/// Goes on with `go` after `ms` on the calling (user-interface) thread's message loop, which handles
/// everything else meanwhile.
void ContinueAfter(DWORD ms, std::function<void()> go)
{
    const UINT_PTR id = SetTimer(nullptr, 0, ms, &OnContinuationTimer);
    if (id)
        Continuations()[id] = std::move(go);
    else
        go();
}

bool IsNarrowModel(int model)
{
    switch (model)
    {
    case 4:
    case 5:
    case 6:
    case 9:
    case 10:
    case 17:
    case 20:
    case 23:
        return true;
    default:
        return false;
    }
}
} // namespace

void CCaptureController::ContinueWhileAlive(DWORD ms, std::function<void()> go)
{
    ContinueAfter(ms,
                  [self = WeakSelf(), go = std::move(go)]
                  {
                      if (const auto alive = self.lock())
                          go();
                  });
}

// ---------------------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------------------

CCaptureController::CCaptureController()
    : m_pVideoState(nullptr), m_pProgState(nullptr), m_bBurstRunning(false), m_hMainWindow(nullptr),
      m_bGraphRunning(false), m_hResourceModule(AppResourceInstance()), m_seriesOutcome(SeriesOutcome::Saved)
{
    m_burstImages.reserve(kReservedBurstFrames);
    m_pVideoState = new CBasicStateSubj<EVideoState>(VS_RUNNING);
    m_pProgState = new CAdvStateSubj<EProgState>(PS_INITIAL, "");
    if (m_graph.GetAudioDevices().GetCount() == 0)
    {
        {
            CSingleLock lock(&g_params.m_cs, TRUE);
            m_bAudioEnabledBeforeStart = g_params.m_AudioEnabled != 0;
        }
        g_params.SetAudioEnabled(false);
        m_bNoMicrophoneAtStart = true;
    }
    m_graph.SetFirstDevicesHandler([this](int kind) { OnFirstDevices(kind); });
    m_soundStop = StartShutterSoundStop();
}

CCaptureController::~CCaptureController()
{
    m_graph.SetFirstDevicesHandler({});
    CancelFileStreamRelease();
    StopSoundThread();
    delete m_pProgState;
    delete m_pVideoState;
    ClearBurstImages();
}

void CCaptureController::StopSoundThread()
{
    // The thread may be stopping a sound at the sound server: it is told and let go.
    if (m_soundStop)
        SetEvent(m_soundStop->quit);
    m_soundStop.reset();
}

void CCaptureController::FitVideoWindow(BOOL stretch)
{
    if (CWindowlessRenderer* renderer = m_graph.GetRenderer())
        renderer->UpdateVideoPosition(stretch != FALSE);
}

// ---------------------------------------------------------------------------------------------------------
// Shared steps
// ---------------------------------------------------------------------------------------------------------

bool CCaptureController::StopAndTearDown()
{
    // An operation that changed the graph in the background does not go on with a graph stopped here.
    ++m_graphChange;
    m_bChangingGraph = false;
    // A recording whose file stream was still held back never gets its file.
    CancelFileStreamRelease();
    m_bGraphRunning = false;
    m_bBurstRunning = false;
    const bool stopped = m_graph.Stop();
    m_graph.TearDown();
    return stopped;
}

void CCaptureController::StopAndTearDownThen(std::function<void(bool stopped)> then)
{
    CancelFileStreamRelease();
    m_bGraphRunning = false;
    m_bBurstRunning = false;
    ChangeGraphState(false,
                     [this, then](HRESULT hr)
                     {
                         m_graph.TearDown();
                         then(SUCCEEDED(hr));
                     });
}

void CCaptureController::RunGraphInBackground(std::function<void(HRESULT)> then)
{
    ChangeGraphState(true,
                     [this, then](HRESULT hr)
                     {
                         if (SUCCEEDED(hr))
                         {
                             m_bGraphRunning = true;
                             SetProgState(PS_GRAPH_RUNNING);
                         }
                         then(hr);
                     });
}

void CCaptureController::ChangeGraphState(bool run, std::function<void(HRESULT)> then)
{
    ChangeGraph([this, run](platform::dshow::StateChangeEnded ended)
                { return m_graph.ChangeStateInBackground(run, std::move(ended)); },
                std::move(then));
}

void CCaptureController::ChangeGraph(const std::function<HRESULT(platform::dshow::StateChangeEnded)>& begin,
                                     std::function<void(HRESULT)> then)
{
    const std::weak_ptr<CCaptureController*> self = WeakSelf();
    const int change = ++m_graphChange;
    // Told on the pipeline's thread; the operation goes on here, with the window's other messages handled
    // meanwhile. A controller that went meanwhile, or stopped the graph itself, hears nothing.
    auto ended = [self, then, change](HRESULT hr, FILTER_STATE)
    {
        platform::window::PostToUiThread(
            [self, then, hr, change]
            {
                if (const auto controller = self.lock(); controller && (*controller)->m_graphChange == change)
                    (*controller)->EndGraphChange(hr, then);
            });
    };
    m_bChangingGraph = true;
    const HRESULT hr = begin(ended);
    if (FAILED(hr))
        EndGraphChange(hr, then);
}

void CCaptureController::EndGraphChange(HRESULT hr, const std::function<void(HRESULT)>& then)
{
    m_bChangingGraph = false;
    try
    {
        then(hr);
    }
    catch (...)
    {
        // Nothing leaves a posted call; the subjects show what the operation made of it.
    }
    if (!m_bChangingGraph)
        GoOnAfterChange();
}

void CCaptureController::GoOnAfterChange()
{
    // What came while the graph changed: the preview's stop, a choice of devices, the size asked for
    // meanwhile, the graph's events, a microphone that arrived.
    if (m_bStopAfterChange)
    {
        m_bStopAfterChange = false;
        StopPreviewIfIdle();
        if (m_bChangingGraph)
            return;
    }
    if (m_choiceAfterChange)
    {
        const std::function<void()> choose = std::move(m_choiceAfterChange);
        m_choiceAfterChange = nullptr;
        choose();
        if (m_bChangingGraph)
            return;
    }
    if (m_bResolutionAfterChange)
    {
        m_bResolutionAfterChange = false;
        if (m_graph.IsBuilt() && m_graph.GetGraphMode() == 0 && m_graph.GetResolution() != m_builtResolution)
        {
            RebuildForResolution();
            return;
        }
    }
    for (; m_deferredGraphEvents > 0 && !m_bChangingGraph; --m_deferredGraphEvents)
        OnGraphEvent();
    if (m_bTakeUpMicrophoneAfterChange && !m_bChangingGraph)
    {
        m_bTakeUpMicrophoneAfterChange = false;
        TakeUpReturningMicrophone();
    }
}

void CCaptureController::ShowCameraStarting()
{
    m_pProgState->SetMessage(LoadText(m_hResourceModule, IDS_CAMERA_STARTING).GetString());
}

// ---------------------------------------------------------------------------------------------------------
// Preview
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::StartPreview()
{
    if (m_bChangingGraph)
        return;
    ComPtr<IMediaEventEx> events =
        ComPtr<IMediaEventEx>::Adopt(QueryOrThrow<IMediaEventEx>(m_graph.GetGraph(), IID_IMediaEventEx));
    if (!events)
        _com_issue_error(E_POINTER);
    events->SetNotifyWindow(reinterpret_cast<OAHWND>(g_params.GetMainWnd()), WM_GRAPH_NOTIFY, 0);
    try
    {
        m_graph.SetGraphMode(0);
        m_builtResolution = m_graph.GetResolution();
    }
    catch (const CMissingVideoException&)
    {
        OnMissingVideo();
        return;
    }
    catch (const CVideoInUseException&)
    {
        TryCamerasFrom(0);
        return;
    }
    catch (const CMissingModuleException&)
    {
        OnFatalError();
        return;
    }
    catch (const CVMRInitException&)
    {
        OnRendererFailure();
        return;
    }
    ShowCameraStarting();
    // Another program holding the camera shows when the graph runs, not while it is built.
    RunGraphInBackground(
        [this](HRESULT hr)
        {
            if (hr == VFW_E_DEVICE_IN_USE)
                TryCamerasFrom(0);
            else
                PreviewStarted();
        });
}

void CCaptureController::PreviewStarted()
{
    SetVideoState(VS_RUNNING);
    SetProgState(PS_READY);
    UpdateDeviceStatus();
}

void CCaptureController::TryCamerasFrom(int index)
{
    if (index >= m_graph.GetVideoDevices().GetCount())
    {
        OnVideoInUse();
        return;
    }
    // A failed build leaves its filters in the graph; the next camera starts from an empty one.
    StopAndTearDownThen(
        [this, index](bool)
        {
            try
            {
                m_graph.SelectDevice(CDeviceGraph::kVideo, index);
                m_graph.SetGraphMode(0);
                m_builtResolution = m_graph.GetResolution();
            }
            catch (const CVideoInUseException&)
            {
                TryCamerasFrom(index + 1);
                return;
            }
            catch (const CMissingVideoException&)
            {
                OnFatalError();
                return;
            }
            catch (const CMissingModuleException&)
            {
                OnFatalError();
                return;
            }
            catch (const CVMRInitException&)
            {
                OnRendererFailure();
                return;
            }
            RunGraphInBackground(
                [this, index](HRESULT hr)
                {
                    if (hr == VFW_E_DEVICE_IN_USE)
                        TryCamerasFrom(index + 1);
                    else
                        PreviewStarted();
                });
        });
}

void CCaptureController::OnFirstDevices(int kind)
{
    if (kind == CDeviceGraph::kAudio)
    {
        // The start turned the sound off for want of a microphone that was only listed late.
        if (m_bNoMicrophoneAtStart)
            g_params.SetAudioEnabled(m_bAudioEnabledBeforeStart);
        TakeUpReturningMicrophone();
        return;
    }
    // The cameras were listed after the start had found none (their watch answered late, or one was
    // plugged in): the preview starts as the start would have started it.
    if (m_pVideoState->GetState() != VS_MISSING || m_graph.IsBuilt())
        return;
    try
    {
        m_graph.DetectWebcamModel();
        StartPreview();
    }
    catch (...)
    {
        // Nothing leaves a posted call; the subjects show what the start made of it.
    }
}

void CCaptureController::StopPreview()
{
    StopAndTearDown();
}

void CCaptureController::StopPreviewIfIdle()
{
    if (m_graph.GetGraphMode() != 0)
        return;
    // A change under way holds the graph on its pipeline thread: the stop follows it.
    if (m_bChangingGraph)
    {
        m_bStopAfterChange = true;
        return;
    }
    StopAndTearDownThen([](bool) {});
}

void CCaptureController::UpdateDeviceStatus()
{
    const CString videoName = m_graph.GetVideoDevices().GetSelectedName();
    const CString audioName = m_graph.GetAudioDevices().GetSelectedName();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        if (!videoName.IsEmpty())
            g_params.m_VideoDevice = videoName;
        if (!audioName.IsEmpty())
            g_params.m_AudioDevice = audioName;
    }
    const CString none = LoadText(m_hResourceModule, IDS_NONE);
    char videoPart[CDSFilter::kNameSize];
    char audioPart[CDSFilter::kNameSize];
    const CDSDeviceFilter* video = m_graph.GetVideoCaptureFilter();
    const CDSDeviceFilter* audio = m_graph.GetAudioCaptureFilter();
    // A microphone that left during a recording is still in its graph, but no longer chosen: it is not
    // named as if it were recording.
    if (!m_graph.GetAudioDevices().HasSelection())
        audio = nullptr;
    platform::CopyTruncated(videoPart, sizeof videoPart, video ? video->GetName() : none.GetString());
    platform::CopyTruncated(audioPart, sizeof audioPart, audio ? audio->GetName() : none.GetString());
    CString message;
    message.Format("%s / %s", videoPart, audioPart);
    m_pProgState->SetMessage(message.GetString());
}

// ---------------------------------------------------------------------------------------------------------
// Failure steps
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::OnMissingVideo()
{
    StopAndTearDownThen(
        [this](bool)
        {
            SetVideoState(VS_MISSING);
            SetProgState(PS_READY);
            UpdateDeviceStatus();
        });
}

void CCaptureController::OnVideoInUse(std::function<void()> then)
{
    // The busy camera's graph shows no picture; it goes, and the state says why.
    StopAndTearDownThen(
        [this, then = std::move(then)](bool)
        {
            SetVideoState(VS_IN_USE);
            SetProgState(PS_READY);
            UpdateDeviceStatus();
            if (then)
                then();
        });
}

void CCaptureController::OnRendererFailure()
{
    StopAndTearDownThen([this](bool) { SetProgState(PS_VMR_FAILED); });
}

void CCaptureController::OnFatalError()
{
    if (m_bEndingFatally)
        return;
    m_bEndingFatally = true;
    CancelFileStreamRelease();
    m_bGraphRunning = false;
    m_bBurstRunning = false;
    StopForFatalEnd();
    // A camera that hangs in its driver would hold the stop, and with it the process, for good; the window
    // keeps answering meanwhile. The bound is the one the program's end gives a recording's file while its
    // folder answers: a file cut after it is repaired at the next start, and nothing else waits for the
    // stop.
    ContinueWhileAlive(kFatalStopBoundMs, [this] { EndFatally(); });
}

void CCaptureController::StopForFatalEnd()
{
    // The graph stops on its pipeline thread; the user is told and the process ends once it has stopped.
    ChangeGraphState(false,
                     [this](HRESULT hr)
                     {
                         if (hr != VFW_E_WRONG_STATE)
                         {
                             m_graph.TearDown();
                             EndFatally();
                             return;
                         }
                         // A change still under way there keeps the stop from beginning: it is begun again
                         // once that change may have ended, and nothing else acts on the graph meanwhile.
                         m_bChangingGraph = true;
                         ContinueWhileAlive(kFatalStopRetryMs, [this] { StopForFatalEnd(); });
                     });
}

void CCaptureController::EndFatally()
{
    // The box runs its own loop, in which the other of the stop's end and the bound may come.
    if (m_bFatalTold)
        return;
    m_bFatalTold = true;
    if (IsDesktopIn16Bits())
        SkinMessageBoxId(AppMainWindow(), IDS_INTERNAL_ERROR, CParams::GetAppTitle().GetString(),
                         MB_ICONHAND);
    else
        SetProgState(PS_FATAL);
    // The settings are not saved: their file keeps what the last save wrote. Nothing else may run on after
    // a failure that cannot be mended; the sound thread is told to end and not waited for.
    StopSoundThread();
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

// ---------------------------------------------------------------------------------------------------------
// Devices, capture sizes and capture modes
// ---------------------------------------------------------------------------------------------------------

void CCaptureController::OfferSizesForMode()
{
    m_graph.ClearResolutions();
    m_graph.FillPhotoResolutions();
    switch (g_params.GetCamMode())
    {
    case 1:
        m_graph.RemoveResolutionsAbove(CResolution(640, 480, false));
        break;
    case 3:
        m_graph.ClearResolutions();
        m_graph.FillVideoResolutions();
        break;
    default:
        break;
    }
}

void CCaptureController::SelectDevice(int kind, int index, std::function<void()> inUse)
{
    // The last choice made while the graph changes is made once it has.
    if (m_bChangingGraph)
    {
        m_choiceAfterChange = [this, kind, index, inUse] { SelectDevice(kind, index, inUse); };
        return;
    }
    if (kind == CDeviceGraph::kVideo && index == m_graph.GetSelectedIndex(CDeviceGraph::kVideo) &&
        m_pVideoState->GetState() != VS_IN_USE)
        SetProgState(PS_DEVICE_RESELECTED);
    else if (index != m_graph.GetSelectedIndex(kind))
        SetProgState(PS_DEVICE_CHANGED);
    RestartWithDevices([this, kind, index] { m_graph.SelectDevice(kind, index); }, false, std::move(inUse));
}

void CCaptureController::SelectDevices(int videoIndex, int audioIndex, std::function<void()> inUse)
{
    if (m_bChangingGraph)
    {
        m_choiceAfterChange = [this, videoIndex, audioIndex, inUse]
        { SelectDevices(videoIndex, audioIndex, inUse); };
        return;
    }
    if (videoIndex != m_graph.GetSelectedIndex(CDeviceGraph::kVideo) ||
        audioIndex != m_graph.GetSelectedIndex(CDeviceGraph::kAudio))
        SetProgState(PS_DEVICE_CHANGED);
    RestartWithDevices(
        [this, videoIndex, audioIndex]
        {
            m_graph.SelectDevice(CDeviceGraph::kAudio, audioIndex);
            m_graph.SelectDevice(CDeviceGraph::kVideo, videoIndex);
        },
        true, std::move(inUse));
}

void CCaptureController::RestartWithDevices(const std::function<void()>& select, bool fatalOnMissingModule,
                                            std::function<void()> inUse)
{
    // The choice shows at once; the graph follows it on its own thread.
    select();
    ShowCameraStarting();
    StopAndTearDownThen(
        [this, fatalOnMissingModule, inUse](bool)
        {
            try
            {
                m_graph.DetectWebcamModel();
                m_graph.SetGraphMode(0);
                m_builtResolution = m_graph.GetResolution();
            }
            catch (const CMissingVideoException&)
            {
                OnMissingVideo();
                return;
            }
            catch (const CVideoInUseException&)
            {
                DevicesInUse(inUse);
                return;
            }
            catch (const CVMRInitException&)
            {
                OnRendererFailure();
                return;
            }
            catch (const CMissingModuleException&)
            {
                if (!fatalOnMissingModule)
                {
                    OnMissingVideo();
                    return;
                }
                OnFatalError();
                return;
            }
            RunGraphInBackground(
                [this, inUse](HRESULT hr)
                {
                    if (hr == VFW_E_DEVICE_IN_USE)
                    {
                        DevicesInUse(inUse);
                        return;
                    }
                    OfferSizesForMode();
                    PreviewStarted();
                });
        });
}

void CCaptureController::DevicesInUse(const std::function<void()>& inUse)
{
    // The one who chose still learns of it once it is announced, so that it can offer another camera.
    OnVideoInUse(inUse);
}

void CCaptureController::RefreshDevices()
{
    CDevicesSubj& cameras = m_graph.GetVideoDevices();
    m_graph.EnumerateDevices(CDeviceGraph::kVideo);
    if (cameras.GetCount() == 0)
        cameras.SetSelectionNone();
    if (cameras.HasSelection())
        m_graph.EnumerateDevices(CDeviceGraph::kAudio);
    cameras.Notify();
    m_graph.GetAudioDevices().Notify();
}

void CCaptureController::ChangeResolution(CResolution size)
{
    if (!(size != m_graph.GetResolution()))
        return;
    // The size is the next build's at once; a change of the graph under way takes it up when it ends.
    m_graph.SetResolution(size);
    if (m_bChangingGraph)
    {
        m_bResolutionAfterChange = true;
        return;
    }
    RebuildForResolution();
}

void CCaptureController::RebuildForResolution()
{
    SetVideoState(VS_RES_CHANGE);
    ShowCameraStarting();
    StopAndTearDownThen(
        [this](bool)
        {
            try
            {
                m_graph.SetGraphMode(0);
                m_builtResolution = m_graph.GetResolution();
            }
            catch (const CVideoInUseException&)
            {
                OnVideoInUse();
                return;
            }
            catch (const CVMRInitException&)
            {
                OnRendererFailure();
                return;
            }
            catch (...)
            {
                OnMissingVideo();
                return;
            }
            RunGraphInBackground(
                [this](HRESULT hr)
                {
                    if (hr == VFW_E_DEVICE_IN_USE)
                    {
                        OnVideoInUse();
                        return;
                    }
                    if (IsWindow(m_hMainWindow))
                    {
                        ShowWindow(m_hMainWindow, SW_HIDE);
                        ShowWindow(m_hMainWindow, SW_SHOW);
                        if (CWindowlessRenderer* renderer = m_graph.GetRenderer())
                            renderer->Repaint();
                    }
                    // The new size settles before it counts as running; the change lasts until then, and
                    // the window handles its messages meanwhile.
                    m_bChangingGraph = true;
                    const int change = m_graphChange;
                    ContinueWhileAlive(kResolutionSettleMs,
                                       [this, change]
                                       {
                                           if (m_graphChange != change)
                                               return;
                                           EndGraphChange(S_OK,
                                                          [this](HRESULT)
                                                          {
                                                              SetVideoState(VS_RUNNING);
                                                              UpdateDeviceStatus();
                                                          });
                                       });
                });
        });
}

void CCaptureController::SetCamMode(int mode)
{
    const int previous = g_params.GetCamMode();
    if (previous == mode)
        return;
    CString id;
    id.Format("%d", GetWebcamModel());
    g_params.LoadCameraSettings(id);
    g_params.SetCamMode(mode);

    CString sizeText("0");
    if (mode == 3)
    {
        sizeText = g_params.GetVideoResolution();
        m_graph.ClearResolutions();
        m_graph.FillVideoResolutions();
    }
    else if (previous == 3)
    {
        sizeText = g_params.GetPhotoResolution();
        m_graph.ClearResolutions();
        m_graph.FillPhotoResolutions();
    }
    if (sizeText != "0")
    {
        CResolution size;
        CCaptureGraph::ParseResolutionText(sizeText, &size.m_width, &size.m_height);
        size.m_interpolated = m_graph.IsInterpolated(size);
        ChangeResolution(size);
    }

    const CResolution vga(640, 480, false);
    const CResolution svga(800, 600, false);
    const int model = GetWebcamModel();
    const bool narrow = IsNarrowModel(model);
    switch (mode)
    {
    case 1:
        if (vga < m_graph.GetResolution())
        {
            SetProgState(PS_RES_LOWERED_640);
            ChangeResolution(vga);
            if (narrow)
            {
                m_graph.DetectWebcamModel();
                if (GetWebcamModel() == 0)
                    return;
            }
            CSingleLock lock(&g_params.m_cs, TRUE);
            g_params.m_PhotoResolution = "640 x 480";
        }
        m_graph.RemoveResolutionsAbove(vga);
        break;
    case 3:
        if (narrow)
        {
            if (svga < m_graph.GetResolution())
            {
                SetProgState(PS_RES_LOWERED_800);
                ChangeResolution(svga);
                CSingleLock lock(&g_params.m_cs, TRUE);
                g_params.m_VideoResolution = "800 x 600";
            }
            m_graph.ClearResolutions();
            m_graph.FillVideoResolutions();
            m_graph.RemoveResolutionsAbove(svga);
        }
        else
        {
            const CResolution current = m_graph.GetResolution();
            if (current.m_interpolated != 0 && !CCaptureGraph::IsAlwaysInterpolated(current))
            {
                SetProgState(PS_RES_LOWERED_800);
                ChangeResolution(m_graph.GetLargestNativeResolution());
            }
            m_graph.ClearResolutions();
            m_graph.FillVideoResolutions();
        }
        break;
    default:
        m_graph.ClearResolutions();
        m_graph.FillPhotoResolutions();
        if (model == 6 || model == 20)
            m_graph.RemoveResolutionsAbove(svga);
        break;
    }
    SetProgState(PS_MODE_CHANGED);
    g_params.SetCamMode(mode);
    g_params.SaveCameraSettings(id);
}
