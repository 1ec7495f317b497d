#pragma once

// Work outside the process — a look at a folder or file, a device list, a question to the sound server —
// runs on a worker that owns the values it needs. A window never waits for it, not even with a bound: the
// answer comes back to the user-interface thread as a posted message, or "nothing" once the bound has run
// out, and the window shows a state meanwhile ("reading…", a disabled button, the last known answer).
//
// The bounds: who asks, for what, how long the answer is waited for (on a worker), and what the user
// sees meanwhile / once the bound has run out.
// clang-format off
//
// | who asks                    | for what                               | bound | meanwhile / after        |
// |-----------------------------|----------------------------------------|-------|--------------------------|
// | record click (both panels)  | videos folder, its space, free names;  | 2 s   | presses dropped /        |
// |                             | making a missing folder                |       | "folder invalid" box     |
// | photo, timer, burst click;  | photo folder and its free space        | 2 s   | presses dropped /        |
// | each burst frame            |                                        |       | "folder invalid" box     |
// | settings: opening, Apply    | default folders, sound, both folders   | 2 s   | dialog disabled / box    |
// | tree, list, tooltip, marks, | a folder's items, a file's headers,    | none  | "reading…", name and     |
// | trash check                 | marks, whether a folder is the trash   |       | size, last known marks   |
// | volume list (a worker)      | statfs of each mount                   | 1 s   | "unavailable"            |
// | tree, while a desktop       | the desktop's folders again; the       | 1 s   | "unavailable" / its name |
// | folder is unavailable (a    | volume of a folder explored while it   |       | again; the way to the    |
// | worker every 2 s)           | did not answer                         |       | folder taken up          |
// | device lists                | the device monitor's first list        | none  | last known list; a late  |
// |                             |                                        |       | one comes as a change    |
// | audio settings: volume,     | the microphone's state (the sound      | none  | what the audio layer     |
// | mute, chooser, Cancel       | layer's copy); writes go out on its    |       | knows; none listed: no   |
// |                             | writer thread, in order                |       | slider, "None" till one  |
// | sound settings button       | starting the volume control            | none  | nothing; it opens once   |
// | (a thread of its own)       |                                        |       | started                  |
// | About's manual (a worker)   | whether the manual is installed        | 2 s   | the manual on the web    |
// | GIF, interpolated photo     | folder, name, write                    | 2 s   | their wait window        |
// | (their workers)             |                                        |       |                          |
// | photo save, burst frame     | folder, name, write                    | 2 s   | presses dropped / "did   |
// | (a worker)                  |                                        |       | not answer in time" box; |
// |                             |                                        |       | the write goes on        |
// | delete, copy to folder,     | the files and their folders            | none  | busy panel or wait       |
// | e-mail (their workers)      |                                        |       | window; dropped once the |
// |                             |                                        |       | panel has closed         |
// | copy to folder's dialog     | its copy's end                         | 2 s   | disabled / Cancel takes  |
// |                             |                                        |       | input; the copy stops    |
// |                             |                                        |       | before its next file     |
// | list's context menu         | the trash, the desktop's opener        | none  | the list read again /    |
// | (a worker)                  |                                        |       | "unable to delete" box   |
// | list's change watch         | opening the folder / each changed name | 2 s / | unwatched / no new       |
// | (its thread / a worker)     | of one read                            | none  | thumbnail; never waited  |
// |                             |                                        |       | for by the list's close  |
// | list's folder watch         | opening the watch of the folder shown  | 2 s   | unwatched; never waited  |
// | (its thread)                |                                        |       | for by the list's close  |
// | thumbnail cache writer      | writing a thumbnail shown              | none  | dropped with its folder; |
// | (its thread)                |                                        |       | never waited for         |
// | a second start              | the first copy's note in its lock      | none  | which file of which      |
// |                             |                                        |       | folder it waits for      |
// | update dialog's close       | its worker's end (a stalled download)  | none  | dialog gone at once; the |
// |                             |                                        |       | next check's worker      |
// |                             |                                        |       | starts after it          |
// | downloaded update           | the installer's hand-off (xdg-open)    | 5 s   | no check starts, no      |
// | (a thread of its own)       |                                        |       | second hand-off / box on |
// |                             |                                        |       | a failure                |
// | conversion's Cancel         | the converter's end                    | none  | Cancel disabled; ends    |
// |                             |                                        |       | with the worker's event  |
// | conversion closed mid-run,  | the converter's end, the removal of    | none  | dialog and panel gone at |
// | transcoder let go (its      | its unfinished copy                    |       | once; the worker ends by |
// | worker)                     |                                        |       | itself, nothing is sent  |
// | failed run's copies         | their removal                          | none  | nothing attached; each   |
// | (a worker)                  |                                        |       | removed while still ours |
// | camera lost, busy, renderer | the preview's stop (pipeline thread)   | none  | presses dropped; the     |
// | failed, suspend             |                                        |       | state once it stopped    |
// | fatal error                 | the preview's stop (pipeline thread)   | 10 s  | the window answers; box  |
// |                             |                                        |       | and end once stopped or  |
// |                             |                                        |       | the bound ran out        |
// | program's end               | a stopped recording's last sound and   | none  | no window; the one wait  |
// |                             | its file's end                         |       | the program makes        |
//
// clang-format on
//
// A worker that is held past its bound is left behind, never joined; the program's end waits for such
// workers only within a bound (platform::DetachedWorkEnded).

