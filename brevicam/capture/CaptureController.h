#pragma once

#include "CaptureGraph.h"

#include "brevicam/core/StateSubjects.h"
#include "platform/com/ComPtr.h"
#include "platform/image/CxImage.h"
#include "platform/win/Kernel.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/// The state of the video device, announced on the controller's video-state subject.
enum EVideoState
{
    VS_RUNNING = 0,    ///< the webcam delivers the picture
    VS_IN_USE = 1,     ///< the webcam is used by another program
    VS_MISSING = 2,    ///< there is no supported video device
    VS_LOST = 3,       ///< the webcam was unplugged
    VS_RES_CHANGE = 4, ///< a change of the capture size is under way
};

/// The program's capture state, announced on the controller's program-state subject.
enum EProgState
{
    PS_GRAPH_RUNNING = 1,
    PS_READY = 2,
    PS_RESTARTING = 3, ///< never announced
    PS_INITIAL = 4,
    PS_RECORD_STARTING = 5,
    PS_RECORDING = 6,
    PS_RECORD_ERROR = 7,
    PS_RECORD_STOPPED = 8,
    PS_DEVICE_CHANGED = 9,
    PS_DEVICE_RESELECTED = 10,
    PS_MODE_CHANGED = 11,
    PS_SHOT_STARTED = 12,
    PS_SAVING_IMAGES = 13,
    PS_IMAGES_SAVED = 14,
    PS_RES_LOWERED_800 = 15,
    PS_RES_LOWERED_640 = 16,
    PS_GRAPH_RESTARTED = 17,
    PS_SAVE_FAILED = 18,
    PS_DISK_FULL = 19,
    PS_VMR_FAILED = 20,
    PS_FATAL = 21,
    PS_RECORD_FINISHING = 22, ///< the recording has stopped; its file is being finished
    /// The recording's file lost a stretch of picture and sound to a folder that did not answer
    /// (GetMissingSeconds); announced once, after which the state is again what it was.
    PS_RECORDING_GAP = 23,
};

struct CaptureFolderState;
struct ShutterSoundStop;

/// The one object through which the windows drive the webcam: it owns the capture graph for the whole
/// run, turns every outcome into an announcement on its two state subjects, takes photos and burst
/// series, and switches the graph between preview and recording.
///
/// Every operation runs on the user-interface thread and calls the observers synchronously. Failures of
/// the graph become states; only the exceptions named at an operation reach its caller. The preview's start,
/// a change of devices and a change of size, the recording's runs and the stops of the failure steps change
/// the graph's state on its own pipeline thread, which opens and closes the devices: they return at once,
/// the state message says that the camera is starting, and they go on when the outcome comes back as a
/// posted message (a size change also lets the picture settle for 1250 ms on a timer). Meanwhile the
/// operations that would act on the graph do nothing. A recording's file starts 1000 ms after its graph
/// runs, on a timer of the calling thread, and is finished in the background after its stop: both end in
/// announcements made from the thread's message loop. So does the saving of a burst series' frames, each
/// once its folder has answered.
class CCaptureController
{
public:
    /// Frames of a burst series reserved up front.
    static constexpr std::size_t kReservedBurstFrames = 20;
    /// A photo or burst frame needs this much free space in the photo folder's volume.
    static constexpr ULONGLONG kMinPhotoSpace = 1536000;
    /// How long the shutter sound may play after the last shot.
    static constexpr DWORD kSoundTimeoutMs = 4500;

    /// Builds the capture graph (which lists the devices and selects those of the settings) and starts
    /// the shutter-sound stop thread. No graph mode is built until StartPreview. Throws what the capture
    /// graph's constructor throws.
    CCaptureController();
    /// Tells the shutter-sound thread to end (it ends by itself) and destroys the subjects (observers are
    /// not told), the frames left and the graph. The caller has stopped the preview.
    ~CCaptureController();
    CCaptureController(const CCaptureController&) = delete;
    CCaptureController& operator=(const CCaptureController&) = delete;

