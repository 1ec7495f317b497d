#pragma once

#include <cerrno>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace testing_support
{
/// A FUSE mount of `source` at `where` made by bindfs (with its extra options), unmounted when it goes.
/// Mounted() is false, with the reason in Why(), where bindfs or /dev/fuse cannot be used; the test then
/// skips.
class FuseMount
{
public:
    FuseMount(const std::filesystem::path& source, const std::filesystem::path& where,
              std::vector<std::string> options = {})
        : m_where(where)
    {
        std::error_code error;
        std::filesystem::create_directories(where, error);
        std::vector<std::string> words{"bindfs"};
        words.insert(words.end(), options.begin(), options.end());
        words.push_back(source.string());
        words.push_back(where.string());
        // bindfs leaves its daemon behind once the mount is in place.
        const int status = Run(words);
        if (status < 0)
        {
            m_why = "bindfs cannot be started (package bindfs)";
            return;
        }
        struct stat mounted, parent;
        m_mounted = status == 0 && ::stat(where.c_str(), &mounted) == 0 &&
                    ::stat(where.parent_path().c_str(), &parent) == 0 && mounted.st_dev != parent.st_dev;
        if (!m_mounted)
            m_why = "bindfs could not mount here (no /dev/fuse or no right to mount)";
    }
    ~FuseMount()
    {
        if (m_mounted && ::umount2(m_where.c_str(), MNT_DETACH) != 0)
            Run({"fusermount3", "-u", "-z", m_where.string()});
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Why() const { return m_why; }

private:
    /// Runs a program to its end: its exit status, or -1 when it could not be started.
    static int Run(std::vector<std::string> words)
    {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path m_where;
    bool m_mounted = false;
    std::string m_why;
};
} // namespace testing_support
