/*
 * Wraps one DirectShow Filter Graph Manager and the filters placed in it. CFilterGraph makes the
 * manager through COM and keeps only its IGraphBuilder reference. It adds and removes filters held
 * by CDSFilter holders, walks pins to connect outputs or tear down downstream chains, and forwards
 * run, pause and stop requests, directly or on the background pipeline. A CDSFilter gets its one
 * IBaseFilter either from a class id or by matching a friendly name in the system device
 * enumerator. CDSDeviceFilter binds straight from a moniker and also holds that moniker and a
 * graph reference. ReadBagText serves both binding paths for reading the FriendlyName property.
 */
#include "FilterGraph.h"

#include "CameraControlsDialog.h"
#include "CaptureInternal.h"
#include "ComErrors.h"

#include "platform/com/ComPtr.h"
#include "platform/resources/Resources.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <cstring>
#include <string>

using platform::com::ComPtr;

namespace
{
/// The formatted text of string 114 holds at most this many characters.
constexpr size_t kMissingModuleTextMax = 157;

using capture_detail::LoadText;

std::wstring Wide(const char* text)
{
    // A null name becomes an empty wide string, so a holder without a name still converts.
    return platform::Utf8ToWide(text ? text : "");
}
} // namespace

HRESULT ReadBagText(IPropertyBag* bag, LPCOLESTR name, CString* text)
{
    VARIANT value;
    VariantInit(&value);
    // Asking for VT_BSTR is only a hint; a bag may still return another type, which is converted
    // below.
    value.vt = VT_BSTR;
    HRESULT hr = bag->Read(name, &value, nullptr);
    if (FAILED(hr))
    {
        VariantClear(&value);
        return hr;
    }
    if (value.vt != VT_BSTR)
    {
        VARIANT converted;
        VariantInit(&converted);
        HRESULT conversion = VariantChangeType(&converted, &value, 0, VT_BSTR);
        VariantClear(&value);
        if (FAILED(conversion))
            _com_issue_error(conversion);
        // The BSTR moves over without a copy, so the single VariantClear at the end frees it
        // exactly once.
        value = converted;
    }
    *text = platform::WideToUtf8(value.bstrVal ? value.bstrVal : L"");
    VariantClear(&value);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------------
// CFilterGraph
// ---------------------------------------------------------------------------------------------------------

CFilterGraph::CFilterGraph() : m_bBuilt(false), m_nRunState(2), m_pGraph(nullptr)
{
    ComPtr<IUnknown> manager;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IUnknown, manager.PutVoid());
    if (FAILED(hr))
        AtlThrow(hr);
    hr = OleRun(manager.Get());
    if (FAILED(hr))
        AtlThrow(hr);
    // From here the graph lives through m_pGraph alone, because `manager` drops its own reference
    // when the constructor ends.
    hr = manager->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(hr))
    {
        m_pGraph = nullptr;
        AtlThrow(hr);
    }
}

CFilterGraph::~CFilterGraph()
{
    if (m_pGraph)
        m_pGraph->Release();
    m_pGraph = nullptr;
}

HRESULT CFilterGraph::AddFilter(CDSFilter* filter)
{
    if (!m_pGraph)
        _com_issue_error(E_POINTER);
    std::wstring name = Wide(filter->GetName());
    return m_pGraph->AddFilter(filter->GetFilter(), name.c_str());
}

HRESULT CFilterGraph::RemoveFilter(CDSFilter* filter)
{
    if (!filter)
        return E_INVALIDARG;
    if (!m_pGraph)
        _com_issue_error(E_POINTER);
    return m_pGraph->RemoveFilter(filter->GetFilter());
}

