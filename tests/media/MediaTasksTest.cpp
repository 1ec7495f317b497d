/*
 * Exercises the photo save task and the animated GIF task end to end, inside a temporary home and
 * photo folder. Each test goes through the MediaTaskTest fixture. It points HOME and
 * XDG_CONFIG_HOME into the temporary folder, sets the photo settings in g_params under its lock,
 * and makes a parent window that records the wait states the tasks post. It also swaps the GIF
 * file opener for a recorder. Photo saves run either in the background, answered through the
 * message pump, or behind the modal wait window. HeldTask subclasses keep the worker alive so that
 * timer callbacks can inspect the wait window; these callbacks reach the running test only through
 * file-scope statics.
 */
#include "brevicam/core/Params.h"
#include "brevicam/media/GIFConversionTask.h"
#include "brevicam/media/PhotoResizeTask.h"
#include "platform/image/CxImage.h"
#include "platform/win/NewFile.h"
#include "platform/window/Extras.h"
#include "platform/window/QtHost.h"
#include "platform/zorneth/Zorneth.h"
#include "tests/platform/dshow/MediaProbe.h"
#include "tests/support/TempDir.h"

#include <QImage>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
using testing_support::FilesIn;
using testing_support::Today;
namespace fs = std::filesystem;

/// The window the tasks report their modal waits to.
class ParentWnd : public CWnd
{
public:
    // Every wParam posted with WM_MODAL_TASK_STATE, in arrival order; the tests expect a 0 then a
    // 1 for each modal wait.
    std::vector<WPARAM> states;
    afx_msg LRESULT OnModalTaskState(WPARAM wParam, LPARAM)
    {
        states.push_back(wParam);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ParentWnd, CWnd)
ON_MESSAGE(WM_MODAL_TASK_STATE, OnModalTaskState)
END_MESSAGE_MAP()

/// A colour image with a different colour in each quarter, so that every frame and photo has content.
CxImage ColourImage(DWORD width, DWORD height, BYTE shade = 0)
{
    // Red rises with x, green with y, and blue is `shade` plus 120 on the right half. For example,
    // at x = 32 of width 64 red is 32*255/64 = 127. Blue wraps past 255 once shade exceeds 135,
    // which the tests' shades of at most 120 never reach.
    CxImage image;
    image.Create(width, height, 24);
    for (DWORD y = 0; y < height; ++y)
        for (DWORD x = 0; x < width; ++x)
            image.SetPixelColor(static_cast<long>(x), static_cast<long>(y),
                                RGBQUAD{static_cast<BYTE>(x * 255 / width),
                                        static_cast<BYTE>(y * 255 / height),
                                        static_cast<BYTE>(shade + (x < width / 2 ? 0 : 120)), 0});
    return image;
}

class MediaTaskTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // HOME and XDG_CONFIG_HOME are redirected before any task runs, so the GIF folder under
        // Documents lands inside the temporary folder.
        fs::create_directories(m_dir.Path() / "home");
        setenv("HOME", (m_dir.Path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir.Path() / "home" / ".config").c_str(), 1);
        m_photos = m_dir.Path() / "photos";
        fs::create_directories(m_photos);
        SetPhotoFolder(m_photos);
        {
            // The settings are written under g_params.m_cs, the same lock the tasks' workers read
            // them through. Format 3 writes JPEG and format 1 writes bitmaps, as the naming test
            // checks.
            CSingleLock lock(&g_params.m_cs, TRUE);
            g_params.m_PhotoFormat = 3;
            g_params.m_ImagesPerSecond = 3;
            g_params.m_CamMode = 0;
        }
        // Last files are kept in g_params across tests, so each test starts with none and can
        // count its own.
        g_params.ClearLastFiles();
        m_parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE, 10, 10, 600, 400,
                          nullptr, nullptr);
        // The recorder replaces the desktop opener, so written GIFs are noted in s_opened instead
        // of launched.
        CGIFConversionTask::SetFileOpener(&RecordOpened);
        // s_opened is static and outlives each fixture, so it is emptied here.
        s_opened.clear();
    }
    void TearDown() override
    {
        // Passing nullptr puts the desktop opener back; the opener test relies on this to reach
        // xdg-open through PATH.
        CGIFConversionTask::SetFileOpener(nullptr);
        // Scripted box answers are cleared so that one test's unused answers cannot reply to the
        // next test's boxes.
        platform::zorneth::ClearScriptedAnswers();
        m_parent.DestroyWindow();
    }

    static void SetPhotoFolder(const fs::path& folder)
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // The path is stored as a CString while holding g_params.m_cs.
        g_params.m_PhotoPath = folder.string().c_str();
    }
    static void RecordOpened(const CString& path) { s_opened.push_back(path.Str()); }

    /// Saves `image` as the photo click does, without a window, and handles messages until the answer has
    /// come; the picture comes back as written.
    static PhotoSaved SaveInBackground(CxImage& image, CResolution target)
    {
        // The second lambda stores the worker's answer; it runs on this thread only while messages
        // are pumped below.
        std::optional<PhotoSaved> answer;
        EXPECT_TRUE(CPhotoResizeTask::SaveInBackground(
            std::move(image), target, [] { return true; },
            [&answer](PhotoSaved saved) { answer = std::move(saved); }));
        // Messages are pumped until the answer arrives or 60 s pass. When nothing is pending the
        // loop sleeps 1 ms instead of spinning.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answer && std::chrono::steady_clock::now() < deadline)
            if (platform::window::PumpPendingMessages() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(answer.has_value()) << "the save never answered";
        if (!answer)
            return PhotoSaved();
        // The picture moves into the task and comes back through the answer, so the caller's image
        // ends as the one that was written.
        image = std::move(answer->image);
        return std::move(*answer);
    }

    /// A save behind the wait window (`modal`) or in the background: its result and the file's name.
    PhotoSaved Save(bool modal, CxImage& image, CResolution target)
    {
        // With `modal` false the call returns straight from the background path; otherwise Save
        // blocks behind the wait window, and the fields are copied from the task afterwards.
        if (!modal)
            return SaveInBackground(image, target);
        CPhotoResizeTask task(&m_parent);
        task.Save(&image, target);
        PhotoSaved saved;
        saved.result = task.GetResult();
        saved.fileName = task.GetFileName();
        saved.folderAnswered = task.FolderAnswered();
        return saved;
    }

    // Follows from the HOME redirection in SetUp; no user-dirs.dirs exists unless a test writes
    // one.
    fs::path GifFolder() const { return m_dir.Path() / "home" / "Documents" / "Tavisk webcam" / "GIF"; }
    // For example: photos/Pic-<today>-. The cases append a counter and extension such as
    // "001.jpg".
    std::string PhotoBase() const { return (m_photos / ("Pic-" + Today() + "-")).string(); }

    // Filled by RecordOpened, which is static because the opener is a plain function pointer.
    static inline std::vector<std::string> s_opened;
    testing_support::TempDir m_dir;
    fs::path m_photos;
    ParentWnd m_parent;
};

