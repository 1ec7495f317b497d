/*
 * Wraps DirectShow's base filter and pins so that the graph sees ordinary pins and media types
 * while the streaming runs in GStreamer. Each pin hands its type checks and type listings to
 * virtuals of its owning CGstFilter, which a concrete filter overrides. The private interface
 * identities let From, OutputFrom and InputFrom recover our C++ objects from any COM pointer of
 * the graph. A format change moves downstream like this: an input's Retype tells its filter, which
 * may call PassTypeDownstream; that calls each connected output's Retype, which retypes the input
 * pin connected back to it. The free functions turn camera modes and sound formats into DirectShow
 * media types and back.
 */
#include "GstFilter.h"

#include "Gst.h"

#include "platform/win/CString.h"

namespace platform::dshow
{
CGstInputPin::CGstInputPin(CGstFilter* filter, CCritSec* lock, LPCWSTR name, const GUID& majorType)
    : CBaseInputPin("input pin", filter, lock, nullptr, name), m_owner(filter), m_major(majorType)
{
}

STDMETHODIMP CGstInputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    // The private identity answers with the pin itself, so OutputFrom and InputFrom can turn an
    // IPin of the graph back into our pin; GetInterface adds a reference that the caller releases.
    if (iid == IID_IGstPinPrivate)
        return GetInterface(static_cast<IPin*>(this), object);
    return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CGstInputPin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    // A fixed major type is checked here, before the filter sees the type; with GUID_NULL every
    // major type goes on to CheckInputType.
    if (m_major != GUID_NULL && type->majortype != m_major)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return m_owner->CheckInputType(this, type);
}

HRESULT CGstInputPin::CompleteConnect(IPin* receivePin)
{
    // The filter hears of the connection only after the base class has accepted it and stored its
    // media type, so OnInputChanged can read CurrentMediaType.
    HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (SUCCEEDED(hr))
        m_owner->OnInputChanged(this);
    return hr;
}

HRESULT CGstInputPin::BreakConnect()
{
    HRESULT hr = CBaseInputPin::BreakConnect();
    // Clearing the stored type after the base class disconnects means the pin no longer reports
    // the old connection's format.
    m_mt.InitMediaType();
    return hr;
}

void CGstInputPin::Retype(const CMediaType& type)
{
    {
        // Only the store is under the pin lock; the filter is told after the lock has been
        // released.
        CAutoLock lock(m_pLock);
        m_mt = type;
    }
    m_owner->OnInputChanged(this);
}

IPin* CGstInputPin::LivePeer() const
{
    IPin* peer = GetConnected();
    // A peer of another filter yields no output pin here and is returned as it is; only our own
    // output pin is checked for pointing back at this one.
    CGstOutputPin* output = peer ? CGstFilter::OutputFrom(peer) : nullptr;
    if (output && output->GetConnected() != static_cast<const IPin*>(this))
        return nullptr;
    return peer;
}

CGstOutputPin::CGstOutputPin(CGstFilter* filter, CCritSec* lock, LPCWSTR name, const GUID& category)
    : CBaseOutputPin("output pin", filter, lock, nullptr, name), m_owner(filter), m_category(category)
{
}

STDMETHODIMP CGstOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (iid == IID_IGstPinPrivate)
        return GetInterface(static_cast<IPin*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CGstOutputPin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    // This null check also covers CheckOutputType, which reads `type` without checking it.
    return m_owner->CheckOutputType(this, type);
}

HRESULT CGstOutputPin::GetMediaType(int position, CMediaType* type)
{
    // Positions count up from 0. With the default GetOutputType nothing is listed, so
    // CheckOutputType accepts no type either.
    return m_owner->GetOutputType(this, position, type);
}

HRESULT CGstOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // The allocator goes unused, so the request is cut to one tiny buffer; the properties it
    // actually grants are not checked.
    MinimalBuffers(request);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT CGstOutputPin::CompleteConnect(IPin* receivePin)
{
    return CBaseOutputPin::CompleteConnect(receivePin);
}

