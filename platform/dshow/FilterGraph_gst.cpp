#include "FilterGraph_gst.h"

#include "Gst.h"
#include "GstFilter.h"
#include "RecordingBin_gst.h"
#include "StandardFilters_gst.h"

#include "platform/dshow/Presentation.h"
#include "platform/wave/PulseBackend.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Kernel.h"
#include "platform/win/OneAnswer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

namespace platform::dshow
{
namespace
{
DEFINE_GUID(IID_IGraphPrivate, 0x5E2D6A10, 0x41C7, 0x4B0E, 0x9B, 0x61, 0x2F, 0x0D, 0x7A, 0x93, 0x11, 0x04);

constexpr auto kRunTimeout = std::chrono::seconds(5);
constexpr auto kFinishTimeout = std::chrono::seconds(10);

// Files being finished in the background, over every graph: the end of the process may wait for them.
std::mutex g_finishingLock;
std::condition_variable g_finishingDone;
int g_filesBeingFinished = 0;
/// Of those, the files whose sound has not reached the picture's end yet.
int g_filesAwaitingSound = 0;
/// How often a lost microphone of a running pipeline is looked for.
constexpr auto kRetakePeriod = std::chrono::milliseconds(250);

/// Whether a microphone can be opened now: its sound server lists it. The audio layer answers from the
/// state it keeps and reconnects to a server that went away and came back.
bool MicrophoneIsThere(const DeviceRecord& device)
{
    if (device.virtualMicrophone)
        return DeviceWatch::IsPresent(device);
    return !device.node.empty() && wave::FindCaptureSource(device.node).has_value();
}

std::mutex g_posterLock;
MessagePoster g_poster = nullptr;

MessagePoster CurrentPoster()
{
    std::lock_guard lock(g_posterLock);
    return g_poster;
}

class CEnumFilters final : public IEnumFilters
{
public:
    explicit CEnumFilters(std::vector<IBaseFilter*> filters, size_t position = 0)
        : m_filters(std::move(filters)), m_position(position)
    {
        for (auto* filter : m_filters)
            filter->AddRef();
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumFilters)
        {
            *object = static_cast<IEnumFilters*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }
    STDMETHODIMP Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override
    {
        if (!filters || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < count && m_position < m_filters.size())
        {
            filters[n] = m_filters[m_position++];
            filters[n]->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        m_position = std::min(m_filters.size(), m_position + count);
        return m_position < m_filters.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumFilters** clone) override
    {
        if (!clone)
            return E_POINTER;
        *clone = new (std::nothrow) CEnumFilters(m_filters, m_position);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~CEnumFilters()
    {
        for (auto* filter : m_filters)
            filter->Release();
    }
    std::atomic<ULONG> m_refs{1};
    std::vector<IBaseFilter*> m_filters;
    size_t m_position;
};

struct Event
{
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class CFilterGraph;

/// Lets device notifications reach a graph only while it exists.
struct GraphLink
{
    std::mutex lock;
    CFilterGraph* graph = nullptr;
};

struct PipelineOwner;
struct MicrophoneRetaker;

class CFilterGraph final : public CUnknown,
                           public IFilterGraph2,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IAMGraphStreams
{
public:
    CFilterGraph();
    ~CFilterGraph() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IGraphBuilder, IFilterGraph2
    STDMETHODIMP AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* filter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** filters) override;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    STDMETHODIMP ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin* pin) override;
    STDMETHODIMP SetDefaultSyncSource() override { return S_OK; }
    STDMETHODIMP Connect(IPin* output, IPin* input) override { return ConnectDirect(output, input, nullptr); }
    STDMETHODIMP Render(IPin*) override { return VFW_E_CANNOT_RENDER; }
    STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** filter) override
    {
        if (filter)
            *filter = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }
    STDMETHODIMP AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR name,
                                           IBaseFilter** filter) override;
    STDMETHODIMP ReconnectEx(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP RenderEx(IPin*, DWORD, DWORD*) override { return VFW_E_CANNOT_RENDER; }

    // IMediaControl
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG timeoutMs, OAFilterState* state) override;
    STDMETHODIMP StopWhenReady() override { return Stop(); }

