/*
 * Connects the capture graph for either recording (mode 1) or preview, and holds the pin and
 * media-type helpers that this connecting uses. In recording, the camera feeds a smart tee. The
 * tee's capture pin goes through the encoder to the ASF writer, its preview pin goes to the
 * renderer, and the microphone goes straight to the writer. LookAtRecordFolder gathers the
 * record-folder answer on a worker, and it must be in m_recordFolder before ConnectStreams runs.
 * ConnectStreams refuses on that answer's folder state and takes file names from its free-name
 * queue. A counter that lasts for the whole process carries the next file number from one look to
 * the next.
 */
#include "CaptureGraph.h"
#include "ComErrors.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/core/SystemProbes.h"
#include "platform/com/ComPtr.h"
#include "platform/ostrago/Ostrago.h"
#include "platform/win/WidePath.h"
#include "platform/window/WinUser.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

using platform::com::ComPtr;

namespace
{
/// Every name tried takes the counter's value and moves it on; it starts at 1 with the program.
int g_videoFileCounter = 1;

// Fast means the probe's return value is neither -1 nor below 2000: 2400 gives true, 1800 gives
// false.
bool ProcessorsAreFast()
{
    DWORD total = 0;
    const DWORD result = GetTotalCpuMHz(&total);
    return result != static_cast<DWORD>(-1) && result >= 2000;
}

// With an error code, a failed status query yields a status that exists() rejects, so errors count
// as absent. A dangling symbolic link counts as present, since symlink_status does not follow the
// link.
bool Exists(const CString& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path.GetString(), error));
}
} // namespace