// Photo naming and format -------------------------------------------------------------------------------

struct PhotoCase
{
    const char* name;
    int format;
    std::vector<std::string> existing; // counters and extensions already in the folder, e.g. "001.bmp"
    bool grey;
    std::string expected; // counter and extension of the file written
    DWORD expectedBpp;
};

// gtest prints each parameter by its name instead of its raw bytes.
void PrintTo(const PhotoCase& c, std::ostream* os)
{
    *os << c.name;
}

class PhotoNamingTest : public MediaTaskTest, public testing::WithParamInterface<PhotoCase>
{
};

TEST_P(PhotoNamingTest, WritesTheNextFreeNameInTheChosenFormat)
{
    const PhotoCase& c = GetParam();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoFormat = c.format;
    }
    for (const std::string& e : c.existing)
        std::ofstream(PhotoBase() + e) << "x";
    CxImage image = ColourImage(64, 48);
    if (c.grey)
    {
        // Reduces to an 8-bit grey palette, which the "GreyJpegStaysGrey" case expects to survive
        // as an 8-bit JPEG.
        image.DecreaseBpp(8, false);
        image.SetGrayPalette();
        ASSERT_TRUE(image.IsGrayScale());
    }

    const PhotoSaved saved = SaveInBackground(image, CResolution(64, 48, false));

    EXPECT_EQ(saved.result, 0);
    const std::string expected = PhotoBase() + c.expected;
    EXPECT_EQ(saved.fileName.Str(), expected);
    CxImage written;
    ASSERT_TRUE(written.Load(expected.c_str())) << written.GetLastError();
    // Format 1 is the only bitmap format among the cases; every other format checked writes JPEG.
    EXPECT_EQ(written.GetType(), c.format == 1 ? CXIMAGE_FORMAT_BMP : CXIMAGE_FORMAT_JPG);
    EXPECT_EQ(written.GetWidth(), 64u);
    EXPECT_EQ(written.GetBpp(), c.expectedBpp);
    EXPECT_EQ(written.IsGrayScale(), c.grey);
    const auto last = g_params.GetLastFiles();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Str(), expected);
    // A background save posts nothing to the parent, unlike the modal path.
    EXPECT_TRUE(m_parent.states.empty()) << "a save in the background has no modal wait";
}

