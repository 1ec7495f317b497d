#include "SoundConnection.h"

// Weak: only the test programs that use the audio layer link it, and the others have nothing to end.
namespace platform::wave
{
[[gnu::weak, gnu::visibility("default")]] void ResetSoundServerConnection();
[[gnu::weak, gnu::visibility("default")]] void EndSoundServerConnection();
} // namespace platform::wave

namespace testing_support
{
void ResetSoundConnection()
{
    if (platform::wave::ResetSoundServerConnection)
        platform::wave::ResetSoundServerConnection();
}

void EndSoundConnection()
{
    if (platform::wave::EndSoundServerConnection)
        platform::wave::EndSoundServerConnection();
}
} // namespace testing_support
