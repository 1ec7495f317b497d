// The mount table and the asks of volumes: a hung network share or FUSE mount must never hold a window,
// the start of the program or its end.

#include "platform/shell/ShellInternal.h"
#include "platform/shell/Volumes.h"
#include "platform/win/DetachedWork.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/statfs.h>

namespace
{
using Clock = std::chrono::steady_clock;
using platform::shell::MountEntry;

/// A volume is asked again once its last answer is older than this.
constexpr auto kAnswerKeptFor = std::chrono::seconds(1);
constexpr auto kAnswerWait = std::chrono::milliseconds(platform::shell::kVolumeAnswerMs);

/// The mount table escapes space, tab, newline and backslash as three octal digits.
std::string Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; }))
        {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                     (text[i + 3] - '0'));
            i += 3;
        }
        else
            out += text[i];
    }
    return out;
}

/// `path` lies on the mount at `mountPoint` or below it.
bool Holds(const std::string& mountPoint, const std::string& path)
{
    return mountPoint == "/" || path == mountPoint ||
           (path.starts_with(mountPoint) && path[mountPoint.size()] == '/');
}

/// One mount of the table, with the number the kernel gives it for as long as it is mounted: a place
/// unmounted and mounted again is another mount, whatever was asked of the one before.
struct NumberedMount
{
    int number = -1;
    MountEntry entry;
};

/// The mounts of a text in the form of /proc/self/mountinfo, in its order, with their numbers.
std::vector<NumberedMount> ParseNumberedMounts(std::string_view mountinfo)
{
    std::vector<NumberedMount> mounts;
    std::istringstream lines{std::string(mountinfo)};
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;)
            parts.push_back(std::move(part));
        // Mount id, parent id, device, root, mount point, options, optional fields, "-", type, source.
        const auto separator =
            std::find(parts.begin() + std::min<std::ptrdiff_t>(6, parts.size()), parts.end(), "-");
        if (parts.size() < 9 || separator == parts.end() || parts.end() - separator < 3)
            continue;
        std::string mountPoint = Unescape(parts[4]);
        if (mountPoint.empty() || mountPoint.front() != '/')
            continue;
        int number = -1;
        std::istringstream(parts[0]) >> number;
        mounts.push_back(
            {number, {std::move(mountPoint), Unescape(*(separator + 1)), Unescape(*(separator + 2))}});
    }
    return mounts;
}

std::vector<NumberedMount> ReadNumberedMounts()
{
    std::ifstream file("/proc/self/mountinfo");
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return ParseNumberedMounts(text.str());
}

/// The mount at `mountPoint` now (the last of stacked mounts on the same place), or null.
const NumberedMount* MountAt(const std::string& mountPoint, const std::vector<NumberedMount>& table)
{
    const NumberedMount* found = nullptr;
    for (const NumberedMount& mount : table)
        if (mount.entry.mountPoint == mountPoint)
            found = &mount;
    return found;
}

/// What is known of one mount's answers.
struct Ask
{
    std::string mountPoint;
    bool inFlight = false;
    Clock::time_point started;
    std::optional<bool> answered; // the last answer: true when the volume answered without an error
    Clock::time_point answeredAt;
};

/// The asks of every mount asked so far, by the mount's number. Never destroyed: a worker that hangs in
/// the kernel may come back with its answer while the program ends.
class VolumeAsks
{
public:
    static VolumeAsks& Instance()
    {
        static auto* asks = new VolumeAsks;
        return *asks;
    }

    std::vector<bool> AskAll(const std::vector<std::string>& mountPoints)
    {
        const std::vector<NumberedMount> table = ReadNumberedMounts();
        std::unique_lock lock(m_lock);
        // An ask of a mount that has gone since tells nothing more; one still out keeps its place until
        // its thread comes back.
        std::erase_if(m_asks,
                      [&table](const auto& ask)
                      {
                          return !ask.second.inFlight && std::none_of(table.begin(), table.end(),
                                                                      [&ask](const NumberedMount& mount)
                                                                      { return mount.number == ask.first; });
                      });
        const auto now = Clock::now();
        auto waitUntil = now;
        // A place with nothing mounted on it any more has nothing left to wait for.
        std::vector<int> numbers;
        numbers.reserve(mountPoints.size());
        for (const std::string& mountPoint : mountPoints)
        {
            const NumberedMount* mount = MountAt(mountPoint, table);
            numbers.push_back(mount ? mount->number : -1);
            if (!mount)
                continue;
            Ask& ask = m_asks[mount->number];
            ask.mountPoint = mountPoint;
            if (!ask.inFlight && (!ask.answered || now - ask.answeredAt >= kAnswerKeptFor))
                Start(mount->number, ask, now);
            if (ask.inFlight)
                waitUntil = std::max(waitUntil, ask.started + kAnswerWait);
        }
        m_answered.wait_until(lock, waitUntil,
                              [&]
                              {
                                  return std::none_of(numbers.begin(), numbers.end(),
                                                      [&](int number)
                                                      { return number >= 0 && m_asks[number].inFlight; });
                              });
        std::vector<bool> answers;
        answers.reserve(numbers.size());
        for (const int number : numbers)
            answers.push_back(number < 0 || Answers(m_asks[number], Clock::now()));
        return answers;
    }