    /// The window the picture is fitted into and refreshed after a size change: any window handle.
    void SetMainWindow(HWND window) { m_hMainWindow = window; }
    /// The window that receives WM_CAMERA_SNAPSHOT when the camera's own button is pressed.
    void SetSnapshotWindow(HWND window) { m_graph.SetOwnerWindow(window); }
    /// Fits the picture into its window, filling the height when `stretch`; nothing without a renderer.
    void FitVideoWindow(BOOL stretch);
    bool IsBurstRunning() const { return m_bBurstRunning; }
    /// The string the main window shows with PS_DISK_FULL: why the recording's file cannot grow (a full disk,
    /// or the file at the process's file-size limit).
    UINT GetFileRefusedTextId() const;
    /// The length of the stretch the last PS_RECORDING_GAP announced, in whole seconds, rounded up.
    int GetMissingSeconds() const { return m_missingSeconds; }
    int GetBurstImageCount() const { return static_cast<int>(m_burstImages.size()); }

    // Preview.
    /// Directs the graph's events to the main window of the settings store as WM_GRAPH_NOTIFY, then
    /// builds the preview and runs it in the background, trying the other cameras when the chosen one is
    /// busy; the outcome is announced when the run has ended. Raises `_com_error` when the graph has no event
    /// queue. Nothing while the graph changes.
    void StartPreview();
    /// Whether the graph's state is being changed on its pipeline thread (a start, a change of devices or
    /// of size, up to the end of its settling): the operations that act on the graph do nothing meanwhile.
    bool IsChangingGraph() const { return m_bChangingGraph; }
    /// Stops the graph and tears it down on the calling thread, waiting for the devices and a recording's
    /// file: only for the program's end, once its windows are gone.
    void StopPreview();
    /// Stops and tears down the graph in the background, only while it is in preview mode; a stop asked
    /// for while the graph changes is made when the change has ended.
    void StopPreviewIfIdle();
    /// Stores the chosen device names in the settings and shows "video / audio" as the state message.
    void UpdateDeviceStatus();

    // Failure steps. Each stops and tears down the graph in the background (IsChangingGraph meanwhile) and
    // announces its state once the graph has stopped.
    void OnMissingVideo();
    /// VS_IN_USE, then `then` (when set).
    void OnVideoInUse(std::function<void()> then = {});
    void OnRendererFailure();
    /// Stops the graph in the background; once it has stopped, tells the user and ends the process with a
    /// non-zero code without saving the settings. A graph that does not stop within kFatalStopBoundMs ends
    /// the process all the same. Returns at once; nothing acts on the graph meanwhile.
    void OnFatalError();
    /// How long the end after a fatal error waits for the graph's stop.
    static constexpr DWORD kFatalStopBoundMs = 10000;

    // Devices, capture sizes and capture modes.
    /// Kind 1 video, 0 audio. The choice is made at once and the preview restarted with it in the
    /// background; a busy camera is announced (VS_IN_USE) and then `inUse` called. A choice made while the
    /// graph changes is made once it has (the last one only).
    void SelectDevice(int kind, int index, std::function<void()> inUse = {});
    void SelectDevices(int videoIndex, int audioIndex, std::function<void()> inUse = {});
    void RefreshDevices();
    /// The size is the next build's at once and the preview is restarted with it in the background; a size
    /// asked for while the graph changes is taken up when the change has ended.
    void ChangeResolution(CResolution size);
    /// Capture mode 0 photo, 1 burst, 2 self-timer, 3 video, with the mode's size rules.
    void SetCamMode(int mode);

    // Photos, bursts and the self-timer.
    /// The capture button in the photo and burst modes; the photo format is read from the settings, the
    /// argument the windows pass is not used. A press while a photo is being written does nothing.
    void Shoot(int unused = 0);
    /// One tick of the capture windows' timer; false when the series or the shot failed. A tick while a
    /// photo is being written does nothing and gives true.
    bool OnBurstTimer();
    /// Plays the shutter sound and decodes the frame on screen into `image`.
    bool TakeSnapshot(CxImage& image);
    /// Saves every frame of the series as a photo and, when the disk and the photo folder allowed it,
    /// announces PS_SAVING_IMAGES and makes the animated GIF; then ends the series. The photo folder is
    /// looked at on a worker before each frame and the frame saved when the answer comes back to this
    /// thread as a message, so that the window answers meanwhile: returns at once, and the outcome comes
    /// as the series' announcements. `frameFailed`: the series ends because a frame could not be taken.
    void SaveBurstImages(bool frameFailed = false);
    /// Whether a photo or the frames of a series are being written (a series' frames also while their
    /// folder's answer is awaited): presses and ticks do nothing meanwhile.
    bool IsSavingPhotos() const { return m_bSavingPhotos; }

