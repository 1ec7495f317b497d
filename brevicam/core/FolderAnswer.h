#pragma once

// A look at a folder away from the calling thread: a folder on a share or disk that stops answering must
// not hold the window.

#include "platform/win/CString.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/WinTypes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

/// What a look at a folder found. A look that did not answer within its bound finds nothing: the folder
/// counts as missing.
struct CaptureFolderState
{
    bool answered = false;
    bool folderOk = false;
    /// Free bytes of the folder's volume (of its nearest existing parent's when it is missing), when asked
    /// for.
    ULONGLONG freeBytes = 0;
    /// For a folder that answered that it is missing: the path in the way and why (a system error number;
    /// CParams::WhyFolderIsMissing).
    CString missingWhere;
    int missingError = 0;
};

/// How long a capture waits for a folder's answer before it takes the folder as missing.
constexpr DWORD kCaptureFolderAnswerMs = 2000;

/// Looks on a worker thread whether `folder` exists as a folder and, with `withSpace`, at the free space of
/// its volume; calls `done` once, on a thread of its own, with what was found, at the latest `boundMs` after
/// the call (unanswered then). A look that hangs in the kernel is left behind and never waited for. Returns
/// at once; when no thread can be started, `done` is called on the calling thread with nothing found.
void LookAtFolder(const CString& folder, bool withSpace, std::function<void(const CaptureFolderState&)> done,
                  DWORD boundMs = kCaptureFolderAnswerMs);

/// The same look, waited for on the calling thread for at most `boundMs`.
CaptureFolderState LookAtFolderWithin(const CString& folder, bool withSpace,
                                      DWORD boundMs = kCaptureFolderAnswerMs);

/// Runs `look` on a worker thread and waits for it on the calling thread for at most `boundMs`. Returns
/// whether it finished in time; one that hangs in the kernel is left behind and never waited for, so it must
/// own everything it touches. When no thread can be started, `look` is not run and the answer is false.
bool RunWithin(std::function<void()> look, DWORD boundMs = kCaptureFolderAnswerMs);

/// The answer of `look`, asked on a worker thread as RunWithin does; nothing when it did not answer in time.
template <typename T>
std::optional<T> AnswerWithin(std::function<T()> look, DWORD boundMs = kCaptureFolderAnswerMs)
{
    auto answer = std::make_shared<std::optional<T>>();
    if (!RunWithin([answer, look = std::move(look)] { *answer = look(); }, boundMs))
        return std::nullopt;
    return *answer;
}

/// The answer of `look` as above; one that comes after the caller stopped waiting is handed to `late` on
/// the worker, which must let go of what it holds (a handle opened on a folder that answered too late).
template <typename T>
std::optional<T> AnswerWithin(std::function<T()> look, std::function<void(T)> late, DWORD boundMs)
{
    struct Answer
    {
        std::mutex lock;
        std::optional<T> value;
        bool abandoned = false;
    };
    auto answer = std::make_shared<Answer>();
    RunWithin(
        [answer, look = std::move(look), late = std::move(late)]
        {
            T value = look();
            {
                std::lock_guard guard(answer->lock);
                if (!answer->abandoned)
                {
                    answer->value = std::move(value);
                    return;
                }
            }
            late(std::move(value));
        },
        boundMs);
    // An answer that came between the end of the wait and this lock is still the caller's.
    std::lock_guard guard(answer->lock);
    if (answer->value)
        return std::move(answer->value);
    answer->abandoned = true;
    return std::nullopt;
}

/// Whether a file or folder exists under `path` (as FileExists answers), asked on a worker thread;
/// nothing when the file system did not answer within `boundMs`.
std::optional<bool> FileExistsWithin(const CString& path, DWORD boundMs = kCaptureFolderAnswerMs);

/// Asks `look` as AnswerWithin does, but on a worker of its own, and returns at once: `done` gets the answer
/// (nothing when it did not come within `boundMs`) once, on that worker. Both must own what they touch.
/// False when no thread could be started; neither runs then.
template <typename T>
bool AnswerLater(std::function<T()> look, std::function<void(std::optional<T>)> done,
                 DWORD boundMs = kCaptureFolderAnswerMs)
{
    return platform::RunDetached([look = std::move(look), done = std::move(done), boundMs]() mutable
                                 { done(AnswerWithin<T>(std::move(look), boundMs)); });
}
