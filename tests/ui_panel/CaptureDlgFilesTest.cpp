#include "brevicam/media/FileOperation.h"
#include "platform/win/NewFile.h"
#include "tests/support/HeldLoader.h"
#include "tests/support/StalledMount.h"
#include "tests/ui_panel/CaptureDlgTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

// The capture panel's file actions over real folders, and its settings dialog.

using namespace capture_panel_test;

// File actions ----------------------------------------------------------------------------------------

namespace
{
using Arguments = std::vector<std::string>;

/// The panel over a folder of files with its mail stand-ins; the trash lies in the test's folder.
class PanelFilesTest : public PanelMailTest
{
protected:
    fs::path Trash() const { return m_dir.Path() / "share" / "Trash" / "files"; }

    static void WritePicture(const fs::path& path, int width, int height)
    {
        QImage picture(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x ^ y) & 0xff));
        ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));
    }

    static void WriteVideo(const fs::path& path, int seconds)
    {
        ASSERT_EQ(Output("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=15 -t " +
                         std::to_string(seconds) + " -c:v wmv2 -f asf '" + path.string() + "' 2>&1"),
                  "");
    }

    /// Presses Copy to e-mail while something the action needs is held, and tells whether the panel's thread
    /// handled its queue while it was held: `held` says when it is, `release` lets it go.
    bool EmailAnswersWhileHeld(const std::function<bool()>& held, const std::function<void()>& release)
    {
        bool answered = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout,
                         [&]
                         {
                             if (answered || !held())
                                 return;
                             answered = true;
                             release();
                         });
        poll.start();
        Command(IDC_PANEL_COPY_TO_EMAIL);
        return answered;
    }

    /// Selects exactly these files in the list.
    void Select(const std::vector<fs::path>& files)
    {
        CShellListCtrl* list = Panel().GetList();
        list->SelectAll(FALSE);
        for (const fs::path& file : files)
        {
            const int index = list->FindItem(file.c_str());
            ASSERT_GE(index, 0) << file;
            list->SetItemState(index, LVIS_SELECTED, LVIS_SELECTED);
        }
        PumpMessages(20);
    }

    /// The ffmpeg children of this process, as the converter checks see them.
    struct FfmpegProcesses
    {
        /// Those that run with the Emails folder on their command line.
        std::size_t running = 0;
        std::vector<pid_t> runningPids;
        /// Those that ended and are not reaped yet, converters and thumbnail grabs alike.
        std::vector<pid_t> ended;
    };

    /// The ffmpeg children of this process, read again and again on a thread of the test's own: a look
    /// through every process's entries takes long on a loaded machine, and the window's thread (the test's
    /// timers and waits) only takes the latest reading.
    class ChildSampler
    {
    public:
        explicit ChildSampler(std::string emails) : m_emails(std::move(emails)), m_thread([this] { Run(); })
        {
        }
        ~ChildSampler()
        {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_wake.notify_all();
            m_thread.join();
        }
        ChildSampler(const ChildSampler&) = delete;
        ChildSampler& operator=(const ChildSampler&) = delete;

        /// The latest reading (empty before the first) and how many readings there have been.
        std::pair<FfmpegProcesses, unsigned> Latest() const
        {
            std::lock_guard lock(m_mutex);
            return {m_latest, m_readings};
        }

    private:
        void Run()
        {
            std::unique_lock lock(m_mutex);
            while (!m_stop)
            {
                lock.unlock();
                FfmpegProcesses found = Read();
                lock.lock();
                m_latest = std::move(found);
                ++m_readings;
                m_wake.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_stop; });
            }
        }

        FfmpegProcesses Read() const
        {
            FfmpegProcesses found;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator("/proc", error))
            {
                const std::string stat = ReadFile(entry.path() / "stat");
                const auto close = stat.rfind(')');
                if (close == std::string::npos || stat.find("(ffmpeg)") == std::string::npos)
                    continue;
                std::istringstream rest(stat.substr(close + 2));
                std::string state;
                int parent = 0;
                rest >> state >> parent;
                if (parent != ::getpid())
                    continue;
                // A child not reaped yet has no command line left.
                const std::string command = ReadFile(entry.path() / "cmdline");
                const auto pid = static_cast<pid_t>(std::stoi(entry.path().filename().string()));
                if (state == "Z" || command.empty())
                    found.ended.push_back(pid);
                else if (command.find(m_emails) != std::string::npos)
                {
                    ++found.running;
                    found.runningPids.push_back(pid);
                }
            }
            return found;
        }

        const std::string m_emails;
        mutable std::mutex m_mutex;
        std::condition_variable m_wake;
        bool m_stop = false;
        FfmpegProcesses m_latest;
        unsigned m_readings = 0;
        std::thread m_thread;
    };

    /// The latest reading of the ffmpeg children; the first call starts the reading.
    FfmpegProcesses FfmpegChildren()
    {
        if (!m_sampler)
            m_sampler = std::make_unique<ChildSampler>(Emails().string());
        return m_sampler->Latest().first;
    }

    /// A reading begun after this call (an empty one when none came within the bound).
    FfmpegProcesses FreshFfmpegChildren()
    {
        FfmpegChildren();
        const unsigned asked = m_sampler->Latest().second;
        // The reading under way as the call came may have begun before it.
        PumpUntil([&] { return m_sampler->Latest().second > asked + 1; }, kEventLimitMs);
        return m_sampler->Latest().first;
    }

    /// Converters started by this process that run and write into the Emails folder.
    int RunningConverters() { return static_cast<int>(FfmpegChildren().running); }

    /// Converters left behind: still running, or ended and never reaped. The list's thumbnail grabs run
    /// ffmpeg too, and one that has just ended has no command line left to tell it from a converter: an
    /// ended child counts only while it stays unreaped after its owner had time to reap it.
    int LeftConverters()
    {
        const FfmpegProcesses now = FreshFfmpegChildren();
        const auto unreaped = [&]
        {
            const std::vector<pid_t> ended = FfmpegChildren().ended;
            return std::count_if(now.ended.begin(), now.ended.end(),
                                 [&](pid_t pid)
                                 { return std::find(ended.begin(), ended.end(), pid) != ended.end(); });
        };
        PumpUntil([&] { return unreaped() == 0; }, kEventLimitMs);
        return static_cast<int>(now.running + static_cast<std::size_t>(unreaped()));
    }

    std::unique_ptr<ChildSampler> m_sampler;

    /// Presses the button whose caption reads `caption` (without its mnemonic) on the modal box shown.
    static bool PressOnBox(const QString& caption)
    {
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return false;
        for (auto* button : box->findChildren<QPushButton*>())
            if (button->text().remove('&') == caption)
            {
                button->click();
                return true;
            }
        return false;
    }
};
} // namespace

