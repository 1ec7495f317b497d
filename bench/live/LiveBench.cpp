// The cost of the live picture: the whole program in idle preview (the virtual camera shown in its main
// window) beside the cheapest GStreamer pipeline that displays the same camera at the same size, both
// running at the same time, each on an X server of its own, and measured over the same steady-state
// window with its X server's work counted on its side; the program's start-up and its memory.
//
// The references (both scale to the size shown first and then convert, as a knowledgeable user would):
//   raw camera (--camera raw): videotestsrc is-live=true ! video/x-raw,format=YUY2,width=640,height=480,
//     framerate=30/1 ! clockoverlay ! videoscale ! video/x-raw,width=320,height=240 ! videoconvert !
//     ximagesink, beside the program with the camera giving raw frames only;
//   the camera as scripts/run starts it (--camera mjpeg): the same with `jpegenc ! jpegdec` after the
//     clock, beside the program with the camera offering Motion JPEG too, which the program prefers.
// The program's figure includes the camera's own work (its virtual camera runs in its process), as the
// reference's includes its source's.
//
//   live_bench [--seconds S (30)] [--runs N (5)] [--warmup S (15)] [--program PATH]
//              [--camera raw|mjpeg|both (both)] [--sound]
//   live_bench --startup [--runs N (5)] [--camera ...] [--program PATH] [--sound]
//   live_bench --memory [--minutes M (10)] [--interval S (5)] [--warmup S (15)] [--display :N]
//              [--program PATH] [--camera raw|mjpeg (raw)] [--sound]
//
// The program is build/bin/brevicam beside this bench unless --program names another. It runs with the
// virtual camera, a settings folder, home and runtime folder of its own in a temporary folder, and no sound
// server (the reference plays no sound either). Each side gets a private X server (Xvfb), so that the
// drawing each side costs its server is counted for it.
// --sound gives each side a private sound server too (PulseAudio, whose default source is its sine source:
// the microphone), counted on its side like the X server. The program meters the microphone in its main
// window; the reference meters it ten times a second in the same process as its picture:
//   pulsesrc provide-clock=false latency-time=100000 ! level interval=100000000 ! fakesink sync=false
// (the source read in 100 ms blocks, one level a block: the fewest wake-ups that give ten levels a second;
// the system clock stays the pipeline's, so that the picture keeps its rate).
// Start-ups stay outside the measured time: both processes start, run for the warm-up, and then the CPU
// time of each and of its X server (all threads, from /proc/<pid>/stat) is read at the start and at the
// end of every window. The ratio is ours / the reference's.
// --startup times, with the settings warm (one unmeasured start first), from exec to the main window's
// map and to the first camera picture on the screen (read back from the X server), and reads the
// resident memory 10 s after exec; gst-launch-1.0 with the same pipeline is timed the same way in turn.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

struct Options
{
    bool memory = false;
    bool startup = false;
    bool sound = false;
    int seconds = 30;
    int runs = 5;
    int warmup = 15;
    double minutes = 10;
    int interval = 5;
    std::string display;
    std::string program;
    std::string camera;
};

[[noreturn]] void Usage()
{
    std::fprintf(
        stderr,
        "usage: live_bench [--seconds S] [--runs N] [--warmup S] [--program PATH] "
        "[--camera raw|mjpeg|both] [--sound]\n"
        "       live_bench --startup [--runs N] [--program PATH] [--camera raw|mjpeg|both] [--sound]\n"
        "       live_bench --memory [--minutes M] [--interval S] [--warmup S] [--display :N] "
        "[--program PATH] [--camera raw|mjpeg] [--sound]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--memory" || arg == "--startup" || arg == "--sound")
        {
            (arg == "--memory"    ? options.memory
             : arg == "--startup" ? options.startup
                                  : options.sound) = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage();
        const std::string value = argv[++i];
        if (arg == "--seconds")
            options.seconds = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--runs")
            options.runs = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--warmup")
            options.warmup = std::max(0, std::atoi(value.c_str()));
        else if (arg == "--minutes")
            options.minutes = std::max(0.1, std::atof(value.c_str()));
        else if (arg == "--interval")
            options.interval = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--display")
            options.display = value;
        else if (arg == "--program")
            options.program = value;
        else if (arg == "--camera" && (value == "raw" || value == "mjpeg" || value == "both"))
            options.camera = value;
        else
            Usage();
    }
    return options;
}

