#include "SoundConnection.h"
#include "TempDir.h"

#include "platform/win/DetachedWork.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

// Every test process gets settings hives and a cache folder of its own, so that tests running in parallel
// never share them and nothing a test writes reaches the user's configuration or thumbnail cache.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<testing_support::TempDir> registry;
    if (!std::getenv("BREVICAM_KEEP_REGISTRY_DIR"))
    {
        registry = std::make_unique<testing_support::TempDir>();
        setenv("BREVICAM_REGISTRY_DIR", registry->Path().c_str(), 1);
    }
    // The media framework keeps its plug-in registry in the cache folder; with a fresh one it would scan
    // every plug-in again in each test process, seconds of processor time apiece. One registry beside the
    // test programs serves them all (it is replaced whole, so parallel writers are safe).
    if (!std::getenv("GST_REGISTRY"))
    {
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            setenv("GST_REGISTRY", (self.parent_path() / "gstreamer-registry.bin").c_str(), 1);
    }
    const testing_support::TempDir cache;
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int code = RUN_ALL_TESTS();
    // Work a test left behind (a look at a folder made to stop answering, a photo written as the test ended)
    // ends before the static objects it may use go.
    if (!platform::DetachedWorkEnded(10000))
        std::fprintf(stderr, "Threads left behind by the tests still run at the end of the process.\n");
    // The sound server connection's thread posts to windows and reads the layer's statics.
    testing_support::EndSoundConnection();
    return code;
}
