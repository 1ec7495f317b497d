#include "brevicam/core/Params.h"
#include "brevicam/explorer/ShellList.h"
#include "brevicam/explorer/ThumbnailPicture.h"
#include "brevicam/media/DllAccessor.h"
#include "platform/listview/ListView.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ThumbnailCache.h"
#include "tests/explorer/ExplorerTestSupport.h"
#include "tests/support/AppLoopSupport.h"
#include "tests/support/DesktopTestSupport.h"
#include "tests/support/GdiTestSupport.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using explorer_test::FolderRecord;
using explorer_test::OpenMediator;
using testing_support::Canvas;
using testing_support::Near;
using testing_support::PumpAppUntil;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace
{
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

/// A picture split in two colours: top and bottom halves, or left and right.
QImage Halves(int width, int height, bool leftRight, QColor first = Qt::red, QColor second = Qt::blue)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    if (leftRight)
    {
        painter.fillRect(0, 0, width / 2, height, first);
        painter.fillRect(width / 2, 0, width - width / 2, height, second);
    }
    else
    {
        painter.fillRect(0, 0, width, height / 2, first);
        painter.fillRect(0, height / 2, width, height - height / 2, second);
    }
    return image;
}

void Save(const QImage& image, const fs::path& file)
{
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()))) << file;
}

void Run(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

/// A short video of the picture made by the real ffmpeg.
void MakeClip(const QImage& picture, const fs::path& clip)
{
    const fs::path still = clip.parent_path() / (clip.stem().string() + "-still.png");
    Save(picture, still);
    Run("ffmpeg -nostdin -loglevel error -y -loop 1 -i '" + still.string() + "' -t 1 -r 5 -c:v mpeg4 '" +
        clip.string() + "'");
    fs::remove(still);
}

/// A file that holds no picture, so that its thumbnail comes from the converter.
fs::path NoPicture(const fs::path& file)
{
    std::ofstream(file) << "RIFF not a picture";
    return file;
}

/// The transcoder library beside a converter of the test's own (a shell script), for what the real one
/// cannot be made to do on cue: wait, write slowly, or never end.
class StandInConverter
{
public:
    StandInConverter(const TempDir& dir, const std::string& body) : m_folder(dir / "standin")
    {
        fs::create_directories(m_folder);
        fs::copy_file(std::string(CParams::GetProgramFolder()) + "/libkestavo.so",
                      m_folder / "libkestavo.so");
        const fs::path script = m_folder / "ffmpeg";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a; do last=$a; done\n"
                                 "out=${last#file:}\n"
                                 "input=$(basename \"${4#file:}\")\n"
                              << "log='" << Log().string() << "'\n"
                              << body;
        fs::permissions(script, fs::perms::owner_all);
        SetTranscoderLibraryPath((m_folder / "libkestavo.so").c_str());
    }
    ~StandInConverter() { SetTranscoderLibraryPath(""); }

    fs::path Log() const { return m_folder / "log"; }
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        std::ifstream in(Log());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    fs::path m_folder;
};

class ShellListThumbsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "shown");
        env.Set("TMPDIR", (dir / "tmp").string());
        env.Set("XDG_CACHE_HOME", (dir / "cache").string());
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "panel", WS_POPUP | WS_VISIBLE,
                                    CRect(0, 0, 600, 800), nullptr, 0));
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_ICON | LVS_AUTOARRANGE, CRect(0, 0, 600, 800),
                                &parent, 1));
        list.InitializeCtrl();
    }
    void TearDown() override
    {
        if (list.GetSafeHwnd())
            list.DestroyWindow();
        parent.DestroyWindow();
        FreeShellItemData(record);
        testing_support::ReturnToStartFolder();
    }

    fs::path Shown(const std::string& name) const { return dir / "shown" / name; }

    void ShowFolder()
    {
        record = FolderRecord(dir / "shown");
        ASSERT_NE(record, nullptr);
        list.ShowFolder(record);
        // The folder's items are read on a worker.
        ASSERT_TRUE(PumpAppUntil([&] { return !list.IsReading(); }));
        list.UpdateWindow();
    }

    int IndexOf(const std::string& name) { return list.FindItem(Shown(name).c_str()); }

    /// The image the item shows, drawn over magenta.
    std::vector<COLORREF> ImageOf(const std::string& name) { return ImageOfFile(Shown(name)); }
    std::vector<COLORREF> ImageOfFile(const fs::path& file)
    {
        const int index = list.FindItem(file.c_str());
        LVITEM item{};
        item.mask = LVIF_IMAGE;
        item.iItem = index;
        if (index < 0 || !list.GetItem(&item) || item.iImage < 0)
            return {};
        CImageList* images = list.GetImageList(LVSIL_NORMAL);
        Canvas canvas(ShellThumbWidth, ShellThumbHeight, RGB(255, 0, 255));
        ImageList_Draw(images->GetSafeHandle(), item.iImage, canvas.dc(), 0, 0, ILD_NORMAL);
        std::vector<COLORREF> pixels;
        for (int y = 0; y < ShellThumbHeight; ++y)
            for (int x = 0; x < ShellThumbWidth; ++x)
                pixels.push_back(canvas.at(x, y));
        return pixels;
    }
    static COLORREF At(const std::vector<COLORREF>& pixels, int x, int y)
    {
        return pixels[static_cast<size_t>(y * ShellThumbWidth + x)];
    }

    /// Waits until the item shows a picture whose centre has `colour`. The bound only matters when the
    /// picture never comes: on a loaded machine the converter, run at a low priority, may take long.
    bool WaitForThumbnail(const std::string& name, COLORREF centre, int x = 50, int y = 45,
                          int limitMs = 120000)
    {
        return PumpAppUntil(
            [&]
            {
                const auto pixels = ImageOf(name);
                return !pixels.empty() && Near(At(pixels, x, y), centre, 60);
            },
            limitMs);
    }

    /// The thumbnails put in place in the cache, leaving out a file still being written beside them.
    size_t WholeCacheFiles() const
    {
        const auto files = testing_support::FilesIn(dir / "cache/thumbnails/normal");
        return static_cast<size_t>(std::count_if(files.begin(), files.end(),
                                                 [](const std::string& name) {
                                                     return name.size() > 4 &&
                                                            name.compare(name.size() - 4, 4, ".png") == 0;
                                                 }));
    }

    /// Whether the converter `pid` has ended and been reaped, and its job's frame folder is gone, within
    /// 10 s: the list's close ends the converter at once, and the generator's thread, left to end by
    /// itself, reaps it and cleans up after its job.
    bool ConverterGoneWithin10s(pid_t pid) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto gone = [&] { return kill(pid, 0) == -1 && errno == ESRCH && LeftInTemporaryFolder().empty(); };
        while (!gone() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return gone();
    }

    /// The frame folders left in the temporary folder.
    std::vector<std::string> LeftInTemporaryFolder() const
    {
        std::vector<std::string> left;
        for (const auto& name : testing_support::FilesIn(dir / "tmp"))
            if (name.rfind("brevicam-frame-", 0) == 0)
                left.push_back(name);
        return left;
    }

    TempDir dir;
    ScopedEnvironment env;
    OpenMediator mediator;
    CWnd parent;
    CShellListCtrl list{&mediator};
    tagTShellItemData* record = nullptr;
};

