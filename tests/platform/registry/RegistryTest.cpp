/*
 * Checks the registry functions' file store. Each root is kept as a JSON hive file in one folder,
 * which the environment chooses. SetUp points that folder at a fresh temporary folder and calls
 * Reload, so the store forgets loaded hives and reads the new folder on next use. Tests reload
 * again whenever a value must come from the saved file rather than memory, since handles from
 * before a reload are stale. The tests cover value types, naming and limits, handle checks,
 * damaged files kept aside, saves that fail as a whole under injected write faults, WriteBatch
 * deferring saves, merging with other threads and processes, permissions, and how the folder is
 * chosen.
 */
#include "platform/registry/Registry.h"

#include "tests/platform/registry/OtherProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using testing_support::ReadFile;
using testing_support::TempDir;

// Each test gets its own hive folder and starts from files that are not loaded yet.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store takes its folder from this variable; Reload must follow any change to it.
        setenv("BREVICAM_REGISTRY_DIR", m_dir.Path().c_str(), 1);
        platform::registry::Reload();
    }
    void TearDown() override
    {
        // The fault and the hook are cleared before Reload, so a failing test leaves neither to
        // the next one.
        platform::registry::SetWriteFaultForTesting(0);
        platform::registry::SetBeforeSaveHookForTesting(nullptr);
        platform::registry::Reload();
    }

    static HKEY Create(HKEY root, const char* path)
    {
        HKEY key = nullptr;
        // On failure the key stays null, and later calls with it fail with ERROR_INVALID_HANDLE.
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        return key;
    }
    static LONG SetDword(HKEY key, const char* name, DWORD value)
    {
        return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    static LONG SetText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ)
    {
        // The size includes the terminator, as the API expects for REG_SZ.
        return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1));
    }
    static LONG Read(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data)
    {
        DWORD size = 0;
        // The first query passes no buffer and only learns the size; the second fills the buffer,
        // and resize keeps what was actually returned.
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            return rc;
        data.assign(size, 0);
        rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
        data.resize(size);
        return rc;
    }

    static DWORD ReadDword(HKEY key, const char* name)
    {
        DWORD type = 0;
        std::vector<BYTE> data;
        // A missing value, a value of another type or one of the wrong length all give the same
        // sentinel, which tests compare against to show a value is absent.
        if (Read(key, name, type, data) != ERROR_SUCCESS || type != REG_DWORD || data.size() != 4)
            return 0xDEADBEEF;
        DWORD value = 0;
        std::memcpy(&value, data.data(), 4);
        return value;
    }
    std::filesystem::path Hive(const char* name = "HKCU.json") const { return m_dir / name; }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            names.push_back(entry.path().filename().string());
        // Sorted, so comparisons do not depend on the order in which the directory is listed.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_dir;
};

TEST_F(RegistryTest, ValuesKeepTheirTypesAcrossSaveAndReload)
{
    // A zero byte and bytes with the high bit set must come back unchanged in a REG_BINARY value.
    const BYTE binary[] = {0x00, 0xFF, 0x10, 0x80};
    // The literal adds its own terminator, so sizeof is 9: "one", zero, "two", zero, zero; all
    // nine bytes must survive.
    const char multi[] = "one\0two\0";
    {
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tavisk\\QPX_SE\\Settings");
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "NbSeconds", 0xFFFFFFFEu));
        ASSERT_EQ(ERROR_SUCCESS, SetText(key, "VideoPath", "/home/ä/Vidéos"));
        ASSERT_EQ(ERROR_SUCCESS, SetText(key, "Expand", "%HOME%/x", REG_EXPAND_SZ));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Multi", 0, REG_MULTI_SZ,
                                                reinterpret_cast<const BYTE*>(multi), sizeof multi));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Blob", 0, REG_BINARY, binary, sizeof binary));
        // The empty name is the key's default value, which is read back below with a null name.
        ASSERT_EQ(ERROR_SUCCESS, SetText(key, "", "default value"));
        ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    }
    // Forces every value below to come from the saved file.
    platform::registry::Reload();

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Tavisk\\QPX_SE\\Settings", 0, KEY_READ, &key));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "NbSeconds", type, data));
    EXPECT_EQ(REG_DWORD, type);
    ASSERT_EQ(4u, data.size());
    DWORD number = 0;
    std::memcpy(&number, data.data(), 4);
    EXPECT_EQ(0xFFFFFFFEu, number);

    ASSERT_EQ(ERROR_SUCCESS, Read(key, "VideoPath", type, data));
    EXPECT_EQ(REG_SZ, type);
    // UTF-8 text is kept byte for byte, terminator included.
    EXPECT_EQ(std::string("/home/ä/Vidéos") + '\0', std::string(data.begin(), data.end()));
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "Expand", type, data));
    EXPECT_EQ(REG_EXPAND_SZ, type);
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "Multi", type, data));
    EXPECT_EQ(REG_MULTI_SZ, type);
    EXPECT_EQ(std::string(multi, sizeof multi), std::string(data.begin(), data.end()));
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "Blob", type, data));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::vector<BYTE>(binary, binary + sizeof binary), data);
    ASSERT_EQ(ERROR_SUCCESS, Read(key, nullptr, type, data));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ("", platform::registry::LastLoadError());
}