/// A process this bench started; ended (SIGTERM, then SIGKILL after a bounded wait) when the object goes.
class Child
{
public:
    /// Starts `argv` with `environment` added to ours, its output into `log` (or nowhere), keeping
    /// descriptor `keepFd` open in it when it is not -1.
    Child(const std::vector<std::string>& argv, const Environment& environment, const std::string& log,
          int keepFd = -1)
        : m_name(argv.front())
    {
        m_pid = fork();
        if (m_pid == 0)
        {
            for (const auto& [name, value] : environment)
            {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            const int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            if (keepFd >= 0)
                fcntl(keepFd, F_SETFD, 0);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }
    /// After the process ended: whether it exited with 0.
    bool ExitedWell() const { return m_pid < 0 && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }
    const std::string& Name() const { return m_name; }
    bool Alive()
    {
        if (m_pid <= 0)
            return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == 0)
            return true;
        m_pid = -1;
        return false;
    }
    void Stop()
    {
        if (!Alive())
            return;
        kill(m_pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline)
        {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }

private:
    std::string m_name;
    pid_t m_pid = -1;
    int m_status = 0;
};

/// Starts a private X server; its display name (":N") in `display`, null when it did not start.
std::unique_ptr<Child> StartXServer(std::string& display)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    auto server =
        std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                                         "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                Environment{}, "", fds[1]);
    close(fds[1]);
    std::string number;
    pollfd in{fds[0], POLLIN, 0};
    // The server writes its display number once it accepts clients.
    while (poll(&in, 1, 20000) > 0)
    {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty() || !server->Alive())
        return nullptr;
    display = ":" + number;
    return server;
}

/// Runs `argv` with `environment` to its end; true when it exited with 0.
bool Run(const std::vector<std::string>& argv, const Environment& environment)
{
    Child child(argv, environment, "");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (child.Alive())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return child.ExitedWell();
}

/// Starts a private sound server in `folder` whose default source is PulseAudio's sine source (440 Hz) and
/// whose one sink plays into nothing; its address ("unix:...") in `server`, null when it did not start.
std::unique_ptr<Child> StartSoundServer(const fs::path& folder, std::string& server)
{
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path socket = folder / "native";
    auto daemon = std::make_unique<Child>(
        std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "-L",
            "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1", "-L",
            "module-null-sink sink_name=silence", "-L", "module-sine-source source_name=sine frequency=440"},
        Environment{{"HOME", folder.string()}, {"XDG_RUNTIME_DIR", folder.string()}, {"PULSE_SERVER", ""}},
        (folder / "log").string());
    server = "unix:" + socket.string();
    // The server takes clients once its socket exists; the default source is set through it.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline && daemon->Alive())
    {
        if (fs::exists(socket) &&
            Run({"pactl", "set-default-source", "sine"},
                {{"PULSE_SERVER", server}, {"HOME", folder.string()}, {"XDG_RUNTIME_DIR", folder.string()}}))
            return daemon;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

/// CPU time (user and system) so far of the process or thread whose /proc stat file is `stat`, in clock
/// ticks; -1 when it is gone.
long long CpuTicks(const fs::path& stat)
{
    std::ifstream in(stat);
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The command name in parentheses may hold spaces: the fields are counted from its end. The state is
    // field 3; utime and stime are fields 14 and 15.
    const auto end = line.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(end + 1));
    std::string skip;
    for (int field = 3; field <= 13; ++field)
        fields >> skip;
    long long user = 0;
    long long system = 0;
    if (!(fields >> user >> system))
        return -1;
    return user + system;
}

/// CPU time of a process so far (all its threads), in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid)
{
    return CpuTicks("/proc/" + std::to_string(pid) + "/stat");
}

/// CPU time of each thread of a process so far, in clock ticks, by thread id, with the thread's name.
std::map<std::string, std::pair<std::string, long long>> ThreadTicks(pid_t pid)
{
    std::map<std::string, std::pair<std::string, long long>> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        const long long ticks = CpuTicks(task.path() / "stat");
        if (ticks >= 0)
            threads[task.path().filename()] = {name, ticks};
    }
    return threads;
}

