/*
 * Runs CParams against a real settings store. Each ParamsTest case points the registry folder,
 * HOME and XDG_CONFIG_HOME at a fresh temporary folder, reloads the store, and makes the
 * application object whose registry key the profile reads. Load and Save then run against that
 * store, and helpers read back raw values and their registry types to check persistence, clamping
 * of corrupt values, per-model camera values and login values. Further cases cover default capture
 * folders derived from HOME and user-dirs.dirs, folder creation that the start does not wait for,
 * a stalled mount, the update key, the language, the program folder, the administrator check and
 * the string table. Members of CParams are read and written under its m_cs lock throughout.
 */
#include "brevicam/core/Params.h"

#include "platform/registry/Registry.h"
#include "platform/resources/Resources.h"
#include "platform/win/BlockingScopes.h"
#include "platform/win/DetachedWork.h"
#include "platform/window/WinApp.h"
#include "platform/window/WinUser.h"
#include "platform/zorneth/Zorneth.h"
#include "resources/brevicam/resource.h"
#include "shared/exceptions/Exceptions.h"
#include "tests/support/PulseDaemon.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StalledMount.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// This is the key TypeOf opens to find the Settings values written through Profile(), so the raw
// registry types it reports belong to the values Save writes.
constexpr const char* kSettingsKey = "Software\\Tavisk\\QPX_SE\\Settings";

using testing_support::ScopedEnv;

// A fresh registry, a home of its own with an empty configuration folder, and the application's profile.
class ParamsTest : public testing::Test
{
protected:
    // Members are built in declaration order, so m_dir exists before the three ScopedEnv members
    // use its path. Moving m_dir below them would hand them a path from an unbuilt member.
    ParamsTest()
        : m_registryEnv("BREVICAM_REGISTRY_DIR", (m_dir / "registry").string()),
          m_homeEnv("HOME", Home().string()), m_configEnv("XDG_CONFIG_HOME", (m_dir / "config").string())
    {
    }
    void SetUp() override
    {
        // The home must exist before Load derives folders from it. Reload runs only after the
        // constructor has pointed the environment at this test's registry folder.
        fs::create_directories(Home());
        platform::registry::Reload();
        // The profile is the application object, so it exists only between SetUp and TearDown.
        // SetRegistryKey gives it the key under which the settings are kept.
        m_app.emplace("QPX_SE");
        m_app->SetRegistryKey("Tavisk");
    }
    void TearDown() override
    {
        // This reverses SetUp: the application object goes first, then the store is reloaded.
        m_app.reset();
        platform::registry::Reload();
    }

    fs::path Home() const { return m_dir / "home"; }
    fs::path Documents() const { return Home() / "Documents"; }
    std::string Default(const char* sub) const { return (Documents() / "Tavisk webcam" / sub).string(); }

    static DWORD TypeOf(const char* name)
    {
        HKEY key = nullptr;
        // The result is REG_NONE when the key or the value is missing, which tells a value Save
        // never wrote apart from one of the wrong type.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return REG_NONE;
        DWORD type = REG_NONE;
        DWORD size = 0;
        // Passing null data with a size pointer asks only for the type and length, not the
        // contents.
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            type = REG_NONE;
        RegCloseKey(key);
        return type;
    }
    // The defaults '<missing>' and -999 mark a value that is absent from the store.
    CString Stored(const char* name) { return Profile().GetProfileString("Settings", name, "<missing>"); }
    int StoredInt(const char* name)
    {
        return static_cast<int>(Profile().GetProfileInt("Settings", name, -999));
    }

    testing_support::TempDir m_dir;
    ScopedEnv m_registryEnv;
    ScopedEnv m_homeEnv;
    ScopedEnv m_configEnv;
    CRegistryProfile& Profile() { return *m_app; }

    std::optional<CWinApp> m_app;
    /// A default folder as a worker asks for it: the look waits for the user's folders (once a test of the
    /// process has made a window, the test's thread is the window's).
    CString DefaultFolder(int selector)
    {
        return testing_support::OnWorkerThread([&] { return m_params.GetDefaultFolder(selector); });
    }
    /// The folder check as a worker makes it, for the desktop window.
    static int CheckFolder(const CString& folder)
    {
        return testing_support::OnWorkerThread(
            [&] { return CParams::CheckFolder(::GetDesktopWindow(), folder); });
    }
    /// The test's own wait for the work the load left behind.
    static bool OwnWorkEnded()
    {
        const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
        // A blocking wait needs an allowed scope, so the test declares its own wait before waiting
        // for the detached folder work to end.
        return platform::DetachedWorkEnded(10000);
    }

    // This object is constructed with the fixture, before SetUp makes the application object; Load
    // and Save run later in each test.
    CParams m_params;
};

std::string Text(int value)
{
    return std::to_string(value);
}

// One persisted value: how to read it from the store, and its default with "{docs}" standing for the
// default capture folders' parent and "{program}" for the program's folder.
struct DefaultCase
{
    const char* name;
    std::function<std::string(CParams&)> read;
    const char* expected;
};

class ParamsDefaultTest : public ParamsTest, public testing::WithParamInterface<DefaultCase>
{
};

TEST_P(ParamsDefaultTest, LoadWithNothingStoredGivesTheDefault)
{
    m_params.Load();
    std::string expected = GetParam().expected;
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{docs}", (Documents() / "Tavisk webcam").string()},
          {"{program}", CParams::GetProgramFolder().Str()}})
    {
        // Only the first occurrence of each placeholder is replaced, which is enough because each
        // expected text holds at most one.
        if (auto at = expected.find(key); at != std::string::npos)
            expected.replace(at, key.size(), value);
    }
    // The members are read under m_cs, as every test in this file does before touching them.
    CSingleLock lock(&m_params.m_cs, TRUE);
    EXPECT_EQ(GetParam().read(m_params), expected);
}