// Any throw leaves m_bBuilt unset, and this method undoes none of the connections it made before
// the throw.
void CCaptureGraph::ConnectStreams()
{
    ComPtr<IUnknown> unknown;
    ComPtr<ICaptureGraphBuilder2> builder;
    // If any of these three steps fails, GE_NO_GRAPH_BUILDER is thrown before anything is
    // connected.
    if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_IUnknown,
                                unknown.PutVoid())) ||
        FAILED(OleRun(unknown.Get())) ||
        FAILED(unknown->QueryInterface(IID_ICaptureGraphBuilder2, builder.PutVoid())))
        throw GE_NO_GRAPH_BUILDER;
    // The builder works on m_pGraph, so every RenderStream below adds its filters to that graph.
    builder->SetFiltergraph(m_pGraph);
    IBaseFilter* camera = m_pVideoCaptureFilter->GetFilter();

    if (m_nGraphMode == 1)
    {
        // The start's look at the videos folder answered on a worker: the window does not wait on a folder
        // on a share or disk that stops answering. One that did not answer in time counts as missing, and
        // the notice says it did not answer.
        const CaptureFolderState& folderState = m_recordFolder.folder;
        if (!folderState.answered)
        {
            SkinMessageBoxId(g_params.GetMainWnd(), IDS_VIDEO_FOLDER_NO_ANSWER_NOW,
                             CParams::GetAppTitle().GetString(), MB_ICONHAND);
            throw CFolderMissing("");
        }
        // Free space is checked only when the folder is present. A missing folder passes here and
        // is judged after the streams are rendered.
        if (folderState.folderOk && folderState.freeBytes < kMinRecordingSpace)
            throw CNotEnoughSpaceException("");

        // This result is ignored: a camera without an interleaved capture stream simply falls
        // through to the video render below.
        builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera, nullptr,
                              m_pSmartTee->GetFilter());
        if (FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera, nullptr,
                                         m_pSmartTee->GetFilter())))
            throw CVideoInUseException("");
        // An audio failure matters only when audio is available and a microphone filter exists.
        // Otherwise the writer gets no audio stream here.
        if (m_bAudioAvailable && m_pAudioCaptureFilter &&
            FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio,
                                         m_pAudioCaptureFilter->GetFilter(), nullptr,
                                         m_pAsfWriter->GetFilter())))
            throw GE_AUDIO_NOT_CONNECTED;

        // A missing folder was offered to be made before the build, where the question does not hold the
        // graph; one that was not made takes no recording.
        if (!folderState.folderOk && !m_recordFolder.folderMade)
            throw CFolderMissing("");
        if (IsWebcamModel(24))
            TapStillPin(builder.Get());

        ComPtr<IPin> capture;
        HRESULT hr = m_pSmartTee->FindPin(capture.Put(), PINDIR_OUTPUT, L"Capture");
        if (FAILED(hr))
            AtlThrow(hr);
        // The name is taken from the queue here, before any later step can fail. So a build that
        // throws further down still leaves the next build the following free name.
        const CString fileName = ChooseVideoFileName();
        ComPtr<IFileSinkFilter> sink;
        hr = m_pAsfWriter->GetFilter()->QueryInterface(IID_IFileSinkFilter, sink.PutVoid());
        if (FAILED(hr))
            AtlThrow(hr);
        const std::wstring wideName = platform::PathToWide(fileName.Str());
        sink->SetFileName(wideName.c_str(), nullptr);

        // This step and every encoder step after it end the build with CVideoCaptureException on
        // failure.
        if (FAILED(ConnectToFilter(capture.Get(), m_pEncoderFilter->GetFilter())))
            throw CVideoCaptureException("");
        if (m_pAudioCaptureFilter)
        {
            // When a microphone filter exists, the encoder takes the microphone's reference clock,
            // whatever GetSyncSource put into `clock`.
            ComPtr<IReferenceClock> clock;
            m_pAudioCaptureFilter->GetFilter()->GetSyncSource(clock.Put());
            m_pEncoderFilter->GetFilter()->SetSyncSource(clock.Get());
        }
        EnableStreamOffsetSync();

        // Releases the format block of the previous build's type before the struct is zeroed. Only
        // the major type is set, so ProbeCaptureType looks for the tee's video output.
        FreeMediaType(m_captureMediaType);
        m_captureMediaType = AM_MEDIA_TYPE{};
        m_captureMediaType.majortype = MEDIATYPE_Video;
        ProbeCaptureType(m_pGraph, m_pSmartTee->GetFilter(), &m_captureMediaType);

        ComPtr<IPin> videoInput;
        // The writer's video input is found by its pin name. The capture pin is then connected to
        // it directly, with no filters in between.
        if (FAILED(m_pAsfWriter->GetFilter()->FindPin(L"Video Input 01", videoInput.Put())))
            throw CVideoCaptureException("");
        if (FAILED(m_pGraph->ConnectDirect(capture.Get(), videoInput.Get(), nullptr)))
            throw CVideoCaptureException("");
        ComPtr<IMediaObject> encoder;
        if (FAILED(m_pEncoderFilter->GetFilter()->QueryInterface(IID_IMediaObject, encoder.PutVoid())))
            throw CVideoCaptureException("");

        // All of these settings are written before SetEncoderTypes chooses the types. The frame
        // rate is 30 when ProcessorsAreFast holds, else 14.99.
        g_wmvEncoderConfig.bitRate = 0;
        g_wmvEncoderConfig.frameRate = ProcessorsAreFast() ? 30.0f : 14.99f;
        g_wmvEncoderConfig.keyDistance = 8;
        g_wmvEncoderConfig.videoWindow = 5000;
        g_wmvEncoderConfig.crispness = 75;
        g_wmvEncoderConfig.vbrQuality = 98;
        g_wmvEncoderConfig.decoderComplexity = 0;
        g_wmvEncoderConfig.vbrEnabled = 1;
        g_wmvEncoderConfig.fourCC = MAKEFOURCC('W', 'M', 'V', '2');
        // As with the capture type, the old output type is freed before SetEncoderTypes fills a
        // fresh one.
        FreeMediaType(m_encoderOutputMediaType);
        m_encoderOutputMediaType = AM_MEDIA_TYPE{};
        if (FAILED(SetEncoderTypes(encoder.Get(), &m_captureMediaType, &m_encoderOutputMediaType)))
            throw CVideoCaptureException("");

        ComPtr<IPin> encoderOutput;
        ComPtr<IAMStreamConfig> encoderConfig;
        // The output type that SetEncoderTypes produced becomes the format of the encoder's first
        // output pin.
        if (FAILED(FindFirstPin(m_pEncoderFilter->GetFilter(), PINDIR_OUTPUT, encoderOutput.Put())) ||
            FAILED(encoderOutput->QueryInterface(IID_IAMStreamConfig, encoderConfig.PutVoid())) ||
            FAILED(encoderConfig->SetFormat(&m_encoderOutputMediaType)))
            throw CVideoCaptureException("");

        {
            // The chosen name is published under g_params' critical section, and only after every
            // encoder step has succeeded.
            CSingleLock lock(&g_params.m_cs, TRUE);
            g_params.m_CaptureFileName = fileName;
        }

        ComPtr<IPin> preview;
        hr = m_pSmartTee->FindPin(preview.Put(), PINDIR_OUTPUT, L"Preview");
        if (FAILED(hr))
            AtlThrow(hr);
        // The tee's preview pin renders through the colour converter to the renderer. A failure is
        // raised through AtlThrow with its HRESULT.
        hr = builder->RenderStream(nullptr, &MEDIATYPE_Video, preview.Get(), m_pColourConverter->GetFilter(),
                                   m_pRenderer->GetFilter());
        if (FAILED(hr))
            AtlThrow(hr);
    }
    else
    {
        // Preview mode sends the camera's preview video through the colour converter straight to
        // the renderer. No tee, encoder or writer is connected.
        if (FAILED(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera,
                                         m_pColourConverter->GetFilter(), m_pRenderer->GetFilter())))
            throw CVideoInUseException("");
        if (IsWebcamModel(24))
            TapStillPin(builder.Get());
        // On slow processors the capture format is first set to 14.99 frames per second.
        if (!ProcessorsAreFast())
            SetCaptureFrameRate(14.99f, builder.Get());
    }
    // This runs in both modes and is the last rate written to the camera's capture format: 15 when
    // IsReducedRateSize accepts the current size, else 30.
    SetCaptureFrameRate(IsReducedRateSize(m_currentResolution.m_width, m_currentResolution.m_height) ? 15.0f
                                                                                                     : 30.0f,
                        builder.Get());
    // Reached only when nothing above threw.
    m_bBuilt = true;
}