    // Recording and graph events.
    /// Starts a recording outside graph mode 1; in mode 1 stops it and announces `stateAfterStop` (when
    /// not 0) before PS_READY. The start announces PS_RECORDING once the held-back file stream is released
    /// (a timer, 1000 ms later). The stop ends the file at once and announces PS_RECORD_FINISHING; the
    /// preview comes back and the outcome is announced when the file is finished (a graph event), so a
    /// file that could not be finished announces PS_RECORD_ERROR instead of PS_RECORD_STOPPED. A toggle
    /// while the file is being finished does nothing.
    /// A start first looks at the videos folder on a worker (CCaptureGraph::LookAtRecordFolder) and goes on
    /// as the next overload when the answer comes as a message; toggles until then do nothing.
    void ToggleRecording(int stateAfterStop);
    /// The same toggle, whose start takes what the look at the videos folder found instead of looking
    /// itself. A folder that did not answer in time is announced as missing (its box, then the preview back);
    /// a missing one is offered to be made (the question on this thread, the making on a worker), and the
    /// start goes on when the answer comes as a message.
    void ToggleRecording(int stateAfterStop, RecordFolderAnswer folder);
    /// Whether a start waits for the answer of its look at the videos folder or of the making of it.
    bool IsRecordStartPending() const { return m_bRecordStartPending; }
    /// Whether a stopped recording's file is still being finished.
    bool IsFinishingRecording() const { return m_bFinishingRecording; }
    /// Takes one event from the graph's queue and handles it; once per WM_GRAPH_NOTIFY.
    void OnGraphEvent();
    void OnDiskFull();
    void OnRecordFolderError();
    void OnCodecError();