// With an empty store, Load gives these values. Numbers are compared as decimal text made by Text,
// and the ServerAddressAndFlag case checks the sum of two fields.
INSTANTIATE_TEST_SUITE_P(
    EveryValue, ParamsDefaultTest,
    testing::Values(
        DefaultCase{"AudioEnabled", [](CParams& p) { return Text(p.m_AudioEnabled); }, "1"},
        DefaultCase{"NbSeconds", [](CParams& p) { return Text(p.m_NbSeconds); }, "3"},
        DefaultCase{"NbPictures", [](CParams& p) { return Text(p.m_NbPictures); }, "10"},
        DefaultCase{"VideoPath", [](CParams& p) { return p.m_VideoPath.Str(); }, "{docs}/Videos"},
        DefaultCase{"PhotoPath", [](CParams& p) { return p.m_PhotoPath.Str(); }, "{docs}/Photos"},
        DefaultCase{"iPodVideoPath", [](CParams& p) { return p.m_iPodVideoPath.Str(); }, "{docs}/iPod"},
        DefaultCase{"CopyToFolderPath", [](CParams& p) { return p.m_CopyToFolderPath.Str(); },
                    "{docs}/Photos"},
        DefaultCase{"PhotoFormat", [](CParams& p) { return Text(p.m_PhotoFormat); }, "3"},
        DefaultCase{"CameraSound", [](CParams& p) { return Text(p.m_CameraSound); }, "1"},
        DefaultCase{"ImagesPerSecond", [](CParams& p) { return Text(p.m_ImagesPerSecond); }, "3"},
        DefaultCase{"ResWarning", [](CParams& p) { return Text(p.m_ResWarning); }, "1"},
        DefaultCase{"BMResWarning", [](CParams& p) { return Text(p.m_BMResWarning); }, "1"},
        DefaultCase{"UpdateAtStart", [](CParams& p) { return Text(p.m_UpdateAtStart); }, "1"},
        DefaultCase{"AudioDevice", [](CParams& p) { return p.m_AudioDevice.Str(); }, ""},
        DefaultCase{"VideoDevice", [](CParams& p) { return p.m_VideoDevice.Str(); }, ""},
        DefaultCase{"SoundFile", [](CParams& p) { return p.m_SoundFile.Str(); }, "{program}/shot.wav"},
        DefaultCase{"NoUpdateIndex", [](CParams& p) { return Text(p.m_NoUpdateIndex); }, "0"},
        DefaultCase{"LastUpdateDate", [](CParams& p) { return p.m_LastUpdateDate.Str(); }, ""},
        DefaultCase{"FlickrTocken", [](CParams& p) { return p.m_FlickrTocken.Str(); }, ""},
        DefaultCase{"FlickrUserProfile", [](CParams& p) { return p.m_FlickrUserProfile.Str(); }, ""},
        DefaultCase{"VideoQuality", [](CParams& p) { return Text(p.m_VideoQuality); }, "1"},
        DefaultCase{"Codec", [](CParams& p) { return p.m_Codec.Str(); }, ""},
        DefaultCase{"ServerPort", [](CParams& p) { return Text(p.m_ServerSettings.ServerPort); }, "554"},
        DefaultCase{"CamName", [](CParams& p) { return std::string(p.m_ServerSettings.CamName); },
                    "Camera 1"},
        DefaultCase{"DateAndTime", [](CParams& p) { return Text(p.m_ServerSettings.DateAndTime); }, "1"},
        DefaultCase{"UpstreamSpeed", [](CParams& p) { return Text(p.m_ServerSettings.UpstreamSpeed); },
                    "200"},
        DefaultCase{"HTMLSkin", [](CParams& p) { return Text(p.m_ServerSettings.HTMLSkin); }, "0"},
        DefaultCase{"ServerAddressAndFlag",
                    [](CParams& p)
                    { return Text(static_cast<int>(p.m_ServerSettings.Address + p.m_ServerSettings.Flag)); },
                    "0"},
        DefaultCase{"URL", [](CParams& p) { return p.m_Login.URL.Str(); }, ""},
        DefaultCase{"Password", [](CParams& p) { return p.m_Login.Password.Str(); }, ""},
        DefaultCase{"Remember", [](CParams& p) { return Text(p.m_Login.Remember); }, "0"},
        DefaultCase{"CamMode", [](CParams& p) { return Text(p.m_CamMode); }, "0"},
        DefaultCase{"StatusCount", [](CParams& p) { return Text(p.m_StatusCount); }, "0"}),
    [](const testing::TestParamInfo<DefaultCase>& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, ConstructionValuesHoldUntilLoad)
{
    CSingleLock lock(&m_params.m_cs, TRUE);
    EXPECT_EQ(m_params.m_UpdateAtStart, 1);
    EXPECT_EQ(m_params.m_Login.Remember, 0);
    // NbPictures is 0 here but 10 after Load, and PhotoPath stays empty until Load fills it. Code
    // that reads these members before Load sees the construction values.
    EXPECT_EQ(m_params.m_NbPictures, 0);
    EXPECT_TRUE(m_params.m_PhotoPath.IsEmpty());
    EXPECT_EQ(m_params.m_hMainWnd, nullptr);
    EXPECT_EQ(m_params.m_hFullscreenWnd, nullptr);
    EXPECT_TRUE(m_params.GetLastFiles().empty());
}

TEST_F(ParamsTest, SavedValuesLoadBackWithTheirRegistryTypes)
{
    // Load runs first, so any field not set below still holds its loaded default when Save runs.
    m_params.Load();
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_AudioEnabled = 0;
        m_params.m_NbSeconds = 9;
        m_params.m_NbPictures = 25;
        m_params.m_PhotoPath = "/srv/photos/Été 2024";
        m_params.m_VideoPath = "/srv/videos";
        m_params.m_iPodVideoPath = "/srv/ipod";
        m_params.m_CopyToFolderPath = "/srv/copies/";
        m_params.m_PhotoFormat = 1;
        m_params.m_CameraSound = 0;
        m_params.m_ImagesPerSecond = 7;
        m_params.m_ResWarning = 0;
        m_params.m_BMResWarning = 0;
        m_params.m_UpdateAtStart = 0;
        m_params.m_AudioDevice = "Webcam Microphone";
        m_params.m_VideoDevice = "Virtual Camera";
        m_params.m_SoundFile = "/usr/share/sounds/click.wav";
        m_params.m_NoUpdateIndex = 4;
        m_params.m_LastUpdateDate = "20240131";
        m_params.m_FlickrTocken = "token";
        m_params.m_FlickrUserProfile = "profile";
        m_params.m_VideoQuality = 2;
        m_params.m_Codec = "Some Codec";
        m_params.m_ServerSettings.ServerPort = 8554;
        m_params.m_ServerSettings.HTMLSkin = 2;
        // CamName is a fixed char array, so it is filled with CopyTruncated instead of assigned,
        // with 33 passed as the size.
        platform::CopyTruncated(m_params.m_ServerSettings.CamName, 33, "Hall");
        m_params.m_ServerSettings.DateAndTime = false;
        m_params.m_ServerSettings.UpstreamSpeed = 512;
    }
    m_params.Save();

    // Numbers and flags are stored as REG_DWORD and texts as REG_SZ. ParamsCorruptValueTest relies
    // on this to read each value back the right way.
    for (const char* name : {"AudioEnabled", "NbPictures", "ImagesPerSecond", "ServerPort", "DateAndTime"})
        EXPECT_EQ(TypeOf(name), REG_DWORD) << name;
    for (const char* name : {"PhotoPath", "CamName", "LastUpdateDate", "Codec"})
        EXPECT_EQ(TypeOf(name), REG_SZ) << name;

    // Reload re-reads the store and a fresh CParams loads it, so the checks see what was written
    // rather than what stayed in memory.
    platform::registry::Reload();
    CParams loaded;
    loaded.Load();
    CSingleLock lock(&loaded.m_cs, TRUE);
    EXPECT_EQ(loaded.m_AudioEnabled, 0);
    EXPECT_EQ(loaded.m_NbSeconds, 9);
    EXPECT_EQ(loaded.m_NbPictures, 25);
    EXPECT_EQ(loaded.m_PhotoPath, "/srv/photos/Été 2024");
    EXPECT_EQ(loaded.m_VideoPath, "/srv/videos");
    EXPECT_EQ(loaded.m_iPodVideoPath, "/srv/ipod");
    EXPECT_EQ(loaded.m_CopyToFolderPath, "/srv/copies/");
    EXPECT_EQ(loaded.m_PhotoFormat, 1);
    EXPECT_EQ(loaded.m_CameraSound, 0);
    EXPECT_EQ(loaded.m_ImagesPerSecond, 7);
    EXPECT_EQ(loaded.m_ResWarning, 0);
    EXPECT_EQ(loaded.m_BMResWarning, 0);
    EXPECT_EQ(loaded.m_UpdateAtStart, 0);
    EXPECT_EQ(loaded.m_AudioDevice, "Webcam Microphone");
    EXPECT_EQ(loaded.m_VideoDevice, "Virtual Camera");
    EXPECT_EQ(loaded.m_SoundFile, "/usr/share/sounds/click.wav");
    EXPECT_EQ(loaded.m_NoUpdateIndex, 4);
    EXPECT_EQ(loaded.m_LastUpdateDate, "20240131");
    EXPECT_EQ(loaded.m_FlickrTocken, "token");
    EXPECT_EQ(loaded.m_FlickrUserProfile, "profile");
    EXPECT_EQ(loaded.m_VideoQuality, 2);
    EXPECT_EQ(loaded.m_Codec, "Some Codec");
    // The encoder name is checked as Load leaves it for the codec text stored above.
    EXPECT_EQ(loaded.GetVideoEncoder(), "WMVideo8 Encoder DMO");
    EXPECT_EQ(loaded.m_ServerSettings.ServerPort, 8554);
    EXPECT_EQ(loaded.m_ServerSettings.HTMLSkin, 2);
    EXPECT_STREQ(loaded.m_ServerSettings.CamName, "Hall");
    EXPECT_FALSE(loaded.m_ServerSettings.DateAndTime);
    EXPECT_EQ(loaded.m_ServerSettings.UpstreamSpeed, 512);
}

