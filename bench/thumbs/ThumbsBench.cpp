// Thumbnails of a folder of photos by the file list, beside the batch tools a user would run over the same
// folder at the same size (ImageMagick's mogrify, libvips' vipsthumbnail, both one process for all the
// photos) and the desktop's own thumbnailer (gdk-pixbuf-thumbnailer, one process per photo, as the desktop
// runs it); and the time to list a folder of 10,000 files, beside `ls -1v`.
//
//   thumbs_bench [photos (500)] [rounds (3)] [files to list (10000)]
//
// Runs headless (the offscreen Qt platform when QT_QPA_PLATFORM is unset); the photos, the settings and
// the frames live in a temporary folder that is removed at the end.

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
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using explorer_test::FolderRecord;
using explorer_test::OpenMediator;

namespace
{
/// Delivers messages until `done` holds, counting the thumbnail results on the way.
template <class Done> void PumpUntil(int& results, Done done)
{
    while (!done())
    {
        MSG msg;
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            usleep(200);
            continue;
        }
        if (msg.message == WM_SHELLLIST_THUMBNAIL_DONE)
            ++results;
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
    tagTShellItemData* record = nullptr;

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
        FreeShellItemData(record);
    }

    void Show(const fs::path& folder)
    {
        record = FolderRecord(folder);
        list.ShowFolder(record);
    }
};

struct Figures
{
    double wall = 0;
    double cpu = 0;
};

Figures OurThumbnails(const fs::path& folder, int photos)
{
    ListWindow window;
    int results = 0;
    const double cpu = bench::ProcessCpuSeconds();
    const double start = bench::Now();
    window.Show(folder);
    PumpUntil(results, [&] { return results >= photos; });
    return {bench::Now() - start, bench::ProcessCpuSeconds() - cpu};
}

/// A thumbnailer the list is compared with: its command for the photos, writing into `out`; one command
/// for all of them (a batch tool) or one per photo.
struct Thumbnailer
{
    const char* name;
    std::vector<std::string> probe;
    std::vector<std::vector<std::string>> (*commands)(const std::vector<fs::path>& files,
                                                      const fs::path& out);
    bool present = false;
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
};

std::vector<std::vector<std::string>> Mogrify(const std::vector<fs::path>& files, const fs::path& out)
{
    // The JPEG decoder's own reduction (jpeg:size) is what ImageMagick's documentation advises for
    // thumbnails: it spares decoding every pixel of the photo.
    std::vector<std::string> command{"mogrify",           "-path",      out.string(), "-define",
                                     "jpeg:size=200x200", "-thumbnail", "100x"};
    for (const auto& file : files)
        command.push_back(file.string());
    return {command};
}

std::vector<std::vector<std::string>> VipsThumbnail(const std::vector<fs::path>& files, const fs::path& out)
{
    std::vector<std::string> command{"vipsthumbnail", "-s", "100x", "-o", (out / "%s.jpg").string()};
    for (const auto& file : files)
        command.push_back(file.string());
    return {command};
}

std::vector<std::vector<std::string>> PixbufThumbnailer(const std::vector<fs::path>& files,
                                                        const fs::path& out)
{
    std::vector<std::vector<std::string>> commands;
    for (const auto& file : files)
        commands.push_back({"gdk-pixbuf-thumbnailer", "-s", "100", file.string(),
                            (out / (file.stem().string() + ".png")).string()});
    return commands;
}

Figures ReferenceThumbnails(const Thumbnailer& tool, const std::vector<fs::path>& files, const fs::path& out)
{
    const auto commands = tool.commands(files, out);
    const double cpu = bench::ChildrenCpuSeconds();
    const double start = bench::Now();
    for (const auto& command : commands)
        bench::RunQuietly(command);
    return {bench::Now() - start, bench::ChildrenCpuSeconds() - cpu};
}

/// The time the list takes to show the folder's files, thumbnails paused.
double OurListing(const fs::path& folder, int files)
{
    ListWindow window;
    window.list.EnableThumbnails(FALSE);
    const double start = bench::Now();
    window.Show(folder);
    const double seconds = bench::Now() - start;
    if (window.list.GetItemCount() != files)
        std::printf("  the list shows %d files instead of %d\n", window.list.GetItemCount(), files);
    return seconds;
}
} // namespace