void CFilterGraph::RemoveDownstream(IBaseFilter* filter)
{
    if (!filter || !m_pGraph)
        return;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put())) || !pins)
        return;
    pins->Reset();
    IPin* raw = nullptr;
    while (pins->Next(1, &raw, nullptr) == S_OK)
    {
        ComPtr<IPin> pin = ComPtr<IPin>::Adopt(raw);
        raw = nullptr;
        if (!pin)
            continue;
        ComPtr<IPin> peer;
        if (FAILED(pin->ConnectedTo(peer.Put())) || !peer)
            continue;
        PIN_INFO info{};
        // A failing QueryPinInfo ends the whole walk, so pins enumerated after it stay connected.
        if (FAILED(peer->QueryPinInfo(&info)))
            return;
        ComPtr<IBaseFilter> peerFilter = ComPtr<IBaseFilter>::Adopt(info.pFilter);
        // Only a peer that is an input pin lies downstream. A peer output pin means this pin is an
        // input, so the upstream side is left alone.
        if (info.dir == PINDIR_INPUT)
        {
            // Recursing first removes the chain from its far end. Both ends are then disconnected,
            // because the graph's Disconnect breaks only the pin it is given.
            RemoveDownstream(peerFilter.Get());
            m_pGraph->Disconnect(peer.Get());
            m_pGraph->Disconnect(pin.Get());
            m_pGraph->RemoveFilter(peerFilter.Get());
        }
    }
}

HRESULT CFilterGraph::ConnectToFilter(IPin* output, IBaseFilter* filter)
{
    if (!m_pGraph || !output || !filter)
        return E_POINTER;
    ComPtr<IPin> input;
    HRESULT hr = GetUnconnectedPin(filter, PINDIR_INPUT, input.Put());
    if (FAILED(hr))
        return hr;
    // Passing a null media type lets the pins negotiate a type, and ConnectDirect inserts no
    // intermediate filters.
    return m_pGraph->ConnectDirect(output, input.Get(), nullptr);
}

HRESULT CFilterGraph::GetUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin)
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
        if (FAILED(candidate->QueryDirection(&actual)) || actual != direction)
            continue;
        ComPtr<IPin> peer;
        // Any ConnectedTo failure counts as unconnected. A connected pin leaves its peer in
        // `peer`, which is released on the next pass.
        if (FAILED(candidate->ConnectedTo(peer.Put())))
        {
            *pin = candidate.Detach();
            return S_OK;
        }
    }
    // E_FAIL also covers a filter that has no pin of the requested direction.
    return E_FAIL;
}

HRESULT CFilterGraph::ChangeState(int target)
{
    // The comparison uses the remembered state, not the graph's. If the graph was changed
    // elsewhere, the request is skipped.
    if (m_nRunState == target)
        return S_OK;
    ComPtr<IMediaControl> control =
        ComPtr<IMediaControl>::Adopt(QueryOrThrow<IMediaControl>(m_pGraph, IID_IMediaControl));
    if (!control)
        return E_INVALIDARG;
    // The state is stored before the call. For example, if Run fails, a second Run returns S_OK at
    // once without calling the graph.
    m_nRunState = target;
    switch (target)
    {
    case 0:
        return control->Run();
    case 1:
        return control->Pause();
    // Any target other than 0 or 1 stops the graph: ChangeState(5) calls Stop but records 5.
    default:
        return control->Stop();
    }
}

HRESULT CFilterGraph::Run()
{
    return ChangeState(0);
}

HRESULT CFilterGraph::Pause()
{
    return ChangeState(1);
}

HRESULT CFilterGraph::Stop()
{
    return ChangeState(2);
}

HRESULT CFilterGraph::ChangeStateInBackground(bool run, platform::dshow::StateChangeEnded ended)
{
    const HRESULT hr = run ? platform::dshow::RunInBackground(m_pGraph, std::move(ended))
                           : platform::dshow::StopInBackground(m_pGraph, std::move(ended));
    // S_FALSE counts as success here. Only run or stop are recorded, so a background change never
    // leaves state 1.
    if (SUCCEEDED(hr))
        m_nRunState = run ? 0 : 2;
    return hr;
}

HRESULT CFilterGraph::ReleaseCaptureHoldInBackground(platform::dshow::StateChangeEnded ended)
{
    return platform::dshow::ReleaseCaptureHoldInBackground(m_pGraph, std::move(ended));
}

bool CFilterGraph::IsChangingState() const
{
    return platform::dshow::IsChangingState(m_pGraph);
}

HRESULT CFilterGraph::GetState(LONG timeoutMs, OAFilterState* state)
{
    ComPtr<IMediaControl> control =
        ComPtr<IMediaControl>::Adopt(QueryOrThrow<IMediaControl>(m_pGraph, IID_IMediaControl));
    if (!control)
        _com_issue_error(E_POINTER);
    return control->GetState(timeoutMs, state);
}