// A stored value, the value Load makes of it, and the value the next Save stores.
struct CorruptCase
{
    const char* name;
    std::function<void(CRegistryProfile&)> store;
    std::function<std::string(CParams&)> read;
    const char* loaded;
    const char* value;   // the registry value Save rewrites
    const char* resaved; // its text after Save
};

class ParamsCorruptValueTest : public ParamsTest, public testing::WithParamInterface<CorruptCase>
{
};

TEST_P(ParamsCorruptValueTest, LoadPutsItRightAndSaveStoresTheRightValue)
{
    GetParam().store(Profile());
    m_params.Load();
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        EXPECT_EQ(GetParam().read(m_params), GetParam().loaded);
    }
    m_params.Save();
    // Save may rewrite a value under a type other than the one it was stored with, as
    // PhotoFormatAsText shows, so the reader is chosen by the type found after Save.
    const DWORD type = TypeOf(GetParam().value);
    const std::string stored =
        type == REG_DWORD ? Text(StoredInt(GetParam().value)) : Stored(GetParam().value).Str();
    EXPECT_EQ(stored, GetParam().resaved);
}

auto StoreInt(const char* name, int value)
{
    // The lambdas capture by value because they outlive this call and run later inside the test.
    // The names passed in are string literals.
    return [=](CRegistryProfile& p) { p.WriteProfileInt("Settings", name, value); };
}
auto StoreText(const char* name, const char* value)
{
    return [=](CRegistryProfile& p) { p.WriteProfileString("Settings", name, value); };
}

// Each case pins one repair. PhotoFormat 2 loads as 3 while 1 stays, and the text '1' counts as
// missing. ImagesPerSecond and NbPictures below 1 fall back to 3 and 10. ServerPort keeps its low
// 16 bits: 70000 − 65536 = 4464, and UpstreamSpeed 65537 gives 1 the same way. DateAndTime 5
// becomes 1. CamName keeps 32 bytes. In the last case 31 bytes plus a two-byte letter would make
// 33, so the letter is dropped whole instead of being split. Save then stores the repaired value.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, ParamsCorruptValueTest,
    testing::Values(
        CorruptCase{"PhotoFormat2", StoreInt("PhotoFormat", 2),
                    [](CParams& p) { return Text(p.m_PhotoFormat); }, "3", "PhotoFormat", "3"},
        CorruptCase{"PhotoFormat1Stays", StoreInt("PhotoFormat", 1),
                    [](CParams& p) { return Text(p.m_PhotoFormat); }, "1", "PhotoFormat", "1"},
        CorruptCase{"PhotoFormatAsText", StoreText("PhotoFormat", "1"),
                    [](CParams& p) { return Text(p.m_PhotoFormat); }, "3", "PhotoFormat", "3"},
        CorruptCase{"ImagesPerSecondZero", StoreInt("ImagesPerSecond", 0),
                    [](CParams& p) { return Text(p.m_ImagesPerSecond); }, "3", "ImagesPerSecond", "3"},
        CorruptCase{"ImagesPerSecondNegative", StoreInt("ImagesPerSecond", -4),
                    [](CParams& p) { return Text(p.m_ImagesPerSecond); }, "3", "ImagesPerSecond", "3"},
        CorruptCase{"ImagesPerSecondFiveStays", StoreInt("ImagesPerSecond", 5),
                    [](CParams& p) { return Text(p.m_ImagesPerSecond); }, "5", "ImagesPerSecond", "5"},
        CorruptCase{"NbPicturesZero", StoreInt("NbPictures", 0),
                    [](CParams& p) { return Text(p.m_NbPictures); }, "10", "NbPictures", "10"},
        CorruptCase{"NbPicturesNegative", StoreInt("NbPictures", -1),
                    [](CParams& p) { return Text(p.m_NbPictures); }, "10", "NbPictures", "10"},
        CorruptCase{"ServerPortOver16Bits", StoreInt("ServerPort", 70000),
                    [](CParams& p) { return Text(p.m_ServerSettings.ServerPort); }, "4464", "ServerPort",
                    "4464"},
        CorruptCase{"UpstreamSpeedOver16Bits", StoreInt("UpstreamSpeed", 65537),
                    [](CParams& p) { return Text(p.m_ServerSettings.UpstreamSpeed); }, "1", "UpstreamSpeed",
                    "1"},
        CorruptCase{"DateAndTimeFive", StoreInt("DateAndTime", 5),
                    [](CParams& p) { return Text(p.m_ServerSettings.DateAndTime); }, "1", "DateAndTime", "1"},
        CorruptCase{"CamNameOf40Characters", StoreText("CamName", "0123456789012345678901234567890123456789"),
                    [](CParams& p) { return std::string(p.m_ServerSettings.CamName); },
                    "01234567890123456789012345678901", "CamName", "01234567890123456789012345678901"},
        // 31 ASCII bytes and a two-byte letter: the letter does not fit whole and goes.
        CorruptCase{"CamNameCutBetweenCharacters", StoreText("CamName", "0123456789012345678901234567890é"),
                    [](CParams& p) { return std::string(p.m_ServerSettings.CamName); },
                    "0123456789012345678901234567890", "CamName", "0123456789012345678901234567890"}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, CopyToFolderPathDefaultsToTheStoredPhotoPath)
{
    // Only PhotoPath is stored. With no CopyToFolderPath of its own in the store, Load takes the
    // photo folder for it.
    Profile().WriteProfileString("Settings", "PhotoPath", "/srv/Pics");
    m_params.Load();
    CSingleLock lock(&m_params.m_cs, TRUE);
    EXPECT_EQ(m_params.m_CopyToFolderPath, "/srv/Pics");
}