int main(int argc, char** argv)
{
    const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int listed = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10000;

    const fs::path folder = fs::temp_directory_path() / ("thumbs_bench_" + std::to_string(::getpid()));
    for (const char* sub : {"photos", "listing", "registry", "out"})
        fs::create_directories(folder / sub);
    setenv("BREVICAM_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int status = 0;
    std::printf("Making %d photos of 1280 x 720 with ffmpeg...\n", photos);
    if (!bench::RunQuietly({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                            "-frames:v", std::to_string(photos), "-q:v", "3",
                            (folder / "photos" / "photo%04d.jpg").string()}))
    {
        std::printf("  ffmpeg could not make the photos\n");
        fs::remove_all(folder);
        return 1;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder / "photos"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    // Thumbnails --------------------------------------------------------------------------------------------
    Thumbnailer tools[] = {
        {"mogrify -thumbnail 100x", {"mogrify", "-version"}, &Mogrify, false, {}, {}},
        {"vipsthumbnail -s 100x", {"vipsthumbnail", "--version"}, &VipsThumbnail, false, {}, {}},
        {"gdk-pixbuf-thumbnailer -s 100",
         {"sh", "-c", "command -v gdk-pixbuf-thumbnailer"},
         &PixbufThumbnailer,
         false,
         {},
         {}},
    };
    for (Thumbnailer& tool : tools)
    {
        tool.present = bench::RunQuietly(tool.probe);
        if (!tool.present)
        {
            std::printf("  %s is not installed (scripts/bench installs it)\n", tool.name);
            status = 1;
        }
    }
    std::printf(
        "\nThumbnails of %d photos, 100 pixels wide (s; ours until the last is shown, processor time\n"
        "of the whole program; each tool's processor time as a child; the batch tools start once,\n"
        "gdk-pixbuf-thumbnailer once per photo as the desktop runs it)\n",
        photos);
    for (int round = 0; round < rounds; ++round)
    {
        const Figures ours = OurThumbnails(folder / "photos", photos);
        std::printf("  round %d (load %.2f): ours %.3f s, CPU %.3f s\n", round + 1, bench::LoadAverage(),
                    ours.wall, ours.cpu);
        for (Thumbnailer& tool : tools)
        {
            if (!tool.present)
                continue;
            const Figures reference = ReferenceThumbnails(tool, files, folder / "out");
            std::printf("    %-32s %.3f s, CPU %.3f s\n", tool.name, reference.wall, reference.cpu);
            if (reference.wall > 0 && reference.cpu > 0)
            {
                tool.wallRatios.push_back(ours.wall / reference.wall);
                tool.cpuRatios.push_back(ours.cpu / reference.cpu);
            }
            fs::remove_all(folder / "out");
            fs::create_directories(folder / "out");
        }
    }
    for (Thumbnailer& tool : tools)
    {
        if (!tool.present)
            continue;
        std::printf("Ratio ours / %s\n", tool.name);
        bench::PrintSpread("time", tool.wallRatios);
        bench::PrintSpread("CPU ", tool.cpuRatios);
    }

    // Listing ---------------------------------------------------------------------------------------------
    for (int i = 0; i < listed; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "file%05d.jpg", i);
        std::ofstream(folder / "listing" / name);
    }
    std::printf("\nListing %d files (s; the reference `ls -1v` is one process, its start-up included)\n",
                listed);
    std::printf("  %-6s %9s %11s\n", "round", "ours", "reference");
    std::vector<double> listRatios;
    for (int round = 0; round < rounds; ++round)
    {
        const double ours = OurListing(folder / "listing", listed);
        const double start = bench::Now();
        bench::RunQuietly({"ls", "-1v", (folder / "listing").string()});
        const double reference = bench::Now() - start;
        std::printf("  %-6d %9.3f %11.3f  (load %.2f)\n", round + 1, ours, reference, bench::LoadAverage());
        listRatios.push_back(ours / reference);
    }
    std::printf("Ratio ours / ls\n");
    bench::PrintSpread("time", listRatios);

    fs::remove_all(folder);
    return status;
}
