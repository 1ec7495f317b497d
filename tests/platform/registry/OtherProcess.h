#pragma once

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace registry_test
{
/// Another process of the store: a child that does `action` once told to, so that its save falls at the
/// moment the test chooses. A child never told ends without acting.
class OtherProcess
{
public:
    explicit OtherProcess(const std::function<bool()>& action)
    {
        if (::pipe(m_go) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0)
        {
            ::close(m_go[1]);
            char byte = 0;
            const bool told = ::read(m_go[0], &byte, 1) == 1;
            ::_exit(told && action() ? 0 : 1);
        }
    }
    ~OtherProcess()
    {
        // Closed first, so that a child still waiting to be told reads the end and goes.
        for (const int end : {m_go[1], m_go[0]})
            if (end >= 0)
                ::close(end);
        Succeeded();
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool Started() const { return m_child > 0; }
    /// Tells the child to act.
    bool Go() { return m_go[1] >= 0 && ::write(m_go[1], "x", 1) == 1; }
    /// Waits for the child's end: whether it acted and its action succeeded.
    bool Succeeded()
    {
        if (m_child <= 0)
            return false;
        int status = 0;
        const bool ended = ::waitpid(m_child, &status, 0) == m_child;
        m_child = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    int m_go[2] = {-1, -1};
    pid_t m_child = -1;
};
} // namespace registry_test
