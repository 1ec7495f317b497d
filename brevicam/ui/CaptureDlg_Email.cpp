// The capture panel's Copy to e-mail: e-mail-friendly copies of the selected files in the Emails folder
// (photos shrunk and saved as JPEG, videos converted by the transcoder library), handed to the default mail
// client as the attachments of a new message.

#include "CaptureDlg.h"

#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "brevicam/explorer/ShellList.h"
#include "brevicam/media/AskOverWriteDlg.h"
#include "brevicam/media/AviConversionProgressDlg.h"
#include "brevicam/media/DllAccessor.h"
#include "brevicam/media/FileOperation.h"
#include "brevicam/media/PhotoResizeTask.h"
#include "brevicam/media/SendMail.h"
#include "brevicam/media/VideoFileProbe.h"
#include "brevicam/media/WaitableTask.h"
#include "brevicam/media/WmvFileInfo.h"
#include "kestavo/Transcoder.h"
#include "platform/image/CxImage.h"
#include "platform/mapi/Mapi.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/Kernel.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{
/// The ratio above which a picture is limited by its width.
constexpr double kEmailAspect = 640.0 / 480.0;

std::string FileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// `path` with "-Copy" before the extension of its file name (appended when it has none).
CString WithCopySuffix(const CString& path)
{
    std::string text = path.Str();
    const auto slash = text.rfind('/');
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return CString(text + "-Copy");
    return CString(text.insert(dot, "-Copy"));
}

bool IsFile(const CString& path)
{
    std::error_code error;
    return fs::is_regular_file(path.Str(), error);
}

/// Whether writing `target` would write over `source` itself.
bool IsSameFile(const CString& target, const CString& source)
{
    if (target == source)
        return true;
    std::error_code error;
    return fs::equivalent(target.Str(), source.Str(), error);
}

/// The size a picture is shrunk to so that it fits 640 x 480 with its aspect ratio; each side at least 1.
SIZE EmailPictureSize(long width, long height)
{
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    SIZE size;
    if (ratio > kEmailAspect)
    {
        size.cx = 640;
        size.cy = static_cast<long>(640.0 / ratio);
    }
    else
    {
        size.cx = static_cast<long>(480.0 * ratio);
        size.cy = 480;
    }
    size.cx = std::max<LONG>(size.cx, 1);
    size.cy = std::max<LONG>(size.cy, 1);
    return size;
}

/// A picture's e-mail copy still to be written, or a file to be copied as it is.
struct PictureCopy
{
    CString source;
    DWORD type;
    CString target;
    /// The file goes unchanged: one that cannot be converted, or no media file at all.
    bool asIs = false;
    /// The user agreed to replace the file of the target's name. Without, nothing is replaced: a file that
    /// took the name since the look gives the copy the next "Copy of" name.
    bool replace = false;
};

/// An e-mail copy that could not be written; `line` tells the user which file and why.
class CEmailCopyFailed : public CMediaException
{
public:
    CEmailCopyFailed(const std::string& message, CString line)
        : CMediaException(message), line(std::move(line))
    {
    }
    CString line;
};

// The most names a box about files left out lists; a longer box would not fit the screen.
constexpr std::size_t kNamesShown = 10;

/// The pictures' copies, written on a worker behind the "Please wait" window: hundreds of pictures take long
/// to read, shrink and write, and the panel keeps painting meanwhile. The copies are written in order; the
/// first that fails ends the work. The worker owns this and is never waited for once the window has gone
/// (the panel closing while a folder stopped answering): what it writes then is no longer the panel's.
struct EmailPictures
{
    explicit EmailPictures(std::vector<PictureCopy> copies) : copies(std::move(copies)) {}