// ---------------------------------------------------------------------------------------------------------
// CDSFilter
// ---------------------------------------------------------------------------------------------------------

CDSFilter::CDSFilter() : m_pFilter(nullptr), m_szName{}, m_hResInst(AfxGetResourceHandle())
{
    SetName(LoadText(m_hResInst, IDS_NONE));
}

CDSFilter::CDSFilter(const char* name, REFCLSID classId) : CDSFilter()
{
    // The delegating constructor has already finished, so if CreateFromClsid throws, ~CDSFilter
    // still runs and releases anything held.
    CreateFromClsid(name, classId);
}

CDSFilter::CDSFilter(const char* name, REFCLSID category, FromCategory) : CDSFilter()
{
    CreateFromCategory(name, category);
}

CDSFilter::~CDSFilter()
{
    ReleaseFilter();
}

void CDSFilter::SetName(const char* name)
{
    // A null name becomes empty, and longer names are cut to fit kNameSize including the
    // terminator.
    platform::CopyTruncated(m_szName, kNameSize, name ? name : "");
}

void CDSFilter::ThrowMissingModule() const
{
    // Only the first "%s" is replaced. Text that has none is thrown without the name.
    std::string text(LoadText(m_hResInst, IDS_MISSING_MODULE).Str());
    // The name goes in by replacement, never as a format: the text comes from a resource file.
    if (size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, m_szName);
    // The final message is cut to kMissingModuleTextMax by Utf8Prefix.
    throw CMissingModuleException(std::string(platform::Utf8Prefix(text, kMissingModuleTextMax)));
}

void CDSFilter::CreateFromClsid(const char* name, REFCLSID classId)
{
    // The name is set before creation so that the missing-module message names the filter that was
    // requested.
    SetName(name);
    ReleaseFilter();
    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&m_pFilter))))
    {
        m_pFilter = nullptr;
        ThrowMissingModule();
    }
}

void CDSFilter::CreateFromCategory(const char* name, REFCLSID category)
{
    SetName(name);
    // The earlier filter is released only when a matching device is found. With no match it stays
    // held under the new name.
    if (FAILED(BindByFriendlyName(name, category)))
        ThrowMissingModule();
}

HRESULT CDSFilter::BindByFriendlyName(const char* name, REFCLSID category)
{
    const CString wanted(name ? name : "");
    ComPtr<IUnknown> unknown;
    HRESULT hr =
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.PutVoid());
    if (FAILED(hr))
        _com_issue_error(hr);
    hr = OleRun(unknown.Get());
    if (FAILED(hr))
        _com_issue_error(hr);
    ComPtr<ICreateDevEnum> devices =
        ComPtr<ICreateDevEnum>::Adopt(QueryOrThrow<ICreateDevEnum>(unknown.Get(), IID_ICreateDevEnum));
    if (!devices)
        _com_issue_error(E_POINTER);
    ComPtr<IEnumMoniker> monikers;
    // An empty category gives S_FALSE and no enumerator. That case, like every other result that
    // is not S_OK, ends with E_INVALIDARG.
    if (devices->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK)
        return E_INVALIDARG;
    bool bound = false;
    IMoniker* raw = nullptr;
    // The search stops at the first device whose friendly name matches exactly. Among devices with
    // the same name, the one enumerated first wins.
    while (!bound && monikers->Next(1, &raw, nullptr) == S_OK)
    {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Adopt(raw);
        raw = nullptr;
        ComPtr<IPropertyBag> bag;
        // Monikers without a property bag, or without a readable FriendlyName, are skipped.
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())))
            continue;
        CString friendlyName;
        if (FAILED(ReadBagText(bag.Get(), L"FriendlyName", &friendlyName)) || friendlyName != wanted)
            continue;
        ReleaseFilter();
        // A failed bind of the matching device ends the search with its HRESULT rather than trying
        // a later device. The old filter is already released at that point.
        hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&m_pFilter));
        if (FAILED(hr))
        {
            m_pFilter = nullptr;
            return hr;
        }
        bound = true;
    }
    return bound ? S_OK : E_INVALIDARG;
}

void CDSFilter::ReleaseFilter()
{
    if (m_pFilter)
        m_pFilter->Release();
    m_pFilter = nullptr;
}