/// Checks the frame, the empty rows and the picture's rows of a thumbnail whose picture starts at row
/// `top` and ends before row `bottom`.
void ExpectFramedRows(const std::vector<COLORREF>& pixels, int top, int bottom)
{
    const COLORREF window = GetSysColor(COLOR_WINDOW) & 0xFFFFFF;
    const COLORREF face = GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * ShellThumbWidth + x)]; };
    for (int x : {0, 50, 99})
    {
        EXPECT_EQ(at(x, 0), face) << x;
        EXPECT_EQ(at(x, ShellThumbHeight - 1), face) << x;
    }
    for (int y : {1, 45, 88})
    {
        EXPECT_EQ(at(0, y), face) << y;
        EXPECT_EQ(at(99, y), face) << y;
    }
    for (int y = 1; y < top; ++y)
        EXPECT_EQ(at(50, y), window) << "row " << y;
    for (int y = bottom; y < ShellThumbHeight - 1; ++y)
        EXPECT_EQ(at(50, y), window) << "row " << y;
    if (top > 1)
    {
        EXPECT_NE(at(50, top), window);
    }
    if (bottom < ShellThumbHeight - 1)
    {
        EXPECT_NE(at(50, bottom - 1), window);
    }
}

TEST_F(ShellListThumbsTest, APhotoIsFittedCentredAndFramedWithItsColours)
{
    Save(Halves(640, 480, false), Shown("landscape.jpg"));
    Save(Halves(480, 640, true), Shown("portrait.png"));
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("landscape.jpg", kRed, 50, 20));
    ASSERT_TRUE(WaitForThumbnail("portrait.png", kRed, 30, 45));

    // 640 x 480 becomes 100 x 75: 7 rows above it (the frame line among them) and 8 below.
    const auto landscape = ImageOf("landscape.jpg");
    ExpectFramedRows(landscape, 7, 82);
    EXPECT_TRUE(Near(At(landscape, 50, 8), kRed, 40));
    EXPECT_TRUE(Near(At(landscape, 50, 80), kBlue, 40));

    // 480 x 640 becomes 67 x 90, 16 columns in from the left.
    const auto portrait = ImageOf("portrait.png");
    const COLORREF window = GetSysColor(COLOR_WINDOW) & 0xFFFFFF;
    EXPECT_EQ(At(portrait, 15, 45), window);
    EXPECT_TRUE(Near(At(portrait, 17, 45), kRed, 10));
    EXPECT_TRUE(Near(At(portrait, 81, 45), kBlue, 10));
    EXPECT_EQ(At(portrait, 83, 45), window);
    EXPECT_TRUE(LeftInTemporaryFolder().empty());
}

TEST_F(ShellListThumbsTest, VideosGetAFrameOfTheRealConverterAndLeaveNothingBehind)
{
    MakeClip(Halves(640, 480, false), Shown("landscape.avi"));
    MakeClip(Halves(480, 640, false), Shown("portrait.avi"));
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("landscape.avi", kRed, 50, 20));
    ASSERT_TRUE(WaitForThumbnail("portrait.avi", kBlue, 50, 80));

    // The frame is 100 pixels wide: 640 x 480 gives 100 x 75 centred ...
    const auto landscape = ImageOf("landscape.avi");
    ExpectFramedRows(landscape, 7, 82);
    // ... and 480 x 640 gives 100 x 133, of which the middle 90 rows show (its halves meet at row 45).
    const auto portrait = ImageOf("portrait.avi");
    ExpectFramedRows(portrait, 1, ShellThumbHeight - 1);
    EXPECT_TRUE(Near(At(portrait, 50, 43), kRed, 60));
    EXPECT_TRUE(Near(At(portrait, 50, 48), kBlue, 60));

    EXPECT_TRUE(LeftInTemporaryFolder().empty());
    // The converter was reaped: no child of this process is left.
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        EXPECT_EQ(testing_support::ReadFile(task.path() / "children"), "") << task.path();
}