TEST_F(PanelFilesTest, APhotoFolderMovedAwayAndBackIsListedAgainWhenItsTreeItemIsClicked)
{
    for (int i = 0; i < 3; ++i)
        WritePicture(m_photos / ("Pic-" + std::to_string(i) + ".jpg"), 64, 48);
    CCaptureDlg& panel = OpenOnFiles(3);
    CShellListCtrl* list = panel.GetList();
    const auto selectAllOn = [&] { return ::IsWindowEnabled(Item(IDC_PANEL_SELECT_ALL)) != FALSE; };
    ASSERT_TRUE(selectAllOn());

    const fs::path away = m_dir.Path() / "elsewhere";
    fs::rename(m_photos, away);
    ASSERT_TRUE(PumpUntil([&] { return list->GetItemCount() == 0; }, kEventLimitMs)) << "the files went";
    EXPECT_TRUE(PumpUntil([&] { return !selectAllOn(); }, kEventLimitMs)) << "nothing is left to select";
    fs::rename(away, m_photos);
    PumpMessages(300);

    // The user clicks the folder's item, which is still the tree's selected item.
    const HWND tree = Item(IDC_PANEL_TREE);
    HTREEITEM selected = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    ASSERT_NE(selected, nullptr);
    RECT label{};
    std::memcpy(&label, &selected, sizeof selected);
    ASSERT_TRUE(::SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)));
    const LPARAM at = MAKELPARAM((label.left + label.right) / 2, (label.top + label.bottom) / 2);
    ::PostMessage(tree, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessage(tree, WM_LBUTTONUP, 0, at);
    EXPECT_TRUE(PumpUntil([&] { return list->GetItemCount() == 3; }, kEventLimitMs)) << "the files came back";
    EXPECT_TRUE(PumpUntil([&] { return selectAllOn(); }, kEventLimitMs));
}