// The counter is the lowest one taken by neither a .bmp nor a .jpg. With 001.jpg, 002.bmp and
// 004.jpg present, "BitmapStepsOverBoth" gets 003.bmp. Files with other extensions, or with none,
// leave 001 free.
INSTANTIATE_TEST_SUITE_P(
    Photos, PhotoNamingTest,
    testing::Values(PhotoCase{"FirstJpeg", 3, {}, false, "001.jpg", 24},
                    PhotoCase{"JpegStepsOverBitmap", 3, {"001.bmp"}, false, "002.jpg", 24},
                    PhotoCase{
                        "BitmapStepsOverBoth", 1, {"001.jpg", "002.bmp", "004.jpg"}, false, "003.bmp", 24},
                    PhotoCase{"GreyJpegStaysGrey", 3, {}, true, "001.jpg", 8},
                    PhotoCase{"OtherFilesDoNotCount", 3, {"001.png", "001"}, false, "001.jpg", 24}),
    [](const testing::TestParamInfo<PhotoCase>& info) { return std::string(info.param.name); });

TEST_F(MediaTaskTest, InterpolatedSizeIsResampledBehindTheWaitWindow)
{
    CxImage image = ColourImage(160, 120);
    // Both flags start at 0 so the test can see the modal wait set them to 1 when it ends.
    g_bCaptureDlgReenable = 0;
    g_bCaptureSmallDlgReenable = 0;

    CPhotoResizeTask task(&m_parent);
    // The third CResolution argument set to true asks for resampling: 160×120 is written at
    // 320×240.
    task.Save(&image, CResolution(320, 240, true));

    EXPECT_EQ(task.GetResult(), 0);
    // One modal wait posts exactly a 0 and then a 1.
    EXPECT_EQ(m_parent.states, (std::vector<WPARAM>{0, 1}));
    EXPECT_EQ(g_bCaptureDlgReenable, 1);
    EXPECT_EQ(g_bCaptureSmallDlgReenable, 1);
    EXPECT_TRUE(m_parent.IsWindowEnabled()) << "the modal wait gives the parent back";
    EXPECT_FALSE(task.IsRunning());
    CxImage written;
    ASSERT_TRUE(written.Load(task.GetFileName().Str().c_str()));
    EXPECT_EQ(written.GetWidth(), 320u);
    EXPECT_EQ(written.GetHeight(), 240u);
}

TEST_F(MediaTaskTest, NativeSizeIsNotResampled)
{
    CxImage image = ColourImage(160, 120);
    // With the flag false the target size is ignored and the written width stays 160.
    const PhotoSaved saved = SaveInBackground(image, CResolution(320, 240, false));
    ASSERT_EQ(saved.result, 0);
    CxImage written;
    ASSERT_TRUE(written.Load(saved.fileName.Str().c_str()));
    EXPECT_EQ(written.GetWidth(), 160u);
}

class PhotoModeTest : public MediaTaskTest, public testing::WithParamInterface<int>
{
};

TEST_P(PhotoModeTest, InvalidImageWritesNothing)
{
    CxImage empty;
    // Parameter 0 saves in the background and 1 behind the wait window; both must give the same
    // result codes.
    const PhotoSaved saved = Save(GetParam() != 0, empty, CResolution(320, 240, true));
    // An empty CxImage yields -2 with no name chosen and no file written.
    EXPECT_EQ(saved.result, -2);
    EXPECT_TRUE(FilesIn(m_photos).empty());
    EXPECT_TRUE(saved.fileName.IsEmpty());
}

TEST_P(PhotoModeTest, DeclinedMissingFolderRefusesTheSave)
{
    const fs::path missing = m_dir.Path() / "gone" / "photos";
    SetPhotoFolder(missing);
    // The folder prompt is answered No; the single box asks about a folder that "does not exist".
    platform::zorneth::SetScriptedAnswers({IDNO});
    CxImage image = ColourImage(32, 32);

    const PhotoSaved saved = Save(GetParam() != 0, image, CResolution(32, 32, false));

    // Declining gives -3, creates neither folder level, and records no last file.
    EXPECT_EQ(saved.result, -3);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find("does not exist"), std::string::npos);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(g_params.GetLastFiles().empty());
}

TEST_P(PhotoModeTest, AcceptedMissingFolderIsCreatedAndUsed)
{
    const fs::path missing = m_dir.Path() / "new" / "photos";
    SetPhotoFolder(missing);
    // Answering Yes creates both missing levels and writes the first counter there.
    platform::zorneth::SetScriptedAnswers({IDYES});
    CxImage image = ColourImage(32, 32);

    const PhotoSaved saved = Save(GetParam() != 0, image, CResolution(32, 32, false));

    EXPECT_EQ(saved.result, 0);
    EXPECT_EQ(FilesIn(missing), (std::vector<std::string>{"Pic-" + Today() + "-001.jpg"}));
}