/// Resident memory of a process (VmRSS) in KiB; -1 when it is gone.
long long RssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ProgramBeside()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? "brevicam" : (self.parent_path() / "brevicam").string();
}

/// Waits `seconds` while every child keeps running; false (and says who ended) when one ends.
bool RunFor(double seconds, std::vector<Child*> children)
{
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end)
    {
        for (Child* child : children)
            if (!child->Alive())
            {
                std::fprintf(stderr, "%s ended early\n", child->Name().c_str());
                return false;
            }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(200), end - Clock::now()));
    }
    return true;
}

/// The reference pipeline for `camera`: the camera's source as the program's virtual camera makes it
/// (with the JPEG round trip of a Motion JPEG camera), scaled to the size shown, then converted.
std::vector<std::string> ReferencePipeline(const std::string& camera, bool sound)
{
    // A Motion JPEG camera's pictures are 4:2:0, as the program's camera draws and encodes them; encoding
    // YUY2 here would give 4:2:2 JPEG, costlier to decode than what the program gets.
    const std::string format = camera == "mjpeg" ? "I420" : "YUY2";
    std::vector<std::string> pipeline = {"gst-launch-1.0",
                                         "-q",
                                         "videotestsrc",
                                         "is-live=true",
                                         "!",
                                         "video/x-raw,format=" + format +
                                             ",width=640,height=480,framerate=30/1",
                                         "!",
                                         "clockoverlay",
                                         "time-format=%H:%M:%S",
                                         "font-desc=Sans 10",
                                         "halignment=right",
                                         "valignment=bottom"};
    if (camera == "mjpeg")
        pipeline.insert(pipeline.end(), {"!", "jpegenc", "!", "jpegdec"});
    pipeline.insert(pipeline.end(), {"!", "videoscale", "!", "video/x-raw,width=320,height=240", "!",
                                     "videoconvert", "!", "ximagesink"});
    // The microphone's level ten times a second, read in 100 ms blocks: as few wake-ups as that can take.
    // The sound source must not be the pipeline's clock: its clock moves in 100 ms steps, and the picture,
    // synchronised to it, would be shown at a third of its rate, which flatters the reference.
    if (sound)
        pipeline.insert(pipeline.end(), {"pulsesrc", "provide-clock=false", "latency-time=100000", "!",
                                         "level", "interval=100000000", "!", "fakesink", "sync=false"});
    return pipeline;
}

/// The environment of the program: its own settings, home and runtime folders under `work`, the virtual
/// camera (raw frames only, or offering Motion JPEG as scripts/run starts it), the sound server `pulse`
/// (none when empty).
Environment ProgramEnvironment(const fs::path& work, const std::string& display, const std::string& camera,
                               const std::string& pulse)
{
    return {{"DISPLAY", display},
            {"QT_QPA_PLATFORM", "xcb"},
            {"WAYLAND_DISPLAY", ""},
            {"HOME", (work / "home").string()},
            {"XDG_CONFIG_HOME", (work / "home" / ".config").string()},
            {"XDG_RUNTIME_DIR", (work / "runtime").string()},
            {"BREVICAM_REGISTRY_DIR", (work / "registry").string()},
            {"BREVICAM_VIRTUAL_CAMERA", camera == "raw" ? "raw" : "1"},
            {"PULSE_SERVER", pulse.empty() ? "unix:" + (work / "no-pulse").string() : pulse}};
}

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = -1;
    in >> load;
    return load;
}