HRESULT CDSFilter::FindPin(IPin** pin, PIN_DIRECTION direction, LPCWSTR name)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!m_pFilter)
        _com_issue_error(E_POINTER);
    ComPtr<IEnumPins> pins;
    HRESULT hr = m_pFilter->EnumPins(pins.Put());
    if (FAILED(hr))
        return hr;
    IPin* raw = nullptr;
    while (pins->Next(1, &raw, nullptr) == S_OK)
    {
        ComPtr<IPin> candidate = ComPtr<IPin>::Adopt(raw);
        raw = nullptr;
        PIN_INFO info{};
        hr = candidate->QueryPinInfo(&info);
        // One pin whose info cannot be read ends the search with that failure.
        if (FAILED(hr))
            return hr;
        // QueryPinInfo added a reference to the owning filter, and it is dropped at once because
        // only the pin is kept.
        if (info.pFilter)
            info.pFilter->Release();
        if (info.dir != direction)
            continue;
        if (name)
        {
            // Names are compared over the shorter length, so "Cap" matches a pin named "Capture"
            // and "Capture" matches one named "Cap".
            size_t length = std::min(std::wcslen(info.achName), std::wcslen(name));
            if (std::wcsncmp(info.achName, name, length) != 0)
                continue;
        }
        *pin = candidate.Detach();
        return S_OK;
    }
    return E_FAIL;
}

bool CDSFilter::ShowPropertyPages(HWND owner)
{
    // The settings a filter has here are a camera's picture controls; no filter has a codec dialog or
    // property pages of its own.
    if (!m_pFilter)
        return false;
    return ShowCameraControls(owner, m_pFilter);
}

// ---------------------------------------------------------------------------------------------------------
// CDSDeviceFilter
// ---------------------------------------------------------------------------------------------------------

CDSDeviceFilter::CDSDeviceFilter(IGraphBuilder* graph, IMoniker* moniker)
    : CDSFilter(), m_pMoniker(nullptr), m_pGraph(graph)
{
    // The graph reference is taken before the try block so that ReleaseDevice in the catch block
    // balances it.
    if (m_pGraph)
        m_pGraph->AddRef();
    try
    {
        if (!moniker)
            AtlThrow(E_FAIL);
        HRESULT hr = BindMoniker(moniker);
        // Any result other than S_OK throws, including success codes such as S_FALSE.
        if (hr != S_OK)
            AtlThrow(hr);
    }
    catch (...)
    {
        // ~CDSDeviceFilter does not run when this constructor throws, so the graph and moniker are
        // released here. The base destructor then finds the filter pointer already null.
        ReleaseDevice();
        throw;
    }
}

CDSDeviceFilter::~CDSDeviceFilter()
{
    ReleaseDevice();
}

HRESULT CDSDeviceFilter::BindMoniker(IMoniker* moniker)
{
    ComPtr<IPropertyBag> bag;
    HRESULT hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid());
    if (FAILED(hr))
        return hr;
    CString friendlyName;
    // A device whose friendly name cannot be read is not bound, and the current filter is kept.
    hr = ReadBagText(bag.Get(), L"FriendlyName", &friendlyName);
    if (FAILED(hr))
        return hr;
    IBaseFilter* filter = nullptr;
    try
    {
        hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    }
    catch (...)
    {
        // Any exception from the bind becomes E_ABORT, which the constructor then throws as a
        // CAtlException.
        return E_ABORT;
    }
    if (SUCCEEDED(hr))
    {
        // Everything is replaced only on success. On failure the previous filter, name and moniker
        // all stay as they were.
        ReleaseFilter();
        m_pFilter = filter;
        SetName(friendlyName);
        // The new reference is taken before the old one goes, so rebinding the same moniker is safe.
        moniker->AddRef();
        if (m_pMoniker)
            m_pMoniker->Release();
        m_pMoniker = moniker;
    }
    return hr;
}

void CDSDeviceFilter::ReleaseDevice()
{
    // Each pointer is nulled after its release, so the destructor's later call to ReleaseDevice
    // does nothing more.
    if (m_pGraph)
        m_pGraph->Release();
    m_pGraph = nullptr;
    if (m_pMoniker)
        m_pMoniker->Release();
    m_pMoniker = nullptr;
    ReleaseFilter();
}
