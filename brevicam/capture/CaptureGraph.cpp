/*
 * Builds, switches and tears down the program's DirectShow capture graph. Construction lists the
 * video and audio devices and selects them from the settings. SetGraphMode removes a graph built
 * for the other mode, makes the filters for preview (mode 0) or recording (mode 1), and settles
 * m_currentResolution from the settings and the sizes offered. It then sets the capture format and
 * connects the streams. TearDown removes every filter a build left, including after a build that
 * failed part-way. m_bBuilt, the device lists and m_currentResolution are shared by all of these
 * steps.
 */
#include "CaptureGraph.h"

#include "CameraControlsDialog.h"
#include "CaptureFormat.h"
#include "ComErrors.h"

#include "brevicam/core/Params.h"
#include "miravoc/Miravoc.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/win/Kernel.h"
#include "platform/win/WidePath.h"
#include "platform/window/WinUser.h"
#include "shared/exceptions/Exceptions.h"

#include <string>

using platform::com::ComPtr;

CCaptureGraph::CCaptureGraph()
    : CDeviceGraph(), m_nGraphMode(0), m_bAudioAvailable(true), m_pSmartTee(nullptr),
      m_pColourConverter(nullptr), m_pRenderer(nullptr), m_pNullRenderer(nullptr), m_pAsfWriter(nullptr),
      m_hOwnerWindow(nullptr), m_captureMediaType{}, m_encoderOutputMediaType{}
{
    // Both lists are filled before any selection, because selection works with list indices and
    // ChooseMicrophone reads the video list too.
    EnumerateDevices(kVideo);
    EnumerateDevices(kAudio);
    SelectDevicesFromSettings();
}

CCaptureGraph::~CCaptureGraph()
{
    // Both media types are value-initialized in the constructor, so they are freed here whether or
    // not a build filled them.
    FreeMediaType(m_captureMediaType);
    FreeMediaType(m_encoderOutputMediaType);
}

void CCaptureGraph::SelectDevicesFromSettings()
{
    SelectCameraFromSettings();
    const int audio = ChooseMicrophone();
    // Unlike ChooseFirstDevice, a result of -1 clears the microphone selection instead of leaving
    // the old one.
    if (audio >= 0)
        m_audioDevices.Select(audio);
    else
        m_audioDevices.SetSelectionNone();
}

void CCaptureGraph::SelectCameraFromSettings()
{
    // The camera named in the settings wins; otherwise the first listed camera is used, and an
    // empty list leaves no selection.
    const int video = m_videoDevices.IndexOf(g_params.GetVideoDevice());
    if (video >= 0)
        m_videoDevices.Select(video);
    else if (m_videoDevices.GetCount() > 0)
        m_videoDevices.Select(0);
    else
        m_videoDevices.SetSelectionNone();
}

void CCaptureGraph::ChooseFirstDevice(int kind)
{
    // Only a graph that is not built yet takes new devices here.
    if (m_bBuilt)
        return;
    if (kind == kVideo)
    {
        // When video devices arrive, the camera is chosen again and an already selected microphone
        // is kept. When audio devices arrive, or no microphone was selected yet, a microphone is
        // chosen. A result of -1 leaves the current selection as it is.
        SelectCameraFromSettings();
        // The microphone chosen by the webcam's ids waited for the camera.
        if (m_audioDevices.HasSelection())
            return;
    }
    const int audio = ChooseMicrophone();
    if (audio >= 0)
        m_audioDevices.Select(audio);
}

int CCaptureGraph::ChooseMicrophone()
{
    const CString audioSetting = g_params.GetAudioDevice();
    const int audio = m_audioDevices.IndexOf(audioSetting);
    if (audio >= 0)
        return audio;
    // If the settings name a microphone and a camera that are both missing, nothing is chosen. If
    // the audio setting is empty, the search goes on to the webcam's own microphone.
    if (m_videoDevices.IndexOf(g_params.GetVideoDevice()) < 0 && !audioSetting.IsEmpty())
        return -1;
    if (m_audioDevices.GetCount() == 0)
        return -1;
    if (m_videoDevices.GetCount() == 0)
        return 0;
    // The webcam's own microphone, asked for with the ids of the first listed camera.
    std::string vendorId = m_videoDevices.GetVendorId(0).Str();
    std::string productId = m_videoDevices.GetProductId(0).Str();
    SetDefaultMicVidPid(vendorId.data(), productId.data());
    CString name;
    const int index = GetDefaultMicName(name);
    // The library answers with a wave-in number, which is no index into this list: the microphone is
    // chosen by its name, or the first listed one stands in.
    const int named = index == -1 || name.IsEmpty() ? -1 : m_audioDevices.IndexOf(name);
    // For example, with two microphones listed and a returned name that matches the second, the
    // result is 1; an unknown or empty name gives 0.
    return named >= 0 ? named : 0;
}

