#pragma once

#include "platform/dshow/Strmif.h"
#include "platform/win/Export.h"

#include <functional>
#include <string>

namespace platform::dshow
{
/// Holds back (true) or releases (false) the capture streams into the file writers of one of our graphs;
/// E_NOINTERFACE for a graph of others.
HRESULT SetCaptureHold(IGraphBuilder* graph, bool hold);

/// The graph event that tells that a file stream ended by EndFileStreams is finished: parameter 1 S_OK when
/// its file was finished, E_FAIL when it is incomplete; parameter 2 0.
constexpr long EC_FILE_STREAM_ENDED = EC_USER + 0x100;
/// The graph event that tells that a recording's file lost a stretch of picture and sound because its
/// folder did not take the data for longer than the recording holds it (RecordingHoldBound): parameter 1
/// the stretch's length in milliseconds, parameter 2 0. Queued once the recording goes on after the
/// stretch, or when it ends within it.
constexpr long EC_RECORDING_GAP = EC_USER + 0x101;

/// Told once a change of state begun by RunInBackground or StopInBackground has ended: its outcome (what Run
/// or Stop returned) and the state the graph is in now (State_Running or State_Stopped). Called on the
/// graph's pipeline thread; it only hands the outcome over (a posted message) and must not block.
using StateChangeEnded = std::function<void(HRESULT outcome, FILTER_STATE reached)>;

/// Runs one of our graphs as Run does, on the graph's own pipeline thread, which opens and starts its
/// devices: returns at once (S_FALSE), and `ended` tells how it went, however long a device takes.
/// VFW_E_WRONG_STATE while an earlier change has not ended; E_NOINTERFACE for a graph of others; `ended` is
/// not called then. The caller leaves the graph's filters alone until `ended`. User-interface thread.
PLATFORM_API HRESULT RunInBackground(IGraphBuilder* graph, StateChangeEnded ended);
/// Stops one of our graphs as Stop does, on its pipeline thread: the devices are closed and a recording's
/// file still in the graph is finished there. The same answers as RunInBackground.
PLATFORM_API HRESULT StopInBackground(IGraphBuilder* graph, StateChangeEnded ended);
/// Releases the held-back capture streams of one of our graphs as SetCaptureHold(graph, false) does, on
/// its pipeline thread, where a running graph's files are made and started: the file's folder may take its
/// time. The same answers as RunInBackground; `ended` hears the release's outcome and the graph's state.
PLATFORM_API HRESULT ReleaseCaptureHoldInBackground(IGraphBuilder* graph, StateChangeEnded ended);
/// Whether a change begun by RunInBackground, StopInBackground or ReleaseCaptureHoldInBackground has not
/// ended yet. Any thread.
PLATFORM_API bool IsChangingState(IGraphBuilder* graph);

/// Ends the running file streams of one of our graphs at the moment of the call and returns without
/// waiting on the file: the picture ends now, the sound where the picture ended (the microphone's sound of
/// that moment is taken while the preview runs on), and each file is finished on a thread of its own, which
/// queues EC_FILE_STREAM_ENDED when its file is done, however long the disk takes. Stopping the graph
/// meanwhile no longer waits for the sound. S_OK when a stream was ended, S_FALSE when none was running,
/// E_NOINTERFACE for a graph of others. User-interface thread.
PLATFORM_API HRESULT EndFileStreams(IGraphBuilder* graph);

/// The file that the last recording of `writer`, one of our file writers, made and still has on disk;
/// empty when it made none (a recording whose held-back stream was never released), when that file was
/// removed as empty, or for a filter of others. Unlike the name the writer was given, it is never a file
/// that another program put under that name. Any thread.
PLATFORM_API std::string FileMadeBy(IBaseFilter* writer);

/// Waits until every file that EndFileStreams ended, in any graph, holds the microphone's sound up to the
/// picture's end, at most `timeoutMs` (a microphone that keeps its sound back is given silence after its
/// file's own patience); whether none is left waiting. The sound server hands sound over late, so a graph
/// stopped right after EndFileStreams would leave the file's last moments silent: for the end of the
/// program, which tears its graph down at once.
PLATFORM_API bool WaitForFileStreamsSound(DWORD timeoutMs);

/// Waits until every file that EndFileStreams left to finish in the background, in any graph, is finished,
/// at most `timeoutMs`; whether none is left. For the end of the process, which may come before the
/// graphs go (the display lost); any thread.
PLATFORM_API bool WaitForFileStreamsFinished(DWORD timeoutMs);
} // namespace platform::dshow