TEST_P(PhotoModeTest, WriteFailureLeavesNoFile)
{
    CxImage image = ColourImage(400, 300);
    // Files may grow to 4 KiB only: the write fails part-way with EFBIG instead of a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    // The old limit is kept so it can be restored straight after the save, before any assertion
    // can return early.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const PhotoSaved saved = Save(GetParam() != 0, image, CResolution(400, 300, false));
    // Restored before the checks, so a failed expectation does not leave the 4 KiB cap on later
    // tests.
    setrlimit(RLIMIT_FSIZE, &old);

    // A write that fails part-way gives -4 and removes the partial file.
    EXPECT_EQ(saved.result, -4);
    EXPECT_EQ(saved.fileName.Str(), PhotoBase() + "001.jpg") << "the name tried is kept for the message";
    EXPECT_TRUE(FilesIn(m_photos).empty());
    EXPECT_TRUE(g_params.GetLastFiles().empty());
}

TEST_F(MediaTaskTest, APhotoLeftBehindOnAStalledFolderNeverReplacesTheNextOne)
{
    // The first photo's write stalls right before it takes its name, as on a folder that stopped
    // answering: it is given up, and the next photo is taken meanwhile.
    std::mutex lock;
    // The hook blocks only the first placement; `held` makes every later call return at once. The
    // wait ends on `released` or after 60 s.
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    platform::SetPlaceHook(
        [&](const std::string&, const std::string&)
        {
            std::unique_lock guard(lock);
            if (held)
                return;
            held = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(60), [&] { return released; });
        });
    // The hook is cleared when the scope exits by any path, including an early ASSERT return.
    struct Unhook
    {
        ~Unhook() { platform::SetPlaceHook(nullptr); }
    } unhook;
    auto release = [&]
    {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    };

    CxImage first = ColourImage(64, 48, 0);
    const PhotoSaved firstSaved = SaveInBackground(first, CResolution(64, 48, false));
    // The first save answers -3 with folderAnswered false while its worker is still inside the
    // hook.
    EXPECT_EQ(firstSaved.result, -3) << "given up while it waited on the folder";
    EXPECT_FALSE(firstSaved.folderAnswered);
    {
        std::lock_guard guard(lock);
        ASSERT_TRUE(held);
    }

    CxImage second = ColourImage(64, 48, 100);
    // This save takes place while the first worker is still blocked, so its name is chosen first.
    const PhotoSaved secondSaved = SaveInBackground(second, CResolution(64, 48, false));
    ASSERT_EQ(secondSaved.result, 0);
    const std::string secondName = secondSaved.fileName.Str();
    // Once released, the first worker finishes its write in the background. The loop below waits
    // up to 30 s for a second Pic- file.
    release();

    // The first write ends on its own once its folder answers again.
    auto photos = [this]
    {
        std::vector<std::string> names;
        for (const std::string& name : FilesIn(m_photos))
            if (name.starts_with("Pic-"))
                names.push_back(name);
        return names;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (photos().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto files = photos();
    // Exactly two photos must exist, so neither write overwrote the other.
    ASSERT_EQ(files.size(), 2u) << "one photo took the other's place";
    std::set<int> shades;
    for (const std::string& name : files)
    {
        CxImage written;
        ASSERT_TRUE(written.Load((m_photos / name).c_str())) << name;
        shades.insert(written.GetPixelColor(4, 4).rgbRed < 60 ? 0 : 100);
        if ((m_photos / name).string() == secondName)
        {
            EXPECT_GT(written.GetPixelColor(4, 4).rgbRed, 60)
                << "the second photo keeps its name and picture";
        }
    }
    EXPECT_EQ(shades.size(), 2u) << "both pictures are kept";
    // The second photo's file is still there under the name it answered with.
    EXPECT_NE(std::find(files.begin(), files.end(), fs::path(secondName).filename().string()), files.end());
}

INSTANTIATE_TEST_SUITE_P(Modes, PhotoModeTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info)
                         { return info.param ? "BehindTheWaitWindow" : "InTheBackground"; });

/// A photo task whose work throws.
class ThrowingPhotoTask : public CPhotoResizeTask
{
public:
    using CPhotoResizeTask::CPhotoResizeTask;
    // Selects the thrown type: true throws a std::runtime_error and false throws a plain int.
    bool standard = true;

protected:
    // Replaces the task's work, so Save runs the modal wait around a worker that only throws.
    int Run() override
    {
        if (standard)
            throw std::runtime_error("broken");
        throw 42;
    }
};