bool CCaptureGraph::SetGraphMode(int mode)
{
    if (m_bBuilt)
    {
        // Asking again for the built mode does nothing; switching to the other mode stops the
        // graph and removes all its filters first.
        if (mode == m_nGraphMode)
            return true;
        CFilterGraph::Stop();
        TearDown();
    }
    m_nGraphMode = mode;
    BuildFilters(mode);

    // A size of 0 x 0 means no size has been chosen. The camera settings are then loaded under the
    // webcam model's number, and camera mode 3 reads the video size text while any other mode
    // reads the photo size text.
    if (m_currentResolution == CResolution(0, 0, false))
    {
        CString model;
        model.Format("%d", GetWebcamModel());
        g_params.LoadCameraSettings(model);
        const CString text =
            g_params.GetCamMode() == 3 ? g_params.GetVideoResolution() : g_params.GetPhotoResolution();
        ParseResolutionText(text, &m_currentResolution.m_width, &m_currentResolution.m_height);
    }
    EnsureResolution(GetDefaultResolution());
    if (m_currentResolution == CResolution(0, 0, false))
        m_currentResolution = GetDefaultResolution();

    const int camMode = g_params.GetCamMode();
    // Camera mode 1 fills neither list here; it only has its sizes cut above 640 x 480 further
    // down.
    if (camMode == 3)
        FillVideoResolutions();
    else if (camMode != 1)
        FillPhotoResolutions();
    // The flag is -1 when no native size is offered, 1 when the size is scaled up, and 0
    // otherwise.
    m_currentResolution.m_interpolated = IsInterpolated(m_currentResolution);

    if (camMode == 1)
        RemoveResolutionsAbove(CResolution(640, 480, false));
    else if (camMode == 3)
    {
        switch (GetWebcamModel())
        {
        case 4:
        case 5:
        case 6:
        case 9:
        case 10:
        case 17:
        case 23:
            RemoveResolutionsAbove(CResolution(800, 600, false));
            break;
        default:
            break;
        }
    }

    // Any nonzero flag, -1 included, makes the graph capture the fallback size instead of the
    // chosen one.
    const CResolution captureSize =
        m_currentResolution.m_interpolated != 0 ? GetFallbackCaptureSize() : m_currentResolution;
    try
    {
        SetCaptureFormat(captureSize, m_pVideoCaptureFilter->GetFilter(), m_pGraph);
    }
    catch (const CAtlException&)
    {
        // A refused format is reported the same way as a missing camera.
        throw CMissingVideoException("");
    }

    ConnectStreams();
    if (m_pRenderer)
        m_pRenderer->UpdateVideoPosition(false);

    if (mode == 0)
    {
        // With no microphones listed, the selection is cleared, so the name below is empty and
        // SetDevice is skipped.
        if (m_audioDevices.GetCount() == 0)
            m_audioDevices.SetSelectionNone();
        std::string microphone = m_audioDevices.GetSelectedName().Str();
        if (!microphone.empty())
            SetDevice(microphone.data());
    }
    return true;
}