TEST_F(RegistryTest, TextsWithoutANaturalFormKeepTheirBytes)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Odd");
    // 0xE9 alone is not valid UTF-8, so the text has no natural form and must be kept as raw
    // bytes.
    const std::string latin1 = "caf\xE9";
    const BYTE shortDword[] = {1, 2};
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, "Latin1", latin1));
    // A REG_DWORD of only 2 bytes, and a type number with no REG_ name, are stored as they are.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Short", 0, REG_DWORD, shortDword, sizeof shortDword));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Custom", 0, 11, shortDword, sizeof shortDword));
    // A text passed without its terminator comes back with one.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3));
    RegCloseKey(key);
    platform::registry::Reload();

    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Odd", 0, KEY_READ, &key));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "Latin1", type, data));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(latin1 + '\0', std::string(data.begin(), data.end()));
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "Short", type, data));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(std::vector<BYTE>(shortDword, shortDword + 2), data);
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "Custom", type, data));
    EXPECT_EQ(11u, type);
    ASSERT_EQ(ERROR_SUCCESS, Read(key, "Bare", type, data));
    EXPECT_EQ(std::string("abc") + '\0', std::string(data.begin(), data.end()));
    RegCloseKey(key);
}

TEST_F(RegistryTest, EmptyTextsMayComeWithoutAnyBytes)
{
    // An empty REG_SZ in the file with no bytes at all must load and read back the same as one
    // written empty.
    m_dir.WriteFile("HKCU.json",
                    R"({"format": "brevicam-registry", "version": 1, "keys": {"Software": {"values": )"
                    R"({"FromFile": {"type": "REG_SZ", "hex": ""}}}}})");
    HKEY key = Create(HKEY_CURRENT_USER, "Software");
    for (const DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ})
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "y", 0, type, nullptr, 0)) << type;
    platform::registry::Reload();
    // The handle from before the reload is stale, so the key is opened again.
    key = Create(HKEY_CURRENT_USER, "Software");
    for (const char* name : {"y", "FromFile"})
    {
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(ERROR_SUCCESS, Read(key, name, type, data)) << name;
        // An empty text reads back as one zero byte.
        EXPECT_EQ(std::vector<BYTE>{0}, data) << name;
    }
    RegCloseKey(key);
    EXPECT_EQ("", platform::registry::LastLoadError());
}

TEST_F(RegistryTest, KeysNestUpToFiveHundredAndTwelveLevels)
{
    // "k" and 511 more "\k" levels make 512.
    std::string path = "k";
    for (int level = 2; level <= 512; ++level)
        path += "\\k";
    HKEY key = Create(HKEY_CURRENT_USER, path.c_str());
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Deepest", 7));
    HKEY deeper = nullptr;
    // A 513th level is refused.
    EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_PARAMETER),
              RegCreateKeyExA(key, "k", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &deeper,
                              nullptr));
    RegCloseKey(key);
    platform::registry::Reload();
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key));
    EXPECT_EQ(7u, ReadDword(key, "Deepest"));
    RegCloseKey(key);
    EXPECT_EQ("", platform::registry::LastLoadError());
}

