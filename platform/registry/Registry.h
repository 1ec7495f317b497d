#pragma once

#include "platform/win/Export.h"
#include "platform/win/Kernel.h"
#include "platform/win/LastError.h"
#include "platform/win/WinTypes.h"

#include <functional>
#include <string>

/// The registry: typed values (text, 32-bit number, binary) in a tree of keys under the predefined roots.
/// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT are each kept as one JSON file (HKCU.json,
/// HKLM.json, HKCR.json) in the folder named by BREVICAM_REGISTRY_DIR, else $XDG_CONFIG_HOME/brevicam
/// (~/.config/brevicam), created on the first write. A file that cannot be read or parsed, or whose keys
/// nest deeper than 512 levels, is moved aside as "<name>.bad" (or "<name>.N.bad" when that exists),
/// reported once on standard error, and the hive starts empty, so callers see their defaults. Creating a
/// key deeper than that gives ERROR_INVALID_PARAMETER. Key and value names are compared without case, as
/// Windows does, and keep the case they were first given. Texts are returned with their terminator counted.
///
/// Saves are atomic and durable (a crash leaves the old or the new file, never half of one). A change is
/// seen by every reader at once; when it reaches the file depends on the calling thread:
/// - On the window's thread (platform::OnRegisteredUiThread) no call touches the disk: reads and changes
///   are made in memory, and the store's writer thread saves the changes behind the caller, in order, a
///   burst (or a batch) in one save of the newest state. A change there returns ERROR_SUCCESS once it is
///   made in memory. A save that fails is reported once on standard error; its changes stay in memory and
///   are saved with the next change. The program reads the hives before the window's thread exists
///   (ReadAll). A hive that thread comes to before its file was read is given as empty (the defaults) while
///   the writer reads on, and is told once on standard error: what the window's thread changes in it is
///   seen while the process runs and never saved, so that windows made from the defaults do not save them
///   over the user's settings; once read, the file's values show beneath those changes.
/// - On any other thread a change outside a write batch (below) reaches the file before the call returns;
///   one that cannot be saved returns its error and changes nothing.
///
/// Several processes may share the folder: writers take turns on a lock of the folder, each adding its
/// changes to the newest file. Another thread than the window's reads a hive again whenever its file was
/// replaced; for the window's thread the writer looks for a replaced file every second. Changes not saved
/// yet are made again on a newer file, and never dropped for it: a key another process deleted meanwhile
/// is made again for them (a key to delete that it gave sub-keys stays).
///
/// HKEY_LOCAL_MACHINE\HARDWARE is volatile: never saved, built at each load with one key per processor
/// under DESCRIPTION\System\CentralProcessor holding its highest clock as the REG_DWORD "~MHz" (from
/// cpufreq in sysfs, else /proc/cpuinfo; a processor with no readable clock has no key). The roots of
/// those two trees are BREVICAM_SYSFS_ROOT and BREVICAM_PROC_ROOT when set ("/sys" and "/proc" otherwise).
///
/// Handles are checked: a handle that was never opened or is already closed gives ERROR_INVALID_HANDLE, a
/// handle whose key was deleted ERROR_KEY_DELETED, and writing through a handle opened without
/// KEY_SET_VALUE (or creating below one without KEY_CREATE_SUB_KEY) ERROR_ACCESS_DENIED.
/// All functions are safe to call from any thread; they return ERROR_SUCCESS or a system error number.

using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

PLATFORM_API LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, HKEY* result);
PLATFORM_API LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                  REGSAM access, LPSECURITY_ATTRIBUTES attributes, HKEY* result,
                                  DWORD* disposition);
PLATFORM_API LONG RegCloseKey(HKEY key);
/// ERROR_MORE_DATA with the needed size in *dataSize when the buffer is too small; a null `data` asks for
/// the type and size only. Texts are returned with their terminator counted.
PLATFORM_API LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                                   DWORD* dataSize);
PLATFORM_API LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                 DWORD dataSize);
PLATFORM_API LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
/// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED for one that has, or for a root).
PLATFORM_API LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
/// Sub-keys by index from 0; ERROR_NO_MORE_ITEMS past the last. *nameSize is the buffer size in, the
/// name's length without terminator out.
PLATFORM_API LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                                LPSTR keyClass, DWORD* classSize, FILETIME* lastWrite);
PLATFORM_API LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD* reserved,
                                DWORD* type, BYTE* data, DWORD* dataSize);
PLATFORM_API LONG RegFlushKey(HKEY key);

#define RegOpenKeyEx RegOpenKeyExA
#define RegCreateKeyEx RegCreateKeyExA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#define RegEnumKeyEx RegEnumKeyExA
#define RegEnumValue RegEnumValueA

namespace platform::registry
{
/// The folder holding the hive files, as chosen at first use.
PLATFORM_API std::string RootFolder();
/// For tests, which change the folder or the files underneath: forgets every loaded hive so that the next
/// access reads the files again. Open keys of the old hives become invalid. Changes not saved yet are saved
/// first. Until ReadAll is called again, the window's thread's first access to a hive waits for its read,
/// as a test's own wait: these waits stand in the TestWait scope.
PLATFORM_API void Reload();
/// The text of the last hive load failure ("" when every hive loaded cleanly).
PLATFORM_API std::string LastLoadError();
/// Fault injection for tests: while `err` (a POSIX error number) is not 0, every save of a hive stops
/// half-way through its temporary file and fails with that error, as a full disk would.
PLATFORM_API void SetWriteFaultForTesting(int err);
/// Fault injection for tests: `hook` (empty: none) runs on the calling thread once a change made outside the
/// window's thread and outside a write batch is made in memory, before its own save begins: the moment when
/// another thread's save may take the change along.
PLATFORM_API void SetBeforeSaveHookForTesting(std::function<void()> hook);
/// Asks the writer thread to read every hive not read yet and waits at most `boundMs` for it; true when all
/// are read. The program calls it in main before the window layer starts; on the window's thread the wait
/// is reported as any other.
PLATFORM_API bool ReadAll(unsigned boundMs);
/// Waits at most `boundMs` until every change is saved (or its save failed and was reported); true when
/// nothing is left to save. The program's end calls it after the windows, in the ProgramEnd scope.
PLATFORM_API bool EndSaves(unsigned boundMs);

/// Groups the writes made while it is open, from any thread of the process, into one save of each hive
/// they change. The changes are seen at once but reach the file, atomically and durably, when the last
/// open batch ends (RegFlushKey saves the key's hive earlier), made on the newest file. Batches nest. Ended
/// on another thread than the window's, End (or RegFlushKey) saves and waits: when the save fails, every
/// change of the batch made off the window's thread is taken back and the error returned. Ended on the
/// window's thread, the batch is saved behind it as that thread's changes are.
class PLATFORM_API WriteBatch
{
public:
    WriteBatch();
    /// Ends the batch unless End did.
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    /// Ends the batch; ERROR_SUCCESS, or the error of a save that failed. Further calls do nothing.
    LONG End();

private:
    bool m_open = true;
};
} // namespace platform::registry