TEST_F(PanelFilesTest, DeleteAsksFirstAndTrashesOnlyTheConfirmedFiles)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        WritePicture(m_photos / name, 64, 48);
    CCaptureDlg& panel = OpenOnFiles(3);
    Select({m_photos / "a.jpg", m_photos / "b.jpg"});
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_DELETE)));

    platform::zorneth::SetScriptedAnswers({IDNO});
    Command(IDC_PANEL_DELETE);
    PumpMessages(100);
    auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Are you sure you want to delete this (these) file(s)?");
    EXPECT_EQ(boxes[0].Owner, panel.GetSafeHwnd());
    EXPECT_EQ(boxes[0].Style & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(FilesIn(m_photos).size(), 3u);
    EXPECT_FALSE(panel.m_bFileActionBusy);

    // The Delete key is the same command.
    platform::zorneth::SetScriptedAnswers({IDYES});
    ::SendMessage(panel.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(ID_EDIT_CLEAR, 1), 0);
    ASSERT_TRUE(PumpUntil([&] { return FilesIn(m_photos).size() == 1; }, kEventLimitMs));
    EXPECT_EQ(FilesIn(m_photos), std::vector<std::string>{"c.jpg"});
    std::vector<std::string> trashed = FilesIn(Trash());
    std::sort(trashed.begin(), trashed.end());
    EXPECT_EQ(trashed, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bFileActionBusy && panel.GetList()->GetItemCount() == 1; },
                          kEventLimitMs));
    EXPECT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u) << "no error";
    // The selection went with the files: nothing is left for the buttons to act on.
    auto expectNothingToActOn = [&]
    {
        EXPECT_EQ(panel.GetList()->GetSelectedCount(), 0u);
        for (int button : {IDC_PANEL_DELETE, IDC_PANEL_OPEN})
            EXPECT_FALSE(::IsWindowEnabled(Item(button))) << button;
    };
    expectNothingToActOn();
    EXPECT_TRUE(::IsWindowEnabled(Item(IDC_PANEL_SELECT_ALL))) << "c.jpg is left to select";

    // The last file too, which empties the list.
    Select({m_photos / "c.jpg"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    Command(IDC_PANEL_DELETE);
    ASSERT_TRUE(PumpUntil([&] { return !panel.m_bFileActionBusy && panel.GetList()->GetItemCount() == 0; },
                          kEventLimitMs));
    EXPECT_TRUE(FilesIn(m_photos).empty());
    expectNothingToActOn();
    EXPECT_FALSE(::IsWindowEnabled(Item(IDC_PANEL_SELECT_ALL))) << "nothing is left to select";
}

// The desktop's opener may take its time, or look at a file on a share that does not answer: Open hands the
// file over and returns at once, the window goes on, and a refusal is told when the opener gives it.
TEST_F(PanelFilesTest, OpenHandsTheFileOverWithoutWaitingAndTellsOfARefusalWhenItComes)
{
    WritePicture(m_photos / "a.jpg", 32, 32);
    OpenOnFiles(1);
    Select({m_photos / "a.jpg"});
    // The stand-in opener records what it got, waits until the test lets it go, and refuses the file.
    const fs::path got = m_dir.Path() / "opened";
    const fs::path release = m_dir.Path() / "release";
    WriteScript(Bin() / "xdg-open", "echo \"$1\" > '" + got.string() + "'\nwhile [ ! -e '" +
                                        release.string() + "' ]; do sleep 0.05; done\nexit 1\n");
    platform::zorneth::SetScriptedAnswers({IDOK});

    Command(IDC_PANEL_OPEN);
    // The opener is let go only once the press has returned: a press that waited for its answer could
    // only take it for a busy opener that accepted the file.
    ASSERT_TRUE(
        PumpUntil([&] { return ReadFile(got) == (m_photos / "a.jpg").string() + "\n"; }, kEventLimitMs));
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    std::ofstream(release) << "go";
    ASSERT_TRUE(PumpUntil([&] { return !platform::zorneth::ScriptedBoxes().empty(); }, kEventLimitMs))
        << "the refusal was not told";
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Unable to open the selected file.");
    EXPECT_EQ(boxes[0].Owner, Panel().GetSafeHwnd());
}

TEST_F(PanelFilesTest, ThePanelKeepsItsPictureWhileTheDeleteQuestionIsUp)
{
    WritePicture(m_photos / "a.jpg", 32, 32);
    OpenOnFiles(1);
    Select({m_photos / "a.jpg"});
    // What the screen shows of the panel; the thumbnail comes in its own time, so the picture is taken
    // once it is made and two looks agree.
    auto onScreen = [&]
    {
        RECT r;
        ::GetWindowRect(Panel().GetSafeHwnd(), &r);
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(r.left, r.top, r.right - r.left,
                                                                              r.bottom - r.top);
    };
    ASSERT_TRUE(PumpUntil([&] { return ShellListCtrlTestAccess::ThumbnailsDone(*Panel().GetList()); },
                          kEventLimitMs));
    QImage before = onScreen();
    ASSERT_TRUE(PumpUntil(
        [&]
        {
            PumpMessages(50);
            const QImage now = onScreen();
            const bool settled = now == before;
            before = now;
            return settled;
        },
        kEventLimitMs));
    platform::zorneth::ClearScriptedAnswers();
    // Under the question the whole panel paints again, then the screen is looked at.
    QImage during;
    QImage last;
    int same = 0;
    QRect box;
    int ticks = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!modal || !during.isNull())
                             return;
                         if (ticks++ == 0)
                         {
                             ::RedrawWindow(Panel().GetSafeHwnd(), nullptr, nullptr,
                                            RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
                             return;
                         }
                         // The repaint has ended once the screen stays the same for a few looks; a busy
                         // machine may take many.
                         const QImage now = onScreen();
                         same = now == last ? same + 1 : 0;
                         last = now;
                         if (same < 3)
                             return;
                         user.stop();
                         RECT r;
                         ::GetWindowRect(Panel().GetSafeHwnd(), &r);
                         box = modal->frameGeometry().translated(-r.left, -r.top);
                         during = now;
                         PressOnBox("No");
                     });
    user.start(20);
    Command(IDC_PANEL_DELETE);
    ASSERT_TRUE(
        PumpUntil([&] { return !during.isNull() && !QApplication::activeModalWidget(); }, kEventLimitMs));
    EXPECT_TRUE(fs::exists(m_photos / "a.jpg"));
    ASSERT_EQ(during.size(), before.size());
    int changed = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (!box.contains(x, y) && during.pixel(x, y) != before.pixel(x, y))
                ++changed;
    EXPECT_EQ(changed, 0) << "the panel around the box no longer looks as before it";
    EXPECT_LT(box.width() * box.height(), before.width() * before.height() / 2) << "the box hides little";
}

TEST_F(PanelFilesTest, FilesThatCannotBeDeletedAreReported)
{
    struct FailureCase
    {
        std::vector<std::string> names;
        const char* message;
    };
    for (const FailureCase& c : {FailureCase{{"a.jpg"}, "Unable to delete the file."},
                                 FailureCase{{"b.jpg", "c.jpg"}, "Unable to delete the files."}})
        for (const std::string& name : c.names)
            WritePicture(m_photos / name, 32, 32);
    CCaptureDlg& panel = OpenOnFiles(3);
    for (const FailureCase& c : {FailureCase{{"a.jpg"}, "Unable to delete the file."},
                                 FailureCase{{"b.jpg", "c.jpg"}, "Unable to delete the files."}})
    {
        std::vector<fs::path> files;
        for (const std::string& name : c.names)
            files.push_back(m_photos / name);
        Select(files);
        // The files go behind the list's back before it hears of it.
        for (const fs::path& file : files)
            fs::remove(file);
        platform::zorneth::SetScriptedAnswers({IDYES, IDOK});
        Command(IDC_PANEL_DELETE);
        ASSERT_TRUE(PumpUntil([&] { return platform::zorneth::ScriptedBoxes().size() == 2; }, kEventLimitMs));
        EXPECT_EQ(platform::zorneth::ScriptedBoxes()[1].Text, c.message);
        ASSERT_TRUE(PumpUntil([&] { return !panel.m_bFileActionBusy; }, kEventLimitMs));
    }
}