void PrintSpread(const char* label, const std::vector<double>& values, const char* unit)
{
    std::printf("  %-34s min %6.2f%s  median %6.2f%s  max %6.2f%s  (%zu runs, load %.2f)\n", label,
                *std::min_element(values.begin(), values.end()), unit, Median(values), unit,
                *std::max_element(values.begin(), values.end()), unit, values.size(), LoadAverage());
}

/// The program with `camera` beside its reference, each with its X server; 0 when measured.
int MeasureCpu(const Options& options, const std::string& program, const fs::path& work,
               const std::string& camera)
{
    std::string ourDisplay;
    std::string theirDisplay;
    auto ourServer = StartXServer(ourDisplay);
    auto theirServer = StartXServer(theirDisplay);
    if (!ourServer || !theirServer)
    {
        std::fprintf(stderr, "no X server started (is Xvfb installed?)\n");
        return 1;
    }
    std::printf("\n%s camera: program on %s, reference on %s\n", camera.c_str(), ourDisplay.c_str(),
                theirDisplay.c_str());
    std::fflush(stdout);
    // With sound, each side's sound server is counted on its side like its X server.
    std::string ourPulse;
    std::string theirPulse;
    std::unique_ptr<Child> ourSound;
    std::unique_ptr<Child> theirSound;
    if (options.sound)
    {
        ourSound = StartSoundServer(work / ("pulse-ours-" + camera), ourPulse);
        theirSound = StartSoundServer(work / ("pulse-theirs-" + camera), theirPulse);
        if (!ourSound || !theirSound)
        {
            std::fprintf(stderr, "no sound server started (is pulseaudio installed?)\n");
            return 1;
        }
    }
    Child brevicam({program}, ProgramEnvironment(work, ourDisplay, camera, ourPulse),
                   (work / "program.log").string());
    Child reference(ReferencePipeline(camera, options.sound),
                    {{"DISPLAY", theirDisplay}, {"PULSE_SERVER", theirPulse}}, "");
    std::vector<Child*> all{&brevicam, &reference, ourServer.get(), theirServer.get()};
    if (options.sound)
        all.insert(all.end(), {ourSound.get(), theirSound.get()});
    if (!RunFor(options.warmup, all))
        return 1;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    std::vector<double> processRatios;
    const auto threadsBefore = ThreadTicks(brevicam.Pid());
    const auto measured = Clock::now();
    // Our process, our X server, our sound server, then the reference's three.
    const auto read = [&]
    {
        return std::vector<long long>{CpuTicks(brevicam.Pid()),
                                      CpuTicks(ourServer->Pid()),
                                      ourSound ? CpuTicks(ourSound->Pid()) : 0,
                                      CpuTicks(reference.Pid()),
                                      CpuTicks(theirServer->Pid()),
                                      theirSound ? CpuTicks(theirSound->Pid()) : 0};
    };
    for (int run = 1; run <= options.runs; ++run)
    {
        const std::vector<long long> before = read();
        const auto start = Clock::now();
        if (!RunFor(options.seconds, all))
            return 1;
        const std::vector<long long> after = read();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        double core[6];
        for (int i = 0; i < 6; ++i)
        {
            if (before[i] < 0 || after[i] < 0)
                return 1;
            core[i] = 100.0 * static_cast<double>(after[i] - before[i]) / ticksPerSecond / wall;
        }
        ours.push_back(core[0] + core[1] + core[2]);
        theirs.push_back(core[3] + core[4] + core[5]);
        ratios.push_back(theirs.back() > 0 ? ours.back() / theirs.back() : 0);
        processRatios.push_back(core[3] > 0 ? core[0] / core[3] : 0);
        if (options.sound)
            std::printf(
                "run %d: brevicam %5.1f %% of a core + its X server %4.1f %% + its sound server %4.1f %% = "
                "%5.1f %%; reference %5.1f %% + %4.1f %% + %4.1f %% = %5.1f %%; ratio %.2f; load %.2f\n",
                run, core[0], core[1], core[2], ours.back(), core[3], core[4], core[5], theirs.back(),
                ratios.back(), LoadAverage());
        else
            std::printf("run %d: brevicam %5.1f %% of a core + its X server %4.1f %% = %5.1f %%; reference "
                        "%5.1f %% + its X server %4.1f %% = %5.1f %%; ratio %.2f; load %.2f\n",
                        run, core[0], core[1], ours.back(), core[3], core[4], theirs.back(), ratios.back(),
                        LoadAverage());
        std::fflush(stdout);
    }
    // Where the program's time went, by thread name, over all the windows.
    const double measuredSeconds = std::chrono::duration<double>(Clock::now() - measured).count();
    std::map<std::string, double> byName;
    for (const auto& [tid, thread] : ThreadTicks(brevicam.Pid()))
    {
        const auto before = threadsBefore.find(tid);
        byName[thread.first] +=
            static_cast<double>(thread.second - (before != threadsBefore.end() ? before->second.second : 0));
    }
    std::printf("brevicam by thread:");
    for (const auto& [name, ticks] : byName)
        if (ticks > 0)
            std::printf("  %s %.1f %%", name.c_str(), 100.0 * ticks / ticksPerSecond / measuredSeconds);
    std::printf("\n");
    std::printf("%s camera, %d runs of %d s, %% of a core with the X server%s:\n", camera.c_str(),
                options.runs, options.seconds, options.sound ? " and the sound server" : "");
    PrintSpread("brevicam", ours, " %");
    PrintSpread("reference", theirs, " %");
    PrintSpread("ratio ours / reference", ratios, "");
    PrintSpread("ratio of the processes alone", processRatios, "");
    std::printf("goal (%s camera%s): median ratio with the X servers <= 1.30: %s\n", camera.c_str(),
                options.sound ? ", metering the sine microphone" : "",
                Median(ratios) <= 1.3 ? "met" : "missed");
    return 0;
}