TEST_F(RegistryTest, QueryReportsTheNeededSize)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Sizes");
    ASSERT_EQ(ERROR_SUCCESS, SetText(key, "Text", "hello"));
    // "hello" needs 6 bytes with its terminator, so a 4-byte buffer gets ERROR_MORE_DATA and the
    // needed 6 in `size`.
    char buffer[4] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    EXPECT_EQ(static_cast<LONG>(ERROR_MORE_DATA),
              RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size));
    // A buffer without a size is refused.
    EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_PARAMETER),
              RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, KeysAndValuesAreEnumeratedUntilNoMoreItems)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Enum");
    for (const char* name : {"Beta", "alpha", "Gamma"})
        RegCloseKey(Create(key, name));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Two", 2));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "one", 1));

    std::vector<std::string> keys;
    // Indexes count up from 0 until ERROR_NO_MORE_ITEMS.
    for (DWORD i = 0;; ++i)
    {
        char name[MAX_PATH];
        DWORD size = MAX_PATH;
        const LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        // The returned size is the name's length without its terminator.
        EXPECT_EQ(std::strlen(name), size);
        keys.emplace_back(name);
    }
    // Subkeys come back sorted without regard to case, not in creation order.
    EXPECT_EQ((std::vector<std::string>{"alpha", "Beta", "Gamma"}), keys);

    // "Beta", at index 1, does not fit in 3 bytes with its terminator.
    char small[3];
    DWORD smallSize = sizeof small;
    EXPECT_EQ(static_cast<LONG>(ERROR_MORE_DATA),
              RegEnumKeyExA(key, 1, small, &smallSize, nullptr, nullptr, nullptr, nullptr));

    std::vector<std::pair<std::string, DWORD>> values;
    for (DWORD i = 0;; ++i)
    {
        char name[MAX_PATH];
        DWORD nameSize = MAX_PATH;
        DWORD type = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        const LONG rc =
            RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS))
            break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        EXPECT_EQ(REG_DWORD, type);
        values.emplace_back(name, value);
    }
    // Sorted without regard to case, "one" comes before "Two"; a case-sensitive order would give
    // the opposite.
    EXPECT_EQ((std::vector<std::pair<std::string, DWORD>>{{"one", 1}, {"Two", 2}}), values);
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseFirstGiven)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Tavisk\\QPX_SE");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "NbSeconds", 3));
    RegCloseKey(key);

    DWORD disposition = 0;
    // The same path in other case opens the existing key instead of making a second one.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\tavisk\\qpx_se", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    EXPECT_EQ(3u, ReadDword(key, "NBSECONDS"));
    // Writing "nbseconds" replaces "NbSeconds" and keeps the spelling first given.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "nbseconds", 5));
    RegCloseKey(key);
    platform::registry::Reload();

    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "software\\TAVISK\\Qpx_Se\\", 0, KEY_READ, &key));
    char name[MAX_PATH];
    DWORD nameSize = MAX_PATH;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("NbSeconds", name);
    EXPECT_EQ(5u, ReadDword(key, "nbSeconds"));
    RegCloseKey(key);
    // The file keeps the key name in the spelling it was first created with, and never in a
    // spelling used later.
    const std::string saved = ReadFile(Hive());
    EXPECT_NE(std::string::npos, saved.find("\"Tavisk\""));
    EXPECT_EQ(std::string::npos, saved.find("tavisk"));
}

TEST_F(RegistryTest, DeletingKeysAndValues)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Del\\Child");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "V", 1));
    // Value names match without regard to case; the second delete finds nothing.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "v"));
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), RegDeleteValueA(key, "v"));
    // A key that still has a subkey cannot be deleted; the child must go first.
    EXPECT_EQ(static_cast<LONG>(ERROR_ACCESS_DENIED), RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Child"));
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Del\\Child"));
    // The handle outlives its key.
    EXPECT_EQ(static_cast<LONG>(ERROR_KEY_DELETED), SetDword(key, "V", 2));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    platform::registry::Reload();
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Del\\Child", 0, KEY_READ, &key));
    // A failed open sets the output key to null.
    EXPECT_EQ(nullptr, key);
}

