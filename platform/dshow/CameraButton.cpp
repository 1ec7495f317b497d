/*
 * Finds the input event node that reports KEY_CAMERA for a video device through sysfs, and reads
 * that key's presses from such a node on a thread of its own. CameraButtonNode goes from the video
 * node's device link up one level and searches below it for an input event directory whose key
 * capability bitmap has the camera key set. CameraButtonReader takes an already opened descriptor
 * and a callback, and the constructor starts the reading thread. The destructor wakes that thread
 * through a pipe, joins it and closes the descriptors, so the callback cannot run once destruction
 * has returned.
 */
#include "CameraButton.h"

#include "platform/win/Blocking.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/input.h>
#include <poll.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform::dshow
{
namespace
{
/// Whether a capability bitmap of sysfs ("10000 0 0 0", the highest word first) has `bit` set.
bool HasBit(const std::string& bitmap, unsigned bit)
{
    std::istringstream words(bitmap);
    std::vector<unsigned long long> values;
    std::string word;
    while (words >> word)
        values.push_back(std::strtoull(word.c_str(), nullptr, 16));
    // Sysfs prints one word per long, so with 64-bit longs bit 70 lies in the word one from the
    // end (70 / 64 = 1), at shift 6 (70 % 64).
    const unsigned bitsPerWord = sizeof(long) * 8;
    size_t fromEnd = bit / bitsPerWord;
    // An empty or short bitmap, such as one from an unreadable file, has no such word and counts
    // as the bit being clear.
    if (fromEnd >= values.size())
        return false;
    return (values[values.size() - 1 - fromEnd] >> (bit % bitsPerWord)) & 1u;
}
} // namespace

std::string CameraButtonNode(const std::string& sysfsRoot, const std::string& videoNodeName)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path usbDevice =
        fs::canonical(fs::path(sysfsRoot) / "class/video4linux" / videoNodeName / "device", error);
    if (error)
        return {};
    // Going up one level from the device the video node points at lets the search also cover that
    // device's other entries.
    usbDevice = usbDevice.parent_path();
    fs::recursive_directory_iterator it(usbDevice, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error))
    {
        // Entries deeper than four levels are neither checked nor entered.
        if (it.depth() > 4)
        {
            it.disable_recursion_pending();
            continue;
        }
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        // This keeps only paths shaped like .../input/inputN/eventM, because the capabilities are
        // read from the inputN directory.
        if (name.rfind("event", 0) != 0 || path.parent_path().parent_path().filename() != "input")
            continue;
        // If the file cannot be opened, the bitmap stays empty and HasBit returns false.
        std::ifstream keys(path.parent_path() / "capabilities" / "key");
        std::string bitmap;
        std::getline(keys, bitmap);
        if (HasBit(bitmap, KEY_CAMERA))
            return "/dev/input/" + name;
    }
    return {};
}

CameraButtonReader::CameraButtonReader(int fd, std::function<void()> pressed)
    : m_fd(fd), m_pressed(std::move(pressed))
{
    // If the pipe fails, both ends are -1 and Run polls only the device.
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { Run(); });
}

CameraButtonReader::~CameraButtonReader()
{
    if (m_wake[1] >= 0)
    {
        char stop = 0;
        // The write is retried on EINTR, and one byte is enough because Run returns on any event
        // on the wake end.
        while (write(m_wake[1], &stop, 1) < 0 && errno == EINTR)
        {
        }
    }
    // The reader wakes from its poll at once and reads only what the device already holds.
    platform::AssertMayBlock(platform::BlockingKind::ThreadJoin, "camera button reader join");
    m_thread.join();
    // The reader owns the descriptor it was given and closes it together with both pipe ends.
    for (int fd : {m_fd, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
}

void CameraButtonReader::Run()
{
    pollfd watched[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    std::vector<char> pending;
    for (;;)
    {
        // The infinite timeout means only a device event or the wake pipe ends the wait.
        int ready = poll(watched, m_wake[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Any event on the wake end, including a hangup or an error, ends the thread.
        if (ready < 0 || watched[1].revents)
            return;
        // A device error or hangup without readable data also ends the thread.
        if (!(watched[0].revents & POLLIN))
            return;
        char buffer[sizeof(input_event) * 16];
        ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The device went (ENODEV) or the writer closed: nothing more will come.
        if (n <= 0)
            return;
        // Events can straddle reads, so leftover bytes wait in pending. For example, with 24-byte
        // events, a 40-byte read handles one event and keeps 16 bytes.
        pending.insert(pending.end(), buffer, buffer + n);
        size_t whole = pending.size() / sizeof(input_event) * sizeof(input_event);
        for (size_t at = 0; at < whole; at += sizeof(input_event))
        {
            input_event event;
            std::memcpy(&event, pending.data() + at, sizeof event);
            // Value 1 is a press. Releases (0) and autorepeats (2) are ignored, so a held button
            // fires once.
            if (event.type == EV_KEY && event.code == KEY_CAMERA && event.value == 1)
                m_pressed();
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    }
}
} // namespace platform::dshow