TEST_F(ShellListThumbsTest, DamagedPicturesKeepTheirIconImage)
{
    const std::string whole = [&]
    {
        Save(Halves(640, 480, false), dir / "whole.png");
        return testing_support::ReadFile(dir / "whole.png");
    }();
    dir.WriteFile("shown/a-cut.png", whole.substr(0, whole.size() / 2));
    std::string noise("\xFF\xD8\xFF\xE0", 4);
    for (int i = 0; i < 4000; ++i)
        noise += static_cast<char>((i * 7919) & 0xFF);
    dir.WriteFile("shown/b-corrupt.jpg", noise + std::string("\xFF\xD9", 2));
    Save(Halves(640, 480, false), Shown("z-good.jpg"));
    ShowFolder();
    const auto cutBefore = ImageOf("a-cut.png");
    const auto corruptBefore = ImageOf("b-corrupt.jpg");
    // Jobs run in the list's order: once the last file has its thumbnail, the others are done.
    ASSERT_TRUE(WaitForThumbnail("z-good.jpg", kRed, 50, 20));
    EXPECT_EQ(ImageOf("a-cut.png"), cutBefore);
    EXPECT_EQ(ImageOf("b-corrupt.jpg"), corruptBefore);
    EXPECT_TRUE(LeftInTemporaryFolder().empty());
}

TEST_F(ShellListThumbsTest, AFileStillGrowingIsRetriedUntilItIsComplete)
{
    Save(Halves(640, 480, false), dir / "whole.png");
    const std::string whole = testing_support::ReadFile(dir / "whole.png");
    std::ofstream out(Shown("growing.png"), std::ios::binary);
    out << whole.substr(0, whole.size() / 3) << std::flush;
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            // A recorder's pace: a little at a time, for longer than one attempt watches the file.
            for (int i = 0; i < 40 && !stop; ++i)
            {
                out << '\0' << std::flush;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            out.seekp(0);
            out << whole;
            out.close();
        });
    ShowFolder();
    const bool shown = WaitForThumbnail("growing.png", kRed, 50, 20);
    stop = true;
    writer.join();
    EXPECT_TRUE(shown);
}

// Only the generator looks at a file: a thumbnail asked while its folder does not answer waits there, and
// comes once the folder answers.
TEST_F(ShellListThumbsTest, AThumbnailAskedWhileItsFolderDoesNotAnswerNeverHoldsTheWindow)
{
    testing_support::TempDir source;
    Save(Halves(320, 240, false), source.Path() / "z.jpg");
    testing_support::StalledMount mount(source.Path(), dir / "shown");
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("z.jpg", kRed, 50, 20));
    const int index = IndexOf("z.jpg");
    ASSERT_GE(index, 0);
    // Changed beside the mount, so that only the refresh shows it.
    Save(Halves(320, 240, false, Qt::green, Qt::green), source.Path() / "z.jpg");
    mount.Stop();
    ASSERT_TRUE(mount.WaitUntilLooksHang(Shown("z.jpg")));
    ASSERT_TRUE(
        mount.RunsWithin(std::chrono::seconds(20), [&] { EXPECT_TRUE(list.RefreshThumbnail(index)); }))
        << "the window looked at the file";
    mount.Resume();
    EXPECT_TRUE(WaitForThumbnail("z.jpg", RGB(0, 255, 0)));
}

TEST_F(ShellListThumbsTest, ARefreshAskedByTheOwnerOvertakesThePopulation)
{
    for (int i = 0; i < 12; ++i)
    {
        // Formatted rather than concatenated: GCC 12 warns falsely (-Wrestrict) on "p" + std::to_string().
        char name[16];
        std::snprintf(name, sizeof name, "p%d.jpg", 10 + i);
        Save(Halves(320, 240, false, Qt::green, Qt::green), Shown(name));
    }
    Save(Halves(320, 240, false), Shown("z.jpg"));
    list.EnableThumbnails(FALSE);
    ShowFolder();
    ASSERT_TRUE(list.RefreshThumbnail(IndexOf("z.jpg")));
    EXPECT_FALSE(list.RefreshThumbnail(-1));
    EXPECT_FALSE(list.RefreshThumbnail(list.GetItemCount()));
    list.EnableThumbnails(TRUE);
    ASSERT_TRUE(WaitForThumbnail("z.jpg", kRed, 50, 20));
    const auto last = ImageOf("p21.jpg");
    EXPECT_TRUE(last.empty() || !Near(At(last, 50, 45), RGB(0, 255, 0), 60)) << "the last file came first";
    EXPECT_TRUE(WaitForThumbnail("p21.jpg", RGB(0, 255, 0)));
}

/// A converter that writes down each video it starts on and waits for the test's go before it gives the
/// frame.
std::string GatedConverter(const TempDir& dir)
{
    return "echo \"start $input\" >> \"$log\"\n"
           "while [ ! -e '" +
           (dir / "go").string() +
           "' ]; do sleep 0.05; done\n"
           "cp '" +
           (dir / "frame.bmp").string() +
           "' \"$out\"\n"
           "echo \"end $input\" >> \"$log\"\n";
}

/// Whether a photo's thumbnail comes before the two videos: then, while the first video is being made,
/// the second waits on the generator behind it.
class ShellListThumbsPauseTest : public ShellListThumbsTest, public testing::WithParamInterface<bool>
{
};

TEST_P(ShellListThumbsPauseTest, PausingLetsTheRunningJobFinishAndStartsNothingMore)
{
    StandInConverter converter(dir, GatedConverter(dir));
    Save(Halves(320, 240, false), dir / "frame.bmp");
    if (GetParam())
        Save(Halves(320, 240, false, Qt::green, Qt::green), Shown("a.png"));
    NoPicture(Shown("v1.avi"));
    NoPicture(Shown("v2.avi"));
    // Started once the list is sorted, so that the jobs come in the list's order.
    list.EnableThumbnails(FALSE);
    ShowFolder();
    list.EnableThumbnails(TRUE);
    if (GetParam())
    {
        ASSERT_TRUE(WaitForThumbnail("a.png", RGB(0, 255, 0)));
    }
    ASSERT_TRUE(PumpAppUntil([&] { return converter.LogLines().size() == 1; }));
    list.EnableThumbnails(FALSE);
    std::ofstream(dir / "go") << "";
    // The running job's result is still applied ...
    ASSERT_TRUE(WaitForThumbnail("v1.avi", kRed, 50, 20));
    // ... and no other starts while paused.
    EXPECT_FALSE(PumpAppUntil([&] { return converter.LogLines().size() > 2; }, 500));
    list.EnableThumbnails(TRUE);
    ASSERT_TRUE(WaitForThumbnail("v2.avi", kRed, 50, 20));
    EXPECT_EQ(converter.LogLines(),
              (std::vector<std::string>{"start v1.avi", "end v1.avi", "start v2.avi", "end v2.avi"}));
}

