#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support
{
/// Ends the audio layer's connection to the sound server, when the test program has the layer: its thread
/// has ended on return, and the layer's next call makes a fresh connection. Before the environment that
/// names the server changes, so that no thread of the layer reads it meanwhile.
void ResetSoundConnection();
/// Ends it for good, before the program's static objects go.
void EndSoundConnection();
/// Has the audio layer's connection to the server PULSE_SERVER names take that server's first answer, as a
/// program's connection, started as the program starts, has it by the time its windows look: a worker's
/// look at the devices, which waits for that answer, and the test's own wait. Nothing without the layer.
void AwaitSoundConnection();

/// Names the sound server (PULSE_SERVER) for a scope, and puts the old name back; the audio layer's
/// connection ends before each change.
class ScopedSoundServer
{
public:
    explicit ScopedSoundServer(const std::string& server)
    {
        if (const char* old = std::getenv("PULSE_SERVER"))
            m_old = old;
        ResetSoundConnection();
        setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~ScopedSoundServer()
    {
        ResetSoundConnection();
        if (m_old)
            setenv("PULSE_SERVER", m_old->c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
    }
    ScopedSoundServer(const ScopedSoundServer&) = delete;
    ScopedSoundServer& operator=(const ScopedSoundServer&) = delete;

private:
    std::optional<std::string> m_old;
};
} // namespace testing_support