TEST_F(MediaTaskTest, ExceptionInTheWorkerIsResultMinusOne)
{
    CxImage image = ColourImage(8, 8);
    for (bool standard : {true, false})
    {
        ThrowingPhotoTask task(&m_parent);
        task.standard = standard;
        task.Save(&image, CResolution(8, 8, false));
        // Both a standard exception and a non-standard one end as -1 instead of escaping Save.
        EXPECT_EQ(task.GetResult(), -1);
    }
    // Each of the two saves still posts its 0 and 1, so a throwing worker also ends its wait.
    EXPECT_EQ(m_parent.states, (std::vector<WPARAM>{0, 1, 0, 1}));
}

// Animated GIF ----------------------------------------------------------------------------------------

bool LoopsForever(const std::string& file)
{
    // Reads the whole file into memory and searches for the NETSCAPE2.0 application extension.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The 11-character tag is followed by the sub-block size byte at at+11. Requiring at+15 ≤ size
    // keeps the reads up to at+14 inside the file.
    const auto at = bytes.find("NETSCAPE2.0");
    // Sub-block of 3 bytes: 1, then the loop count (little endian), 0 = without end.
    return at != std::string::npos && at + 15 <= bytes.size() && bytes[at + 11] == 3 && bytes[at + 12] == 1 &&
           bytes[at + 13] == 0 && bytes[at + 14] == 0;
}

struct GifCase
{
    const char* name;
    int imagesPerSecond;
    DWORD width, height;
    int frames;
    int expectedDelay;
    int expectedWidth, expectedHeight;
};

void PrintTo(const GifCase& c, std::ostream* os)
{
    *os << c.name;
}

class GifTest : public MediaTaskTest, public testing::WithParamInterface<GifCase>
{
};

TEST_P(GifTest, WritesALoopingAnimationAndOpensIt)
{
    const GifCase& c = GetParam();
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        // Frames per second, from which the expected per-frame delay below is derived.
        g_params.m_ImagesPerSecond = c.imagesPerSecond;
    }
    std::vector<CxImage> frames;
    for (int i = 0; i < c.frames; ++i)
        frames.push_back(ColourImage(c.width, c.height, static_cast<BYTE>(i * 40)));

    CGIFConversionTask task(&m_parent);
    // Convert blocks behind the wait window until the GIF is written and handed to the opener.
    task.Convert(frames);

    EXPECT_EQ(m_parent.states, (std::vector<WPARAM>{0, 1}));
    const auto files = FilesIn(GifFolder());
    ASSERT_EQ(files.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the "Gif-<today>-" prefix.
    EXPECT_EQ(files[0].rfind("Gif-" + Today() + "-", 0), 0u) << files[0];
    const std::string path = (GifFolder() / files[0]).string();
    EXPECT_EQ(s_opened, (std::vector<std::string>{path}));
    const testing_support::GifProbe probe = testing_support::ProbeGif(path);
    EXPECT_EQ(probe.frames, c.frames);
    EXPECT_EQ(probe.width, c.expectedWidth);
    EXPECT_EQ(probe.height, c.expectedHeight);
    for (int d : probe.durations)
        EXPECT_EQ(d, c.expectedDelay);
    EXPECT_TRUE(LoopsForever(path));
    // The frames are still 24 bpp after Convert, so the conversion worked on copies.
    EXPECT_EQ(frames[0].GetBpp(), 24u) << "the caller's frames are copied, not changed";
}

// The expected delay is 100 divided by the rate: 3 gives 33 and 5 gives 20, while a rate of zero
// or below gives 100. Frames up to 800×480 keep their size; 1280×720 is brought to 640×480.
INSTANTIATE_TEST_SUITE_P(Gifs, GifTest,
                         testing::Values(GifCase{"ThreePerSecond", 3, 160, 120, 4, 33, 160, 120},
                                         GifCase{"ZeroRateShowsASecond", 0, 64, 48, 3, 100, 64, 48},
                                         GifCase{"NegativeRateShowsASecond", -2, 64, 48, 2, 100, 64, 48},
                                         GifCase{"WideButNotTallKeepsItsSize", 5, 800, 480, 2, 20, 800, 480},
                                         GifCase{"LargeBecomesVga", 3, 1280, 720, 2, 33, 640, 480}),
                         [](const testing::TestParamInfo<GifCase>& info)
                         { return std::string(info.param.name); });

