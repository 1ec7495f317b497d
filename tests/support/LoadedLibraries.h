#pragma once

#include <fstream>
#include <string>

namespace testing_support
{
/// True when a file whose path contains `name` (a library's name such as "libcurl.so") is mapped into
/// this process.
inline bool IsMapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}
} // namespace testing_support