TEST_F(RegistryTest, BadHandlesAreRefused)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Handles");
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    HKEY readOnly = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Handles", 0, KEY_READ, &readOnly));

    // A closed handle, null, arbitrary numbers and a pointer to a local variable must all be
    // refused by every call.
    const HKEY bad[] = {key, nullptr, reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0xDEADBEEF)),
                        reinterpret_cast<HKEY>(&key),
                        reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000005u))};
    for (HKEY handle : bad)
    {
        HKEY out = nullptr;
        DWORD size = 4;
        char name[8];
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegCloseKey(handle));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegOpenKeyExA(handle, "x", 0, KEY_READ, &out));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE),
                  RegCreateKeyExA(handle, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), SetDword(handle, "x", 1));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE),
                  RegQueryValueExA(handle, "x", nullptr, nullptr, nullptr, &size));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegDeleteValueA(handle, "x"));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegDeleteKeyA(handle, "x"));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE),
                  RegEnumKeyExA(handle, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE),
                  RegEnumValueA(handle, 0, name, &size, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegFlushKey(handle));
        // No refused call hands out a key.
        EXPECT_EQ(nullptr, out);
    }
    // A key opened for reading cannot be written through.
    EXPECT_EQ(static_cast<LONG>(ERROR_ACCESS_DENIED), SetDword(readOnly, "x", 1));
    HKEY child = nullptr;
    EXPECT_EQ(static_cast<LONG>(ERROR_ACCESS_DENIED),
              RegCreateKeyExA(readOnly, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
    // Handles of forgotten hives are stale.
    platform::registry::Reload();
    // Reload forgets the hive, so this handle is now refused too.
    EXPECT_EQ(static_cast<LONG>(ERROR_INVALID_HANDLE), RegCloseKey(readOnly));
}

// A hive file that cannot be used: what is in place of it, and what the error must say.
struct DamagedHive
{
    const char* name;
    std::string content; // a folder in place of the file when null-named
    bool isFolder;
    const char* expectedWords;
};

void PrintTo(const DamagedHive& c, std::ostream* os)
{
    *os << c.name;
}

// A small valid hive, whose first half makes the truncated case.
const std::string kValidHive =
    R"({"format": "brevicam-registry", "version": 1, "keys": {"Software": {"values": {"A": {"type": "REG_DWORD", "data": 1}}}}})";

// A hive whose keys nest `levels` deep, as a settings file damaged by a runaway writer could be.
std::string NestedHive(int levels)
{
    // Each level opens two objects and the closing loop adds two braces per level; for 2 levels
    // the text ends `, "keys": {"k": {"x": 0, "keys": {"k": {"x": 0}}}}}`.
    std::string text = R"({"format": "brevicam-registry", "version": 1)";
    for (int level = 0; level < levels; ++level)
        text += R"(, "keys": {"k": {"x": 0)";
    for (int level = 0; level < levels; ++level)
        text += "}}";
    return text + "}";
}

class DamagedHiveTest : public RegistryTest, public ::testing::WithParamInterface<DamagedHive>
{
};

TEST_P(DamagedHiveTest, IsKeptAsideReportedOnceAndDefaultsUsed)
{
    const DamagedHive& c = GetParam();
    // A folder with something inside stands where the file should be, so it cannot be read as a
    // hive.
    if (c.isFolder)
        std::filesystem::create_directories(Hive() / "inner");
    else
        m_dir.WriteFile("HKCU.json", c.content);

    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    // The damaged hive is replaced by defaults, so the key is missing; the open is done twice to
    // show the error is reported only once.
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    const std::string error = platform::registry::LastLoadError();
    EXPECT_NE(std::string::npos, error.find(Hive().string())) << error;
    EXPECT_NE(std::string::npos, error.find(c.expectedWords)) << error;
    // The damaged file is moved aside under this name.
    EXPECT_NE(std::string::npos, error.find("HKCU.json.bad")) << error;
    // Reported once, however often the hive is used.
    EXPECT_EQ(stderrText.find(error), stderrText.rfind(error)) << stderrText;
    EXPECT_NE(std::string::npos, stderrText.find(error)) << stderrText;

    ASSERT_TRUE(std::filesystem::exists(m_dir / "HKCU.json.bad"));
    if (!c.isFolder)
    {
        EXPECT_EQ(c.content, ReadFile(m_dir / "HKCU.json.bad"));
    }

    // The program goes on: new settings are saved to a fresh file, the damaged one stays aside.
    key = Create(HKEY_CURRENT_USER, "Software\\New");
    EXPECT_EQ(ERROR_SUCCESS, SetDword(key, "B", 2));
    RegCloseKey(key);
    platform::registry::Reload();
    key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, KEY_READ, &key));
    EXPECT_EQ(2u, ReadDword(key, "B"));
    RegCloseKey(key);
    // The fresh file loads without error, and the damaged one stays aside.
    EXPECT_EQ("", platform::registry::LastLoadError());
    EXPECT_TRUE(std::filesystem::exists(m_dir / "HKCU.json.bad"));
}

// One case for each reason a hive is refused, with the words its error must contain.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedHiveTest,
    ::testing::Values(
        DamagedHive{"Garbage", "\x01\x02 not json at all", false, "parse error"},
        DamagedHive{"Truncated", kValidHive.substr(0, kValidHive.size() / 2), false, "parse error"},
        DamagedHive{"Empty", "", false, "empty"},
        DamagedHive{"NotAHive", "[1, 2, 3]", false, "does not hold a registry hive"},
        DamagedHive{"NewerFormat", R"({"format": "brevicam-registry", "version": 2})", false,
                    "format version"},
        DamagedHive{
            "ValueOfUnknownType",
            R"({"format": "brevicam-registry", "version": 1, "keys": {"Software": {"values": {"A": {"type": "REG_FOO", "data": 1}}}}})",
            false, "unknown type"},
        DamagedHive{
            "DwordOutOfRange",
            R"({"format": "brevicam-registry", "version": 1, "keys": {"Software": {"values": {"A": {"type": "REG_DWORD", "data": 4294967296}}}}})",
            false, "does not fit its type"},
        DamagedHive{
            "BadHex",
            R"({"format": "brevicam-registry", "version": 1, "values": {"A": {"type": "REG_BINARY", "hex": "0g"}}})",
            false, "malformed hex"},
        DamagedHive{"NestedTooDeeply", NestedHive(100000), false, "nested too deeply"},
        DamagedHive{"Unreadable", "", true, "cannot be read"}),
    [](const ::testing::TestParamInfo<DamagedHive>& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, AnEarlierDamagedFileIsNotOverwritten)
{
    // An older file kept aside is never overwritten; the next one gets a numbered name.
    m_dir.WriteFile("HKCU.json.bad", "first");
    m_dir.WriteFile("HKCU.json", "second");
    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("first", ReadFile(m_dir / "HKCU.json.bad"));
    EXPECT_EQ("second", ReadFile(m_dir / "HKCU.json.1.bad"));
}