#include "platform/win/CString.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/OneAnswer.h"
#include "platform/win/WinTypes.h"
#include "platform/window/Extras.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CWnd;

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
    /// For a folder that answered that it is missing: whether it would lie on a local disk, where it may be
    /// made (CParams::IsOnLocalDisk).
    bool missingOnLocalDisk = false;
};

/// For a folder that answered that it is missing, the path in its way and the system's reason, as the
/// capture notices add them after their own words ("\n\n<path>: <reason>."); empty when it gave none.
CString WhyFolderIsMissingText(const CaptureFolderState& folder);

/// How long a capture waits for a folder's answer before it takes the folder as missing.
constexpr DWORD kCaptureFolderAnswerMs = 2000;
/// The bound of an answer that is waited for as long as it takes (AnswerOnUiThread).
constexpr DWORD kNoAnswerBound = 0xFFFFFFFF;

/// Looks, on the calling thread, whether `folder` exists as a folder and, with `withSpace`, at the free
/// space of its volume. May hang as long as the folder does not answer: for workers only.
CaptureFolderState LookAtFolderNow(const CString& folder, bool withSpace);

/// Whether the asker of an answer is still there; checked on the user-interface thread when the answer
/// arrives. An answer for an asker that has gone is dropped.
using StillThere = std::function<bool()>;

/// The asker is `window`, as long as its handle still names it.
StillThere WhileWindowIsThere(CWnd* window);

/// The asker is what `owner` points to, as long as it lives.
template <typename U> StillThere WhileAlive(std::weak_ptr<U> owner)
{
    return [owner = std::move(owner)] { return !owner.expired(); };
}

/// Runs `look` on a worker and returns at once. Its answer, or nothing when it did not come within `boundMs`,
/// reaches `answered` once, on the user-interface thread through a posted message, while `asker` is still
/// there. A look that answers after its bound hands its answer to `late` (when given) on its worker, to let
/// go of what it holds. `look` and `late` run on workers and must own what they touch. When no thread can
/// be started, `look` does not run and nothing is posted as the answer. With `boundMs` kNoAnswerBound the
/// answer comes whenever the look ends, however long that takes (a slow folder is shown as being read
/// until then), and `late` is not used.
template <typename T>
void AnswerOnUiThread(std::function<T()> look, StillThere asker,
                      std::function<void(std::optional<T>)> answered, DWORD boundMs = kCaptureFolderAnswerMs,
                      std::function<void(T)> late = {});

