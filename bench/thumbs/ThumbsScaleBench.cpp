// The file list over a folder of many photos: how soon the first thumbnails show, how much memory the
// folder costs while shown and after it is left, and how a second visit (the thumbnails then come from
// the desktop's shared cache) compares with the first.
//
//   thumbs_scale_bench [photos (1000)] [rounds (3)]
//
// Runs headless (the offscreen Qt platform when QT_QPA_PLATFORM is unset). The photos (ffmpeg's testsrc2
// pattern, 320 x 240 JPEGs, made by one ffmpeg process), the settings and the thumbnail cache live in a
// temporary folder that is removed at the end; each round starts with an empty cache.

#include "bench/support/BenchSupport.h"

#include "brevicam/explorer/ShellList.h"
#include "platform/listview/ListView.h"
#include "platform/window/Extras.h"
#include "platform/window/Wnd.h"
#include "tests/explorer/ExplorerTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using explorer_test::FolderRecord;
using explorer_test::OpenMediator;

namespace
{
/// The process's resident memory in MiB.
double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

/// Delivers messages for `seconds`.
void PumpFor(double seconds)
{
    const double end = bench::Now() + seconds;
    while (bench::Now() < end)
    {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            usleep(1000);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

/// A list window of the capture panel's size.
struct ListWindow
{
    OpenMediator mediator;
    CWnd parent;
    CShellListCtrl list{&mediator};
    std::vector<tagTShellItemData*> records;

    ListWindow()
    {
        parent.CreateEx(0, AfxRegisterWndClass(0), "panel", WS_POPUP | WS_VISIBLE, CRect(0, 0, 460, 600),
                        nullptr, 0);
        list.Create(WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_AUTOARRANGE, CRect(0, 0, 460, 600), &parent, 1);
        list.InitializeCtrl();
    }
    ~ListWindow()
    {
        list.DestroyWindow();
        parent.DestroyWindow();
        for (auto* record : records)
            FreeShellItemData(record);
    }

    void Show(const fs::path& folder)
    {
        records.push_back(FolderRecord(folder));
        list.ShowFolder(records.back());
        list.UpdateWindow();
    }
};

struct Visit
{
    double first = 0;  // the first thumbnail shown
    double page = 0;   // every item of the first page shown with its thumbnail
    double all = 0;    // every job reported
    double cpu = 0;    // the whole program's processor time until then
    double cached = 0; // every thumbnail written to the desktop's cache (0 for a program without one)
};

/// The thumbnails in the cache's folder of normal thumbnails.
std::size_t CachedCount()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(fs::path(cache ? cache : "") / "thumbnails/normal", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

/// Shows the folder and delivers messages until every photo's job has reported.
Visit ShowAndWait(ListWindow& window, const fs::path& folder, int photos)
{
    Visit visit;
    const double cpu = bench::ProcessCpuSeconds();
    const double start = bench::Now();
    window.Show(folder);
    std::set<std::string> firstPage;
    const int page = std::min(window.list.GetCountPerPage(), window.list.GetItemCount());
    for (int index = 0; index < page; ++index)
        firstPage.insert(std::string(window.list.GetItemPath(index)));
    int results = 0;
    while (results < photos && bench::Now() - start < 3600)
    {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            usleep(200);
            continue;
        }
        const bool result = msg.message == WM_SHELLLIST_THUMBNAIL_DONE;
        std::string path;
        if (result && msg.lParam)
            path = reinterpret_cast<const tagTThumbInfo*>(msg.lParam)->path;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        if (!result)
            continue;
        ++results;
        const double now = bench::Now() - start;
        if (visit.first == 0)
            visit.first = now;
        if (firstPage.erase(path) && firstPage.empty())
            visit.page = now;
    }
    visit.all = bench::Now() - start;
    visit.cpu = bench::ProcessCpuSeconds() - cpu;
    // The cache is written after the thumbnails are shown: the visit ends once it holds them all, or once
    // it stopped growing (a program that keeps none).
    std::size_t cached = CachedCount();
    for (double grown = bench::Now(); cached < static_cast<std::size_t>(photos) && bench::Now() - grown < 5;)
    {
        PumpFor(0.05);
        const std::size_t now = CachedCount();
        if (now != cached)
            grown = bench::Now();
        cached = now;
    }
    if (cached >= static_cast<std::size_t>(photos))
        visit.cached = bench::Now() - start;
    window.list.UpdateWindow();
    return visit;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void PrintLine(const char* label, const std::vector<double>& values, const char* unit)
{
    if (values.empty())
        return;
    std::printf("  %-44s min %9.3f  median %9.3f  max %9.3f %s\n", label,
                *std::min_element(values.begin(), values.end()), Median(values),
                *std::max_element(values.begin(), values.end()), unit);
}
} // namespace

int main(int argc, char** argv)
{
    const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    const fs::path folder = fs::temp_directory_path() / ("thumbs_scale_bench_" + std::to_string(::getpid()));
    for (const char* sub : {"photos", "empty", "registry"})
        fs::create_directories(folder / sub);
    setenv("BREVICAM_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::printf("Making %d photos of 320 x 240 with ffmpeg...\n", photos);
    if (!bench::RunQuietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                            "-frames:v", std::to_string(photos), "-q:v", "5",
                            (folder / "photos" / "photo%05d.jpg").string()}))
    {
        std::printf("  ffmpeg could not make the photos\n");
        fs::remove_all(folder);
        return 1;
    }

    std::vector<double> firstCached;
    std::vector<double> firstShown, firstPage, firstAll, secondShown, secondPage, secondAll, perPhotoKiB,
        afterLeavingMiB, emptyMiB, firstCpu, secondCpu;
    {
        ListWindow window;
        for (int round = 0; round < rounds; ++round)
        {
            // A cold cache for every round's first visit.
            const fs::path cache = folder / ("cache" + std::to_string(round));
            setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            window.Show(folder / "empty");
            PumpFor(0.5);
            const double empty = ResidentMiB();

            const Visit first = ShowAndWait(window, folder / "photos", photos);
            PumpFor(0.5);
            const double shown = ResidentMiB();
            window.Show(folder / "empty");
            PumpFor(0.5);
            const double left = ResidentMiB();
            const Visit second = ShowAndWait(window, folder / "photos", photos);
            window.Show(folder / "empty");
            PumpFor(0.2);

            std::printf(
                "round %d (load %.2f): first visit: first %.3f s, first page %.3f s, all %.3f s (CPU "
                "%.3f s); second visit: first %.3f s, first page %.3f s, all %.3f s (CPU %.3f s); "
                "resident: empty %.1f MiB, shown %.1f MiB (%.2f KiB a photo), after leaving %.1f MiB\n",
                round + 1, bench::LoadAverage(), first.first, first.page, first.all, first.cpu, second.first,
                second.page, second.all, second.cpu, empty, shown, (shown - empty) * 1024.0 / photos, left);
            firstCpu.push_back(first.cpu * 1000.0 / photos);
            secondCpu.push_back(second.cpu * 1000.0 / photos);
            firstShown.push_back(first.first);
            firstPage.push_back(first.page);
            firstAll.push_back(first.all);
            if (first.cached > 0)
                firstCached.push_back(first.cached);
            secondShown.push_back(second.first);
            secondPage.push_back(second.page);
            secondAll.push_back(second.all);
            perPhotoKiB.push_back((shown - empty) * 1024.0 / photos);
            afterLeavingMiB.push_back(left);
            emptyMiB.push_back(empty);
        }
    }
    std::printf("\n%d photos, %d rounds\n", photos, rounds);
    PrintLine("first visit: first thumbnail", firstShown, "s");
    PrintLine("first visit: first page of thumbnails", firstPage, "s");
    PrintLine("first visit: every thumbnail", firstAll, "s");
    PrintLine("first visit: every thumbnail in the cache", firstCached, "s");
    PrintLine("first visit: processor time a photo", firstCpu, "ms");
    PrintLine("second visit: first thumbnail", secondShown, "s");
    PrintLine("second visit: first page of thumbnails", secondPage, "s");
    PrintLine("second visit: every thumbnail", secondAll, "s");
    PrintLine("second visit: processor time a photo", secondCpu, "ms");
    std::vector<double> secondOverFirst;
    for (std::size_t i = 0; i < firstAll.size(); ++i)
        secondOverFirst.push_back(secondAll[i] / firstAll[i]);
    PrintLine("second visit / first visit (every thumbnail)", secondOverFirst, "");
    PrintLine("resident with an empty folder", emptyMiB, "MiB");
    PrintLine("resident a photo beyond the empty folder", perPhotoKiB, "KiB");
    PrintLine("resident after leaving the folder", afterLeavingMiB, "MiB");

    fs::remove_all(folder);
    return 0;
}
