// The settings store's folders, path rules, file kinds and probes: the parts that work on the file system
// rather than on stored values.

#include "Params.h"

#include "platform/resources/Resources.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Leaves room, within the system's limit on a path, for the names the program writes into a folder. The
// limit is PATH_MAX: a home folder with a long non-ASCII name easily passes the 260 bytes of other systems.
constexpr std::size_t kMaxFolderPath = PATH_MAX - 12;
constexpr int kStandardCompactLength = 50;
constexpr std::string_view kEllipsis = "...";

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file, read as the shell would source it: the last
// assignment wins, the value is a quoted "$HOME/..." or absolute path with backslash escapes.
std::string DocumentsFromUserDirs(const fs::path& file, const std::string& home)
{
    std::ifstream in(file);
    std::string line, result;
    static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line))
    {
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (!text.starts_with(kKey))
            continue;
        text.remove_prefix(kKey.size());
        std::string value;
        if (!text.empty() && text.front() == '"')
        {
            bool closed = false;
            for (std::size_t i = 1; i < text.size(); ++i)
            {
                if (text[i] == '\\' && i + 1 < text.size())
                    value += text[++i];
                else if (text[i] == '"')
                {
                    closed = true;
                    break;
                }
                else
                    value += text[i];
            }
            if (!closed)
                continue;
        }
        else
        {
            value = std::string(text.substr(0, text.find_first_of(" \t#")));
        }
        if (value == "$HOME")
            value = home;
        else if (value.starts_with("$HOME/"))
            value = home + value.substr(5);
        else if (!value.starts_with("/"))
            continue;
        result = value;
    }
    return result;
}

// Where the user's documents folder is: XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else
// $HOME/Documents. Empty when there is no usable home. Nothing is made.
std::string DocumentsPath()
{
    const std::string home = Environment("HOME");
    if (home.empty() || home.front() != '/')
        return std::string();
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/')
        config = home + "/.config";
    std::string documents = DocumentsFromUserDirs(fs::path(config) / "user-dirs.dirs", home);
    if (documents.empty())
        documents = home + "/Documents";
    return documents;
}

// The user's documents folder, created when missing; empty when there is none or it cannot be made.
std::string DocumentsFolder()
{
    const std::string documents = DocumentsPath();
    if (documents.empty())
        return std::string();
    std::error_code ec;
    fs::create_directories(documents, ec);
    if (!fs::is_directory(documents, ec))
        return std::string();
    return documents;
}

// `folder` joined with `sub` by one slash.
std::string Join(std::string folder, const char* sub)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.back() != '/')
        folder += '/';
    return folder + sub;
}

// The path without its last component, as the shell leaves it on removing the file name; "/" stays.
std::string_view RemoveFileSpec(std::string_view path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string_view();
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}
} // namespace

bool CParams::DocumentsSubFolder(const char* sub, CString& out)
{
    const std::string folder = DocumentsFolder();
    if (folder.empty())
        return false;
    out = CString(Join(folder, sub));
    return true;
}

CString CParams::NamedDocumentsSubFolder(const char* sub)
{
    const std::string folder = DocumentsPath();
    return folder.empty() ? CString() : CString(Join(folder, sub));
}

CString CParams::GetEmailsFolder()
{
    CString folder;
    if (!DocumentsSubFolder("Tavisk webcam/Emails", folder))
        return CString();
    CreateFolderTree(folder);
    return folder + "/";
}

bool CParams::CreateFolderTree(const CString& folder)
{
    if (folder.IsEmpty())
        return false;
    std::error_code ec;
    fs::create_directories(folder.Str(), ec);
    return fs::is_directory(folder.Str(), ec);
}

CString CParams::GetProgramFolder()
{
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A cut path would name another folder: only a whole one counts.
    if (length == 0 || length >= sizeof buffer - 1)
        return CString();
    return CString(RemoveFileSpec(std::string_view(buffer, length)));
}

// The path rules. Every name Linux accepts is accepted, whatever other systems forbid in names (* ? < > | "
// \, control characters, hidden folders, "." and "..", blanks and dots at the ends of names): the folders
// come from the user's home, from user-dirs.dirs and from what the user typed, and each is used as a path
// argument, never as text of a command. A path is rejected when:
//  - it does not begin with "/": a relative name would depend on the folder the program was started in;
//  - it is longer than kMaxFolderPath bytes, leaving no room for the names the program writes into it;
//  - one of its names is longer than the system allows (NAME_MAX bytes).
BOOL CParams::IsValidPath(CString path)
{
    const std::string& p = path.Str();
    if (p.empty() || p.front() != '/' || p.size() > kMaxFolderPath)
        return FALSE;
    std::size_t start = 0;
    while (start < p.size())
    {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        if (end - start > NAME_MAX)
            return FALSE;
        start = end + 1;
    }
    return TRUE;
}

