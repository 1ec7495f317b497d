#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define BREVICAM_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREVICAM_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace testing_support
{
/// Bounds the calling process's address space to what it has mapped now and `moreMiB` more, so that a
/// runaway allocation fails at once instead of taking the machine's memory: for a child that a test forks
/// to measure a parser in. Nothing under the address sanitizer, which reserves terabytes of address space
/// (the child's peak memory still tells). Only calls that are safe in a child of a process with threads.
inline void LimitAddressSpace(unsigned long moreMiB)
{
#ifdef BREVICAM_TEST_ADDRESS_SANITIZER
    (void)moreMiB;
#else
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        return;
    char text[64] = {};
    const ssize_t got = ::read(statm, text, sizeof text - 1);
    ::close(statm);
    unsigned long long pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + static_cast<unsigned long long>(text[i] - '0');
    const auto bytes = static_cast<rlim_t>(pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) +
                                           (static_cast<unsigned long long>(moreMiB) << 20));
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}
} // namespace testing_support