TEST_F(RegistryTest, FailedSaveLeavesTheOldFileAndReportsTheError)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Atomic");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Kept", 1));
    const std::string before = ReadFile(Hive());
    const auto filesBefore = Files();

    // The injected ENOSPC makes each save fail, and each change is refused with ERROR_DISK_FULL.
    platform::registry::SetWriteFaultForTesting(ENOSPC);
    EXPECT_EQ(static_cast<LONG>(ERROR_DISK_FULL), SetDword(key, "Lost", 2));
    EXPECT_EQ(static_cast<LONG>(ERROR_DISK_FULL), SetDword(key, "Kept", 3));
    EXPECT_EQ(static_cast<LONG>(ERROR_DISK_FULL), RegDeleteValueA(key, "Kept"));
    HKEY child = nullptr;
    // Even a create of two levels is refused as a whole and hands out no key.
    EXPECT_EQ(static_cast<LONG>(ERROR_DISK_FULL), RegCreateKeyExA(key, "Child\\Grandchild", 0, nullptr, 0,
                                                                  KEY_ALL_ACCESS, nullptr, &child, nullptr));
    EXPECT_EQ(nullptr, child);
    platform::registry::SetWriteFaultForTesting(0);

    // The file is whole and unchanged, no temporary file is left behind, and the store agrees with the file.
    EXPECT_EQ(before, ReadFile(Hive()));
    // The same files as before, so no temporary file is left behind.
    EXPECT_EQ(filesBefore, Files());
    // Memory was rolled back with the failed saves: "Kept" is still 1 and "Lost" does not exist.
    EXPECT_EQ(1u, ReadDword(key, "Kept"));
    EXPECT_EQ(0xDEADBEEFu, ReadDword(key, "Lost"));
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), RegOpenKeyExA(key, "Child", 0, KEY_READ, &child));

    // With the fault cleared, writes are saved again.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(key, "Lost", 2));
    RegCloseKey(key);
    platform::registry::Reload();
    key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Atomic", 0, KEY_READ, &key));
    EXPECT_EQ(2u, ReadDword(key, "Lost"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, WriteBatchSavesEachHiveOnceWhenTheLastBatchEnds)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Batch");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "A", 1));
    const std::string before = ReadFile(Hive());
    {
        // Batches nest; only the outermost End saves, and each hive is saved once.
        platform::registry::WriteBatch outer;
        {
            platform::registry::WriteBatch inner;
            ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "A", 2));
            ASSERT_EQ(ERROR_SUCCESS, SetText(key, "B", "text"));
            HKEY classes = Create(HKEY_CLASSES_ROOT, "CLSID\\{1}");
            ASSERT_EQ(ERROR_SUCCESS, SetText(classes, "", "Filter"));
            RegCloseKey(classes);
            EXPECT_EQ(ERROR_SUCCESS, inner.End());
        }
        // Seen at once, saved only when the outer batch ends.
        EXPECT_EQ(2u, ReadDword(key, "A"));
        EXPECT_EQ(before, ReadFile(Hive()));
        // The CLASSES_ROOT change waits for the outer End as well, so that root has no file yet.
        EXPECT_FALSE(std::filesystem::exists(Hive("HKCR.json")));
        EXPECT_EQ(ERROR_SUCCESS, outer.End());
    }
    RegCloseKey(key);
    platform::registry::Reload();
    key = Create(HKEY_CURRENT_USER, "Software\\Batch");
    EXPECT_EQ(2u, ReadDword(key, "A"));
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(ERROR_SUCCESS, Read(key, "B", type, data));
    RegCloseKey(key);
    // Once the outer batch ends, both hives are on disk.
    EXPECT_NE(std::string::npos, ReadFile(Hive("HKCR.json")).find("Filter"));
}

