/*
 * Keeps the lists of supported cameras and usable microphones, the recognised model of the
 * selected camera in g_webcamModel, and the set of offered capture sizes. A device watch reports
 * arrivals from other threads. Each arrival is posted to the user-interface thread and reaches
 * OnDeviceArrived, through a weak pointer, only while the graph lives. OnDeviceArrived fills a
 * list that is still empty and makes the first choice for each kind; EnumerateDevices rebuilds a
 * list from the system enumerator. The size fills read g_webcamModel, so detection must run before
 * them.
 */
#include "DeviceGraph.h"

#include "ComErrors.h"
#include "WebcamModels.h"

#include "miravoc/Miravoc.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/DeviceWatch.h"
#include "platform/window/Extras.h"

#include <string>

using platform::com::ComPtr;

// Written only in DetectWebcamModel; read by the free functions and the size fills.
int g_webcamModel = 0;

int GetWebcamModel()
{
    return g_webcamModel;
}

bool IsWebcamModel(int model)
{
    return g_webcamModel == model;
}

CDeviceGraph::CDeviceGraph()
    : CFilterGraph(), m_pVideoCaptureFilter(nullptr), m_pAudioCaptureFilter(nullptr),
      m_pEncoderFilter(nullptr), m_currentResolution(0, 0, false),
      m_alive(std::make_shared<CDeviceGraph*>(this))
{
    // The lists are made on the user-interface thread, which is answered at once with what is known: the
    // devices found later come as arrivals, on the thread that found them.
    std::weak_ptr<CDeviceGraph*> alive = m_alive;
    m_deviceWatch = platform::dshow::DeviceWatch::Subscribe(
        [alive](platform::dshow::DeviceKind kind, const std::string&, bool arrived)
        {
            // Removals are ignored; only arrivals lead to a look at the list.
            if (!arrived)
                return;
            const int which = kind == platform::dshow::DeviceKind::Video ? kVideo : kAudio;
            // The watch thread only posts, so OnDeviceArrived runs on the user-interface thread.
            platform::window::PostToUiThread(
                [alive, which]
                {
                    if (auto graph = alive.lock())
                        (*graph)->OnDeviceArrived(which);
                });
        });
}

// Unsubscribing first stops new posts. Resetting m_alive makes calls that were already posted find
// the weak pointer expired and do nothing.
CDeviceGraph::~CDeviceGraph()
{
    platform::dshow::DeviceWatch::Unsubscribe(m_deviceWatch);
    m_alive.reset();
}

void CDeviceGraph::OnDeviceArrived(int kind)
{
    // A list with a chosen device follows its changes through the graph's events and its owner's refreshes;
    // one made before its devices were known is filled and chosen from here, also when another reader
    // filled it meanwhile.
    CDevicesSubj& list = kind == kVideo ? m_videoDevices : m_audioDevices;
    bool& owed = m_firstChoiceOwed[kind == kVideo ? 0 : 1];
    // A selection that is already present clears the flag: the first choice is owed only to a list
    // nobody has chosen from.
    if (!owed || list.HasSelection())
    {
        owed = false;
        return;
    }
    if (list.GetCount() == 0)
    {
        try
        {
            EnumerateDevices(kind);
        }
        catch (...)
        {
            // A posted call lets nothing out; the list stays as it was.
            return;
        }
    }
    // If the list is still empty, the flag stays set, so the next arrival tries again.
    if (list.GetCount() == 0)
        return;
    // Cleared before choosing, and nothing here sets it again, so each kind gets at most one first
    // choice.
    owed = false;
    ChooseFirstDevice(kind);
    list.Notify();
    if (m_firstDevices)
        m_firstDevices(kind);
}

void CDeviceGraph::ChooseFirstDevice(int) {}