    // IMediaEvent, IMediaEventEx
    STDMETHODIMP GetEventHandle(OAEVENT* handle) override;
    STDMETHODIMP GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeoutMs) override;
    STDMETHODIMP WaitForCompletion(long timeoutMs, long* code) override;
    STDMETHODIMP CancelDefaultHandling(long) override { return S_OK; }
    STDMETHODIMP RestoreDefaultHandling(long) override { return S_OK; }
    STDMETHODIMP FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) override;
    STDMETHODIMP SetNotifyFlags(long flags) override;
    STDMETHODIMP GetNotifyFlags(long* flags) override;

    // IAMGraphStreams
    STDMETHODIMP FindUpstreamInterface(IPin*, REFIID, void** object, DWORD) override
    {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SyncUsingStreamOffset(BOOL) override { return S_OK; }
    STDMETHODIMP SetMaxGraphLatency(REFERENCE_TIME) override { return S_OK; }

    HRESULT SetCaptureHold(bool hold);
    HRESULT EndFileStreams();
    /// What the pipeline's thread is asked to do: Run, Stop, or SetCaptureHold(false); `ended` is told the
    /// outcome there.
    enum class Change
    {
        Stop,
        Run,
        ReleaseHold,
    };
    HRESULT ChangeInBackground(Change change, StateChangeEnded ended);
    /// Makes a change begun in the background and tells `ended` of it; the pipeline's thread.
    void MakeChange(Change change, const StateChangeEnded& ended);
    bool IsChangingState() const { return m_changing; }
    void OnDeviceChange(DeviceKind kind, const std::string& path, bool arrived);

private:
    struct Entry
    {
        IBaseFilter* filter;
        std::wstring name;
    };
    /// A file stream ended at the user's stop, finished on its own thread.
    struct Finishing
    {
        /// Gone once the file is finished: its thread drops it, under both locks.
        std::unique_ptr<gst::RecordingBin> recording;
        std::mutex lock;
        bool detached = false; ///< out of the pipeline, guarded by lock
        /// Held only for an instant, never while the thread waits: the recording stays while it is held.
        std::mutex recordingLock;
        /// Given once the thread has nothing left to do but tell of the end.
        platform::OneAnswer<bool> done;
    };
    struct FileStream
    {
        CGstFilter* writer = nullptr;
        GstElement* videoTee = nullptr;
        GstElement* audioTee = nullptr;
        std::unique_ptr<gst::RecordingBin> recording;
    };

    bool IsMember(IBaseFilter* filter) const;
    bool HasLiveConnection(CGstFilter* filter) const;
    void DisconnectPins(IBaseFilter* filter);
    HRESULT BuildPipeline();
    /// False when a recording's file could not be finished.
    bool DestroyPipeline();
    HRESULT LinkOutputs(CGstFilter* filter, std::string* missing);
    void StartFileStreams();
    bool FinishFileStreams();
    void SetFilterStates(FILTER_STATE state);
    void Queue(long code, LONG_PTR param1, LONG_PTR param2);
    /// Posts one message to the notify window for every event queued since the last post, `queued` with them.
    void PostQueuedEvents(const Event* queued = nullptr);
    void ReportAbort(HRESULT hr);
    void ReportDeviceLost(CGstFilter* filter);
    /// Takes up the microphones of the running pipeline that were lost once they are there again, on a
    /// thread of its own, so that a recording's sound goes on. The thread reaches its graph only through
    /// the state it shares with it, and ends by itself once the graph has gone.
    static void RetakeMicrophones(const std::shared_ptr<MicrophoneRetaker>& retaker);
    static void RetakeMicrophone(MicrophoneRetaker& retaker, CGstFilter* filter, const DeviceRecord& device);
    /// The lost microphones of the running pipeline.
    std::map<CGstFilter*, DeviceRecord> MicrophonesToRetake();
    /// Puts `source`, made for the lost microphone of `filter`, into the running pipeline.
    void RenewMicrophone(CGstFilter* filter, gst::ElementPtr source);
    void WakeRetaker();
    static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    void OnError(GstMessage* message);

    CCritSec m_graphLock;
    std::vector<Entry> m_filters;
    FILTER_STATE m_state = State_Stopped;
    bool m_pending = false;
    GstElement* m_pipeline = nullptr;
    std::vector<CGstFilter*> m_realised;
    std::vector<FileStream> m_fileStreams;
    std::vector<std::shared_ptr<Finishing>> m_finishing;
    bool m_captureHeld = false;

    // Shared with streaming threads.
    std::mutex m_streamLock;
    bool m_inRun = false;
    HRESULT m_runError = S_OK;
    bool m_abortReported = false;
    std::set<CGstFilter*> m_lost;
    std::vector<std::pair<CGstFilter*, std::string>> m_devices;
    /// Lost microphones of the running pipeline, to be taken up again when they are back.
    std::map<CGstFilter*, DeviceRecord> m_retake;

    std::shared_ptr<MicrophoneRetaker> m_retaker;

    std::mutex m_eventLock;
    std::deque<Event> m_events;
    /// Events queued since the last message to the window, guarded by m_eventLock.
    std::size_t m_unposted = 0;
    HANDLE m_eventHandle = nullptr;
    HWND m_notifyWindow = nullptr;
    UINT m_notifyMessage = 0;
    LONG_PTR m_notifyInstance = 0;
    long m_notifyFlags = 0;

    std::shared_ptr<GraphLink> m_link;
    int m_watch = 0;

    /// The thread that owns the pipeline's changes of state begun in the background, and their queue: the
    /// devices open and close there, never on the thread that asked.
    static void OwnPipeline(const std::shared_ptr<PipelineOwner>& owner);
    std::atomic<bool> m_changing{false};
    std::shared_ptr<PipelineOwner> m_owner;
};

/// The pipeline's own thread and the changes it is to make, shared with the graph. Each change holds a
/// reference to its graph until it has been told of: the graph never goes while its thread uses it, and it
/// only tells the thread, idle then, to end.
struct PipelineOwner
{
    struct Pending
    {
        CFilterGraph* graph;
        CFilterGraph::Change change;
        StateChangeEnded ended;
    };
    std::mutex lock;
    std::condition_variable signal;
    std::deque<Pending> changes;
    bool started = false;
    bool quit = false;
};

/// The thread that takes lost microphones up again, shared with its graph. It reaches the graph only under
/// `graphLock` while `graph` is set, never while it asks the sound server: the graph that goes clears it and
/// tells the thread to end, and does not wait for the server's answer.
struct MicrophoneRetaker
{
    std::mutex lock;
    std::condition_variable signal;
    bool started = false;
    /// Something changed since the thread last looked: a loss, or a microphone's return.
    bool woken = false;
    bool quit = false;
    std::mutex graphLock;
    CFilterGraph* graph = nullptr; ///< under graphLock
};

CFilterGraph::CFilterGraph()
    : CUnknown("filter graph", nullptr), m_retaker(std::make_shared<MicrophoneRetaker>()),
      m_owner(std::make_shared<PipelineOwner>())
{
    m_retaker->graph = this;
    m_eventHandle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_link = std::make_shared<GraphLink>();
    m_link->graph = this;
    std::weak_ptr<GraphLink> link = m_link;
    m_watch = DeviceWatch::Subscribe(
        [link](DeviceKind kind, const std::string& path, bool arrived)
        {
            if (auto strong = link.lock())
            {
                std::lock_guard lock(strong->lock);
                if (strong->graph)
                    strong->graph->OnDeviceChange(kind, path, arrived);
            }
        });
}

