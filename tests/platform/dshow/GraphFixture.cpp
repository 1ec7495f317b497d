/*
 * Helpers for DirectShow graph tests that report problems through GoogleTest failures. BindFilter,
 * MakeFilter, Add and Pin create filters and find pins, returning empty pointers after a failure
 * so that a test ends on its own assertions. WaitForEvent, RunUntilPlaying and WaitForImage wait,
 * within a time bound, for a graph event, for the running state or for a rendered frame.
 * ProfileXml fills placeholders in a fixed profile text, and PreviewGraph builds a camera-to-VMR9
 * preview graph with Build and empties it with TearDown.
 */
#include "GraphFixture.h"

#include "platform/win/CString.h"

#include <chrono>
#include <thread>

namespace dshow_testing
{
ComPtr<IBaseFilter> BindFilter(IMoniker* moniker)
{
    ComPtr<IBaseFilter> filter;
    // A null moniker records a failure and returns an empty filter instead of crashing the call.
    if (!moniker)
    {
        ADD_FAILURE() << "no device to bind";
        return filter;
    }
    // EXPECT rather than ASSERT, so the function still returns the filter, possibly empty, to the
    // caller.
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    return filter;
}

ComPtr<IBaseFilter> MakeFilter(REFCLSID classId)
{
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()),
              S_OK);
    return filter;
}

void Add(IGraphBuilder* graph, IBaseFilter* filter, const wchar_t* name)
{
    // ASSERT in a void function only returns from Add; the caller's test goes on unless it checks
    // for fatal failures.
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter, name)));
}

ComPtr<IPin> Pin(IBaseFilter* filter, const wchar_t* name)
{
    ComPtr<IPin> pin;
    // A device that was not there leaves no filter: the test fails on its own assertions, not in a null.
    if (!filter)
        ADD_FAILURE() << "no filter to look for a pin in";
    else
        filter->FindPin(name, pin.Put());
    return pin;
}

bool WaitForEvent(IMediaEventEx* events, long code, long timeoutMs, LONG_PTR* param1, LONG_PTR* param2)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        long got = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        // GetEvent waits up to 100 ms each time, so the deadline is checked about that often; a
        // failure such as a timeout just tries again.
        if (events->GetEvent(&got, &p1, &p2, 100) != S_OK)
            continue;
        // The matching event's parameters are not freed here; the caller must pass them to
        // FreeEventParams.
        if (got == code)
        {
            *param1 = p1;
            *param2 = p2;
            return true;
        }
        // Events with other codes are freed and discarded.
        events->FreeEventParams(got, p1, p2);
    }
    return false;
}

HRESULT RunUntilPlaying(IMediaControl* control, long timeoutMs)
{
    const HRESULT hr = control->Run();
    // S_FALSE means the graph is still changing state; S_OK and failures are returned as they are.
    if (hr != S_FALSE)
        return hr;
    OAFilterState state = State_Stopped;
    // Waits up to timeoutMs for the change; anything short of Running within that time gives
    // S_FALSE.
    return control->GetState(timeoutMs, &state) == S_OK && state == State_Running ? S_OK : S_FALSE;
}

