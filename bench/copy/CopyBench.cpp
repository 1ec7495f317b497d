// Copy to folder of a large file, as the user starts it (on the user-interface thread, the wait window
// with its progress bar shown), beside `cp` copying the same file into another folder of the same file
// system. The two run in turn, in alternating order, each on a file already in the page cache and with
// the written data flushed to the disk between them (outside the times), so that neither inherits the
// other's write-back. Prints every round and the min / median / max of the ratios ours / cp.
//
//   copy_bench [MiB (1024)] [rounds (5)] [folder (the temporary folder)]
//
// Runs headless (the offscreen Qt platform when QT_QPA_PLATFORM is unset).

#include "bench/support/BenchSupport.h"

#include "brevicam/media/FileOperation.h"
#include "platform/window/Extras.h"
#include "platform/window/Wnd.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
struct Figures
{
    double wall = 0;
    double cpu = 0;
};

Figures OurCopy(const fs::path& source, const fs::path& into)
{
    const double cpu = bench::ProcessCpuSeconds();
    const double start = bench::Now();
    CFileOperation operation;
    if (!operation.Copy(CString(source.string()), CString(into.string()), true, nullptr))
        std::printf("  our copy failed: %s\n", operation.GetErrorString().Str().c_str());
    return {bench::Now() - start, bench::ProcessCpuSeconds() - cpu};
}

Figures ReferenceCopy(const fs::path& source, const fs::path& into)
{
    const double cpu = bench::ChildrenCpuSeconds();
    const double start = bench::Now();
    if (!bench::RunQuietly({"cp", source.string(), into.string() + "/"}))
        std::printf("  cp failed\n");
    return {bench::Now() - start, bench::ChildrenCpuSeconds() - cpu};
}
} // namespace

int main(int argc, char** argv)
{
    const long mib = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    const fs::path folder = base / ("copy_bench_" + std::to_string(::getpid()));
    for (const char* sub : {"registry", "ours", "cp"})
        fs::create_directories(folder / sub);
    setenv("BREVICAM_REGISTRY_DIR", (folder / "registry").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // Bytes that no file system can compress or share: a random block repeated.
    const fs::path source = folder / "video.wmv";
    {
        std::vector<char> block(1 << 20);
        std::mt19937 random(7);
        for (char& c : block)
            c = static_cast<char>(random());
        std::ofstream out(source, std::ios::binary);
        for (long i = 0; i < mib; ++i)
        {
            block[static_cast<std::size_t>(i) % block.size()] ^= static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ::sync();
    // The program's first window makes this thread the user-interface thread, where the copy runs.
    CWnd window;
    window.CreateEx(0, AfxRegisterWndClass(0), "window", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr);

    std::printf("Copy of a %ld MiB file into a folder of the same file system (s)\n", mib);
    std::vector<double> wallRatios;
    std::vector<double> cpuRatios;
    for (int round = 0; round < rounds; ++round)
    {
        Figures ours;
        Figures reference;
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            if (oursNow)
                ours = OurCopy(source, folder / "ours");
            else
                reference = ReferenceCopy(source, folder / "cp");
            fs::remove(folder / (oursNow ? "ours" : "cp") / source.filename());
            ::sync();
        }
        wallRatios.push_back(ours.wall / reference.wall);
        cpuRatios.push_back(reference.cpu > 0 ? ours.cpu / reference.cpu : 0);
        std::printf(
            "  round %d (%s first, load %.2f): ours %.3f s (CPU %.3f s), cp %.3f s (CPU %.3f s), ratio "
            "%.2f\n",
            round + 1, round % 2 == 0 ? "ours" : "cp", bench::LoadAverage(), ours.wall, ours.cpu,
            reference.wall, reference.cpu, wallRatios.back());
        std::fflush(stdout);
    }
    std::printf("Ratio ours / cp\n");
    bench::PrintSpread("time", wallRatios);
    bench::PrintSpread("CPU (ours includes the wait window)", cpuRatios);
    const double median = bench::SpreadOf(wallRatios).median;
    std::printf("goal: median time <= 1.0x cp: %s\n", median <= 1.0 ? "met" : "missed");
    window.DestroyWindow();
    fs::remove_all(folder);
    return 0;
}