CFilterGraph::~CFilterGraph()
{
    // No change is under way: each holds the graph until it has ended. The pipeline's thread, idle, and the
    // microphones' thread, which may be inside the sound server, end by themselves; neither is waited for.
    {
        std::lock_guard lock(m_owner->lock);
        m_owner->quit = true;
        m_owner->signal.notify_all();
    }
    {
        std::lock_guard lock(m_link->lock);
        m_link->graph = nullptr;
    }
    DeviceWatch::Unsubscribe(m_watch);
    {
        std::lock_guard lock(m_retaker->graphLock);
        m_retaker->graph = nullptr;
    }
    {
        std::lock_guard lock(m_retaker->lock);
        m_retaker->quit = true;
        m_retaker->signal.notify_all();
    }
    Stop();
    // The files ended in the background are finished before the graph goes, unless their disk does not
    // answer: then their threads finish them on their own.
    const auto deadline = std::chrono::steady_clock::now() + kFinishTimeout;
    for (auto& finishing : m_finishing)
        if (!finishing->done.Given())
            finishing->done.TakeWithin(deadline - std::chrono::steady_clock::now());
    m_finishing.clear();
    // Connected pins hold each other's filters; only disconnected filters can go with the graph.
    for (auto& entry : m_filters)
        DisconnectPins(entry.filter);
    for (auto& entry : m_filters)
    {
        entry.filter->JoinFilterGraph(nullptr, nullptr);
        entry.filter->Release();
    }
    m_filters.clear();
    for (auto& event : m_events)
        FreeEventParams(event.code, event.param1, event.param2);
    if (m_eventHandle)
        CloseHandle(m_eventHandle);
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (iid == IID_IFilterGraph || iid == IID_IGraphBuilder || iid == IID_IFilterGraph2 ||
        iid == IID_IGraphPrivate)
        return GetInterface(static_cast<IFilterGraph2*>(this), object);
    if (iid == IID_IMediaControl)
        return GetInterface(static_cast<IMediaControl*>(this), object);
    if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx)
        return GetInterface(static_cast<IMediaEventEx*>(this), object);
    if (iid == IID_IAMGraphStreams)
        return GetInterface(static_cast<IAMGraphStreams*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

bool CFilterGraph::IsMember(IBaseFilter* filter) const
{
    for (const auto& entry : m_filters)
        if (entry.filter == filter)
            return true;
    return false;
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name)
{
    if (!filter)
        return E_POINTER;
    CAutoLock lock(&m_graphLock);
    if (IsMember(filter))
        return E_INVALIDARG;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    std::wstring base = name && *name ? name : L"Filter";
    std::wstring unique = base;
    HRESULT result = S_OK;
    for (int n = 1;; ++n)
    {
        bool taken = false;
        for (const auto& entry : m_filters)
            taken = taken || entry.name == unique;
        if (!taken)
            break;
        wchar_t suffix[16];
        std::swprintf(suffix, 16, L" %04d", n);
        unique = base + suffix;
        result = VFW_S_DUPLICATE_NAME;
    }
    HRESULT hr = filter->JoinFilterGraph(static_cast<IFilterGraph2*>(this), unique.c_str());
    if (FAILED(hr))
        return hr;
    filter->AddRef();
    m_filters.push_back({filter, unique});
    if (CGstFilter* ours = CGstFilter::From(filter); ours && ours->Device())
    {
        std::lock_guard streamLock(m_streamLock);
        m_devices.emplace_back(ours, ours->Device()->devicePath);
    }
    return result;
}

void CFilterGraph::DisconnectPins(IBaseFilter* filter)
{
    // Every connection of the filter's pins goes, on both sides, also those whose other side no longer
    // points back.
    std::vector<IPin*> pins;
    IEnumPins* pinList = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pinList)) && pinList)
    {
        IPin* pin = nullptr;
        while (pinList->Next(1, &pin, nullptr) == S_OK)
            pins.push_back(pin);
        pinList->Release();
    }
    for (IPin* pin : pins)
    {
        IPin* peer = nullptr;
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer)
        {
            IPin* back = nullptr;
            if (SUCCEEDED(peer->ConnectedTo(&back)) && back)
            {
                if (back == pin)
                    peer->Disconnect();
                back->Release();
            }
            peer->Release();
        }
        pin->Disconnect();
    }
    for (const auto& entry : m_filters)
    {
        if (entry.filter == filter)
            continue;
        IEnumPins* others = nullptr;
        if (FAILED(entry.filter->EnumPins(&others)) || !others)
            continue;
        IPin* pin = nullptr;
        while (others->Next(1, &pin, nullptr) == S_OK)
        {
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer)
            {
                for (IPin* mine : pins)
                    if (peer == mine)
                    {
                        pin->Disconnect();
                        break;
                    }
                peer->Release();
            }
            pin->Release();
        }
        others->Release();
    }
    for (IPin* pin : pins)
        pin->Release();
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    CAutoLock lock(&m_graphLock);
    if (!IsMember(filter))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    DisconnectPins(filter);
    {
        std::lock_guard streamLock(m_streamLock);
        CGstFilter* ours = CGstFilter::From(filter);
        std::erase_if(m_devices, [ours](const auto& device) { return device.first == ours; });
        m_lost.erase(ours);
        m_retake.erase(ours);
    }
    for (auto it = m_filters.begin(); it != m_filters.end(); ++it)
        if (it->filter == filter)
        {
            m_filters.erase(it);
            break;
        }
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** filters)
{
    if (!filters)
        return E_POINTER;
    CAutoLock lock(&m_graphLock);
    std::vector<IBaseFilter*> list;
    for (const auto& entry : m_filters)
        list.push_back(entry.filter);
    *filters = new (std::nothrow) CEnumFilters(std::move(list));
    return *filters ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter)
{
    if (!name || !filter)
        return E_POINTER;
    CAutoLock lock(&m_graphLock);
    *filter = nullptr;
    for (const auto& entry : m_filters)
        if (entry.name == name)
        {
            *filter = entry.filter;
            entry.filter->AddRef();
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type)
{
    if (!output || !input)
        return E_POINTER;
    CAutoLock lock(&m_graphLock);
    for (IPin* pin : {output, input})
    {
        PIN_INFO info{};
        if (FAILED(pin->QueryPinInfo(&info)))
            return VFW_E_NOT_IN_GRAPH;
        bool member = IsMember(info.pFilter);
        if (info.pFilter)
            info.pFilter->Release();
        if (!member)
            return VFW_E_NOT_IN_GRAPH;
    }
    PIN_DIRECTION direction;
    if (FAILED(output->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    return output->Connect(input, type);
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    CAutoLock lock(&m_graphLock);
    return pin->Disconnect();
}

STDMETHODIMP CFilterGraph::AddSourceFilterForMoniker(IMoniker* moniker, IBindCtx* context, LPCWSTR name,
                                                     IBaseFilter** filter)
{
    if (!moniker || !filter)
        return E_POINTER;
    *filter = nullptr;
    IBaseFilter* made = nullptr;
    HRESULT hr = moniker->BindToObject(context, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&made));
    if (FAILED(hr))
        return hr;
    hr = AddFilter(made, name);
    if (FAILED(hr))
    {
        made->Release();
        return hr;
    }
    *filter = made;
    return hr;
}

bool CFilterGraph::HasLiveConnection(CGstFilter* filter) const
{
    for (int i = 0; i < filter->GetPinCount(); ++i)
    {
        CBasePin* pin = filter->GetPin(i);
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == PINDIR_OUTPUT ? static_cast<CGstOutputPin*>(pin)->LivePeer() != nullptr
                                       : static_cast<CGstInputPin*>(pin)->LivePeer() != nullptr)
            return true;
    }
    return false;
}

HRESULT CFilterGraph::BuildPipeline()
{
    gst::EnsureInit();
    std::string missing = gst::FirstMissingFactory({"queue", "tee", "fakesink"});
    if (!missing.empty())
    {
        g_warning("The GStreamer element \"%s\" is missing; the camera cannot run.", missing.c_str());
        return REGDB_E_CLASSNOTREG;
    }
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("graph")));
    // The camera and the file follow the system's clock, never a microphone's: a sound server that dies
    // would stop a microphone's clock, and with it the picture.
    {
        gst::ObjectPtr<GstClock> clock(gst_system_clock_obtain());
        gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock.get());
    }
    gst::BusPtr bus(gst_element_get_bus(m_pipeline));
    gst_bus_set_sync_handler(bus.get(), &CFilterGraph::OnBusMessage, this, nullptr);
    Realisation realisation;
    realisation.pipeline = GST_BIN(m_pipeline);
    HRESULT hr = S_OK;
    for (const auto& entry : m_filters)
    {
        CGstFilter* filter = CGstFilter::From(entry.filter);
        if (!filter)
        {
            hr = VFW_E_CANNOT_RENDER;
            break;
        }
        if (!HasLiveConnection(filter))
            continue;
        hr = filter->Realise(realisation);
        {
            std::lock_guard lock(m_streamLock);
            m_realised.push_back(filter);
        }
        if (FAILED(hr))
            break;
    }
    for (size_t i = 0; SUCCEEDED(hr) && i < m_realised.size(); ++i)
        hr = LinkOutputs(m_realised[i], &realisation.missing);
    if (FAILED(hr))
    {
        if (!realisation.missing.empty())
            g_warning("The GStreamer element \"%s\" is missing; the camera cannot run.",
                      realisation.missing.c_str());
        DestroyPipeline();
    }
    return hr;
}