INSTANTIATE_TEST_SUITE_P(JobsInProgress, ShellListThumbsPauseTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info)
                         { return info.param ? "AJobWaitingBehindIt" : "TheFirstJobRunning"; });

TEST_F(ShellListThumbsTest, AFolderLeftWhileItsJobsAreInProgressShowsOnlyTheNewFolder)
{
    StandInConverter converter(dir, GatedConverter(dir));
    Save(Halves(320, 240, false), dir / "frame.bmp");
    Save(Halves(320, 240, false, Qt::green, Qt::green), Shown("a.png"));
    NoPicture(Shown("v1.avi"));
    NoPicture(Shown("v2.avi"));
    fs::create_directories(dir / "other");
    Save(Halves(320, 240, false, Qt::blue, Qt::blue), dir / "other" / "a.png");
    tagTShellItemData* other = FolderRecord(dir / "other");
    list.EnableThumbnails(FALSE);
    ShowFolder();
    list.EnableThumbnails(TRUE);
    ASSERT_TRUE(WaitForThumbnail("a.png", RGB(0, 255, 0)));
    // The first video is being made and the second waits behind it when the folder is left.
    ASSERT_TRUE(PumpAppUntil([&] { return converter.LogLines().size() == 1; }));
    list.ShowFolder(other);
    std::ofstream(dir / "go") << "";
    ASSERT_TRUE(PumpAppUntil([&] { return converter.LogLines().size() == 2; }));
    const auto otherPhoto = [&]
    {
        const auto pixels = ImageOfFile(dir / "other" / "a.png");
        return !pixels.empty() && Near(At(pixels, 50, 45), kBlue, 60);
    };
    ASSERT_TRUE(PumpAppUntil(otherPhoto, 120000));
    // The video that was made comes back to a list that no longer shows it, and the one waiting is
    // never made.
    EXPECT_FALSE(PumpAppUntil([&] { return converter.LogLines().size() > 2; }, 500));
    EXPECT_EQ(converter.LogLines(), (std::vector<std::string>{"start v1.avi", "end v1.avi"}));
    EXPECT_EQ(list.GetItemCount(), 1);
    EXPECT_TRUE(otherPhoto());
    EXPECT_TRUE(LeftInTemporaryFolder().empty());
    list.ShowFolder(nullptr);
    FreeShellItemData(other);
}

TEST_F(ShellListThumbsTest, OneJobRunsAtATimeAndAModifiedFileIsQueuedOnce)
{
    StandInConverter converter(dir, GatedConverter(dir));
    Save(Halves(320, 240, false), dir / "frame.bmp");
    NoPicture(Shown("clip.avi"));
    NoPicture(Shown("other.avi"));
    ShowFolder();
    ASSERT_TRUE(PumpAppUntil([&] { return converter.LogLines().size() == 1; }));
    // While the first job runs: the owner asks for it again, thumbnails are switched off and on, and the
    // file is reported modified five times.
    ASSERT_TRUE(list.RefreshThumbnail(IndexOf("clip.avi")));
    list.EnableThumbnails(FALSE);
    list.EnableThumbnails(TRUE);
    for (int i = 0; i < 5; ++i)
    {
        auto* name = new char[9];
        std::strcpy(name, "clip.avi");
        list.SendMessage(WM_SHELLLIST_FILE_MODIFIED, 0, reinterpret_cast<LPARAM>(name));
    }
    std::ofstream(dir / "go") << "";
    ASSERT_TRUE(WaitForThumbnail("clip.avi", kRed, 50, 20));
    // One more run covers the refresh and the modifications, ahead of the other file; no run beside
    // another.
    ASSERT_TRUE(WaitForThumbnail("other.avi", kRed, 50, 20));
    EXPECT_FALSE(PumpAppUntil([&] { return converter.LogLines().size() > 6; }, 500));
    EXPECT_EQ(converter.LogLines(),
              (std::vector<std::string>{"start clip.avi", "end clip.avi", "start clip.avi", "end clip.avi",
                                        "start other.avi", "end other.avi"}));
}

TEST_F(ShellListThumbsTest, ModifiedFilesAreNotQueuedWhilePaused)
{
    Save(Halves(320, 240, false), Shown("photo.png"));
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("photo.png", kRed, 50, 20));
    list.EnableThumbnails(FALSE);
    // Written in place through a second name outside the folder, which the folder's watch does not see, so
    // that only the report below tells the list of the new content.
    fs::create_hard_link(Shown("photo.png"), dir / "photo.png");
    Save(Halves(320, 240, false, Qt::green, Qt::green), dir / "photo.png");
    auto* name = new char[10];
    std::strcpy(name, "photo.png");
    list.SendMessage(WM_SHELLLIST_FILE_MODIFIED, 0, reinterpret_cast<LPARAM>(name));
    list.EnableThumbnails(TRUE);
    EXPECT_FALSE(WaitForThumbnail("photo.png", RGB(0, 255, 0), 50, 45, 500));
    // The owner asks for the file's thumbnail once it is done.
    ASSERT_TRUE(list.RefreshThumbnail(IndexOf("photo.png")));
    EXPECT_TRUE(WaitForThumbnail("photo.png", RGB(0, 255, 0)));
}

