// The settings store's dealings with the user about folders and texts: the check and offer to create a
// capture folder, and texts shortened to a label's width.

#include "Params.h"

#include "Controls/Label.h"
#include "brevicam/core/FolderAnswer.h"
#include "brevicam/core/ResourceInstance.h"
#include "brevicam/core/SkinMessageBox.h"
#include "platform/window/Afx.h"
#include "resources/brevicam/resource.h"

#include <filesystem>
#include <functional>
#include <linux/magic.h>
#include <optional>
#include <string>
#include <sys/statfs.h>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
constexpr int kLiveVideoId = 1002;

/// Where the drive-type test of the system lands on Linux: the file system holding the nearest existing
/// folder of the path.
enum class DriveKind
{
    Local,
    Other,
};

DriveKind KindOf(const std::string& path)
{
    fs::path existing(path);
    std::error_code ec;
    while (!existing.empty() && !fs::exists(existing, ec))
    {
        if (existing == existing.parent_path())
            break;
        existing = existing.parent_path();
    }
    struct statfs info
    {
    };
    if (::statfs(existing.empty() ? "/" : existing.c_str(), &info) != 0)
        return DriveKind::Other;
    // Network shares and optical media are what the system's network and CD-ROM drive types name.
    switch (static_cast<unsigned long>(info.f_type))
    {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case V9FS_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case 0x15013346: // UDF
        return DriveKind::Other;
    default:
        return DriveKind::Local;
    }
}

CString FormatWithPath(UINT id, const CString& path)
{
    return LoadStringWithText(id, CParams::CompactPath(path, -1));
}

/// The last `count` characters (not bytes) of a UTF-8 text cut off.
void CutCharacters(std::string& text, std::size_t count)
{
    for (std::size_t i = 0; i < count && !text.empty(); ++i)
    {
        std::size_t end = text.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.erase(end);
    }
}

CString Ellipsize(const CString& text, HWND window, HFONT font)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const int available = rect.right - rect.left;
    HDC dc = ::GetDC(window);
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    auto width = [dc](const std::string& s)
    {
        SIZE size{};
        ::GetTextExtentPoint32(dc, s.c_str(), static_cast<int>(s.size()), &size);
        return size.cx;
    };
    std::string current = text.Str();
    std::string result = current;
    if (width(current) > available)
    {
        for (std::size_t k = 1;; ++k)
        {
            CutCharacters(current, k);
            // Even "..." alone may not fit; the shortest text is then "...".
            if (width(current + "...") <= available || current.empty())
                break;
        }
        result = current + "...";
    }
    if (old)
        ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return CString(result.c_str());
}
} // namespace

namespace
{
/// How the folder check has a look at the folder, or its creation, done on a worker and gets the answer:
/// waited for within the bound (on a worker), or posted back to the user-interface thread. A worker that did
/// not answer in time gives an unanswered state.
using AskWorker = std::function<void(std::function<CaptureFolderState()> look,
                                     std::function<void(const CaptureFolderState&)> answered)>;

/// The steps of the folder check, each worker's answer taken as `ask` gives it; the boxes are shown where
/// the answers are handled. `make` makes the folder, on a worker.
void CheckFolderSteps(HWND owner, const CString& path, const CaptureFolderState* seen, const AskWorker& ask,
                      std::function<bool()> make, std::function<void(int)> checked)
{
    const CString title = CParams::GetAppTitle();
    if (!CParams::IsValidPath(path))
    {
        if (owner)
            SkinMessageBox(owner, FormatWithPath(IDS_DIRECTORY_INVALID, path), title, MB_ICONHAND);
        checked(2);
        return;
    }
    auto decide = [owner, path, title, ask, make = std::move(make),
                   checked = std::move(checked)](const CaptureFolderState& state)
    {
        if (state.folderOk)
        {
            checked(0);
            return;
        }
        // One that does not answer is no usable folder, as one on a network drive is not.
        if (!state.answered || !state.missingOnLocalDisk)
        {
            SkinMessageBox(owner, FormatWithPath(IDS_DIRECTORY_INVALID, path), title, MB_ICONHAND);
            checked(2);
            return;
        }
        if (SkinMessageBox(owner, FormatWithPath(IDS_FOLDER_MISSING_CREATE, path), title,
                           MB_YESNO | MB_ICONQUESTION) != IDYES)
        {
            checked(3);
            return;
        }
        ask(
            [make]
            {
                CaptureFolderState made;
                made.answered = true;
                made.folderOk = make();
                return made;
            },
            [owner, path, title, checked](const CaptureFolderState& made)
            {
                if (made.folderOk)
                {
                    checked(1);
                    return;
                }
                SkinMessageBox(owner, FormatWithPath(IDS_FOLDER_CREATE_FAILED, path), title, MB_ICONHAND);
                checked(2);
            });
    };
    if (seen && seen->answered)
        decide(*seen);
    else
        ask([path] { return LookAtFolderNow(path, false); }, std::move(decide));
}
} // namespace