HRESULT CFilterGraph::LinkOutputs(CGstFilter* filter, std::string* missing)
{
    auto realised = [this](CGstFilter* f)
    { return std::find(m_realised.begin(), m_realised.end(), f) != m_realised.end(); };
    for (int i = 0; i < filter->GetPinCount(); ++i)
    {
        CBasePin* base = filter->GetPin(i);
        PIN_DIRECTION direction;
        base->QueryDirection(&direction);
        if (direction != PINDIR_OUTPUT)
            continue;
        auto* output = static_cast<CGstOutputPin*>(base);
        CGstInputPin* peer = output->LivePeer();
        if (peer && !realised(peer->Filter()))
            peer = nullptr;
        if (!peer && !filter->NeedsSinkForUnconnected(output))
            continue;
        gst::PadPtr source(filter->OutputPad(output));
        if (!source)
            return E_FAIL;
        if (!peer)
        {
            GstElement* sink = gst::MakeElement("fakesink");
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(m_pipeline), sink);
            gst::PadPtr sinkPad(gst_element_get_static_pad(sink, "sink"));
            if (gst_pad_link(source.get(), sinkPad.get()) != GST_PAD_LINK_OK)
                return E_FAIL;
            continue;
        }
        CGstFilter* downstream = peer->Filter();
        if (downstream->LinksLate(peer))
        {
            GstElement* tee = gst::MakeElement("tee");
            g_object_set(tee, "allow-not-linked", TRUE, nullptr);
            gst_bin_add(GST_BIN(m_pipeline), tee);
            gst::PadPtr teeSink(gst_element_get_static_pad(tee, "sink"));
            if (gst_pad_link(source.get(), teeSink.get()) != GST_PAD_LINK_OK)
                return E_FAIL;
            auto stream = std::find_if(m_fileStreams.begin(), m_fileStreams.end(),
                                       [downstream](const FileStream& s) { return s.writer == downstream; });
            if (stream == m_fileStreams.end())
            {
                m_fileStreams.push_back({downstream, nullptr, nullptr, nullptr});
                stream = m_fileStreams.end() - 1;
            }
            (peer->MajorType() == MEDIATYPE_Audio ? stream->audioTee : stream->videoTee) = tee;
            continue;
        }
        gst::PadPtr sinkPad(downstream->InputPad(peer));
        if (!sinkPad)
            return E_FAIL;
        GstElement* queue = gst::MakeElement("queue");
        if (!queue)
        {
            *missing = "queue";
            return REGDB_E_CLASSNOTREG;
        }
        // A late frame is dropped rather than held up behind a slow consumer.
        g_object_set(queue, "max-size-buffers", 3u, "max-size-bytes", 0u, "max-size-time",
                     static_cast<guint64>(0), nullptr);
        gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
        gst_bin_add(GST_BIN(m_pipeline), queue);
        gst::PadPtr queueSink(gst_element_get_static_pad(queue, "sink"));
        gst::PadPtr queueSource(gst_element_get_static_pad(queue, "src"));
        if (gst_pad_link(source.get(), queueSink.get()) != GST_PAD_LINK_OK ||
            gst_pad_link(queueSource.get(), sinkPad.get()) != GST_PAD_LINK_OK)
            return E_FAIL;
    }
    return S_OK;
}

bool CFilterGraph::DestroyPipeline()
{
    if (!m_pipeline)
        return true;
    // Files ended by the user's stop go on without the pipeline; what sound has not come by now is silence.
    for (auto& finishing : m_finishing)
    {
        // Its thread may wait under the lock for the first frame or the last sound: cut that short first.
        {
            std::lock_guard held(finishing->recordingLock);
            if (!finishing->recording)
                continue;
            finishing->recording->StopWaitingForSound();
        }
        std::lock_guard lock(finishing->lock);
        if (finishing->detached || !finishing->recording)
            continue;
        finishing->recording->Detach();
        finishing->detached = true;
    }
    const bool finished = FinishFileStreams();
    AssertMayBlock(BlockingKind::MediaState, "FilterGraph pipeline to NULL");
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    {
        gst::BusPtr bus(gst_element_get_bus(m_pipeline));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    }
    std::vector<CGstFilter*> realised;
    {
        std::lock_guard lock(m_streamLock);
        realised.swap(m_realised);
        m_retake.clear();
    }
    for (CGstFilter* filter : realised)
        filter->Unrealise();
    m_fileStreams.clear();
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    return finished;
}

