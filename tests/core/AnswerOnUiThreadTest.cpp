/*
 * Tests AnswerOnUiThread, which runs a look away from the calling thread and delivers its answer
 * to a callback on the calling thread through a posted message, only while a still-there check
 * passes. HeldLook blocks each look until the test sets its promise, so the test decides when an
 * answer exists. PumpUntil pumps this thread's messages so that posted answers arrive. The cases
 * cover a normal answer, a look held past its bound whose late value goes to a separate handler,
 * and an answer dropped because its window is gone.
 */
#include "brevicam/core/FolderAnswer.h"
#include "platform/window/Afx.h"
#include "platform/window/Extras.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

/// Pumps this thread's messages until `done` or the bound.
template <typename Done> bool PumpUntil(Done done, std::chrono::milliseconds bound = 10s)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < end)
    {
        platform::window::PumpPendingMessages();
        std::this_thread::sleep_for(2ms);
    }
    // done() is checked once more after the loop, so an answer that lands on the last pass still
    // counts.
    return done();
}

/// A look that goes on only when the test lets it: a file system that does not answer until then.
struct HeldLook
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();

    std::function<std::string()> Look(std::string answer)
    {
        // Each look holds its own copy of the shared future, so any number of looks can wait on
        // one release.
        return [released = released, answer]
        {
            released.wait();
            return answer;
        };
    }
};

class AnswerOnUiThreadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_window.CreateEx(0, "STATIC", "asker", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr));
    }
    CWnd m_window;
};

TEST_F(AnswerOnUiThreadTest, TheAnswerComesAsAPostedMessageOnTheCallingThread)
{
    // The two layers tell "no call yet" (outer empty) apart from "a call that carried nothing"
    // (inner empty).
    std::optional<std::optional<std::string>> got;
    std::thread::id gotOn;
    HeldLook held;
    AnswerOnUiThread<std::string>(held.Look("found"), WhileWindowIsThere(&m_window),
                                  [&](std::optional<std::string> answer)
                                  {
                                      got = answer;
                                      gotOn = std::this_thread::get_id();
                                  });
    // Nothing is waited for: the call returned while the look is still held.
    EXPECT_FALSE(got);
    held.release.set_value();
    ASSERT_TRUE(PumpUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::optional<std::string>("found"));
    EXPECT_EQ(gotOn, std::this_thread::get_id());
}

TEST_F(AnswerOnUiThreadTest, ALookHeldPastItsBoundAnswersNothingAndHandsItsLateAnswerBack)
{
    std::optional<std::optional<std::string>> got;
    HeldLook held;
    std::promise<std::string> late;
    auto lateAnswer = late.get_future();
    AnswerOnUiThread<std::string>(
        held.Look("too late"), WhileWindowIsThere(&m_window),
        [&](std::optional<std::string> answer) { got = answer; }, 100,
        [late = std::make_shared<std::promise<std::string>>(std::move(late))](std::string value)
        { late->set_value(std::move(value)); });
    ASSERT_TRUE(PumpUntil([&] { return got.has_value(); }));
    EXPECT_FALSE(got->has_value());
    held.release.set_value();
    ASSERT_EQ(lateAnswer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(lateAnswer.get(), "too late");
}

TEST_F(AnswerOnUiThreadTest, AnAnswerForAWindowThatWentMeanwhileIsDropped)
{
    bool called = false;
    bool asked = false;
    HeldLook held;
    const StillThere there = WhileWindowIsThere(&m_window);
    AnswerOnUiThread<std::string>(
        held.Look("found"),
        [&asked, there]
        {
            asked = true;
            return there();
        },
        [&](std::optional<std::string>) { called = true; });
    m_window.DestroyWindow();
    // Another window may take the freed handle meanwhile: the answer is still not its.
    CWnd other;
    ASSERT_TRUE(other.CreateEx(0, "STATIC", "other", WS_POPUP, 0, 0, 20, 20, nullptr, nullptr));
    held.release.set_value();
    // Waiting until the check has run makes the missing call meaningful rather than merely early.
    ASSERT_TRUE(PumpUntil([&] { return asked; }));
    EXPECT_FALSE(called);
}
} // namespace