TEST_F(ParamsTest, PerModelValuesAreReadAndWrittenForThatModelOnly)
{
    Profile().WriteProfileString("Settings", "VideoResolution_12", "1280 x 720");
    Profile().WriteProfileString("Settings", "PhotoResolution_12", "1600 x 1200");
    Profile().WriteProfileInt("Settings", "CamMode_12", 2);

    // Nothing is stored for model 7, so its resolutions fall back to 640 x 480 and its mode to 0.
    m_params.LoadCameraSettings("7");
    EXPECT_EQ(m_params.GetVideoResolution(), "640 x 480");
    EXPECT_EQ(m_params.GetPhotoResolution(), "640 x 480");
    EXPECT_EQ(m_params.GetCamMode(), 0);

    // Per-model values carry a '_<model>' suffix, so loading model 12 reads the three values
    // stored above.
    m_params.LoadCameraSettings("12");
    EXPECT_EQ(m_params.GetVideoResolution(), "1280 x 720");
    EXPECT_EQ(m_params.GetPhotoResolution(), "1600 x 1200");
    EXPECT_EQ(m_params.GetCamMode(), 2);

    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_VideoResolution = "800 x 600";
    }
    m_params.SetCamMode(3);
    // SaveCameraSettings writes whatever is in memory under the given model. The photo resolution
    // loaded for model 12 goes to model 7 unchanged, and model 12's own values stay as they were.
    m_params.SaveCameraSettings("7");
    EXPECT_EQ(Stored("VideoResolution_7"), "800 x 600");
    EXPECT_EQ(Stored("PhotoResolution_7"), "1600 x 1200");
    EXPECT_EQ(StoredInt("CamMode_7"), 3);
    EXPECT_EQ(Stored("VideoResolution_12"), "1280 x 720");
    EXPECT_EQ(StoredInt("CamMode_12"), 2);

    // Save leaves the per-model values alone.
    m_params.SetCamMode(1);
    // Save writes only the general values, so CamMode_7 keeps 3 even though the mode in memory is
    // now 1.
    m_params.Save();
    EXPECT_EQ(StoredInt("CamMode_7"), 3);
}

TEST_F(ParamsTest, CaptureModeOutsideItsRangeLoadsAsPhoto)
{
    for (int stored : {-1, 4, 1000})
    {
        Profile().WriteProfileInt("Settings", "CamMode_5", stored);
        // Setting mode 2 first shows that the 0 comes from the load and not from an earlier value.
        m_params.SetCamMode(2);
        m_params.LoadCameraSettings("5");
        EXPECT_EQ(m_params.GetCamMode(), 0) << stored;
    }
    // 3 lies inside the range, so it loads as stored.
    Profile().WriteProfileInt("Settings", "CamMode_5", 3);
    m_params.LoadCameraSettings("5");
    EXPECT_EQ(m_params.GetCamMode(), 3);
}

TEST_F(ParamsTest, LoginValuesAreWrittenOnlyWhileRemembered)
{
    Profile().WriteProfileString("Settings", "URL", "rtsp://old");
    Profile().WriteProfileString("Settings", "User", "old user");
    m_params.Load();
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_Login.URL = "rtsp://new";
        m_params.m_Login.User = "new user";
        m_params.m_Login.GUID = "guid";
        m_params.m_Login.Password = "secret";
    }
    // While Remember is 0, Save leaves the stored URL and User untouched and writes neither
    // Password nor Remember.
    m_params.Save();
    EXPECT_EQ(Stored("URL"), "rtsp://old");
    EXPECT_EQ(Stored("User"), "old user");
    EXPECT_EQ(Stored("Password"), "<missing>");
    EXPECT_EQ(Stored("Remember"), "<missing>");

    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_Login.Remember = 1;
    }
    // Once Remember is 1, every login field is written, Remember included.
    m_params.Save();
    EXPECT_EQ(Stored("URL"), "rtsp://new");
    EXPECT_EQ(Stored("GUID"), "guid");
    EXPECT_EQ(Stored("User"), "new user");
    EXPECT_EQ(Stored("Password"), "secret");
    EXPECT_EQ(StoredInt("Remember"), 1);
}

// How often the settings file was saved while `action` ran: each save writes a file under a name of its
// own and renames it over the settings file. The kernel may merge moves onto one name into one event,
// never moves from different names.
int SettingsFileSaves(const fs::path& folder, const std::function<void()>& action)
{
    // The folder must exist before a watch can be added to it.
    fs::create_directories(folder);
    // The watch is non-blocking, so the read loop ends with -1 once the queued events are used up
    // instead of waiting for more.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // Each save puts a whole new file in place under the settings file's name.
    EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
    // The watch is in place before the action runs, so every rename the action causes is queued.
    action();
    int saves = 0;
    // Events vary in length: each header is followed by len bytes of name. The buffer is therefore
    // aligned for the header, and the cursor steps over both.
    alignas(inotify_event) char buffer[4096];
    ssize_t length = 0;
    while ((length = ::read(watch, buffer, sizeof buffer)) > 0)
        for (const char* at = buffer; at < buffer + length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // Only moves onto the settings file count; other names in the folder are skipped.
            if (event->len > 0 && std::string(event->name) == "HKCU.json")
                ++saves;
            at += sizeof(inotify_event) + event->len;
        }
    ::close(watch);
    return saves;
}

