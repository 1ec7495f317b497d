#include "CpuProbe.h"
#include "Registry.h"

#include "platform/win/AsciiCase.h"
#include "platform/win/Blocking.h"
#include "platform/win/BoundedRead.h"
#include "platform/win/LastError.h"
#include "platform/win/NewFile.h"
#include "platform/win/Thread.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{
using Json = nlohmann::json;
using Bytes = std::vector<BYTE>;

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// Keys nest at most this deep, as on Windows. Loading and saving walk the tree recursively, so a file
// nested deeper is damaged rather than a reason to run out of stack.
constexpr std::size_t kMaxKeyDepth = 512;
/// The longest hive file read.
constexpr std::size_t kMaxHiveBytes = std::size_t{16} << 20;
// The JSON nesting of a hive with keys that deep: two objects per key level, then the values, a value
// and the list of a REG_MULTI_SZ.
constexpr int kMaxJsonDepth = 2 * static_cast<int>(kMaxKeyDepth) + 3;
constexpr int kFormatVersion = 1;
constexpr const char* kFormatName = "brevicam-registry";

// Names compare without case as the Windows registry compares them; only ASCII letters fold, which is
// all the names the program uses.
std::string Fold(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned min = 0;
        if (c < 0x80)
            extra = 0;
        else if ((c & 0xE0) == 0xC0)
            extra = 1, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            extra = 2, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            extra = 3, min = 0x10000;
        else
            return false;
        if (i + extra >= text.size())
            return false;
        unsigned code = extra == 0 ? c : (c & (0x3F >> extra));
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string ToHex(const Bytes& data)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(data.size() * 2);
    for (BYTE b : data)
    {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

std::optional<Bytes> FromHex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    Bytes data;
    data.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
    {
        const int hi = platform::AsciiHexDigit(hex[i]);
        const int lo = platform::AsciiHexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        data.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    return data;
}

// ---------------------------------------------------------------------------------------------------------
// The tree of one hive.

struct Value
{
    std::string name;
    DWORD type = REG_NONE;
    Bytes data;
};

struct Key
{
    std::string name;
    std::map<std::string, std::unique_ptr<Key>> keys; // by folded name
    std::map<std::string, Value> values;              // by folded name
};

// Texts are kept in one form whatever the caller passed: the characters up to the first terminator, then
// one terminator (a list ends with an empty text). Readers then always get what they expect back.
Bytes Canonical(DWORD type, const BYTE* data, DWORD size)
{
    const char* text = reinterpret_cast<const char*>(data);
    if (type == REG_SZ || type == REG_EXPAND_SZ)
    {
        // An empty text may come without any bytes at all, and then without a pointer to them.
        const std::string_view s(text, size ? strnlen(text, size) : 0);
        Bytes out(s.begin(), s.end());
        out.push_back(0);
        return out;
    }
    if (type == REG_MULTI_SZ)
    {
        Bytes out;
        std::size_t pos = 0;
        while (pos < size)
        {
            const std::size_t len = strnlen(text + pos, size - pos);
            if (len == 0)
                break;
            out.insert(out.end(), data + pos, data + pos + len);
            out.push_back(0);
            pos += len + 1;
        }
        out.push_back(0);
        return out;
    }
    return Bytes(data, data + size);
}

std::vector<std::string> SplitMulti(const Bytes& data)
{
    std::vector<std::string> items;
    std::size_t pos = 0;
    while (pos < data.size() && data[pos] != 0)
    {
        std::size_t end = pos;
        while (end < data.size() && data[end] != 0)
            ++end;
        items.emplace_back(reinterpret_cast<const char*>(data.data()) + pos, end - pos);
        pos = end + 1;
    }
    return items;
}

const std::array<std::pair<DWORD, const char*>, 6> kTypeNames = {{{REG_NONE, "REG_NONE"},
                                                                  {REG_SZ, "REG_SZ"},
                                                                  {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
                                                                  {REG_BINARY, "REG_BINARY"},
                                                                  {REG_DWORD, "REG_DWORD"},
                                                                  {REG_MULTI_SZ, "REG_MULTI_SZ"}}};

// Each value is {"type": ..., "data": ...} with data in its natural JSON form (text, number, list of
// texts), or {"type": ..., "hex": "..."} for bytes: binary values, and any value whose bytes have no
// natural form (text that is not UTF-8, a REG_DWORD that is not four bytes, types without a name).
Json ValueToJson(const Value& v)
{
    Json j = Json::object();
    const auto name = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                                   [&](const auto& entry) { return entry.first == v.type; });
    if (name != kTypeNames.end())
        j["type"] = name->second;
    else
        j["type"] = v.type;

    const std::string_view text(reinterpret_cast<const char*>(v.data.data()),
                                v.data.empty() ? 0 : v.data.size() - 1);
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && IsValidUtf8(text))
        j["data"] = std::string(text);
    else if (v.type == REG_MULTI_SZ)
    {
        auto items = SplitMulti(v.data);
        if (std::all_of(items.begin(), items.end(), [](const std::string& s) { return IsValidUtf8(s); }))
            j["data"] = items;
    }
    else if (v.type == REG_DWORD && v.data.size() == sizeof(DWORD))
    {
        DWORD number = 0;
        std::memcpy(&number, v.data.data(), sizeof number);
        j["data"] = number;
    }
    if (!j.contains("data"))
        j["hex"] = ToHex(v.data);
    return j;
}

struct FormatError
{
    std::string text;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw FormatError{where.empty() ? what : "key \"" + where + "\": " + what};
}

Value ValueFromJson(const std::string& where, const std::string& name, const Json& j)
{
    const std::string at = "value \"" + name + "\" ";
    if (!j.is_object() || !j.contains("type"))
        Fail(where, at + "has no type");
    Value v;
    v.name = name;
    const Json& type = j["type"];
    if (type.is_string())
    {
        const auto known = std::find_if(kTypeNames.begin(), kTypeNames.end(),
                                        [&](const auto& entry) { return type == entry.second; });
        if (known == kTypeNames.end())
            Fail(where, at + "has the unknown type " + type.dump());
        v.type = known->first;
    }
    else if (type.is_number_unsigned() && type.get<std::uint64_t>() <= 0xFFFFFFFFu)
        v.type = type.get<DWORD>();
    else
        Fail(where, at + "has a malformed type");

    if (j.contains("hex"))
    {
        const auto bytes = j["hex"].is_string() ? FromHex(j["hex"].get<std::string>()) : std::nullopt;
        if (!bytes)
            Fail(where, at + "has malformed hex data");
        v.data = Canonical(v.type, bytes->data(), static_cast<DWORD>(bytes->size()));
        return v;
    }
    if (!j.contains("data"))
        Fail(where, at + "has no data");
    const Json& data = j["data"];
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && data.is_string())
    {
        const auto& s = data.get_ref<const std::string&>();
        v.data = Canonical(v.type, reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size()));
    }
    else if (v.type == REG_MULTI_SZ && data.is_array())
    {
        for (const auto& item : data)
        {
            if (!item.is_string() || item.get_ref<const std::string&>().empty())
                Fail(where, at + "has a malformed list of texts");
            const auto& s = item.get_ref<const std::string&>();
            v.data.insert(v.data.end(), s.begin(), s.end());
            v.data.push_back(0);
        }
        v.data.push_back(0);
    }
    else if (v.type == REG_DWORD && data.is_number_unsigned() && data.get<std::uint64_t>() <= 0xFFFFFFFFu)
    {
        const DWORD number = data.get<DWORD>();
        v.data.resize(sizeof number);
        std::memcpy(v.data.data(), &number, sizeof number);
    }
    else
        Fail(where, at + "has data that does not fit its type");
    return v;
}

