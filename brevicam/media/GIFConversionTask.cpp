#include "brevicam/media/GIFConversionTask.h"

#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "platform/image/CxImageGIF.h"
#include "platform/image/Quantizer.h"
#include "resources/brevicam/resource.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr long kMaxGifWidth = 640;
constexpr long kMaxGifHeight = 480;

// Every name tried uses up one value, for the whole run of the program.
std::atomic<int> s_gifCounter{1};

void OpenWithDesktop(const CString& path)
{
    // A shell that starts the opener in the background and ends at once, so that a viewer which keeps
    // the opener waiting neither holds the wait window nor leaves a child to reap. The path is an
    // argument of the shell, never part of its command text.
    const std::string file = path.Str();
    char* const argv[] = {const_cast<char*>("sh"),
                          const_cast<char*>("-c"),
                          const_cast<char*>("xdg-open \"$1\" >/dev/null 2>&1 </dev/null &"),
                          const_cast<char*>("sh"),
                          const_cast<char*>(file.c_str()),
                          nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "sh", nullptr, nullptr, argv, environ) == 0)
        waitpid(child, nullptr, 0);
}

/// A new animation's name in `folder` for today, with the next value of the counter.
std::string NextGifName(const std::string& folder)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "/Gif-%d%.2d%.2d-%.3d.gif", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, s_gifCounter++);
    return folder + name;
}

std::atomic<CGIFConversionTask::FileOpener> s_opener{&OpenWithDesktop};

// "<documents>/Tavisk webcam/GIF", beside the default photo folder, named even when it cannot be made.
constexpr const char* kGifSubFolder = "Tavisk webcam/GIF";
} // namespace

CGIFConversionTask::CGIFConversionTask(CWnd* parent) : CWaitableTask<CGIFWaitDialog>(parent) {}

CGIFConversionTask::~CGIFConversionTask()
{
    JoinWorker();
    m_frames.clear();
}

void CGIFConversionTask::SetFileOpener(FileOpener opener)
{
    s_opener = opener ? opener : &OpenWithDesktop;
}

void CGIFConversionTask::Convert(const std::vector<CxImage>& frames)
{
    m_frames = frames;
    Start();
}

int CGIFConversionTask::Refuse(const CString& file)
{
    m_failure = LoadStringWithText(IDS_UNABLE_TO_SAVE, CParams::CompactPath(file, -1).Str().c_str());
    return kTaskFolderRefused;
}

int CGIFConversionTask::Run()
{
    if (m_frames.empty())
        return kTaskNothingToDo;

    m_failure = CString();
    const CString named = CParams::NamedDocumentsSubFolder(kGifSubFolder);
    // The folder and the file's name are looked at on a worker of their own, for a bounded time: a documents
    // folder on a share or disk that stops answering must not hold this work, which the window waits for.
    // One that does not answer in time counts as a folder that cannot be made.
    struct Chosen
    {
        CString name;
        CaptureFolderState folder; ///< when there is no name: what stands in the folder's way, and why
    };
    std::optional<Chosen> chosen;
    if (!named.IsEmpty())
        chosen = AnswerWithin<Chosen>(
            [named]
            {
                std::error_code ec;
                if (fs::create_directories(named.Str(), ec), !fs::is_directory(named.Str(), ec))
                    return Chosen{CString(), LookAtFolderNow(named, false)};
                std::string name;
                do
                    name = NextGifName(named.Str());
                while (fs::exists(name, ec));
                return Chosen{CString(name), {}};
            });
    if (!chosen || chosen->name.IsEmpty())
    {
        // The shortened path may hide the part that failed: the whole path of that part follows, with the
        // system's reason, as the photo's and the recording's notices give it.
        m_failure = LoadStringWithText(IDS_FOLDER_CREATE_FAILED,
                                       named.IsEmpty() ? kGifSubFolder
                                                       : CParams::CompactPath(named, -1).Str().c_str());
        if (chosen)
            m_failure += WhyFolderIsMissingText(chosen->folder);
        return kTaskFolderRefused;
    }
    const CString name = chosen->name;

    // One palette for the whole animation, from the first frame's colours.
    std::vector<RGBQUAD> palette;
    try
    {
        palette.resize(256);
        CQuantizer quantizer(256, 8);
        if (!quantizer.ProcessImage(m_frames.front().GetDIB()))
            return Refuse(name);
        quantizer.SetColorTable(palette.data());
    }
    catch (const std::bad_alloc&)
    {
        return kTaskSaveFailed;
    }

    int imagesPerSecond;
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        imagesPerSecond = g_params.m_ImagesPerSecond;
    }
    // A stored rate of 0 or less would divide by zero: show such frames for a second.
    const DWORD delay = 100 / static_cast<DWORD>(std::max(imagesPerSecond, 1));

    std::vector<CxImage*> pages;
    for (CxImage& frame : m_frames)
    {
        if (!frame.DecreaseBpp(8, true, palette.data()))
            return Refuse(name);
        if (static_cast<long>(frame.GetWidth()) > kMaxGifWidth &&
            static_cast<long>(frame.GetHeight()) > kMaxGifHeight &&
            !frame.Resample(kMaxGifWidth, kMaxGifHeight, 2))
            return Refuse(name);
        frame.SetFrameDelay(delay);
        pages.push_back(&frame);
    }

    // Encoded here, written on a worker for a bounded time, as the folder was looked at.
    CxImageGIF encoder;
    encoder.SetLoops(0);
    encoder.SetFrameDelay(delay);
    CxMemFile encoded;
    if (!encoder.Encode(&encoded, pages.data(), static_cast<int>(pages.size()), false))
        return Refuse(name);
    auto bytes =
        std::make_shared<const std::vector<BYTE>>(encoded.GetBuffer(), encoded.GetBuffer() + encoded.Size());
    const std::string file = name.Str();
    const std::string folder = named.Str();
    // A name taken meanwhile (another instance, a write of ours left behind) is never written over: the
    // animation takes the next one.
    const std::optional<std::string> written = AnswerWithin<std::string>(
        [file, folder, bytes]
        {
            std::string error;
            std::string placed;
            if (!platform::image::SaveEncoded(
                    file.c_str(), *bytes, error, platform::Replace::Never,
                    [folder](const std::string&) { return NextGifName(folder); }, &placed))
                return std::string();
            return placed;
        });
    if (!written || written->empty())
        return Refuse(name);

    s_opener.load()(CString(*written));
    return kTaskSucceeded;
}
