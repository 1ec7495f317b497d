#pragma once

#include "kestavo/ConverterProcess.h"
#include "kestavo/Transcoder.h"
#include "platform/win/Sync.h"
#include "shared/exceptions/Exceptions.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// The job engine of the transcoder library: the instance with its queue and worker, the base job that runs
/// one conversion through the external converter, the converter's launcher, the parsers of its output and
/// the rescaler.
///
/// The converter is the `ffmpeg` program in the library's own folder when there is one, otherwise the first
/// `ffmpeg` on PATH. A converter that writes nothing for 30 seconds is ended; the environment variable
/// KESTAVO_SILENCE_TIMEOUT_MS sets another limit (tests use it). A source's frame size and length come from
/// the probe program's machine-readable report, never from the converter's description, which prints the
/// file's name and tags as they are.

namespace transcoder
{
/// Arguments of one converter run, the program first. Each file name is one argument, so no name can
/// pass for an option.
using CommandLine = std::vector<std::string>;

/// The converter ended with a failure; the error code is its exit code.
class KESTAVO_API CTranscoderException : public CModuleException
{
public:
    CTranscoderException(const std::string& message, int exitCode)
        : CModuleException(message), m_exitCode(exitCode)
    {
    }
    CTranscoderException(const CTranscoderException& other)
        : CModuleException(std::string(other.what())), m_exitCode(other.GetErrorCode())
    {
    }
    CTranscoderException& operator=(const CTranscoderException&) = default;
    virtual int GetErrorCode() const { return m_exitCode; }

private:
    int m_exitCode;
};

/// A parser state did not find what it looks for in the text so far.
EXCEPTION_RUNTIME_CLASS(CParserException, CModuleException);

/// The converter: the one beside this library, else the first on PATH. When there is none, the path beside
/// the library, so that starting it fails with "file not found".
std::string GetConverterPath();
/// A file name as a converter argument that the converter takes for a local file whatever its text (a
/// leading "-", a protocol-like prefix).
std::string ConverterFileArgument(const std::string& path);
/// How long the converter may stay silent before it is ended, in milliseconds.
DWORD GetSilenceTimeoutMs();
/// The size of a regular file; 0 for a missing file or anything else.
std::uint64_t GetFileSize(const std::string& path);
/// Free bytes on the file system that holds the path, or would hold it (the nearest existing folder above
/// it answers). When that cannot be told, the largest value: unknown never counts as full.
std::uint64_t GetAvailableSpace(const std::string& path);

/// What the probe program tells of a source in its machine-readable report. Nothing in it is read from
/// text that the file or its name can shape (tags, the file name, the converter's description).
struct SourceProbe
{
    /// The report was read.
    bool read = false;
    /// The first video stream's frame as the converter shows it: widened or narrowed by the pixel aspect and
    /// turned upright by its display matrix. 0 x 0 when there is no video stream of a usable size.
    SIZE shown{0, 0};
    /// The length in seconds; 0 when the report does not tell it.
    float seconds = 0.0f;
};

/// The probe program: `ffprobe` in the converter's folder, else the first on PATH. When there is none, the
/// path beside the converter, so that starting it fails.
std::string GetProbePath();
/// Runs the probe program on `source` and reads its report. A set halt event ends it and throws
/// CUserAbortException; a probe that cannot start, fails or reports nothing readable gives an unread probe.
SourceProbe ProbeSource(const std::string& source, HANDLE haltEvent);
/// Reads the probe program's JSON report (`-of json -show_streams -show_format`, or the entries of them
/// that ProbeSource asks for).
SourceProbe ReadProbeReport(std::string_view report);

class CBaseParser;

/// One state of a parser: a function of the parser and its buffered text that returns non-zero to run the
/// next state on the same text at once, 0 to wait for more text.
struct ParserState
{
    int (*function)(CBaseParser& parser, std::string& text) = nullptr;
    friend bool operator==(const ParserState&, const ParserState&) = default;
};

/// A state machine over the converter's output, fed one read at a time.
class CBaseParser
{
public:
    explicit CBaseParser(ParserState initial) : m_state(initial) {}
    virtual ~CBaseParser() = default;
    CBaseParser(const CBaseParser&) = delete;
    CBaseParser& operator=(const CBaseParser&) = delete;

    /// The state that follows the current one; throws CInvalidStateException from an unknown state.
    virtual ParserState GetNextState() = 0;
    virtual const void* GetResult() = 0;

    /// Appends the text of one read (up to a zero byte) and runs the states on it. Afterwards the result
    /// flag is set exactly when the states came to rest without a parser exception; an empty read clears
    /// it. Other exceptions of the states go on.
    void Feed(std::string_view received);