Json KeyToJson(const Key& key, bool skipHardware)
{
    Json j = Json::object();
    if (!key.values.empty())
    {
        Json values = Json::object();
        for (const auto& [folded, v] : key.values)
            values[v.name] = ValueToJson(v);
        j["values"] = std::move(values);
    }
    Json keys = Json::object();
    for (const auto& [folded, sub] : key.keys)
        if (!(skipHardware && folded == "hardware"))
            keys[sub->name] = KeyToJson(*sub, false);
    if (!keys.empty())
        j["keys"] = std::move(keys);
    return j;
}

std::unique_ptr<Key> KeyFromJson(const std::string& where, const std::string& name, const Json& j)
{
    if (!j.is_object())
        Fail(where, "is not an object");
    auto key = std::make_unique<Key>();
    key->name = name;
    if (j.contains("values"))
    {
        if (!j["values"].is_object())
            Fail(where, "has malformed values");
        for (const auto& [valueName, data] : j["values"].items())
        {
            if (valueName.size() > kMaxValueNameLength)
                Fail(where, "has a value name that is too long");
            if (!key->values.emplace(Fold(valueName), ValueFromJson(where, valueName, data)).second)
                Fail(where, "has two values named \"" + valueName + "\" apart from case");
        }
    }
    if (j.contains("keys"))
    {
        if (!j["keys"].is_object())
            Fail(where, "has malformed sub-keys");
        for (const auto& [subName, data] : j["keys"].items())
        {
            const std::string subWhere = where.empty() ? subName : where + "\\" + subName;
            if (subName.empty() || subName.size() > kMaxKeyNameLength ||
                subName.find('\\') != std::string::npos)
                Fail(subWhere, "is not a valid key name");
            if (!key->keys.emplace(Fold(subName), KeyFromJson(subWhere, subName, data)).second)
                Fail(where, "has two sub-keys named \"" + subName + "\" apart from case");
        }
    }
    return key;
}

std::string Serialize(const Key& root, bool skipHardware)
{
    Json j = KeyToJson(root, skipHardware);
    j["format"] = kFormatName;
    j["version"] = kFormatVersion;
    return j.dump(2) + "\n";
}

std::unique_ptr<Key> Parse(const std::string& text)
{
    Json j;
    // The parser keeps its own stack, but everything after it recurses, so depth is checked as it reads.
    const auto depthCheck = [](int depth, Json::parse_event_t event, Json&)
    {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth > kMaxJsonDepth)
            throw FormatError{"the keys are nested too deeply"};
        return true;
    };
    try
    {
        j = Json::parse(text, depthCheck);
    }
    catch (const Json::exception& e)
    {
        // "[json.exception.parse_error.101] parse error at line 3, column 1: ..." without the prefix.
        std::string what = e.what();
        const auto close = what.find("] ");
        throw FormatError{close == std::string::npos ? what : what.substr(close + 2)};
    }
    if (!j.is_object() || !j.contains("format") || j["format"] != kFormatName)
        throw FormatError{"the file does not hold a registry hive"};
    if (!j.contains("version") || j["version"] != kFormatVersion)
        throw FormatError{"the file has an unknown format version"};
    return KeyFromJson("", "", j);
}

// ---------------------------------------------------------------------------------------------------------
// Files.

struct FileStamp
{
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0;

    static FileStamp Of(const struct stat& st)
    {
        return {true, st.st_dev, st.st_ino, st.st_size,
                static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    }
    bool operator==(const FileStamp&) const = default;
};

struct Fd
{
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

// Writers of the same folder in other processes take turns through a lock on the folder itself, so a
// writer always starts from the newest file and adds its change to it.
class FolderLock
{
public:
    explicit FolderLock(const std::string& folder) : m_fd(OpenFolder(folder))
    {
        if (m_fd.fd >= 0)
            while (::flock(m_fd.fd, LOCK_EX) != 0 && errno == EINTR)
            {
            }
    }

private:
    static int OpenFolder(const std::string& folder)
    {
        platform::AssertMayBlock(platform::BlockingKind::FileSystem, "lock of the settings folder");
        return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    Fd m_fd;
};

int CreateFolder(const std::string& folder)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "mkdir of the settings folder");
    std::string path;
    std::size_t pos = 0;
    while (pos != std::string::npos)
    {
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty())
            continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// ---------------------------------------------------------------------------------------------------------
// The store.

enum HiveIndex
{
    kClassesRoot,
    kCurrentUser,
    kLocalMachine,
    kHiveCount
};

// How often the writer looks whether another process replaced a hive's file, for the window's thread,
// which reads memory only.
constexpr std::chrono::milliseconds kLookInterval{1000};
// How long a Reload waits for the changes not saved yet; those still not saved then are dropped with it.
constexpr std::chrono::milliseconds kReloadSaveBound{10000};
// How long the window's thread of a test waits for a hive's read after a Reload; past it the hive is given as
// the defaults, as to the program's windows when the folder does not answer at the start.
constexpr std::chrono::milliseconds kReloadReadBound{10000};

// A change of a hive's tree, kept until the file holds it, so that it can be made again on a newer file
// that another process saved meanwhile. Made again (`again`), it makes the keys it needs that the newer
// file lacks: the caller was told it was made, and another process's deletion must not take it back.
using Change = std::function<LONG(Key& root, bool again)>;

struct PendingChange
{
    std::uint64_t id = 0;
    Change change;
    // Made on the window's thread, which does not wait for its save: kept in memory when the save fails.
    bool behind = false;
    // Made while a write batch was open: saved, or taken back, with the batch.
    bool inBatch = false;
    // Its caller waits for its save's outcome (another thread's, outside a batch).
    bool awaited = false;
    // Made by windows that started from the defaults: seen while the process runs, never saved.
    bool sessionOnly = false;
};

struct Hive
{
    const char* fileName;
    // The file has been read since the last Reload.
    bool loaded = false;
    // The tree as the file holds it, as last read or written.
    std::unique_ptr<Key> base;
    // What callers see: the base with the pending changes made on it, and for the machine's hive the
    // machine description. Null until the first read (or the window's thread's wait for it) ended.
    std::unique_ptr<Key> root;
    // The file the base was read from or written to; a different file means another writer.
    FileStamp stamp;
    // Changes not saved yet, in the order they were made.
    std::vector<PendingChange> pending;
    // The last save of changes made on the window's thread failed; the next change tries again.
    bool behindFailed = false;
    // Reported on standard error since the last save that succeeded.
    bool failureReported = false;
    // RegFlushKey asked for a save during a batch on the window's thread.
    bool flushAsked = false;
    // The windows were given the hive before its file was read: they started from the defaults, which
    // their changes would save over the user's settings, so those changes are kept in memory only.
    bool blind = false;
    // The outcome of an awaited change that another thread's save took along, or that no longer applied
    // on a newer file, until its caller takes it.
    std::unordered_map<std::uint64_t, LONG> outcomes;
};

struct OpenKey
{
    int hive = 0;
    std::vector<std::string> path; // folded names from the hive's root
    REGSAM access = 0;
};

std::optional<int> PredefinedHive(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return kClassesRoot;
    if (key == HKEY_CURRENT_USER)
        return kCurrentUser;
    if (key == HKEY_LOCAL_MACHINE)
        return kLocalMachine;
    return std::nullopt;
}

// HKEY_LOCAL_MACHINE\HARDWARE describes the running machine: it is built afresh at every load and never
// reaches the file.
bool IsVolatile(int hive, const std::vector<std::string>& path)
{
    return hive == kLocalMachine && !path.empty() && path.front() == "hardware";
}

std::string EnvOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::unique_ptr<Key> BuildHardwareKey()
{
    auto make = [](Key& parent, const std::string& name) -> Key&
    {
        auto& slot = parent.keys[Fold(name)];
        slot = std::make_unique<Key>();
        slot->name = name;
        return *slot;
    };
    auto hardware = std::make_unique<Key>();
    hardware->name = "HARDWARE";
    Key& processors = make(make(make(*hardware, "DESCRIPTION"), "System"), "CentralProcessor");
    const auto clocks = platform::registry::detail::ProbeCpuClocks(EnvOr("BREVICAM_SYSFS_ROOT", "/sys"),
                                                                   EnvOr("BREVICAM_PROC_ROOT", "/proc"));
    for (const auto& [number, mhz] : clocks)
    {
        Key& cpu = make(processors, std::to_string(number));
        Value v{"~MHz", REG_DWORD, Bytes(sizeof(DWORD))};
        std::memcpy(v.data.data(), &mhz, sizeof mhz);
        cpu.values.emplace(Fold(v.name), std::move(v));
    }
    return hardware;
}

std::unique_ptr<Key> CopyKey(const Key& key)
{
    auto copy = std::make_unique<Key>();
    copy->name = key.name;
    copy->values = key.values;
    for (const auto& [folded, sub] : key.keys)
        copy->keys.emplace(folded, CopyKey(*sub));
    return copy;
}

FileStamp StampOf(const std::string& path)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "stat of a settings file");
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? FileStamp::Of(st) : FileStamp{};
}