TEST_F(MediaTaskTest, GifNamesNeverReuseACounter)
{
    // The folder exists beforehand, so both runs take the path that finds it already present.
    fs::create_directories(GifFolder());
    std::vector<CxImage> frames{ColourImage(16, 16), ColourImage(16, 16, 90)};
    CGIFConversionTask first(&m_parent);
    first.Convert(frames);
    CGIFConversionTask second(&m_parent);
    second.Convert(frames);
    const auto files = FilesIn(GifFolder());
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(s_opened.size(), 2u);
    // The names differ only in their counter, so the second GIF sorts after the first.
    EXPECT_LT(s_opened[0], s_opened[1]);
}

TEST_F(MediaTaskTest, NoFramesWriteNothingAndMakeNoFolder)
{
    CGIFConversionTask task(&m_parent);
    // With no frames nothing is written, the GIF folder is not created, and the wait still posts 0
    // then 1.
    task.Convert({});
    EXPECT_EQ(m_parent.states, (std::vector<WPARAM>{0, 1})) << "the wait ends even when the work ended first";
    EXPECT_FALSE(fs::exists(GifFolder()));
    EXPECT_TRUE(s_opened.empty());
}

TEST_F(MediaTaskTest, FailedGifIsReportedAndLeavesNoFile)
{
    // The failure box is answered OK; it must be the only box, titled with the application title
    // and styled MB_OK.
    platform::zorneth::SetScriptedAnswers({IDOK});
    // Frames of different sizes cannot make one animation.
    std::vector<CxImage> frames{ColourImage(32, 32), ColourImage(16, 16)};
    CGIFConversionTask task(&m_parent);
    task.Convert(frames);

    EXPECT_TRUE(FilesIn(GifFolder()).empty());
    EXPECT_TRUE(s_opened.empty());
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, CParams::GetAppTitle().Str());
    EXPECT_EQ(boxes[0].Style, UINT(MB_OK));
    EXPECT_TRUE(boxes[0].Text.starts_with("Unable to save the ")) << boxes[0].Text;
    // The message names the GIF file that was tried, but no file is left in the folder.
    EXPECT_NE(boxes[0].Text.find("Gif-" + Today() + "-"), std::string::npos) << boxes[0].Text;
}

// A documents folder that cannot be made: the box names the GIF folder, then the part in its way with the
// system's reason (the shortened path may hide that part), and nothing is written anywhere else.
struct UnmakeableFolderCase
{
    const char* name;
    // The two ways `documents` is made impossible to create: a read-only holder folder, or a
    // regular file at the holder path.
    bool readOnlyParent; ///< else a file stands where a folder should be
    const char* reason;
};

class GifFolderTest : public MediaTaskTest, public testing::WithParamInterface<UnmakeableFolderCase>
{
};

TEST_P(GifFolderTest, AFolderThatCannotBeMadeIsNamedWithItsReason)
{
    const UnmakeableFolderCase& c = GetParam();
    // A long name, so that the shortened path leaves out the part that failed.
    const fs::path blocked = m_dir.Path() / std::string(60, 'b') / "holder";
    if (c.readOnlyParent)
        fs::create_directories(blocked);
    else
        m_dir.WriteFile(fs::relative(blocked, m_dir.Path()).string(), "a file");
    const fs::path documents = blocked / "Documents";
    // XDG_DOCUMENTS_DIR in user-dirs.dirs moves the Documents folder under `blocked`, away from
    // the default under HOME.
    m_dir.WriteFile("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents.string() + "\"\n");
    platform::zorneth::SetScriptedAnswers({IDOK});
    bool asNobody = false;
    if (c.readOnlyParent)
    {
        fs::permissions(blocked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        // Permissions do not stop root: the work runs as nobody, on every thread, while the folder is made.
        if (geteuid() == 0)
        {
            // As the lower user, the test folder must still be traversable for the path down to
            // `blocked` to reach the permission check.
            fs::permissions(m_dir.Path(), fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add);
            // Real and effective ids both, as a user's run has them; the saved one lets the test back.
            asNobody = setresuid(65534, 65534, 0) == 0;
            ASSERT_TRUE(asNobody);
        }
    }
    CGIFConversionTask task(&m_parent);
    task.Convert({ColourImage(32, 32), ColourImage(32, 32)});
    if (asNobody)
    {
        // The saved id of 0 lets the test return to root before its assertions.
        ASSERT_EQ(setresuid(0, 0, 0), 0);
    }

    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // Built with the same CompactPath call the box uses; it must not contain `blocked`.
    const std::string folder = CParams::CompactPath((documents / "Tavisk webcam" / "GIF").c_str(), -1).Str();
    EXPECT_EQ(folder.find(blocked.string()), std::string::npos) << folder;
    EXPECT_TRUE(boxes[0].Text.starts_with("Cannot create folder " + folder + ".")) << boxes[0].Text;
    // The box ends with a blank line, then the blocking path and the system's reason for it.
    EXPECT_TRUE(boxes[0].Text.ends_with("\n\n" + blocked.string() + ": " + c.reason + ".")) << boxes[0].Text;
    // The task keeps the same text it showed, for callers that need it after Convert.
    EXPECT_EQ(task.GetFailureText().Str(), boxes[0].Text);
    EXPECT_TRUE(s_opened.empty());
    EXPECT_FALSE(fs::exists(documents));
    EXPECT_FALSE(fs::exists(GifFolder()));
}

INSTANTIATE_TEST_SUITE_P(Folders, GifFolderTest,
                         testing::Values(UnmakeableFolderCase{"FileInItsPlace", false, "Not a directory"},
                                         UnmakeableFolderCase{"ReadOnlyParent", true, "Permission denied"}),
                         [](const testing::TestParamInfo<UnmakeableFolderCase>& info)
                         { return info.param.name; });
} // namespace