    /// The work; on the worker.
    void Write()
    {
        failure = THROW_SITE_MESSAGE("Cannot prepare the pictures");
        for (const PictureCopy& copy : copies)
        {
            if (copy.asIs)
            {
                CString placedName;
                if (const int error =
                        CFileOperation::CopyFileContents(copy.source, copy.target, copy.replace, &placedName))
                {
                    const std::string reason = std::generic_category().message(error);
                    failure = THROW_SITE_MESSAGE("Cannot copy " + copy.source.Str() + ": " + reason);
                    failureLine = Line(copy.source, reason);
                    return;
                }
                placed.push_back(placedName);
                ++written;
                continue;
            }
            CxImage image(copy.source.GetString(), copy.type);
            if (!image.IsValid())
            {
                failure = THROW_SITE_MESSAGE("Invalid picture type");
                failureLine = Line(copy.source, image.GetLastError());
                return;
            }
            const long width = static_cast<long>(image.GetWidth());
            const long height = static_cast<long>(image.GetHeight());
            if (width > 640 || height > 480)
            {
                const SIZE size = EmailPictureSize(width, height);
                image.QIShrink(size.cx, size.cy);
            }
            std::string placedName;
            if (!image.Save(copy.target.GetString(), CXIMAGE_FORMAT_JPG,
                            copy.replace ? platform::Replace::Allowed : platform::Replace::Never,
                            &NextCopyName, &placedName))
            {
                failure = THROW_SITE_MESSAGE("Cannot save picture in JPG format");
                failureLine = Line(copy.source, image.GetLastError());
                return;
            }
            placed.emplace_back(placedName);
            ++written;
        }
    }

    static CString Line(const CString& source, const std::string& reason)
    {
        return CString(FileNameOf(source.Str()) + ": " + reason + ".");
    }

    static std::string NextCopyName(const std::string& taken)
    {
        return CFileOperation::MakeCopyName(CString(taken)).Str();
    }

    const std::vector<PictureCopy> copies;
    /// How many copies were written, and the names they took; read once the work has ended.
    std::size_t written = 0;
    std::vector<CString> placed;
    /// Why the work stopped before the end, and the same for the user: the file's name and the reason.
    std::string failure;
    CString failureLine;
};

/// The transcoder library and one instance of it for one e-mail action; when it goes, the instance is let
/// go and the library freed at once. A conversion still running then ends by itself on its worker, which
/// keeps the library loaded until it is done. Made and let go away from the window's thread: a library's
/// load and unload wait for the dynamic loader, which another thread's load of a plug-in holds.
class TranscoderSession
{
public:
    TranscoderSession()
    {
        m_library = std::make_unique<CDllAccessor>(GetTranscoderLibraryPath().GetString());
        m_transcoder = m_library->GetGenericFn<transcoder::CreateVideoTranscoderInstanceFn>(
            "CreateVideoTranscoderInstance");
        if (!m_transcoder)
            throw CDynamicLinkException(THROW_SITE_MESSAGE("No transcoder instance"), ERROR_OUTOFMEMORY);
    }
    ~TranscoderSession()
    {
        try
        {
            m_library->GetGenericFn<transcoder::DeleteVideoTranscoderInstanceFn>(
                "DeleteVideoTranscoderInstance", m_transcoder);
        }
        catch (const CDynamicLinkException&)
        {
            // Without the export the instance is left to the library.
        }
    }
    TranscoderSession(const TranscoderSession&) = delete;
    TranscoderSession& operator=(const TranscoderSession&) = delete;

    transcoder::IVideoTranscoder* Get() const { return m_transcoder; }
    CDllAccessor& Library() const { return *m_library; }

private:
    std::unique_ptr<CDllAccessor> m_library;
    transcoder::IVideoTranscoder* m_transcoder = nullptr;
};
} // namespace

