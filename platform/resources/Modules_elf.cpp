// Module handles over the dynamic loader: loaded modules are found with dl_iterate_phdr, their
// resource streams in their PT_NOTE segments; data files are read with the same note walk from disk.

#include "ModuleResources.h"
#include "Resources.h"

#include "platform/win/Blocking.h"
#include "platform/win/CString.h"
#include "platform/win/LastError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::resources
{
namespace
{
constexpr char kNoteOwner[] = "Brevicam"; // with its terminator: 9 bytes
constexpr Elf64_Word kNoteType = 0x43525352;
// Resource streams beyond this are not ours; a damaged file must not make us allocate without limit.
constexpr std::uint64_t kMaxNoteSegment = 512ull << 20;

using Stream = std::pair<const BYTE*, std::size_t>;

// Finds our notes in one note segment of `size` bytes; every field is checked against the segment.
void FindNotes(const BYTE* segment, std::size_t size, std::size_t align, std::vector<Stream>& out)
{
    // Rounds up to a multiple of align, which must be a power of two: with align 4, a name of 9
    // bytes ends at 9 and is padded to 12, so the descriptor starts 12 bytes after the name.
    auto pad = [align](std::uint64_t v) { return (v + align - 1) & ~static_cast<std::uint64_t>(align - 1); };
    std::uint64_t pos = 0;
    // The padding after the last note can carry pos past the end.
    while (pos <= size && size - pos >= sizeof(Elf64_Nhdr))
    {
        Elf64_Nhdr header;
        // Copied out rather than cast, because a note inside a file buffer or a mapped segment
        // need not sit at an address aligned for Elf64_Nhdr.
        std::memcpy(&header, segment + pos, sizeof header);
        const std::uint64_t nameStart = pos + sizeof header;
        // n_namesz is 32-bit, so padding it cannot overflow the 64-bit sum.
        const std::uint64_t descStart = nameStart + pad(header.n_namesz);
        const std::uint64_t descEnd = descStart + header.n_descsz;
        // The descriptor must end inside the segment, and the name then fits too because it ends
        // before descStart; on the first note that overruns, the walk stops and keeps what it has
        // found.
        if (descStart > size || descEnd > size)
            return;
        // A note counts only when its type matches and its owner name, terminator included,
        // matches byte for byte; every other note is skipped.
        if (header.n_type == kNoteType && header.n_namesz == sizeof kNoteOwner &&
            std::memcmp(segment + nameStart, kNoteOwner, sizeof kNoteOwner) == 0)
            out.emplace_back(segment + descStart, header.n_descsz);
        // The next header starts after the descriptor's padding.
        pos = pad(descEnd);
    }
}

// A snapshot of one loaded module, taken under the loader's lock.
struct LoadedModule
{
    // False until Visit matches a module; every other field is meaningful only when this is true.
    bool found = false;
    // Set for the first module the loader reports, which is the program itself.
    bool isMain = false;
    std::uintptr_t base = 0;
    std::string path;
    // Pointers into the module's mapped memory, valid only while the module stays loaded.
    std::vector<Stream> streams;
};

std::uintptr_t PageMask()
{
    static const long page = sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf fails; a page of 4096 gives a mask that clears the low 12
    // bits.
    return ~static_cast<std::uintptr_t>((page > 0 ? page : 4096) - 1);
}

// The handle value of a module: its lowest PT_LOAD address plus the load bias, rounded down to a
// page. With bias 0 and lowest p_vaddr 0x400040 it is 0x400000; a module with no PT_LOAD gets 0
// and is skipped by Visit.
std::uintptr_t BaseOf(const dl_phdr_info* info)
{
    std::uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<std::uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
    if (lowest == UINTPTR_MAX)
        return 0;
    return (info->dlpi_addr + lowest) & PageMask();
}

bool InLoadSegment(const dl_phdr_info* info, std::uintptr_t start, std::uintptr_t size)
{
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& ph = info->dlpi_phdr[i];
        const std::uintptr_t segStart = info->dlpi_addr + ph.p_vaddr;
        // Tests containment by subtraction, so start + size is never computed and cannot wrap.
        // With segStart 0x1000 and p_memsz 0x2000, start 0x2fff with size 1 passes, because 0x1fff
        // <= 0x1fff.
        if (ph.p_type == PT_LOAD && start >= segStart && size <= ph.p_memsz &&
            start - segStart <= ph.p_memsz - size)
            return true;
    }
    return false;
}

std::string ReadExecutablePath()
{
    std::string buffer(256, '\0');
    while (true)
    {
        // readlink writes no terminator and silently truncates, so a result that fills the whole
        // buffer may be cut short; the buffer is doubled and the read repeated until the path fits
        // with room to spare.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size())
        {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    constexpr std::string_view deleted = " (deleted)";
    // The kernel appends this suffix to the link when the running file has been unlinked; it is
    // cut so the path names the file as it was.
    if (buffer.size() > deleted.size() && buffer.ends_with(deleted))
        buffer.resize(buffer.size() - deleted.size());
    return buffer;
}

// The program file does not change while it runs; its path is read once.
const std::string& ExecutablePath()
{
    static const std::string path = ReadExecutablePath();
    return path;
}

// One search over the loaded modules: by selects the test, value carries the base or address, name
// carries the module name, and Visit fills result. index counts the modules visited so far, so the
// first one can be recognised as the program.
struct Query
{
    enum class By
    {
        Main,
        Base,
        Address,
        Name
    } by;
    std::uintptr_t value = 0;
    std::string name;
    LoadedModule result;
    int index = 0;
};

std::string FileName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Visit(dl_phdr_info* info, std::size_t, void* data)
{
    auto* q = static_cast<Query*>(data);
    // Counted before any module is skipped, so the program is still the one at index 0 even when
    // it has no usable base.
    const bool isMain = q->index++ == 0;
    const std::uintptr_t base = BaseOf(info);
    if (base == 0)
        return 0;
    // The loader reports an empty name for the program itself, so its path comes from
    // /proc/self/exe.
    const char* name = isMain ? ExecutablePath().c_str() : (info->dlpi_name ? info->dlpi_name : "");
    bool match = false;
    switch (q->by)
    {
    case Query::By::Main:
        match = isMain;
        break;
    case Query::By::Base:
        match = base == q->value;
        break;
    case Query::By::Address:
        match = InLoadSegment(info, q->value, 1);
        break;
    case Query::By::Name:
        // A name containing '/' must equal the whole path; otherwise only the file name is
        // compared, so "libx.so" matches "/usr/lib/libx.so". A module without a name never
        // matches.
        match =
            *name && (q->name.find('/') != std::string::npos ? q->name == name : FileName(name) == q->name);
        break;
    }
    if (!match)
        return 0;
    LoadedModule& m = q->result;
    m.found = true;
    m.isMain = isMain;
    m.base = base;
    m.path = name;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // Only note segments lying wholly inside a loaded mapping are read, since anything else
        // may not be mapped in memory.
        if (!InLoadSegment(info, start, ph.p_memsz))
            continue;
        FindNotes(reinterpret_cast<const BYTE*>(start), ph.p_memsz, ph.p_align == 8 ? 8 : 4, m.streams);
    }
    // A nonzero return ends dl_iterate_phdr at the first match.
    return 1;
}

LoadedModule FindLoaded(Query q)
{
    // The loader holds its own lock while it calls Visit, so Visit must not call back into the
    // loader.
    dl_iterate_phdr(Visit, &q);
    return std::move(q.result);
}

// A file read for its resources only.
struct DataFile
{
    std::string path;
    std::shared_ptr<ModuleResources> resources;
};

// Reads the resource streams of an ELF file from disk; false (with the last error) when it is no ELF
// file of this machine's kind or cannot be read.
bool ReadFileStreams(const std::string& path, std::vector<std::vector<BYTE>>& owned)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // A missing file or path component is reported as a missing module; every other open error
        // is converted from errno.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND : ErrorFromErrno(errno));
        return false;
    }
    // Closes the descriptor on every return below.
    struct Closer
    {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st
    {
    };
    // Directories, pipes and devices are rejected, so st_size is a real length for the bounds
    // checks that follow.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    auto readAt = [fd, fileSize](void* to, std::uint64_t size, std::uint64_t offset)
    {
        // Every read is bounded by the size of the file first, so header fields cannot point past
        // its end.
        if (offset > fileSize || size > fileSize - offset)
            return false;
        auto* p = static_cast<char*>(to);
        while (size > 0)
        {
            const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            // An end of file before size bytes have been read counts as a failure, as does any
            // error other than EINTR.
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::uint64_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    };
    Elf64_Ehdr eh;
    if (!readAt(&eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 4096)
    {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    std::vector<Elf64_Phdr> phdrs(eh.e_phnum);
    if (!readAt(phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr), eh.e_phoff))
    {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    for (const auto& ph : phdrs)
    {
        if (ph.p_type != PT_NOTE || ph.p_filesz == 0)
            continue;
        // Checked against the file before allocating: a damaged header must not cost its claimed size.
        if (ph.p_filesz > kMaxNoteSegment || ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset)
        {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        std::vector<BYTE> segment(ph.p_filesz);
        if (!readAt(segment.data(), segment.size(), ph.p_offset))
        {
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        std::vector<Stream> found;
        // The segment buffer is freed at the end of each pass, so the descriptors found are copied
        // into owned before it goes.
        FindNotes(segment.data(), segment.size(), ph.p_align == 8 ? 8 : 4, found);
        for (const auto& [data, size] : found)
            owned.emplace_back(data, data + size);
    }
    // A file with no matching notes still succeeds with owned unchanged; ResourcesOf later reports
    // it as having no resource data.
    return true;
}

// handle is the dlopen handle; count is how many LoadLibraryA calls for this base are not yet
// matched by FreeLibrary, each one holding its own dlopen reference.
struct LoadedLibrary
{
    void* handle = nullptr;
    int count = 0;
};

// path, firstStream and streamCount identify what was parsed, so that a different module later
// mapped at the same base is detected and parsed again.
struct CachedResources
{
    std::string path;
    const BYTE* firstStream = nullptr;
    std::size_t streamCount = 0;
    std::shared_ptr<ModuleResources> resources;
};

struct State
{
    // Guards all three containers below, and the DataFile objects while they are in dataFiles.
    std::mutex lock;
    std::map<std::uintptr_t, LoadedLibrary> loaded;  // by base, what LoadLibrary loaded
    std::map<std::uintptr_t, CachedResources> cache; // by base, parsed resources of loaded modules
    std::set<DataFile*> dataFiles;
};

State& GetState()
{
    static State* state = new State(); // never destroyed: modules may be freed during static destruction
    return *state;
}

DataFile* AsDataFile(HMODULE module)
{
    const auto v = reinterpret_cast<std::uintptr_t>(module);
    // Data-file handles carry a set low bit. A DataFile allocation is aligned and a module base is
    // page-aligned, so neither has that bit set of its own.
    return (v & 1) ? reinterpret_cast<DataFile*>(v & ~static_cast<std::uintptr_t>(1)) : nullptr;
}

HMODULE ToHandle(std::uintptr_t base)
{
    return reinterpret_cast<HMODULE>(base);
}

std::string ExecutableFolder()
{
    const std::string exe = ExecutablePath();
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Where a library name leads: a path as given, or the file beside the executable when there is one.
std::string ResolveLibrary(const std::string& name, bool searchSystem)
{
    std::error_code ec;
    if (name.find('/') != std::string::npos)
        return std::filesystem::absolute(name, ec).lexically_normal().string();
    // A bare name is first looked for in the program's own folder.
    const std::string beside = ExecutableFolder() + "/" + name;
    if (std::filesystem::exists(beside, ec))
        return beside;
    // With searchSystem the bare name goes to dlopen unchanged so its usual search applies;
    // otherwise it is taken relative to the working directory.
    return searchSystem ? name : std::filesystem::absolute(name, ec).lexically_normal().string();
}
} // namespace

bool ModuleResources::Holds(const ResourceEntry* entry) const
{
    // Holds is true only for a pointer to the start of one of this object's parsed entries; a
    // pointer into the middle of an entry, or into another object's entries, fails.
    const auto& e = parsed.entries;
    if (e.empty())
        return false;
    const auto p = reinterpret_cast<std::uintptr_t>(entry);
    const auto first = reinterpret_cast<std::uintptr_t>(e.data());
    return p >= first && p < first + e.size() * sizeof(ResourceEntry) &&
           (p - first) % sizeof(ResourceEntry) == 0;
}

std::shared_ptr<ModuleResources> BuildModuleResources(const std::vector<Stream>& streams,
                                                      std::vector<std::vector<BYTE>> owned,
                                                      const char* modulePath)
{
    auto res = std::make_shared<ModuleResources>();
    // Moved in before any pointers are taken, so the pointers collected below refer to the buffers
    // this object keeps alive.
    res->owned = std::move(owned);
    std::vector<Stream> all = streams;
    for (const auto& o : res->owned)
        all.emplace_back(o.data(), o.size());
    // Records whether any stream was present, independent of whether parsing succeeds.
    res->hasStream = !all.empty();
    res->parsed.ok = true;
    for (const auto& [data, size] : all)
    {
        ParsedResources one = ParseResStream(data, size);
        // All or nothing: one bad stream discards every entry and keeps only the message, prefixed
        // with the module path.
        if (!one.ok)
        {
            res->parsed.ok = false;
            res->parsed.entries.clear();
            res->parsed.error = std::string(modulePath) + ": " + one.error;
            break;
        }
        for (auto& e : one.entries)
            res->parsed.entries.push_back(std::move(e));
    }
    return res;
}

std::shared_ptr<const ModuleResources> ResourcesOf(HMODULE module)
{
    std::shared_ptr<ModuleResources> res;
    State& state = GetState();
    // Data files are answered from their own parsed resources, under the lock, and only while the
    // handle is registered.
    if (DataFile* file = AsDataFile(module))
    {
        std::lock_guard lock(state.lock);
        if (!state.dataFiles.count(file))
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        res = file->resources;
    }
    else
    {
        // The loader's lock is taken before ours, never inside it.
        const LoadedModule m =
            FindLoaded(module ? Query{Query::By::Base, reinterpret_cast<std::uintptr_t>(module), {}, {}, 0}
                              : Query{Query::By::Main, 0, {}, {}, 0});
        if (!m.found)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // The stream addresses come from the current mapping, so comparing them with the cache
        // shows whether the module at this base is still the one that was parsed.
        const BYTE* first = m.streams.empty() ? nullptr : m.streams.front().first;
        std::lock_guard lock(state.lock);
        auto& cached = state.cache[m.base];
        // Parses again when there is no entry yet or when path, first stream address or stream
        // count differ, for example after a library is freed and another is mapped at the same
        // base.
        if (!cached.resources || cached.path != m.path || cached.firstStream != first ||
            cached.streamCount != m.streams.size())
        {
            cached.path = m.path;
            cached.firstStream = first;
            cached.streamCount = m.streams.size();
            cached.resources = BuildModuleResources(m.streams, {}, m.path.c_str());
        }
        res = cached.resources;
    }
    if (!res->hasStream)
    {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    if (!res->parsed.ok)
    {
        // The parse error is printed once per parsed object; later calls only set the last error.
        if (!res->reported.exchange(true))
            std::fprintf(stderr, "brevicam: %s\n", res->parsed.error.c_str());
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return res;
}

HINSTANCE ModuleFromAddress(const void* address)
{
    const LoadedModule m =
        FindLoaded(Query{Query::By::Address, reinterpret_cast<std::uintptr_t>(address), {}, {}, 0});
    if (!m.found)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ToHandle(m.base);
}
} // namespace platform::resources

using namespace platform::resources;

namespace
{
// The loader's message for the last failed LoadLibraryA on this thread; each call clears it first.
thread_local std::string t_lastLoadError;
} // namespace

const char* platform::resources::LastLoadError()
{
    // The pointer stays valid until the next LoadLibraryA on the same thread.
    return t_lastLoadError.c_str();
}

HMODULE LoadLibraryA(LPCSTR fileName)
{
    t_lastLoadError.clear();
    if (!fileName || !*fileName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = ResolveLibrary(fileName, true);
    platform::AssertMayBlock(platform::BlockingKind::LibraryLoad, "LoadLibrary");
    // RTLD_NOW resolves every symbol now, so unresolved symbols fail here rather than at a later
    // call; RTLD_LOCAL keeps the library's symbols out of the global scope.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        const char* why = dlerror();
        t_lastLoadError = why ? why : "";
        std::error_code ec;
        // With a path, a missing file is checked directly; for a bare name, only the loader's
        // message can tell a missing file from a file that failed to load.
        const bool missing = path.find('/') != std::string::npos ? !std::filesystem::exists(path, ec)
                                                                 : (why && std::strstr(why, "No such file"));
        SetLastError(missing ? ERROR_MOD_NOT_FOUND : ERROR_BAD_FORMAT);
        return nullptr;
    }
    link_map* map = nullptr;
    std::uintptr_t base = 0;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
    {
        // The dynamic section lies inside the library's own mapping, so the module containing it
        // yields the base used as the handle.
        const void* inside = map->l_ld ? static_cast<const void*>(map->l_ld) : nullptr;
        const LoadedModule m =
            FindLoaded(Query{Query::By::Address, reinterpret_cast<std::uintptr_t>(inside), {}, {}, 0});
        base = m.found ? m.base : 0;
    }
    if (base == 0)
    {
        // Gives back the reference just taken when no base can be found.
        dlclose(handle);
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    State& state = GetState();
    std::lock_guard lock(state.lock);
    auto& entry = state.loaded[base];
    if (entry.handle && entry.handle != handle)
        dlclose(entry.handle); // cannot happen for one mapping; keep the count honest if it does
    entry.handle = handle;
    // Each successful call adds one; FreeLibrary calls dlclose once per call, matching the dlopen
    // reference taken here.
    ++entry.count;
    return ToHandle(base);
}

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags)
{
    if (reserved)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(flags &
          (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)))
        return LoadLibraryA(fileName);
    if (!fileName || !*fileName)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A data file is never searched for on the system paths.
    const std::string path = ResolveLibrary(fileName, false);
    std::vector<std::vector<BYTE>> owned;
    // ReadFileStreams has set the last error.
    if (!ReadFileStreams(path, owned))
        return nullptr;
    auto* file = new DataFile{path, BuildModuleResources({}, std::move(owned), path.c_str())};
    State& state = GetState();
    std::lock_guard lock(state.lock);
    state.dataFiles.insert(file);
    // Registered before it is returned, so only handles present in dataFiles are accepted later;
    // the low bit tags it as a data file.
    return reinterpret_cast<HMODULE>(reinterpret_cast<std::uintptr_t>(file) | 1);
}

BOOL FreeLibrary(HMODULE module)
{
    State& state = GetState();
    if (DataFile* file = AsDataFile(module))
    {
        {
            std::lock_guard lock(state.lock);
            // Unregistered handles, including those already freed, are refused here, so no
            // DataFile is deleted twice.
            if (!state.dataFiles.erase(file))
            {
                SetLastError(ERROR_INVALID_HANDLE);
                return FALSE;
            }
        }
        // Deleted outside the lock, after no other call can find it any more.
        delete file;
        return TRUE;
    }
    void* handle = nullptr;
    {
        std::lock_guard lock(state.lock);
        auto it = state.loaded.find(reinterpret_cast<std::uintptr_t>(module));
        if (it == state.loaded.end())
        {
            // Modules that came with the program stay; freeing them is a no-op, as on Windows.
            if (FindLoaded(Query{Query::By::Base, reinterpret_cast<std::uintptr_t>(module), {}, {}, 0}).found)
                return TRUE;
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        handle = it->second.handle;
        // The last matching call forgets the base and its parsed resources, whose streams point
        // into memory that dlclose may unmap.
        if (--it->second.count == 0)
        {
            state.loaded.erase(it);
            state.cache.erase(reinterpret_cast<std::uintptr_t>(module));
        }
    }
    platform::AssertMayBlock(platform::BlockingKind::LibraryLoad, "FreeLibrary");
    // Outside the lock, because dlclose may take the loader's lock and run the library's
    // destructors.
    dlclose(handle);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (AsDataFile(module))
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!procName || IS_INTRESOURCE(procName))
    {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A symbol's look-up takes the dynamic loader's lock, which another thread's load holds meanwhile.
    platform::AssertMayBlock(platform::BlockingKind::LibraryLoad, "GetProcAddress");
    void* symbol = nullptr;
    bool known = false;
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        auto it = state.loaded.find(reinterpret_cast<std::uintptr_t>(module));
        if (it != state.loaded.end())
        {
            known = true;
            // Looked up under the lock, so a concurrent FreeLibrary cannot close this handle
            // during the call.
            symbol = dlsym(it->second.handle, procName);
        }
    }
    if (!known)
    {
        const LoadedModule m =
            FindLoaded(module ? Query{Query::By::Base, reinterpret_cast<std::uintptr_t>(module), {}, {}, 0}
                              : Query{Query::By::Main, 0, {}, {}, 0});
        if (!m.found)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // A module that came with the program: a new reference only for the look-up.
        void* handle =
            m.isMain ? dlopen(nullptr, RTLD_LAZY) : dlopen(m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle)
        {
            symbol = dlsym(handle, procName);
            // Gives back the reference taken only for this look-up.
            dlclose(handle);
        }
    }
    if (!symbol)
    {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleA(LPCSTR moduleName)
{
    // A null name stands for the program. No reference is taken, so the handle needs no
    // FreeLibrary.
    const LoadedModule m = moduleName ? FindLoaded(Query{Query::By::Name, 0, moduleName, {}, 0})
                                      : FindLoaded(Query{Query::By::Main, 0, {}, {}, 0});
    if (!m.found)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ToHandle(m.base);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Callers get an empty string on every failure below.
    buffer[0] = '\0';
    std::string path;
    if (DataFile* file = AsDataFile(module))
    {
        State& state = GetState();
        std::lock_guard lock(state.lock);
        if (!state.dataFiles.count(file))
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = file->path;
    }
    else
    {
        const LoadedModule m =
            FindLoaded(module ? Query{Query::By::Base, reinterpret_cast<std::uintptr_t>(module), {}, {}, 0}
                              : Query{Query::By::Main, 0, {}, {}, 0});
        // The module was found but has no path, for example when the program's path could not be
        // read.
        if (!m.found || m.path.empty())
        {
            SetLastError(m.found ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE);
            return 0;
        }
        path = m.path;
    }
    const std::size_t copied = platform::CopyTruncated(buffer, size, path);
    // On truncation the return value is size and the last error is ERROR_INSUFFICIENT_BUFFER;
    // otherwise it is the count of characters copied.
    if (copied < path.size())
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}
