/*
 * Provides an ASF writer filter and a profile manager that record through GStreamer. The profile
 * manager parses profile XML into a CWMProfile, and ConfigureFilterUsingProfile reads that profile
 * back through a private interface and rebuilds the input pins to match. When a recording is made,
 * MakeRecording merges the profile, the connected video pin's format and the file name into a
 * gst::RecordingFormat and builds a RecordingBin. It keeps a reference to the bin's file sink so
 * that GetCurFile and MadeFile can report the name the file actually took. m_filterLock guards the
 * profile, pins, name and sink.
 */
#include "Gst.h"
#include "GstFilter.h"
#include "ProfileXml.h"
#include "StandardFilters_gst.h"

#include "platform/com/Com.h"
#include "platform/dshow/Wmsdk.h"
#include "platform/win/WidePath.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <vector>

namespace platform::dshow
{
namespace
{
// Interface id that only CWMProfile answers; From uses it to tell profiles made here from other
// IWMProfile implementations.
DEFINE_GUID(IID_IProfilePrivate, 0x5E2D6A10, 0x41C7, 0x4B0E, 0x9B, 0x61, 0x2F, 0x0D, 0x7A, 0x93, 0x11, 0x03);

/// A loaded profile.
class CWMProfile final : public CUnknown, public IWMProfile
{
public:
    explicit CWMProfile(Profile profile) : CUnknown("profile", nullptr), m_profile(std::move(profile)) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IWMProfile || iid == IID_IProfilePrivate)
            return GetInterface(static_cast<IWMProfile*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    // Two-call pattern: with no buffer it returns the needed length, terminator included
    // ("Default" gives 8). A buffer that is too short gets E_INVALIDARG with the needed length
    // written back.
    STDMETHODIMP GetName(WCHAR* name, DWORD* length) override
    {
        if (!length)
            return E_POINTER;
        std::wstring wide = Wide(m_profile.name);
        DWORD needed = static_cast<DWORD>(wide.size() + 1);
        if (!name)
        {
            *length = needed;
            return S_OK;
        }
        if (*length < needed)
        {
            *length = needed;
            return E_INVALIDARG;
        }
        std::wmemcpy(name, wide.c_str(), needed);
        *length = needed;
        return S_OK;
    }
    // The count is 0, 1 or 2, one for each stream kind the profile has.
    STDMETHODIMP GetStreamCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = (m_profile.audio ? 1u : 0u) + (m_profile.video ? 1u : 0u);
        return S_OK;
    }

    const Profile& Data() const { return m_profile; }

    // QueryInterface adds a reference, which is released at once, so the pointer returned is
    // borrowed and stays valid only while the caller holds profile. The cast goes through
    // IWMProfile* because that is the base pointer GetInterface handed out.
    static const CWMProfile* From(IWMProfile* profile)
    {
        void* object = nullptr;
        if (!profile || FAILED(profile->QueryInterface(IID_IProfilePrivate, &object)) || !object)
            return nullptr;
        auto* self = static_cast<CWMProfile*>(static_cast<IWMProfile*>(object));
        self->Release();
        return self;
    }

private:
    Profile m_profile;
};

class CWMProfileManager final : public CUnknown, public IWMProfileManager
{
public:
    CWMProfileManager() : CUnknown("profile manager", nullptr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IWMProfileManager)
            return GetInterface(static_cast<IWMProfileManager*>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }

    // *profile is cleared first, so a parse failure leaves it null and returns
    // NS_E_INVALID_PROFILE.
    STDMETHODIMP LoadProfileByData(LPCWSTR xml, IWMProfile** profile) override
    {
        if (!xml || !profile)
            return E_POINTER;
        *profile = nullptr;
        Profile parsed;
        if (!ParseProfileXml(Narrow(xml), &parsed))
            return NS_E_INVALID_PROFILE;
        return HandOut(new (std::nothrow) CWMProfile(std::move(parsed)), IID_IWMProfile,
                       reinterpret_cast<void**>(profile));
    }
};

class CAsfWriter final : public CGstFilter, public IConfigAsfWriter, public IFileSinkFilter
{
public:
    CAsfWriter() : CGstFilter("ASF writer", nullptr, CLSID_WMAsfWriter)
    {
        // Until a profile is given, the writer takes one audio and one video stream.
        Profile initial;
        initial.name = "Default";
        initial.audio = AudioStream{};
        initial.video = VideoStream{};
        // A zero frame time makes MakeRecording take the connected camera's frame time, or 333667
        // when there is none.
        initial.video->frameTime = 0;
        Configure(initial);
    }
    // Unrealise runs before the sink and profile references are dropped.
    ~CAsfWriter() override
    {
        Unrealise();
        if (m_sink)
            gst_object_unref(m_sink);
        if (m_profileObject)
            m_profileObject->Release();
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IConfigAsfWriter)
            return GetInterface(static_cast<IConfigAsfWriter*>(this), object);
        if (iid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), object);
        return CGstFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    CBasePin* GetPin(int index) override
    {
        return index >= 0 && static_cast<size_t>(index) < m_pins.size()
                   ? m_pins[static_cast<size_t>(index)].get()
                   : nullptr;
    }