TEST_F(PanelFilesTest, TheFileBeingRecordedCannotBeDeletedOpenedOrCopied)
{
    CCaptureDlg& panel = OpenPanel();
    ChooseMode(IDC_PANEL_VIDEO_MODE);
    ASSERT_TRUE(PumpUntil([&] { return CaptureEnabled(); }, kEventLimitMs));
    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return panel.GetRecordStartTick() != 0; }, kEventLimitMs));
    const fs::path recording = g_params.GetCaptureFileName().GetString();
    ASSERT_TRUE(PumpUntil([&] { return panel.GetList()->FindItem(recording.c_str()) >= 0; }, kEventLimitMs));
    Select({recording});
    EXPECT_EQ(CCaptureDlgTestAccess::SelectedRecordingCount(panel), 1);
    for (int button : {IDC_PANEL_DELETE, IDC_PANEL_OPEN, IDC_PANEL_COPY_TO_FOLDER, IDC_PANEL_COPY_TO_EMAIL})
        EXPECT_FALSE(::IsWindowEnabled(Item(button))) << button;

    platform::zorneth::SetScriptedAnswers({IDYES});
    ::SendMessage(panel.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(ID_EDIT_CLEAR, 1), 0);
    Command(IDC_PANEL_DELETE);
    PumpMessages(200);
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty()) << "not even the question";
    EXPECT_TRUE(fs::exists(recording));

    Command(IDC_PANEL_CAPTURE);
    ASSERT_TRUE(PumpUntil([&] { return !m_controller->IsFinishingRecording(); }, kEventLimitMs));
    EXPECT_TRUE(fs::exists(recording));
}

TEST_F(PanelFilesTest, UnpluggingTheCameraDuringTheDeleteQuestionKeepsThePanelUntilTheDeleteEnds)
{
    WritePicture(m_photos / "a.jpg", 32, 32);
    CCaptureDlg& panel = OpenOnFiles(1);
    const HWND window = panel.GetSafeHwnd();
    Select({m_photos / "a.jpg"});
    platform::zorneth::ClearScriptedAnswers();
    // Inside the question's own loop: the camera goes, and once the panel has heard of it, Yes.
    bool unplugged = false;
    bool stillThere = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         if (!QApplication::activeModalWidget())
                             return;
                         if (!unplugged)
                         {
                             unplugged = true;
                             m_camera->Unplug();
                         }
                         else if (panel.m_nCloseRequested)
                         {
                             stillThere = ::IsWindow(window) != FALSE;
                             PressOnBox("Yes");
                         }
                     });
    user.start(20);
    Command(IDC_PANEL_DELETE);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(window); }, kEventLimitMs))
        << "the panel closes at the end";
    user.stop();
    EXPECT_TRUE(stillThere);
    EXPECT_TRUE(fs::exists(Trash() / "a.jpg"));
    EXPECT_TRUE(::IsWindowEnabled(m_dlg->GetHwnd()));
}

TEST_F(PanelFilesTest, EmailShrinksPicturesIntoJpegCopiesAndHandsThemToTheMailClient)
{
    struct SizeCase
    {
        const char* name;
        QSize source;
        QSize sent;
    };
    const std::vector<SizeCase> cases{{"wide.bmp", {1600, 900}, {640, 360}},
                                      {"large.bmp", {1600, 1200}, {640, 480}},
                                      {"tall.png", {600, 800}, {360, 480}},
                                      {"small.bmp", {640, 480}, {640, 480}}};
    std::map<std::string, std::string> before;
    for (const SizeCase& c : cases)
    {
        WritePicture(m_photos / c.name, c.source.width(), c.source.height());
        before[c.name] = ReadFile(m_photos / c.name);
    }
    CCaptureDlg& panel = OpenOnFiles(cases.size());
    EmailAll({IDYES});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "The default software detected by Windows for handling your emails is Thunder Mail. "
              "Is that correct?");
    EXPECT_EQ(boxes[0].Style & MB_TYPEMASK, static_cast<UINT>(MB_YESNOCANCEL));

    std::vector<std::string> mailed = MailedFiles();
    std::sort(mailed.begin(), mailed.end());
    std::vector<std::string> expected;
    for (const SizeCase& c : cases)
        expected.push_back((Emails() / fs::path(c.name).replace_extension(".jpg")).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(mailed, expected);
    for (const SizeCase& c : cases)
    {
        QImageReader copy(
            QString::fromStdString((Emails() / fs::path(c.name).replace_extension(".jpg")).string()));
        EXPECT_EQ(copy.format(), "jpeg") << c.name;
        EXPECT_EQ(copy.size(), c.sent) << c.name;
        EXPECT_EQ(ReadFile(m_photos / c.name), before[c.name])
            << "the source of " << c.name << " is untouched";
    }
    EXPECT_FALSE(panel.m_bFileActionBusy);
}

TEST_F(PanelFilesTest, EmailConvertsAVideoIntoASmallAviAndNeverTouchesItsSource)
{
    WriteVideo(m_photos / "clip.wmv", 2);
    const std::string before = ReadFile(m_photos / "clip.wmv");
    OpenOnFiles(1);
    Select({m_photos / "clip.wmv"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    Command(IDC_PANEL_COPY_TO_EMAIL);
    const fs::path copy = Emails() / "clip.avi";
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{copy.string()});
    EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                     copy.string() + "'"),
              "320,240");
    EXPECT_EQ(ReadFile(m_photos / "clip.wmv"), before);
    EXPECT_EQ(LeftConverters(), 0);
}

TEST_F(PanelFilesTest, AFileThatTakesTheCopysNameWhileTheVideoConvertsIsKeptAndTheCopyTakesTheNextName)
{
    // Long enough that the converter is surely seen running.
    WriteVideo(m_photos / "clip.wmv", 10);
    OpenOnFiles(1);
    Select({m_photos / "clip.wmv"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    // Another program writes the copy's name after the look at the Emails folder, while the converter runs;
    // the converter is held meanwhile, so that the file surely comes first.
    const fs::path taken = Emails() / "clip.avi";
    const std::string theirs("their own file\0\xff", 16);
    pid_t converter = 0;
    bool written = false;
    const auto stopped = [](pid_t pid)
    {
        const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
        const auto close = stat.rfind(')');
        return close == std::string::npos ? 'X' : stat[close + 2];
    };
    const bool held = EmailAnswersWhileHeld(
        [&]
        {
            const std::vector<pid_t> pids = FfmpegChildren().runningPids;
            if (pids.empty() || ::kill(pids.front(), SIGSTOP) != 0)
                return false;
            converter = pids.front();
            return true;
        },
        [&]
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs);
            char state = stopped(converter);
            while (state != 'T' && state != 'Z' && state != 'X' &&
                   std::chrono::steady_clock::now() < deadline)
                state = stopped(converter);
            if (state == 'T')
            {
                const int fd = ::open(taken.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                written = fd >= 0 &&
                          ::write(fd, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
                if (fd >= 0)
                    ::close(fd);
            }
            ::kill(converter, SIGCONT);
        });
    ASSERT_TRUE(held);
    ASSERT_TRUE(written) << "the name was free while the converter ran";

    EXPECT_EQ(ReadFile(taken), theirs) << "kept byte for byte";
    const fs::path copy = Emails() / "Copy of clip.avi";
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{copy.string()});
    EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                     copy.string() + "'"),
              "320,240");
    EXPECT_EQ(FilesIn(Emails()), (std::vector<std::string>{"Copy of clip.avi", "clip.avi"}));
    EXPECT_EQ(LeftConverters(), 0);
}

