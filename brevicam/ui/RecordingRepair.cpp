#include "RecordingRepair.h"

#include "brevicam/core/Params.h"
#include "brevicam/core/SkinMessageBox.h"
#include "platform/dshow/AsfRepair.h"
#include "platform/win/DetachedWork.h"
#include "platform/window/Extras.h"
#include "platform/window/WinApp.h"
#include "resources/brevicam/resource.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <system_error>

namespace
{
/// The names the recordings are given; no other file of the folder is touched.
bool IsRecordingName(const std::string& name)
{
    static const std::regex recording(R"(Vid-[0-9]{8}-[0-9]{3,}\.wmv)");
    return std::regex_match(name, recording);
}

std::vector<std::string> RepairIn(const std::string& folder)
{
    std::vector<std::string> repaired;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        // A link is not followed: the file it names is not necessarily the program's.
        if (IsRecordingName(name) &&
            it->symlink_status(error).type() == std::filesystem::file_type::regular &&
            platform::dshow::RepairAsfFile(it->path().string()) == platform::dshow::AsfRepairResult::Repaired)
            repaired.push_back(name);
    }
    std::sort(repaired.begin(), repaired.end());
    return repaired;
}

/// At most this many names are listed; the box says how many more there are.
constexpr std::size_t kNamesShown = 10;
} // namespace

void RepairUnfinishedRecordings(const std::string& videoFolder,
                                std::function<void(std::vector<std::string>)> repaired)
{
    // Not joined: a folder that never answers must not hold up the end of the program either. The thread
    // owns everything it uses, and hands its result over only while the program runs.
    platform::RunDetached(
        [videoFolder, repaired = std::move(repaired)]() mutable
        {
            std::vector<std::string> names = RepairIn(videoFolder);
            if (names.empty() || platform::window::IsShuttingDown())
                return;
            platform::window::PostToUiThread([names = std::move(names), repaired = std::move(repaired)]
                                             { repaired(names); });
        });
}

void RepairUnfinishedRecordingsAndTell()
{
    RepairUnfinishedRecordings(g_params.GetVideoPath().GetString(),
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
                                   SkinMessageBox(main->GetSafeHwnd(),
                                                  LoadStringWithText(names.size() == 1
                                                                         ? IDS_RECORDING_REPAIRED
                                                                         : IDS_RECORDINGS_REPAIRED,
                                                                     list.c_str()),
                                                  title, MB_OK | MB_ICONINFORMATION);
                               });
}
