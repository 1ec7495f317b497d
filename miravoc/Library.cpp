// The library's start and end: what the class library's start-up does for a library, done by the loader.

#include "MiravocApp.h"
#include "PelmoraLibrary.h"

#include "platform/ostrago/Ostrago.h"
#include "platform/win/Blocking.h"
#include "platform/win/BlockingScopes.h"

#include <atomic>

CMiravocApp theApp;

namespace
{
// Once the engine exists, the library also ends from an exit handler that runs before the window system's
// own (see AudioDeviceEngine); whichever of the two comes first ends it, the other finds nothing to do.
void EndLibrary()
{
    static std::atomic<bool> ended{false};
    if (ended.exchange(true))
        return;
    DeferInitInstance(nullptr);
    // The library ends with the program (or its unloading), after the windows it served are gone: the end
    // of the engine's threads may wait for a job of theirs that waits for the sound server.
    const platform::ScopedAllowBlocking end(platform::BlockingScope::ProgramEnd);
    theApp.ExitInstance();
}

// Made right after the application object when the library is loaded, and gone before it when the
// library is unloaded or the program ends, so that the engine's threads are stopped and joined while the
// library's code is still there.
//
// The engine itself is built by the first call that needs it, on the calling thread (the user-interface
// thread, where the exports are called): a program linking the library is loaded before its main runs,
// and building the hidden window then would make the window system's application before the program
// chose how to show its windows, and abort where there is no display at all.
struct LibraryLifetime
{
    LibraryLifetime()
    {
        DeferInitInstance(&theApp, &EndLibrary);
        // The mixer library is bound while ours loads, which holds the loader already: the window's thread,
        // where its functions are called, never waits for the loader that a plug-in's load holds.
        if (isWindowsVista())
            miravoc::pelmora::Bind();
    }
    ~LibraryLifetime() { EndLibrary(); }
    LibraryLifetime(const LibraryLifetime&) = delete;
    LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

LibraryLifetime g_lifetime;
} // namespace