void CCaptureGraph::BuildFilters(int mode)
{
    IMoniker* camera = m_videoDevices.GetSelectedMoniker();
    try
    {
        m_pVideoCaptureFilter = new CDSDeviceFilter(m_pGraph, camera);
    }
    catch (const CAtlException&)
    {
        // The moniker is released on both paths, whether or not the filter was made.
        if (camera)
            camera->Release();
        throw CMissingVideoException("");
    }
    if (camera)
        camera->Release();
    AddFilter(m_pVideoCaptureFilter);

    m_pRenderer = new CWindowlessRenderer(isWindowsVista() || isWindows7());
    if (FAILED(m_pRenderer->AddToGraph(m_pGraph)))
        throw CMissingModuleException("vmr");
    if (FAILED(m_pRenderer->InitWindowless()))
        throw CVMRInitException("");

    m_pColourConverter = new CDSFilter("Color Space Converter", CLSID_Colour);
    AddFilter(m_pColourConverter);

    // A microphone that cannot be made leaves this build without sound; the next build tries again.
    m_bAudioAvailable = true;
    IMoniker* microphone = m_audioDevices.GetSelectedMoniker();
    try
    {
        m_pAudioCaptureFilter = new CDSDeviceFilter(m_pGraph, microphone);
        AddFilter(m_pAudioCaptureFilter);
    }
    catch (const CAtlException&)
    {
        m_bAudioAvailable = false;
    }
    if (microphone)
        microphone->Release();

    // Mode 0 ends its build with a null renderer; mode 1 goes on to add the Smart Tee, the WMV8
    // encoder and the ASF writer.
    if (mode == 0)
    {
        m_pNullRenderer = new CDSFilter("Null renderer", CLSID_NullRenderer);
        AddFilter(m_pNullRenderer);
        return;
    }

    m_pSmartTee = new CDSFilter("Smart Tee", CLSID_SmartTee);
    AddFilter(m_pSmartTee);

    m_pEncoderFilter = new CDSFilter();
    IBaseFilter* encoder = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                reinterpret_cast<void**>(&encoder))))
        throw CVideoCaptureException("");
    // The encoder is attached to its holder before the checks that may throw, so that TearDown
    // still removes and releases it after a failure here.
    m_pEncoderFilter->AttachFilter(encoder);
    ComPtr<IDMOWrapperFilter> wrapper;
    if (FAILED(encoder->QueryInterface(IID_IDMOWrapperFilter, wrapper.PutVoid())))
        throw CVideoCaptureException("");
    if (FAILED(wrapper->Init(CLSID_CWMV8EncMediaObject, DMOCATEGORY_VIDEO_ENCODER)))
        throw CVideoCaptureException("");
    // The encoder goes straight to the Filter Graph Manager under its own name rather than through
    // AddFilter.
    if (FAILED(m_pGraph->AddFilter(encoder, L"WMV8DMO Encoder")))
        throw CVideoCaptureException("");

    m_pAsfWriter = new CDSFilter("ASF Writer", CLSID_WMAsfWriter);
    AddFilter(m_pAsfWriter);
    ConfigureAsfWriter();
}

void CCaptureGraph::ConfigureAsfWriter()
{
    ComPtr<IConfigAsfWriter> config;
    // The results of QueryInterface and WMCreateProfileManager are not checked here; the null
    // tests below turn a missing pointer into a failed HRESULT.
    m_pAsfWriter->GetFilter()->QueryInterface(IID_IConfigAsfWriter, config.PutVoid());
    ComPtr<IWMProfileManager> manager;
    WMCreateProfileManager(manager.Put());

    int width = 0;
    int height = 0;
    int quality = 0;
    long long frameTime = 0;
    GetProfileValues(m_currentResolution, &width, &height, &quality, &frameTime);
    wchar_t xml[kProfileXmlSize];
    BuildProfileXml(xml, width, height, quality, frameTime);

    ComPtr<IWMProfile> profile;
    HRESULT hr = manager ? manager->LoadProfileByData(xml, profile.Put()) : E_POINTER;
    if (SUCCEEDED(hr))
        hr = config ? config->ConfigureFilterUsingProfile(profile.Get()) : E_NOINTERFACE;
    // A writer without its profile would record nothing; the recording fails here instead, so that the
    // user is told rather than left with an empty file.
    if (FAILED(hr))
        throw CVideoCaptureException("The recording profile cannot be loaded");
}

template <class T> void CCaptureGraph::RemoveHolder(T*& holder)
{
    // A null holder is allowed, so filters that the built mode never made are skipped. Resetting
    // the pointer makes a second teardown do nothing.
    if (!holder)
        return;
    RemoveFilter(holder);
    holder->ReleaseFilter();
    delete holder;
    holder = nullptr;
}

bool CCaptureGraph::TearDown()
{
    // An open settings dialog of a capture filter is closed before its filter goes; it keeps its own
    // reference to the filter until it has ended. The dialog runs on this thread, so nothing is waited for.
    if (HWND dialog = GetOpenCameraControls())
        EndDialog(dialog, IDCANCEL);
    CloseAudioDevice();

    // Everything downstream of the camera is removed before the camera filter itself.
    if (m_pVideoCaptureFilter)
        RemoveDownstream(m_pVideoCaptureFilter->GetFilter());
    if (m_pVideoCaptureFilter)
    {
        RemoveFilter(m_pVideoCaptureFilter);
        // The capture filters give up their device through ReleaseDevice, while the plain holders
        // use ReleaseFilter.
        m_pVideoCaptureFilter->ReleaseDevice();
        delete m_pVideoCaptureFilter;
        m_pVideoCaptureFilter = nullptr;
    }
    RemoveHolder(m_pColourConverter);
    if (m_pRenderer)
    {
        // The renderer is not a CDSFilter holder, so its filter is removed from the Filter Graph
        // Manager directly.
        if (IBaseFilter* renderer = m_pRenderer->GetFilter())
            m_pGraph->RemoveFilter(renderer);
        delete m_pRenderer;
        m_pRenderer = nullptr;
    }
    if (m_pAudioCaptureFilter)
    {
        RemoveFilter(m_pAudioCaptureFilter);
        m_pAudioCaptureFilter->ReleaseDevice();
        delete m_pAudioCaptureFilter;
        m_pAudioCaptureFilter = nullptr;
    }
    // Whatever a build of either mode left is taken away, also after a build that failed half-way.
    RemoveHolder(m_pSmartTee);
    RemoveHolder(m_pAsfWriter);
    RemoveHolder(m_pEncoderFilter);
    RemoveHolder(m_pNullRenderer);
    m_bBuilt = false;
    return true;
}