TEST_F(ShellListThumbsTest, AFileRewrittenInPlaceGetsANewThumbnail)
{
    Save(Halves(320, 240, false), Shown("photo.png"));
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("photo.png", kRed, 50, 20));
    Save(Halves(320, 240, false, Qt::green, Qt::green), Shown("photo.png"));
    EXPECT_TRUE(WaitForThumbnail("photo.png", RGB(0, 255, 0)));
}

TEST_F(ShellListThumbsTest, APictureRenamedOverOneOfTheListGetsANewThumbnail)
{
    Save(Halves(320, 240, false), Shown("photo.png"));
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("photo.png", kRed, 50, 20));
    // Written elsewhere and put in place by a rename, as programs that write whole files do.
    Save(Halves(320, 240, false, Qt::green, Qt::green), dir / "replacement.png");
    fs::rename(dir / "replacement.png", Shown("photo.png"));
    EXPECT_TRUE(WaitForThumbnail("photo.png", RGB(0, 255, 0)));
}

TEST_F(ShellListThumbsTest, NamesThatDifferOnlyByCaseAreTwoFilesWithTheirOwnPictures)
{
    Save(Halves(320, 240, false, Qt::red, Qt::red), Shown("a.png"));
    Save(Halves(320, 240, false, Qt::blue, Qt::blue), Shown("A.png"));
    ShowFolder();
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_NE(IndexOf("a.png"), IndexOf("A.png"));
    EXPECT_EQ(IndexOf("A.PNG"), -1);
    ASSERT_TRUE(WaitForThumbnail("a.png", kRed));
    ASSERT_TRUE(WaitForThumbnail("A.png", kBlue));

    // A change to one of them reaches that one only.
    Save(Halves(320, 240, false, Qt::green, Qt::green), Shown("A.png"));
    EXPECT_TRUE(WaitForThumbnail("A.png", RGB(0, 255, 0)));
    EXPECT_TRUE(WaitForThumbnail("a.png", kRed, 50, 45, 0));
}

TEST_F(ShellListThumbsTest, AFileWrittenOnAndOnWaitsInTheQueueOnce)
{
    Save(Halves(320, 240, false), Shown("photo.png"));
    std::ofstream(Shown("rec.avi")) << "";
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("photo.png", kRed, 50, 20));

    // The window handles nothing while the file gets many writes, each reported as it is closed; the
    // photo's change comes last, though its report may overtake the file's on a busy machine.
    for (int i = 0; i < 200; ++i)
        std::ofstream(Shown("rec.avi"), std::ios::binary | std::ios::app) << std::string(256, 'v');
    Save(Halves(320, 240, false, Qt::green, Qt::green), Shown("photo.png"));
    // The reports are taken from the queue without being handled.
    std::map<std::string, int> reported;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((reported.count("photo.png") == 0 || reported.count("rec.avi") == 0) &&
           std::chrono::steady_clock::now() < end)
    {
        MSG msg;
        if (!PeekMessage(&msg, list.GetSafeHwnd(), WM_SHELLLIST_FILE_MODIFIED, WM_SHELLLIST_FILE_MODIFIED,
                         PM_REMOVE))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        auto* name = reinterpret_cast<char*>(msg.lParam);
        ++reported[name];
        delete[] name;
    }
    ASSERT_EQ(reported["photo.png"], 1);
    EXPECT_EQ(reported["rec.avi"], 1);
}

TEST_F(ShellListThumbsTest, AFrameIsReadOnlyOnceTheConverterHasWrittenItWhole)
{
    // The stand-in writes the first half of the picture, waits, then the rest.
    Save(Halves(320, 240, false), dir / "frame.bmp");
    StandInConverter converter(dir, "head -c 40000 '" + (dir / "frame.bmp").string() +
                                        "' > \"$out\"\n"
                                        "sleep 1\n"
                                        "cp '" +
                                        (dir / "frame.bmp").string() + "' \"$out\"\n");
    NoPicture(Shown("clip.avi"));
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("clip.avi", kRed, 50, 20));
    const auto pixels = ImageOf("clip.avi");
    EXPECT_TRUE(Near(At(pixels, 50, 80), kBlue, 40));
    EXPECT_TRUE(LeftInTemporaryFolder().empty());
}

TEST_F(ShellListThumbsTest, ClosingTheListEndsARunningConverterAtOnce)
{
    // Without being ended, the converter would hold the generator for ten minutes.
    env.Set("KESTAVO_SILENCE_TIMEOUT_MS", "600000");
    StandInConverter converter(dir, "echo $$ > '" + (dir / "pid").string() + "'\nexec sleep 600\n");
    NoPicture(Shown("clip.avi"));
    ShowFolder();
    ASSERT_TRUE(PumpAppUntil([&] { return fs::exists(dir / "pid") && fs::file_size(dir / "pid") > 0; }));
    const pid_t pid = std::stoi(testing_support::ReadFile(dir / "pid"));
    list.DestroyWindow();
    // Ended and reaped: no such process any more.
    EXPECT_TRUE(ConverterGoneWithin10s(pid));
}

TEST_F(ShellListThumbsTest, ClosingTheListEndsTheRunningJobAndDropsTheOneWaitingBehindIt)
{
    env.Set("KESTAVO_SILENCE_TIMEOUT_MS", "600000");
    StandInConverter converter(dir, "echo \"start $input\" >> \"$log\"\necho $$ > '" +
                                        (dir / "pid").string() + "'\nexec sleep 600\n");
    Save(Halves(320, 240, false), Shown("a.png"));
    NoPicture(Shown("v1.avi"));
    NoPicture(Shown("v2.avi"));
    list.EnableThumbnails(FALSE);
    ShowFolder();
    list.EnableThumbnails(TRUE);
    ASSERT_TRUE(WaitForThumbnail("a.png", kRed, 50, 20));
    ASSERT_TRUE(PumpAppUntil([&] { return fs::exists(dir / "pid") && fs::file_size(dir / "pid") > 0; }));
    const pid_t pid = std::stoi(testing_support::ReadFile(dir / "pid"));
    list.DestroyWindow();
    EXPECT_TRUE(ConverterGoneWithin10s(pid));
    EXPECT_EQ(converter.LogLines(), std::vector<std::string>{"start v1.avi"});
}

