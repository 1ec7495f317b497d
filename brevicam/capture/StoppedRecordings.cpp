#include "StoppedRecordings.h"

#include "brevicam/core/InstanceMutex.h"
#include "platform/dshow/FilterGraph_gst.h"
#include "platform/win/Blocking.h"
#include "platform/win/DetachedWork.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace
{
/// How often the wait looks at the files, and how long one look may take before the file's folder counts as
/// not answering.
constexpr DWORD kLookPeriodMs = 250;
constexpr auto kLookAnswer = std::chrono::milliseconds(1000);

struct Noted
{
    std::mutex lock;
    std::vector<std::string> files;
};

// Never destroyed: the end of the process may look at it from any thread.
Noted& NotedFiles()
{
    static Noted* const noted = new Noted;
    return *noted;
}

std::vector<std::string> NotedNow()
{
    Noted& noted = NotedFiles();
    std::lock_guard guard(noted.lock);
    return noted.files;
}

/// What a look at a file found: its size and its last change, or nothing when it is not there.
using Mark = std::optional<std::tuple<off_t, long long, long>>;

/// One look at a file on a thread of its own, which a folder that does not answer may hold in the kernel;
/// it lives as long as the looking thread or the waiter.
struct Look
{
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    Mark mark;
};

std::shared_ptr<Look> StartLook(const std::string& file)
{
    auto look = std::make_shared<Look>();
    const bool started = platform::RunDetached(
        [look, file]
        {
            struct stat status = {};
            Mark mark;
            if (::stat(file.c_str(), &status) == 0)
                mark = std::make_tuple(status.st_size, static_cast<long long>(status.st_mtim.tv_sec),
                                       static_cast<long>(status.st_mtim.tv_nsec));
            std::lock_guard guard(look->lock);
            look->mark = mark;
            look->done = true;
            look->answered.notify_all();
        });
    return started ? look : nullptr;
}
} // namespace

void NoteStoppedRecording(const CString& file)
{
    if (file.IsEmpty())
        return;
    Noted& noted = NotedFiles();
    std::lock_guard guard(noted.lock);
    noted.files.push_back(file.Str());
}

void ForgetStoppedRecording(const CString& file)
{
    Noted& noted = NotedFiles();
    std::lock_guard guard(noted.lock);
    const auto it = std::find(noted.files.begin(), noted.files.end(), file.Str());
    if (it != noted.files.end())
        noted.files.erase(it);
}

bool WaitForStoppedRecordings(DWORD patienceMs)
{
    // While a file's folder does not answer, a later start of the program learns from the instance lock's
    // note which file this copy waits for, instead of ending without a word.
    struct WaitNote
    {
        std::string file;
        void Set(const std::string& waited)
        {
            if (waited == file)
                return;
            file = waited;
            NoteInstanceWait(g_hInstanceMutex, file);
        }
        ~WaitNote() { Set({}); }
    } note;
    // The looks at the files' folders are waited for below, each within its bound.
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "WaitForStoppedRecordings");
    const auto patience = std::chrono::milliseconds(patienceMs);
    auto quietSince = std::chrono::steady_clock::now();
    std::map<std::string, std::shared_ptr<Look>> looking;
    std::map<std::string, Mark> seen;
    for (;;)
    {
        if (platform::dshow::WaitForFileStreamsFinished(kLookPeriodMs))
            return true;
        bool held = false;
        for (const std::string& file : NotedNow())
        {
            std::shared_ptr<Look>& look = looking[file];
            // A look that has not come back yet is not started again: the folder still holds it.
            const bool lookWasHeld = look != nullptr;
            if (!look)
                look = StartLook(file);
            if (!look)
                continue;
            Mark mark;
            {
                std::unique_lock guard(look->lock);
                if (!look->answered.wait_for(guard, kLookAnswer, [&] { return look->done; }))
                {
                    held = true;
                    note.Set(file);
                    continue;
                }
                mark = look->mark;
            }
            look.reset();
            if (note.file == file)
                note.Set({});
            // The time a held look took was the folder's, not quiet; so is the time before a file's first
            // answer.
            const auto before = seen.find(file);
            if (lookWasHeld || before == seen.end() || before->second != mark)
                held = true;
            seen[file] = mark;
        }
        const auto now = std::chrono::steady_clock::now();
        if (held)
            quietSince = now;
        else if (now - quietSince >= patience)
            return platform::dshow::WaitForFileStreamsFinished(0);
    }
}