/// What a look at the selected files and the Emails folder found, made away from the window: any of them may
/// lie on a file system that stops answering. The user's answers come after it; they change no copy's name.
struct EmailPlan
{
    /// One selected file and what its e-mail copy is to be.
    struct Item
    {
        enum class Kind
        {
            /// Shrunk into a JPEG copy.
            Picture,
            /// Converted into a small AVI by the transcoder library.
            Video,
            /// Copied unchanged: no media file, or one that cannot be converted.
            AsIs,
            /// Attached where it lies: it is in the Emails folder already.
            InPlace,
            /// A video, left out without the transcoder library.
            Skipped,
        };
        Kind kind;
        CString source;
        int imageType = 0;
        CString target;
        /// A file of the copy's name is there: the user is asked before it is written over.
        bool targetExists = false;
    };

    /// The names of the selected pipes, devices and folders, which are left out.
    std::vector<std::string> notFiles;
    /// More files were selected than one e-mail takes; the rest is left out.
    bool filesLeftOut = false;
    CString emailsFolder;
    std::vector<Item> items;
    /// What ended the look after `items`; the action ends there.
    std::exception_ptr failure;
};

namespace
{
/// A selected file with the kinds its name gives, which are read on the window's thread.
struct SelectedFile
{
    CString path;
    int imageType;
    int mediaType;
};

void LookAtEmailFiles(std::vector<SelectedFile> files, TranscoderSession* session, EmailPlan& plan)
{
    // Pipes, devices and folders have no content to attach (reading a pipe would wait for a writer
    // without end).
    std::erase_if(files,
                  [&plan](const SelectedFile& file)
                  {
                      struct stat st;
                      if (::stat(file.path.Str().c_str(), &st) != 0 || S_ISREG(st.st_mode))
                          return false;
                      plan.notFiles.push_back(FileNameOf(file.path.Str()));
                      return true;
                  });
    if (files.size() > static_cast<std::size_t>(CCaptureDlg::kMaxEmailAttachments))
    {
        files.resize(CCaptureDlg::kMaxEmailAttachments);
        plan.filesLeftOut = true;
    }
    plan.emailsFolder = CParams::GetEmailsFolder();

    // Files of the same name (clip.avi and clip.wmv, a.bmp and a.png) would become the same copy: each
    // copy of the action after the first of a name takes the copy engine's next "Copy of" name.
    std::set<std::string> targets;
    auto ownTarget = [&targets](CString target)
    {
        while (!targets.insert(target.Str()).second)
            target = CFileOperation::MakeCopyName(target);
        return target;
    };
    // The folder is made and looked at once for the whole action, not for every copy.
    auto copyPath = [&plan](const CString& source, const char* extension)
    {
        CString target = CCaptureDlg::MakeEmailCopyPath(plan.emailsFolder, source, extension);
        if (target.IsEmpty())
        {
            // The documents folder could not be made: the user hears what stands in its way and why.
            const CString folder = CParams::NamedDocumentsSubFolder("Tavisk webcam/Emails");
            CString where;
            const int error = folder.IsEmpty() ? 0 : CParams::WhyFolderIsMissing(folder, where);
            if (error == 0)
                throw CMediaException(THROW_SITE_MESSAGE("No folder for the e-mail copies"));
            throw CEmailCopyFailed(THROW_SITE_MESSAGE("No folder for the e-mail copies"),
                                   where + ": " + CString(std::generic_category().message(error)) + ".");
        }
        return target;
    };
    using Kind = EmailPlan::Item::Kind;
    // Writing the copy over its own source is never done: a file in the Emails folder goes as it is, a
    // converted one takes another name.
    auto add = [&](Kind kind, const SelectedFile& file, CString target)
    {
        if (kind != Kind::AsIs && IsSameFile(target, file.path))
            target = WithCopySuffix(target);
        target = ownTarget(target);
        plan.items.push_back(EmailPlan::Item{kind, file.path, file.imageType, target, IsFile(target)});
    };
    auto addAsIs = [&](const SelectedFile& file)
    {
        const CString target = copyPath(file.path, nullptr);
        if (IsSameFile(target, file.path))
            plan.items.push_back(EmailPlan::Item{Kind::InPlace, file.path, 0, CString(), false});
        else
            add(Kind::AsIs, file, target);
    };
    for (const SelectedFile& file : files)
    {
        const int imageType = file.imageType;
        if (imageType != 0 && imageType != CXIMAGE_FORMAT_GIF && imageType != CXIMAGE_FORMAT_ICO)
        {
            add(Kind::Picture, file, copyPath(file.path, ".jpg"));
            continue;
        }
        if (file.mediaType == 4)
        {
            addAsIs(file);
            continue;
        }
        if (!session)
        {
            plan.items.push_back(EmailPlan::Item{Kind::Skipped, file.path, 0, CString(), false});
            continue;
        }
        transcoder::VideoFileInfo info;
        SetUnknownVideoInfo(info);
        info = session->Library().GetGenericFn<transcoder::GetInfoFn>("get_info", file.path.GetString());
        if (!info.valid)
        {
            SetUnknownVideoInfo(info);
            GetWmvFileInfo(info, file.path);
        }
        if (!info.valid)
        {
            if (!IsFile(file.path))
                throw CMediaException(THROW_SITE_MESSAGE("Invalid picture type"));
            addAsIs(file);
            continue;
        }
        add(Kind::Video, file, copyPath(file.path, ".avi"));
    }
}

/// Lets the session go on a thread of its own (see TranscoderSession); without a thread it goes here.
void LetGoInBackground(std::shared_ptr<TranscoderSession> session)
{
    if (session)
        platform::RunDetached([session = std::move(session)]() mutable { session.reset(); });
}

/// Removes the files on a thread of its own: they lie in the Emails folder, which may stop answering. Without
/// a thread the copies stay, as after any other failed removal.
void RemoveInBackground(std::vector<CString> files)
{
    platform::RunDetached(
        [files = std::move(files)]
        {
            for (const CString& file : files)
            {
                std::error_code error;
                fs::remove(file.Str(), error);
            }
        });
}
} // namespace