TEST_F(PanelFilesTest, FilesOfTheSameNameEachGetACopyOfTheirOwn)
{
    // Two pictures and two videos, each pair turning into copies of one name.
    WritePicture(m_photos / "a.bmp", 100, 60);
    WritePicture(m_photos / "a.png", 200, 80);
    WriteVideo(m_photos / "clip.wmv", 1);
    ASSERT_EQ(Output("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=15 -t 3 -c:v mpeg4 '" +
                     (m_photos / "clip.avi").string() + "' 2>&1"),
              "");
    OpenOnFiles(4);
    CAskOverWriteDlg::SetScriptedAnswers({OVERWRITE_YES, OVERWRITE_YES});
    EmailAll({IDYES});
    EXPECT_TRUE(CAskOverWriteDlg::ScriptedPrompts().empty()) << "no copy of the action is written over";

    const std::vector<std::string> mailed = MailedFiles();
    ASSERT_EQ(mailed.size(), 4u);
    EXPECT_EQ(std::set<std::string>(mailed.begin(), mailed.end()).size(), 4u);
    std::multiset<std::string> pictures;
    std::multiset<std::string> seconds;
    for (const std::string& file : mailed)
    {
        ASSERT_EQ(fs::path(file).parent_path(), Emails());
        if (fs::path(file).extension() == ".jpg")
        {
            const QSize size = QImageReader(QString::fromStdString(file)).size();
            pictures.insert(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        }
        else
            seconds.insert(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file +
                                  "' | awk '{printf \"%.0f\", $1}'"));
    }
    EXPECT_EQ(pictures, (std::multiset<std::string>{"100x60", "200x80"}));
    EXPECT_EQ(seconds, (std::multiset<std::string>{"1", "3"}));
}

TEST_F(PanelFilesTest, FilesBeyondWhatOneEmailTakesAreLeftOutAndTheUserIsTold)
{
    const int selected = CCaptureDlg::kMaxEmailAttachments + 2;
    for (int i = 0; i < selected; ++i)
        WritePicture(m_photos / ("p" + std::to_string(i) + ".bmp"), 8, 6);
    OpenOnFiles(static_cast<std::size_t>(selected));
    EmailAll({IDOK, IDYES});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "Only the first 256 selected files can be sent in one email. The other files "
                             "were left out.");
    EXPECT_EQ(MailedFiles().size(), static_cast<std::size_t>(CCaptureDlg::kMaxEmailAttachments));
}

TEST_F(PanelFilesTest, PicturesArePreparedBehindTheWaitWindowWhileTheProgramGoesOn)
{
    const int count = 30;
    for (int i = 0; i < count; ++i)
        WritePicture(m_photos / ("big" + std::to_string(i) + ".bmp"), 1600, 1200);
    OpenOnFiles(static_cast<std::size_t>(count));
    // The program's loop keeps running while the copies are written, with the wait window on the screen.
    bool waitShown = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     { waitShown = waitShown || media_test::ShownWindowWithControl(IDC_WAIT_ANIMATION); });
    user.start(5);
    EmailAll({IDYES});
    user.stop();
    EXPECT_TRUE(waitShown);
    const std::vector<std::string> mailed = MailedFiles();
    ASSERT_EQ(mailed.size(), static_cast<std::size_t>(count));
    for (const std::string& file : mailed)
        EXPECT_EQ(QImageReader(QString::fromStdString(file)).size(), QSize(640, 480)) << file;
}

TEST_F(PanelFilesTest, CancelAtTheMailQuestionRemovesOnlyTheCopiesTheActionWrote)
{
    // The list shows the Emails folder itself, where the user keeps a JPEG of their own.
    fs::create_directories(Emails());
    {
        CSingleLock lock(&g_params.m_cs, TRUE);
        g_params.m_PhotoPath = (Emails().string() + "/").c_str();
    }
    WritePicture(Emails() / "own.jpg", 800, 600);
    WritePicture(Emails() / "shot.bmp", 320, 240);
    const std::string own = ReadFile(Emails() / "own.jpg");
    OpenOnFiles(2);
    EmailAll({IDCANCEL});
    ASSERT_EQ(platform::zorneth::ScriptedBoxes().size(), 1u);
    PumpMessages(200);
    EXPECT_TRUE(Mails().empty());
    std::vector<std::string> left = FilesIn(Emails());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"own.jpg", "shot.bmp"}))
        << "own-Copy.jpg and shot.jpg were the action's own and are gone";
    EXPECT_EQ(ReadFile(Emails() / "own.jpg"), own);
}