TEST_F(ParamsTest, EachSaveWritesTheSettingsFileOnce)
{
    m_params.Load();
    // Loading camera settings for model 5 gives SaveCameraSettings the model whose CamMode_5 is
    // checked below.
    m_params.LoadCameraSettings("5");
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_Login.Remember = 1;
        m_params.m_NbPictures = 12;
        m_params.m_CamMode = 2;
    }
    const fs::path folder = m_dir / "registry";
    // A Save that wrote the file once per value would show many moves; exactly one is expected for
    // each call.
    EXPECT_EQ(SettingsFileSaves(folder, [&] { m_params.Save(); }), 1);
    EXPECT_EQ(SettingsFileSaves(folder, [&] { m_params.SaveCameraSettings("5"); }), 1);
    // Reload reads the file back, so the three values are checked from disk.
    platform::registry::Reload();
    EXPECT_EQ(StoredInt("NbPictures"), 12);
    EXPECT_EQ(StoredInt("Remember"), 1);
    EXPECT_EQ(StoredInt("CamMode_5"), 2);
}

TEST_F(ParamsTest, WithoutAProfileLoadGivesDefaultsAndSaveWritesNothing)
{
    Profile().WriteProfileInt("Settings", "NbPictures", 42);
    // Before the application object has its registry key, and when there is no application object.
    Profile().SetRegistryKey(nullptr);
    for (int round = 0; round < 2; ++round)
    {
        m_params.Load();
        {
            CSingleLock lock(&m_params.m_cs, TRUE);
            EXPECT_EQ(m_params.m_NbPictures, 10);
            m_params.m_NbPictures = 5;
        }
        m_params.Save();
        // In the second round this resets an optional that is already empty, which does nothing.
        m_app.reset();
    }
    // With the key restored, the store still holds 42, which shows that neither Save wrote
    // NbPictures.
    m_app.emplace("QPX_SE");
    m_app->SetRegistryKey("Tavisk");
    EXPECT_EQ(StoredInt("NbPictures"), 42);
}

TEST_F(ParamsTest, LoadCreatesTheDefaultFoldersWhateverFoldersAreChosen)
{
    // The chosen photo folder is recorded but never created; only the default folders are made.
    Profile().WriteProfileString("Settings", "PhotoPath", (m_dir / "chosen").c_str());
    m_params.Load();
    // They are made on a worker that the start does not wait for.
    ASSERT_TRUE(OwnWorkEnded());
    // Photos, Videos, GIF and Emails are made but the kPathIPod folder is not, and GetPhotoPath
    // returns the chosen path with a trailing slash.
    for (const char* sub : {"Photos", "Videos", "GIF", "Emails"})
        EXPECT_TRUE(fs::is_directory(Default(sub))) << sub;
    EXPECT_FALSE(fs::exists(Default("iPod")));
    EXPECT_FALSE(fs::exists(m_dir / "chosen"));
    EXPECT_EQ(m_params.GetPhotoPath(), (m_dir / "chosen").string() + "/");
}

TEST_F(ParamsTest, SelectPathResetsTheFolderAndCreatesIt)
{
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_iPodVideoPath = "/elsewhere";
        m_params.m_VideoPath = "/elsewhere";
    }
    // Each call replaces the member with its default folder and creates that folder, whatever
    // value the member held before.
    m_params.SelectPath(CParams::kPathIPod);
    m_params.SelectPath(CParams::kPathVideos);
    CSingleLock lock(&m_params.m_cs, TRUE);
    EXPECT_EQ(m_params.m_iPodVideoPath, Default("iPod"));
    EXPECT_EQ(m_params.m_VideoPath, Default("Videos"));
    EXPECT_TRUE(fs::is_directory(Default("iPod")));
    EXPECT_TRUE(fs::is_directory(Default("Videos")));
}

TEST_F(ParamsTest, SelectPathWithAnUnknownSelectorThrowsAndChangesNothing)
{
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_PhotoPath = "/kept";
    }
    try
    {
        // 100 is outside the known selectors, and the exception's message is checked word for
        // word.
        m_params.SelectPath(100);
        FAIL() << "no exception";
    }
    catch (const CInvalidArgumentException& e)
    {
        EXPECT_STREQ(e.what(), ".\\Params[CParams::SelectPath]: Unknown path selector");
    }
    CSingleLock lock(&m_params.m_cs, TRUE);
    // The throw comes before any change: the member keeps its value and no documents folder
    // appears.
    EXPECT_EQ(m_params.m_PhotoPath, "/kept");
    EXPECT_FALSE(fs::exists(Documents()));
}

TEST_F(ParamsTest, WithoutADocumentsFolderTheFolderKeepsItsValueAndIsCreated)
{
    // A home that is a file: no documents folder can be made in it.
    fs::remove_all(Home());
    m_dir.WriteFile("home", "not a folder");
    const std::string previous = (m_dir / "previous" / "Photos").string();
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_PhotoPath = previous;
    }
    EXPECT_TRUE(DefaultFolder(CParams::kPathPhotos).IsEmpty());
    m_params.SelectPath(CParams::kPathPhotos);
    EXPECT_EQ(m_params.GetPhotoPath(), previous + "/");
    EXPECT_TRUE(fs::is_directory(previous));

    // Unsetting HOME also gives an empty default folder.
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_TRUE(DefaultFolder(CParams::kPathVideos).IsEmpty());
}

// A home or documents folder may hold any name Linux accepts; the capture folders are derived from it,
// made, and pass the folder check without a box.
struct HostileHomeCase
{
    const char* name;
    /// The home, below the test's folder.
    std::string home;
    /// The documents folder named in user-dirs.dirs below the home; empty: the default "Documents".
    std::string documents;
};