    CBasicStateSubj<EVideoState>* m_pVideoState;
    CAdvStateSubj<EProgState>* m_pProgState;
    CCaptureGraph m_graph;

private:
    void SetVideoState(EVideoState state) { m_pVideoState->SetState(state); }
    void SetProgState(EProgState state) { m_pProgState->SetState(state); }
    /// Stop and tear down on this thread, for the program's end: the graph stops and loses its mode's
    /// filters; a running series ends. False when a recording's file could not be finished.
    bool StopAndTearDown();
    /// The stop of a fatal error's end, on the pipeline thread; EndFatally once the graph has stopped.
    void StopForFatalEnd();
    /// The end of a fatal error, once: the user is told and the process ends.
    void EndFatally();
    /// Lets `select` choose the devices, stops and tears the graph down in the background and runs the
    /// preview again with the sizes of the camera; a missing camera or a renderer failure is announced and
    /// ends it there, a busy camera calls `inUse` after its announcement. A missing module ends the program
    /// with `fatalOnMissingModule`, and counts as a missing camera otherwise.
    void RestartWithDevices(const std::function<void()>& select, bool fatalOnMissingModule,
                            std::function<void()> inUse);
    void DevicesInUse(const std::function<void()>& inUse);
    /// After a busy camera: the cameras in list order from `index` on until one runs, in the background.
    void TryCamerasFrom(int index);
    /// The preview runs: announced with the devices' names.
    void PreviewStarted();
    /// The state message while the camera starts.
    void ShowCameraStarting();
    /// The restart of the preview with the size the graph holds, after VS_RES_CHANGE.
    void RebuildForResolution();
    /// Begins a run (`run`) or a stop of the graph on its pipeline thread; `then` goes on with the outcome on
    /// this thread, from a posted message.
    void ChangeGraphState(bool run, std::function<void(HRESULT)> then);
    /// ChangeGraphState with the change `begin` starts on the pipeline thread (told its end there).
    void ChangeGraph(const std::function<HRESULT(platform::dshow::StateChangeEnded)>& begin,
                     std::function<void(HRESULT)> then);
    void EndGraphChange(HRESULT hr, const std::function<void(HRESULT)>& then);
    /// What waited for the end of a change: a size asked for, graph events, a returning microphone.
    void GoOnAfterChange();
    /// StopAndTearDown on the pipeline thread; `then` goes on once the graph is stopped and torn down.
    void StopAndTearDownThen(std::function<void(bool stopped)> then);
    /// Runs the graph on the pipeline thread; a graph that runs is announced (PS_GRAPH_RUNNING) before
    /// `then` hears the outcome.
    void RunGraphInBackground(std::function<void(HRESULT)> then);
    /// The offered sizes of the selected camera in the current capture mode.
    void OfferSizesForMode();
    /// Tells the shutter-sound thread to end; it ends by itself.
    void StopSoundThread();
    /// How saving one photo went; an unusable folder has announced PS_SAVE_FAILED and ended a series, and
    /// a failed write has shown its box.
    enum class SaveOutcome
    {
        Saved,
        Failed,
        FolderUnusable,
    };
    /// Saves `image` behind the modal wait window (async: the image is changed in place) or in the
    /// background; the outcome reaches `saved` on this thread, at once or through a posted message, with
    /// the picture as written (empty when its folder did not answer). Nothing comes when the controller has
    /// gone meanwhile.
    void SavePhoto(CxImage& image, bool async, std::function<void(SaveOutcome, CxImage)> saved);
    /// What a save's result means for the user: the boxes and the state of a folder that is unusable or
    /// did not answer in time, and of a failed write.
    SaveOutcome TellSaveOutcome(int result, bool folderAnswered, const CString& fileName);
    /// The end of the photo mode's and the self-timer's shot.
    void EndOnePhoto(SaveOutcome outcome, bool announceReady);
    void SaveFrameFrom(std::size_t index, bool frameFailed);
    void OnFrameFolderAnswer(std::size_t index, bool frameFailed, const CaptureFolderState& folder);
    void OnFrameSaved(std::size_t index, bool frameFailed, SaveOutcome outcome, CxImage written);
    void EndSavedSeries(bool frameFailed);
    /// The controller as its workers' posted answers hold it: dropped once it is gone.
    std::weak_ptr<CCaptureController*> WeakSelf();
    /// Goes on with `go` after `ms` on the window thread's message loop, which handles everything else
    /// meanwhile; nothing runs when the controller has gone by then.
    void ContinueWhileAlive(DWORD ms, std::function<void()> go);
    /// The end of a series: frames dropped, burstRunning false, and the outcome announced.
    void EndSeries(bool frameFailed);
    void MakeAnimatedGif();
    void ClearBurstImages();
    /// The start with the videos folder's answers: a missing folder is checked first.
    void StartRecording(RecordFolderAnswer folder);
    /// The build and run of the recording graph; `announce`: PS_RECORD_STARTING is not announced yet.
    void BuildRecording(RecordFolderAnswer folder, bool announce);
    /// Runs a step of the recording with the failure handling of a start or a stop.
    void GuardRecordingStep(bool starting, const std::function<void()>& step);
    /// Marks a start as under way: its failure removes the file the writer made.
    void MarkAttemptFile();
    /// After a recording graph that did not run: builds and runs it again without the microphone, the
    /// file stream held back by `builder`, in the background; gives the start up when there was no
    /// microphone or it still does not run.
    void RunWithoutMicrophone(platform::com::ComPtr<ICaptureGraphBuilder2> builder);
    /// The recording's graph, built with the videos folder's answers, and run in the background.
    void RunRecording(RecordFolderAnswer folder);
    /// Runs the recording's graph in the background; `ran` goes on with a run's outcome, as a step of the
    /// start: a camera that another program holds is such a step's failure.
    void RunRecordingGraph(std::function<void(HRESULT)> ran);
    /// The recording's graph runs: its file stream is held back until the release timer fires.
    void HoldFileStream(platform::com::ComPtr<ICaptureGraphBuilder2> builder, bool blocked,
                        bool withoutMicrophone);
    /// A recording graph that would not run: the preview comes back and the file's box is shown.
    void GiveUpRecordingStart();
    /// The file stream was released on the pipeline's thread: the recording is announced.
    void FileStreamReleased();
    void ShowMicrophoneUnavailable();
    /// The held-back file stream's release, 1000 ms after the recording's graph ran.
    void ReleaseFileStream();
    void CancelFileStreamRelease();
    static void OnFileStreamTimer(HWND, UINT, UINT_PTR id, DWORD);
    /// The rest of a stop once the file is finished (`fileWhole` false when it is incomplete): the preview
    /// comes back and the outcome is announced.
    void CompleteStop(int stateAfterStop, bool fileWhole);
    /// The recording's end: its outcome state (an incomplete file is no success), announced with PS_READY
    /// when `announce`.
    int EndRecordingStop(int stateAfterStop, bool fileWhole, bool announce = true);
    /// The first devices of a list that was empty: a start that found no camera starts the preview with
    /// the one that came; a microphone is taken up as one that returns.
    void OnFirstDevices(int kind);
    /// EC_DEVICE_LOST: `device` went (or came `back`).
    void OnDeviceLost(IUnknown* device, bool back);
    /// In the preview: the microphone of the settings, back while none is chosen, is chosen again; after a
    /// start without any microphone, the first to come is chosen as a start would choose it.
    void TakeUpReturningMicrophone();
    /// A write of the recording's file was refused for want of room: the disk is full, or the file has
    /// reached the process's file-size limit, which a look at the file's size on a worker tells.
    void OnFileRefused();
    /// The recording stops because its file cannot grow; `textId` says why.
    void StopForRefusedFile(UINT textId);
    /// Whether `device` is the microphone of the running recording.
    bool IsRecordingMicrophone(IUnknown* device) const;
    /// The running recording's microphone is back in it: it is chosen and named again.
    void NameReturnedRecordingMicrophone();
    void StopRecording(int stateAfterStop);
    void PlayShutterSound();
    /// The photo mode's and the self-timer's shot: frame, photo, and its outcome announced once the photo's
    /// save has answered. False when no frame could be saved.
    bool ShootOnePhoto(bool announceReady);
    void RemoveAttemptFile();