// Start-up ---------------------------------------------------------------------------------------------

/// Watches an X server for a client's first window and its first camera picture.
class ScreenWatch
{
public:
    explicit ScreenWatch(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        if (m_display)
            XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    }
    ~ScreenWatch()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;
    bool Ok() const { return m_display != nullptr; }

    /// Waits (at most `seconds`) for a top-level window of at least 100 x 100 to be mapped; 0 when none.
    Window WaitForMap(double seconds)
    {
        const auto end = Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end)
        {
            while (XPending(m_display))
            {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != MapNotify || event.xmap.override_redirect)
                    continue;
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, event.xmap.window, &attributes) &&
                    attributes.width >= 100 && attributes.height >= 100)
                    return event.xmap.window;
            }
            pollfd in{ConnectionNumber(m_display), POLLIN, 0};
            poll(&in, 1, 2);
        }
        return 0;
    }

    /// Waits (at most `seconds`) until the screen shows the camera's colour bars; false when it does not.
    /// The whole screen is read: the picture may be in another top-level window than the first mapped
    /// (the program's skin is a window of its own).
    bool WaitForPicture(double seconds)
    {
        const auto end = Clock::now() +
                         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end)
        {
            if (ShowsBars(DefaultRootWindow(m_display)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    /// The test pattern's yellow, cyan and magenta bars, each on at least 300 pixels.
    bool ShowsBars(Window window)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return false;
        XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image)
            return false;
        int yellow = 0;
        int cyan = 0;
        int magenta = 0;
        for (int y = 0; y < image->height; y += 2)
            for (int x = 0; x < image->width; x += 2)
            {
                const unsigned long pixel = XGetPixel(image, x, y);
                const int r = static_cast<int>((pixel >> 16) & 0xff);
                const int g = static_cast<int>((pixel >> 8) & 0xff);
                const int b = static_cast<int>(pixel & 0xff);
                yellow += r > 150 && g > 150 && b < 60;
                cyan += r < 60 && g > 150 && b > 150;
                magenta += r > 150 && g < 60 && b > 150;
            }
        XDestroyImage(image);
        return yellow >= 75 && cyan >= 75 && magenta >= 75;
    }

    Display* m_display;
};