// Without this printer, gtest would print the struct's raw bytes in failure messages; the name is
// enough.
void PrintTo(const HostileHomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParamsHostileHomeTest : public ParamsTest, public testing::WithParamInterface<HostileHomeCase>
{
};

TEST_P(ParamsHostileHomeTest, CaptureFoldersAreDerivedMadeAndAccepted)
{
    const HostileHomeCase& c = GetParam();
    // 'step' must exist so that a home of 'step/../home' can be resolved through it.
    fs::create_directories(m_dir / "step");
    const fs::path home = m_dir / c.home;
    fs::create_directories(home);
    ScopedEnv homeEnv("HOME", home.string());
    if (!c.documents.empty())
    {
        // Values in user-dirs.dirs are double-quoted, so each quote and backslash in the name gets
        // a backslash before it. ParamsDocumentsTest's EscapedQuote case reads the same form.
        std::string escaped;
        for (char ch : c.documents)
        {
            if (ch == '"' || ch == '\\')
                escaped += '\\';
            escaped += ch;
        }
        m_dir.WriteFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/" + escaped + "\"\n");
    }
    // The expected folder is built from the home text without normalizing it, so a '..' step stays
    // in the path instead of being resolved.
    const std::string folder = home.string() + "/" +
                               (c.documents.empty() ? std::string("Documents") : c.documents) +
                               "/Tavisk webcam/";

    m_params.Load();
    ASSERT_TRUE(OwnWorkEnded());
    EXPECT_EQ(m_params.GetPhotoPath(), folder + "Photos/");
    EXPECT_EQ(m_params.GetVideoPath(), folder + "Videos/");
    EXPECT_EQ(DefaultFolder(CParams::kPathPhotos), folder + "Photos");
    EXPECT_EQ(CParams::GetEmailsFolder(), folder + "Emails/");
    // Boxes are recorded, never shown: a refusal must not wait for an answer.
    platform::zorneth::SetScriptedAnswers({});
    for (const char* sub : {"Photos", "Videos", "GIF", "Emails"})
    {
        SCOPED_TRACE(sub);
        EXPECT_TRUE(fs::is_directory(folder + sub));
        EXPECT_TRUE(CParams::IsValidPath((folder + sub + "/").c_str()));
        // The check must accept each folder with result 0 and record no box.
        EXPECT_EQ(CheckFolder((folder + sub + "/").c_str()), 0);
    }
    EXPECT_TRUE(platform::zorneth::ScriptedBoxes().empty());
    platform::zorneth::ClearScriptedAnswers();
}

INSTANTIATE_TEST_SUITE_P(Names, ParamsHostileHomeTest,
                         testing::Values(HostileHomeCase{"HomeWithAQuote", "say \"cheese\"", ""},
                                         HostileHomeCase{"HomeWithABackslash", "back\\slash", ""},
                                         HostileHomeCase{"HomeWithAStar", "star*", ""},
                                         HostileHomeCase{"HomeWithAQuestionMark", "why?", ""},
                                         HostileHomeCase{"HomeWithAngles", "<home>", ""},
                                         HostileHomeCase{"HomeWithABar", "a|b", ""},
                                         HostileHomeCase{"HomeWithANewline", "two\nlines", ""},
                                         HostileHomeCase{"HiddenHome", ".home", ""},
                                         HostileHomeCase{"HomeThroughAParentStep", "step/../home", ""},
                                         HostileHomeCase{"HomeEndingInADot", "home.", ""},
                                         HostileHomeCase{"HiddenDocuments", "home", ".documents"},
                                         HostileHomeCase{"DocumentsWithQuotesAndBackslashes", "home",
                                                         "my \"docs\" \\ *|?"}),
                         [](const testing::TestParamInfo<HostileHomeCase>& info)
                         { return std::string(info.param.name); });

// A documents folder that cannot be made (a file stands where its parent should be): the capture folders
// name it, the folder check says it cannot be made, and nothing is made anywhere else.
TEST_F(ParamsTest, ADocumentsFolderThatCannotBeMadeIsNamedAndNothingGoesElsewhere)
{
    m_dir.WriteFile("plain", "a file");
    const std::string documents = (m_dir / "plain" / "Documents").string();
    m_dir.WriteFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
    // Whether the root already held such a folder is recorded first, so the last check only
    // catches one made by this test.
    const bool rootHadOne = fs::exists("/Tavisk webcam");

    m_params.Load();
    const std::string photos = documents + "/Tavisk webcam/Photos/";
    EXPECT_EQ(m_params.GetPhotoPath(), photos);
    EXPECT_EQ(m_params.GetVideoPath(), documents + "/Tavisk webcam/Videos/");
    // SelectPath still names the same folder that cannot be made.
    m_params.SelectPath(CParams::kPathPhotos);
    EXPECT_EQ(m_params.GetPhotoPath(), photos);

    // IDYES is the only scripted answer. Two boxes are recorded, and the second names the path as
    // CompactPath shortens it at the default width.
    platform::zorneth::SetScriptedAnswers({IDYES});
    EXPECT_EQ(CheckFolder(photos.c_str()), 2);
    const auto boxes = platform::zorneth::ScriptedBoxes();
    platform::zorneth::ClearScriptedAnswers();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].Text.find(CParams::CompactPath(photos.c_str(), -1).Str()), std::string::npos)
        << boxes[1].Text;
    EXPECT_EQ(fs::exists("/Tavisk webcam"), rootHadOne);
}

// A documents folder on a share that stops answering (a FUSE mount whose daemon is stopped): the start
// reads its settings and goes on without waiting for the folders to be made, with the capture folders named
// in that folder, so that a capture into them says that they do not answer instead of the window never
// coming up.
TEST_F(ParamsTest, ADocumentsFolderThatDoesNotAnswerHoldsTheStartOnlyForABoundedTime)
{
    testing_support::TempDir source;
    // The mount lies over the documents folder, so every look into that folder goes through the
    // daemon that Stop halts.
    testing_support::StalledMount mount(source.Path(), Documents());
    if (!mount.Ready())
        GTEST_SKIP() << "no FUSE mount can be made here: " << mount.Why();
    // This value is written before the stop, so the check below shows that the settings were still
    // read.
    Profile().WriteProfileInt("Settings", "NbPictures", 7);
    mount.Stop();
    const auto started = std::chrono::steady_clock::now();
    // RunsWithin bounds the wait at 20 seconds, so a hang fails the test instead of blocking the
    // run. The one-second check then requires that Load did not wait at all.
    ASSERT_TRUE(mount.RunsWithin(std::chrono::seconds(20), [&] { m_params.Load(); }))
        << "the start waited on the stopped documents folder";
    // The start runs on the window's thread before the window exists: it does not wait for the folders.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(m_params.GetPhotoPath(), Default("Photos") + "/");
    EXPECT_EQ(m_params.GetVideoPath(), Default("Videos") + "/");
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        EXPECT_EQ(m_params.m_NbPictures, 7);
    }
    // The settings window's look at the default folders does not wait on it either.
    CString photos("unset");
    ASSERT_TRUE(
        mount.RunsWithin(std::chrono::seconds(20), [&] { photos = DefaultFolder(CParams::kPathPhotos); }))
        << "the default folder was waited for";
    EXPECT_TRUE(photos.IsEmpty()) << photos.Str();
}