TEST_F(ShellListThumbsTest, ArabicMirrorsEveryThumbnailLeftToRight)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tavisk\\" + CParams::GetProgramFolder(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>("ara"), 4);
    Save(Halves(640, 480, true), Shown("photo.png"));
    ShowFolder();
    const bool shown = WaitForThumbnail("photo.png", kBlue, 20, 45);
    RegDeleteValueA(key, "Language");
    RegCloseKey(key);
    ASSERT_TRUE(shown);
    const auto pixels = ImageOf("photo.png");
    EXPECT_TRUE(Near(At(pixels, 80, 45), kRed, 10));
    ExpectFramedRows(pixels, 7, 82);
}

/// The thumbnail the shared cache holds for a file of the shown folder: its picture with its text chunks
/// (null when there is none).
QImage CachedThumbnail(const fs::path& file)
{
    const std::string path = platform::shell::ThumbnailPath(platform::shell::ThumbnailUri(file.string()),
                                                            platform::shell::ThumbnailSize::Normal);
    return QImage(QString::fromStdString(path), "png");
}

long long MTimeOf(const fs::path& file)
{
    struct stat st
    {
    };
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return static_cast<long long>(st.st_mtim.tv_sec);
}

TEST_F(ShellListThumbsTest, ThumbnailsAreKeptInTheSharedCacheAndReusedUntilTheFileChanges)
{
    fs::create_directories(dir / "other");
    tagTShellItemData* other = FolderRecord(dir / "other");
    Save(Halves(320, 240, false, Qt::red, Qt::red), Shown("photo a.png"));
    ShowFolder();
    ASSERT_TRUE(WaitForThumbnail("photo a.png", kRed));

    // Named by the MD5 of the file's URI, with the URI and the file's time and size in its text; written
    // once the thumbnail is shown.
    const fs::path file = Shown("photo a.png");
    ASSERT_TRUE(PumpAppUntil([&] { return !CachedThumbnail(file).isNull(); }, 60000));
    const QImage cached = CachedThumbnail(file);
    ASSERT_FALSE(cached.isNull());
    EXPECT_EQ(cached.size(), QSize(128, 96));
    EXPECT_EQ(cached.text("Thumb::URI").toStdString(), "file://" + (dir / "shown/photo%20a.png").string());
    EXPECT_EQ(cached.text("Thumb::MTime").toLongLong(), MTimeOf(file));
    EXPECT_EQ(cached.text("Thumb::Size").toLongLong(), static_cast<long long>(fs::file_size(file)));

    // What the cache holds is what the next visit shows: the file is not read again. (Another program
    // could have written this thumbnail.)
    platform::shell::ThumbnailSource source;
    ASSERT_TRUE(platform::shell::ReadThumbnailSource(file.string(), source));
    HBITMAP green = testing_support::SolidBitmap(128, 96, RGB(0, 255, 0));
    ASSERT_TRUE(platform::shell::StoreThumbnail(source, platform::shell::ThumbnailSize::Normal, green));
    DeleteObject(green);
    list.ShowFolder(other);
    list.ShowFolder(record);
    EXPECT_TRUE(WaitForThumbnail("photo a.png", RGB(0, 255, 0)));

    // A file changed while nobody watched it (a later time) is made again, and its thumbnail replaced.
    list.ShowFolder(other);
    Save(Halves(320, 240, false, Qt::blue, Qt::blue), file);
    const auto later = fs::last_write_time(file) + std::chrono::seconds(10);
    fs::last_write_time(file, later);
    list.ShowFolder(record);
    EXPECT_TRUE(WaitForThumbnail("photo a.png", kBlue));
    EXPECT_TRUE(PumpAppUntil(
        [&] { return CachedThumbnail(file).text("Thumb::MTime").toLongLong() == MTimeOf(file); }, 60000));
    EXPECT_EQ(QColor(CachedThumbnail(file).pixel(64, 48)), QColor(Qt::blue));
    list.ShowFolder(nullptr);
    FreeShellItemData(other);
}

/// Sees every file the cache's writer has written before it is put in place, and holds the writer there
/// while closed.
class CacheWriteGate
{
public:
    explicit CacheWriteGate(bool open = false) : m_state(std::make_shared<State>())
    {
        m_state->open = open;
        platform::shell::SetThumbnailWriteHook(
            [state = m_state](const std::string&, const std::string& target)
            {
                std::unique_lock lock(state->lock);
                state->written.push_back(target);
                state->changed.notify_all();
                // Bounded, so that a test that fails never leaves the writer stuck.
                state->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state->open; });
            });
    }
    ~CacheWriteGate()
    {
        Open();
        platform::shell::SetThumbnailWriteHook(nullptr);
    }
    void Open()
    {
        std::lock_guard lock(m_state->lock);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    /// The cache files written so far (the names they are put in place under), in order.
    std::vector<std::string> Written() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->written;
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        std::vector<std::string> written;
    };
    std::shared_ptr<State> m_state;
};

std::string CachePathOf(const fs::path& file)
{
    return platform::shell::ThumbnailPath(platform::shell::ThumbnailUri(file.string()),
                                          platform::shell::ThumbnailSize::Normal);
}