namespace
{
/// A task whose work, once done, waits until the test lets it go, so that its wait window can be looked at.
/// The work is the task's own unless `work` replaces it.
template <class Task, class Dialog> class HeldTask : public Task
{
public:
    using Task::Task;
    // Joins the worker here, while `release` and `work` still exist; after this destructor the
    // worker could read destroyed members.
    ~HeldTask() override { this->JoinWorker(); }
    // Set by a timer callback on the test thread; the worker polls it every 2 ms.
    std::atomic<bool> release{false};
    Dialog* dialog = nullptr;
    std::function<int()> work;

protected:
    // Keeps the dialog the base creates, so the timer callbacks can reach its window.
    Dialog* CreateWaitDialog(IWaitableTask* task, CWnd* parent) override
    {
        dialog = Task::CreateWaitDialog(task, parent);
        return dialog;
    }
    int Run() override
    {
        // The result is computed first and returned only after release, so the wait window stays
        // up while it is inspected.
        const int result = work ? work() : Task::Run();
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return result;
    }
};

using HeldPhotoTask = HeldTask<CPhotoResizeTask, CPhotoResizeDialog>;
using HeldGifTask = HeldTask<CGIFConversionTask, CGIFWaitDialog>;

// Lets the timer callback, which only receives an id, find the running task.
HeldPhotoTask* s_held = nullptr;
std::string s_waitText;
bool s_survivedOkCancel = false;

// Runs on the modal loop of Save every 10 ms and does nothing until the wait dialog has a window.
// After the first look it kills its timer and reads the text. It then sends IDOK and IDCANCEL,
// checks that the window and the worker both survived, and releases the worker.
void CALLBACK LookAtWaitWindow(HWND, UINT, UINT_PTR id, DWORD)
{
    if (!s_held->dialog || !::IsWindow(s_held->dialog->GetSafeHwnd()))
        return;
    ::KillTimer(nullptr, id);
    const HWND wait = s_held->dialog->GetSafeHwnd();
    char text[128] = {};
    ::GetDlgItemText(wait, IDC_WAIT_TEXT, text, sizeof text);
    s_waitText = text;
    ::SendMessage(wait, WM_COMMAND, IDOK, 0);
    ::SendMessage(wait, WM_COMMAND, IDCANCEL, 0);
    s_survivedOkCancel = ::IsWindow(wait) && s_held->IsRunning();
    s_held->release = true;
}

TEST_F(MediaTaskTest, WaitWindowShowsItsTextAndIgnoresOkAndCancel)
{
    CxImage image = ColourImage(8, 8);
    // The work returns 7 at once, then is held until the callback has looked.
    HeldPhotoTask task(&m_parent);
    task.work = [] { return 7; };
    s_held = &task;
    ::SetTimer(nullptr, 0, 10, &LookAtWaitWindow);
    task.Save(&image, CResolution(8, 8, false));

    EXPECT_EQ(s_waitText, "Please wait…");
    EXPECT_TRUE(s_survivedOkCancel) << "only the end of the work closes the wait window";
    // The 7 from the work reaches GetResult through the dialog once the worker ends.
    EXPECT_EQ(task.GetResult(), 7) << "the dialog hands the work's result to its task";
    EXPECT_FALSE(task.IsRunning());
}
} // namespace