TEST_F(ParamsTest, GetDefaultFolderCreatesNothing)
{
    // DefaultFolder names the Photos and Videos folders without creating them, and it gives an
    // empty result for kPathIPod.
    EXPECT_EQ(DefaultFolder(CParams::kPathPhotos), Default("Photos"));
    EXPECT_EQ(DefaultFolder(CParams::kPathVideos), Default("Videos"));
    EXPECT_TRUE(DefaultFolder(CParams::kPathIPod).IsEmpty());
    EXPECT_FALSE(fs::exists(Default("Photos")));
    EXPECT_FALSE(fs::exists(Default("Videos")));
}

// A user-dirs.dirs content (empty: no file) and where the documents folder is then, below the home.
struct DocumentsCase
{
    const char* name;
    const char* userDirs;
    const char* documents; // relative to the home; "/..." relative to the test's folder
};

class ParamsDocumentsTest : public ParamsTest, public testing::WithParamInterface<DocumentsCase>
{
};

TEST_P(ParamsDocumentsTest, DefaultFoldersLieInTheUsersDocumentsFolder)
{
    std::string content = GetParam().userDirs;
    // '{abs}' stands for the test's folder, so an absolute documents path can be written into the
    // file.
    if (auto at = content.find("{abs}"); at != std::string::npos)
        content.replace(at, 5, m_dir.Path().string());
    if (!content.empty())
        m_dir.WriteFile("config/user-dirs.dirs", content);
    const std::string documents = GetParam().documents;
    const fs::path expected =
        documents.starts_with("/") ? fs::path(m_dir.Path().string() + documents) : Home() / documents;
    EXPECT_EQ(DefaultFolder(CParams::kPathPhotos), (expected / "Tavisk webcam/Photos").string());
}