struct StartFigures
{
    double window = -1;
    double picture = -1;
    double rssMiB = -1;
};

/// Starts `argv` on `display`, times its first window and picture from the exec, and reads its resident
/// memory 10 s after the exec; the process is ended afterwards.
StartFigures TimeStart(const std::vector<std::string>& argv, const Environment& environment,
                       const std::string& display, const std::string& log)
{
    StartFigures figures;
    ScreenWatch watch(display);
    if (!watch.Ok())
        return figures;
    const auto start = Clock::now();
    Child child(argv, environment, log);
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    const Window window = watch.WaitForMap(20);
    if (!window)
        return figures;
    figures.window = since();
    if (!watch.WaitForPicture(20))
        return figures;
    figures.picture = since();
    if (!RunFor(10 - since(), {&child}))
        return figures;
    figures.rssMiB = static_cast<double>(RssKiB(child.Pid())) / 1024;
    return figures;
}

int MeasureStartup(const Options& options, const std::string& program, const fs::path& work,
                   const std::string& camera)
{
    std::string display;
    auto server = StartXServer(display);
    if (!server)
    {
        std::fprintf(stderr, "no X server started (is Xvfb installed?)\n");
        return 1;
    }
    std::printf("\n%s camera, start-up on %s (settings warm: one unmeasured start first)\n", camera.c_str(),
                display.c_str());
    std::string pulse;
    std::unique_ptr<Child> sound;
    if (options.sound && !(sound = StartSoundServer(work / ("pulse-start-" + camera), pulse)))
    {
        std::fprintf(stderr, "no sound server started (is pulseaudio installed?)\n");
        return 1;
    }
    const Environment environment = ProgramEnvironment(work, display, camera, pulse);
    const std::string log = (work / "program.log").string();
    TimeStart({program}, environment, display, log);
    std::vector<double> windows;
    std::vector<double> pictures;
    std::vector<double> rss;
    std::vector<double> referencePictures;
    std::vector<double> referenceRss;
    for (int run = 1; run <= options.runs; ++run)
    {
        const StartFigures ours = TimeStart({program}, environment, display, log);
        const StartFigures theirs = TimeStart(ReferencePipeline(camera, options.sound),
                                              {{"DISPLAY", display}, {"PULSE_SERVER", pulse}}, display, "");
        std::printf("run %d: brevicam window %.3f s, first picture %.3f s, resident at 10 s %.1f MiB; "
                    "gst-launch-1.0 first picture %.3f s, resident %.1f MiB; load %.2f\n",
                    run, ours.window, ours.picture, ours.rssMiB, theirs.picture, theirs.rssMiB,
                    LoadAverage());
        std::fflush(stdout);
        if (ours.rssMiB < 0 || theirs.rssMiB < 0)
        {
            // A start that showed nothing within its bound is left out of the figures (and said).
            std::printf("  run %d left out: a start did not show its picture\n", run);
            continue;
        }
        windows.push_back(ours.window);
        pictures.push_back(ours.picture);
        rss.push_back(ours.rssMiB);
        referencePictures.push_back(theirs.picture);
        referenceRss.push_back(theirs.rssMiB);
    }
    if (windows.empty())
    {
        std::fprintf(stderr, "no start showed its picture\n");
        return 1;
    }
    PrintSpread("exec to main window", windows, " s");
    PrintSpread("exec to first picture", pictures, " s");
    PrintSpread("gst-launch-1.0 exec to first picture", referencePictures, " s");
    PrintSpread("resident memory at 10 s", rss, " MiB");
    PrintSpread("gst-launch-1.0 resident memory", referenceRss, " MiB");
    std::printf(
        "goals (%s camera): main window <= 0.5 s: %s; first picture <= 1.0 s: %s; memory <= 60 MiB: %s\n",
        camera.c_str(), Median(windows) <= 0.5 ? "met" : "missed", Median(pictures) <= 1.0 ? "met" : "missed",
        Median(rss) <= 60 ? "met" : "missed");
    return 0;
}