CString CCaptureDlg::MakeEmailCopyPath(const CString& folder, const CString& source, const char* extension)
{
    if (folder.IsEmpty())
        return CString();
    std::string name = FileNameOf(source.Str());
    if (extension)
    {
        // Only the file name's own extension goes: a dot in a folder name is not one.
        const auto dot = name.rfind('.');
        if (dot != std::string::npos)
            name.erase(dot);
        name += extension;
    }
    return folder + CString(name);
}

void CCaptureDlg::OnBnClickedButtonCopyToEmail()
{
    if (m_bFileActionBusy || !m_pList->GetSafeHwnd() || m_pList->GetSelectedCount() == 0)
        return;
    m_bFileActionBusy = true;
    m_nEmailCopiesMade = 0;
    m_emailCopies.clear();
    m_strEmailsFolder = CString();
    const HWND window = m_hWnd;
    const CString title = CParams::GetAppTitle();

    // Loaded by the look at the files and shared with it, since a session's end may leave it behind still
    // using the library; taken here once the look has ended.
    std::shared_ptr<TranscoderSession> session;
    auto loaded = std::make_shared<std::shared_ptr<TranscoderSession>>();

    std::vector<CString> attachments;
    bool skippedVideos = false;
    bool sendable = true;
    try
    {
        std::vector<SelectedFile> files;
        for (const CString& path : m_pList->GetSelectedPaths())
            files.push_back(SelectedFile{path, g_params.GetImageType(path), g_params.GetMediaType(path)});
        auto plan = std::make_shared<EmailPlan>();
        const bool looked =
            RunBehindWaitWindow(this,
                                [files = std::move(files), loaded, plan]() mutable
                                {
                                    try
                                    {
                                        *loaded = std::make_shared<TranscoderSession>();
                                    }
                                    catch (const CDynamicLinkException&)
                                    {
                                        // Without the transcoder only the videos cannot go; the pictures
                                        // are still prepared and sent.
                                    }
                                    try
                                    {
                                        LookAtEmailFiles(std::move(files), loaded->get(), *plan);
                                    }
                                    catch (...)
                                    {
                                        plan->failure = std::current_exception();
                                    }
                                });
        if (!looked || !WindowAlive())
            throw CUserAbortException(THROW_SITE_MESSAGE("The panel closed"));
        session = std::move(*loaded);
        m_strEmailsFolder = plan->emailsFolder;
        PrepareEmailCopies(*plan, session ? session->Get() : nullptr, attachments, skippedVideos);
    }
    catch (const CEmailCopyFailed& e)
    {
        // The box names the file that could not be written and why, after the notice's own words.
        sendable = false;
        if (::IsWindow(window))
            SkinMessageBox(window, LoadStringWithText(IDS_EMAIL_ATTACH_FAILED, "") + "\n\n" + e.line,
                           title.GetString(), MB_ICONERROR);
    }
    catch (const CMediaException&)
    {
        sendable = false;
        if (::IsWindow(window))
            SkinMessageBoxId(window, IDS_EMAIL_ATTACH_FAILED, title.GetString(), MB_ICONERROR);
    }
    catch (const CUserAbortException&)
    {
        sendable = false;
    }
    catch (const COutOfMemoryException&)
    {
        sendable = false;
    }
    catch (const CDynamicLinkException&)
    {
        sendable = false;
    }
    catch (const std::exception&)
    {
        // Anything else ends the action as a file that could not be attached; the panel stays usable.
        sendable = false;
        if (::IsWindow(window))
            SkinMessageBoxId(window, IDS_EMAIL_ATTACH_FAILED, title.GetString(), MB_ICONERROR);
    }
    LetGoInBackground(std::move(session));

    if (sendable && skippedVideos && ::IsWindow(window))
    {
        // Videos needed the transcoder library, which is missing: the user hears of them, the rest goes.
        SkinMessageBoxId(window, IDS_EMAIL_ATTACH_FAILED, title.GetString(), MB_ICONERROR);
    }
    if (sendable && ::IsWindow(window))
        SendByEmail(attachments, static_cast<int>(attachments.size()));
    if (!::IsWindow(window))
    {
        m_bFileActionBusy = false;
        return;
    }
    EndFileAction();
}