// The list is cleared before the null check. So when ICreateDevEnum is missing (E_NOINTERFACE),
// the list is left empty and E_POINTER is raised.
void CDeviceGraph::EnumerateDevices(int kind)
{
    CDevicesSubj& list = kind == kVideo ? m_videoDevices : m_audioDevices;
    const DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
    ComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, context, IID_IUnknown, unknown.PutVoid());
    if (FAILED(hr))
        _com_issue_error(hr);
    hr = OleRun(unknown.Get());
    if (FAILED(hr))
        _com_issue_error(hr);
    ComPtr<ICreateDevEnum> devices;
    hr = unknown->QueryInterface(IID_ICreateDevEnum, devices.PutVoid());
    if (FAILED(hr) && hr != E_NOINTERFACE)
        _com_issue_error(hr);
    list.Clear();
    if (!devices)
        _com_issue_error(E_POINTER);

    ComPtr<IEnumMoniker> monikers;
    const GUID& category = kind == kVideo ? CLSID_VideoInputDeviceCategory : CLSID_AudioInputDeviceCategory;
    // S_FALSE, the result for a category without devices, also ends here and leaves the list
    // empty.
    if (devices->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK)
        return;
    IMoniker* raw = nullptr;
    while (monikers->Next(1, &raw, nullptr) == S_OK)
    {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Adopt(raw);
        raw = nullptr;
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())))
            continue;
        CString name;
        if (FAILED(ReadBagText(bag.Get(), L"FriendlyName", &name)))
            continue;
        const std::wstring wideName = platform::Utf8ToWide(name.Str());
        // A microphone is kept when CheckDevice returns 0 or more for its friendly name.
        // Microphones carry no USB ids.
        if (kind != kVideo)
        {
            std::string audioName = name.Str();
            if (CheckDevice(audioName.data()) >= 0)
                list.Add(wideName, moniker.Get());
            continue;
        }
        CString path;
        if (FAILED(ReadBagText(bag.Get(), L"DevicePath", &path)))
            continue;
        CString vendorId;
        CString productId;
        // A camera is listed only when its DevicePath yields vendor and product ids that
        // IsAcceptedDevice accepts.
        if (!ParseDevicePathIds(path, &vendorId, &productId) || !IsAcceptedDevice(vendorId, productId))
            continue;
        list.Add(wideName, moniker.Get(), productId, vendorId);
    }

    // Reselects the device the built capture filter came from, by comparing monikers. Without a
    // filter or a match, nothing is selected here.
    CDSDeviceFilter* filter = kind == kVideo ? m_pVideoCaptureFilter : m_pAudioCaptureFilter;
    IMoniker* made = filter ? filter->GetMoniker() : nullptr;
    if (!made)
        return;
    for (int i = 0; i < list.GetCount(); ++i)
    {
        if (list.GetMoniker(i)->IsEqual(made) == S_OK)
        {
            list.Select(i);
            return;
        }
    }
}

// For cameras, only the low byte of index is compared with the selection: with selection 3, both
// index 3 and index 259 return at once. A different camera empties the offered sizes and resets
// the current size to 0×0 before it is selected.
void CDeviceGraph::SelectDevice(int kind, int index)
{
    if (kind == kVideo)
    {
        // An empty list has its selection set to none first, so a leftover index is not read as
        // current.
        if (m_videoDevices.GetCount() == 0)
            m_videoDevices.SetSelectionNone();
        int selection = m_videoDevices.GetSelection();
        if (selection >= 0 && (index & 0xFF) == selection)
            return;
        m_resolutions.clear();
        m_currentResolution = CResolution(0, 0, false);
        m_videoDevices.Select(index);
    }
    else if (kind == kAudio)
        m_audioDevices.Select(index);
}

int CDeviceGraph::GetSelectedIndex(int kind)
{
    CDevicesSubj& list = kind == kVideo ? m_videoDevices : m_audioDevices;
    if (list.GetCount() == 0)
        list.SetSelectionNone();
    return list.GetSelection();
}

// The ids are uppercased and cut to four characters before the lookup, so "ab12c" is looked up as
// "AB12". Without a valid selection, the model is set to 0.
void CDeviceGraph::DetectWebcamModel()
{
    if (m_videoDevices.GetCount() == 0)
        m_videoDevices.SetSelectionNone();
    int selection = m_videoDevices.GetSelection();
    if (selection < 0 || selection >= m_videoDevices.GetCount())
    {
        g_webcamModel = 0;
        return;
    }
    CString vendorId = m_videoDevices.GetVendorId(selection);
    CString productId = m_videoDevices.GetProductId(selection);
    vendorId.MakeUpper();
    productId.MakeUpper();
    g_webcamModel = FindWebcamModel(vendorId.Left(4), productId.Left(4));
}

// True for ten model numbers: 4 to 7, 9 to 11, 17, 20 and 23.
bool CDeviceGraph::GetModelClass()
{
    switch (g_webcamModel)
    {
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 17:
    case 20:
    case 23:
        return true;
    default:
        return false;
    }
}

void CDeviceGraph::EnsureResolution(const CResolution& size)
{
    // The set orders by area, so finding the size finds any entry of the same area.
    if (m_resolutions.find(size) != m_resolutions.end())
        return;
    // Otherwise the whole set is replaced by `size` alone.
    m_resolutions.clear();
    m_resolutions.insert(size);
}

// An unrecognised model (0) is detected again first, so each call retries detection before the
// model's row fills m_resolutions.
void CDeviceGraph::FillPhotoResolutions()
{
    if (g_webcamModel == 0)
        DetectWebcamModel();
    ApplyPhotoSizeRow(g_webcamModel, m_resolutions);
}

// Uses whatever g_webcamModel holds, with no detection here.
void CDeviceGraph::FillVideoResolutions()
{
    ApplyVideoSizeRow(g_webcamModel, m_resolutions);
}

// Compares by CResolution's area order: with size 640×480, 1280×720 is erased and 320×240 is kept.
// erase returns the next iterator, so the loop steps forward itself only when nothing was erased.
void CDeviceGraph::RemoveResolutionsAbove(const CResolution& size)
{
    for (auto it = m_resolutions.begin(); it != m_resolutions.end();)
    {
        if (size < *it)
            it = m_resolutions.erase(it);
        else
            ++it;
    }
}
