/*
 * Tests the overwrite prompt by running its modal loop for real and acting on it from a thread
 * timer. Ask sets s_prompt and s_act, then starts a 5 ms timer whose callback waits until the
 * prompt's window is visible, kills itself and runs the test's action, usually a simulated button
 * click that ends the loop and returns the answer. TearDown clears both globals so a later timer
 * never acts on a destroyed prompt. The last test starts the prompt from a worker thread instead
 * and finds it among the top-level windows, checking which thread shows it.
 */
#include "brevicam/media/AskOverWriteDlg.h"

#include "brevicam/core/Params.h"
#include "platform/window/Extras.h"
#include "platform/window/QtHost.h"
#include "resources/brevicam/resource.h"
#include "tests/media/WindowFinder.h"
#include "tests/support/AppLoopSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace
{
/// What a test does once the prompt is on the screen; runs on the prompt's modal loop.
std::function<void(HWND)> s_act;
// Points at the prompt on Ask's stack, and only while Ask runs.
CAskOverWriteDlg* s_prompt = nullptr;

// Fires every 5 ms from the modal loop's dispatch until the prompt is up; the timer is killed
// before acting, so the action runs only once even if it pumps messages itself.
void CALLBACK ActOnPrompt(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND window = s_prompt ? s_prompt->GetSafeHwnd() : nullptr;
    if (!window || !::IsWindowVisible(window))
        return;
    ::KillTimer(nullptr, id);
    s_act(window);
}

/// The same for a prompt the test did not make: it is found among the top-level windows.
void CALLBACK ActOnAnyPrompt(HWND, UINT, UINT_PTR id, DWORD)
{
    HWND prompt = media_test::WindowWithControl(IDC_OVERWRITE_TEXT);
    if (!prompt || !::IsWindowVisible(prompt))
        return;
    ::KillTimer(nullptr, id);
    s_act(prompt);
}

// Text longer than the buffer comes back cut off.
std::string TextOf(HWND window)
{
    char text[512] = {};
    ::GetWindowText(window, text, sizeof text);
    return text;
}

// Maps both corners of the control's screen rectangle into the dialog's client coordinates.
CRect ClientRectOf(HWND dialog, int id)
{
    CRect rect;
    ::GetWindowRect(::GetDlgItem(dialog, id), &rect);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<LPPOINT>(&rect), 2);
    return rect;
}

// Sends the notification a real button click would send, synchronously, so the dialog has handled
// it before the action returns.
void Click(HWND dialog, int id)
{
    ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                  reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

class AskOverWriteDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_parent.CreateEx(0, AfxRegisterWndClass(0), "parent", WS_POPUP | WS_VISIBLE, 10, 10, 700, 400,
                          nullptr, nullptr);
    }
    void TearDown() override
    {
        s_prompt = nullptr;
        s_act = nullptr;
        m_parent.DestroyWindow();
    }

    /// Runs the prompt for `file`, doing `act` once it shows.
    EOverwriteAnswer Ask(BOOL noCancel, const char* file, std::function<void(HWND)> act)
    {
        // The prompt lives on this stack frame, which is why s_prompt is cleared again right after
        // Ask returns.
        CAskOverWriteDlg prompt(noCancel, &m_parent);
        s_prompt = &prompt;
        s_act = std::move(act);
        ::SetTimer(nullptr, 0, 5, &ActOnPrompt);
        // Blocks in the modal loop until the action closes the prompt.
        const EOverwriteAnswer answer = prompt.Ask(file, IDS_FILE_EXISTS_OVERWRITE);
        s_prompt = nullptr;
        return answer;
    }

    CWnd m_parent;
};

struct ButtonCase
{
    int id;
    const char* caption;
    EOverwriteAnswer answer;
};

class AnswerButtonTest : public AskOverWriteDlgTest, public testing::WithParamInterface<ButtonCase>
{
};

TEST_P(AnswerButtonTest, ButtonGivesItsAnswer)
{
    const ButtonCase& c = GetParam();
    std::string caption, question;
    bool parentDisabled = false;
    const EOverwriteAnswer answer = Ask(FALSE, "holiday.jpg",
                                        [&](HWND dialog)
                                        {
                                            caption = TextOf(::GetDlgItem(dialog, c.id));
                                            question = TextOf(::GetDlgItem(dialog, IDC_OVERWRITE_TEXT));
                                            // Read while the prompt is open: a modal prompt
                                            // disables its parent.
                                            parentDisabled = !m_parent.IsWindowEnabled();
                                            Click(dialog, c.id);
                                        });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(
        question,
        "The file holiday.jpg \nalready exists in the destination folder.\nDo you want to overwrite it?");
    EXPECT_TRUE(parentDisabled) << "the prompt is modal to its parent";
    // Once the prompt closes, the parent must be enabled again.
    EXPECT_TRUE(m_parent.IsWindowEnabled());
}