struct ReadResult
{
    // Null when there is no usable file: the hive starts empty.
    std::unique_ptr<Key> root;
    FileStamp stamp;
    // Why the file cannot be used ("" when it can, or when there is none).
    std::string problem;
};

ReadResult ReadHiveFile(const std::string& path)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "read of a settings file");
    ReadResult result;
    // Not waiting on a FIFO put in its place: its open returns at once, and the read refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st
    {
    };
    if (fd.fd < 0)
    {
        // No folder, or a file where the folder should be: there is no hive yet.
        if (errno != ENOENT && errno != ENOTDIR)
            result.problem = "it cannot be opened: " + ErrnoText(errno);
        return result;
    }
    if (::fstat(fd.fd, &st) != 0)
    {
        result.problem = "it cannot be read: " + ErrnoText(errno);
        return result;
    }
    // The program's settings take kilobytes; a hive far larger was damaged by something else, and is set
    // aside unread rather than read whole.
    std::string text;
    if (auto read = platform::BoundedRead(fd.fd, 0, kMaxHiveBytes, platform::Oversize::Refuse))
        text = std::move(read->bytes);
    else
    {
        result.problem =
            errno == EFBIG ? "it is larger than any settings file" : "it cannot be read: " + ErrnoText(errno);
        return result;
    }
    result.stamp = FileStamp::Of(st);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    {
        result.problem = "it is empty";
        return result;
    }
    try
    {
        result.root = Parse(text);
        result.root->keys.erase("hardware");
    }
    catch (const FormatError& e)
    {
        result.problem = "it is damaged: " + e.text;
    }
    return result;
}

// A hive that cannot be used is moved out of the way, so that the next save does not destroy what a user
// may still want to recover; the program goes on with defaults. Returns the report, and in `stamp` the file
// to stay with: none once it was moved, else the unusable file, so that it is reported once and not read
// again until it changes.
std::string SetAside(const std::string& path, const std::string& problem, FileStamp& stamp)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "setting a damaged settings file aside");
    std::string keptAs;
    int moveError = 0;
    for (int n = 0; n < 1000; ++n)
    {
        const std::string candidate = n == 0 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
        {
            keptAs = candidate;
            break;
        }
        if (errno == EINVAL || errno == ENOSYS)
        {
            // File systems without the no-replace rename: check first, which is good enough here.
            struct stat st
            {
            };
            if (::lstat(candidate.c_str(), &st) == 0)
                continue;
            if (::rename(path.c_str(), candidate.c_str()) == 0)
            {
                keptAs = candidate;
                break;
            }
        }
        if (errno != EEXIST)
        {
            moveError = errno;
            break;
        }
    }

    std::string message = "The settings file " + path + " cannot be used (" + problem + "); ";
    if (!keptAs.empty())
    {
        message += "it was kept as " + keptAs + " and the default settings are used.";
        stamp = {};
    }
    else
    {
        message +=
            "it could not be moved aside (" + ErrnoText(moveError) + ") and the default settings are used.";
        struct stat st
        {
        };
        stamp = ::stat(path.c_str(), &st) == 0 ? FileStamp::Of(st) : FileStamp{};
    }
    std::fprintf(stderr, "brevicam: %s\n", message.c_str());
    return message;
}