TEST_F(RegistryTest, BatchThatCannotBeSavedTakesBackAllItsChanges)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Batch");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Kept", 1));
    const std::string before = ReadFile(Hive());
    const auto filesBefore = Files();
    {
        platform::registry::WriteBatch batch;
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Kept", 2));
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Lost", 3));
        HKEY child = Create(key, "Child");
        RegCloseKey(child);
        // The fault is set mid-batch, so the flush's save fails and takes back every change of the
        // batch so far: "Kept" reads 1 again.
        platform::registry::SetWriteFaultForTesting(ENOSPC);
        EXPECT_EQ(static_cast<LONG>(ERROR_DISK_FULL), RegFlushKey(key));
        EXPECT_EQ(1u, ReadDword(key, "Kept"));
        // The batch still accepts changes in memory after the failed flush, but its End fails as
        // well and takes them back.
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Lost", 4));
        EXPECT_EQ(static_cast<LONG>(ERROR_DISK_FULL), batch.End());
    }
    platform::registry::SetWriteFaultForTesting(0);
    EXPECT_EQ(before, ReadFile(Hive()));
    // The file and the folder are as they were before the batch, and neither "Lost" nor "Child"
    // exists.
    EXPECT_EQ(filesBefore, Files());
    EXPECT_EQ(1u, ReadDword(key, "Kept"));
    EXPECT_EQ(0xDEADBEEFu, ReadDword(key, "Lost"));
    HKEY child = nullptr;
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), RegOpenKeyExA(key, "Child", 0, KEY_READ, &child));
    // Writes after the batch are saved one by one again.
    EXPECT_EQ(ERROR_SUCCESS, SetDword(key, "Lost", 5));
    // Outside a batch, a single write is saved at once.
    EXPECT_NE(before, ReadFile(Hive()));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AnotherProcessWritingDuringABatchKeepsItsValues)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Mine", 1));
    // The child is forked now with the open key and writes "Child" only once told.
    registry_test::OtherProcess other([key] { return SetDword(key, "Child", 3) == ERROR_SUCCESS; });
    ASSERT_TRUE(other.Started());
    {
        // The other process writes while the batch is open; whichever saves first, nothing is lost.
        platform::registry::WriteBatch batch;
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Parent", 2));
        // The child saves its own file while this batch is still unsaved; the batch's End must
        // merge the two files, not overwrite the child's save.
        ASSERT_TRUE(other.Go());
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Parent2", 4));
        EXPECT_EQ(ERROR_SUCCESS, batch.End());
    }
    // Waits for the child's exit before reading the values.
    ASSERT_TRUE(other.Succeeded());
    const std::vector<std::pair<const char*, DWORD>> expected = {
        {"Mine", 1}, {"Parent", 2}, {"Parent2", 4}, {"Child", 3}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(value, ReadDword(key, name)) << name;
    RegCloseKey(key);
}

TEST_F(RegistryTest, ReadOnlyFolderRefusesWritesAndKeepsTheFile)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\ReadOnly");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Kept", 1));
    const std::string before = ReadFile(Hive());
    // The folder becomes read and search only for its owner, so no file can be made or replaced in
    // it.
    std::filesystem::permissions(m_dir.Path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A user whom permission bits do not stop, such as root, cannot test this.
    if (std::ofstream(m_dir / "probe").good())
        GTEST_SKIP() << "permission bits do not stop this user from writing";

    // The write is refused, and both memory and the file keep the old value.
    EXPECT_EQ(static_cast<LONG>(ERROR_ACCESS_DENIED), SetDword(key, "Kept", 2));
    EXPECT_EQ(1u, ReadDword(key, "Kept"));
    EXPECT_EQ(before, ReadFile(Hive()));
    RegCloseKey(key);
}

TEST_F(RegistryTest, UnreadableFileInAReadOnlyFolderIsReportedOnceAndLeftAlone)
{
    const auto hive = m_dir.WriteFile("HKCU.json", kValidHive);
    // An unreadable file in a read-only folder cannot be loaded or moved aside.
    std::filesystem::permissions(hive, std::filesystem::perms::none);
    std::filesystem::permissions(m_dir.Path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (std::ifstream(hive).good())
        GTEST_SKIP() << "permission bits do not stop this user from reading";

    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    // Three uses of the hive, but only one report.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
                  RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
    // Creating is refused, since saving would replace a file that was never read.
    EXPECT_EQ(static_cast<LONG>(ERROR_ACCESS_DENIED),
              RegCreateKeyExA(HKEY_CURRENT_USER, "Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr));
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    const std::string error = platform::registry::LastLoadError();
    EXPECT_NE(std::string::npos, error.find("cannot be opened")) << error;
    EXPECT_NE(std::string::npos, error.find("could not be moved aside")) << error;
    EXPECT_EQ(stderrText.find(error), stderrText.rfind(error)) << stderrText;
    // Nothing was moved aside, since the folder does not allow it.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "HKCU.json.bad"));
    // Read permission is given back only to show the file is unchanged.
    std::filesystem::permissions(hive, std::filesystem::perms::owner_read);
    EXPECT_EQ(kValidHive, ReadFile(hive));
}

TEST_F(RegistryTest, FolderThatCannotBeCreatedGivesAnErrorAndDefaults)
{
    const auto file = m_dir.WriteFile("plain-file", "x");
    // The store's folder would lie under a plain file, so it can never be created.
    setenv("BREVICAM_REGISTRY_DIR", (file / "brevicam").c_str(), 1);
    platform::registry::Reload();

    HKEY key = nullptr;
    // Creating fails with ERROR_PATH_NOT_FOUND, and reading finds only the defaults; no load error
    // is recorded.
    EXPECT_EQ(static_cast<LONG>(ERROR_PATH_NOT_FOUND),
              RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr));
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key));
    EXPECT_EQ("", platform::registry::LastLoadError());
}