void CGstOutputPin::Retype(const CMediaType& type)
{
    {
        CAutoLock lock(m_pLock);
        m_mt = type;
    }
    // The new type goes on only to our own input pin that is still connected back; a peer of
    // another filter is not retyped. That input's Retype then tells its filter, which may pass the
    // type further down.
    if (CGstInputPin* peer = LivePeer())
        peer->Retype(type);
}

CGstInputPin* CGstOutputPin::LivePeer() const
{
    IPin* peer = GetConnected();
    CGstInputPin* input = peer ? CGstFilter::InputFrom(peer) : nullptr;
    if (input && input->GetConnected() != static_cast<const IPin*>(this))
        return nullptr;
    return input;
}

CGstFilter::CGstFilter(LPCSTR name, LPUNKNOWN outer, REFCLSID classId)
    : CBaseFilter(name, outer, &m_filterLock, classId)
{
}

STDMETHODIMP CGstFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (iid == IID_IGstFilterPrivate)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

// Returns a borrowed pointer: the reference that QueryInterface added is released before
// returning, so the result stays valid only while the caller holds `filter`. Filters of others
// fail the private query and give null.
CGstFilter* CGstFilter::From(IBaseFilter* filter)
{
    if (!filter)
        return nullptr;
    void* object = nullptr;
    if (FAILED(filter->QueryInterface(IID_IGstFilterPrivate, &object)) || !object)
        return nullptr;
    auto* base = static_cast<IBaseFilter*>(object);
    base->Release();
    return static_cast<CGstFilter*>(base);
}

CGstOutputPin* CGstFilter::OutputFrom(IPin* pin)
{
    if (!pin)
        return nullptr;
    void* object = nullptr;
    if (FAILED(pin->QueryInterface(IID_IGstPinPrivate, &object)) || !object)
        return nullptr;
    auto* base = static_cast<IPin*>(object);
    base->Release();
    // Both pin classes answer the private identity, so the direction decides which class the cast
    // may assume.
    PIN_DIRECTION direction;
    base->QueryDirection(&direction);
    return direction == PINDIR_OUTPUT ? static_cast<CGstOutputPin*>(static_cast<CBasePin*>(base)) : nullptr;
}

CGstInputPin* CGstFilter::InputFrom(IPin* pin)
{
    if (!pin)
        return nullptr;
    void* object = nullptr;
    if (FAILED(pin->QueryInterface(IID_IGstPinPrivate, &object)) || !object)
        return nullptr;
    auto* base = static_cast<IPin*>(object);
    base->Release();
    PIN_DIRECTION direction;
    base->QueryDirection(&direction);
    return direction == PINDIR_INPUT ? static_cast<CGstInputPin*>(static_cast<CBasePin*>(base)) : nullptr;
}

