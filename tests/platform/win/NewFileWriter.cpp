// Writes "finished photo" to the new file named by its argument, as the program saves a photo. With the
// temporary written, it prints the temporary's path on a line of its own and waits for a byte on its input
// before it places the file. Exits with 0, or with the error of the write.

#include "platform/win/NewFile.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    platform::SetPlaceHook(
        [](const std::string& temporary, const std::string&)
        {
            std::printf("%s\n", temporary.c_str());
            std::fflush(stdout);
            char go = 0;
            while (::read(STDIN_FILENO, &go, 1) < 0 && errno == EINTR)
            {
            }
        });
    return platform::WriteFileThenPlace(argv[1], "finished photo", platform::Replace::Never);
}
