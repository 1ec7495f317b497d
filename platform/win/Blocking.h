#pragma once

// The check that keeps the window's thread from waiting on anything outside the process. Every primitive
// of the platform layer that may wait for something outside the calling thread (handle waits, Sleep, the
// one-answer takes, condition waits, joins, the sound server's loop, media state changes, file-system
// calls on the user's paths, child processes) calls AssertMayBlock first; on the window's thread, outside
// a scope listed in BlockingScopes.h, the call is reported with its stack.

#include "platform/win/BlockingScopes.h"
#include "platform/win/Export.h"

#include <functional>
#include <string>

namespace platform
{
/// What a waiting primitive waits for.
enum class BlockingKind
{
    HandleWait,
    Sleep,
    AnswerTake,
    ConditionWait,
    ThreadJoin,
    SoundServer,
    MediaState,
    FileSystem,
    ChildProcess,
    PipeIo,
    /// A thread's start: it waits for the dynamic loader's lock, which a thread loading a library holds
    /// for as long as the load takes (a media plug-in on a busy machine, or one read from a folder that
    /// stopped answering). The window's thread hands its starts to platform/win/Thread.h instead.
    ThreadStart,
    /// A library's load or unload: it waits for the dynamic loader's lock, which another thread's load
    /// holds for as long as that takes, and then for the library's own start or end.
    LibraryLoad,
};
PLATFORM_API const char* BlockingKindName(BlockingKind kind);

/// Called first by a primitive that may wait: `what` names the call (a static string). Any thread; on the
/// window's thread outside a ScopedAllowBlocking it reports as the mode says. Cheap elsewhere.
PLATFORM_API void AssertMayBlock(BlockingKind kind, const char* what);

/// Lets the window's thread wait for the scope's lifetime, for one of the reasons in BlockingScopes.h.
/// Nests; applies to the thread that makes it.
class PLATFORM_API ScopedAllowBlocking
{
public:
    explicit ScopedAllowBlocking(BlockingScope scope) noexcept;
    ~ScopedAllowBlocking();
    ScopedAllowBlocking(const ScopedAllowBlocking&) = delete;
    ScopedAllowBlocking& operator=(const ScopedAllowBlocking&) = delete;

private:
    int m_outer;
};

/// Makes BlockingScope::TestWait a scope that lets the window's thread wait (or, with false, no longer); a
/// test process's main calls it once. Without it a wait in that scope is reported.
PLATFORM_API void AllowTestWaits(bool allowed = true);

/// Off: nothing. Report: each site once to stderr (and BREVICAM_BLOCKING_LOG). Fatal: the fatal handler
/// (by default the report and an abort).
enum class CheckMode
{
    Off,
    Report,
    Fatal,
};

/// The mode named by the environment variable `variable` ("off", "report", "fatal"; "0" and "1" for off
/// and report), or `fallback` when it is unset or names none.
PLATFORM_API CheckMode CheckModeFromEnvironment(const char* variable, CheckMode fallback);

/// A call reported by the check.
struct BlockingReport
{
    BlockingKind kind;
    std::string what;
    /// The calling chain, innermost first, one frame per line.
    std::string stack;
    /// The whole report as written to the log.
    std::string text;
};

/// The check's mode; starts as BREVICAM_BLOCKING_CHECK says, else Report. Any thread.
PLATFORM_API void SetBlockingCheckMode(CheckMode mode);
PLATFORM_API CheckMode GetBlockingCheckMode();
/// Replaces what Fatal does (a test fails the running test) and returns what it did; nullptr: the report
/// and an abort. Called on the reporting thread; the check is off on that thread meanwhile.
PLATFORM_API std::function<void(const BlockingReport&)>
SetFatalBlockingHandler(std::function<void(const BlockingReport&)> handler);
/// Names what runs (the running test) in each report, and returns what named it before. A site is reported
/// once for each name.
PLATFORM_API std::function<std::string()> SetReportContext(std::function<std::string()> context);

/// Registers the calling thread as the window's thread, with how to post work to it; the window layer
/// calls it when its application starts on that thread. Starts the hang watch when BREVICAM_HANG_WATCH
/// asks for it and none runs.
PLATFORM_API void RegisterUiThread(std::function<void(std::function<void()>)> post);
/// The window's thread has gone (its application ended).
PLATFORM_API void UnregisterUiThread();
/// Whether the calling thread is the registered window's thread.
PLATFORM_API bool OnRegisteredUiThread();

/// The calling thread's stack, innermost first, one symbolized frame per line, `skip` innermost frames
/// left out.
PLATFORM_API std::string CurrentStack(int skip);
/// Writes `text` to stderr and appends it to the file BREVICAM_BLOCKING_LOG names, each in one write.
PLATFORM_API void WriteCheckLog(const std::string& text);
} // namespace platform