TEST_F(PanelFilesTest, WithoutAMailClientTheCopiesStayAndTheNoticeSaysWhere)
{
    WriteScript(Bin() / "xdg-settings", "exit 1\n");
    WritePicture(m_photos / "a.bmp", 100, 100);
    OpenOnFiles(1);
    Select({m_photos / "a.bmp"});
    platform::zorneth::SetScriptedAnswers({IDOK});
    Command(IDC_PANEL_COPY_TO_EMAIL);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text,
              "Your file(s) has (have) been converted into a suitable format and copied to the "
              "folder \n" +
                  CParams::CompactPath(CParams::GetEmailsFolder(), 90).Str() +
                  ".\nYou can now attach it (them) manually to your email.");
    EXPECT_TRUE(fs::exists(Emails() / "a.jpg"));
    EXPECT_TRUE(Mails().empty());
}

// The Emails folder may lie on a share that stops answering, and the mail client's tool may stay until its
// message is written: the action waits for them, the panel never does.
TEST_F(PanelFilesTest, AnEmailsFolderThatStopsAnsweringHoldsTheActionButNeverThePanel)
{
    WritePicture(m_photos / "a.bmp", 320, 240);
    OpenOnFiles(1);
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), Emails());
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    Select({m_photos / "a.bmp"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    mount.Stop();
    bool answered = false;
    ASSERT_TRUE(
        mount.RunsWithin(std::chrono::seconds(30), [&]
                         { answered = EmailAnswersWhileHeld([] { return true; }, [&] { mount.Resume(); }); }))
        << "the panel waited on the stopped folder";
    EXPECT_TRUE(answered);
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{(Emails() / "a.jpg").string()});
    EXPECT_EQ(QImageReader(QString::fromStdString((source.Path() / "a.jpg").string())).size(),
              QSize(320, 240));
    EXPECT_FALSE(Panel().m_bFileActionBusy);
}

TEST_F(PanelFilesTest, ADesktopToolThatIsSlowToNameTheMailClientNeverHoldsThePanel)
{
    // xdg-settings says which program it is, then waits to be let go (it gives up after 30 s).
    const fs::path waiting = m_dir.Path() / "waiting";
    const fs::path release = m_dir.Path() / "release";
    WriteScript(Bin() / "xdg-settings",
                "echo $$ > '" + waiting.string() + ".new'\nmv '" + waiting.string() + ".new' '" +
                    waiting.string() + "'\nfor i in $(seq 600); do [ -e '" + release.string() +
                    "' ] && break; sleep 0.05; done\n" + "echo thunder-mail.desktop\n");
    // Held while that program runs; one ended or killed by its caller's bound holds nothing.
    const auto held = [&]
    {
        const std::string pid = ReadFile(waiting);
        const std::string stat =
            pid.empty() ? std::string() : ReadFile("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        const auto close = stat.rfind(") ");
        return close != std::string::npos && stat[close + 2] != 'Z';
    };
    WritePicture(m_photos / "a.bmp", 100, 100);
    OpenOnFiles(1);
    Select({m_photos / "a.bmp"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    EXPECT_TRUE(EmailAnswersWhileHeld(held, [&] { std::ofstream(release).put('\n'); }))
        << "the panel waited for the desktop's tool";
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{(Emails() / "a.jpg").string()});
}

// The transcoder library is loaded for each action and freed after it; another thread loading a plug-in
// holds the dynamic loader meanwhile, for as long as its load takes.
TEST_F(PanelFilesTest, ATranscoderLibraryWaitingForTheLoaderNeverHoldsThePanel)
{
    WritePicture(m_photos / "a.bmp", 320, 240);
    OpenOnFiles(1);
    Select({m_photos / "a.bmp"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    testing_support::HeldLoader loader;
    ASSERT_TRUE(loader.Held());
    EXPECT_TRUE(EmailAnswersWhileHeld([&] { return loader.Held(); }, [&] { loader.LetGo(); }))
        << "the panel waited for the loader";
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{(Emails() / "a.jpg").string()});
    EXPECT_FALSE(Panel().m_bFileActionBusy);
}

/// Files that cannot be converted, and a pipe among them.
class PanelUnconvertibleTest : public PanelFilesTest
{
protected:
    void WriteFiles()
    {
        WritePicture(m_photos / "a.bmp", 100, 100);
        std::string junk(5000, '\0');
        std::uint32_t state = 7;
        for (char& c : junk)
        {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        std::ofstream(m_photos / "junk.wmv", std::ios::binary) << junk;
        std::ofstream(m_photos / "empty.wmv").close();
        ASSERT_EQ(::mkfifo((m_photos / "pipe.wmv").c_str(), 0600), 0);
        OpenOnFiles(4);
    }
    static std::string PipeLeftOut()
    {
        return "These items are not files and cannot be attached to your email. They were left "
               "out:\npipe.wmv";
    }
};

TEST_F(PanelUnconvertibleTest, FilesThatCannotBeConvertedAreCopiedWhereTheNoticeSaysAndAPipeIsLeftOut)
{
    WriteScript(Bin() / "xdg-settings", "exit 1\n");
    WriteFiles();
    EmailAll({IDOK, IDOK});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, PipeLeftOut());
    EXPECT_EQ(boxes[1].Text.find("Your file(s) has (have) been converted"), 0u) << boxes[1].Text;
    EXPECT_EQ(FilesIn(Emails()), (std::vector<std::string>{"a.jpg", "empty.wmv", "junk.wmv"}));
    EXPECT_TRUE(ReadFile(Emails() / "junk.wmv") == ReadFile(m_photos / "junk.wmv")) << "copied byte for byte";
    EXPECT_EQ(fs::file_size(Emails() / "empty.wmv"), 0u);
}

TEST_F(PanelUnconvertibleTest, FilesThatCannotBeConvertedAreMailedAsTheirCopies)
{
    WriteFiles();
    EmailAll({IDOK, IDYES});
    std::vector<std::string> mailed = MailedFiles();
    std::sort(mailed.begin(), mailed.end());
    EXPECT_EQ(mailed,
              (std::vector<std::string>{(Emails() / "a.jpg").string(), (Emails() / "empty.wmv").string(),
                                        (Emails() / "junk.wmv").string()}));
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].Text, PipeLeftOut());
    EXPECT_TRUE(ReadFile(Emails() / "junk.wmv") == ReadFile(m_photos / "junk.wmv")) << "copied byte for byte";
}