    // Configure destroys and recreates the pins, so it is refused unless the filter is stopped and
    // no pin is connected.
    STDMETHODIMP ConfigureFilterUsingProfile(IWMProfile* profile) override
    {
        if (!profile)
            return E_POINTER;
        const CWMProfile* ours = CWMProfile::From(profile);
        if (!ours)
            return E_INVALIDARG;
        CAutoLock lock(&m_filterLock);
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        for (auto& pin : m_pins)
            if (pin->IsConnected())
                return VFW_E_ALREADY_CONNECTED;
        Configure(ours->Data());
        if (m_profileObject)
            m_profileObject->Release();
        // The caller's object itself is kept and referenced, so GetCurrentProfile returns that
        // same object.
        m_profileObject = profile;
        m_profileObject->AddRef();
        return S_OK;
    }
    // *profile is written even when no profile was ever given, so it is null on E_FAIL; the
    // constructor's default profile has no object.
    STDMETHODIMP GetCurrentProfile(IWMProfile** profile) override
    {
        if (!profile)
            return E_POINTER;
        *profile = m_profileObject;
        if (!m_profileObject)
            return E_FAIL;
        m_profileObject->AddRef();
        return S_OK;
    }

    // Dropping the previous recording's sink makes GetCurFile report the new name instead of the
    // old location, and MadeFile returns empty until the next recording. The media type is
    // ignored.
    STDMETHODIMP SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*) override
    {
        if (!fileName)
            return E_POINTER;
        CAutoLock lock(&m_filterLock);
        m_fileName = fileName;
        if (m_sink)
            gst_object_unref(m_sink);
        m_sink = nullptr;
        return S_OK;
    }
    // The name is returned in CoTaskMemAlloc memory that the caller owns, and any type is returned
    // zeroed.
    STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override
    {
        if (!fileName)
            return E_POINTER;
        CAutoLock lock(&m_filterLock);
        *fileName = nullptr;
        if (m_fileName.empty())
            return E_FAIL;
        // The recording's sink takes the next name when the one given was taken meanwhile.
        std::wstring current = m_fileName;
        if (m_sink)
        {
            gchar* location = nullptr;
            g_object_get(m_sink, "location", &location, nullptr);
            if (location)
                current = platform::PathToWide(location);
            g_free(location);
        }
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((current.size() + 1) * sizeof(OLECHAR)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::wmemcpy(copy, current.c_str(), current.size() + 1);
        *fileName = copy;
        if (type)
            *type = AM_MEDIA_TYPE{};
        return S_OK;
    }

    // Gives the sink's location only once its "made" property is true, and otherwise an empty
    // string.
    std::string MadeFile() override
    {
        CAutoLock lock(&m_filterLock);
        if (!m_sink)
            return {};
        gboolean made = FALSE;
        gchar* location = nullptr;
        g_object_get(m_sink, "made", &made, "location", &location, nullptr);
        std::string file = made && location ? location : "";
        g_free(location);
        return file;
    }

    // Video is accepted only when VideoInfoOf can read its format; every other major type is
    // accepted.
    HRESULT CheckInputType(CGstInputPin*, const CMediaType* type) override
    {
        if (type->majortype == MEDIATYPE_Video)
            return VideoInfoOf(*type, nullptr, nullptr, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT Realise(Realisation&) override { return S_OK; }
    bool LinksLate(CGstInputPin*) const override { return true; }

    std::unique_ptr<gst::RecordingBin> MakeRecording(bool audio, HRESULT* hr, std::string* missing) override
    {
        CAutoLock lock(&m_filterLock);
        if (m_fileName.empty())
        {
            *hr = E_FAIL;
            return nullptr;
        }
        gst::RecordingFormat format;
        format.path = platform::WideToPath(m_fileName);
        // value_or gives an audio-only profile zero size and frame time, so the input or the
        // defaults below decide them.
        const VideoStream video = m_profile.video.value_or(VideoStream{});
        format.width = video.width;
        format.height = video.height;
        REFERENCE_TIME frameTime = video.frameTime;
        for (auto& pin : m_pins)
        {
            int width = 0;
            int height = 0;
            REFERENCE_TIME inputTime = 0;
            if (pin->MajorType() == MEDIATYPE_Video && pin->IsConnected() &&
                VideoInfoOf(pin->CurrentMediaType(), &width, &height, &inputTime))
            {
                // Without a profile size the file keeps the camera's picture and rate.
                if (format.width <= 0 || format.height <= 0)
                {
                    format.width = width;
                    format.height = height;
                }
                if (frameTime <= 0)
                    frameTime = inputTime;
            }
        }
        // Neither the profile nor a connected camera gave a size.
        if (format.width <= 0 || format.height <= 0)
        {
            format.width = 640;
            format.height = 480;
        }
        if (frameTime <= 0)
            frameTime = 333667;
        // Frame times are whole 100 ns units: 333667 stands for 30000/1001 frames per second.
        if (frameTime == 333667)
            format.rate = {30000, 1001};
        else
        {
            // The rate is UNITS/frameTime reduced by the gcd, with the denominator capped to fit
            // an int. With UNITS at 10,000,000 and frameTime 400000, the gcd is 400000 and the
            // rate is 25/1.
            long long den = std::min<long long>(frameTime, 0x7FFFFFFF);
            long long divisor = std::gcd(static_cast<long long>(UNITS), den);
            format.rate = {static_cast<int>(UNITS / divisor), static_cast<int>(den / divisor)};
        }
        // Quality 0 stands for constant bitrate; VBR quality is clamped to 1..100.
        format.quality = video.vbr ? std::clamp(video.quality, 1, 100) : 0;
        format.videoBitrate = video.bitrate;
        // The spacing in 100 ns units becomes whole seconds, at least 1: 5,000,000 truncates to 0
        // and becomes 1, and no spacing gives 8.
        format.keyFrameSeconds =
            video.keyFrameSpacing > 0
                ? static_cast<int>(std::max<REFERENCE_TIME>(1, video.keyFrameSpacing / UNITS))
                : 8;
        // Audio is recorded only when the caller asks for it and the profile has an audio stream.
        format.audio = audio && m_profile.audio.has_value();
        if (format.audio)
        {
            format.audioBitrate = m_profile.audio->bitrate;
            format.sampleRate = m_profile.audio->sampleRate;
            format.channels = m_profile.audio->channels;
        }
        // A failed Create is reported as REGDB_E_CLASSNOTREG, with missing passed through for
        // Create to fill.
        auto recording = gst::RecordingBin::Create(format, missing);
        *hr = recording ? S_OK : REGDB_E_CLASSNOTREG;
        if (m_sink)
            gst_object_unref(m_sink);
        // The sink gets its own reference so that it outlives the bin for later name queries.
        m_sink = recording ? GST_ELEMENT(gst_object_ref(recording->FileSink())) : nullptr;
        return recording;
    }

private:
    // Audio is always pushed before video, so with both streams present pin 0 is audio. Clearing
    // destroys the old pins, so callers must make sure none is connected.
    void Configure(const Profile& profile)
    {
        m_profile = profile;
        m_pins.clear();
        if (profile.audio)
            m_pins.push_back(
                std::make_unique<CGstInputPin>(this, &m_filterLock, L"Audio Input 01", MEDIATYPE_Audio));
        if (profile.video)
            m_pins.push_back(
                std::make_unique<CGstInputPin>(this, &m_filterLock, L"Video Input 01", MEDIATYPE_Video));
    }

    Profile m_profile;
    // Holds a reference from ConfigureFilterUsingProfile, released on replacement and in the
    // destructor.
    IWMProfile* m_profileObject = nullptr;
    std::vector<std::unique_ptr<CGstInputPin>> m_pins;
    std::wstring m_fileName;
    /// The file sink of the last recording made, which knows the name the file took.
    GstElement* m_sink = nullptr;
};
} // namespace

// Aggregation is refused, and GStreamer is initialised before the filter is constructed.
HRESULT CreateAsfWriter(IUnknown* outer, REFIID iid, void** object)
{
    if (outer)
        return CLASS_E_NOAGGREGATION;
    gst::EnsureInit();
    return HandOut(new (std::nothrow) CAsfWriter, iid, object);
}
} // namespace platform::dshow

// Exported outside the namespace; hands out a new profile manager as IWMProfileManager.
HRESULT WMCreateProfileManager(IWMProfileManager** manager)
{
    if (!manager)
        return E_POINTER;
    return platform::dshow::HandOut(new (std::nothrow) platform::dshow::CWMProfileManager,
                                    IID_IWMProfileManager, reinterpret_cast<void**>(manager));
}