HRESULT CGstFilter::GetOutputType(CGstOutputPin*, int, CMediaType*)
{
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CGstFilter::CheckOutputType(CGstOutputPin* pin, const CMediaType* type)
{
    // By default an output offers what it lists.
    for (int position = 0;; ++position)
    {
        CMediaType offered;
        HRESULT hr = GetOutputType(pin, position, &offered);
        // S_OK is the only answer that carries a type; VFW_S_NO_MORE_ITEMS or any error ends the
        // search with a rejection.
        if (hr != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Only major type, subtype and format type are compared; the format block (picture size,
        // rate) is not, so a listed kind of format passes whatever its details.
        if (offered.majortype == type->majortype && offered.subtype == type->subtype &&
            offered.formattype == type->formattype)
            return S_OK;
    }
}

HRESULT CGstFilter::CheckInputType(CGstInputPin*, const CMediaType*)
{
    return S_OK;
}

void CGstFilter::OnInputChanged(CGstInputPin*) {}

void CGstFilter::PassTypeDownstream(CGstInputPin* input)
{
    // Every connected output takes the input's current type unchanged. The cast relies on each
    // output pin of the filter being a CGstOutputPin.
    CMediaType type = input->CurrentMediaType();
    for (int i = 0; i < GetPinCount(); ++i)
    {
        auto* pin = GetPin(i);
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == PINDIR_OUTPUT && pin->IsConnected())
            static_cast<CGstOutputPin*>(pin)->Retype(type);
    }
}

void CGstFilter::Unrealise()
{
    // The list holds no references of its own: the pipeline that Adopt added the elements to owns
    // them, so clearing it frees nothing.
    m_elements.clear();
}

bool CGstFilter::RenewSource(GstElement* source, std::mutex&)
{
    // The default has no source to replace. It still takes over the caller's reference by dropping
    // it, and reports failure.
    gst_object_unref(source);
    return false;
}

GstPad* CGstFilter::OutputPad(CGstOutputPin*)
{
    return nullptr;
}

GstPad* CGstFilter::InputPad(CGstInputPin*)
{
    return nullptr;
}

// Filters that write no file refuse with E_NOTIMPL and leave `missing` as it was.
std::unique_ptr<gst::RecordingBin> CGstFilter::MakeRecording(bool, HRESULT* hr, std::string*)
{
    *hr = E_NOTIMPL;
    return nullptr;
}

bool CGstFilter::Owns(GstObject* object) const
{
    // An object counts when it is one of the filter's elements or lies anywhere inside one, such
    // as a pad or an element within a bin.
    for (GstElement* element : m_elements)
        if (object == GST_OBJECT(element) || gst_object_has_as_ancestor(object, GST_OBJECT(element)))
            return true;
    return false;
}

void CGstFilter::Adopt(Realisation& realisation, GstElement* element)
{
    // gst_bin_add takes over the caller's reference, so from here on the pipeline owns the element
    // and m_elements only borrows it.
    gst_bin_add(realisation.pipeline, element);
    m_elements.push_back(element);
}

void MinimalBuffers(ALLOCATOR_PROPERTIES* request)
{
    request->cBuffers = 1;
    request->cbBuffer = 1;
    request->cbAlign = 1;
    request->cbPrefix = 0;
}

namespace
{
struct FormatName
{
    const char* format;
    GUID subtype;
    WORD bits;
    DWORD compression;
};

// Each row gives a GStreamer format name, its DirectShow subtype, bits per pixel and
// BITMAPINFOHEADER compression; the two RGB rows use BI_RGB rather than a FOURCC.
const FormatName kFormats[] = {
    {"YUY2", MEDIASUBTYPE_YUY2, 16, MAKEFOURCC('Y', 'U', 'Y', '2')},
    {"MJPG", MEDIASUBTYPE_MJPG, 24, MAKEFOURCC('M', 'J', 'P', 'G')},
    {"UYVY", MEDIASUBTYPE_UYVY, 16, MAKEFOURCC('U', 'Y', 'V', 'Y')},
    {"NV12", MEDIASUBTYPE_NV12, 12, MAKEFOURCC('N', 'V', '1', '2')},
    {"I420", MEDIASUBTYPE_I420, 12, MAKEFOURCC('I', '4', '2', '0')},
    {"YV12", MEDIASUBTYPE_YV12, 12, MAKEFOURCC('Y', 'V', '1', '2')},
    {"GRAY8", MEDIASUBTYPE_Y800, 8, MAKEFOURCC('Y', '8', '0', '0')},
    {"BGR", MEDIASUBTYPE_RGB24, 24, BI_RGB},
    {"BGRx", MEDIASUBTYPE_RGB32, 32, BI_RGB},
};

const FormatName* ByFormat(const std::string& format)
{
    for (const auto& entry : kFormats)
        if (format == entry.format)
            return &entry;
    return nullptr;
}
} // namespace

GUID SubtypeForFormat(const std::string& format)
{
    // Listed names take the table's subtype, and any other four-character name becomes its FOURCC
    // subtype. "GRAY8" matches only through the table; an unlisted name of another length gives
    // GUID_NULL.
    if (const auto* entry = ByFormat(format))
        return entry->subtype;
    if (format.size() == 4)
        return FOURCCMap(MAKEFOURCC(format[0], format[1], format[2], format[3]));
    return GUID_NULL;
}

std::string FormatForSubtype(const GUID& subtype)
{
    // Only table subtypes map back, first matching row first. A subtype made from an unlisted
    // FOURCC gives an empty string, so the two functions are inverses only within the table.
    for (const auto& entry : kFormats)
        if (entry.subtype == subtype)
            return entry.format;
    return {};
}

CMediaType VideoTypeForMode(const VideoMode& mode, Fraction rate)
{
    CMediaType type;
    type.SetType(&MEDIATYPE_Video);
    GUID subtype = SubtypeForFormat(mode.format);
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    const FormatName* entry = ByFormat(mode.format);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = mode.width;
    info.bmiHeader.biHeight = mode.height;
    info.bmiHeader.biPlanes = 1;
    // A format outside the table gets 16 bits and its subtype's first field as compression.
    // Example: YUY2 at 640×480 and rate 30/1 gives biSizeImage 640*480*16/8 = 614400,
    // AvgTimePerFrame 10000000*1/30 = 333333 and dwBitRate 614400*8*10000000/333333 ≈ 147456147.
    info.bmiHeader.biBitCount = entry ? entry->bits : 16;
    info.bmiHeader.biCompression = entry ? entry->compression : subtype.Data1;
    // The product is formed in 64 bits before the division, so large pictures do not overflow int;
    // the result is then truncated to DWORD.
    info.bmiHeader.biSizeImage =
        static_cast<DWORD>(static_cast<LONGLONG>(mode.width) * mode.height * info.bmiHeader.biBitCount / 8);
    // A zero or negative numerator leaves AvgTimePerFrame at 0, and the bit rate below is then 0
    // rather than a division by zero.
    if (rate.num > 0)
        info.AvgTimePerFrame = static_cast<REFERENCE_TIME>(UNITS) * rate.den / rate.num;
    info.dwBitRate = info.AvgTimePerFrame > 0
                         ? static_cast<DWORD>(static_cast<double>(info.bmiHeader.biSizeImage) * 8.0 * UNITS /
                                              static_cast<double>(info.AvgTimePerFrame))
                         : 0;
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof info);
    // MJPG frames vary in size, so MJPG gets no fixed sample size; every other format has a sample
    // size of one whole picture.
    if (mode.format == "MJPG")
    {
        type.SetTemporalCompression(FALSE);
        type.SetVariableSize();
    }
    else
        type.SetSampleSize(info.bmiHeader.biSizeImage);
    return type;
}

CMediaType AudioType(int sampleRate, int channels)
{
    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    // Always 16-bit PCM. For example, 48000 Hz stereo gives nBlockAlign 4 and nAvgBytesPerSec
    // 192000, and the sample size is one block.
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    type.SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format);
    type.SetSampleSize(format.nBlockAlign);
    return type;
}

bool VideoInfoOf(const AM_MEDIA_TYPE& type, int* width, int* height, REFERENCE_TIME* frameTime)
{
    const BITMAPINFOHEADER* header = nullptr;
    REFERENCE_TIME time = 0;
    // The size check ensures that the whole header lies inside the format block before it is read.
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER))
    {
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        header = &info->bmiHeader;
        time = info->AvgTimePerFrame;
    }
    else if (type.formattype == FORMAT_VideoInfo2 && type.pbFormat &&
             type.cbFormat >= sizeof(VIDEOINFOHEADER2))
    {
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
        header = &info->bmiHeader;
        time = info->AvgTimePerFrame;
    }
    // Other format types, or blocks that are too small, give false and leave the outputs
    // untouched.
    if (!header)
        return false;
    // Each output pointer may be null to skip that value.
    if (width)
        *width = header->biWidth;
    if (height)
        *height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    if (frameTime)
        *frameTime = time;
    return true;
}

std::wstring Wide(const std::string& text)
{
    return platform::Utf8ToWide(text);
}

std::string Narrow(const std::wstring& text)
{
    return platform::WideToUtf8(text);
}
} // namespace platform::dshow
