/*
 * Implements the Windows Media reader and metadata-editor interfaces on top of libavformat, which
 * is loaded from its shared library on first use. OpenAsf checks the path, opens it with the ASF
 * demuxer only and probes its streams. CSyncReader keeps the opened input and a list of its audio
 * and video streams, from which it builds CMediaProps descriptions on request. CMetadataEditor
 * reports only the file duration. Both objects share RefCounted and are handed out by the two
 * factory functions with one reference already held.
 */
#include "WmReader.h"

#include "platform/win/CString.h"
#include "platform/win/LazyLibrary.h"
#include "platform/win/WidePath.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/rational.h>
}

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
/// libavformat with its codec libraries weighs some megabytes of resident pages; it is opened when the
/// first file is read, not with the program.
struct AvFormat
{
    // Each pointer has the type of the libavformat function of the same name, so calls through it
    // are checked against the real prototype.
    decltype(&::av_find_input_format) findInputFormat = nullptr;
    decltype(&::avformat_open_input) openInput = nullptr;
    decltype(&::avformat_find_stream_info) findStreamInfo = nullptr;
    decltype(&::avformat_close_input) closeInput = nullptr;
};

/// The functions, or null when the library cannot be opened (then no file can be read).
const AvFormat* Av()
{
    // A function-local static is initialised once even with concurrent callers, and a failed load
    // is remembered as null, so a missing library is not looked for again.
    static const AvFormat* const av = []() -> const AvFormat*
    {
        // The soname carries the major version the headers were compiled against, so a library
        // with an incompatible ABI is not picked up.
        static platform::LazyLibrary library("libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR));
        static AvFormat functions;
        // The && chain stops at the first symbol that cannot be resolved, and then no table is
        // returned at all.
        const bool found = library.Resolve("av_find_input_format", functions.findInputFormat) &&
                           library.Resolve("avformat_open_input", functions.openInput) &&
                           library.Resolve("avformat_find_stream_info", functions.findStreamInfo) &&
                           library.Resolve("avformat_close_input", functions.closeInput);
        return found ? &functions : nullptr;
    }();
    return av;
}

struct InputCloser
{
    // Reached only for an input that was opened, which needs Av() to have returned a table, so the
    // call through it cannot meet a null table.
    void operator()(AVFormatContext* context) const { Av()->closeInput(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

/// Opens an ASF file with its streams described; the demuxer is chosen, not guessed, so that no other
/// kind of file passes for one.
HRESULT OpenAsf(const WCHAR* fileName, InputPtr& input)
{
    if (!fileName)
        return E_POINTER;
    const AvFormat* av = Av();
    // Forcing the demuxer means a file that does not parse as ASF fails here instead of being
    // opened as some other format.
    const AVInputFormat* asf = av ? av->findInputFormat("asf") : nullptr;
    if (!asf)
        return NS_E_INVALID_INPUT_FORMAT;
    const std::string path = platform::WideToPath(fileName);
    // Opening a FIFO or a device under a video's name would wait for a writer without end: only regular
    // files are read. A directory or a missing file is not found, as the open below reports it.
    struct stat st
    {
    };
    // The check is made before the open because libavformat would block on a FIFO or a device that
    // has no writer.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return NS_E_FILE_NOT_FOUND;
    // "file:" keeps a name with a colon from being read as a protocol.
    const std::string url = "file:" + path;
    AVFormatContext* context = nullptr;
    const int opened = av->openInput(&context, url.c_str(), asf, nullptr);
    // A missing, unreadable or directory path maps to NS_E_FILE_NOT_FOUND; every other error is
    // treated as a file that is not valid ASF.
    if (opened < 0)
        return opened == AVERROR(ENOENT) || opened == AVERROR(EACCES) || opened == AVERROR(EISDIR)
                   ? NS_E_FILE_NOT_FOUND
                   : NS_E_INVALID_INPUT_FORMAT;
    // Ownership passes to input before probing, so the reset on the failure path closes the
    // context.
    input.reset(context);
    if (av->findStreamInfo(context, nullptr) < 0)
    {
        input.reset();
        return NS_E_INVALID_INPUT_FORMAT;
    }
    return S_OK;
}

/// A reference count shared by the objects below.
class RefCounted
{
protected:
    virtual ~RefCounted() = default;
    // The count starts at 1, so whoever calls new owns the first reference and needs no AddRef.
    ULONG AddRefImpl() { return ++m_refs; }
    ULONG ReleaseImpl()
    {
        const ULONG left = --m_refs;
        // The virtual destructor lets delete this destroy the most derived class.
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

class CMediaProps final : public IWMOutputMediaProps, private RefCounted
{
public:
    CMediaProps(const WM_MEDIA_TYPE& type, std::vector<BYTE> format)
        : m_type(type), m_format(std::move(format))
    {
        // The format bytes live in m_format, so pbFormat stays null here and is set only in the
        // copy that GetMediaType hands out.
        m_type.cbFormat = static_cast<ULONG>(m_format.size());
        m_type.pbFormat = nullptr;
        m_type.pUnk = nullptr;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IWMMediaProps || iid == IID_IWMOutputMediaProps)
        {
            *object = static_cast<IWMOutputMediaProps*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    STDMETHODIMP GetType(GUID* type) override
    {
        if (!type)
            return E_POINTER;
        *type = m_type.majortype;
        return S_OK;
    }

    // Follows the usual size-query protocol: a null type returns the needed size; a buffer that is
    // too small returns that size with ASF_E_BUFFERTOOSMALL. Otherwise the struct is copied and
    // its format block is placed right after it in the same buffer. For video that needs
    // sizeof(WM_MEDIA_TYPE) + sizeof(VIDEOINFOHEADER) bytes.
    STDMETHODIMP GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override
    {
        if (!size)
            return E_POINTER;
        const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + m_format.size());
        if (!type)
        {
            *size = needed;
            return S_OK;
        }
        if (*size < needed)
        {
            *size = needed;
            return ASF_E_BUFFERTOOSMALL;
        }
        *type = m_type;
        if (!m_format.empty())
        {
            BYTE* format = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
            std::memcpy(format, m_format.data(), m_format.size());
            // pbFormat points into the caller's buffer, so the copy stays valid for as long as
            // that buffer does.
            type->pbFormat = format;
        }
        return S_OK;
    }

private:
    WM_MEDIA_TYPE m_type;
    std::vector<BYTE> m_format;
};

/// The average time per frame in 100-ns units, 0 when the stream tells no rate.
REFERENCE_TIME TimePerFrame(const AVStream& stream)
{
    AVRational rate = stream.avg_frame_rate;
    // Falls back from the average rate to r_frame_rate. For example, 30000/1001 gives
    // llround(10000000 * 1001 / 30000) = 333667, and 25/1 gives 400000.
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream.r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return static_cast<REFERENCE_TIME>(std::llround(10000000.0 * rate.den / rate.num));
}

// Returns a new object that the caller owns with one reference. Any stream that is not video is
// described as audio, which matches CSyncReader::Open keeping only audio and video streams.
CMediaProps* PropsOf(const AVStream& stream)
{
    const AVCodecParameters& codec = *stream.codecpar;
    WM_MEDIA_TYPE type{};
    std::vector<BYTE> format;
    if (codec.codec_type == AVMEDIA_TYPE_VIDEO)
    {
        VIDEOINFOHEADER info{};
        info.AvgTimePerFrame = TimePerFrame(stream);
        // A negative or unknown bit rate is reported as 0 rather than wrapping into a huge DWORD.
        info.dwBitRate = static_cast<DWORD>(codec.bit_rate > 0 ? codec.bit_rate : 0);
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = codec.width;
        info.bmiHeader.biHeight = codec.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biCompression = codec.codec_tag;
        info.rcSource = RECT{0, 0, codec.width, codec.height};
        info.rcTarget = info.rcSource;
        format.resize(sizeof info);
        std::memcpy(format.data(), &info, sizeof info);
        type.majortype = MEDIATYPE_Video;
        type.subtype = FOURCCMap(codec.codec_tag);
        type.formattype = FORMAT_VideoInfo;
        type.bTemporalCompression = TRUE;
    }
    else
    {
        WAVEFORMATEX wave{};
        wave.wFormatTag = static_cast<WORD>(codec.codec_tag);
        wave.nChannels = static_cast<WORD>(codec.ch_layout.nb_channels);
        wave.nSamplesPerSec = static_cast<DWORD>(codec.sample_rate);
        // The bit rate is in bits per second, so 128000 becomes 16000 bytes per second.
        wave.nAvgBytesPerSec = static_cast<DWORD>(codec.bit_rate > 0 ? codec.bit_rate / 8 : 0);
        wave.nBlockAlign = static_cast<WORD>(codec.block_align);
        wave.wBitsPerSample = static_cast<WORD>(codec.bits_per_coded_sample);
        format.resize(sizeof wave);
        std::memcpy(format.data(), &wave, sizeof wave);
        type.majortype = MEDIATYPE_Audio;
        type.subtype = FOURCCMap(codec.codec_tag);
        type.formattype = FORMAT_WaveFormatEx;
        type.bFixedSizeSamples = TRUE;
    }
    return new CMediaProps(type, std::move(format));
}

class CSyncReader final : public IWMSyncReader, private RefCounted
{
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IWMSyncReader)
        {
            *object = static_cast<IWMSyncReader*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    STDMETHODIMP Open(const WCHAR* fileName) override
    {
        if (m_input)
            return E_UNEXPECTED;
        const HRESULT hr = OpenAsf(fileName, m_input);
        if (FAILED(hr))
            return hr;
        // The output indices used by the methods below are positions in this filtered list, not
        // libavformat stream indices.
        for (unsigned i = 0; i < m_input->nb_streams; ++i)
        {
            const AVMediaType kind = m_input->streams[i]->codecpar->codec_type;
            if (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO)
                m_outputs.push_back(m_input->streams[i]);
        }
        return S_OK;
    }
    STDMETHODIMP Close() override
    {
        if (!m_input)
            return NS_E_INVALID_REQUEST;
        // The pointers in m_outputs point into m_input's streams, so the list is emptied before
        // the input that owns them is freed.
        m_outputs.clear();
        m_input.reset();
        return S_OK;
    }
    STDMETHODIMP GetOutputCount(DWORD* outputs) override
    {
        if (!outputs)
            return E_POINTER;
        *outputs = static_cast<DWORD>(m_outputs.size());
        return S_OK;
    }
    STDMETHODIMP GetOutputProps(DWORD output, IWMOutputMediaProps** props) override
    {
        if (!props)
            return E_POINTER;
        *props = nullptr;
        if (output >= m_outputs.size())
            return NS_E_INVALID_REQUEST;
        // The vector and the new inside PropsOf may throw bad_alloc, and an exception must not
        // cross the COM boundary.
        try
        {
            *props = PropsOf(*m_outputs[output]);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    STDMETHODIMP GetStreamNumberForOutput(DWORD output, WORD* streamNumber) override
    {
        if (!streamNumber)
            return E_POINTER;
        if (output >= m_outputs.size())
            return NS_E_INVALID_REQUEST;
        *streamNumber = static_cast<WORD>(m_outputs[output]->id);
        return S_OK;
    }
    // The compressed-samples flag is ignored; the call succeeds only when the number belongs to an
    // audio or video output.
    STDMETHODIMP SetReadStreamSamples(WORD streamNumber, BOOL) override
    {
        for (const AVStream* stream : m_outputs)
            if (stream->id == streamNumber)
                return S_OK;
        return NS_E_INVALID_REQUEST;
    }

private:
    InputPtr m_input;
    std::vector<const AVStream*> m_outputs;
};

class CMetadataEditor final : public IWMMetadataEditor, public IWMHeaderInfo, private RefCounted
{
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // The static_cast picks the matching base subobject, so each interface pointer has its own
        // vtable while both share one reference count.
        if (iid == IID_IUnknown || iid == IID_IWMMetadataEditor)
            *object = static_cast<IWMMetadataEditor*>(this);
        else if (iid == IID_IWMHeaderInfo)
            *object = static_cast<IWMHeaderInfo*>(this);
        else
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRefImpl();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    STDMETHODIMP Open(const WCHAR* fileName) override
    {
        if (m_input)
            return E_UNEXPECTED;
        return OpenAsf(fileName, m_input);
    }
    STDMETHODIMP Close() override
    {
        if (!m_input)
            return NS_E_INVALID_REQUEST;
        m_input.reset();
        return S_OK;
    }

    STDMETHODIMP GetAttributeByName(WORD* streamNumber, const WCHAR* name, WMT_ATTR_DATATYPE* type,
                                    BYTE* value, WORD* length) override
    {
        if (!streamNumber || !name || !type || !length)
            return E_POINTER;
        if (!m_input)
            return NS_E_INVALID_REQUEST;
        // Only the file-level duration attribute is served. A duration that is unknown, negative
        // or only estimated from the bit rate counts as absent.
        if (*streamNumber != 0 || std::wcscmp(name, g_wszWMDuration) != 0 ||
            m_input->duration == AV_NOPTS_VALUE || m_input->duration < 0 ||
            m_input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return ASF_E_NOTFOUND;
        // AV_TIME_BASE is microseconds, so the factor is 10: 2.5 s, stored as 2500000, becomes
        // 25000000 units of 100 ns.
        const ULONGLONG duration = static_cast<ULONGLONG>(m_input->duration) * (10000000 / AV_TIME_BASE);
        *type = WMT_TYPE_QWORD;
        if (!value)
        {
            *length = sizeof duration;
            return S_OK;
        }
        if (*length < sizeof duration)
        {
            *length = sizeof duration;
            return ASF_E_BUFFERTOOSMALL;
        }
        std::memcpy(value, &duration, sizeof duration);
        *length = sizeof duration;
        return S_OK;
    }

private:
    InputPtr m_input;
};
} // namespace

HRESULT WMCreateSyncReader(IUnknown*, DWORD, IWMSyncReader** reader)
{
    if (!reader)
        return E_POINTER;
    *reader = new (std::nothrow) CSyncReader();
    return *reader ? S_OK : E_OUTOFMEMORY;
}

HRESULT WMCreateEditor(IWMMetadataEditor** editor)
{
    if (!editor)
        return E_POINTER;
    *editor = new (std::nothrow) CMetadataEditor();
    return *editor ? S_OK : E_OUTOFMEMORY;
}