namespace
{
/// What the test saw of the wait window's animation while the GIF was made.
struct AnimationSeen
{
    // What each look saw: the control's class and visibility, whether any pixel is opaque, and
    // whether a later snapshot differs from the first one.
    std::string className;
    bool visible = false;
    bool drawn = false;
    bool changed = false;
    bool besideText = false;
    QImage first;
    int looks = 0;
};

HeldGifTask* s_heldGif = nullptr;
AnimationSeen s_animation;

// Polls the GIF wait window until its animation is seen to change. If the animation control is
// missing, or time runs out, it releases the worker anyway so Convert can still end.
void CALLBACK WatchAnimation(HWND, UINT, UINT_PTR id, DWORD)
{
    if (!s_heldGif->dialog || !::IsWindow(s_heldGif->dialog->GetSafeHwnd()))
        return;
    const HWND wait = s_heldGif->dialog->GetSafeHwnd();
    const HWND animation = ::GetDlgItem(wait, IDC_WAIT_ANIMATION);
    // Looked at every 10 ms: a clip that does not move within ten seconds never will.
    if (!animation || ++s_animation.looks > 1000)
    {
        ::KillTimer(nullptr, id);
        s_heldGif->release = true;
        return;
    }
    char name[64] = {};
    ::GetClassName(animation, name, sizeof name);
    s_animation.className = name;
    s_animation.visible = ::IsWindowVisible(animation) != FALSE;
    RECT picture{}, text{};
    ::GetWindowRect(animation, &picture);
    ::GetWindowRect(::GetDlgItem(wait, IDC_WAIT_TEXT), &text);
    // Side by side means the text's left edge is at or right of the picture's right edge.
    s_animation.besideText = text.left >= picture.right;
    const QImage now = platform::window::ClientImage(animation);
    // Drawn once any pixel of the captured client area is fully opaque; the scan stops at the
    // first such pixel.
    for (int y = 0; y < now.height() && !s_animation.drawn; ++y)
        for (int x = 0; x < now.width() && !s_animation.drawn; ++x)
            s_animation.drawn = qAlpha(now.pixel(x, y)) == 255;
    // The first snapshot is the reference; the first later snapshot that differs ends the watch
    // and releases the worker.
    if (s_animation.first.isNull())
        s_animation.first = now;
    else if (now != s_animation.first)
    {
        s_animation.changed = true;
        ::KillTimer(nullptr, id);
        s_heldGif->release = true;
    }
}

TEST_F(MediaTaskTest, GifWaitWindowPlaysItsAnimationWhileTheGifIsMade)
{
    std::vector<CxImage> frames{ColourImage(32, 32), ColourImage(32, 32, 90)};
    // No `work` is set, so the task's own conversion runs and must still write one GIF.
    HeldGifTask task(&m_parent);
    s_heldGif = &task;
    // Cleared because the static keeps the values from any earlier run.
    s_animation = AnimationSeen{};
    ::SetTimer(nullptr, 0, 10, &WatchAnimation);
    task.Convert(frames);

    EXPECT_EQ(s_animation.className, ANIMATE_CLASS);
    EXPECT_TRUE(s_animation.visible);
    EXPECT_TRUE(s_animation.drawn) << "the animation shows a picture";
    EXPECT_TRUE(s_animation.changed) << "the animation's picture never changed";
    EXPECT_TRUE(s_animation.besideText) << "the text stands right of the animation";
    EXPECT_EQ(FilesIn(GifFolder()).size(), 1u);
}
} // namespace

namespace
{
TEST_F(MediaTaskTest, WrittenGifIsHandedToTheDesktopOpener)
{
    // The desktop's opener, replaced by a script that notes what it was asked to open.
    const fs::path bin = m_dir.Path() / "bin";
    fs::create_directories(bin);
    const fs::path noted = m_dir.Path() / "opened.txt";
    // The script writes to a .part file and renames it, so the test never reads a half-written
    // path.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > '" << noted.string() << ".part'\nmv '"
                                    << noted.string() << ".part' '" << noted.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    // Drops the recorder SetUp installed, so the written GIF goes to the desktop opener found
    // through PATH.
    CGIFConversionTask::SetFileOpener(nullptr);

    std::vector<CxImage> frames{ColourImage(16, 16), ColourImage(16, 16, 90)};
    CGIFConversionTask task(&m_parent);
    task.Convert(frames);
    // PATH is restored right after Convert; the opener may still be running at that point, which
    // is why the file is polled below.
    setenv("PATH", oldPath.c_str(), 1);

    const auto files = FilesIn(GifFolder());
    ASSERT_EQ(files.size(), 1u);
    // Waits up to 1000 × 10 ms for the script to leave its note.
    for (int i = 0; i < 1000 && !fs::exists(noted); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(noted);
    std::string opened;
    std::getline(in, opened);
    EXPECT_EQ(opened, (GifFolder() / files[0]).string());
}
} // namespace