    void Forget()
    {
        std::lock_guard lock(m_lock);
        for (auto& [number, ask] : m_asks)
            if (!ask.inFlight)
                ask.answered.reset();
    }

    bool KnownNotToAnswer(const std::string& path)
    {
        {
            // Most looks find every volume answering and never need the mount table.
            std::lock_guard lock(m_lock);
            const auto now = Clock::now();
            if (std::none_of(m_asks.begin(), m_asks.end(),
                             [&](const auto& ask)
                             { return Holds(ask.second.mountPoint, path) && !Answers(ask.second, now); }))
                return false;
        }
        // Only the mount that holds the path now counts: one unmounted since, whose ask may still be out,
        // says nothing of what is there now.
        const std::vector<NumberedMount> table = ReadNumberedMounts();
        const NumberedMount* best = nullptr;
        for (const NumberedMount& mount : table)
            if (Holds(mount.entry.mountPoint, path) &&
                (!best || mount.entry.mountPoint.size() >= best->entry.mountPoint.size()))
                best = &mount;
        if (!best)
            return false;
        std::lock_guard lock(m_lock);
        const auto ask = m_asks.find(best->number);
        return ask != m_asks.end() && !Answers(ask->second, Clock::now());
    }

private:
    /// An ask still out after its wait counts as no answer; one still within its wait keeps the last.
    static bool Answers(const Ask& ask, Clock::time_point now)
    {
        if (ask.inFlight && now - ask.started >= kAnswerWait)
            return false;
        return ask.answered.value_or(!ask.inFlight);
    }

    void Start(int number, Ask& ask, Clock::time_point now)
    {
        // Counted among the work the program's end waits for within its bound: a statfs that hangs in the
        // kernel keeps its thread, and the process then ends without its static objects' destructors.
        const bool started = platform::RunDetached(
            [this, number, mountPoint = ask.mountPoint]
            {
                struct statfs info
                {
                };
                const bool answered = ::statfs(mountPoint.c_str(), &info) == 0;
                std::lock_guard lock(m_lock);
                Ask& done = m_asks[number];
                done.mountPoint = mountPoint;
                done.inFlight = false;
                done.answered = answered;
                done.answeredAt = Clock::now();
                m_answered.notify_all();
            });
        if (started)
        {
            ask.inFlight = true;
            ask.started = now;
            return;
        }
        // No thread to ask with: the volume is taken as not answering rather than asked here.
        ask.answered = false;
        ask.answeredAt = now;
    }

    std::mutex m_lock;
    std::condition_variable m_answered;
    std::map<int, Ask> m_asks;
};

/// The mount that holds `path` (the last of stacked mounts on the same place), or null.
const MountEntry* MountOf(const std::string& path, const std::vector<MountEntry>& table)
{
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : table)
        if (Holds(entry.mountPoint, path) && (!best || entry.mountPoint.size() >= best->mountPoint.size()))
            best = &entry;
    return best;
}
} // namespace

namespace platform::shell
{
std::vector<MountEntry> ParseMountTable(std::string_view mountinfo)
{
    std::vector<MountEntry> entries;
    for (NumberedMount& mount : ParseNumberedMounts(mountinfo))
        entries.push_back(std::move(mount.entry));
    return entries;
}

std::vector<MountEntry> ReadMountTable()
{
    std::vector<MountEntry> entries;
    for (NumberedMount& mount : ReadNumberedMounts())
        entries.push_back(std::move(mount.entry));
    return entries;
}

bool IsSystemFileSystem(std::string_view type)
{
    static constexpr std::string_view kSystem[] = {
        "proc",   "sysfs",     "devtmpfs", "devpts", "tmpfs",       "cgroup",  "cgroup2",
        "pstore", "debugfs",   "tracefs",  "bpf",    "securityfs",  "fusectl", "configfs",
        "mqueue", "hugetlbfs", "ramfs",    "nsfs",   "binfmt_misc", "efivarfs"};
    return std::find(std::begin(kSystem), std::end(kSystem), type) != std::end(kSystem);
}

bool VolumeAnswers(const std::string& path)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "VolumeAnswers");
    const std::string clean = detail::CleanAbsolutePath(path);
    const auto table = ReadMountTable();
    const MountEntry* mount = clean.empty() ? nullptr : MountOf(clean, table);
    if (!mount || IsSystemFileSystem(mount->fileSystemType))
        return true;
    return VolumeAsks::Instance().AskAll({mount->mountPoint}).front();
}

void ForgetVolumeAnswers()
{
    VolumeAsks::Instance().Forget();
}

bool VolumeKnownNotToAnswer(const std::string& path)
{
    const std::string clean = detail::CleanAbsolutePath(path);
    return !clean.empty() && VolumeAsks::Instance().KnownNotToAnswer(clean);
}
} // namespace platform::shell

namespace platform::shell::detail
{
std::vector<bool> AskVolumes(const std::vector<std::string>& mountPoints)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "AskVolumes");
    return VolumeAsks::Instance().AskAll(mountPoints);
}
} // namespace platform::shell::detail