namespace
{
/// Where someone else's file appears while an e-mail copy is written.
std::string g_appearAt;

/// Copies as the kernel does, after putting someone else's file under g_appearAt (once).
ssize_t AppearThenCopy(int in, int out, std::size_t size)
{
    if (!g_appearAt.empty())
    {
        std::ofstream(g_appearAt) << "theirs";
        g_appearAt.clear();
    }
    return ::copy_file_range(in, nullptr, out, nullptr, size, 0);
}
} // namespace

TEST_F(PanelUnconvertibleTest, EmailCopiesNeverReplaceAFileThatTookTheirNameAfterTheLook)
{
    WriteFiles();
    // The Emails folder had neither name when it was looked at; both are taken before the copies are whole.
    g_appearAt = (Emails() / "junk.wmv").string();
    SetCopyRangeHook(&AppearThenCopy);
    platform::SetPlaceHook(
        [](const std::string&, const std::string& target)
        {
            if (fs::path(target).filename() == "a.jpg")
                std::ofstream(target) << "theirs";
        });
    EmailAll({IDOK, IDYES});
    platform::SetPlaceHook(nullptr);
    SetCopyRangeHook(nullptr);

    EXPECT_EQ(ReadFile(Emails() / "a.jpg"), "theirs");
    EXPECT_EQ(ReadFile(Emails() / "junk.wmv"), "theirs");
    std::vector<std::string> mailed = MailedFiles();
    std::sort(mailed.begin(), mailed.end());
    EXPECT_EQ(mailed, (std::vector<std::string>{(Emails() / "Copy of a.jpg").string(),
                                                (Emails() / "Copy of junk.wmv").string(),
                                                (Emails() / "empty.wmv").string()}));
    EXPECT_EQ(QImageReader(QString::fromStdString((Emails() / "Copy of a.jpg").string())).format(), "jpeg");
    EXPECT_TRUE(ReadFile(Emails() / "Copy of junk.wmv") == ReadFile(m_photos / "junk.wmv"));
    EXPECT_TRUE(CAskOverWriteDlg::ScriptedPrompts().empty());
}

TEST_F(PanelFilesTest, WithoutTheTranscoderLibraryPicturesAreStillSent)
{
    SetTranscoderLibraryPath((m_dir.Path() / "missing" / "libkestavo.so").c_str());
    WritePicture(m_photos / "a.bmp", 100, 100);
    WriteVideo(m_photos / "clip.wmv", 1);
    OpenOnFiles(2);
    EmailAll({IDOK, IDYES});
    const auto boxes = platform::zorneth::ScriptedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Text, "Some files could not be attached to your email. The process was interrupted.");
    EXPECT_EQ(MailedFiles(), std::vector<std::string>{(Emails() / "a.jpg").string()});
}

TEST_F(PanelFilesTest, UnpluggingTheCameraDuringAConversionSendsNothingAndLeavesNoConverter)
{
    WriteVideo(m_photos / "long.wmv", 40);
    CCaptureDlg& panel = OpenOnFiles(1);
    const HWND window = panel.GetSafeHwnd();
    Select({m_photos / "long.wmv"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    bool unplugged = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         if (!unplugged && RunningConverters() > 0)
                         {
                             unplugged = true;
                             m_camera->Unplug();
                         }
                     });
    user.start(20);
    Command(IDC_PANEL_COPY_TO_EMAIL);
    user.stop();
    ASSERT_TRUE(unplugged) << "the conversion ended before the camera went";
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty()) << "no question, nothing sent";
    EXPECT_FALSE(fs::exists(Emails() / "long.avi"));
    // The converter is ended by its worker, which the panel does not wait for.
    EXPECT_TRUE(PumpUntil([&] { return LeftConverters() == 0; }, kEventLimitMs));
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(window); }, kEventLimitMs))
        << "the panel closes at the end";
    PumpMessages(200);
    EXPECT_TRUE(Mails().empty());
}

// The panel closed while a video is converted into an Emails folder that stopped answering: the panel goes
// at once, its library is freed, and the conversion ends by itself once the folder answers, leaving nothing.
TEST_F(PanelFilesTest, ClosingThePanelDuringAConversionHeldByTheEmailsFolderNeverWaitsForIt)
{
    WriteVideo(m_photos / "long.wmv", 40);
    CCaptureDlg& panel = OpenOnFiles(1);
    const HWND window = panel.GetSafeHwnd();
    testing_support::TempDir source;
    testing_support::StalledMount mount(source.Path(), Emails());
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    Select({m_photos / "long.wmv"});
    platform::zorneth::SetScriptedAnswers({IDYES});
    // What the converter writes, once it has written something.
    const auto writing = [&]
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(source.Path(), error))
            if (std::error_code sizeError; fs::file_size(entry.path(), sizeError) > 0 && !sizeError)
                return entry.path().filename();
        return fs::path();
    };
    // The folder is stopped beside the window's thread, which goes on meanwhile; then the panel is closed.
    std::thread stopper;
    std::atomic<bool> stopped = false;
    bool closed = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         if (closed)
                             return;
                         if (stopped)
                         {
                             closed = true;
                             Command(IDC_PANEL_CLOSE);
                             return;
                         }
                         if (stopper.joinable() || RunningConverters() == 0)
                             return;
                         const fs::path written = writing();
                         if (written.empty())
                             return;
                         stopper = std::thread(
                             [&, written]
                             {
                                 mount.Stop();
                                 EXPECT_TRUE(mount.WaitUntilLooksHang(Emails() / written));
                                 stopped = true;
                             });
                     });
    user.start(20);
    EXPECT_TRUE(mount.RunsWithin(std::chrono::seconds(30), [&] { Command(IDC_PANEL_COPY_TO_EMAIL); }))
        << "the panel waited for the conversion held by the folder";
    user.stop();
    if (stopper.joinable())
        stopper.join();
    ASSERT_TRUE(closed) << "the conversion ended before the panel was closed";
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(window); }, kEventLimitMs)) << "the panel is closed";

    // The converter's worker still waits on the folder, in the library the panel has freed.
    mount.Resume();
    EXPECT_TRUE(PumpUntil([&] { return FilesIn(source.Path()).empty(); }, kEventLimitMs))
        << "the conversion ends once the folder answers, and leaves nothing";
    EXPECT_EQ(LeftConverters(), 0);
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty()) << "no question, nothing sent";
    EXPECT_TRUE(Mails().empty());
}