void CCaptureDlg::PrepareEmailCopies(const EmailPlan& plan, transcoder::IVideoTranscoder* transcoder,
                                     std::vector<CString>& attachments, bool& skippedVideos)
{
    int lastAnswer = OVERWRITE_NO;
    // Asks before an existing copy is replaced, until an answer holds for the rest of the action.
    auto mayOverwrite = [&](const CString& target)
    {
        if (lastAnswer == OVERWRITE_YES || lastAnswer == OVERWRITE_NO)
        {
            CAskOverWriteDlg dialog(TRUE, this);
            m_pModalChild = &dialog;
            lastAnswer = dialog.Ask(CString(FileNameOf(target.Str())), IDS_FILE_EXISTS_OVERWRITE);
            if (m_pModalChild == &dialog)
                m_pModalChild = nullptr;
            if (!WindowAlive())
                throw CUserAbortException(THROW_SITE_MESSAGE("The panel closed"));
        }
        return lastAnswer == OVERWRITE_YES || lastAnswer == OVERWRITE_YES_ALL;
    };

    // The files left out are named, and the rest goes.
    if (!plan.notFiles.empty())
    {
        std::string names;
        for (std::size_t i = 0; i < plan.notFiles.size() && i < kNamesShown; ++i)
            names += (i ? "\n" : "") + plan.notFiles[i];
        if (plan.notFiles.size() > kNamesShown)
            names += "\n...";
        SkinMessageBox(m_hWnd, LoadStringWithText(IDS_EMAIL_NOT_A_FILE, names.c_str()),
                       CParams::GetAppTitle().GetString(), MB_ICONWARNING);
        if (!WindowAlive())
            throw CUserAbortException(THROW_SITE_MESSAGE("The panel closed"));
    }
    if (plan.filesLeftOut)
    {
        // One e-mail takes no more: the user hears which files go before they are prepared.
        SkinMessageBoxId(m_hWnd, IDS_EMAIL_FILES_LEFT_OUT, CParams::GetAppTitle().GetString(),
                         MB_ICONINFORMATION);
        if (!WindowAlive())
            throw CUserAbortException(THROW_SITE_MESSAGE("The panel closed"));
    }
    // Where each converted copy stands among the attachments, in the order of the queue.
    std::vector<std::size_t> convertedAt;
    std::vector<PictureCopy> pictures;
    using Kind = EmailPlan::Item::Kind;
    for (const EmailPlan::Item& item : plan.items)
    {
        switch (item.kind)
        {
        case Kind::Skipped:
            skippedVideos = true;
            break;
        case Kind::InPlace:
            attachments.push_back(item.source);
            m_nEmailCopiesMade = 1;
            break;
        case Kind::AsIs:
            // A file that goes unchanged is copied into the Emails folder like every other attachment, so
            // that the notice that the files lie there holds for it too.
            if (item.targetExists && !mayOverwrite(item.target))
            {
                attachments.push_back(item.source);
                break;
            }
            attachments.push_back(item.target);
            m_nEmailCopiesMade = 1;
            pictures.push_back(PictureCopy{item.source, 0, item.target, true, item.targetExists});
            break;
        case Kind::Picture:
            attachments.push_back(item.target);
            m_nEmailCopiesMade = 1;
            if (item.targetExists && !mayOverwrite(item.target))
                break;
            pictures.push_back(PictureCopy{item.source, static_cast<DWORD>(item.imageType), item.target,
                                           false, item.targetExists});
            break;
        case Kind::Video:
        {
            if (item.targetExists && !mayOverwrite(item.target))
            {
                attachments.push_back(item.source);
                break;
            }
            transcoder::IBaseJob* job = transcoder->CreateJob(transcoder::IID_IEmailMovieJob);
            if (!job)
                throw COutOfMemoryException(
                    THROW_SITE_MESSAGE("Cannot queue a new transcoding [IEmailMovieJob] job"));
            job->SetSource(item.source.GetString());
            job->SetTarget(item.target.GetString());
            // Only a file the user agreed to write over is replaced; one that took the name since the
            // look at the folder stays, and the copy takes the next name.
            if (auto* email = static_cast<transcoder::IEmailMovieJob*>(
                    job->QueryInterface(transcoder::IID_IEmailMovieJob)))
                email->SetReplaceTarget(item.targetExists ? TRUE : FALSE);
            if (auto* rescaler =
                    static_cast<transcoder::IRescaler*>(job->QueryInterface(transcoder::IID_IRescaler)))
            {
                rescaler->SetSize(SIZE{320, 240});
                rescaler->SetPad(TRUE);
            }
            convertedAt.push_back(attachments.size());
            attachments.push_back(item.target);
            break;
        }
        }
    }
    if (plan.failure)
        std::rethrow_exception(plan.failure);

    if (!pictures.empty())
    {
        auto work = std::make_shared<EmailPictures>(pictures);
        const bool ended = RunBehindWaitWindow(this, [work] { work->Write(); });
        if (!ended || !WindowAlive())
            throw CUserAbortException(THROW_SITE_MESSAGE("The panel closed"));
        for (std::size_t i = 0; i < work->written; ++i)
        {
            // A copy that found its name taken by then went under the next one: that is what is attached.
            const CString& placed = work->placed[i];
            std::replace(attachments.begin(), attachments.end(), pictures[i].target, placed);
            m_emailCopies.push_back(placed);
        }
        if (work->written != pictures.size())
            throw CEmailCopyFailed(work->failure, work->failureLine);
    }

    if (transcoder && transcoder->GetJobCount() != 0)
    {
        CAviConversionProgressDlg dialog(transcoder, this);
        m_pModalChild = &dialog;
        const ConversionOutcome outcome = dialog.RunConversion();
        if (m_pModalChild == &dialog)
            m_pModalChild = nullptr;
        // A run ended from outside (the panel closing, the camera lost) counts as cancelled: what it wrote
        // is gone and nothing is sent.
        if (outcome.result == 2 || outcome.result <= 0 || !WindowAlive())
            throw CUserAbortException(THROW_SITE_MESSAGE("User aborted the operations"));
        if (!outcome.converted || outcome.targets.size() != convertedAt.size())
            throw CMediaException(THROW_SITE_MESSAGE("Video conversion process failed"));
        // What is attached is the name each copy took.
        for (std::size_t i = 0; i < convertedAt.size(); ++i)
            attachments[convertedAt[i]] = outcome.targets[i];
        m_emailCopies.insert(m_emailCopies.end(), outcome.targets.begin(), outcome.targets.end());
        m_nEmailCopiesMade = 1;
    }
}