// Writes `text` as the hive file `path` atomically and durably: a temporary beside it, synced, renamed over
// the earlier copy, and the folder synced. `stamp` receives the new file's.
LONG WriteHiveFile(const std::string& folder, const std::string& path, const std::string& text,
                   int writeFault, FileStamp& stamp, int& err)
{
    platform::AssertMayBlock(platform::BlockingKind::FileSystem, "save of a settings file");
    std::string temp;
    Fd fd(platform::CreateTemporaryBeside(path, &temp));
    if (fd.fd < 0)
    {
        err = errno;
        return static_cast<LONG>(platform::ErrorFromErrno(err));
    }
    auto fail = [&](int failure) -> LONG
    {
        err = failure;
        ::unlink(temp.c_str());
        return static_cast<LONG>(platform::ErrorFromErrno(failure));
    };

    std::size_t written = 0;
    const std::size_t limit = writeFault ? text.size() / 2 : text.size();
    while (written < limit)
    {
        const ssize_t n = ::write(fd.fd, text.data() + written, limit - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        written += static_cast<std::size_t>(n);
    }
    if (writeFault)
        return fail(writeFault);
    if (::fsync(fd.fd) != 0)
        return fail(errno);
    struct stat st
    {
    };
    if (::fstat(fd.fd, &st) != 0)
        return fail(errno);
    // The lock on the temporary stays until it has its name, so that no sweep takes it for one left behind.
    Fd holder(::dup(fd.fd));
    if (holder.fd < 0)
        return fail(errno);
    const int closeResult = ::close(fd.fd);
    fd.fd = -1;
    if (closeResult != 0)
        return fail(errno);
    // The settings file is the program's own and replaces its earlier copy.
    if (const int placed = platform::PlaceFile(temp, path, platform::Replace::Allowed))
        return fail(placed);
    stamp = FileStamp::Of(st);

    // The new name must reach the disk too; a failure here leaves a complete old or new file.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
    return ERROR_SUCCESS;
}

// All file work of the store is done off the window's thread: there the calls read and change memory only.
// A change made on the window's thread is saved behind it by the store's writer thread, which also notices
// files replaced by other processes; a change made on any other thread is saved before its call returns,
// so that the caller learns whether it was. Two locks: m_mutex guards memory and is never held across a file
// call, so the window's thread never waits for a disk through it; m_ioMutex puts the file work of the
// threads in one order (taken first when both are).
class Store
{
public:
    static Store& Instance()
    {
        // Never destroyed: keys may be closed by static destructors of other modules at exit, and the
        // writer thread may still wait for a folder then.
        static Store* store = new Store;
        return *store;
    }

    std::string RootFolder()
    {
        std::lock_guard lock(m_mutex);
        return Folder();
    }

    void Reload()
    {
        // Only tests reload, from whatever thread they run on.
        const platform::ScopedAllowBlocking test(platform::BlockingScope::TestWait);
        std::unique_lock lock(m_mutex);
        if (!AllSaved())
        {
            AskWriter();
            platform::AssertMayBlock(platform::BlockingKind::ConditionWait,
                                     "save of the settings before a reload");
            m_settled.wait_for(lock, kReloadSaveBound, [&] { return AllSaved(); });
        }
        ++m_epoch;
        for (auto& hive : m_hives)
        {
            hive.loaded = false;
            hive.base.reset();
            hive.root.reset();
            hive.stamp = {};
            hive.pending.clear();
            hive.behindFailed = false;
            hive.failureReported = false;
            hive.flushAsked = false;
            hive.blind = false;
            hive.outcomes.clear();
        }
        m_handles.clear();
        m_folder.reset();
        m_lastLoadError.clear();
        m_blindReported = false;
        m_readStarted = false;
        m_settled.notify_all();
    }

    std::string LastLoadError()
    {
        std::lock_guard lock(m_mutex);
        return m_lastLoadError;
    }

    void SetWriteFault(int err)
    {
        std::lock_guard lock(m_mutex);
        m_writeFault = err;
    }

    void SetBeforeSaveHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_mutex);
        m_beforeSaveHook = std::move(hook);
    }

    // Asks the writer to read every hive not read yet and waits for it within `bound`.
    bool ReadAll(std::chrono::milliseconds bound)
    {
        EnsureWriter();
        std::unique_lock lock(m_mutex);
        const auto read = [&]
        { return std::all_of(m_hives.begin(), m_hives.end(), [](const Hive& hive) { return hive.loaded; }); };
        m_readStarted = true;
        if (read())
            return true;
        m_readAsked = true;
        AskWriter();
        if (bound.count() <= 0)
            return false;
        const std::uint64_t epoch = m_epoch;
        platform::AssertMayBlock(platform::BlockingKind::ConditionWait, "the settings' first read");
        return m_settled.wait_for(lock, bound, [&] { return m_epoch != epoch || read(); }) &&
               m_epoch == epoch;
    }

    bool EndSaves(std::chrono::milliseconds bound)
    {
        EnsureWriter();
        std::unique_lock lock(m_mutex);
        if (AllSaved())
            return true;
        AskWriter();
        platform::AssertMayBlock(platform::BlockingKind::ConditionWait, "the settings' last save");
        return m_settled.wait_for(lock, bound, [&] { return AllSaved(); });
    }

    void BeginBatch()
    {
        std::lock_guard lock(m_mutex);
        ++m_batchDepth;
    }

    LONG EndBatch()
    {
        std::unique_lock lock(m_mutex);
        if (m_batchDepth == 0 || --m_batchDepth > 0)
            return ERROR_SUCCESS;
        if (platform::OnRegisteredUiThread())
        {
            // The window does not wait for the batch's save: it is made behind it, and kept when it fails.
            for (Hive& hive : m_hives)
                for (PendingChange& p : hive.pending)
                    if (p.inBatch)
                        p.inBatch = false, p.behind = true, hive.behindFailed = false;
            AskWriter();
            return ERROR_SUCCESS;
        }
        lock.unlock();
        LONG result = ERROR_SUCCESS;
        for (int index = 0; index < kHiveCount; ++index)
            if (const LONG rc = SaveNow(index, [](const PendingChange& p) { return p.inBatch; });
                rc != ERROR_SUCCESS && result == ERROR_SUCCESS)
                result = rc;
        lock.lock();
        if (m_batchDepth == 0)
            for (Hive& hive : m_hives)
                for (PendingChange& p : hive.pending)
                    p.inBatch = false;
        AskWriter();
        return result;
    }

    LONG Open(HKEY parent, LPCSTR subKey, REGSAM access, HKEY* result)
    {
        if (!result)
            return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        PrepareFor(parent);
        std::lock_guard lock(m_mutex);
        OpenKey target;
        if (const LONG rc = Target(parent, subKey, target); rc != ERROR_SUCCESS)
            return rc;
        if (!Find(target))
            return ERROR_FILE_NOT_FOUND;
        target.access = access;
        *result = NewHandle(std::move(target));
        return ERROR_SUCCESS;
    }

    LONG Create(HKEY parent, LPCSTR subKey, REGSAM access, HKEY* result, DWORD* disposition)
    {
        if (!result)
            return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        PrepareFor(parent);
        std::unique_lock lock(m_mutex);
        OpenKey target;
        std::vector<std::string> given;
        if (const LONG rc = Target(parent, subKey, target, &given); rc != ERROR_SUCCESS)
            return rc;
        // A deeper key would make a file that cannot be loaded again.
        if (target.path.size() > kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        if (!Find(target))
        {
            if (!Allowed(parent, KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            const std::size_t parentDepth = target.path.size() - given.size();
            const std::vector<std::string> parentPath(target.path.begin(),
                                                      target.path.begin() + static_cast<long>(parentDepth));
            const std::vector<std::string> folded(target.path.begin() + static_cast<long>(parentDepth),
                                                  target.path.end());
            const std::vector<std::string> parentNames = NamesOn(*Root(target.hive), parentPath);
            const LONG rc = Mutate(lock, target.hive, target.path,
                                   [parentPath, parentNames, folded, given](Key& root, bool again) -> LONG
                                   {
                                       Key* key = again ? WalkMaking(root, parentPath, parentNames)
                                                        : Walk(root, parentPath);
                                       if (!key)
                                           return ERROR_KEY_DELETED;
                                       WalkMaking(*key, folded, given);
                                       return ERROR_SUCCESS;
                                   });
            if (rc != ERROR_SUCCESS)
                return rc;
            if (!lock.owns_lock())
                lock.lock();
            if (disposition)
                *disposition = REG_CREATED_NEW_KEY;
        }
        else if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        target.access = access;
        *result = NewHandle(std::move(target));
        return ERROR_SUCCESS;
    }

    LONG Close(HKEY key)
    {
        if (PredefinedHive(key))
            return ERROR_SUCCESS;
        std::lock_guard lock(m_mutex);
        return m_handles.erase(reinterpret_cast<ULONG_PTR>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

    LONG Query(HKEY handle, LPCSTR valueName, DWORD* type, BYTE* data, DWORD* dataSize)
    {
        if (data && !dataSize)
            return ERROR_INVALID_PARAMETER;
        PrepareFor(handle);
        std::lock_guard lock(m_mutex);
        Key* key = nullptr;
        if (const LONG rc = Resolve(handle, KEY_QUERY_VALUE, key); rc != ERROR_SUCCESS)
            return rc;
        const auto it = key->values.find(Fold(valueName ? valueName : ""));
        if (it == key->values.end())
            return ERROR_FILE_NOT_FOUND;
        return CopyValue(it->second, type, data, dataSize);
    }

    LONG Set(HKEY handle, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize)
    {
        if (!data && dataSize)
            return ERROR_INVALID_PARAMETER;
        const std::string name = valueName ? valueName : "";
        if (name.size() > kMaxValueNameLength)
            return ERROR_INVALID_PARAMETER;
        PrepareFor(handle);
        std::unique_lock lock(m_mutex);
        OpenKey target;
        if (const LONG rc = ResolveHandle(handle, target); rc != ERROR_SUCCESS)
            return rc;
        if (!(target.access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        const Value value{name, type, Canonical(type, data, dataSize)};
        const std::string folded = Fold(name);
        return Mutate(lock, target.hive, target.path,
                      [path = target.path, names = NamesOn(*Root(target.hive), target.path), folded,
                       value](Key& root, bool again) -> LONG
                      {
                          Key* key = again ? WalkMaking(root, path, names) : Walk(root, path);
                          if (!key)
                              return ERROR_KEY_DELETED;
                          Value stored = value;
                          // The name keeps the case it was first given.
                          if (auto it = key->values.find(folded); it != key->values.end())
                              stored.name = it->second.name;
                          key->values[folded] = std::move(stored);
                          return ERROR_SUCCESS;
                      });
    }

    LONG DeleteValue(HKEY handle, LPCSTR valueName)
    {
        PrepareFor(handle);
        std::unique_lock lock(m_mutex);
        OpenKey target;
        if (const LONG rc = ResolveHandle(handle, target); rc != ERROR_SUCCESS)
            return rc;
        if (!(target.access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        const std::string folded = Fold(valueName ? valueName : "");
        return Mutate(lock, target.hive, target.path,
                      [path = target.path, folded](Key& root, bool again) -> LONG
                      {
                          Key* key = Walk(root, path);
                          // Made again, the value is gone whichever way it went.
                          if (!key)
                              return again ? ERROR_SUCCESS : ERROR_KEY_DELETED;
                          return key->values.erase(folded) || again ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
                      });
    }

    LONG DeleteKey(HKEY parent, LPCSTR subKey)
    {
        if (!subKey)
            return ERROR_INVALID_PARAMETER;
        PrepareFor(parent);
        std::unique_lock lock(m_mutex);
        OpenKey target;
        if (const LONG rc = Target(parent, subKey, target); rc != ERROR_SUCCESS)
            return rc;
        if (target.path.empty())
            return ERROR_ACCESS_DENIED;
        return Mutate(lock, target.hive, target.path,
                      [path = target.path](Key& root, bool again) -> LONG
                      {
                          const std::vector<std::string> parentPath(path.begin(), path.end() - 1);
                          Key* owner = Walk(root, parentPath);
                          if (!owner)
                              return again ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
                          auto it = owner->keys.find(path.back());
                          if (it == owner->keys.end())
                              return again ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
                          if (!it->second->keys.empty())
                              return ERROR_ACCESS_DENIED;
                          owner->keys.erase(it);
                          return ERROR_SUCCESS;
                      });
    }

    LONG EnumKey(HKEY handle, DWORD index, LPSTR name, DWORD* nameSize, LPSTR keyClass, DWORD* classSize,
                 FILETIME* lastWrite)
    {
        if (!name || !nameSize)
            return ERROR_INVALID_PARAMETER;
        PrepareFor(handle);
        std::lock_guard lock(m_mutex);
        Key* key = nullptr;
        if (const LONG rc = Resolve(handle, KEY_ENUMERATE_SUB_KEYS, key); rc != ERROR_SUCCESS)
            return rc;
        if (index >= key->keys.size())
            return ERROR_NO_MORE_ITEMS;
        const std::string& found = std::next(key->keys.begin(), index)->second->name;
        if (found.size() + 1 > *nameSize)
            return ERROR_MORE_DATA;
        std::memcpy(name, found.c_str(), found.size() + 1);
        *nameSize = static_cast<DWORD>(found.size());
        if (keyClass && classSize && *classSize > 0)
            keyClass[0] = '\0';
        if (classSize)
            *classSize = 0;
        if (lastWrite)
            *lastWrite = FILETIME{0, 0};
        return ERROR_SUCCESS;
    }

    LONG EnumValue(HKEY handle, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD* type, BYTE* data,
                   DWORD* dataSize)
    {
        if (!valueName || !valueNameSize || (data && !dataSize))
            return ERROR_INVALID_PARAMETER;
        PrepareFor(handle);
        std::lock_guard lock(m_mutex);
        Key* key = nullptr;
        if (const LONG rc = Resolve(handle, KEY_QUERY_VALUE, key); rc != ERROR_SUCCESS)
            return rc;
        if (index >= key->values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value& value = std::next(key->values.begin(), index)->second;
        if (value.name.size() + 1 > *valueNameSize)
            return ERROR_MORE_DATA;
        std::memcpy(valueName, value.name.c_str(), value.name.size() + 1);
        *valueNameSize = static_cast<DWORD>(value.name.size());
        return CopyValue(value, type, data, dataSize);
    }

    LONG Flush(HKEY handle)
    {
        int index = 0;
        {
            std::lock_guard lock(m_mutex);
            OpenKey target;
            if (const LONG rc = ResolveHandle(handle, target); rc != ERROR_SUCCESS)
                return rc;
            index = target.hive;
            if (platform::OnRegisteredUiThread())
            {
                m_hives[index].flushAsked = true;
                AskWriter();
                return ERROR_SUCCESS;
            }
        }
        // Outside a write batch every change of another thread is already on disk; the window's are saved
        // now too.
        return SaveNow(index, [](const PendingChange& p) { return p.inBatch; });
    }

private:
    Store()
    {
        m_hives[kClassesRoot].fileName = "HKCR.json";
        m_hives[kCurrentUser].fileName = "HKCU.json";
        m_hives[kLocalMachine].fileName = "HKLM.json";
        // A child forked while a thread of ours held a lock would find it held for ever, and has no writer.
        pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().AfterFork(false); },
                       [] { Instance().AfterFork(true); });
    }

    void BeforeFork()
    {
        m_ioMutex.lock();
        m_mutex.lock();
    }

    void AfterFork(bool child)
    {
        if (child)
        {
            // The writer thread of the parent may have been inside a wait on them, which leaves their inner
            // state taken; no other thread of the child uses them yet.
            new (&m_wake) std::condition_variable;
            new (&m_settled) std::condition_variable;
            m_writerStarted.store(false);
        }
        m_mutex.unlock();
        m_ioMutex.unlock();
    }

    // --- Handles

    HKEY NewHandle(OpenKey key)
    {
        // Handles are numbers that are never reused, so a stale or made-up handle is always recognised.
        m_nextHandle += 4;
        m_handles.emplace(m_nextHandle, std::move(key));
        return reinterpret_cast<HKEY>(m_nextHandle);
    }

    LONG ResolveHandle(HKEY handle, OpenKey& out)
    {
        if (const auto hive = PredefinedHive(handle))
        {
            out = OpenKey{*hive, {}, KEY_ALL_ACCESS};
            return ERROR_SUCCESS;
        }
        const auto it = m_handles.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == m_handles.end())
            return ERROR_INVALID_HANDLE;
        out = it->second;
        return ERROR_SUCCESS;
    }

    bool Allowed(HKEY handle, REGSAM right)
    {
        OpenKey key;
        return ResolveHandle(handle, key) == ERROR_SUCCESS && (key.access & right);
    }

    LONG Resolve(HKEY handle, REGSAM right, Key*& key)
    {
        OpenKey target;
        if (const LONG rc = ResolveHandle(handle, target); rc != ERROR_SUCCESS)
            return rc;
        if (!(target.access & right))
            return ERROR_ACCESS_DENIED;
        key = Find(target);
        return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }

    // The key `subKey` names below `parent`; empty parts of the path (a trailing backslash) are skipped.
    // `given` receives the parts as the caller wrote them.
    LONG Target(HKEY parent, LPCSTR subKey, OpenKey& target, std::vector<std::string>* given = nullptr)
    {
        if (const LONG rc = ResolveHandle(parent, target); rc != ERROR_SUCCESS)
            return rc;
        if (!Find(target))
            return ERROR_KEY_DELETED;
        const std::string_view path = subKey ? subKey : "";
        std::size_t start = 0;
        while (start <= path.size())
        {
            std::size_t end = path.find('\\', start);
            if (end == std::string_view::npos)
                end = path.size();
            const auto part = path.substr(start, end - start);
            if (part.size() > kMaxKeyNameLength)
                return ERROR_INVALID_PARAMETER;
            if (!part.empty())
            {
                target.path.push_back(Fold(part));
                if (given)
                    given->emplace_back(part);
            }
            start = end + 1;
        }
        return ERROR_SUCCESS;
    }

    Key* Find(const OpenKey& target) { return Walk(*Root(target.hive), target.path); }

    static Key* Walk(Key& root, const std::vector<std::string>& path)
    {
        Key* key = &root;
        for (const auto& name : path)
        {
            const auto it = key->keys.find(name);
            if (it == key->keys.end())
                return nullptr;
            key = it->second.get();
        }
        return key;
    }

    // The names of the keys on `path` as `root` spells them; a key that is not there keeps its folded name.
    static std::vector<std::string> NamesOn(Key& root, const std::vector<std::string>& path)
    {
        std::vector<std::string> names(path);
        Key* key = &root;
        for (std::size_t i = 0; i < path.size() && key; ++i)
        {
            const auto it = key->keys.find(path[i]);
            key = it == key->keys.end() ? nullptr : it->second.get();
            if (key)
                names[i] = key->name;
        }
        return names;
    }

    // Walk that makes the keys on `path` that are missing, named from `names`.
    static Key* WalkMaking(Key& root, const std::vector<std::string>& path,
                           const std::vector<std::string>& names)
    {
        Key* key = &root;
        for (std::size_t i = 0; i < path.size(); ++i)
        {
            auto& slot = key->keys[path[i]];
            if (!slot)
            {
                slot = std::make_unique<Key>();
                slot->name = names[i];
            }
            key = slot.get();
        }
        return key;
    }

    static LONG CopyValue(const Value& value, DWORD* type, BYTE* data, DWORD* dataSize)
    {
        if (type)
            *type = value.type;
        const auto size = static_cast<DWORD>(value.data.size());
        if (!dataSize)
            return ERROR_SUCCESS;
        if (data && *dataSize < size)
        {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (data && size)
            std::memcpy(data, value.data.data(), size);
        *dataSize = size;
        return ERROR_SUCCESS;
    }

    // --- Hives in memory (m_mutex held)

    const std::string& Folder()
    {
        if (!m_folder)
        {
            std::string folder = EnvOr("BREVICAM_REGISTRY_DIR", "");
            if (folder.empty())
            {
                std::string config = EnvOr("XDG_CONFIG_HOME", "");
                if (config.empty() || config.front() != '/')
                {
                    std::string home = EnvOr("HOME", "");
                    if (home.empty())
                        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
                            home = pw->pw_dir;
                    config = home + "/.config";
                }
                folder = config + "/brevicam";
            }
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            m_folder = folder;
        }
        return *m_folder;
    }

    std::string PathOf(const Hive& hive) { return Folder() + "/" + hive.fileName; }

    // The tree callers see; an empty one when the file has not been read (it is added once it is).
    Key* Root(int index)
    {
        Hive& hive = m_hives[index];
        if (!hive.root)
        {
            if (!hive.base)
                hive.base = std::make_unique<Key>();
            Rebuild(index);
        }
        return hive.root.get();
    }

    // Makes the pending changes again on the base, with the keys they need that it lacks; one that still
    // cannot be made (a key to delete that another process gave sub-keys) is dropped, its outcome kept for
    // a caller that waits for it. The machine description stays as it was.
    void Rebuild(int index, std::unique_ptr<Key> hardware = nullptr)
    {
        Hive& hive = m_hives[index];
        if (index == kLocalMachine && !hardware && hive.root)
            if (auto it = hive.root->keys.find("hardware"); it != hive.root->keys.end())
                hardware = std::move(it->second);
        hive.root = CopyKey(*hive.base);
        if (hardware)
            hive.root->keys["hardware"] = std::move(hardware);
        std::erase_if(hive.pending,
                      [&](PendingChange& p)
                      {
                          const LONG rc = p.change(*hive.root, true);
                          if (rc != ERROR_SUCCESS && p.awaited)
                              hive.outcomes[p.id] = rc;
                          return rc != ERROR_SUCCESS;
                      });
    }

    static bool HasSavable(const Hive& hive)
    {
        return std::any_of(hive.pending.begin(), hive.pending.end(),
                           [](const PendingChange& p) { return !p.sessionOnly; });
    }

    bool AllSaved() const
    {
        return std::all_of(m_hives.begin(), m_hives.end(),
                           [](const Hive& hive) { return !HasSavable(hive) || hive.behindFailed; });
    }

    // The outcome another save gave the awaited change `id`, taken once.
    static std::optional<LONG> TakeOutcome(Hive& hive, std::uint64_t id)
    {
        const auto it = hive.outcomes.find(id);
        if (it == hive.outcomes.end())
            return std::nullopt;
        const LONG rc = it->second;
        hive.outcomes.erase(it);
        return rc;
    }

    void AskWriter()
    {
        m_workAsked = true;
        m_wake.notify_all();
    }

    // Makes `change` on the hive, then: on the window's thread the writer saves it behind the caller; on
    // another thread it is saved before the call returns, and taken back when it cannot be (so the caller's
    // error and the store agree). Within a write batch the save waits for the batch's end.
    LONG Mutate(std::unique_lock<std::mutex>& lock, int index, const std::vector<std::string>& path,
                Change change)
    {
        if (const LONG rc = change(*Root(index), false); rc != ERROR_SUCCESS)
            return rc;
        if (IsVolatile(index, path))
            return ERROR_SUCCESS;
        Hive& hive = m_hives[index];
        const bool behind = platform::OnRegisteredUiThread();
        const std::uint64_t id = ++m_nextChange;
        hive.pending.push_back({id, std::move(change), behind, m_batchDepth > 0, !behind && m_batchDepth == 0,
                                behind && hive.blind});
        if (behind && hive.blind)
            return ERROR_SUCCESS;
        if (behind)
        {
            hive.behindFailed = false;
            if (m_batchDepth == 0)
                AskWriter();
            return ERROR_SUCCESS;
        }
        if (m_batchDepth > 0)
            return ERROR_SUCCESS;
        const std::function<void()> hook = m_beforeSaveHook;
        lock.unlock();
        if (hook)
            hook();
        return SaveNow(
            index, [id](const PendingChange& p) { return p.id == id; }, id);
    }

    // --- Files (never with m_mutex held)

    // On the window's thread nothing is waited for; elsewhere the hive is made the file's newest, since
    // another process may have replaced it.
    void PrepareFor(HKEY handle)
    {
        int index = -1;
        {
            std::lock_guard lock(m_mutex);
            OpenKey target;
            if (ResolveHandle(handle, target) != ERROR_SUCCESS)
                return;
            index = target.hive;
        }
        EnsureWriter();
        if (platform::OnRegisteredUiThread())
        {
            std::unique_lock lock(m_mutex);
            if (!m_readStarted)
                AwaitReadAfterReload(lock, index);
            GiveUnread(index);
            return;
        }
        std::lock_guard io(m_ioMutex);
        Refresh(index);
    }

    // The program reads the settings before its windows (ReadAll in main); a hive the window's thread comes
    // to unread, because the folder did not answer in time, is given as its defaults while the writer reads
    // on. The windows made from those defaults would save them over the user's settings at their next
    // save, so what they change in that hive is kept in memory only until the process ends. m_mutex held.
    void GiveUnread(int index)
    {
        Hive& hive = m_hives[index];
        if (hive.loaded || hive.blind)
            return;
        hive.blind = true;
        m_readAsked = true;
        AskWriter();
        if (!std::exchange(m_blindReported, true))
            std::fprintf(
                stderr,
                "brevicam: the settings folder %s has not answered yet; the default settings are used, "
                "and what is changed in them is not saved, so that the saved settings are kept.\n",
                Folder().c_str());
    }

    // Only a test gets here, after a Reload (the program reads the settings before its windows): its window's
    // thread waits for the read as for work the test started. m_mutex held.
    void AwaitReadAfterReload(std::unique_lock<std::mutex>& lock, int index)
    {
        const Hive& hive = m_hives[index];
        if (hive.loaded)
            return;
        m_readAsked = true;
        AskWriter();
        const std::uint64_t epoch = m_epoch;
        const platform::ScopedAllowBlocking test(platform::BlockingScope::TestWait);
        platform::AssertMayBlock(platform::BlockingKind::ConditionWait,
                                 "a read of the settings after a reload");
        m_settled.wait_for(lock, kReloadReadBound, [&] { return hive.loaded || m_epoch != epoch; });
    }

    // Reads the hive's file when it is not read yet or another writer replaced it. m_ioMutex held.
    void Refresh(int index)
    {
        std::uint64_t epoch = 0;
        std::string path;
        bool loaded = false;
        bool needHardware = false;
        FileStamp stamp;
        {
            std::lock_guard lock(m_mutex);
            const Hive& hive = m_hives[index];
            epoch = m_epoch;
            path = PathOf(hive);
            loaded = hive.loaded;
            stamp = hive.stamp;
            needHardware = index == kLocalMachine && !(hive.root && hive.root->keys.count("hardware"));
        }
        if (loaded && StampOf(path) == stamp)
            return;
        ReadResult read = ReadHiveFile(path);
        std::string message;
        if (!read.problem.empty())
            message = SetAside(path, read.problem, read.stamp);
        std::unique_ptr<Key> hardware = needHardware ? BuildHardwareKey() : nullptr;

        std::lock_guard lock(m_mutex);
        if (epoch != m_epoch)
            return;
        if (!message.empty())
            m_lastLoadError = message;
        Hive& hive = m_hives[index];
        hive.base = read.root ? std::move(read.root) : std::make_unique<Key>();
        hive.stamp = read.stamp;
        hive.loaded = true;
        Rebuild(index, std::move(hardware));
        m_settled.notify_all();
    }

    LONG SaveNow(int index, const std::function<bool(const PendingChange&)>& owned,
                 std::uint64_t mustStay = 0)
    {
        std::lock_guard io(m_ioMutex);
        return SaveLocked(index, owned, mustStay, false);
    }

    // Saves the hive's pending changes: under the folder's lock, on the newest file. When the save fails,
    // the changes `owned` picks (whose callers learn of the failure) are taken back, and a failed save for
    // the window's changes (`forWindow`) is reported once, its changes kept for the next try. With
    // `mustStay`, the change that must still apply on the newest file. m_ioMutex held.
    LONG SaveLocked(int index, const std::function<bool(const PendingChange&)>& owned, std::uint64_t mustStay,
                    bool forWindow)
    {
        std::uint64_t epoch = 0;
        std::string folder;
        std::string path;
        int fault = 0;
        {
            std::lock_guard lock(m_mutex);
            Hive& hive = m_hives[index];
            // Another thread's save may have taken the change along before this one began.
            if (mustStay)
                if (const auto outcome = TakeOutcome(hive, mustStay))
                    return *outcome;
            if (!HasSavable(hive))
                return ERROR_SUCCESS;
            epoch = m_epoch;
            folder = Folder();
            path = PathOf(m_hives[index]);
            fault = m_writeFault;
        }
        LONG rc = ERROR_SUCCESS;
        int err = CreateFolder(folder);
        std::optional<FolderLock> folderLock;
        if (err != 0)
            rc = static_cast<LONG>(platform::ErrorFromErrno(err));
        else
        {
            // Writers of other processes take turns: this one adds its changes to the newest file.
            folderLock.emplace(folder);
            Refresh(index);
        }

        std::unique_ptr<Key> saved;
        std::uint64_t last = 0;
        std::string text;
        if (rc == ERROR_SUCCESS)
        {
            std::lock_guard lock(m_mutex);
            Hive& hive = m_hives[index];
            if (epoch != m_epoch)
                return ERROR_SUCCESS;
            // Taken along by another save, or no longer to be made on the newest file.
            if (mustStay && std::none_of(hive.pending.begin(), hive.pending.end(),
                                         [&](const PendingChange& p) { return p.id == mustStay; }))
                return TakeOutcome(hive, mustStay).value_or(ERROR_SUCCESS);
            if (!HasSavable(hive))
                return ERROR_SUCCESS;
            // The file gets what it holds and the changes to save, made again on it; the windows' changes
            // kept for this run only stay out.
            saved = CopyKey(*hive.base);
            for (const PendingChange& p : hive.pending)
                if (!p.sessionOnly)
                    p.change(*saved, true);
            last = hive.pending.back().id;
        }
        if (rc == ERROR_SUCCESS)
        {
            saved->keys.erase("hardware");
            try
            {
                text = Serialize(*saved, false);
            }
            catch (const std::exception&)
            {
                rc = ERROR_INVALID_DATA;
            }
        }
        FileStamp stamp;
        if (rc == ERROR_SUCCESS)
            rc = WriteHiveFile(folder, path, text, fault, stamp, err);

        std::string report;
        {
            std::lock_guard lock(m_mutex);
            if (epoch != m_epoch)
                return rc;
            Hive& hive = m_hives[index];
            if (rc == ERROR_SUCCESS)
            {
                // The changes made since the copy stay pending on the new base; the callers that wait for
                // those it took along learn that they were saved.
                hive.base = std::move(saved);
                hive.stamp = stamp;
                hive.loaded = true;
                std::erase_if(hive.pending,
                              [&](const PendingChange& p)
                              {
                                  if (p.id > last || p.sessionOnly)
                                      return false;
                                  if (p.awaited && p.id != mustStay)
                                      hive.outcomes[p.id] = ERROR_SUCCESS;
                                  return true;
                              });
                hive.behindFailed = false;
                hive.failureReported = false;
            }
            else
            {
                std::erase_if(hive.pending,
                              [&](const PendingChange& p) { return !p.behind && owned && owned(p); });
                Rebuild(index);
                if (forWindow)
                {
                    hive.behindFailed = true;
                    if (!std::exchange(hive.failureReported, true))
                        report = "brevicam: the settings could not be saved to " + path + " (" +
                                 (err ? ErrnoText(err) : "error " + std::to_string(rc)) +
                                 "); they are kept while the program runs and saved at the next change.\n";
                }
            }
            m_settled.notify_all();
        }
        if (!report.empty())
            std::fputs(report.c_str(), stderr);
        return rc;
    }

    // --- The writer thread

    void EnsureWriter()
    {
        if (m_writerStarted.exchange(true))
            return;
        if (!platform::StartThread([this] { WriterLoop(); }))
            m_writerStarted.store(false);
    }

    // Saves what the window's thread changed, in order and a burst at a time, reads the hives at the start,
    // and looks now and then whether another process replaced a file the window's thread reads.
    void WriterLoop()
    {
        pthread_setname_np(pthread_self(), "settings-writer");
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_wake.wait_for(lock, kLookInterval, [&] { return m_workAsked; });
            m_workAsked = false;
            enum class Work
            {
                None,
                Look,
                Save
            };
            std::array<Work, kHiveCount> work{};
            for (int index = 0; index < kHiveCount; ++index)
            {
                Hive& hive = m_hives[index];
                if (HasSavable(hive) && !hive.behindFailed && (m_batchDepth == 0 || hive.flushAsked))
                    work[index] = Work::Save;
                else if (hive.loaded || m_readAsked)
                    work[index] = Work::Look;
                hive.flushAsked = false;
            }
            m_readAsked = false;
            lock.unlock();
            {
                std::lock_guard io(m_ioMutex);
                for (int index = 0; index < kHiveCount; ++index)
                    if (work[index] == Work::Save)
                        SaveLocked(index, nullptr, 0, true);
                    else if (work[index] == Work::Look)
                        Refresh(index);
            }
            lock.lock();
            m_settled.notify_all();
        }
    }

    std::mutex m_ioMutex;
    std::mutex m_mutex;
    // The writer is asked for work; readers and savers are told of a change of the hives.
    std::condition_variable m_wake;
    std::condition_variable m_settled;
    bool m_workAsked = false;
    bool m_readAsked = false;
    // The windows were told once that they got the defaults (GiveUnread).
    bool m_blindReported = false;
    // ReadAll was called since the last Reload.
    bool m_readStarted = false;
    std::atomic<bool> m_writerStarted{false};
    // Counts Reloads: file work begun before one is not taken into the hives after it.
    std::uint64_t m_epoch = 0;
    std::uint64_t m_nextChange = 0;
    std::optional<std::string> m_folder;
    std::array<Hive, kHiveCount> m_hives{};
    std::unordered_map<ULONG_PTR, OpenKey> m_handles;
    ULONG_PTR m_nextHandle = 0x10000;
    std::string m_lastLoadError;
    int m_writeFault = 0;
    std::function<void()> m_beforeSaveHook;
    int m_batchDepth = 0;
};
} // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, HKEY* result)
{
    return Store::Instance().Open(key, subKey, access, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, LPSECURITY_ATTRIBUTES,
                     HKEY* result, DWORD* disposition)
{
    return Store::Instance().Create(key, subKey, access, result, disposition);
}

LONG RegCloseKey(HKEY key)
{
    return Store::Instance().Close(key);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize)
{
    return Store::Instance().Query(key, valueName, type, data, dataSize);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    return Store::Instance().Set(key, valueName, type, data, dataSize);
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    return Store::Instance().DeleteValue(key, valueName);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    return Store::Instance().DeleteKey(key, subKey);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR keyClass,
                   DWORD* classSize, FILETIME* lastWrite)
{
    return Store::Instance().EnumKey(key, index, name, nameSize, keyClass, classSize, lastWrite);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD*, DWORD* type,
                   BYTE* data, DWORD* dataSize)
{
    return Store::Instance().EnumValue(key, index, valueName, valueNameSize, type, data, dataSize);
}

LONG RegFlushKey(HKEY key)
{
    return Store::Instance().Flush(key);
}

namespace platform::registry
{
std::string RootFolder()
{
    return Store::Instance().RootFolder();
}

void Reload()
{
    Store::Instance().Reload();
}

std::string LastLoadError()
{
    return Store::Instance().LastLoadError();
}

void SetWriteFaultForTesting(int err)
{
    Store::Instance().SetWriteFault(err);
}

void SetBeforeSaveHookForTesting(std::function<void()> hook)
{
    Store::Instance().SetBeforeSaveHook(std::move(hook));
}

bool ReadAll(unsigned boundMs)
{
    return Store::Instance().ReadAll(std::chrono::milliseconds(boundMs));
}

bool EndSaves(unsigned boundMs)
{
    return Store::Instance().EndSaves(std::chrono::milliseconds(boundMs));
}

WriteBatch::WriteBatch()
{
    Store::Instance().BeginBatch();
}

WriteBatch::~WriteBatch()
{
    End();
}

LONG WriteBatch::End()
{
    if (!m_open)
        return ERROR_SUCCESS;
    m_open = false;
    return Store::Instance().EndBatch();
}
} // namespace platform::registry
