#pragma once

#include "DeviceGraph.h"
#include "WindowlessRenderer.h"

#include "brevicam/core/FolderAnswer.h"
#include "platform/dshow/DShow.h"

#include <cstddef>
#include <deque>
#include <functional>

/// The encoder values the recording graph gives the Windows Media Video 8 encoder: one process-wide
/// record, rewritten before each recording.
struct tagWMVEncoderConfig
{
    int bitRate;     ///< bits per second; 0 or less: computed from the input
    float frameRate; ///< for the bit-rate computation; 0: taken from the input type
    int keyDistance; ///< seconds between key frames
    int videoWindow; ///< buffer window in milliseconds
    int crispness;   ///< 0 to 100
    int vbrQuality;  ///< 0 to 100
    int complexity;
    int decoderComplexity; ///< 0 "MP", 1 "SP", 2 "CP"
    int vbrEnabled;
    DWORD fourCC;
};

extern tagWMVEncoderConfig g_wmvEncoderConfig;

/// Replaces every occurrence of `pattern` in the wide text `text`, which lives in a buffer of `capacity`
/// characters; replacements are not scanned again. A result that would not fit is cut to the buffer.
void ReplaceAllWide(wchar_t* text, std::size_t capacity, const wchar_t* pattern, const wchar_t* replacement);

/// Thrown by value by the capture graph; only catch-all handlers receive it.
enum EGraphError
{
    GE_AUDIO_NOT_CONNECTED = 1, ///< the microphone cannot be connected to the ASF writer
    GE_NO_GRAPH_BUILDER = 2,    ///< the capture graph builder cannot be made
};

/// What the one look at the videos folder before a recording's start found, on a worker: the folder with
/// its free space, and names for the recording's file that were free in it. The build of the recording graph
/// takes these answers and does not look at the folder itself.
struct RecordFolderAnswer
{
    /// The folder looked at, with its trailing "/".
    CString path;
    CaptureFolderState folder;
    /// The folder was missing, and the start's check has made it.
    bool folderMade = false;
    /// A name that was free in the folder, and the number the names after it start from.
    struct FreeName
    {
        CString path;
        int nextNumber = 0;
    };
    /// In the order the builds take them: the recording's, then that of its retry without the microphone.
    std::deque<FreeName> freeNames;
};

/// The one capture graph of the program, owned by the capture controller for the whole run: mode 0
/// shows the live picture, mode 1 also records a WMV file. Only the filters change between modes; the
/// Filter Graph Manager and the device lists stay. User-interface thread only; the property dialogs of the
/// capture filters are modal there too.
class CCaptureGraph : public CDeviceGraph
{
public:
    static constexpr std::size_t kProfileXmlSize = 4096;
    /// Fewer free bytes than this in the video folder's volume refuse a recording.
    static constexpr ULONGLONG kMinRecordingSpace = 10485760;

    /// Lists the devices and selects those of the settings (or the webcam's own microphone). Throws
    /// CAtlException when the graph cannot be made and `_com_error` when the devices cannot be listed.
    CCaptureGraph();
    ~CCaptureGraph() override;

    /// Builds mode 0 (preview) or 1 (recording); nothing when that mode is built already. Failures are
    /// thrown: CMissingVideoException, CMissingModuleException, CVMRInitException, CVideoCaptureException,
    /// CVideoInUseException, CNotEnoughSpaceException, CFolderMissing, CAtlException, `_com_error`,
    /// EGraphError. The filters made so far stay in the graph until TearDown. Mode 1 takes the videos
    /// folder's answers given by SetRecordFolder, each build the next of its free names.
    bool SetGraphMode(int mode);
    /// What the next builds of mode 1 know of the videos folder, from the start's look at it.
    void SetRecordFolder(RecordFolderAnswer answer) { m_recordFolder = std::move(answer); }
    /// The look at the videos folder that a recording's start needs (the folder, its free space, two free
    /// names "Vid-YYYYMMDD-NNN.wmv" of today from `firstNumber` on), on the calling thread. May hang as long
    /// as the folder does not answer: for workers only.
    static RecordFolderAnswer LookAtRecordFolderNow(const CString& folder, int firstNumber);
    /// That look at the settings' videos folder, started on a worker from the user-interface thread, which
    /// it does not hold. The answer (an unanswered folder when the look did not end within
    /// kCaptureFolderAnswerMs) comes to `answered` on the user-interface thread while `asker` is there.
    static void LookAtRecordFolder(StillThere asker, std::function<void(RecordFolderAnswer)> answered);
    /// The number the next look tries first: every name a build takes moves it on; it starts at 1 with the
    /// program. User-interface thread.
    static int NextVideoFileNumber();
    /// Removes and frees every filter of the graph; callers stop the graph first.
    bool TearDown();
    bool Stop();
    /// Kind 0 the audio capture filter, 1 the video capture filter: its settings, in a modal dialog.
    void ShowFilterProperties(int kind, HWND owner);
    /// The window the camera's snapshot button notifies.
    void SetOwnerWindow(HWND owner);

