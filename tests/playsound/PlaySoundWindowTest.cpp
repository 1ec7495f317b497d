#include "SoundsPlaying.h"
#include "WaveBytes.h"

#include "platform/wave/MMSystem.h"
#include "platform/win/HangWatch.h"
#include "platform/window/Extras.h"
#include "platform/window/WinUser.h"
#include "tests/support/HeldLoader.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using playsound_test::SoundsPlaying;
using playsound_test::WaitFor;
using testing_support::PulseDaemon;

namespace
{
constexpr DWORD kAsync = SND_ASYNC | SND_NODEFAULT | SND_FILENAME;

// The test's thread as the window's thread, with a private server the layer has not played to yet.
class PlaySoundWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &DefWindowProc;
        wc.lpszClassName = "PlaySoundWindowTest";
        RegisterClass(&wc);
        m_window = CreateWindowEx(0, wc.lpszClassName, "sounds", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(platform::window::IsUserInterfaceThread());
    }
    void TearDown() override
    {
        PlaySoundA(nullptr, nullptr, kAsync);
        DestroyWindow(m_window);
        platform::window::PumpPendingMessages();
    }

    PulseDaemon daemon;
    testing_support::TempDir dir;
    HWND m_window = nullptr;
};
} // namespace

// The first sound a window plays (the first photo's shutter) makes the layer's connection for sounds: its
// thread's start waits for the dynamic loader, which a plug-in that loads meanwhile holds. The window's
// thread hands that start on, and the sound plays once the loader lets go.
TEST_F(PlaySoundWindowTest, TheFirstSoundNeverWaitsForALibraryThatLoads)
{
    const testing_support::WaitsFailTheTest waitsFail;
    const auto tone = dir.WriteFile("first.wav", wave_bytes::Tone(44100, 1, 44100 * 10)).string();
    testing_support::HeldLoader loader;
    ASSERT_TRUE(loader.Held());
    // Let go as soon as the watch names the hang the sound made.
    testing_support::LetGoOnHang watch(loader);
    BOOL played = FALSE;
    {
        const platform::HandlingMark handling("the shutter sound", 0);
        played = PlaySoundA(tone.c_str(), nullptr, kAsync);
    }
    const bool heldAfterSound = loader.Held();
    loader.LetGo();
    const std::vector<std::string> hangs = watch.End();
    EXPECT_TRUE(played);
    EXPECT_TRUE(heldAfterSound) << "the window's thread waited for the loader";
    EXPECT_TRUE(hangs.empty()) << hangs.front();
    EXPECT_TRUE(
        WaitFor([&] { return SoundsPlaying(daemon) == std::vector<std::string>{"first.wav"}; }, 10000))
        << daemon.Log();
}