    bool m_bBurstRunning;
    /// A photo or the frames of a series are being written: the window answers meanwhile, but the capture
    /// button and the series' ticks do nothing until the write has ended.
    bool m_bSavingPhotos = false;
    std::vector<CxImage> m_burstImages;
    HWND m_hMainWindow;
    bool m_bGraphRunning;
    HINSTANCE m_hResourceModule;
    /// Shared with the shutter-sound thread, which ends by itself once told to.
    std::shared_ptr<ShutterSoundStop> m_soundStop;
    /// How the saving of the series' frames went, for the announcement at its end.
    enum class SeriesOutcome
    {
        Saved,
        FrameFailed,   ///< a frame could not be written
        FolderRefused, ///< PS_SAVE_FAILED is announced already
    };
    SeriesOutcome m_seriesOutcome;
    /// The name a recording start chose; set while a start is under way, whose failure removes the file
    /// the writer made, if any.
    CString m_attemptFile;
    /// The builder that holds the file stream back until the release timer fires; its timer's id.
    platform::com::ComPtr<ICaptureGraphBuilder2> m_holdingBuilder;
    bool m_bHoldBlocked = false; ///< the stream could not be held: the graph runs at the release instead
    UINT_PTR m_fileStreamTimer = 0;
    bool m_bFinishingRecording = false;
    /// A start waits for its look at the videos folder or for the making of the folder.
    bool m_bRecordStartPending = false;
    int m_stateAfterStop = 0;
    /// The file of the stopped recording being finished, for the end of the program, which waits for it.
    CString m_finishingFile;
    /// No microphone was listed when the program started: the first one that comes is chosen as a start
    /// would choose it, not only the one of the settings.
    bool m_bNoMicrophoneAtStart = false;
    /// The settings' sound switch before the start found no microphone and turned it off.
    bool m_bAudioEnabledBeforeStart = true;
    /// The text the main window shows with PS_DISK_FULL (0: the full disk's).
    UINT m_fileRefusedTextId = 0;
    int m_missingSeconds = 0;
    /// A change of the graph's state is under way on its pipeline thread; the number of the last one begun
    /// (a stop made here drops what a change under way would have done next).
    bool m_bChangingGraph = false;
    int m_graphChange = 0;
    /// Asked for while the graph changed, to be taken up when it has: a new size, graph events (one per
    /// notification), a microphone that arrived.
    bool m_bResolutionAfterChange = false;
    std::function<void()> m_choiceAfterChange;
    /// The size the graph was last built with in the background.
    CResolution m_builtResolution;
    int m_deferredGraphEvents = 0;
    bool m_bTakeUpMicrophoneAfterChange = false;
    /// The preview's stop, asked for while the graph changed.
    bool m_bStopAfterChange = false;
    /// A fatal error's end is under way; it has been told.
    bool m_bEndingFatally = false;
    bool m_bFatalTold = false;
    /// Lives as long as the controller, for answers that workers post to the user-interface thread.
    std::shared_ptr<CCaptureController*> m_self;
};

/// The box of a failed photo or GIF write: "Unable to save the %s file." with the path cut to 50
/// characters, and the free-space note when `addSpaceNote`.
void ShowSaveError(const CString& path, bool addSpaceNote);