TEST_F(RegistryTest, ConcurrentWritersFromThreadsLoseNothing)
{
    // Six threads each write 15 values; thread t, value v holds t * 100 + v, so thread 2's value 7
    // is 207.
    constexpr int kThreads = 6;
    constexpr int kValues = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [t]
            {
                for (int v = 0; v < kValues; ++v)
                {
                    // Each thread has its own key but shares the hive file with the others.
                    const std::string path = "Software\\Threads\\T" + std::to_string(t);
                    HKEY key = nullptr;
                    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &key, nullptr) != ERROR_SUCCESS)
                        return;
                    const DWORD value = static_cast<DWORD>(t * 100 + v);
                    SetDword(key, (std::string("V") += std::to_string(v)).c_str(), value);
                    // The read is interleaved with the other threads' writes; its result is not
                    // checked.
                    ReadDword(key, "V0");
                    RegCloseKey(key);
                }
            });
    for (auto& thread : threads)
        thread.join();

    // Every value must be in the saved file, not only in memory.
    platform::registry::Reload();
    for (int t = 0; t < kThreads; ++t)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_CURRENT_USER, ("Software\\Threads\\T" + std::to_string(t)).c_str(), 0,
                                KEY_READ, &key));
        for (int v = 0; v < kValues; ++v)
            EXPECT_EQ(static_cast<DWORD>(t * 100 + v),
                      ReadDword(key, (std::string("V") += std::to_string(v)).c_str()));
        RegCloseKey(key);
    }
    EXPECT_EQ("", platform::registry::LastLoadError());
}

// Holds a thread between its change in memory and its save, until the test lets it go.
struct SaveGate
{
    // The held thread sets `arrived`; the test sets `release` when the thread may go on to save.
    std::promise<void> arrived;
    std::promise<void> release;
};
// Thread-local, so the hook, which runs before every save on whatever thread saves, stops only
// threads that set a gate.
thread_local SaveGate* t_saveGate = nullptr;

void StopAtSaveGates()
{
    platform::registry::SetBeforeSaveHookForTesting(
        []
        {
            // Taking the gate clears it, so a thread stops only before its first save.
            if (SaveGate* gate = std::exchange(t_saveGate, nullptr))
            {
                gate->arrived.set_value();
                gate->release.get_future().wait();
            }
        });
}