    CResolution GetResolution() const { return m_currentResolution; }
    /// Sets the capture size used by the next build (all three fields).
    void SetResolution(const CResolution& size) { m_currentResolution = size; }
    /// The largest offered size that is not interpolated; 0 x 0 when there is none.
    CResolution GetLargestNativeResolution() const;
    /// -1 without a native size; 1 when the size is scaled up from a smaller native one; else 0.
    int IsInterpolated(const CResolution& size) const;
    static bool IsAlwaysInterpolated(const CResolution& size);
    /// The size captured when the chosen one is interpolated.
    CResolution GetFallbackCaptureSize() const;
    int GetGraphMode() const { return m_nGraphMode; }
    /// The name the recording's file took: the chosen one, or the next free number when another file took
    /// that name before the file was made. Empty without a recording writer.
    CString GetWrittenFileName() const;
    /// The file the recording's writer made and still has on disk; empty when it made none, as a start
    /// that failed before its file stream was released did. Never a file another program put there.
    CString GetMadeFileName() const;
    bool IsBuilt() const { return m_bBuilt; }
    bool IsAudioAvailable() const { return m_bAudioAvailable; }
    CWindowlessRenderer* GetRenderer() const { return m_pRenderer; }

    /// The index of the microphone a start chooses: the one of the settings, else the webcam's own (found
    /// by the first camera's ids), else the first listed; -1 when none is listed, or when the settings name
    /// a microphone and a camera that are both missing.
    int ChooseMicrophone();

    /// Model 18 captures its larger sizes at 15 frames per second.
    static bool IsReducedRateSize(int width, int height);

    /// Width and height from a size text such as "640 x 480" (cut at blanks and "x"; a missing or
    /// non-numeric part reads as 0).
    static void ParseResolutionText(const CString& text, int* width, int* height);

    /// The recording profile's values: the video size text's width and height, the quality of the
    /// "VideoQuality" setting and the frame time for `current`, read under the settings lock.
    static void GetProfileValues(const CResolution& current, int* width, int* height, int* quality,
                                 long long* frameTime);
    /// Fills `buffer` (kProfileXmlSize wide characters) with the profile template and its values.
    static void BuildProfileXml(wchar_t* buffer, int width, int height, int quality, long long frameTime);

    /// Bit rate (when not configured), encoder properties and output type of the encoder DMO.
    static HRESULT SetEncoderTypes(IMediaObject* encoder, AM_MEDIA_TYPE* input, AM_MEDIA_TYPE* output);
    static HRESULT MakeEncoderOutputType(IMediaObject* encoder, const AM_MEDIA_TYPE* input,
                                         const tagWMVEncoderConfig* config, AM_MEDIA_TYPE* output);
    static HRESULT SetEncoderProperties(IMediaObject* encoder, const tagWMVEncoderConfig* config);
    static HRESULT ComputeBitRate(const AM_MEDIA_TYPE* input, double frameRate, tagWMVEncoderConfig* config);

    /// The connection steps of a build, public for the capture controller's checks.
    static HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream, IGraphBuilder* graph,
                                  AM_MEDIA_TYPE* type);
    static HRESULT FindPinByMajorType(IBaseFilter* filter, PIN_DIRECTION direction, const GUID& majorType,
                                      IPin** pin);
    static HRESULT FindFirstPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);
    static void ProbeCaptureType(IGraphBuilder* graph, IBaseFilter* upstream, AM_MEDIA_TYPE* type);

protected:
    /// Before the graph is built, a list that got its first devices late is chosen from as the start
    /// would have; a built graph's owner takes them up itself.
    void ChooseFirstDevice(int kind) override;

private:
    void SelectDevicesFromSettings();
    void SelectCameraFromSettings();
    void BuildFilters(int mode);
    void ConfigureAsfWriter();
    void ConnectStreams();
    void SetCaptureFrameRate(float framesPerSecond, ICaptureGraphBuilder2* builder);
    void EnableStreamOffsetSync();
    void TapStillPin(ICaptureGraphBuilder2* builder);
    CString ChooseVideoFileName();
    template <class T> void RemoveHolder(T*& holder);

    int m_nGraphMode;
    bool m_bAudioAvailable;
    CDSFilter* m_pSmartTee;
    CDSFilter* m_pColourConverter;
    CWindowlessRenderer* m_pRenderer;
    SnapShotCallback m_snapShotCallback;
    CDSFilter* m_pNullRenderer;
    CDSFilter* m_pAsfWriter;
    HWND m_hOwnerWindow;
    AM_MEDIA_TYPE m_captureMediaType;
    AM_MEDIA_TYPE m_encoderOutputMediaType;
    RecordFolderAnswer m_recordFolder;
};
