/*
 * Gives the playsound tests two helpers: WaitFor polls a predicate every 20 ms until it holds or
 * its deadline passes, and SoundsPlaying reads the server's sink-input listing to find the media
 * names of the sounds this program made.
 */
#pragma once

#include "tests/support/PulseDaemon.h"

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace playsound_test
{
template <class Pred> bool WaitFor(Pred pred, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// The media names of our sounds the server is playing now, from pactl (the other sink inputs are the
/// server's own loopbacks).
inline std::vector<std::string> SoundsPlaying(const testing_support::PulseDaemon& daemon)
{
    std::string out;
    if (daemon.Pactl({"list", "sink-inputs"}, &out) != 0)
        return {"<pactl failed>"};
    std::vector<std::string> names;
    std::istringstream blocks(out);
    std::string line, name;
    bool ours = false;
    // Ends one sink-input block. Its name counts only if an application.name line in the same
    // block marked it ours, and it is reset so that a block without media.name cannot carry over
    // the previous block's name.
    auto flush = [&]
    {
        if (ours)
            names.push_back(name);
        ours = false;
        name.clear();
    };
    while (std::getline(blocks, line))
    {
        if (line.rfind("Sink Input #", 0) == 0)
            flush();
        const auto eq = line.find(" = \"");
        if (eq == std::string::npos)
            continue;
        const auto key = line.substr(line.find_first_not_of(" \t"), eq - line.find_first_not_of(" \t"));
        // Drops the key, the four characters between the key and the value, and the closing quote.
        // For `    media.name = "first.wav"`, eq is 14, size is 28, and the value is the 9
        // characters from 18: first.wav.
        const auto value = line.substr(eq + 4, line.size() - eq - 5);
        if (key == "media.name")
            name = value;
        if (key == "application.name" && value == "Brevicam audio")
            ours = true;
    }
    // The last block has no header after it, so it is closed here.
    flush();
    return names;
}
} // namespace playsound_test