    BOOL HasResult() const { return m_hasResult; }
    void ClearResult() { m_hasResult = FALSE; }
    void Advance() { m_state = GetNextState(); }
    ParserState GetState() const { return m_state; }
    const std::string& GetBufferedText() const { return m_text; }

private:
    BOOL m_hasResult = FALSE;
    ParserState m_state;
    std::string m_text;
};

/// Owns one converter run: the process and the read end of its output. Destroying it ends a converter
/// that still runs.
class CTranscoderLauncher
{
public:
    /// Starts the converter; throws COSResourceException with the system error code when it cannot.
    CTranscoderLauncher(const CommandLine& commandLine, CBaseParser* parser);
    virtual ~CTranscoderLauncher() = default;
    CTranscoderLauncher(const CTranscoderLauncher&) = delete;
    CTranscoderLauncher& operator=(const CTranscoderLauncher&) = delete;

    /// Waits for the converter's next output (at most the silence limit) and feeds it to the parser. With a
    /// halt event that is set, ends the converter (code 995) and throws CUserAbortException; after the
    /// silence limit ends it with code 30 and returns.
    void DoIteration(HANDLE haltEvent);
    /// Waits up to `ms` between iterations; a halt or the end of the converter's output cuts it short.
    void Pause(HANDLE haltEvent, DWORD ms);
    /// STILL_ACTIVE until the converter has ended and its output has been read to the end.
    DWORD GetExitCode();
    /// Ends the converter now; its exit code becomes `exitCode` unless it had ended by itself.
    void Terminate(DWORD exitCode);
    bool OutputEnded() const { return m_process.OutputEnded(); }
    /// The last iteration read as much as one iteration may: more output is probably waiting.
    bool ReadLimitReached() const { return m_readLimitReached; }

private:
    DWORD m_exitCode = STILL_ACTIVE;
    bool m_readLimitReached = false;
    CBaseParser* m_parser;
    ConverterProcess m_process;
};

/// The base of every job: its data, the run loop over one converter run, and the completion test.
class CBaseJob : public IBaseJob
{
public:
    class CQueryParser;
    class CProgressParser;

    CBaseJob() = default;
    CBaseJob(const CBaseJob&) = delete;
    CBaseJob& operator=(const CBaseJob&) = delete;

    void* QueryInterface(REFIID iid) override;

    void SetSource(const char* path) override;
    void SetTarget(const char* path) override;
    const char* GetSource() override;
    const char* GetTarget() override;
    void Run() override;
    void SetHaltEvent(HANDLE event) override;
    HANDLE GetHaltEvent() override;
    DWORD GetExitCode() override;
    BOOL DeleteTarget() override;

    virtual void Prepare();
    virtual CommandLine BuildCommandLine() = 0;
    /// Returns when the conversion succeeded; otherwise deletes the target and throws
    /// CNotEnoughSpaceException (no free space left) or CTranscoderException with the exit code.
    virtual void TestOKRun();
    virtual CBaseParser* CreateProgressParser();
    virtual void UpdateProgress(CBaseParser* parser);
    /// The probe of the job's source, run once per source (the halt event applies).
    const SourceProbe& GetSourceProbe();

    void Attach(IListener* listener) override;
    void Detach(IListener* listener) override;
    void Notify(const void* data) override;

protected:
    /// The converter and the job's input: the start of every job's command line.
    CommandLine ConverterCommand();
    /// Where the converter writes: during the run of a job that places its output, the temporary beside
    /// the target; otherwise the target.
    const std::string& OutputPath() const { return m_written.empty() ? m_target : m_written; }

    /// The output is written into a temporary beside the target, which then takes the target's name (a
    /// file there is replaced only with m_replaceTarget, else the next "Copy of" name is taken, which
    /// becomes the target). A failed run leaves nothing under either name.
    bool m_placesOutput = false;
    bool m_replaceTarget = false;
    DWORD m_exitCode = 0;
    HANDLE m_haltEvent = nullptr;
    std::string m_source;
    std::string m_target;
    std::set<IListener*> m_listeners;

private:
    /// Puts the finished temporary in place; throws as a failed conversion when it cannot.
    void PlaceOutput();

    std::string m_written;
    bool m_probed = false;
    std::string m_probedSource;
    SourceProbe m_probe;
};

/// Finds the input's description and its length in the converter's output.
class CBaseJob::CQueryParser : public CBaseParser
{
public:
    CQueryParser();

    static int StreamFinderState(CBaseParser& parser, std::string& text);
    static int InputLengthEvaluatorState(CBaseParser& parser, std::string& text);

    float GetInputLength() const { return m_inputLength; }
    /// The input's length as known beforehand; the converter's duration line then no longer sets it.
    void SetInputLength(float seconds)
    {
        m_inputLength = seconds;
        m_lengthKnown = true;
    }

protected:
    float m_inputLength = 0.0f;
    bool m_lengthKnown = false;
};

/// Follows the converter's progress lines after the input's length.
class CBaseJob::CProgressParser : public CBaseJob::CQueryParser
{
public:
    ParserState GetNextState() override;
    const void* GetResult() override;