BYTE* WaitForImage(IVMRWindowlessControl9* control, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline)
    {
        BYTE* dib = nullptr;
        // The returned image is a buffer the caller frees with CoTaskMemFree.
        if (control->GetCurrentImage(&dib) == S_OK)
            return dib;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

std::wstring ProfileXml(int width, int height, int quality, long long frameTime)
{
    std::wstring xml =
        L"<profile version=\"524288\" name=\"Custom profile\" description=\"Custom profile\">\n"
        L"  <streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\" "
        L"streamname=\"Audio Stream\" inputname=\"Audio\" bitrate=\"128016\" bufferwindow=\"5000\" "
        L"reliabletransport=\"0\" decodercomplexity=\"\" rfc1766langid=\"en-us\" vbrenabled=\"1\" "
        L"vbrquality=\"100\" bitratemax=\"0\" bufferwindowmax=\"0\">\n"
        L"    <wmmediatype subtype=\"{00000161-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"1\" "
        L"btemporalcompression=\"0\" lsamplesize=\"11889\">\n"
        L"      <waveformatex wFormatTag=\"353\" nChannels=\"2\" nSamplesPerSec=\"44100\" "
        L"nAvgBytesPerSec=\"2147483490\" nBlockAlign=\"11889\" wBitsPerSample=\"16\" "
        L"codecdata=\"008800000F00E95C0000\"/>\n"
        L"    </wmmediatype>\n"
        L"  </streamconfig>\n"
        L"  <streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"2\" "
        L"streamname=\"Video Stream\" inputname=\"Video409\" bitrate=\"1000000\" bufferwindow=\"5000\" "
        L"reliabletransport=\"1\" decodercomplexity=\"AU\" rfc1766langid=\"en-us\" vbrenabled=\"1\" "
        L"vbrquality=\"QUALITY_VALUE\" bitratemax=\"0\" bufferwindowmax=\"0\">\n"
        L"    <videomediaprops maxkeyframespacing=\"80000000\" quality=\"0\"/>\n"
        L"    <wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"0\" "
        L"btemporalcompression=\"1\" lsamplesize=\"0\">\n"
        L"      <videoinfoheader dwbitrate=\"1000000\" dwbiterrorrate=\"0\" "
        L"avgtimeperframe=\"AVGTIMEPERFRAME_VALUE\">\n"
        L"        <rcsource left=\"0\" top=\"0\" right=\"WIDTH_VALUE\" bottom=\"HEIGHT_VALUE\"/>\n"
        L"        <rctarget left=\"0\" top=\"0\" right=\"WIDTH_VALUE\" bottom=\"HEIGHT_VALUE\"/>\n"
        L"        <bitmapinfoheader biwidth=\"WIDTH_VALUE\" biheight=\"HEIGHT_VALUE\" biplanes=\"1\" "
        L"bibitcount=\"24\" bicompression=\"WMV2\" bisizeimage=\"0\" bixpelspermeter=\"0\" "
        L"biypelspermeter=\"0\" biclrused=\"0\" biclrimportant=\"0\"/>\n"
        L"      </videoinfoheader>\n"
        L"    </wmmediatype>\n"
        L"  </streamconfig>\n"
        L"  <streamprioritization>\n"
        L"    <stream number=\"1\" mandatory=\"0\"/>\n"
        L"    <stream number=\"2\" mandatory=\"0\"/>\n"
        L"  </streamprioritization>\n"
        L"</profile>\n";
    auto replace = [&xml](const std::wstring& from, const std::wstring& to)
    {
        // The next search starts past the inserted text, so the replacement is never matched
        // again; WIDTH_VALUE appears three times, and each one is replaced.
        for (size_t at = xml.find(from); at != std::wstring::npos; at = xml.find(from, at + to.size()))
            xml.replace(at, from.size(), to);
    };
    // A negative argument leaves its placeholder in the text.
    if (quality >= 0)
        replace(L"QUALITY_VALUE", std::to_wstring(quality));
    if (width >= 0)
        replace(L"WIDTH_VALUE", std::to_wstring(width));
    if (height >= 0)
        replace(L"HEIGHT_VALUE", std::to_wstring(height));
    if (frameTime >= 0)
        replace(L"AVGTIMEPERFRAME_VALUE", std::to_wstring(frameTime));
    return xml;
}

void PreviewGraph::Build(const std::string& devicePath)
{
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.PutVoid()),
              S_OK);
    // The builder must be given the graph before RenderStream can add to it.
    builder->SetFiltergraph(graph.Get());
    control = graph.As<IMediaControl>(IID_IMediaControl);
    events = graph.As<IMediaEventEx>(IID_IMediaEventEx);
    ComPtr<IMoniker> moniker = AwaitMoniker(CLSID_VideoInputDeviceCategory, devicePath);
    ASSERT_TRUE(moniker);
    camera = BindFilter(moniker.Get());
    ASSERT_TRUE(camera);
    Add(graph.Get(), camera.Get(), L"Camera");
    renderer = MakeFilter(CLSID_VideoMixingRenderer9);
    Add(graph.Get(), renderer.Get(), L"Video Renderer");
    auto config = renderer.As<IVMRFilterConfig9>(IID_IVMRFilterConfig9);
    ASSERT_TRUE(config);
    // The rendering mode is set before any pin of the renderer connects, as VMR9 requires.
    ASSERT_EQ(config->SetRenderingMode(VMR9Mode_Windowless), S_OK);
    windowless = renderer.As<IVMRWindowlessControl9>(IID_IVMRWindowlessControl9);
    ASSERT_TRUE(windowless);
    ComPtr<IBaseFilter> converter = MakeFilter(CLSID_Colour);
    Add(graph.Get(), converter.Get(), L"Color Space Converter");
    ComPtr<IBaseFilter> nullRenderer = MakeFilter(CLSID_NullRenderer);
    Add(graph.Get(), nullRenderer.Get(), L"Null renderer");
    // The preview stream runs from the camera through the converter to the renderer.
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera.Get(), converter.Get(),
                                    renderer.Get()),
              S_OK);
}

void PreviewGraph::TearDown()
{
    if (!graph)
        return;
    // Stopped first so that filters are not removed from a running graph.
    control->Stop();
    for (;;)
    {
        // A fresh enumerator on each pass, because removing a filter puts an existing enumerator
        // out of sync with the graph.
        ComPtr<IEnumFilters> list;
        graph->EnumFilters(list.Put());
        IBaseFilter* filter = nullptr;
        // The loop ends when the graph has no filter left.
        if (list->Next(1, &filter, nullptr) != S_OK)
            break;
        EXPECT_EQ(graph->RemoveFilter(filter), S_OK);
        // Releases the reference that Next added; the graph's own reference went with
        // RemoveFilter.
        filter->Release();
    }
}
} // namespace dshow_testing