int CParams::CheckFolder(HWND owner, CString path)
{
    // For workers only: each look waits for its worker within the bound, so that a folder on a share or disk
    // that stops answering holds the caller no longer than that.
    int result = 2;
    CheckFolderSteps(
        owner, path, nullptr,
        [](std::function<CaptureFolderState()> look, std::function<void(const CaptureFolderState&)> answered)
        { answered(AnswerWithin<CaptureFolderState>(std::move(look)).value_or(CaptureFolderState{})); },
        [path] { return CreateFolderTree(path); }, [&result](int checked) { result = checked; });
    return result;
}

void CParams::CheckFolderLater(HWND owner, CString path, std::function<bool()> asker,
                               std::function<void(int)> checked, const CaptureFolderState* seen)
{
    CheckFolderSteps(
        owner, path, seen,
        [asker = std::move(asker)](std::function<CaptureFolderState()> look,
                                   std::function<void(const CaptureFolderState&)> answered)
        {
            AnswerOnUiThread<CaptureFolderState>(
                std::move(look), asker,
                [answered = std::move(answered)](std::optional<CaptureFolderState> state)
                { answered(state.value_or(CaptureFolderState{})); });
        },
        [path] { return CreateFolderTree(path); }, std::move(checked));
}

bool CParams::IsOnLocalDisk(const CString& path)
{
    return KindOf(path.Str()) == DriveKind::Local;
}

CString CParams::EllipsizeText(CString text, CLabel& label)
{
    return Ellipsize(text, label.GetSafeHwnd(), static_cast<HFONT>(label.GetLabelFont().GetSafeHandle()));
}

CString CParams::EllipsizeText(CString text, CWnd* window)
{
    if (!window || !window->GetSafeHwnd())
        return text;
    if (auto* label = dynamic_cast<CLabel*>(window))
        return EllipsizeText(text, *label);
    return Ellipsize(text, window->GetSafeHwnd(), reinterpret_cast<HFONT>(window->SendMessage(WM_GETFONT)));
}

BOOL CParams::IsFullScreen()
{
    CWnd* main = AfxGetMainWnd();
    if (!main || !main->GetSafeHwnd())
        return FALSE;
    HWND surface = ::GetDlgItem(main->GetSafeHwnd(), kLiveVideoId);
    if (!surface)
    {
        // Re-parented to the full-screen host, the surface is no longer among the main window's children;
        // the full-screen window kept here is the surface itself (or, for older callers, its host).
        HWND stored = GetFullscreenWnd();
        if (stored && ::IsWindow(stored))
            surface = ::GetDlgCtrlID(stored) == kLiveVideoId ? stored : ::GetDlgItem(stored, kLiveVideoId);
    }
    return surface && ::GetParent(surface) != main->GetSafeHwnd();
}
