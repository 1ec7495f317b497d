/*
 * Checks the platform layer's answers to the old operating-system and desktop-depth questions. The
 * profile can be set in code, chosen from the environment at first use, or left at its Linux
 * default. The depth comes from a fixed value, or from the primary screen when a Qt GUI
 * application exists, and otherwise enough colours are assumed. OsProfileTest saves the profile
 * when it is constructed and restores it in TearDown, so one case does not leak into the next in
 * the same process.
 */
#include "platform/ostrago/Ostrago.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

namespace
{
struct ProfileCase
{
    const char* name;
    platform::OsProfile profile;
    // Expected answers as 0 or 1; the test compares truth values only, so any nonzero answer
    // matches 1.
    int correct;
    int vista;
    int seven;
    friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
};

// Puts the profile back for the next test of the same process.
class OsProfileTest : public testing::TestWithParam<ProfileCase>
{
protected:
    void TearDown() override { platform::SetOsProfile(m_saved); }
    // Initialised when the fixture is built, before the test body changes the profile.
    platform::OsProfile m_saved = platform::GetOsProfile();
};
} // namespace

TEST(OsProfileDefaultTest, LinuxIsSupportedAndNeitherVistaNorSeven)
{
    // A profile taken from the environment overrides the default, so this test only holds without
    // it.
    if (std::getenv("BREVICAM_OS_PROFILE"))
        GTEST_SKIP() << "profile chosen from outside";
    EXPECT_NE(isOSVersionCorrect(), 0);
    EXPECT_EQ(isWindowsVista(), 0);
    EXPECT_EQ(isWindows7(), 0);
}

TEST_P(OsProfileTest, AnswersFollowTheProfile)
{
    platform::SetOsProfile(GetParam().profile);
    EXPECT_EQ(isOSVersionCorrect() != 0, GetParam().correct != 0);
    EXPECT_EQ(isWindowsVista() != 0, GetParam().vista != 0);
    EXPECT_EQ(isWindows7() != 0, GetParam().seven != 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, OsProfileTest,
                         testing::Values(ProfileCase{"Linux", platform::OsProfile::Linux, 1, 0, 0},
                                         ProfileCase{"Vista", platform::OsProfile::Vista, 1, 1, 0},
                                         ProfileCase{"Windows7", platform::OsProfile::Windows7, 1, 0, 1},
                                         ProfileCase{"Unsupported", platform::OsProfile::Unsupported, 0, 0,
                                                     0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OsProfileEnvironmentDeathTest, EnvironmentChoosesTheProfileAtFirstUse)
{
    // The threadsafe style re-runs the test program for each death test, so the child reads the
    // environment set below afresh instead of inheriting a profile already chosen.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, which has not read the environment
    setenv("BREVICAM_OS_PROFILE", "win7", 1);
    setenv("BREVICAM_DESKTOP_DEPTH", "16", 1);
    // The exit code packs both answers into one value: with a Windows 7 profile and depth 16 it is
    // 1 * 10 + 0 = 10.
    EXPECT_EXIT(std::exit(isWindows7() * 10 + IsDesktopIn16Bits()), testing::ExitedWithCode(10), "");
    setenv("BREVICAM_OS_PROFILE", "unsupported", 1);
    // Under the unsupported profile, isOSVersionCorrect answers 0.
    EXPECT_EXIT(std::exit(isOSVersionCorrect()), testing::ExitedWithCode(0), "");
    unsetenv("BREVICAM_OS_PROFILE");
    unsetenv("BREVICAM_DESKTOP_DEPTH");
}

TEST(DesktopDepthTest, FixedDepthDecides)
{
    // With a fixed depth of 16 the answer is 0, and with 24 it is nonzero.
    platform::SetDesktopDepth(16);
    EXPECT_EQ(IsDesktopIn16Bits(), 0);
    platform::SetDesktopDepth(24);
    EXPECT_NE(IsDesktopIn16Bits(), 0);
    // Sets the depth back to 0 before the later tests of this process run.
    platform::SetDesktopDepth(0);
}

TEST(DesktopDepthTest, WithoutGuiApplicationEnoughColoursAreAssumed)
{
    if (std::getenv("BREVICAM_DESKTOP_DEPTH"))
        GTEST_SKIP() << "depth fixed from outside";
    // The window layer keeps the application it made for an earlier test of the same process.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "an earlier test of this process made the application";
    // Without any application object there is no screen to ask, and the answer is nonzero.
    EXPECT_NE(IsDesktopIn16Bits(), 0);
}

TEST(DesktopDepthTest, GuiApplicationReportsItsScreen)
{
    if (std::getenv("BREVICAM_DESKTOP_DEPTH"))
        GTEST_SKIP() << "depth fixed from outside";
    int argc = 1;
    char name[] = "ostrago_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    // Nonzero exactly when the primary screen's depth is at least 24.
    EXPECT_EQ(IsDesktopIn16Bits() != 0, QGuiApplication::primaryScreen()->depth() >= 24);
}
