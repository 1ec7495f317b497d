// The Internet functions over libcurl: one multi handle per session, whose connection pool keeps the FTP
// control connection open from one call to the next; every call drives its transfer itself on the
// calling thread, so that it can be cancelled and bounded.

#include "platform/win/Kernel.h"
#include "platform/win/LastError.h"
#include "platform/win/LazyLibrary.h"
#include "platform/wininet/WinInet.h"

// The functions are called through pointers (Curl() below), which the type-checking macros would rename.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
/// The libcurl functions used here. libcurl brings its TLS, SSH and directory libraries with it, some
/// megabytes of resident pages; it is opened with the first Internet session rather than with the program.
struct CurlApi
{
    // Each pointer has the exact type of the libcurl function it names, so calls through it are
    // checked like direct calls. Every pointer starts null and is only assigned inside LoadCurl's
    // one-time initialiser.
    decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
    decltype(&::curl_easy_escape) curl_easy_escape = nullptr;
    decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
    decltype(&::curl_easy_init) curl_easy_init = nullptr;
    decltype(&::curl_easy_pause) curl_easy_pause = nullptr;
    decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
    decltype(&::curl_free) curl_free = nullptr;
    decltype(&::curl_global_init) curl_global_init = nullptr;
    decltype(&::curl_multi_add_handle) curl_multi_add_handle = nullptr;
    decltype(&::curl_multi_cleanup) curl_multi_cleanup = nullptr;
    decltype(&::curl_multi_info_read) curl_multi_info_read = nullptr;
    decltype(&::curl_multi_init) curl_multi_init = nullptr;
    decltype(&::curl_multi_perform) curl_multi_perform = nullptr;
    decltype(&::curl_multi_poll) curl_multi_poll = nullptr;
    decltype(&::curl_multi_remove_handle) curl_multi_remove_handle = nullptr;
    decltype(&::curl_slist_append) curl_slist_append = nullptr;
    decltype(&::curl_slist_free_all) curl_slist_free_all = nullptr;
    decltype(&::curl_url) curl_url = nullptr;
    decltype(&::curl_url_cleanup) curl_url_cleanup = nullptr;
    decltype(&::curl_url_get) curl_url_get = nullptr;
    decltype(&::curl_url_set) curl_url_set = nullptr;
};

// Written only while LoadCurl resolves names. Afterwards it is read through Curl() without a lock,
// since nothing writes it again.
CurlApi g_curl;