TEST_F(PanelFilesTest, TheListShowsAWholeRowOfThumbnailsWithTheirNames)
{
    for (int i = 0; i < 3; ++i)
        WritePicture(m_photos / ("A rather long picture name " + std::to_string(i) + ".jpg"), 320, 240);
    CCaptureDlg& panel = OpenOnFiles(3);
    const HWND list = Item(IDC_PANEL_LIST);
    RECT client{};
    ::GetClientRect(list, &client);
    for (int index : {0, 1})
        for (int part : {LVIR_BOUNDS, LVIR_ICON, LVIR_LABEL})
        {
            RECT r{part, 0, 0, 0};
            ASSERT_TRUE(::SendMessage(list, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)));
            EXPECT_GE(r.top, client.top) << index << " " << part;
            EXPECT_LE(r.bottom, client.bottom) << index << " " << part;
            EXPECT_LE(r.right, client.right) << index << " " << part;
        }
    // The list lies inside the panel, above the file buttons.
    RECT listRect{};
    RECT buttons{};
    RECT window{};
    ::GetWindowRect(list, &listRect);
    ::GetWindowRect(Item(IDC_PANEL_SELECT_ALL), &buttons);
    panel.GetWindowRect(&window);
    EXPECT_LE(listRect.bottom, buttons.top);
    EXPECT_LE(buttons.bottom, window.bottom);
}

TEST_F(PanelFilesTest, TheTreeDrawsItsVerticalScrollBarWhenItsRowsExceedItsHeight)
{
    WritePicture(m_photos / "a.jpg", 64, 48);
    CCaptureDlg& panel = OpenOnFiles(1);
    const HWND tree = Item(IDC_PANEL_TREE);
    SCROLLINFO rows{sizeof rows, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(::GetScrollInfo(tree, SB_VERT, &rows));
    ASSERT_GT(rows.nMax + 1, static_cast<int>(rows.nPage)) << "the tree's rows exceed its height";

    // The skinned bar sits at the tree's right edge, as tall as the tree.
    RECT treeRect{};
    ::GetWindowRect(tree, &treeRect);
    HWND bar = nullptr;
    for (HWND child = ::GetWindow(panel.GetSafeHwnd(), GW_CHILD); child;
         child = ::GetWindow(child, GW_HWNDNEXT))
    {
        RECT r{};
        ::GetWindowRect(child, &r);
        if (r.left == treeRect.right && r.top == treeRect.top && r.bottom == treeRect.bottom)
            bar = child;
    }
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(::IsWindowVisible(bar));
    // Its arrows and box are drawn: more than the one colour of an empty window.
    EXPECT_GE(DistinctColours(controls_test::Grab(bar)), 3);
}

/// Where the settings dialog opens when its button is pressed with the program's windows at `mainAt`.
CRect CaptureDlgTest::SettingsOpenedWithMainAt(CPoint mainAt)
{
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    m_dlg->CTransparentDialogBase::MoveWindow(CRect(mainAt, main.Size()), TRUE);
    // A display change docks the panel again beside the main window.
    ::SendMessage(m_dlg->GetHwnd(), WM_DISPLAYCHANGE, 32, 0);
    EXPECT_TRUE(PumpUntil(
        [&]
        {
            CRect docked;
            Panel().GetWindowRect(&docked);
            return docked.top == mainAt.y + CCaptureDlg::kDockTopOffset;
        },
        kEventLimitMs));
    CRect seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout,
                     [&]
                     {
                         HWND settings = media_test::ShownWindowWithControl(IDC_SETTINGS_DEFAULT);
                         if (!settings)
                             return;
                         ::GetWindowRect(settings, &seen);
                         look.stop();
                         ::PostMessage(settings, WM_COMMAND, IDCANCEL, 0);
                     });
    look.start(20);
    Command(IDC_PANEL_SETTINGS);
    return seen;
}

TEST_F(CaptureDlgTest, TheSettingsDialogOpensCentredOnTheMainWindowAndInsideTheWorkArea)
{
    OpenPanel();
    CRect main;
    ::GetWindowRect(m_dlg->GetHwnd(), &main);
    CRect work;
    ::SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);

    // With room around the main window, the dialog's centre is the main window's.
    const CPoint middle(work.left + (work.Width() - main.Width()) / 2,
                        work.top + (work.Height() - main.Height()) / 2);
    const CRect centred = SettingsOpenedWithMainAt(middle);
    ASSERT_FALSE(centred.IsRectEmpty());
    ASSERT_LE(centred.Width(), work.Width());
    ASSERT_LE(centred.Height(), work.Height());
    EXPECT_NEAR(centred.CenterPoint().x, middle.x + main.Width() / 2, 1);
    EXPECT_NEAR(centred.CenterPoint().y, middle.y + main.Height() / 2, 1);

    // At the work area's corner, where the program starts, the larger dialog is pulled onto the screen.
    const CRect cornered = SettingsOpenedWithMainAt(work.TopLeft());
    EXPECT_EQ(cornered.TopLeft(), work.TopLeft());
    EXPECT_EQ(cornered.Size(), centred.Size());
}
