/*
 * Runs a private PulseAudio daemon for tests, plus a helper that runs a program to its end within
 * a time limit. The constructor writes a startup script and a filtered environment into the
 * temporary folder. Launch then forks the daemon and polls `pactl info` until it answers, and the
 * PULSE_ variables set around it steer this process's sound clients to that daemon. Restart,
 * Suspend, Resume, Kill and Stop all act on the one child in m_pid, which is -1 whenever no daemon
 * is known to run; the queries all go through Pactl.
 */
#include "PulseDaemon.h"

#include "SoundConnection.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace testing_support
{
namespace
{
using Clock = std::chrono::steady_clock;

// Waits for a child to end within `timeoutMs`; its exit status, or -1 when it did not end or was killed.
int WaitForChild(pid_t pid, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        int status = 0;
        // WNOHANG keeps the call from blocking, so the deadline is checked every 5 ms; a child
        // ended by a signal counts as -1.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // An error other than an interruption, such as a child already reaped, ends the wait with
        // -1.
        if (r < 0 && errno != EINTR)
            return -1;
        // Past the deadline the result is -2, which callers use to send SIGKILL and wait again.
        if (Clock::now() >= deadline)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string FindProgram(const std::string& name)
{
    // Searches each PATH entry in order, since the execve in Launch does no search; an empty entry
    // means the current folder. With PATH "/opt/bin::/usr/bin" and pulseaudio it tries
    // /opt/bin/pulseaudio, ./pulseaudio and /usr/bin/pulseaudio, then falls back to
    // /usr/bin/pulseaudio when none is executable.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
    {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "/usr/bin/" + name;
}

std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    // The pointers point into `strings`, which must stay alive and unchanged while they are used;
    // the trailing null ends the list as exec expects.
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

bool StartsWithAny(const char* entry, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes)
    {
        // A plain prefix test: "XDG_RUNTIME_DIR=/run/user/1000" matches "XDG_", and the '=' in
        // "HOME=" keeps a variable such as "HOMEDIR=..." from matching.
        if (std::strncmp(entry, p, std::strlen(p)) == 0)
            return true;
    }
    return false;
}
} // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output, int timeoutMs)
{
    int fds[2];
    // An empty argv or a failed pipe gives -1 before anything starts; O_CLOEXEC keeps the pipe
    // ends out of other children, while the dup2 copies in this child stay open across exec.
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error share one pipe, so `output` holds both, interleaved in the order
    // written.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = argv;
    auto cargs = CStrings(args);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed at once, so that read sees end of file once the child and
    // anything it started have closed theirs.
    close(fds[1]);
    if (spawned != 0)
    {
        close(fds[0]);
        return -1;
    }
    std::string collected;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Each poll waits only for the time left, so timeoutMs bounds the whole run, not each
        // read.
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
        {
            timedOut = r == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes is end of file; a read error also ends collection, after which the child is
        // waited for as usual.
        if (n <= 0)
            break;
        collected.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    // After a kill, 5 s are given to reap it; after end of file the child gets the full timeout
    // again to exit.
    int status = WaitForChild(pid, timedOut ? 5000 : timeoutMs);
    // -2 means it still had not exited, so it is killed and reaped to leave no zombie, and counted
    // as -1.
    if (status == -2)
    {
        kill(pid, SIGKILL);
        WaitForChild(pid, 5000);
        status = -1;
    }
    if (output)
        *output = std::move(collected);
    // A timeout reports -1, although the output gathered until then is still handed back.
    return timedOut ? -1 : status;
}

std::string PulseDaemon::WebcamModuleArguments()
{
    // One module-remap-source argument string. source_properties is single-quoted so its
    // space-separated keys stay one value, and the description is double-quoted inside it so that
    // it may contain spaces.
    return std::string("source_name=") + kWebcam + " master=" + kTone1000Sink +
           ".monitor channels=2 channel_map=front-left,front-right"
           " master_channel_map=front-left,front-right remix=no"
           " source_properties='device.bus=usb device.vendor.id=" +
           kWebcamVendorId + " device.product.id=" + kWebcamProductId + " device.serial=" + kWebcamSerial +
           " device.description=\"" + kWebcamDescription + "\"'";
}

PulseDaemon::PulseDaemon()
{
    const auto dir = m_dir.Path();
    for (const char* sub : {"run", "home", "state"})
    {
        // Owner-only folders for the runtime socket, the home and the state, inside this daemon's
        // own temporary folder.
        std::filesystem::create_directories(dir / sub);
        chmod((dir / sub).c_str(), 0700);
    }
    const std::string socket = (dir / "run" / "native").string();
    // pactl and the clients reach the daemon only through this socket path.
    m_server = "unix:" + socket;

    // The sine generators play into null sinks of their own; the capture sources are mono copies of those
    // sinks' monitors. A source of module-sine-source would deliver its sine in two-second bursts, unlike
    // a microphone. The loopbacks keep the tone sinks rendering in small blocks all the time, so that
    // capture starts at once.
    std::ostringstream script;
    // auth-anonymous lets any local client connect without a cookie; kNullSink is the sink every
    // loopback plays into.
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
           << "load-module module-null-sink sink_name=" << kNullSink << "\n";
    for (const auto& [sink, frequency] : {std::pair{kTone440Sink, 440}, std::pair{kTone1000Sink, 1000}})
    {
        script << "load-module module-null-sink sink_name=" << sink << "\n"
               << "load-module module-sine sink=" << sink << " frequency=" << frequency << "\n"
               << "load-module module-loopback source=" << sink << ".monitor sink=" << kNullSink
               << " latency_msec=20 source_dont_move=true sink_dont_move=true\n"
               // A null sink renders far ahead until someone asks for less; resuming it starts afresh at
               // the loopback's small latency.
               << "suspend-sink " << sink << " 1\nsuspend-sink " << sink << " 0\n";
    }
    // The two sine sources differ in rate, 22050 and 44100, and each takes the left channel of its
    // tone sink's monitor; kSine440 becomes the default source.
    script << "load-module module-remap-source source_name=" << kSine440 << " master=" << kTone440Sink
           << ".monitor rate=22050 channels=1 channel_map=mono master_channel_map=front-left remix=no"
           << " source_properties='device.description=\"" << kSine440Description << "\"'\n"
           << "load-module module-remap-source source_name=" << kSine1000 << " master=" << kTone1000Sink
           << ".monitor rate=44100 channels=1 channel_map=mono master_channel_map=front-left remix=no"
           << " source_properties='device.description=\"" << kSine1000Description << "\"'\n"
           << "load-module module-remap-source " << WebcamModuleArguments() << "\n"
           << "set-default-source " << kSine440 << "\n";
    m_dir.WriteFile("default.pa", script.str());
    // autospawn = no keeps clients using this config from starting a daemon of their own while
    // this one is down.
    m_dir.WriteFile("client.conf", "autospawn = no\n");

    // The server's environment: ours, but with its own folders and without any session bus or display, so
    // it never meets the user's own server.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        // Drops every PULSE_, XDG_ and DBUS_ variable and HOME, DISPLAY and WAYLAND_DISPLAY; the
        // daemon's own values are added below.
        if (!StartsWithAny(*e, {"PULSE_", "XDG_", "HOME=", "DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_"}))
            env.emplace_back(*e);
    }
    env.push_back("HOME=" + (dir / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "home" / ".config").string());
    env.push_back("XDG_STATE_HOME=" + (dir / "state").string());
    env.push_back("PULSE_RUNTIME_PATH=" + (dir / "run").string());
    env.push_back("PULSE_STATE_PATH=" + (dir / "state").string());
    // The session bus address points at a path in this folder where nothing creates a socket.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string());
    m_environment = std::move(env);

    // The audio layer's thread reads these variables as it connects: it ends before they change, and the
    // layer's next call connects to this server. The server is named once it answers: a connection made
    // before would be refused, and count as the server's first answer, with no source.
    ResetSoundConnection();
    // Only this process's environment changes here; the daemon gets its own list, m_environment.
    setenv("PULSE_COOKIE", (dir / "cookie").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 1);
    Launch();
    ResetSoundConnection();
    setenv("PULSE_SERVER", m_server.c_str(), 1);
    // As a program's: its connection starts with it, and has the server's answer before its windows look.
    AwaitSoundConnection();
}

void PulseDaemon::Launch()
{
    const auto dir = m_dir.Path();
    auto cenv = CStrings(m_environment);
    // The full path from FindProgram is needed because execve does not search PATH; -n skips the
    // default script and -F loads the one written above.
    std::vector<std::string> args = {
        FindProgram("pulseaudio"), "-n", "-F", (dir / "default.pa").string(), "--daemonize=no", "--system=no",
        "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
        // Samples travel over the socket: no shared memory to run short of
        // when many tests run at once in a small container.
        "--disable-shm=yes", "--log-target=stderr"};
    auto cargs = CStrings(args);
    const std::string logPath = (dir / "daemon.log").string();
    // Opened before the fork in append mode, so each Restart adds to the same log that Log()
    // reads.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0)
    {
        // Only async-signal-safe calls here: the test process has threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect; the check ends the child then, rather
        // than leave a daemon with no owner.
        if (getppid() != parent)
            _exit(127);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // cargs and cenv were built before the fork, so the child only passes them to exec.
        execve(cargs[0], cargs.data(), cenv.data());
        _exit(127);
    }
    // The child has its own copy; the parent's copy is closed whether or not the fork worked.
    close(log);
    if (m_pid < 0)
    {
        Stop();
        throw std::runtime_error("cannot start pulseaudio");
    }

    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            // Already reaped: m_pid is cleared first, so Stop does not signal a number that may
            // now belong to another process.
            m_pid = -1;
            Stop();
            throw std::runtime_error("pulseaudio ended at start:\n" + Log());
        }
        // A successful `pactl info` shows the daemon accepts connections on its socket; each try
        // is itself bounded by RunProgram's timeout.
        if (Pactl({"info"}) == 0)
            break;
        if (Clock::now() >= deadline)
        {
            Stop();
            throw std::runtime_error("pulseaudio did not answer:\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseDaemon::~PulseDaemon()
{
    Stop();
}

void PulseDaemon::Restart()
{
    // Killed without a clean stop, then started again with the same script, environment and
    // socket, so the server name clients use stays valid.
    Kill();
    Launch();
}

void PulseDaemon::Suspend()
{
    // m_suspended turns true only when SIGSTOP was delivered; a second call while suspended does
    // nothing.
    if (m_pid > 0 && !m_suspended)
        m_suspended = kill(m_pid, SIGSTOP) == 0;
}

void PulseDaemon::Resume()
{
    // SIGCONT is sent only when a stop was recorded; the flag is cleared in every case.
    if (m_pid > 0 && m_suspended)
        kill(m_pid, SIGCONT);
    m_suspended = false;
}

void PulseDaemon::Kill()
{
    if (m_pid <= 0)
        return;
    // SIGKILL ends even a stopped process, so no Resume is needed here.
    kill(m_pid, SIGKILL);
    WaitForChild(m_pid, 5000);
    m_pid = -1;
}

void PulseDaemon::Stop()
{
    if (m_pid <= 0)
        return;
    // A stopped daemon would not act on SIGTERM until continued, so it is resumed first.
    Resume();
    kill(m_pid, SIGTERM);
    // Five seconds for a clean exit, then SIGKILL and five more seconds to reap.
    if (WaitForChild(m_pid, 5000) == -2)
    {
        kill(m_pid, SIGKILL);
        WaitForChild(m_pid, 5000);
    }
    m_pid = -1;
}

int PulseDaemon::Pactl(const std::vector<std::string>& args, std::string* output) const
{
    // --server names the socket explicitly, so pactl never depends on this process's PULSE_
    // variables.
    std::vector<std::string> argv = {"pactl", "--server=" + m_server};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, output);
}

int PulseDaemon::LoadModule(const std::string& name, const std::string& arguments) const
{
    std::string out;
    if (Pactl({"load-module", name, arguments}, &out) != 0)
        return -1;
    try
    {
        // pactl prints the new module's index; stoi reads its leading number, and text without one
        // gives -1.
        return std::stoi(out);
    }
    catch (const std::exception&)
    {
        return -1;
    }
}

bool PulseDaemon::UnloadModule(int index) const
{
    return Pactl({"unload-module", std::to_string(index)}) == 0;
}

int PulseDaemon::ModuleOfSource(const std::string& sourceName) const
{
    std::string out;
    if (Pactl({"list", "sources"}, &out) != 0)
        return -1;
    std::istringstream lines(out);
    std::string line;
    bool inSource = false;
    while (std::getline(lines, line))
    {
        // Leading blanks are stripped; an all-blank line becomes empty, because the npos from
        // find_first_not_of is clamped to the line's length.
        const auto text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        // Each "Name: " line opens a new source block, so an Owner Module line counts only inside
        // the named source's block: "Name: sine440" followed by "Owner Module: 12" gives 12.
        if (text.rfind("Name: ", 0) == 0)
            inSource = text.substr(6) == sourceName;
        else if (inSource && text.rfind("Owner Module: ", 0) == 0)
        {
            try
            {
                return std::stoi(text.substr(14));
            }
            catch (const std::exception&)
            {
                return -1;
            }
        }
    }
    // -1 when pactl fails, the source is not listed, or its block has no Owner Module line.
    return -1;
}

std::string PulseDaemon::Log() const
{
    // The daemon's output from every launch, which the start errors quote.
    return ReadFile(m_dir / "daemon.log");
}
std::vector<unsigned> PulseDaemon::SourceVolumes(const std::string& source) const
{
    std::string out;
    if (Pactl({"get-source-volume", source}, &out) != 0)
        return {};
    // "Volume: front-left: 32769 /  50% / -18.06 dB,   front-right: ...": the numbers between ':' and '/'.
    std::vector<unsigned> volumes;
    for (size_t colon = out.find(':'); colon != std::string::npos; colon = out.find(':', colon + 1))
    {
        // For "front-left: 32769 /" the digits 32769 follow the colon and a '/' follows them, so
        // 32769 is kept; after "Volume:" comes a word rather than digits, so that colon is
        // skipped.
        size_t i = out.find_first_not_of(' ', colon + 1);
        const size_t digits = i;
        while (i < out.size() && std::isdigit(static_cast<unsigned char>(out[i])))
            ++i;
        // i is npos when only blanks follow the colon; with no digits, this colon belongs to no
        // channel's number.
        if (i == digits || i == std::string::npos)
            continue;
        const size_t slash = out.find_first_not_of(' ', i);
        if (slash != std::string::npos && out[slash] == '/')
            volumes.push_back(static_cast<unsigned>(std::stoul(out.substr(digits, i - digits))));
    }
    return volumes;
}

bool PulseDaemon::SourceMuted(const std::string& source) const
{
    std::string out;
    // False both when pactl fails and when its reply does not say the source is muted.
    return Pactl({"get-source-mute", source}, &out) == 0 && out.find("Mute: yes") != std::string::npos;
}
} // namespace testing_support
