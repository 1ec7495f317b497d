#include "SoundConnection.h"

#include "platform/win/Blocking.h"
#include "platform/win/BlockingScopes.h"

#include <thread>

// Weak: only the test programs that use the audio layer link it, and the others have nothing to end.
namespace platform::wave
{
[[gnu::weak, gnu::visibility("default")]] void ResetSoundServerConnection();
[[gnu::weak, gnu::visibility("default")]] void EndSoundServerConnection();
} // namespace platform::wave
[[gnu::weak, gnu::visibility("default")]] unsigned int waveInGetNumDevs();

namespace testing_support
{
void ResetSoundConnection()
{
    // The test's own end of the connection, whose threads it waits for.
    const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
    if (platform::wave::ResetSoundServerConnection)
        platform::wave::ResetSoundServerConnection();
}

void EndSoundConnection()
{
    const platform::ScopedAllowBlocking own(platform::BlockingScope::TestWait);
    if (platform::wave::EndSoundServerConnection)
        platform::wave::EndSoundServerConnection();
}

void AwaitSoundConnection()
{
    // Off the window's thread, the layer's first look at a new connection waits for the server's first
    // answer (or its bound).
    if (waveInGetNumDevs)
        std::thread([] { waveInGetNumDevs(); }).join();
}
} // namespace testing_support