void CFilterGraph::StartFileStreams()
{
    for (auto& stream : m_fileStreams)
    {
        if (stream.recording || !stream.videoTee)
            continue;
        HRESULT hr = S_OK;
        std::string missing;
        stream.recording = stream.writer->MakeRecording(stream.audioTee != nullptr, &hr, &missing);
        if (!stream.recording)
        {
            if (!missing.empty())
                g_warning("The GStreamer element \"%s\" is missing; nothing can be recorded.",
                          missing.c_str());
            ReportAbort(hr);
            continue;
        }
        std::weak_ptr<GraphLink> link = m_link;
        stream.recording->SetGapHandler(
            [link](std::chrono::milliseconds missing)
            {
                if (auto strong = link.lock())
                {
                    std::lock_guard lock(strong->lock);
                    if (strong->graph)
                        strong->graph->Queue(EC_RECORDING_GAP, static_cast<LONG_PTR>(missing.count()), 0);
                }
            });
        if (!stream.recording->Attach(m_pipeline, stream.videoTee, stream.audioTee))
            ReportAbort(E_FAIL);
    }
}

bool CFilterGraph::FinishFileStreams()
{
    bool finished = true;
    for (auto& stream : m_fileStreams)
        if (stream.recording)
        {
            if (!stream.recording->Finish(kFinishTimeout))
            {
                g_warning("A recording could not be finished; its file may be incomplete.");
                finished = false;
            }
            stream.recording.reset();
        }
    return finished;
}

HRESULT CFilterGraph::EndFileStreams()
{
    CAutoLock lock(&m_graphLock);
    std::erase_if(m_finishing,
                  [](const std::shared_ptr<Finishing>& finishing) { return finishing->done.Given(); });
    HRESULT hr = S_FALSE;
    for (auto& stream : m_fileStreams)
    {
        if (!stream.recording)
            continue;
        // The file's picture ends here, whatever the disk does; its unlink from the running pipeline waits
        // for the streaming thread, which the finishing thread does.
        stream.recording->MarkPictureEnd();
        auto finishing = std::make_shared<Finishing>();
        finishing->recording = std::move(stream.recording);
        std::weak_ptr<GraphLink> link = m_link;
        {
            std::lock_guard counted(g_finishingLock);
            ++g_filesBeingFinished;
            ++g_filesAwaitingSound;
        }
        // The thread owns what it finishes and reaches the graph only through the link: nobody joins it.
        const bool started = platform::RunDetached(
            [finishing, link]
            {
                gst::RecordingBin& recording = *finishing->recording;
                {
                    std::lock_guard lock(finishing->lock);
                    if (!finishing->detached)
                        recording.EndPictureAfterAFrame(kFinishTimeout);
                }
                recording.EndSound();
                {
                    std::lock_guard counted(g_finishingLock);
                    --g_filesAwaitingSound;
                    g_finishingDone.notify_all();
                }
                {
                    std::lock_guard lock(finishing->lock);
                    if (!finishing->detached)
                    {
                        recording.Detach();
                        finishing->detached = true;
                    }
                }
                // A folder that holds the file's writes is waited for however long it hangs; a recording
                // stuck on anything else is given up as incomplete after the patience.
                const bool finished = recording.Finish(gst::BackgroundFinishPatience());
                if (!finished)
                    g_warning("A recording could not be finished; its file may be incomplete.");
                finishing->done.Give(finished);
                {
                    std::lock_guard counted(g_finishingLock);
                    --g_filesBeingFinished;
                    g_finishingDone.notify_all();
                }
                if (auto strong = link.lock())
                {
                    std::lock_guard lock(strong->lock);
                    if (strong->graph)
                        strong->graph->Queue(EC_FILE_STREAM_ENDED, finished ? S_OK : E_FAIL, 0);
                }
                // The finished recording goes here, not on the thread that drops the graph or ends the next
                // stream: its sound track's thread is joined as it goes.
                std::unique_ptr<gst::RecordingBin> last;
                {
                    std::lock_guard lock(finishing->lock);
                    std::lock_guard held(finishing->recordingLock);
                    last = std::move(finishing->recording);
                }
            });
        if (!started)
        {
            // The stream stays in the pipeline, its picture ended: the graph's stop finishes its file.
            {
                std::lock_guard counted(g_finishingLock);
                --g_filesBeingFinished;
                --g_filesAwaitingSound;
                g_finishingDone.notify_all();
            }
            stream.recording = std::move(finishing->recording);
            continue;
        }
        m_finishing.push_back(std::move(finishing));
        hr = S_OK;
    }
    return hr;
}

void CFilterGraph::SetFilterStates(FILTER_STATE state)
{
    for (const auto& entry : m_filters)
    {
        if (state == State_Stopped)
            entry.filter->Stop();
        else if (state == State_Paused)
            entry.filter->Pause();
        else
            entry.filter->Run(0);
    }
}