TEST_F(RegistryTest, AChangeAnotherThreadsSaveTookAlongIsReportedSaved)
{
    StopAtSaveGates();
    // The first thread's new key is in memory, its save not begun...
    SaveGate first;
    LONG created = ERROR_INVALID_DATA;
    std::thread creator(
        [&]
        {
            t_saveGate = &first;
            HKEY key = nullptr;
            created = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Race\\First", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
            // The comma operator stores SetDword's result and then closes the key.
            if (created == ERROR_SUCCESS)
                created = SetDword(key, "Value", 1), RegCloseKey(key);
        });
    // Waits up to 30 s for the first thread to stop with its key in memory and unsaved.
    const bool firstArrived =
        first.arrived.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // ...when this thread's save takes it along, and a third change waits for its own save as the first
    // thread's begins.
    HKEY other = Create(HKEY_CURRENT_USER, "Software\\Race\\Other");
    EXPECT_EQ(ERROR_SUCCESS, SetDword(other, "Value", 2));
    SaveGate third;
    LONG thirdSet = ERROR_INVALID_DATA;
    std::thread setter(
        [&]
        {
            t_saveGate = &third;
            thirdSet = SetDword(other, "Third", 3);
        });
    const bool thirdArrived =
        third.arrived.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // The first thread is released only once the third is held before its own save; both must
    // report success.
    first.release.set_value();
    creator.join();
    third.release.set_value();
    setter.join();
    // Checked only after both threads are released and joined, so a failed wait never leaves a
    // thread blocked or unjoined.
    ASSERT_TRUE(firstArrived && thirdArrived);
    EXPECT_EQ(ERROR_SUCCESS, created);
    EXPECT_EQ(ERROR_SUCCESS, thirdSet);
    RegCloseKey(other);

    platform::registry::Reload();
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race\\First", 0, KEY_READ, &key));
    EXPECT_EQ(1u, ReadDword(key, "Value"));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Race\\Other", 0, KEY_READ, &key));
    EXPECT_EQ(2u, ReadDword(key, "Value"));
    EXPECT_EQ(3u, ReadDword(key, "Third"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AKeyAnotherProcessDeletesDuringABatchKeepsTheBatchsValues)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared\\Gone");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Before", 1));
    // The child deletes the whole key in its own save.
    registry_test::OtherProcess other(
        [] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Shared\\Gone") == ERROR_SUCCESS; });
    ASSERT_TRUE(other.Started());
    {
        // The other process's file no longer has the key the batch's change was made in.
        platform::registry::WriteBatch batch;
        EXPECT_EQ(ERROR_SUCCESS, SetDword(key, "Mine", 2));
        EXPECT_TRUE(other.Go());
        // Waiting for the child here puts its deletion on disk before the batch ends.
        ASSERT_TRUE(other.Succeeded());
        EXPECT_EQ(ERROR_SUCCESS, batch.End());
    }
    RegCloseKey(key);

    platform::registry::Reload();
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Shared\\Gone", 0, KEY_READ, &key));
    // The batch's value is saved in a key it recreates.
    EXPECT_EQ(2u, ReadDword(key, "Mine"));
    // What the other process deleted and the batch did not change stays deleted.
    EXPECT_EQ(0xDEADBEEFu, ReadDword(key, "Before"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, AnotherProcessesValuesAreSeenAndKept)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key, "Mine", 1));

    // Another process writes in turns with us, each adding its own values.
    constexpr int kValues = 15;
    // Parent and child write in turns to the same hive, each adding its own values.
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        bool ok = true;
        for (int v = 0; v < kValues; ++v)
            ok = SetDword(key, ("Child" + std::to_string(v)).c_str(), static_cast<DWORD>(v)) ==
                     ERROR_SUCCESS &&
                 ok;
        // _exit leaves without running the rest of the test or its cleanup in the child.
        _exit(ok ? 0 : 1);
    }
    for (int v = 0; v < kValues; ++v)
        EXPECT_EQ(ERROR_SUCCESS,
                  SetDword(key, ("Parent" + std::to_string(v)).c_str(), static_cast<DWORD>(v)));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Without a reload: the other process's values show up as soon as its file replaced ours.
    for (int v = 0; v < kValues; ++v)
    {
        // Read without a reload: the store must see that the child's save replaced the file.
        EXPECT_EQ(static_cast<DWORD>(v), ReadDword(key, ("Child" + std::to_string(v)).c_str()));
        EXPECT_EQ(static_cast<DWORD>(v), ReadDword(key, ("Parent" + std::to_string(v)).c_str()));
    }
    EXPECT_EQ(1u, ReadDword(key, "Mine"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, EachRootHasItsOwnFile)
{
    // The same key path under three roots.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT})
    {
        HKEY key = Create(root, "CLSID\\{0001}");
        EXPECT_EQ(ERROR_SUCCESS, SetText(key, "", "Filter"));
        EXPECT_EQ(ERROR_SUCCESS, RegFlushKey(key));
        RegCloseKey(key);
    }
    // Each root is saved to its own file.
    EXPECT_EQ((std::vector<std::string>{"HKCR.json", "HKCU.json", "HKLM.json"}), Files());
    // The folder is open to its owner only, and the hive file is readable and writable by its
    // owner alone.
    EXPECT_EQ(0700u, static_cast<unsigned>(std::filesystem::status(m_dir.Path()).permissions() &
                                           std::filesystem::perms::all) &
                         0700u);
    struct stat st
    {
    };
    ASSERT_EQ(0, ::stat(Hive().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(RegistryTest, MachineDescriptionInTheFileIsIgnored)
{
    // The file's HARDWARE subtree must be ignored, while its Software key is still loaded.
    m_dir.WriteFile("HKLM.json",
                    R"({"format": "brevicam-registry", "version": 1, "keys": {"HARDWARE": {"keys": )"
                    R"({"Stale": {}}}, "Software": {}}})");
    HKEY key = nullptr;
    EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND),
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\Stale", 0, KEY_READ, &key));
    // The machine description is served by the store, not taken from the file.
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor", 0,
                            KEY_READ, &key));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key));
    RegCloseKey(key);
    EXPECT_EQ("", platform::registry::LastLoadError());
}

// Where the hives live when nothing redirects them.
class RootFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the variables that are set, so TearDown can restore them.
        for (const char* name : {"BREVICAM_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"})
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
    }
    void TearDown() override
    {
        // All three are unset first, so a variable that was absent before stays absent.
        for (const char* name : {"BREVICAM_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"})
            unsetenv(name);
        for (const auto& [name, value] : m_saved)
            setenv(name.c_str(), value.c_str(), 1);
        platform::registry::Reload();
    }
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(RootFolderTest, FollowsTheEnvironment)
{
    // The registry variable comes first, with its trailing slash dropped. Without it, a program
    // folder under XDG_CONFIG_HOME is used. A relative XDG_CONFIG_HOME is ignored in favour of
    // HOME's .config.
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("BREVICAM_REGISTRY_DIR", "/reg/", 1);
    platform::registry::Reload();
    EXPECT_EQ("/reg", platform::registry::RootFolder());

    unsetenv("BREVICAM_REGISTRY_DIR");
    platform::registry::Reload();
    EXPECT_EQ("/cfg/brevicam", platform::registry::RootFolder());

    setenv("XDG_CONFIG_HOME", "relative", 1);
    platform::registry::Reload();
    EXPECT_EQ("/home/someone/.config/brevicam", platform::registry::RootFolder());
}
} // namespace
