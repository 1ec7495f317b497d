/*
 * Loads the audio library under a private sound server and checks how it behaves as a shared
 * object. Every export must resolve by its mangled C++ name, and unloading the library during
 * capture must stop the engine's threads and leave it unloaded. A probe program linked against the
 * library must also run to a clean exit in each of its modes. The probe's first argument picks the
 * mode, and the tests match the lines it prints.
 */
#include "MiravocTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <utility>
#include <vector>

using miravoc_test::EngineThreadCount;
using miravoc_test::PumpFor;
using miravoc_test::PumpUntil;
using testing_support::PulseDaemon;

namespace
{
// The binaries sit in "bin" under the folder named by BREVICAM_TEST_BINARY_DIR, or under the
// working directory when that variable is unset.
std::string BinaryFolder()
{
    const char* dir = std::getenv("BREVICAM_TEST_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/bin";
}

// The names the program links the exports by.
const char* const kExportNames[] = {
    "_Z13GetNumDevicesv",
    "_Z9SetDevicei",
    "_Z9SetDevicePc",
    "_Z11CheckDevicePc",
    "_Z16GetCurrentDevicePcm",
    "_Z30IsDeviceVolumeControlAvailablev",
    "_Z19GetVolumeMeterValuev",
    "_Z20EnableVolumeMeteringb",
    "_Z15OpenAudioDevicev",
    "_Z16CloseAudioDevicev",
    "_Z17GetDeviceNameByIdiPcm",
    "_Z16GetCurrentVolumev",
    "_Z16SetCurrentVolumej",
    "_Z15IsMuteAvailablev",
    "_Z13GetVolumeMutev",
    "_Z13SetVolumeMutej",
    "_Z16GetMaximalVolumev",
    "_Z17GetDefaultMicNameR7CString",
    "_Z13SetDefaultMicv",
    "_Z19SetDefaultMicVidPidPcS_",
    "_Z21GetDefaultMicFilterIdv",
    "_Z16ShowVolumeDialogP4CWnd",
    "_Z16ShowVolumeSlideriR7CStringP4CWndijjji",
    "_Z17CloseVolumeDialogv",
};
} // namespace

// Unloading while capture runs must join all engine threads before the code goes away.
TEST(MiravocLibraryTest, UnloadWhileCaptureRunsStopsAndJoinsTheEngineThreadsFirst)
{
    PulseDaemon daemon;
    const std::string path = BinaryFolder() + "/libmiravoc.so";
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so nothing else binds to
    // them and the later dlclose can drop the library.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : kExportNames)
        EXPECT_NE(dlsym(library, name), nullptr) << name;

    const auto setDevice = reinterpret_cast<int (*)(char*)>(dlsym(library, "_Z9SetDevicePc"));
    const auto meter = reinterpret_cast<DWORD (*)()>(dlsym(library, "_Z19GetVolumeMeterValuev"));
    ASSERT_TRUE(setDevice && meter);
    std::string webcam = PulseDaemon::kWebcamDescription;
    // SetDevice answers with the index of the device it opened; the webcam is the third source, so
    // the index is 2.
    ASSERT_EQ(setDevice(webcam.data()), 2);
    // The meter moves only once capture delivers samples, so the thread count is read while
    // capture is really running; three engine threads run at that point.
    ASSERT_TRUE(PumpUntil([&] { return meter() > 0; }));
    EXPECT_EQ(EngineThreadCount(), 3);

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_EQ(EngineThreadCount(), 0);
    // With RTLD_NOLOAD, dlopen loads nothing and returns a handle only for a library that is still
    // resident, so a null result proves the unload went through.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    // Capture callbacks into the unloaded code would have come by now.
    PumpFor(300);
}

TEST(MiravocLibraryTest, LinkedByAProgramItServesItsUserInterfaceThreadToItsEnd)
{
    PulseDaemon daemon;
    std::string output;
    const int status = testing_support::RunProgram(
        {BinaryFolder() + "/miravoc_load_probe", PulseDaemon::kWebcamDescription}, &output, 30000);
    EXPECT_EQ(status, 0) << output;
    // The probe prints the device count, the CheckDevice result, SetDevice's index and whether the
    // meter moved, in that order, so one substring match checks all four.
    EXPECT_NE(output.find("devices 3\ncheck 2\ndevice 2\nlevel moving\n"), std::string::npos) << output;
}

TEST(MiravocLibraryTest, ProgramEndingWithoutTheWindowLayersCloseEndsCleanly)
{
    PulseDaemon daemon;
    std::string output;
    const int status =
        testing_support::RunProgram({BinaryFolder() + "/miravoc_load_probe", "--one-call"}, &output, 30000);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("devices 3\n"), std::string::npos) << output;
}

// On Windows Vista the mixer library is bound as ours loads, before the window's thread calls anything:
// binding it there would wait for the loader that a plug-in's load holds.
TEST(MiravocLibraryTest, OnWindowsVistaTheMixerLibraryIsBoundAsTheLibraryLoads)
{
    // In its "--mixer-bound" mode the probe only asks whether the mixer library is already
    // resident. BREVICAM_OS_PROFILE sets the system the library acts as: "vista" must bind the
    // mixer and "linux" must not. The output must match exactly.
    const std::string probe = BinaryFolder() + "/miravoc_load_probe";
    for (const auto& [profile, expected] :
         {std::pair<std::string, std::string>{"vista", "mixer bound\n"}, {"linux", "mixer not bound\n"}})
    {
        std::string output;
        EXPECT_EQ(testing_support::RunProgram(
                      {"env", "BREVICAM_OS_PROFILE=" + profile, probe, "--mixer-bound"}, &output),
                  0)
            << output;
        EXPECT_EQ(output, expected) << profile;
    }
}

TEST(MiravocLibraryTest, LoadingTheLibraryNeedsNoWindowSystem)
{
    // Without a display and without a chosen platform, making the window system's application aborts.
    std::vector<std::pair<std::string, std::string>> saved;
    // Each variable that was set is saved before it is cleared. It is set back after the probe
    // runs and before any check can end the test. Variables that were unset stay unset.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    {
        if (const char* value = std::getenv(name))
            saved.emplace_back(name, value);
        unsetenv(name);
    }
    std::string output;
    const int status =
        testing_support::RunProgram({BinaryFolder() + "/miravoc_load_probe", "--load-only"}, &output);
    for (const auto& [name, value] : saved)
        setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(status, 0) << output;
}
