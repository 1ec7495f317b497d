#include "RecordingRepair.h"

#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "platform/dshow/AsfRepair.h"
#include "platform/registry/Registry.h"
#include "platform/win/BoundedRead.h"
#include "platform/win/DetachedWork.h"
#include "platform/win/NewFile.h"
#include "platform/window/Extras.h"
#include "platform/window/WinApp.h"
#include "resources/brevicam/resource.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <system_error>

namespace
{
/// The file beside the settings that names the recordings found unrepairable.
constexpr const char* kUnrepairableRecord = "unrepairable-recordings";

/// The names the recordings are given; no other file of the folder is touched.
bool IsRecordingName(const std::string& name)
{
    static const std::regex recording(R"(Vid-[0-9]{8}-[0-9]{3,}\.wmv)");
    return std::regex_match(name, recording);
}

/// What tells a file apart without reading it: a file changed since is looked at again.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

/// The record is the program's own, but another program may have damaged it: a larger one than any the
/// program writes is not read, and the files it named are looked at again.
constexpr std::size_t kRecordMaxBytes = 256 * 1024;

std::set<FileIdentity> ReadRecord(const std::string& record)
{
    std::set<FileIdentity> files;
    const auto read =
        platform::BoundedReadFile(AT_FDCWD, record, kRecordMaxBytes, platform::Oversize::Refuse, false);
    if (!read)
        return files;
    std::istringstream lines(read->bytes);
    FileIdentity file;
    while (lines >> file.device >> file.inode >> file.size >> file.modifiedSeconds >>
           file.modifiedNanoseconds)
        files.insert(file);
    return files;
}

void WriteRecord(const std::string& record, const std::set<FileIdentity>& files)
{
    std::string text;
    for (const FileIdentity& file : files)
        text += std::to_string(file.device) + ' ' + std::to_string(file.inode) + ' ' +
                std::to_string(file.size) + ' ' + std::to_string(file.modifiedSeconds) + ' ' +
                std::to_string(file.modifiedNanoseconds) + '\n';
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(record).parent_path(), ignored);
    platform::WriteFileThenPlace(record, text, platform::Replace::Allowed);
}
} // namespace

std::vector<std::string> RepairRecordingsIn(const std::string& folder, const std::string& record)
{
    std::vector<std::string> repaired;
    const std::set<FileIdentity> known = record.empty() ? std::set<FileIdentity>() : ReadRecord(record);
    // Only the files still there are remembered: the record never outgrows the folder.
    std::set<FileIdentity> unrepairable;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        struct stat status = {};
        // A link is not followed: the file it names is not necessarily the program's.
        if (!IsRecordingName(name) || lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const FileIdentity identity = IdentityOf(status);
        if (known.contains(identity))
        {
            unrepairable.insert(identity);
            continue;
        }
        switch (platform::dshow::RepairAsfFile(it->path().string()))
        {
        case platform::dshow::AsfRepairResult::Repaired:
            repaired.push_back(name);
            break;
        // What its data holds does not change by itself: it is not read again until the file changes.
        case platform::dshow::AsfRepairResult::NotAsf:
        case platform::dshow::AsfRepairResult::NoData:
            unrepairable.insert(identity);
            break;
        default:
            break;
        }
    }
    if (!record.empty() && unrepairable != known)
        WriteRecord(record, unrepairable);
    std::sort(repaired.begin(), repaired.end());
    return repaired;
}

namespace
{
/// At most this many names are listed; the box says how many more there are.
constexpr std::size_t kNamesShown = 10;
} // namespace

void RepairUnfinishedRecordings(const std::string& videoFolder, const std::string& record,
                                std::function<void(std::vector<std::string>)> repaired)
{
    // Not joined: a folder that never answers must not hold up the end of the program either. The thread
    // owns everything it uses, and hands its result over only while the program runs.
    platform::RunDetached(
        [videoFolder, record, repaired = std::move(repaired)]() mutable
        {
            std::vector<std::string> names = RepairRecordingsIn(videoFolder, record);
            if (names.empty() || platform::window::IsShuttingDown())
                return;
            platform::window::PostToUiThread([names = std::move(names), repaired = std::move(repaired)]
                                             { repaired(names); });
        });
}

void RepairUnfinishedRecordingsAndTell()
{
    RepairUnfinishedRecordings(
        g_params.GetVideoPath().GetString(), platform::registry::RootFolder() + "/" + kUnrepairableRecord,
        [](const std::vector<std::string>& names)
        {
            CWinApp* app = AfxGetApp();
            CWnd* main = app ? app->m_pMainWnd : nullptr;
            if (!main || !::IsWindow(main->GetSafeHwnd()))
                return;
            std::string list;
            for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i)
                list += "\n" + names[i];
            if (names.size() > kNamesShown)
                list += "\n(" + std::to_string(names.size() - kNamesShown) + " more)";
            const CString title = CParams::GetAppTitle();
            SkinMessageBox(
                main->GetSafeHwnd(),
                LoadStringWithText(names.size() == 1 ? IDS_RECORDING_REPAIRED : IDS_RECORDINGS_REPAIRED,
                                   list.c_str()),
                title, MB_OK | MB_ICONINFORMATION);
        });
}