bool CCaptureGraph::Stop()
{
    // The HRESULT from the base class is reduced to success or failure.
    return SUCCEEDED(CFilterGraph::Stop());
}

void CCaptureGraph::ShowFilterProperties(int kind, HWND owner)
{
    // Any kind other than 0 or 1, or a filter that was not made, shows nothing.
    CDSFilter* filter = kind == 0   ? static_cast<CDSFilter*>(m_pAudioCaptureFilter)
                        : kind == 1 ? static_cast<CDSFilter*>(m_pVideoCaptureFilter)
                                    : nullptr;
    if (!filter)
        return;
    // The dialog is modal on this thread and keeps its own reference to the filter; a teardown from its
    // loop closes it first (TearDown), so there is nothing to lock against.
    filter->ShowPropertyPages(owner);
}

void CCaptureGraph::SetOwnerWindow(HWND owner)
{
    m_hOwnerWindow = owner;
    // The owner window is also passed to the snapshot callback, which sends its notices there.
    m_snapShotCallback.SetTargetWindow(owner);
}

CString CCaptureGraph::GetWrittenFileName() const
{
    if (!m_pAsfWriter)
        return CString();
    ComPtr<IFileSinkFilter> sink;
    if (FAILED(m_pAsfWriter->GetFilter()->QueryInterface(IID_IFileSinkFilter, sink.PutVoid())))
        return CString();
    LPOLESTR name = nullptr;
    // A missing name is treated the same as a failed call, and both give an empty string.
    if (FAILED(sink->GetCurFile(&name, nullptr)) || !name)
        return CString();
    const CString written(platform::WideToPath(name).c_str());
    // The writer allocates the name with the COM task allocator, so it is freed only after it has
    // been copied.
    CoTaskMemFree(name);
    return written;
}

CString CCaptureGraph::GetMadeFileName() const
{
    if (!m_pAsfWriter)
        return CString();
    return CString(platform::dshow::FileMadeBy(m_pAsfWriter->GetFilter()).c_str());
}

CResolution CCaptureGraph::GetLargestNativeResolution() const
{
    // Walks backward and returns the last entry of m_resolutions whose flag is 0, which is taken
    // as the largest native size.
    for (auto it = m_resolutions.rbegin(); it != m_resolutions.rend(); ++it)
        if (it->m_interpolated == 0)
            return *it;
    return CResolution(0, 0, false);
}

bool CCaptureGraph::IsAlwaysInterpolated(const CResolution& size)
{
    return (IsWebcamModel(17) || IsWebcamModel(23)) && size.m_width == 1280 && size.m_height == 1024;
}

int CCaptureGraph::IsInterpolated(const CResolution& size) const
{
    const CResolution largest = GetLargestNativeResolution();
    if (largest.m_width == 0 || largest.m_height == 0)
        return -1;
    if (IsAlwaysInterpolated(size))
        return 1;
    // For example, with 640 x 480 as the largest native size, 800 x 600 gives 1 and 640 x 360
    // gives 0. Models 17 and 23 return 1 at 1280 x 1024 before this comparison is made.
    return size.m_width > largest.m_width || size.m_height > largest.m_height ? 1 : 0;
}

CResolution CCaptureGraph::GetFallbackCaptureSize() const
{
    // Models 7 and 11 fall back to 640 x 480, model 0 to 0 x 0, and every other model to its
    // largest native size.
    if (IsWebcamModel(7) || IsWebcamModel(11))
        return CResolution(640, 480, false);
    if (IsWebcamModel(0))
        return CResolution(0, 0, false);
    return GetLargestNativeResolution();
}