/// Whether `path` is a whole thumbnail of `file` as it is now: a PNG at the cache's size naming the file
/// by its URI, time and size, whose centre has `centre`.
void ExpectWholeThumbnailOf(const fs::path& file, COLORREF centre)
{
    const QImage cached(QString::fromStdString(CachePathOf(file)), "png");
    ASSERT_FALSE(cached.isNull()) << file;
    EXPECT_EQ(cached.text("Thumb::URI").toStdString(), platform::shell::ThumbnailUri(file.string()));
    EXPECT_EQ(cached.text("Thumb::MTime").toLongLong(), MTimeOf(file));
    EXPECT_EQ(cached.text("Thumb::Size").toLongLong(), static_cast<long long>(fs::file_size(file)));
    const QColor pixel = cached.pixelColor(cached.width() / 2, cached.height() / 2);
    EXPECT_TRUE(Near(RGB(pixel.red(), pixel.green(), pixel.blue()), centre, 60)) << file;
}

TEST_F(ShellListThumbsTest, AThumbnailIsShownBeforeItIsWrittenToTheCache)
{
    CacheWriteGate gate;
    Save(Halves(320, 240, false, Qt::red, Qt::red), Shown("photo.png"));
    ShowFolder();
    // The writer is held with the file written aside: the thumbnail is on screen all the same.
    ASSERT_TRUE(WaitForThumbnail("photo.png", kRed));
    ASSERT_TRUE(PumpAppUntil([&] { return gate.Written().size() == 1; }, 60000));
    EXPECT_EQ(gate.Written().front(), CachePathOf(Shown("photo.png")));
    EXPECT_FALSE(fs::exists(CachePathOf(Shown("photo.png"))));

    gate.Open();
    ASSERT_TRUE(PumpAppUntil([&] { return fs::exists(CachePathOf(Shown("photo.png"))); }, 60000));
    ExpectWholeThumbnailOf(Shown("photo.png"), kRed);
    EXPECT_EQ(testing_support::FilesIn(dir / "cache/thumbnails/normal").size(), 1u);
}

TEST_F(ShellListThumbsTest, LeavingAFolderDropsTheCacheWritesItLeftWaitingAndNoPartFiles)
{
    constexpr int kPhotos = 6;
    CacheWriteGate gate;
    for (int n = 0; n < kPhotos; ++n)
        Save(Halves(320, 240, false, Qt::red, Qt::red), Shown("photo " + std::to_string(n) + ".png"));
    fs::create_directories(dir / "other");
    const fs::path blue = dir / "other" / "blue.png";
    Save(Halves(320, 240, false, Qt::blue, Qt::blue), blue);
    tagTShellItemData* other = FolderRecord(dir / "other");
    ShowFolder();
    for (int n = 0; n < kPhotos; ++n)
        ASSERT_TRUE(WaitForThumbnail("photo " + std::to_string(n) + ".png", kRed));
    // One file is written and held before its rename; the others wait behind it.
    ASSERT_TRUE(PumpAppUntil([&] { return gate.Written().size() == 1; }, 60000));

    list.ShowFolder(other);
    gate.Open();
    // The other folder's thumbnail comes after everything the first one had left.
    ASSERT_TRUE(PumpAppUntil([&] { return fs::exists(CachePathOf(blue)); }, 60000));
    ExpectWholeThumbnailOf(blue, kBlue);
    EXPECT_EQ(testing_support::FilesIn(dir / "cache/thumbnails/normal"),
              std::vector<std::string>{fs::path(CachePathOf(blue)).filename().string()});
    EXPECT_EQ(gate.Written().size(), 2u);
    list.ShowFolder(nullptr);
    FreeShellItemData(other);
}

TEST_F(ShellListThumbsTest, TheItemsOnScreenGetTheirThumbnailsFirst)
{
    CacheWriteGate gate(true);
    const int files = 3 * list.ResidentImageLimit();
    const QImage red = Halves(40, 30, false, Qt::red, Qt::red);
    for (int n = 0; n < files; ++n)
        Save(red, Shown("p" + std::to_string(1000 + n) + ".png"));
    list.EnableThumbnails(FALSE);
    ShowFolder();
    list.EnsureVisible(files - 1, FALSE);
    list.UpdateWindow();
    const int top = list.GetTopIndex();
    const int shown = std::min(files, top + list.GetCountPerPage()) - top;
    ASSERT_GT(top, list.GetCountPerPage());
    std::set<std::string> onScreen;
    for (int index = top; index < top + shown; ++index)
        onScreen.insert(CachePathOf(std::string(list.GetItemPath(index))));

    list.EnableThumbnails(TRUE);
    ASSERT_TRUE(PumpAppUntil([&] { return gate.Written().size() >= static_cast<size_t>(shown); }, 120000));
    const auto written = gate.Written();
    EXPECT_EQ(std::set<std::string>(written.begin(), written.begin() + shown), onScreen);
}

TEST_F(ShellListThumbsTest, AnItemDrawnFarFromThePageShownGetsItsThumbnail)
{
    const int files = 3 * list.ResidentImageLimit();
    const QImage red = Halves(40, 30, false, Qt::red, Qt::red);
    for (int n = 0; n < files; ++n)
        Save(red, Shown("p" + std::to_string(1000 + n) + ".png"));
    list.EnableThumbnails(FALSE);
    ShowFolder();
    // The last item is drawn (with its icon) while the list shows its first page.
    const std::string last = "p" + std::to_string(1000 + files - 1) + ".png";
    ASSERT_FALSE(ImageOf(last).empty());
    ASSERT_EQ(list.GetTopIndex(), 0);
    list.EnableThumbnails(TRUE);
    EXPECT_TRUE(WaitForThumbnail(last, kRed));
}