// Trace: with free names {002, next 3} and {003, next 4}, the first call returns 002 and sets the
// counter to 3, and a second returns 003 and sets it to 4. A third call finds the queue empty,
// shows the invalid-folder notice and throws CFolderMissing.
CString CCaptureGraph::ChooseVideoFileName()
{
    // The names were tried by the start's look; each build takes the next one it found free.
    if (m_recordFolder.freeNames.empty())
    {
        SkinMessageBoxId(g_params.GetMainWnd(), IDS_VIDEO_FOLDER_INVALID, CParams::GetAppTitle().GetString(),
                         MB_ICONHAND);
        throw CFolderMissing("");
    }
    const RecordFolderAnswer::FreeName chosen = m_recordFolder.freeNames.front();
    m_recordFolder.freeNames.pop_front();
    // Moving the counter past the chosen number makes the next look start after it.
    g_videoFileCounter = chosen.nextNumber;
    return chosen.path;
}

// Each name is "<folder>Vid-<year><month><day>-<number>.wmv" built by plain concatenation, so the
// folder string must end in a separator. The counter only climbs: if 001 exists and 002 is free,
// the first entry is 002 with next 3, and the second is 003 with next 4.
RecordFolderAnswer CCaptureGraph::LookAtRecordFolderNow(const CString& folder, int firstNumber)
{
    RecordFolderAnswer found;
    found.path = folder;
    found.folder = LookAtFolderNow(folder, true);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 below.
    localtime_r(&now, &local);
    int counter = firstNumber;
    // A start whose graph does not run with the microphone builds again without it, under the next name.
    for (int i = 0; i < 2; ++i)
    {
        CString name;
        do
        {
            // %.3d pads to at least three digits: 7 becomes 007, while 1234 stays 1234.
            name.Format("%sVid-%d%.2d%.2d-%.3d.wmv", folder.GetString(), local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, counter++);
        } while (Exists(name));
        // Each entry stores the number after its own, which ChooseVideoFileName copies into the
        // counter.
        found.freeNames.push_back({name, counter});
    }
    return found;
}