void CCaptureDlg::SendByEmail(const std::vector<CString>& paths, int count)
{
    if (count <= 0 || count > kMaxEmailAttachments || count > static_cast<int>(paths.size()))
        return;
    // The mail client is asked for by running the desktop's tools, which may take long or hang; the hand-off
    // runs on a thread of its own.
    struct MailClient
    {
        bool usable = false;
        std::string name;
    };
    auto client = std::make_shared<MailClient>();
    const bool asked =
        RunBehindWaitWindow(this,
                            [client]
                            {
                                // The desktop is asked once; a Simple MAPI library: the mail client's
                                // own, else the system's stub.
                                client->name = platform::mapi::GetDefaultMailClientName();
                                HMODULE library = ::LoadLibraryA(GetMailClientDllPath(client->name));
                                if (!library)
                                    library = ::LoadLibraryA(platform::mapi::kSystemMapiLibrary);
                                client->usable = library && ::GetProcAddress(library, "MAPISendMail");
                                if (library)
                                    ::FreeLibrary(library);
                            });
    if (!asked || !WindowAlive())
        return;
    if (!client->usable || client->name.empty())
    {
        ShowEmailFolderNotice();
        return;
    }
    std::string name = client->name;
    if (name.size() > 79)
        name.resize(79);

    const HWND window = m_hWnd;
    const int answer = SkinMessageBox(window, LoadStringWithText(IDS_MAIL_CLIENT_QUESTION, name.c_str()),
                                      CParams::GetAppTitle().GetString(), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES)
    {
        std::vector<const char*> files;
        for (int i = 0; i < count; ++i)
            files.push_back(paths[static_cast<std::size_t>(i)].GetString());
        if (!SendMailMapi(count, files.data()))
            ShowEmailFolderNotice();
    }
    else if (answer == IDNO)
        ShowEmailFolderNotice();
    else if (m_nEmailCopiesMade)
    {
        // Only what this action wrote goes; a file of the user's, even one inside the Emails folder, stays.
        std::vector<CString> unsent;
        for (const CString& copy : m_emailCopies)
            if (std::find(paths.begin(), paths.begin() + count, copy) != paths.begin() + count)
                unsent.push_back(copy);
        RemoveInBackground(std::move(unsent));
        m_emailCopies.clear();
    }
}

void CCaptureDlg::ShowEmailFolderNotice()
{
    if (!m_nEmailCopiesMade || !WindowAlive())
        return;
    const CString folder = CParams::CompactPath(m_strEmailsFolder, 90);
    SkinMessageBox(m_hWnd, LoadStringWithText(IDS_EMAIL_FOLDER_NOTICE, folder.GetString()),
                   CParams::GetAppTitle().GetString(), MB_ICONINFORMATION);
}