STDMETHODIMP CFilterGraph::Run()
{
    CAutoLock lock(&m_graphLock);
    if (m_state == State_Running)
        return S_OK;
    if (!m_pipeline)
    {
        {
            std::lock_guard streamLock(m_streamLock);
            m_abortReported = false;
            m_runError = S_OK;
        }
        HRESULT hr = BuildPipeline();
        if (FAILED(hr))
            return hr;
    }
    {
        std::lock_guard streamLock(m_streamLock);
        m_inRun = true;
        m_runError = S_OK;
    }
    SetFilterStates(State_Paused);
    SetFilterStates(State_Running);
    AssertMayBlock(BlockingKind::MediaState, "FilterGraph pipeline to PLAYING");
    GstStateChangeReturn change = gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    HRESULT hr = change == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_FALSE;
    auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
    while (hr == S_FALSE)
    {
        {
            std::lock_guard streamLock(m_streamLock);
            if (FAILED(m_runError))
                break;
        }
        GstState current = GST_STATE_NULL;
        GstStateChangeReturn state = gst_element_get_state(m_pipeline, &current, nullptr, 50 * GST_MSECOND);
        if (state == GST_STATE_CHANGE_FAILURE)
            hr = E_FAIL;
        else if ((state == GST_STATE_CHANGE_SUCCESS || state == GST_STATE_CHANGE_NO_PREROLL) &&
                 current == GST_STATE_PLAYING)
            hr = S_OK;
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (hr == E_FAIL)
    {
        // The pipeline learns of an element's failure before the error reaches our bus handler; the
        // error tells what failed.
        auto errorDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (;;)
        {
            {
                std::lock_guard streamLock(m_streamLock);
                if (FAILED(m_runError))
                    break;
            }
            if (std::chrono::steady_clock::now() >= errorDeadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    {
        std::lock_guard streamLock(m_streamLock);
        m_inRun = false;
        if (FAILED(m_runError))
            hr = m_runError;
    }
    if (FAILED(hr))
    {
        DestroyPipeline();
        SetFilterStates(State_Stopped);
        m_state = State_Stopped;
        m_pending = false;
        return hr;
    }
    m_state = State_Running;
    m_pending = hr == S_FALSE;
    if (!m_captureHeld)
        StartFileStreams();
    return hr;
}

STDMETHODIMP CFilterGraph::Pause()
{
    CAutoLock lock(&m_graphLock);
    if (m_state == State_Paused)
        return S_OK;
    if (!m_pipeline)
    {
        {
            std::lock_guard streamLock(m_streamLock);
            m_abortReported = false;
            m_runError = S_OK;
        }
        HRESULT hr = BuildPipeline();
        if (FAILED(hr))
            return hr;
    }
    SetFilterStates(State_Paused);
    AssertMayBlock(BlockingKind::MediaState, "FilterGraph pipeline to PAUSED");
    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    {
        DestroyPipeline();
        SetFilterStates(State_Stopped);
        m_state = State_Stopped;
        return E_FAIL;
    }
    m_state = State_Paused;
    Queue(EC_PAUSED, S_OK, 0);
    return S_OK;
}

STDMETHODIMP CFilterGraph::Stop()
{
    CAutoLock lock(&m_graphLock);
    const bool finished = DestroyPipeline();
    if (m_state != State_Stopped)
        SetFilterStates(State_Stopped);
    m_state = State_Stopped;
    m_pending = false;
    // Stopped all the same; the caller learns that a recording's file is not whole.
    return finished ? S_OK : E_FAIL;
}

STDMETHODIMP CFilterGraph::GetState(LONG timeoutMs, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    // The pipeline thread holds the graph while a device opens: the state is on its way, and the one who asks
    // does not wait for the device.
    if (m_changing)
    {
        *state = State_Stopped;
        return VFW_S_STATE_INTERMEDIATE;
    }
    CAutoLock lock(&m_graphLock);
    *state = m_state;
    if (m_pending && m_pipeline)
    {
        GstState current = GST_STATE_NULL;
        if (timeoutMs != 0)
            AssertMayBlock(BlockingKind::MediaState, "FilterGraph GetState");
        GstStateChangeReturn result = gst_element_get_state(
            m_pipeline, &current, nullptr, timeoutMs < 0 ? GST_CLOCK_TIME_NONE : timeoutMs * GST_MSECOND);
        if ((result == GST_STATE_CHANGE_SUCCESS || result == GST_STATE_CHANGE_NO_PREROLL) &&
            current == GST_STATE_PLAYING)
            m_pending = false;
        else
            return VFW_S_STATE_INTERMEDIATE;
    }
    // Live sources cannot show a still picture while paused.
    if (m_state == State_Paused && m_pipeline)
        return VFW_S_CANT_CUE;
    return S_OK;
}

HRESULT CFilterGraph::ChangeInBackground(Change change, StateChangeEnded ended)
{
    if (m_changing.exchange(true))
        return VFW_E_WRONG_STATE;
    std::lock_guard lock(m_owner->lock);
    if (m_owner->quit)
    {
        m_changing = false;
        return VFW_E_WRONG_STATE;
    }
    if (!m_owner->started)
        m_owner->started = platform::RunDetached([owner = m_owner] { OwnPipeline(owner); });
    if (!m_owner->started)
    {
        m_changing = false;
        return E_OUTOFMEMORY;
    }
    AddRef();
    m_owner->changes.push_back({this, change, std::move(ended)});
    m_owner->signal.notify_all();
    return S_FALSE;
}

void CFilterGraph::MakeChange(Change change, const StateChangeEnded& ended)
{
    const HRESULT hr = change == Change::Run    ? Run()
                       : change == Change::Stop ? Stop()
                                                : SetCaptureHold(false);
    FILTER_STATE reached;
    {
        CAutoLock graphLock(&m_graphLock);
        reached = m_state;
    }
    // Told after the flag, so that whoever hears of it may begin the next change.
    m_changing = false;
    if (ended)
        ended(hr, reached);
}

void CFilterGraph::OwnPipeline(const std::shared_ptr<PipelineOwner>& owner)
{
    std::unique_lock lock(owner->lock);
    for (;;)
    {
        owner->signal.wait(lock, [&] { return owner->quit || !owner->changes.empty(); });
        if (owner->changes.empty())
            return;
        PipelineOwner::Pending pending = std::move(owner->changes.front());
        owner->changes.pop_front();
        lock.unlock();
        pending.graph->MakeChange(pending.change, pending.ended);
        pending.ended = nullptr;
        // The last reference goes here when the graph's owner let go of it meanwhile: the graph goes on this
        // thread then, and tells it to end.
        pending.graph->Release();
        lock.lock();
    }
}

HRESULT CFilterGraph::SetCaptureHold(bool hold)
{
    CAutoLock lock(&m_graphLock);
    m_captureHeld = hold;
    if (!hold && m_state == State_Running)
        StartFileStreams();
    return S_OK;
}

void CFilterGraph::Queue(long code, LONG_PTR param1, LONG_PTR param2)
{
    const Event event{code, param1, param2};
    PostQueuedEvents(&event);
}

void CFilterGraph::PostQueuedEvents(const Event* queued)
{
    // Each message takes one event: an event queued while no window or poster could be told of it (devices
    // listed before the graph's owner asked) gets its message with the next one, or every later event would
    // be taken one message late.
    const MessagePoster poster = CurrentPoster();
    HWND window;
    UINT message;
    LONG_PTR instance;
    std::size_t posts = 0;
    {
        std::lock_guard lock(m_eventLock);
        // Counted under the same lock as the event goes in: one who takes it at once does not cost its
        // message.
        if (queued)
        {
            m_events.push_back(*queued);
            ++m_unposted;
            SetEvent(m_eventHandle);
        }
        window = m_notifyWindow;
        message = m_notifyMessage;
        instance = m_notifyInstance;
        if (!window || !poster)
            return;
        posts = std::min(m_unposted, m_events.size());
        m_unposted = 0;
    }
    for (std::size_t i = 0; i < posts; ++i)
        poster(window, message, 0, instance);
}

void CFilterGraph::ReportAbort(HRESULT hr)
{
    {
        std::lock_guard lock(m_streamLock);
        if (m_abortReported)
            return;
        m_abortReported = true;
    }
    Queue(EC_ERRORABORT, hr, 0);
}

void CFilterGraph::ReportDeviceLost(CGstFilter* filter)
{
    bool retake = false;
    {
        std::lock_guard lock(m_streamLock);
        if (!m_lost.insert(filter).second)
            return;
        // A microphone that comes back is taken up by the running pipeline itself: a recording keeps its
        // file and has the microphone's sound again after a stretch of silence.
        const DeviceRecord* device = filter->Device();
        if (device && device->kind == DeviceKind::Audio &&
            std::find(m_realised.begin(), m_realised.end(), filter) != m_realised.end())
        {
            m_retake.insert_or_assign(filter, *device);
            retake = true;
        }
    }
    if (retake)
        WakeRetaker();
    IUnknown* unknown = nullptr;
    filter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    Queue(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(unknown), 0);
}

void CFilterGraph::WakeRetaker()
{
    std::lock_guard lock(m_retaker->lock);
    if (m_retaker->quit)
        return;
    m_retaker->woken = true;
    if (!m_retaker->started)
        m_retaker->started = platform::RunDetached([retaker = m_retaker] { RetakeMicrophones(retaker); });
    m_retaker->signal.notify_all();
}

void CFilterGraph::RetakeMicrophones(const std::shared_ptr<MicrophoneRetaker>& retaker)
{
    MicrophoneRetaker& shared = *retaker;
    std::unique_lock lock(shared.lock);
    while (!shared.quit)
    {
        shared.woken = false;
        lock.unlock();
        std::map<CGstFilter*, DeviceRecord> waiting;
        {
            std::lock_guard graph(shared.graphLock);
            if (shared.graph)
                waiting = shared.graph->MicrophonesToRetake();
        }
        lock.lock();
        if (waiting.empty())
        {
            shared.signal.wait(lock, [&] { return shared.quit || shared.woken; });
            continue;
        }
        // A microphone's return is looked at without waiting for the period.
        shared.signal.wait_for(lock, kRetakePeriod, [&] { return shared.quit || shared.woken; });
        if (shared.quit)
            break;
        lock.unlock();
        for (const auto& [filter, device] : waiting)
            if (MicrophoneIsThere(device))
                RetakeMicrophone(shared, filter, device);
        lock.lock();
    }
}

std::map<CGstFilter*, DeviceRecord> CFilterGraph::MicrophonesToRetake()
{
    std::lock_guard streamLock(m_streamLock);
    return m_retake;
}

void CFilterGraph::RetakeMicrophone(MicrophoneRetaker& retaker, CGstFilter* filter,
                                    const DeviceRecord& device)
{
    // Made from the device alone, without the graph (which may go meanwhile, and the filter with it): nothing
    // that talks to the sound server runs under the graph's lock, which the user's clicks need.
    std::string missing;
    GstElement* source = CreateAudioSource(device, &missing);
    if (!source)
        return;
    gst::ElementPtr held(GST_ELEMENT(gst_object_ref_sink(source)));
    std::lock_guard graph(retaker.graphLock);
    if (retaker.graph)
        retaker.graph->RenewMicrophone(filter, std::move(held));
}

void CFilterGraph::RenewMicrophone(CGstFilter* filter, gst::ElementPtr source)
{
    CAutoLock lock(&m_graphLock);
    {
        // The pipeline may have gone, and the filter with it, while the microphone was looked for.
        std::lock_guard streamLock(m_streamLock);
        if (!m_pipeline || !m_retake.contains(filter))
            return;
    }
    if (!filter->RenewSource(source.release(), m_streamLock))
        return;
    {
        std::lock_guard streamLock(m_streamLock);
        m_retake.erase(filter);
        m_lost.erase(filter);
    }
    IUnknown* unknown = nullptr;
    filter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    Queue(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(unknown), 1);
}

void CFilterGraph::OnDeviceChange(DeviceKind kind, const std::string& path, bool arrived)
{
    std::vector<CGstFilter*> matches;
    {
        std::lock_guard lock(m_streamLock);
        for (const auto& [filter, devicePath] : m_devices)
            if (devicePath == path)
                matches.push_back(filter);
    }
    // A microphone that the graph lost went out of it; its return is told without a filter, so that the
    // graph's owner can take it up again.
    if (matches.empty() && arrived && kind == DeviceKind::Audio)
        Queue(EC_DEVICE_LOST, 0, 1);
    for (CGstFilter* filter : matches)
    {
        if (!arrived)
        {
            ReportDeviceLost(filter);
            continue;
        }
        {
            std::lock_guard lock(m_streamLock);
            // A microphone of the running pipeline is told of as back once it runs again.
            if (m_retake.contains(filter))
                filter = nullptr;
            else
                m_lost.erase(filter);
        }
        if (!filter)
        {
            WakeRetaker();
            continue;
        }
        IUnknown* unknown = nullptr;
        filter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
        Queue(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(unknown), 1);
    }
}

GstBusSyncReply CFilterGraph::OnBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    auto* self = static_cast<CFilterGraph*>(data);
    switch (GST_MESSAGE_TYPE(message))
    {
    case GST_MESSAGE_ERROR:
        self->OnError(message);
        break;
    case GST_MESSAGE_EOS:
        self->Queue(EC_COMPLETE, S_OK, 0);
        break;
    default:
        break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void CFilterGraph::OnError(GstMessage* message)
{
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &raw, &debug);
    gst::ErrorPtr error(raw);
    gst::CharPtr details(debug);
    HRESULT hr = gst::HresultFromError(error.get());
    CGstFilter* owner = nullptr;
    {
        std::lock_guard lock(m_streamLock);
        for (CGstFilter* filter : m_realised)
            if (filter->Owns(GST_MESSAGE_SRC(message)))
            {
                owner = filter;
                break;
            }
    }
    // A camera pulled out reports a failed read of a device that is gone (ENODEV), sometimes before
    // its node has disappeared.
    bool gone = owner && owner->Device() &&
                (!DeviceWatch::IsPresent(*owner->Device()) ||
                 (details && g_strstr_len(details.get(), -1, "No such device") != nullptr));
    {
        std::lock_guard lock(m_streamLock);
        // A failure while Run waits is Run's result, not an event.
        if (m_inRun)
        {
            if (SUCCEEDED(m_runError))
                m_runError = gone ? VFW_E_DEVICE_NOT_CONNECTED : hr;
            return;
        }
    }
    // A microphone that fails (its sound server died) is lost like an unplugged one: the picture and a
    // recording go on without sound instead of ending as a failed recording.
    const bool microphone = owner && owner->Device() && owner->Device()->kind == DeviceKind::Audio;
    if (gone || microphone)
        ReportDeviceLost(owner);
    else
        ReportAbort(hr);
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* handle)
{
    if (!handle)
        return E_POINTER;
    *handle = reinterpret_cast<OAEVENT>(m_eventHandle);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeoutMs)
{
    if (!code || !param1 || !param2)
        return E_POINTER;
    if (timeoutMs != 0)
        WaitForSingleObject(m_eventHandle, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    std::lock_guard lock(m_eventLock);
    if (m_events.empty())
    {
        *code = 0;
        *param1 = 0;
        *param2 = 0;
        return E_ABORT;
    }
    Event event = m_events.front();
    m_events.pop_front();
    if (m_events.empty())
        ResetEvent(m_eventHandle);
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

STDMETHODIMP CFilterGraph::WaitForCompletion(long timeoutMs, long* code)
{
    if (!code)
        return E_POINTER;
    *code = 0;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;)
    {
        long remaining = timeoutMs < 0
                             ? -1
                             : static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     deadline - std::chrono::steady_clock::now())
                                                     .count());
        if (timeoutMs >= 0 && remaining < 0)
            return E_ABORT;
        long eventCode = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        if (GetEvent(&eventCode, &p1, &p2, remaining) != S_OK)
            return E_ABORT;
        FreeEventParams(eventCode, p1, p2);
        if (eventCode == EC_COMPLETE || eventCode == EC_ERRORABORT || eventCode == EC_USERABORT)
        {
            *code = eventCode;
            return S_OK;
        }
    }
}

STDMETHODIMP CFilterGraph::FreeEventParams(long code, LONG_PTR param1, LONG_PTR)
{
    if (code == EC_DEVICE_LOST && param1)
        reinterpret_cast<IUnknown*>(param1)->Release();
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND window, long message, LONG_PTR instance)
{
    {
        std::lock_guard lock(m_eventLock);
        m_notifyWindow = reinterpret_cast<HWND>(window);
        m_notifyMessage = static_cast<UINT>(message);
        m_notifyInstance = instance;
    }
    PostQueuedEvents();
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyFlags(long flags)
{
    if (flags != 0 && flags != 1)
        return E_INVALIDARG;
    std::lock_guard lock(m_eventLock);
    m_notifyFlags = flags;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(long* flags)
{
    if (!flags)
        return E_POINTER;
    std::lock_guard lock(m_eventLock);
    *flags = m_notifyFlags;
    return S_OK;
}
} // namespace

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    gst::EnsureInit();
    return HandOut(new (std::nothrow) CFilterGraph, iid, object);
}

HRESULT SetCaptureHold(IGraphBuilder* graph, bool hold)
{
    if (!graph)
        return E_POINTER;
    void* object = nullptr;
    if (FAILED(graph->QueryInterface(IID_IGraphPrivate, &object)) || !object)
        return E_NOINTERFACE;
    auto* ours = static_cast<CFilterGraph*>(static_cast<IFilterGraph2*>(object));
    HRESULT hr = ours->SetCaptureHold(hold);
    ours->Release();
    return hr;
}

namespace
{
CFilterGraph* Ours(IGraphBuilder* graph)
{
    void* object = nullptr;
    if (!graph || FAILED(graph->QueryInterface(IID_IGraphPrivate, &object)) || !object)
        return nullptr;
    return static_cast<CFilterGraph*>(static_cast<IFilterGraph2*>(object));
}
} // namespace

HRESULT RunInBackground(IGraphBuilder* graph, StateChangeEnded ended)
{
    CFilterGraph* ours = Ours(graph);
    if (!ours)
        return graph ? E_NOINTERFACE : E_POINTER;
    const HRESULT hr = ours->ChangeInBackground(CFilterGraph::Change::Run, std::move(ended));
    ours->Release();
    return hr;
}

HRESULT StopInBackground(IGraphBuilder* graph, StateChangeEnded ended)
{
    CFilterGraph* ours = Ours(graph);
    if (!ours)
        return graph ? E_NOINTERFACE : E_POINTER;
    const HRESULT hr = ours->ChangeInBackground(CFilterGraph::Change::Stop, std::move(ended));
    ours->Release();
    return hr;
}

HRESULT ReleaseCaptureHoldInBackground(IGraphBuilder* graph, StateChangeEnded ended)
{
    CFilterGraph* ours = Ours(graph);
    if (!ours)
        return graph ? E_NOINTERFACE : E_POINTER;
    const HRESULT hr = ours->ChangeInBackground(CFilterGraph::Change::ReleaseHold, std::move(ended));
    ours->Release();
    return hr;
}

bool IsChangingState(IGraphBuilder* graph)
{
    CFilterGraph* ours = Ours(graph);
    if (!ours)
        return false;
    const bool changing = ours->IsChangingState();
    ours->Release();
    return changing;
}

namespace
{
/// Waits at most `timeoutMs` until no file of `left` is left; whether none is.
bool WaitForFinishing(const int& left, DWORD timeoutMs, BlockingKind kind, const char* what)
{
    if (timeoutMs != 0)
        AssertMayBlock(kind, what);
    std::unique_lock lock(g_finishingLock);
    return g_finishingDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return left == 0; });
}
} // namespace

bool WaitForFileStreamsFinished(DWORD timeoutMs)
{
    return WaitForFinishing(g_filesBeingFinished, timeoutMs, BlockingKind::FileSystem,
                            "WaitForFileStreamsFinished");
}

bool WaitForFileStreamsSound(DWORD timeoutMs)
{
    return WaitForFinishing(g_filesAwaitingSound, timeoutMs, BlockingKind::SoundServer,
                            "WaitForFileStreamsSound");
}

HRESULT EndFileStreams(IGraphBuilder* graph)
{
    if (!graph)
        return E_POINTER;
    void* object = nullptr;
    if (FAILED(graph->QueryInterface(IID_IGraphPrivate, &object)) || !object)
        return E_NOINTERFACE;
    auto* ours = static_cast<CFilterGraph*>(static_cast<IFilterGraph2*>(object));
    HRESULT hr = ours->EndFileStreams();
    ours->Release();
    return hr;
}

std::string FileMadeBy(IBaseFilter* writer)
{
    CGstFilter* ours = CGstFilter::From(writer);
    return ours ? ours->MadeFile() : std::string();
}

void SetMessagePoster(MessagePoster poster)
{
    std::lock_guard lock(g_posterLock);
    g_poster = poster;
}
} // namespace platform::dshow