// The counter is read only here and written only by ChooseVideoFileName.
int CCaptureGraph::NextVideoFileNumber()
{
    return g_videoFileCounter;
}

void CCaptureGraph::LookAtRecordFolder(StillThere asker, std::function<void(RecordFolderAnswer)> answered)
{
    // The folder and the first number are read on the calling thread and copied into the worker's
    // lambda, so the worker touches neither g_params nor the counter.
    const CString folder = g_params.GetVideoPath();
    const int first = NextVideoFileNumber();
    AnswerOnUiThread<RecordFolderAnswer>(
        [folder, first] { return LookAtRecordFolderNow(folder, first); }, std::move(asker),
        [folder, answered = std::move(answered)](std::optional<RecordFolderAnswer> found)
        {
            // An empty optional becomes an answer with only the path set and an empty free-name
            // queue, so a build from it cannot take a file name.
            if (!found)
            {
                found.emplace();
                found->path = folder;
            }
            answered(std::move(*found));
        });
}

// Any failure returns quietly, and the build goes on without the still pin. The grabber buffers
// every sample rather than one shot. On success, m_snapShotCallback, aimed at the owner window,
// becomes its callback.
void CCaptureGraph::TapStillPin(ICaptureGraphBuilder2* builder)
{
    ComPtr<IBaseFilter> grabber;
    ComPtr<IBaseFilter> sink;
    if (FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                grabber.PutVoid())))
        return;
    m_pGraph->AddFilter(grabber.Get(), L"SampleGrab");
    ComPtr<ISampleGrabber> control;
    grabber->QueryInterface(IID_ISampleGrabber, control.PutVoid());
    if (control)
    {
        control->SetOneShot(FALSE);
        control->SetBufferSamples(TRUE);
    }
    if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                sink.PutVoid())))
    {
        // Not connected, the grabber would outlive the teardown, which only follows connections.
        m_pGraph->RemoveFilter(grabber.Get());
        return;
    }
    m_pGraph->AddFilter(sink.Get(), L"NullRender");
    if (SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video,
                                        m_pVideoCaptureFilter->GetFilter(), grabber.Get(), sink.Get())) &&
        control)
    {
        m_snapShotCallback.SetTargetWindow(m_hOwnerWindow);
        control->SetCallback(&m_snapShotCallback, 0);
        return;
    }
    // Reached when the still pin could not be rendered or the grabber lacks ISampleGrabber. Both
    // filters then leave the graph.
    m_pGraph->RemoveFilter(grabber.Get());
    m_pGraph->RemoveFilter(sink.Get());
}

// Settles a concrete type by connecting upstream to a temporary null renderer, then copies the
// matching pin's connection type over *type. *type must arrive with its major type set. The pin is
// disconnected and the dummy removed afterwards.
void CCaptureGraph::ProbeCaptureType(IGraphBuilder* graph, IBaseFilter* upstream, AM_MEDIA_TYPE* type)
{
    ComPtr<IBaseFilter> dummy;
    if (SUCCEEDED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   dummy.PutVoid())))
        graph->AddFilter(dummy.Get(), L"Dummy Filter");
    if (dummy)
        ConnectFilters(upstream, dummy.Get(), graph, type);
    ComPtr<IPin> pin;
    if (SUCCEEDED(FindPinByMajorType(upstream, PINDIR_OUTPUT, type->majortype, pin.Put())))
    {
        AM_MEDIA_TYPE connection{};
        if (SUCCEEDED(pin->ConnectionMediaType(&connection)))
        {
            // *type's old format block is released, and *type takes over the connection's block.
            FreeMediaType(*type);
            *type = connection;
        }
        pin->Disconnect();
    }
    if (dummy)
        graph->RemoveFilter(dummy.Get());
}