int MeasureMemory(const Options& options, Child& program)
{
    if (!RunFor(options.warmup, {&program}))
        return 1;
    std::vector<double> minutes;
    std::vector<double> kib;
    const auto start = Clock::now();
    const double total = options.minutes * 60;
    for (double at = 0; at <= total + 0.001; at += options.interval)
    {
        if (!RunFor(at - std::chrono::duration<double>(Clock::now() - start).count(), {&program}))
            return 1;
        const long long rss = RssKiB(program.Pid());
        if (rss < 0)
            return 1;
        minutes.push_back(std::chrono::duration<double>(Clock::now() - start).count() / 60);
        kib.push_back(static_cast<double>(rss));
        if (static_cast<int>(at) % 60 == 0)
        {
            std::printf("%5.1f min  %.1f MiB\n", minutes.back(), kib.back() / 1024);
            std::fflush(stdout);
        }
    }
    // Least-squares slope of the resident memory over time.
    const size_t n = minutes.size();
    double meanT = 0;
    double meanM = 0;
    for (size_t i = 0; i < n; ++i)
    {
        meanT += minutes[i] / static_cast<double>(n);
        meanM += kib[i] / static_cast<double>(n);
    }
    double covariance = 0;
    double variance = 0;
    for (size_t i = 0; i < n; ++i)
    {
        covariance += (minutes[i] - meanT) * (kib[i] - meanM);
        variance += (minutes[i] - meanT) * (minutes[i] - meanT);
    }
    const double slope = variance > 0 ? covariance / variance : 0;
    const double growth = slope * (minutes.back() - minutes.front());
    std::printf("resident memory over %.1f min (%zu samples): first %.1f MiB  last %.1f MiB  max %.1f MiB\n",
                minutes.back(), n, kib.front() / 1024, kib.back() / 1024,
                *std::max_element(kib.begin(), kib.end()) / 1024);
    std::printf("slope %.1f KiB/min, fitted growth over the run %.2f MiB\n", slope, growth / 1024);
    std::printf("goal: memory flat (fitted growth <= 1 MiB): %s\n", growth <= 1024 ? "met" : "missed");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    const std::string program = options.program.empty() ? ProgramBeside() : options.program;
    if (access(program.c_str(), X_OK) != 0)
    {
        std::fprintf(stderr, "no program at %s (build the brevicam target, or give --program)\n",
                     program.c_str());
        return 1;
    }
    char pattern[] = "/tmp/live_bench.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path work = pattern;
    for (const char* folder : {"home", "registry", "runtime"})
        fs::create_directories(work / folder);
    fs::permissions(work / "runtime", fs::perms::owner_all);
    std::vector<std::string> cameras;
    if (options.camera.empty() || options.camera == "both")
        cameras = options.memory ? std::vector<std::string>{"raw"} : std::vector<std::string>{"raw", "mjpeg"};
    else
        cameras = {options.camera};
    std::printf("program %s\n", program.c_str());
    std::fflush(stdout);
    int status = 0;
    for (const std::string& camera : cameras)
    {
        int result = 1;
        if (options.memory)
        {
            std::string display = options.display;
            std::unique_ptr<Child> server;
            if (display.empty())
                server = StartXServer(display);
            std::string pulse;
            std::unique_ptr<Child> sound;
            if (options.sound)
                sound = StartSoundServer(work / "pulse-memory", pulse);
            if (!display.empty() && (sound || !options.sound))
            {
                Child brevicam({program}, ProgramEnvironment(work, display, camera, pulse),
                               (work / "program.log").string());
                result = MeasureMemory(options, brevicam);
            }
        }
        else if (options.startup)
            result = MeasureStartup(options, program, work, camera);
        else
            result = MeasureCpu(options, program, work, camera);
        if (result != 0)
        {
            std::ifstream log(work / "program.log");
            std::fprintf(stderr, "the measurement failed; the program's output:\n%s\n",
                         std::string(std::istreambuf_iterator<char>(log), {}).c_str());
            status = result;
        }
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