TEST_F(ShellListThumbsTest, ThumbnailsAreMadeInTheOrderTheListShowsItsItems)
{
    // The list puts capitals first ("B 1" before "a 1"), which the folder's own order does not.
    constexpr int kFiles = 40;
    const QImage red = Halves(40, 30, false, Qt::red, Qt::red);
    for (int n = 1; n <= kFiles / 2; ++n)
    {
        Save(red, Shown("a " + std::to_string(n) + ".png"));
        Save(red, Shown("B " + std::to_string(n) + ".png"));
    }
    ShowFolder();
    ASSERT_TRUE(PumpAppUntil([&] { return WholeCacheFiles() == size_t{kFiles}; }, 120000));
    // The times the thumbnails were written, in the list's order; the job that started while the folder
    // was still being read (before the list was sorted) is left out.
    std::vector<fs::file_time_type> written;
    for (int index = 0; index < kFiles; ++index)
    {
        const std::string path = platform::shell::ThumbnailPath(
            platform::shell::ThumbnailUri(std::string(list.GetItemPath(index))),
            platform::shell::ThumbnailSize::Normal);
        written.push_back(fs::last_write_time(path));
    }
    written.erase(std::min_element(written.begin(), written.end()));
    EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
}

TEST_F(ShellListThumbsTest, ACacheThatCannotBeWrittenLeavesTheListWorking)
{
    // A file where the cache's folder must be: even the superuser cannot write below it.
    dir.WriteFile("cache", "in the way");
    Save(Halves(320, 240, false, Qt::red, Qt::red), Shown("a.png"));
    Save(Halves(320, 240, false, Qt::blue, Qt::blue), Shown("b.png"));
    ShowFolder();
    EXPECT_TRUE(WaitForThumbnail("a.png", kRed));
    EXPECT_TRUE(WaitForThumbnail("b.png", kBlue));
    EXPECT_TRUE(fs::is_regular_file(dir / "cache"));
}

TEST_F(ShellListThumbsTest, ScrollingThroughALargeFolderKeepsFewPicturesAndBringsThemBackFromTheDisk)
{
    const int limit = list.ResidentImageLimit();
    const int files = 3 * limit + 20;
    const QImage red = Halves(40, 30, false, Qt::red, Qt::red);
    for (int n = 0; n < files; ++n)
        Save(red, Shown("p" + std::to_string(1000 + n) + ".png"));
    const auto images = [&]
    { return ImageList_GetImageCount(list.GetImageList(LVSIL_NORMAL)->GetSafeHandle()); };
    int most = 0;
    ShowFolder();
    // Every file's thumbnail is made and kept on disk, while few stay decoded.
    ASSERT_TRUE(PumpAppUntil(
        [&]
        {
            most = std::max(most, images());
            return WholeCacheFiles() == static_cast<size_t>(files);
        },
        240000));
    EXPECT_LE(most, limit);

    // Page by page to the end and back to the top: the items shown get their thumbnails (read again
    // from the disk for those whose picture was given up), and the count of pictures never grows.
    const auto shownHaveThumbnails = [&]
    {
        list.UpdateWindow();
        most = std::max(most, images());
        const int top = list.GetTopIndex();
        const int last = std::min(files, top + list.GetCountPerPage());
        for (int index = top; index < last; ++index)
        {
            const auto pixels = ImageOf(fs::path(std::string(list.GetItemPath(index))).filename().string());
            if (pixels.empty() || !Near(At(pixels, 50, 45), kRed, 60))
                return false;
        }
        return true;
    };
    int pages = 0;
    for (int previous = -1; list.GetTopIndex() != previous && pages <= files; ++pages)
    {
        ASSERT_TRUE(PumpAppUntil(shownHaveThumbnails, 60000)) << "page at " << list.GetTopIndex();
        previous = list.GetTopIndex();
        list.SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
    }
    EXPECT_GE(list.GetTopIndex() + list.GetCountPerPage(), files - list.GetCountPerPage());
    EXPECT_GT(pages, 3);
    list.EnsureVisible(0, FALSE);
    ASSERT_TRUE(PumpAppUntil(shownHaveThumbnails, 60000));
    EXPECT_LE(most, limit);
    EXPECT_LT(limit, files);

    // A second visit, whose jobs of items far from view only look into the cache: the last page, jumped
    // to while they run, reads its thumbnails from there.
    fs::create_directories(dir / "other");
    tagTShellItemData* other = FolderRecord(dir / "other");
    list.ShowFolder(other);
    list.ShowFolder(record);
    PumpAppUntil([] { return false; }, 50);
    list.EnsureVisible(files - 1, FALSE);
    EXPECT_TRUE(PumpAppUntil(shownHaveThumbnails, 60000)) << "page at " << list.GetTopIndex();
    EXPECT_LE(most, limit);
    list.ShowFolder(nullptr);
    FreeShellItemData(other);
}

TEST(MirrorBitmapTest, MirrorsACopyAcrossEitherAxis)
{
    void* bits = nullptr;
    HBITMAP source = testing_support::TopDownBitmap(3, 2, &bits);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (uint32_t i = 0; i < 6; ++i)
        pixels[i] = 0xFF000000u | (i + 1);
    for (const auto& [leftRight, wanted] : std::vector<std::pair<BOOL, std::vector<COLORREF>>>{
             {TRUE, {3, 2, 1, 6, 5, 4}}, {FALSE, {4, 5, 6, 1, 2, 3}}})
    {
        HBITMAP mirrored = MirrorBitmap(source, leftRight);
        ASSERT_NE(mirrored, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, mirrored);
        std::vector<COLORREF> seen;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                seen.push_back(GetPixel(dc, x, y) >> 16); // the blue channel, as RGB stores it
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(mirrored);
        EXPECT_EQ(seen, wanted) << leftRight;
    }
    EXPECT_EQ(pixels[0], 0xFF000001u) << "the source stays as it was";
    DeleteObject(source);
    EXPECT_EQ(MirrorBitmap(nullptr, TRUE), nullptr);
}
} // namespace