// With a type, the output is the first pin matching its major type; without one, it is the first
// output pin. The downstream's first input pin is used either way. A type with a format block
// connects directly with exactly that type; otherwise Connect may insert filters in between.
HRESULT CCaptureGraph::ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream, IGraphBuilder* graph,
                                      AM_MEDIA_TYPE* type)
{
    ComPtr<IPin> output;
    HRESULT hr = type ? FindPinByMajorType(upstream, PINDIR_OUTPUT, type->majortype, output.Put())
                      : FindFirstPin(upstream, PINDIR_OUTPUT, output.Put());
    if (FAILED(hr))
        return hr;
    ComPtr<IPin> input;
    if (FAILED(FindFirstPin(downstream, PINDIR_INPUT, input.Put())))
        return E_FAIL;
    if (type && type->cbFormat != 0)
        return graph->ConnectDirect(output.Get(), input.Get(), type);
    return graph->Connect(output.Get(), input.Get());
}

// A connected pin matches on its direction and on its connection's major type. An unconnected pin
// (VFW_E_NOT_CONNECTED) matches when any type it offers has that major type. A pin whose
// connection query fails in any other way is skipped. On S_OK the caller owns *pin's reference;
// E_FAIL means no pin matched.
HRESULT CCaptureGraph::FindPinByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, const GUID& majorType,
                                          IPin** pin)
{
    *pin = nullptr;
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr))
        return hr;
    IPin* raw = nullptr;
    while (pins->Next(1, &raw, nullptr) == S_OK)
    {
        // Adopt takes the reference that Next handed out, so each pin not returned is released at
        // the end of its turn.
        ComPtr<IPin> candidate = ComPtr<IPin>::Adopt(raw);
        raw = nullptr;
        AM_MEDIA_TYPE connection{};
        hr = candidate->ConnectionMediaType(&connection);
        bool match = false;
        if (SUCCEEDED(hr))
        {
            PIN_DIRECTION actual;
            match = SUCCEEDED(candidate->QueryDirection(&actual)) && actual == direction &&
                    connection.majortype == majorType;
            FreeMediaType(connection);
        }
        else if (hr == VFW_E_NOT_CONNECTED)
        {
            ComPtr<IEnumMediaTypes> types;
            if (SUCCEEDED(candidate->EnumMediaTypes(types.Put())) && types)
            {
                AM_MEDIA_TYPE* offered = nullptr;
                while (!match && types->Next(1, &offered, nullptr) == S_OK && offered)
                {
                    match = offered->majortype == majorType;
                    DeleteMediaType(offered);
                    offered = nullptr;
                }
            }
        }
        if (match)
        {
            *pin = candidate.Detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

// Returns the first pin in enumeration order with the wanted direction, connected or not. The
// caller owns the returned reference.
HRESULT CCaptureGraph::FindFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin)
{
    *pin = nullptr;
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr))
        return hr;
    IPin* raw = nullptr;
    while (pins->Next(1, &raw, nullptr) == S_OK)
    {
        ComPtr<IPin> candidate = ComPtr<IPin>::Adopt(raw);
        raw = nullptr;
        PIN_DIRECTION actual;
        if (SUCCEEDED(candidate->QueryDirection(&actual)) && actual == direction)
        {
            *pin = candidate.Detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

// Only a VIDEOINFOHEADER format is changed. AvgTimePerFrame is in 100 ns units, so 30 gives 333333
// and 15 gives 666666.
void CCaptureGraph::SetCaptureFrameRate(float framesPerSecond, ICaptureGraphBuilder2* builder)
{
    ComPtr<IAMStreamConfig> config;
    if (FAILED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                      m_pVideoCaptureFilter->GetFilter(), IID_IAMStreamConfig,
                                      config.PutVoid())))
        return;
    AM_MEDIA_TYPE* type = nullptr;
    if (config->GetFormat(&type) == S_OK && type->formattype == FORMAT_VideoInfo && type->pbFormat &&
        type->cbFormat >= sizeof(VIDEOINFOHEADER))
    {
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
        info->AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000.0f / framesPerSecond);
        config->SetFormat(type);
    }
    DeleteMediaType(type);
}

// QueryOrThrow's returned reference is adopted, so it is released when `streams` goes out of
// scope.
void CCaptureGraph::EnableStreamOffsetSync()
{
    ComPtr<IAMGraphStreams> streams =
        ComPtr<IAMGraphStreams>::Adopt(QueryOrThrow<IAMGraphStreams>(m_pGraph, IID_IAMGraphStreams));
    if (streams)
        streams->SyncUsingStreamOffset(TRUE);
}