// Test names use the control id, because captions hold '&' and spaces, which are not allowed in
// names.
INSTANTIATE_TEST_SUITE_P(Buttons, AnswerButtonTest,
                         testing::Values(ButtonCase{IDC_OVERWRITE_YES, "&Yes", OVERWRITE_YES},
                                         ButtonCase{IDC_OVERWRITE_YES_ALL, "Yes to &all", OVERWRITE_YES_ALL},
                                         ButtonCase{IDC_OVERWRITE_NO, "&No", OVERWRITE_NO},
                                         ButtonCase{IDC_OVERWRITE_NO_ALL, "No &to all", OVERWRITE_NO_ALL},
                                         ButtonCase{IDC_OVERWRITE_CANCEL, "Cancel", OVERWRITE_CANCEL}),
                         [](const testing::TestParamInfo<ButtonCase>& info)
                         { return "Control" + std::to_string(info.param.id); });

// Without Cancel, the four buttons are 112 by 44 at y 210 and start every 120 pixels from x 55;
// for example, the third spans x 295 to 407.
TEST_F(AskOverWriteDlgTest, WithoutCancelTheFourButtonsSpreadOut)
{
    bool cancelVisible = true;
    std::vector<CRect> placed;
    const EOverwriteAnswer answer = Ask(
        TRUE, "a.jpg",
        [&](HWND dialog)
        {
            cancelVisible = ::IsWindowVisible(::GetDlgItem(dialog, IDC_OVERWRITE_CANCEL));
            for (int id : {IDC_OVERWRITE_YES, IDC_OVERWRITE_YES_ALL, IDC_OVERWRITE_NO, IDC_OVERWRITE_NO_ALL})
                placed.push_back(ClientRectOf(dialog, id));
            Click(dialog, IDC_OVERWRITE_NO_ALL);
        });
    EXPECT_EQ(answer, OVERWRITE_NO_ALL);
    EXPECT_FALSE(cancelVisible);
    ASSERT_EQ(placed.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(placed[i], CRect(55 + 120 * i, 210, 55 + 120 * i + 112, 254)) << i;
}

// The keys are posted, not sent, so they reach the dialog through its modal loop, as real key
// presses do.
TEST_F(AskOverWriteDlgTest, EscapeAnswersCancelWithOrWithoutTheButton)
{
    for (BOOL noCancel : {FALSE, TRUE})
    {
        const EOverwriteAnswer answer = Ask(noCancel, "a.jpg",
                                            [](HWND dialog)
                                            {
                                                ::PostMessage(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
                                                ::PostMessage(dialog, WM_KEYUP, VK_ESCAPE, 0);
                                            });
        EXPECT_EQ(answer, OVERWRITE_CANCEL) << "no Cancel button: " << noCancel;
    }
}

TEST_F(AskOverWriteDlgTest, FiveButtonsFitTheDialog)
{
    CRect client;
    std::vector<CRect> placed;
    Ask(FALSE, "a.jpg",
        [&](HWND dialog)
        {
            ::GetClientRect(dialog, &client);
            for (int id : {IDC_OVERWRITE_YES, IDC_OVERWRITE_YES_ALL, IDC_OVERWRITE_NO, IDC_OVERWRITE_NO_ALL,
                           IDC_OVERWRITE_CANCEL})
                placed.push_back(ClientRectOf(dialog, id));
            Click(dialog, IDC_OVERWRITE_YES);
        });
    ASSERT_EQ(placed.size(), 5u);
    for (std::size_t i = 0; i < placed.size(); ++i)
    {
        EXPECT_EQ(placed[i].Size(), CSize(112, 44));
        EXPECT_GE(placed[i].left, 8);
        EXPECT_LE(placed[i].right, client.right - 8);
        if (i > 0)
        {
            // Strictly greater, so each pair of neighbouring buttons has at least one pixel
            // between them.
            EXPECT_GT(placed[i].left, placed[i - 1].right) << "buttons do not overlap";
        }
    }
}

// The prompt carries the product's name as its title, for the desktop and in light letters on the skin's
// dark title strip; the question stands on the light paper below it.
TEST_F(AskOverWriteDlgTest, IsTitledOnItsStripAboveTheQuestionOnPaper)
{
    std::string windowTitle;
    std::string shownTitle;
    QImage title;
    QImage background;
    CRect titleRect;
    CRect questionRect;
    Ask(FALSE, "a.jpg",
        [&](HWND dialog)
        {
            windowTitle = TextOf(dialog);
            const HWND label = ::GetDlgItem(dialog, IDC_OVERWRITE_TITLE);
            shownTitle = TextOf(label);
            titleRect = ClientRectOf(dialog, IDC_OVERWRITE_TITLE);
            questionRect = ClientRectOf(dialog, IDC_OVERWRITE_TEXT);
            ::UpdateWindow(dialog);
            platform::window::PumpPendingMessages();
            title = platform::window::ClientImage(label);
            background = platform::window::ClientImage(dialog);
            Click(dialog, IDC_OVERWRITE_YES);
        });
    const std::string product = CParams::GetAppTitle().Str();
    ASSERT_FALSE(product.empty());
    EXPECT_EQ(windowTitle, product);
    EXPECT_EQ(shownTitle, product);

    // Light letters on a dark ground: enough of each, and the letters span a word's width.
    ASSERT_FALSE(title.isNull());
    int light = 0;
    int dark = 0;
    int firstLight = title.width();
    int lastLight = -1;
    // Counts light (gray above 200) and dark (below 80) pixels and records the leftmost and
    // rightmost light columns, so the width the letters span can be checked.
    for (int y = 0; y < title.height(); ++y)
        for (int x = 0; x < title.width(); ++x)
        {
            const int level = qGray(title.pixel(x, y));
            if (level > 200)
            {
                ++light;
                firstLight = std::min(firstLight, x);
                lastLight = std::max(lastLight, x);
            }
            dark += level < 80;
        }
    EXPECT_GT(light, 60) << "no title letters";
    EXPECT_GT(dark, title.width() * title.height() / 2) << "the title does not stand on the dark strip";
    EXPECT_GT(lastLight - firstLight, 40);

    // The strip is dark behind the title and the paper light behind the whole question.
    ASSERT_FALSE(background.isNull());
    // A point 2 pixels inside the title's right edge, at mid height, must show the dark strip.
    EXPECT_LT(qGray(background.pixel(titleRect.right - 2, titleRect.CenterPoint().y)), 80);
    // All four corner pixels of the question must be light paper.
    for (const CPoint& corner : {questionRect.TopLeft(), CPoint(questionRect.right - 1, questionRect.top),
                                 CPoint(questionRect.left, questionRect.bottom - 1),
                                 CPoint(questionRect.right - 1, questionRect.bottom - 1)})
        EXPECT_GT(qGray(background.pixel(corner.x, corner.y)), 200) << corner.x << "," << corner.y;
    EXPECT_GT(questionRect.top, titleRect.bottom);
}

TEST_F(AskOverWriteDlgTest, LongFileNameIsShortenedToFitTheLine)
{
    // A name of 304 characters cannot fit on one line of the question.
    const std::string name = std::string(300, 'n') + ".jpg";
    std::string question;
    Ask(TRUE, name.c_str(),
        [&](HWND dialog)
        {
            question = TextOf(::GetDlgItem(dialog, IDC_OVERWRITE_TEXT));
            Click(dialog, IDC_OVERWRITE_YES);
        });
    // The full name must be gone and an ellipsis in its place, while the line break before the
    // rest of the question stays.
    EXPECT_EQ(question.find(name), std::string::npos);
    EXPECT_NE(question.find("..."), std::string::npos);
    EXPECT_NE(question.find("\nalready exists"), std::string::npos);
}

TEST_F(AskOverWriteDlgTest, WorkerThreadsPromptIsShownByTheInterfaceThread)
{
    std::atomic<bool> done{false};
    EOverwriteAnswer answer = OVERWRITE_CANCEL;
    DWORD promptThread = 0;
    s_act = [&](HWND prompt)
    {
        promptThread = ::GetWindowThreadProcessId(prompt, nullptr);
        Click(prompt, IDC_OVERWRITE_YES_ALL);
    };
    ::SetTimer(nullptr, 0, 5, &ActOnAnyPrompt);
    std::thread worker(
        [&]
        {
            answer = CAskOverWriteDlg::AskFromAnyThread(TRUE, &m_parent, "a.jpg", IDS_FILE_EXISTS_OVERWRITE);
            done = true;
        });
    // Pumps this thread's messages, so it can show the prompt for the worker, until the worker has
    // its answer; the result tells whether that happened.
    const bool answered = testing_support::PumpAppUntil([&] { return done.load(); });
    // Joined before the assertion, so an early return cannot leave a joinable std::thread, whose
    // destructor would call std::terminate.
    worker.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer, OVERWRITE_YES_ALL);
    // The prompt's window must belong to this test's thread, not to the worker.
    EXPECT_EQ(promptThread, ::GetCurrentThreadId());
}
} // namespace