// Only the XDG_DOCUMENTS_DIR line matters: comments and other variables are skipped, the last
// assignment wins, and escaped quotes are unescaped. A relative or unterminated value leaves the
// default Documents folder.
INSTANTIATE_TEST_SUITE_P(
    UserDirs, ParamsDocumentsTest,
    testing::Values(
        DocumentsCase{"NoFile", "", "Documents"},
        DocumentsCase{"Relocated", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "Papers"},
        DocumentsCase{"WithBlanksAndComments",
                      "# written by xdg-user-dirs-update\n  XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n",
                      "My Documents"},
        DocumentsCase{"NonAscii", "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n", "Документы"},
        DocumentsCase{"Absolute", "XDG_DOCUMENTS_DIR=\"{abs}/shared docs\"\n", "/shared docs"},
        DocumentsCase{"LastAssignmentWins",
                      "XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", "Second"},
        DocumentsCase{"EscapedQuote", "XDG_DOCUMENTS_DIR=\"$HOME/say \\\"cheese\\\"\"\n", "say \"cheese\""},
        DocumentsCase{"RelativeIsIgnored", "XDG_DOCUMENTS_DIR=\"Papers\"\n", "Documents"},
        DocumentsCase{"UnterminatedIsIgnored", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\n", "Documents"},
        DocumentsCase{"HomeItself", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", ""}),
    [](const testing::TestParamInfo<DocumentsCase>& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, CaptureFolderAccessorsAddTheTrailingSlashToTheMember)
{
    {
        CSingleLock lock(&m_params.m_cs, TRUE);
        m_params.m_PhotoPath = "/srv/Pics";
        m_params.m_VideoPath = "/srv/Clips/";
        m_params.m_CopyToFolderPath = "";
    }
    // The accessor adds a slash only where there is none, and an empty member stays empty.
    EXPECT_EQ(m_params.GetPhotoPath(), "/srv/Pics/");
    EXPECT_EQ(m_params.GetVideoPath(), "/srv/Clips/");
    EXPECT_EQ(m_params.GetCopyToFolderPath(), "");
    // Save stores the slashed form and also writes it back into the member.
    m_params.Save();
    EXPECT_EQ(Stored("PhotoPath"), "/srv/Pics/");
    CSingleLock lock(&m_params.m_cs, TRUE);
    EXPECT_EQ(m_params.m_PhotoPath, "/srv/Pics/");
}

TEST_F(ParamsTest, LastFilesAreClearedForEachCaptureUnlessInBurstMode)
{
    // In mode 0 each capture replaces the list, and AddLastCapturedFile returns the name it was
    // given.
    m_params.SetCamMode(0);
    EXPECT_EQ(m_params.AddLastCapturedFile("/p/a.jpg"), "/p/a.jpg");
    EXPECT_EQ(m_params.AddLastCapturedFile("/p/b.jpg"), "/p/b.jpg");
    EXPECT_EQ(m_params.GetLastFiles(), std::vector<CString>{"/p/b.jpg"});

    // Mode 1 keeps adding to the list, so the list is cleared before the three captures.
    m_params.SetCamMode(1);
    m_params.ClearLastFiles();
    for (const char* file : {"/p/1.jpg", "/p/2.jpg", "/p/3.jpg"})
        m_params.AddLastCapturedFile(file);
    EXPECT_EQ(m_params.GetLastFiles(), (std::vector<CString>{"/p/1.jpg", "/p/2.jpg", "/p/3.jpg"}));

    // Mode 2 replaces the list on each capture, as mode 0 does.
    m_params.SetCamMode(2);
    m_params.AddLastCapturedFile("/p/timer.jpg");
    EXPECT_EQ(m_params.GetLastFiles(), std::vector<CString>{"/p/timer.jpg"});
    m_params.ClearLastFiles();
    EXPECT_TRUE(m_params.GetLastFiles().empty());
}

TEST_F(ParamsTest, UpdatesUnderOneHoldAreNeverLost)
{
    constexpr int each = 2000;
    // Each pass reads, yields and writes back under one hold. If the lock did not exclude the
    // other thread, the two could interleave between the read and the write and lose increments,
    // leaving fewer than 4000.
    auto work = [this]
    {
        for (int i = 0; i < each; ++i)
        {
            CSingleLock lock(&m_params.m_cs, TRUE);
            const int seen = m_params.m_NoUpdateIndex;
            std::this_thread::yield();
            m_params.m_NoUpdateIndex = seen + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    CSingleLock lock(&m_params.m_cs, TRUE);
    EXPECT_EQ(m_params.m_NoUpdateIndex, 2 * each);
    // The holder may save without letting go.
    m_params.Save();
    EXPECT_EQ(StoredInt("NoUpdateIndex"), 2 * each);
}

class ParamsUpdateKeyTest : public ParamsTest
{
protected:
    void SetUpdateValue(const char* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key = nullptr;
        // The update values live under HKEY_LOCAL_MACHINE at the name GetUpdateKeyName gives.
        // ASSERT in this void helper ends only the helper on failure, not the test.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CParams::GetUpdateKeyName(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void SetText(const char* name, const std::string& text, DWORD type = REG_SZ)
    {
        // The size includes the terminating null, because stored texts are kept terminated.
        SetUpdateValue(name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
};

TEST_F(ParamsUpdateKeyTest, KeyNameFollowsTheProgramsFolder)
{
    EXPECT_EQ(CParams::GetUpdateKeyName(), "Software\\Tavisk\\" + CParams::GetProgramFolder() + "\\Update");
}

// (The registry store keeps texts terminated, so an unterminated text cannot be stored to try.)
TEST_F(ParamsUpdateKeyTest, ServerAndPathFallBackUnlessStoredAsAFittingText)
{
    // The fallback is read while nothing is stored and is compared with the later results.
    const CString fallback = CParams::GetUpdateServer();
    EXPECT_FALSE(fallback.IsEmpty());
    EXPECT_EQ(CParams::GetUpdatePath(), "");

    SetText("FtpServer", "ftp.example.org");
    SetText("Path", "/updates/brevicam");
    EXPECT_EQ(CParams::GetUpdateServer(), "ftp.example.org");
    EXPECT_EQ(CParams::GetUpdatePath(), "/updates/brevicam");

    // An expandable text is returned as stored, without being expanded.
    SetText("FtpServer", "%SERVER%", REG_EXPAND_SZ);
    EXPECT_EQ(CParams::GetUpdateServer(), "%SERVER%");

    // A zero-length text gives an empty server, not the fallback.
    SetUpdateValue("FtpServer", REG_SZ, "", 0);
    EXPECT_EQ(CParams::GetUpdateServer(), "");

    const DWORD number = 7;
    // A value of another type falls back.
    SetUpdateValue("FtpServer", REG_DWORD, &number, sizeof number);
    EXPECT_EQ(CParams::GetUpdateServer(), fallback);

    // A 300-byte server falls back.
    SetText("FtpServer", std::string(300, 'x'));
    EXPECT_EQ(CParams::GetUpdateServer(), fallback);

    // A 259-byte path, by contrast, is returned whole.
    SetText("Path", std::string(259, 'p'));
    EXPECT_EQ(CParams::GetUpdatePath(), std::string(259, 'p'));
}

TEST_F(ParamsTest, LanguageCodeComesFromTheInstallationKey)
{
    // The buffer holds three letters and a terminator. With nothing stored, the code is ENU.
    char code[4] = {};
    CParams::GetLanguageCode(code);
    EXPECT_STREQ(code, "ENU");

    HKEY key = nullptr;
    // The installation key lies under HKEY_CURRENT_USER and is named after the program's folder.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tavisk\\" + CParams::GetProgramFolder(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A size of 4 stores the terminator along with the three letters.
    RegSetValueExA(key, "Language", 0, REG_SZ, reinterpret_cast<const BYTE*>("FRA"), 4);
    RegCloseKey(key);
    char stored[4] = {};
    CParams::GetLanguageCode(stored);
    EXPECT_STREQ(stored, "FRA");
}

TEST_F(ParamsTest, ProgramFolderIsTheFolderOfTheRunningProgram)
{
    // /proc/self/exe links to the running executable, so its parent folder is the one expected.
    EXPECT_EQ(CParams::GetProgramFolder(), fs::read_symlink("/proc/self/exe").parent_path().string());
}

TEST_F(ParamsTest, AdministratorsAreRootOrMembersOfAnAdministratorsGroup)
{
    std::string uid, groups;
    // The expected answer is worked out separately with id: uid 0, or membership in the sudo,
    // admin or wheel group.
    ASSERT_EQ(testing_support::RunProgram({"id", "-u"}, &uid), 0);
    ASSERT_EQ(testing_support::RunProgram({"id", "-Gn"}, &groups), 0);
    bool expected = std::stoi(uid) == 0;
    std::istringstream names(groups);
    for (std::string name; names >> name;)
        expected |= name == "sudo" || name == "admin" || name == "wheel";
    EXPECT_EQ(CParams::IsUserAdmin(), expected);
}

// The program's own string table, as embedded in this test program.
struct StringCase
{
    UINT id;
    const char* text;
};

class ParamsStringTableTest : public testing::TestWithParam<StringCase>
{
};

TEST_P(ParamsStringTableTest, TextIsTheProgramsOwn)
{
    CString text;
    // The string table is embedded in the test program, so the default resource handle finds it.
    ASSERT_TRUE(text.LoadString(AfxGetResourceHandle(), GetParam().id));
    EXPECT_EQ(text, GetParam().text);
}

// Test names are built from the numeric id of each string.
INSTANTIATE_TEST_SUITE_P(
    Strings, ParamsStringTableTest,
    testing::Values(
        StringCase{IDS_APP_NAME, "Tavisk Webcam Vistrel"},
        StringCase{IDS_INIT_FAILED, "The application failed to initialize properly"},
        StringCase{IDS_PRODUCT_NAME, "Brevicam"}, StringCase{IDS_OK, "OK"}, StringCase{IDS_CANCEL, "Cancel"},
        StringCase{IDS_YES, "&Yes"}, StringCase{IDS_NO, "&No"},
        StringCase{IDS_FOLDER_MISSING_CREATE,
                   "The folder\n%s\ndoes not exist. Would you like to create it now?"},
        StringCase{IDS_FOLDER_CREATE_FAILED,
                   "Cannot create folder %s.\nPlease verify that the drive is accessible "
                   "and you have sufficient rights to create the folder."},
        StringCase{IDS_DIRECTORY_INVALID, "%s\nDirectory name is invalid."},
        StringCase{IDS_DONT_WARN_AGAIN, "Don't warn me in the future."}, StringCase{IDS_PHOTOS, "Photos"},
        StringCase{IDS_VIDEOS, "Videos"},
        StringCase{IDS_NOT_ENOUGH_SPACE, "You don't have enough free space on your hard drive."},
        StringCase{IDS_RES_LOWERED_BURST,
                   "Note: The selected resolution is not supported in burst mode.\n Your "
                   "webcam's resolution will be automatically adjusted to the maximum value "
                   "supported."},
        StringCase{IDS_NEED_24BIT_COLOUR,
                   "You need to select at least a 24bits colour quality \nin your Display "
                   "Properties before runing %s."},
        StringCase{
            IDS_NOT_ADMINISTRATOR,
            "To enjoy all your webcam's features, you need to restart your system as \"Standard user\" or "
            "\"Administrator\", not as \"Guest\"."}),
    [](const testing::TestParamInfo<StringCase>& info) { return "Id" + std::to_string(info.param.id); });

TEST(ParamsTitleTest, AppTitleIsTheProductName)
{
    EXPECT_EQ(CParams::GetAppTitle(), "Brevicam");
}
} // namespace
