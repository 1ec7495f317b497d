#pragma once

#include "platform/dshow/Strmif.h"
#include "platform/win/Export.h"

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