bool CParams::PathExists(CString path, BOOL folder)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path.Str(), ec);
    if (ec || !fs::exists(status))
        return false;
    return fs::is_directory(status) == (folder != FALSE);
}

int CParams::WhyFolderIsMissing(const CString& folder, CString& where)
{
    std::string path = folder.Str();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string missing = path;
    for (;;)
    {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0)
        {
            if (!S_ISDIR(st.st_mode))
            {
                where = CString(path);
                return ENOTDIR;
            }
            if (path == missing)
                return 0;
            // The nearest folder there is: the missing one below it could not be made in it, or was not.
            if (::access(path.c_str(), W_OK | X_OK) != 0)
            {
                where = CString(path);
                return errno;
            }
            where = CString(missing);
            return ENOENT;
        }
        const int error = errno;
        if ((error != ENOENT && error != ENOTDIR) || path.empty() || path == "/")
        {
            where = CString(path);
            return error;
        }
        if (error == ENOENT)
            missing = path;
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
        {
            where = CString(missing);
            return ENOENT;
        }
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

CString CParams::CompactPath(CString path, int maxChars)
{
    const std::size_t maximum = maxChars < 0 ? kStandardCompactLength : static_cast<std::size_t>(maxChars);
    const std::string& p = path.Str();
    if (p.size() <= maximum)
        return path;
    // The result and its terminator fit `maximum` bytes.
    const std::size_t room = maximum > 0 ? maximum - 1 : 0;
    if (room < kEllipsis.size())
        return CString(platform::Utf8Prefix(p, room));

    std::string_view whole(p);
    if (whole.size() > 1 && whole.back() == '/')
        whole.remove_suffix(1);
    const auto lastSlash = whole.rfind('/');
    const std::string_view last = lastSlash == std::string_view::npos ? whole : whole.substr(lastSlash + 1);
    const std::string_view head =
        lastSlash == std::string_view::npos ? std::string_view() : whole.substr(0, lastSlash + 1);
    const std::string tail = std::string(kEllipsis) + (head.empty() ? "" : "/") + std::string(last);
    if (tail.size() > room)
    {
        // Even the last name does not fit: its beginning, then the ellipsis.
        return CString(std::string(platform::Utf8Prefix(last, room - kEllipsis.size())) +
                       std::string(kEllipsis));
    }
    // As many leading folders as fit, whole, in front of the ellipsis.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < head.size(); ++i)
    {
        if (head[i] == '/' && i + 1 + tail.size() <= room)
            keep = i + 1;
    }
    return CString(std::string(head.substr(0, keep)) + tail);
}

CString CParams::GetParentFolder(CString path)
{
    std::string_view p(path.Str());
    if (p.size() < 2)
        return CString();
    if (p.back() == '/')
        p.remove_suffix(1);
    const auto slash = p.rfind('/');
    if (slash == std::string_view::npos)
        return CString();
    const std::string_view parent = p.substr(0, slash + 1);
    // The root has no parent worth naming, as a drive root had none.
    if (parent.size() < 2)
        return CString();
    return CString(parent);
}

BOOL CParams::IsSameFolder(const char* file, const char* folder)
{
    if (!file || !folder)
        return FALSE;
    return RemoveFileSpec(file) == RemoveFileSpec(folder) ? TRUE : FALSE;
}

char* CParams::NormalizePath(char* path)
{
    if (!path)
        return path;
    // Linux gives a leading "//" no meaning of its own (there are no network prefixes), so every run of
    // separators shrinks to one.
    char* out = path;
    for (const char* in = path; *in; ++in)
    {
        if (*in == '/' && out > path && out[-1] == '/')
            continue;
        *out++ = *in;
    }
    *out = '\0';
    return path;
}

namespace
{
int LookUpExtension(const std::map<CString, int>& table, const CString& path, int unknown)
{
    const int dot = path.ReverseFind('.');
    if (dot < 0)
        return unknown;
    CString extension = path.Mid(dot + 1);
    extension.MakeUpper();
    const auto it = table.find(extension);
    return it == table.end() ? unknown : it->second;
}
} // namespace

int CParams::GetImageType(CString path) const
{
    return LookUpExtension(m_ImageTypes, path, 0);
}

int CParams::GetMediaType(CString path) const
{
    return LookUpExtension(m_MediaTypes, path, 4);
}

bool CParams::IsUserAdmin()
{
    if (geteuid() == 0)
        return true;
    const int count = getgroups(0, nullptr);
    if (count < 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count) + 1);
    const int got = getgroups(count, groups.data());
    if (got < 0)
        return false;
    groups.resize(static_cast<std::size_t>(got));
    groups.push_back(getegid());

    for (const char* name : {"sudo", "admin", "wheel"})
    {
        std::vector<char> buffer(1024);
        group entry{};
        group* found = nullptr;
        int rc;
        while ((rc = getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (rc != 0 || !found)
            continue;
        for (gid_t gid : groups)
        {
            if (gid == found->gr_gid)
                return true;
        }
    }
    return false;
}
