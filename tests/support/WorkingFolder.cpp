#include "WorkingFolder.h"

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace testing_support
{
namespace
{
/// Read before any test runs: later the working folder may be one a test removed.
const std::string g_startFolder = []
{
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? std::string(path) : std::string();
}();
} // namespace

void ReturnToStartFolder()
{
    if (!g_startFolder.empty() && chdir(g_startFolder.c_str()) != 0)
        std::perror(("back to " + g_startFolder).c_str());
}
} // namespace testing_support