/// Opens libcurl and initialises it, once; false when it cannot be opened.
bool LoadCurl()
{
    // A function-local static runs its initialiser once, even when several threads make the first
    // call together. A failure is remembered as well: later calls return false without trying to
    // open the library again.
    static const bool loaded = []
    {
        // Static, so the library stays open and the resolved pointers stay valid for the rest of
        // the program.
        static platform::LazyLibrary library("libcurl.so.4");
        CurlApi& api = g_curl;
        // The && chain stops at the first name that fails to resolve. curl_global_init therefore
        // runs only after every function was found, and its result decides the final answer.
        return library.Resolve("curl_easy_cleanup", api.curl_easy_cleanup) &&
               library.Resolve("curl_easy_escape", api.curl_easy_escape) &&
               library.Resolve("curl_easy_getinfo", api.curl_easy_getinfo) &&
               library.Resolve("curl_easy_init", api.curl_easy_init) &&
               library.Resolve("curl_easy_pause", api.curl_easy_pause) &&
               library.Resolve("curl_easy_setopt", api.curl_easy_setopt) &&
               library.Resolve("curl_free", api.curl_free) &&
               library.Resolve("curl_global_init", api.curl_global_init) &&
               library.Resolve("curl_multi_add_handle", api.curl_multi_add_handle) &&
               library.Resolve("curl_multi_cleanup", api.curl_multi_cleanup) &&
               library.Resolve("curl_multi_info_read", api.curl_multi_info_read) &&
               library.Resolve("curl_multi_init", api.curl_multi_init) &&
               library.Resolve("curl_multi_perform", api.curl_multi_perform) &&
               library.Resolve("curl_multi_poll", api.curl_multi_poll) &&
               library.Resolve("curl_multi_remove_handle", api.curl_multi_remove_handle) &&
               library.Resolve("curl_slist_append", api.curl_slist_append) &&
               library.Resolve("curl_slist_free_all", api.curl_slist_free_all) &&
               library.Resolve("curl_url", api.curl_url) &&
               library.Resolve("curl_url_cleanup", api.curl_url_cleanup) &&
               library.Resolve("curl_url_get", api.curl_url_get) &&
               library.Resolve("curl_url_set", api.curl_url_set) &&
               api.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return loaded;
}

/// The functions, for code that runs inside a session (whose opening loaded them).
const CurlApi& Curl()
{
    // No check is made here. Callers rely on LoadCurl having succeeded: InternetOpenA requires
    // that before any session exists, and every other object descends from a session.
    return g_curl;
}

// These deleters release curl objects through the loaded pointers rather than through link-time
// symbols. unique_ptr skips the deleter for a null pointer, so a failed init needs no special
// case.
struct EasyDeleter
{
    void operator()(CURL* easy) const { Curl().curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { Curl().curl_multi_cleanup(multi); }
};
struct UrlDeleter
{
    void operator()(CURLU* url) const { Curl().curl_url_cleanup(url); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { Curl().curl_slist_free_all(list); }
};
struct CurlFree
{
    // Releases strings that libcurl allocated, such as those from curl_easy_escape and
    // curl_url_get.
    void operator()(char* text) const { Curl().curl_free(text); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFree>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// How long one wait for the sockets lasts before the cancel event is looked at again.
constexpr int kPollSliceMs = 100;
// The most a file handle buffers ahead of its reader before the transfer is paused.
constexpr std::size_t kMaxBufferedBytes = 256 * 1024;
// Seconds between 1601-01-01 and 1970-01-01, the two epochs of file times.
constexpr long long kFileTimeEpochSeconds = 11644473600LL;

// Guards g_timeouts only. Each session copies the value when it opens, so SetTimeouts affects only
// sessions opened after it.
std::mutex g_timeoutsMutex;
platform::wininet::Timeouts g_timeouts;

// Tags each handle with its real type. LookupAs compares the tag before it casts down.
enum class Kind
{
    Session,
    Connection,
    Find,
    File
};

// The common base of the handle tree. A shared parent pointer keeps every ancestor alive while a
// descendant lives, so SessionOf can reach the session even after the session's own handle is
// closed.
struct Object
{
    // Only Session passes no parent. Every other kind is built with the object it belongs to, so
    // the root of any chain is a Session.
    explicit Object(Kind k, std::shared_ptr<Object> p = nullptr) : kind(k), parent(std::move(p)) {}
    virtual ~Object() = default;
    // Objects are identified by address: CloseTree compares pointers, and libcurl callbacks
    // receive raw pointers to them. Copies would break both.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const Kind kind;
    const std::shared_ptr<Object> parent;
    // Atomic because CloseTree may set it on one thread while another thread's transfer reads it
    // in Cancelled, through OnProgress or a read loop.
    std::atomic<bool> closed{false};
};

// The root of a handle tree. Its multi handle is shared by every transfer of its connections, and
// its timeouts are the snapshot taken at opening.
struct Session : Object
{
    Session() : Object(Kind::Session) {}
    std::string agent;
    MultiPtr multi;
    platform::wininet::Timeouts timeouts;
    // Atomic so that SetCancelEvent can replace the event while a transfer on another thread is
    // polling it.
    std::atomic<HANDLE> cancelEvent{nullptr};
};

// Holds only the place to talk to and the current folder. Each call builds a URL from these fields
// and runs its own transfer on the session's multi handle.
struct Connection : Object
{
    explicit Connection(std::shared_ptr<Object> session) : Object(Kind::Connection, std::move(session)) {}
    std::string host;
    long port = INTERNET_DEFAULT_FTP_PORT;
    // The current folder: its names below the login folder, or below the root when absolute.
    std::vector<std::string> folder;
    // True once a folder path starting with "/" was entered; BuildUrl then roots the path at the
    // server's root instead of the login folder.
    bool absolute = false;
    // The file open on this connection, if any.
    std::weak_ptr<Object> openFile;
};

// Holds no state of its own. Everything found is written into the caller's structure at
// FtpFindFirstFileA, so the handle exists only to be closed.
struct Find : Object
{
    explicit Find(std::shared_ptr<Object> connection) : Object(Kind::Find, std::move(connection)) {}
};

struct File : Object
{
    explicit File(std::shared_ptr<Object> connection) : Object(Kind::File, std::move(connection)) {}
    // Destruction stops the transfer, so a File never leaves its easy handle inside the session's
    // multi handle.
    ~File() override { Stop(); }

    // The easy handle is taken out of the multi handle before it is freed. Calling Stop again does
    // nothing, because easy is null after the first call. The multi handle is still alive here,
    // since the File holds its connection and that connection holds the session.
    void Stop()
    {
        if (easy && multi)
            Curl().curl_multi_remove_handle(multi, easy.get());
        easy.reset();
    }

    std::string url;
    bool ascii = false;
    // -1 when the server gave no usable SIZE answer. All checks against the size are skipped then.
    long long size = -1;
    // Set by InternetSetFilePointer before the first read, and sent to the server as REST.
    long long offset = 0;
    // The transfer, from the first read on.
    CURLM* multi = nullptr;
    EasyPtr easy;
    // libcurl keeps only a pointer to a PREQUOTE list, so the list must outlive the transfer; this
    // member keeps it as long as the file lives.
    ListPtr restart;
    // Set on the first read even if the start fails, so seeking is refused from then on.
    bool started = false;
    bool done = false;
    bool paused = false;
    CURLcode result = CURLE_OK;
    // Data is read from readPos onward. The part before readPos is already consumed and is dropped
    // by InternetReadFile when the buffer empties or when readPos passes kMaxBufferedBytes.
    std::string buffer;
    std::size_t readPos = 0;
    // What the reader waits for; the transfer pauses only once more than that is buffered.
    std::size_t wanted = 0;
    // Bytes that came from the server, and whether it sent more than the file's size.
    long long received = 0;
    bool overrun = false;

    std::size_t Buffered() const { return buffer.size() - readPos; }
};

// Handles are numbers of ours, never reused, so that a stale handle finds nothing instead of freed memory.
std::mutex g_handlesMutex;
// The map owns the objects. Lookup hands out a copy of the shared pointer, so an object closed by
// another thread during a call stays alive until that call ends.
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> g_handles;
// The counter only grows. Ids start at 0x1000 and step by 8, so the first three handles are
// 0x1000, 0x1008 and 0x1010, and none is null.
std::uintptr_t g_nextHandle = 0x1000;

HINTERNET Register(std::shared_ptr<Object> object)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    const std::uintptr_t id = g_nextHandle;
    g_nextHandle += 8;
    g_handles.emplace(id, std::move(object));
    return reinterpret_cast<HINTERNET>(id);
}

std::shared_ptr<Object> Lookup(HINTERNET handle)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    const auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_handles.end())
        return nullptr;
    return it->second;
}

// Sets a different last error for an unknown handle and for a handle of the wrong kind. Each
// derived constructor fixes its own kind, so a matching tag makes the static cast correct.
template <class T> std::shared_ptr<T> LookupAs(HINTERNET handle, Kind kind)
{
    std::shared_ptr<Object> object = Lookup(handle);
    if (!object)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object->kind != kind)
    {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

// Walks parents to the root, which is always a Session because only Session is built without a
// parent.
Session& SessionOf(const Object& object)
{
    const Object* at = &object;
    while (at->parent)
        at = at->parent.get();
    return *static_cast<Session*>(const_cast<Object*>(at));
}

// A closed handle anywhere up the chain cancels: closing a connection stops reads on its file. The
// session's event is tested with a zero wait, so it is polled and never blocks.
bool Cancelled(const Object& object)
{
    for (const Object* at = &object; at; at = at->parent.get())
        if (at->closed.load())
            return true;
    HANDLE event = SessionOf(object).cancelEvent.load();
    return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// Codes not listed below map to ERROR_INTERNET_INTERNAL_ERROR.
DWORD ErrorOf(CURLcode code)
{
    switch (code)
    {
    case CURLE_OK:
        return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_BAD_DOWNLOAD_RESUME:
    case CURLE_RANGE_ERROR:
    case CURLE_QUOTE_ERROR: // the only command we send of our own is the restart
        return ERROR_FTP_RESTART_REFUSED;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_PORT_FAILED:
        // Refusals and odd replies from the server. FtpFindFirstFileA reports these as
        // ERROR_NO_MORE_FILES.
        return ERROR_INTERNET_EXTENDED_ERROR;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// Rejects bytes below 0x20 and DEL. A host, folder or file name therefore cannot carry CR or LF,
// which end an FTP command line.
bool HasControlCharacter(const char* text)
{
    for (const char* c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return true;
    return false;
}

// Empty names are skipped, while "." and ".." are kept as names. For example, "a//b/" gives
// {"a","b"}, and "/" gives nothing.
std::vector<std::string> SplitPath(const std::string& path)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size())
    {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            names.push_back(path.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return names;
}

// Percent-encodes the name, including any "/" in it, so each name stays one path segment. The
// result is empty when libcurl returns nothing.
std::string Escape(const std::string& name)
{
    CurlText escaped(Curl().curl_easy_escape(nullptr, name.c_str(), static_cast<int>(name.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

/// The URL of a folder (ending in "/") or of a file in it; empty when the host is refused.
std::string BuildUrl(const Connection& connection, const std::vector<std::string>& folder, bool absolute,
                     const std::string* file)
{
    // Each name is escaped on its own, so no name can add a folder level or a command of its own; an
    // absolute folder starts with an escaped "/", which the single CWD then sends as it is.
    std::string path = "/";
    // For example, folder {"a b","c"}, not absolute, with file "x.txt" gives the path
    // "/a%20b/c/x.txt". An absolute folder {"pub"} gives "/%2Fpub/".
    if (absolute)
        path += "%2F";
    for (const std::string& name : folder)
        path += Escape(name) + "/";
    if (file)
        path += Escape(*file);
    // The scheme, host, port and path are set as separate parts and checked by libcurl's URL
    // parser. A single rejected part makes the result empty, which every caller reports as
    // ERROR_INTERNET_INVALID_URL.
    UrlPtr url(Curl().curl_url());
    if (!url)
        return {};
    const std::string port = std::to_string(connection.port);
    if (Curl().curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        Curl().curl_url_set(url.get(), CURLUPART_HOST, connection.host.c_str(), 0) != CURLUE_OK ||
        Curl().curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        Curl().curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        return {};
    char* text = nullptr;
    if (Curl().curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
        return {};
    // The text was allocated by libcurl, so it is copied into a std::string and then freed with
    // curl_free.
    CurlText owned(text);
    return std::string(owned.get());
}

// Returning the full count tells libcurl that everything was consumed; a smaller count would abort
// the transfer.
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// libcurl calls this regularly during a transfer. Returning 1 makes the transfer stop with
// CURLE_ABORTED_BY_CALLBACK, which ErrorOf reports as ERROR_INTERNET_OPERATION_CANCELLED.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return Cancelled(*static_cast<const Object*>(user)) ? 1 : 0;
}

// Rounds milliseconds up to whole seconds: 1500 gives 2, 1 gives 1 and 0 gives 0. The 64-bit sum
// cannot overflow, even for the largest DWORD.
long Seconds(DWORD ms)
{
    return static_cast<long>((static_cast<unsigned long long>(ms) + 999) / 1000);
}

/// A transfer with the options every call shares; `owner` is the handle whose cancellation stops it.
EasyPtr NewTransfer(const std::string& url, const Object& owner)
{
    EasyPtr easy(Curl().curl_easy_init());
    if (!easy)
        return nullptr;
    // Limits come from the session's snapshot, so timeouts set later do not change transfers of
    // sessions already open.
    const platform::wininet::Timeouts& limits = SessionOf(owner).timeouts;
    CURL* e = easy.get();
    Curl().curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Limits this transfer to FTP, so no URL can switch it to another scheme.
    Curl().curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    // Keeps libcurl from using signals for its timeouts, which matters because calls run on any
    // thread of the caller.
    Curl().curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    Curl().curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.ConnectMs));
    Curl().curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, Seconds(limits.ResponseMs));
    // Together with the next line, this aborts with CURLE_OPERATION_TIMEDOUT when fewer than 1
    // byte per second arrives for the stall time.
    Curl().curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, Seconds(limits.StallMs));
    // Sends the whole folder path in one CWD. That is why BuildUrl escapes each name on its own.
    Curl().curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // A passive-mode answer naming another host is not followed.
    Curl().curl_easy_setopt(e, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // The progress callback runs only while this option is 0, and cancellation depends on it.
    Curl().curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    Curl().curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    // The owner must outlive the transfer. libcurl takes a non-const pointer, though OnProgress
    // only reads through it.
    Curl().curl_easy_setopt(e, CURLOPT_XFERINFODATA, const_cast<Object*>(&owner));
    // What a transfer without data reports about the file is not wanted as data.
    Curl().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
    Curl().curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Discard);
    return easy;
}

/// Whether the multi handle reports `easy` as finished, with its result.
bool Finished(CURLM* multi, CURL* easy, CURLcode& result)
{
    // Drains every queued message. The result is written only when a done message names this easy
    // handle; messages for other handles are read and dropped.
    int queued = 0;
    bool finished = false;
    while (CURLMsg* message = Curl().curl_multi_info_read(multi, &queued))
    {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
        {
            finished = true;
            result = message->data.result;
        }
    }
    return finished;
}

/// Runs a transfer that carries no data to its end on the session's multi handle.
CURLcode RunProbe(const Object& owner, CURL* easy)
{
    // The loop checks for cancellation, lets libcurl work, looks for the end of the transfer, then
    // waits at most kPollSliceMs for socket activity. A close or a cancel event is therefore
    // noticed within about one slice.
    CURLM* multi = SessionOf(owner).multi.get();
    // A failure to add the handle is reported as CURLE_OUT_OF_MEMORY, which ErrorOf turns into
    // ERROR_NOT_ENOUGH_MEMORY.
    if (Curl().curl_multi_add_handle(multi, easy) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (;;)
    {
        if (Cancelled(owner))
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        Curl().curl_multi_perform(multi, &running);
        if (Finished(multi, easy, result))
            break;
        Curl().curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
    }
    // The handle is removed on every path out of the loop. The caller still owns the easy handle
    // and can read its info afterwards, as ProbeFile does.
    Curl().curl_multi_remove_handle(multi, easy);
    return result;
}

/// The size a server tells for SIZE, read strictly from its answer: the answer to the last SIZE command
/// sent, if it was "213 " followed by nothing but decimal digits.
struct SizeAnswer
{
    // Armed when a SIZE command goes out, and cleared by the next reply line, whatever that line
    // says.
    bool asked = false;
    long long size = -1;
};

// With CURLOPT_VERBOSE on, libcurl passes each command sent as HEADER_OUT and each reply line as
// HEADER_IN. For example, "213 1048576" gives 1048576, while "213 -5", "213 " and "550 No such
// file" give -1.
int OnDebug(CURL*, curl_infotype type, char* data, size_t length, void* user)
{
    auto* answer = static_cast<SizeAnswer*>(user);
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (type == CURLINFO_HEADER_OUT)
    {
        answer->asked = line.rfind("SIZE ", 0) == 0;
        if (answer->asked)
            answer->size = -1;
    }
    else if (type == CURLINFO_HEADER_IN && answer->asked)
    {
        answer->asked = false;
        const std::string digits = line.rfind("213 ", 0) == 0 ? line.substr(4) : std::string();
        // At most 18 digits, so the value stays below 10^18 and std::stoll cannot overflow.
        const bool valid =
            !digits.empty() && digits.size() <= 18 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        answer->size = valid ? std::stoll(digits) : -1;
    }
    // libcurl requires the debug callback to return 0.
    return 0;
}

/// Asks the server for a file's size and time; false with the last error set when it cannot.
bool ProbeFile(const Connection& connection, const std::string& name, const Object& owner, long long& size,
               long long& time, std::string& url)
{
    // Every failure sets the last error itself and leaves size and time untouched.
    url = BuildUrl(connection, connection.folder, connection.absolute, &name);
    if (url.empty())
    {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return false;
    }
    EasyPtr easy = NewTransfer(url, owner);
    if (!easy)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // The size is read from the server's own answer: libcurl takes the digits at its end, so "-5" and
    // "unknown" would pass for sizes.
    SizeAnswer answer;
    // NOBODY makes the transfer ask about the file without retrieving it. FILETIME adds the
    // request for its modification time.
    Curl().curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    Curl().curl_easy_setopt(easy.get(), CURLOPT_FILETIME, 1L);
    Curl().curl_easy_setopt(easy.get(), CURLOPT_DEBUGFUNCTION, &OnDebug);
    Curl().curl_easy_setopt(easy.get(), CURLOPT_DEBUGDATA, &answer);
    // libcurl calls the debug function only while verbose output is on, so OnDebug needs this
    // option.
    Curl().curl_easy_setopt(easy.get(), CURLOPT_VERBOSE, 1L);
    const CURLcode result = RunProbe(owner, easy.get());
    if (result != CURLE_OK)
    {
        SetLastError(ErrorOf(result));
        return false;
    }
    curl_off_t stamp = -1;
    // stamp stays -1 when the server told no time. FtpFindFirstFileA then leaves the write time
    // zero.
    Curl().curl_easy_getinfo(easy.get(), CURLINFO_FILETIME_T, &stamp);
    // A missing or malformed SIZE answer still counts as success, with size -1.
    size = answer.size;
    time = stamp;
    return true;
}

// Pauses once the buffer holds at least the larger of 256 KiB and what the reader asked for. A 1
// MiB read may fill 1 MiB; smaller reads are capped at 256 KiB. On pause, libcurl keeps the chunk
// and delivers it again after the transfer resumes.
size_t OnData(char* data, size_t size, size_t count, void* user)
{
    auto* file = static_cast<File*>(user);
    const std::size_t bytes = size * count;
    if (file->Buffered() >= std::max(kMaxBufferedBytes, file->wanted))
    {
        file->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // A server that sends more than the size it announced (one that ignored the restart offset, say)
    // cannot be trusted with any of it.
    if (file->size >= 0 && file->offset + file->received + static_cast<long long>(bytes) > file->size)
    {
        file->overrun = true;
        return 0;
    }
    file->buffer.append(data, bytes);
    file->received += static_cast<long long>(bytes);
    return bytes;
}

// The caller ignores the return value. Failures show up through done and result, which the read
// loop turns into an error.
bool StartTransfer(File& file)
{
    file.started = true;
    file.multi = SessionOf(file).multi.get();
    // For example, with size 500 and offset 500 nothing is left to fetch, so no connection is made
    // and reads return 0 bytes with success.
    if (file.size >= 0 && file.offset == file.size)
    {
        file.done = true;
        return true;
    }
    file.easy = NewTransfer(file.url, file);
    if (file.offset > 0)
        file.restart.reset(
            Curl().curl_slist_append(nullptr, ("REST " + std::to_string(file.offset)).c_str()));
    if (!file.easy || (file.offset > 0 && !file.restart))
    {
        file.easy.reset();
        file.done = true;
        file.result = CURLE_OUT_OF_MEMORY;
        return false;
    }
    CURL* e = file.easy.get();
    Curl().curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnData);
    Curl().curl_easy_setopt(e, CURLOPT_WRITEDATA, &file);
    // Asks libcurl for an ASCII-type transfer when the file was opened with
    // FTP_TRANSFER_TYPE_ASCII.
    Curl().curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, file.ascii ? 1L : 0L);
    // The size told at opening is the one the transfer is judged against, here, not by libcurl, which
    // would cut what a server sends beyond it and so hide a server that ignored the restart offset.
    // Without the size libcurl does not restart by itself, so the restart is sent right before RETR.
    Curl().curl_easy_setopt(e, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    if (file.restart)
        Curl().curl_easy_setopt(e, CURLOPT_PREQUOTE, file.restart.get());
    // The handle is freed here because a failed add leaves it outside the multi handle, so Stop
    // has nothing to remove.
    if (Curl().curl_multi_add_handle(file.multi, e) != CURLM_OK)
    {
        file.easy.reset();
        file.done = true;
        file.result = CURLE_OUT_OF_MEMORY;
        return false;
    }
    return true;
}

// The root is marked closed first, so a transfer running on another thread stops soon. Every
// registered handle is then tested for ancestry and unregistered under the lock, and transfers are
// stopped after the lock is released. The objects are freed when `removed` goes out of scope,
// unless a call in progress still holds a copy.
void CloseTree(const std::shared_ptr<Object>& root)
{
    root->closed = true;
    std::vector<std::shared_ptr<Object>> removed;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        for (auto it = g_handles.begin(); it != g_handles.end();)
        {
            bool below = false;
            for (const Object* at = it->second.get(); at && !below; at = at->parent.get())
                below = at == root.get();
            if (below)
            {
                it->second->closed = true;
                removed.push_back(std::move(it->second));
                it = g_handles.erase(it);
            }
            else
                ++it;
        }
    }
    // Files first, so that their transfers leave the session's multi handle before it goes.
    for (auto& object : removed)
        if (object->kind == Kind::File)
            static_cast<File&>(*object).Stop();
}
} // namespace

// Always succeeds; nothing needs to be prepared before a connection.
DWORD InternetAttemptConnect(DWORD)
{
    return ERROR_SUCCESS;
}

// libcurl is loaded on the first call. Later calls reuse the remembered result, so a failed load
// fails every later session too.
HINTERNET InternetOpenA(LPCSTR agent, DWORD, LPCSTR, LPCSTR, DWORD)
{
    if (!LoadCurl())
    {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->agent = agent ? agent : "";
    session->timeouts = platform::wininet::GetTimeouts();
    session->multi.reset(Curl().curl_multi_init());
    if (!session->multi)
    {
        SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
        return nullptr;
    }
    return Register(std::move(session));
}

// Anonymous FTP only: user name and password must be null or empty. The server may carry a port:
// "host:2121" gives host "host" and port 2121, "[::1]:21" gives host "[::1]" and port 21, and
// "::1" keeps all its colons with no port.
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR server, INTERNET_PORT port, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD, DWORD_PTR)
{
    auto session = LookupAs<Session>(internet, Kind::Session);
    if (!session)
        return nullptr;
    if (!server || !*server || service != INTERNET_SERVICE_FTP || (userName && *userName) ||
        (password && *password) || HasControlCharacter(server))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>(session);
    std::string host = server;
    long chosenPort = port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_FTP_PORT : port;
    // "host:port" and "[v6]:port"; a bare IPv6 address has more than one colon and no port.
    std::size_t colon = std::string::npos;
    if (host.front() == '[')
    {
        const std::size_t close = host.find(']');
        if (close != std::string::npos && close + 1 < host.size() && host[close + 1] == ':')
            colon = close + 1;
    }
    else if (host.find(':') == host.rfind(':'))
        colon = host.find(':');
    if (colon != std::string::npos)
    {
        const std::string digits = host.substr(colon + 1);
        long value = 0;
        for (char c : digits)
            value = (c >= '0' && c <= '9' && value <= 65535) ? value * 10 + (c - '0') : 70000;
        if (digits.empty() || value < 1 || value > 65535)
        {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return nullptr;
        }
        chosenPort = value;
        host.erase(colon);
    }
    connection->host = host;
    connection->port = chosenPort;
    const std::string url = BuildUrl(*connection, {}, false, nullptr);
    if (url.empty())
    {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    // Connecting and logging in now, as the caller expects a server that cannot be reached to fail here.
    EasyPtr easy = NewTransfer(url, *connection);
    if (!easy)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only connects and logs in. The control connection then stays in the session's connection
    // pool for later calls. The connection is registered only after this succeeds.
    Curl().curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    const CURLcode result = RunProbe(*connection, easy.get());
    if (result != CURLE_OK)
    {
        SetLastError(ErrorOf(result));
        return nullptr;
    }
    return Register(std::move(connection));
}

// The new folder is built and proved with a CWD on the server before it is stored, so a refused
// folder leaves the current one unchanged. For example, {"pub"} with "a/b" gives {"pub","a","b"},
// and "/x" gives {"x"} as absolute.
BOOL FtpSetCurrentDirectoryA(HINTERNET connect, LPCSTR directory)
{
    auto connection = LookupAs<Connection>(connect, Kind::Connection);
    if (!connection)
        return FALSE;
    if (!directory || HasControlCharacter(directory))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (connection->openFile.lock())
    {
        SetLastError(ERROR_FTP_TRANSFER_IN_PROGRESS);
        return FALSE;
    }
    std::vector<std::string> folder = connection->folder;
    bool absolute = connection->absolute;
    if (directory[0] == '/')
    {
        folder.clear();
        absolute = true;
    }
    for (std::string& name : SplitPath(directory))
        folder.push_back(std::move(name));
    const std::string url = BuildUrl(*connection, folder, absolute, nullptr);
    if (url.empty())
    {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    EasyPtr easy = NewTransfer(url, *connection);
    if (!easy)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    Curl().curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    const CURLcode result = RunProbe(*connection, easy.get());
    if (result != CURLE_OK)
    {
        SetLastError(ErrorOf(result));
        return FALSE;
    }
    connection->folder = std::move(folder);
    connection->absolute = absolute;
    return TRUE;
}

// Looks up one file by exact name: wildcards and slashes are refused, and the size and time come
// from a single probe.
HINTERNET FtpFindFirstFileA(HINTERNET connect, LPCSTR searchFile, LPWIN32_FIND_DATAA findData, DWORD,
                            DWORD_PTR)
{
    auto connection = LookupAs<Connection>(connect, Kind::Connection);
    if (!connection)
        return nullptr;
    if (!searchFile || !*searchFile || !findData || HasControlCharacter(searchFile) ||
        std::strpbrk(searchFile, "*?/") || std::strlen(searchFile) >= MAX_PATH)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (connection->openFile.lock())
    {
        SetLastError(ERROR_FTP_TRANSFER_IN_PROGRESS);
        return nullptr;
    }
    long long size = -1;
    long long time = -1;
    std::string url;
    if (!ProbeFile(*connection, searchFile, *connection, size, time, url))
    {
        // A server refusal is reported the way an empty search is.
        if (GetLastError() == ERROR_INTERNET_EXTENDED_ERROR)
            SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    *findData = WIN32_FIND_DATAA{};
    findData->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    // Sizes of 0 and -1 both leave the size fields zero.
    if (size > 0)
    {
        findData->nFileSizeHigh = static_cast<DWORD>(static_cast<unsigned long long>(size) >> 32);
        findData->nFileSizeLow = static_cast<DWORD>(static_cast<unsigned long long>(size) & 0xFFFFFFFFu);
    }
    if (time >= 0)
    {
        // File times count 100-nanosecond ticks since 1601. Time 0, the Unix epoch, gives
        // 116444736000000000 ticks.
        const unsigned long long ticks =
            (static_cast<unsigned long long>(time) + kFileTimeEpochSeconds) * 10000000ULL;
        findData->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
        findData->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
    // The structure was zeroed, and the name is shorter than MAX_PATH, so the copy stays
    // terminated.
    std::strncpy(findData->cFileName, searchFile, MAX_PATH - 1);
    return Register(std::make_shared<Find>(connection));
}

HINTERNET FtpOpenFileA(HINTERNET connect, LPCSTR fileName, DWORD access, DWORD flags, DWORD_PTR)
{
    auto connection = LookupAs<Connection>(connect, Kind::Connection);
    if (!connection)
        return nullptr;
    if (!fileName || !*fileName || HasControlCharacter(fileName) || access != GENERIC_READ)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (connection->openFile.lock())
    {
        SetLastError(ERROR_FTP_TRANSFER_IN_PROGRESS);
        return nullptr;
    }
    // A name with folders in it is looked for below the current folder.
    std::vector<std::string> names = SplitPath(fileName);
    if (names.empty())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A stack copy of the connection, used only to build the URL, so the connection's own folder
    // does not change. Its parent is the session, so SessionOf and timeouts work for it. For
    // example, folder {"pub"} with "a/b.txt" probes "b.txt" in {"pub","a"}.
    Connection place(connection->parent);
    place.host = connection->host;
    place.port = connection->port;
    place.folder = connection->folder;
    place.absolute = connection->absolute || fileName[0] == '/';
    if (fileName[0] == '/')
        place.folder.clear();
    place.folder.insert(place.folder.end(), names.begin(), names.end() - 1);
    auto file = std::make_shared<File>(connection);
    long long time = -1;
    // The probe runs with the new File as owner, so closing the connection cancels it. On failure
    // the unregistered File is simply destroyed.
    if (!ProbeFile(place, names.back(), *file, file->size, time, file->url))
        return nullptr;
    file->ascii = (flags & FTP_TRANSFER_TYPE_ASCII) != 0;
    // Recorded only after success, so a failed open leaves the connection free.
    connection->openFile = file;
    return Register(std::move(file));
}

// Reports the size told at opening. The last error is set to ERROR_SUCCESS so that a low part
// equal to INVALID_FILE_SIZE can be told apart from failure. For example, 5368709120 bytes gives
// high 1 and low 1073741824.
DWORD FtpGetFileSize(HINTERNET handle, DWORD* fileSizeHigh)
{
    auto file = LookupAs<File>(handle, Kind::File);
    if (!file)
        return INVALID_FILE_SIZE;
    if (file->size < 0)
    {
        SetLastError(ERROR_INTERNET_EXTENDED_ERROR);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<unsigned long long>(file->size);
    if (fileSizeHigh)
        *fileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

DWORD InternetSetFilePointer(HINTERNET handle, LONG distanceToMove, LONG* distanceToMoveHigh,
                             DWORD moveMethod, DWORD_PTR)
{
    auto file = LookupAs<File>(handle, Kind::File);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    if (file->started)
    {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return INVALID_SET_FILE_POINTER;
    }
    // With the high part, high 1 and low 0 give 4294967296. Without it, the LONG is sign-extended,
    // so a negative move is rejected below.
    long long position =
        distanceToMoveHigh
            ? static_cast<long long>(
                  (static_cast<unsigned long long>(static_cast<DWORD>(*distanceToMoveHigh)) << 32) |
                  static_cast<DWORD>(distanceToMove))
            : static_cast<long long>(distanceToMove);
    // Only an absolute position, from 0 to the known size, is accepted.
    if (moveMethod != FILE_BEGIN || position < 0 || (file->size >= 0 && position > file->size))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    file->offset = position;
    if (distanceToMoveHigh)
        *distanceToMoveHigh = static_cast<LONG>(static_cast<unsigned long long>(position) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<unsigned long long>(position) & 0xFFFFFFFFu);
}

BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD toRead, DWORD* read)
{
    // Zeroed first, so every failure path reports 0 bytes read.
    if (read)
        *read = 0;
    auto file = LookupAs<File>(handle, Kind::File);
    if (!file)
        return FALSE;
    if (!buffer || !read)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Lets OnData buffer up to this request before it pauses, so a large read can be filled in one
    // call.
    file->wanted = toRead;
    if (!file->started)
        StartTransfer(*file);
    // Runs until enough is buffered or the transfer ends. Each pass resumes a paused transfer,
    // lets libcurl work, and waits at most one poll slice, so cancellation is seen at least that
    // often.
    while (file->Buffered() < toRead && !file->done)
    {
        if (Cancelled(*file))
        {
            file->Stop();
            file->done = true;
            file->result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (file->paused)
        {
            file->paused = false;
            Curl().curl_easy_pause(file->easy.get(), CURLPAUSE_CONT);
        }
        int running = 0;
        Curl().curl_multi_perform(file->multi, &running);
        CURLcode result = CURLE_OK;
        if (Finished(file->multi, file->easy.get(), result))
        {
            file->done = true;
            // The end of a transfer is judged against the size the server announced.
            if (result == CURLE_OK && file->size >= 0 && file->offset + file->received < file->size)
                result = CURLE_PARTIAL_FILE;
            file->result = result;
            file->Stop();
            break;
        }
        if (file->Buffered() < toRead && !file->paused)
            Curl().curl_multi_poll(file->multi, nullptr, 0, kPollSliceMs, nullptr);
    }
    const std::size_t bytes = std::min<std::size_t>(toRead, file->Buffered());
    // An error is reported only when the read comes back short. For example, with 100 bytes
    // buffered, a request for 100 bytes and a failed transfer, this call succeeds and the next one
    // returns 0 bytes with the error. A clean end returns TRUE with 0 bytes.
    const bool broken = file->done && file->result != CURLE_OK && bytes < toRead;
    std::memcpy(buffer, file->buffer.data() + file->readPos, bytes);
    file->readPos += bytes;
    // The consumed part is dropped when everything was read, or once it reaches kMaxBufferedBytes,
    // so the buffer cannot grow without end.
    if (file->readPos == file->buffer.size())
    {
        file->buffer.clear();
        file->readPos = 0;
    }
    else if (file->readPos >= kMaxBufferedBytes)
    {
        file->buffer.erase(0, file->readPos);
        file->readPos = 0;
    }
    *read = static_cast<DWORD>(bytes);
    if (broken)
    {
        // An overrun ends in a write error from libcurl, so the flag is checked first to report it
        // as ERROR_INVALID_DATA.
        SetLastError(file->overrun ? ERROR_INVALID_DATA : ErrorOf(file->result));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Closes the handle together with every handle below it: closing a session also closes its
// connections, finds and files.
BOOL InternetCloseHandle(HINTERNET handle)
{
    std::shared_ptr<Object> object = Lookup(handle);
    if (!object)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    CloseTree(object);
    return TRUE;
}

namespace platform::wininet
{
Timeouts GetTimeouts()
{
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    return g_timeouts;
}

// Affects only sessions opened afterwards, because InternetOpenA copies the value.
void SetTimeouts(const Timeouts& timeouts)
{
    std::lock_guard<std::mutex> lock(g_timeoutsMutex);
    g_timeouts = timeouts;
}

BOOL SetCancelEvent(HINTERNET internet, HANDLE event)
{
    auto session = LookupAs<Session>(internet, Kind::Session);
    if (!session)
        return FALSE;
    // Cancelled tests the event with a zero wait on every check. A null event turns the check off,
    // and the session never closes the event itself.
    session->cancelEvent = event;
    return TRUE;
}
} // namespace platform::wininet