    static int ProgressEvaluatorState(CBaseParser& parser, std::string& text);

private:
    TranscodeProgress m_progress{};
};

/// A job's target frame size and the converter options that fit the source into it.
class CRescaler : public IRescaler, public INonDelegatingGeneric
{
public:
    class CQuerySizeParser;

    explicit CRescaler(CBaseJob* owner) : m_owner(owner) {}

    void* QueryInterface(REFIID iid) override;
    void* NonDelegatingQueryInterface(REFIID iid) override;
    void SetSize(SIZE target) override;
    SIZE GetSize() override;
    void SetPad(BOOL pad) override;
    BOOL GetPad() override;
    void SetEnlarge(BOOL enlarge) override;
    BOOL GetEnlarge() override;

    /// The size and pad options for the source, after probing its frame size (the probe obeys the owner
    /// job's halt event: CUserAbortException goes on). Empty when the source keeps its size.
    /// Throws CInvalidArgumentException for an empty source.
    CommandLine GetResizeParams(const std::string& source);
    /// The options for a source of the given size, without asking the converter.
    static CommandLine ComputeResizeParams(SIZE source, SIZE target, BOOL pad, BOOL enlarge);

private:
    SIZE ProbeSourceSize(const std::string& source);

    CBaseJob* m_owner;
    LONG m_width = 1;
    LONG m_height = 1;
    BOOL m_pad = FALSE;
    BOOL m_enlarge = FALSE;
};

/// Finds the frame size in the converter's description of its input, as the converter shows the frames: with
/// the source's pixel aspect applied and turned upright.
class CRescaler::CQuerySizeParser : public CBaseJob::CQueryParser
{
public:
    ParserState GetNextState() override;
    const void* GetResult() override;

    static int FrameSizeWHEvaluatorState(CBaseParser& parser, std::string& text);
    /// Reads the rest of the stream's description for a rotation; a quarter turn swaps the size's sides.
    static int DisplayMatrixEvaluatorState(CBaseParser& parser, std::string& text);
    static int IdleState(CBaseParser& parser, std::string& text);

private:
    SIZE m_size{0, 0};
};

/// The transcoder instance: a queue of jobs run by one worker thread, with events to the observers.
class CVideoTranscoder : public IVideoTranscoder, public IListener
{
public:
    /// Throws COSResourceException when its events cannot be created.
    CVideoTranscoder();
    CVideoTranscoder(const CVideoTranscoder&) = delete;
    CVideoTranscoder& operator=(const CVideoTranscoder&) = delete;

    /// The owner lets the instance go, at once: a running worker is told to stop, no observer is called
    /// any more, and the worker deletes the instance when it ends (the library then stays loaded, as the
    /// worker may still be in its code when the owner frees it). Without a worker it is deleted now.
    void Abandon();
    /// The worker's last call: drops its hold on the instance.
    void ReleaseWorkerHold();

    void RegisterCallback(IUIObserver* observer) override;
    void UnregisterCallback(IUIObserver* observer) override;
    IBaseJob* CreateJob(REFGUID jobType) override;
    IBaseJob* PopJob() override;
    void ClearJobs() override;
    HANDLE RunJobQueue() override;
    void Halt() override;
    void RequestHalt() override;
    int GetJobCount() override;
    BOOL IsInterJobSyncSet() override;
    void SetInterJobSync(HANDLE event) override;
    void SignalErrorHandled() override;
    std::list<std::string> GetSourceList() override;
    std::list<std::string> GetTargetList() override;

    void OnEvent(IBaseJob* job, const void* data) override;

    /// The worker's body: runs the queue; false after a user abort.
    virtual BOOL JobProcessor();
    /// Calls every observer with the event; true when there was one.
    virtual bool Notify(int event, const void* data);

protected:
    /// Only through Abandon, or by the worker's last hold.
    ~CVideoTranscoder() override;

private:
    void ReleaseHold();
    /// Reports a failed job and waits for its acknowledgement; false when a halt ended the wait.
    bool ReportJobError(IBaseJob* job, int code);
    void ReportAbort(IBaseJob* job);
    void WaitBetweenJobs();
    void DeleteCurrentJob();

    /// The owner's hold, and the worker's while it runs.
    std::atomic<int> m_holds{1};
    HANDLE m_thread = nullptr;
    unsigned m_threadId = 0;
    HANDLE m_haltEvent = nullptr;
    HANDLE m_errorHandledEvent = nullptr;
    HANDLE m_interJobSync = nullptr;
    IBaseJob* m_currentJob = nullptr;
    std::list<IBaseJob*> m_jobs;
    std::set<IUIObserver*> m_observers;
    CCriticalSection m_lock;
};
} // namespace transcoder