/// A look at a folder as LookAtFolderNow, answered on the user-interface thread as AnswerOnUiThread does;
/// a look that did not answer in time gives a state whose `answered` is false.
void LookAtFolder(const CString& folder, bool withSpace, StillThere asker,
                  std::function<void(const CaptureFolderState&)> answered,
                  DWORD boundMs = kCaptureFolderAnswerMs);

// ---------------------------------------------------------------------------------------------------------
// For workers only: a worker may wait for another worker within a bound, the user-interface thread never.
// ---------------------------------------------------------------------------------------------------------

/// Runs `look` on a worker thread and waits for it for at most `boundMs`. Returns whether it finished in
/// time; one that hangs in the kernel is left behind and never waited for, so it must own everything it
/// touches. When no thread can be started, `look` is not run and the answer is false.
bool RunWithin(std::function<void()> look, DWORD boundMs = kCaptureFolderAnswerMs);

/// Starts `look` on a worker of its own and returns the answer it will give, for the caller to wait for
/// or give up on; an answer given up on is handed to `late` (when given) on the worker. Null when no thread
/// could be started; `look` did not run then.
template <typename T>
std::shared_ptr<platform::OneAnswer<T>> AskOnWorker(std::function<T()> look, std::function<void(T)> late = {})
{
    auto answer = platform::OneAnswer<T>::Make();
    const bool started = platform::RunDetached(
        [answer, look = std::move(look), late = std::move(late)]
        {
            std::optional<T> unwanted;
            if (!answer->Give(look(), &unwanted) && late)
                late(std::move(*unwanted));
        });
    return started ? answer : nullptr;
}

/// The answer of `look`, asked on a worker as RunWithin does; nothing when it did not answer in time. One
/// that comes after that is handed to `late` (when given) on the worker, which must let go of what it holds.
template <typename T>
std::optional<T> AnswerWithin(std::function<T()> look, DWORD boundMs = kCaptureFolderAnswerMs,
                              std::function<void(T)> late = {})
{
    const auto answer = AskOnWorker<T>(std::move(look), std::move(late));
    if (!answer)
        return std::nullopt;
    return answer->TakeWithin(std::chrono::milliseconds(boundMs));
}

/// A look at a folder as LookAtFolderNow, waited for as AnswerWithin does; unanswered when it did not come.
CaptureFolderState LookAtFolderWithin(const CString& folder, bool withSpace,
                                      DWORD boundMs = kCaptureFolderAnswerMs);

/// Whether a file or folder exists under `path` (as FileExists answers), asked as AnswerWithin does.
std::optional<bool> FileExistsWithin(const CString& path, DWORD boundMs = kCaptureFolderAnswerMs);

template <typename T>
void AnswerOnUiThread(std::function<T()> look, StillThere asker,
                      std::function<void(std::optional<T>)> answered, DWORD boundMs,
                      std::function<void(T)> late)
{
    auto deliver = [asker = std::move(asker), answered = std::move(answered)](std::optional<T> answer) mutable
    {
        platform::window::PostToUiThread(
            [asker = std::move(asker), answered = std::move(answered), answer = std::move(answer)]() mutable
            {
                if (asker())
                    answered(std::move(answer));
            });
    };
    auto shared = std::make_shared<decltype(deliver)>(std::move(deliver));
    if (boundMs == kNoAnswerBound)
    {
        if (!platform::RunDetached([shared, look = std::move(look)]() mutable { (*shared)(look()); }))
            (*shared)(std::nullopt);
        return;
    }
    // The wait for the bound is a worker's too: the finder may be held in the kernel past it.
    const bool started =
        platform::RunDetached([shared, look = std::move(look), late = std::move(late), boundMs]() mutable
                              { (*shared)(AnswerWithin<T>(std::move(look), boundMs, std::move(late))); });
    if (!started)
        (*shared)(std::nullopt);
}
