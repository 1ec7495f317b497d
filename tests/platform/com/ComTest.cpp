/*
 * Exercises the COM layer through its public calls: GUID text conversion, per-thread CoInitialize
 * counting, the failure codes of CoCreateInstance, task memory, and the registry entries that
 * RegisterInprocServer and the filter mapper write under HKEY_CLASSES_ROOT. The tests share one
 * registry through the made-up class id kSomeClass, so each test removes what it registered before
 * it ends, and the later tests rely on the class being absent again. NewMapper is the common way
 * the filter-mapper tests obtain their object.
 */
#include "platform/com/Com.h"

#include "platform/com/ComPtr.h"
#include "platform/com/FilterMapper.h"
#include "platform/registry/Registry.h"
#include "platform/win/LastError.h"
#include "tests/support/RegistryProbe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using platform::com::ComPtr;

namespace
{
// Its text form is spelled out in the registry key strings below, so changing it means changing
// those strings too.
DEFINE_GUID(kSomeClass, 0x12345678, 0x9ABC, 0xDEF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF);

// Uses EXPECT rather than ASSERT because ASSERT cannot return a value; a failed creation is
// recorded and the pointer is still returned, so callers check it themselves.
ComPtr<IFilterMapper2> NewMapper()
{
    ComPtr<IFilterMapper2> mapper;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.PutVoid()),
              S_OK);
    return mapper;
}
} // namespace

TEST(GuidTest, TextFormRoundTrips)
{
    EXPECT_EQ(platform::com::GuidToString(kSomeClass), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    GUID read{};
    // Lower-case hex is accepted on reading, while GuidToString writes upper case.
    ASSERT_TRUE(platform::com::GuidFromString("{12345678-9abc-def0-0123-456789abcdef}", &read));
    EXPECT_EQ(read, kSomeClass);
    // MAKEFOURCC packs 's','a','m','r' lowest byte first: 0x73 | 0x61<<8 | 0x6D<<16 | 0x72<<24 =
    // 0x726D6173, which becomes the first field of the base GUID.
    EXPECT_EQ(platform::com::GuidToString(FOURCCMap(MAKEFOURCC('s', 'a', 'm', 'r'))),
              "{726D6173-0000-0010-8000-00AA00389B71}");
}

TEST(GuidTest, MalformedTextIsRefusedAndLeavesTheTargetAlone)
{
    // Each text breaks one rule: no braces, one digit short, a non-hex digit, a '+' separator,
    // trailing text, empty, and empty braces.
    for (const char* text :
         {"12345678-9ABC-DEF0-0123-456789ABCDEF", "{12345678-9ABC-DEF0-0123-456789ABCDE}",
          "{12345678-9ABC-DEF0-0123-456789ABCDEG}", "{12345678-9ABC-DEF0+0123-456789ABCDEF}",
          "{12345678-9ABC-DEF0-0123-456789ABCDEF}x", "", "{}"})
    {
        // Pre-set so the check below shows that a refused parse wrote nothing.
        GUID read = kSomeClass;
        EXPECT_FALSE(platform::com::GuidFromString(text, &read)) << text;
        EXPECT_EQ(read, kSomeClass) << text;
    }
}

TEST(ComTest, InitialiseCountsPerThread)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // A second call on the same thread only counts up and gives S_FALSE, so two CoUninitialize
    // calls are needed before the thread can start over as multithreaded.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

TEST(ComTest, CreationFailuresNameTheirCause)
{
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // The class is unregistered and yet E_POINTER comes back, so the null out-pointer is checked
    // before the lookup.
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

    testing_support::TempDir dir;
    // A registered path to a file that does not exist yields ERROR_MOD_NOT_FOUND wrapped as an
    // HRESULT.
    ASSERT_EQ(
        platform::com::RegisterInprocServer(kSomeClass, "Missing", (dir / "missing.so").string(), "Both"),
        S_OK);
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

    // A loadable library that is no plug-in.
    const auto library = platform::com::ModulePathOf(reinterpret_cast<const void*>(&GetLastError));
    ASSERT_FALSE(library.empty());
    // The module containing GetLastError loads but is not a plug-in, which gives CO_E_ERRORINDLL
    // rather than a load error.
    ASSERT_EQ(platform::com::RegisterInprocServer(kSomeClass, "Not a plug-in", library, "Both"), S_OK);
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.PutVoid()),
              CO_E_ERRORINDLL);
    // An in-process registration does not serve a local-server request, so the class counts as not
    // registered.
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // None of the failed calls above left an object behind.
    EXPECT_FALSE(object);
    // The class is not registered for the tests after this one in the same process.
    EXPECT_EQ(platform::com::UnregisterInprocServer(kSomeClass), S_OK);
}

TEST(ComTest, ServerEntriesAreWrittenAndRemovedWithEverythingBelow)
{
    const std::string key = "CLSID\\{12345678-9ABC-DEF0-0123-456789ABCDEF}";
    ASSERT_EQ(platform::com::RegisterInprocServer(kSomeClass, "Some class", "/opt/some.so", "Both"), S_OK);
    EXPECT_EQ(testing_support::ReadClassesRootText(key, ""), "Some class");
    EXPECT_EQ(testing_support::ReadClassesRootText(key + "\\InprocServer32", ""), "/opt/some.so");
    EXPECT_EQ(testing_support::ReadClassesRootText(key + "\\InprocServer32", "ThreadingModel"), "Both");
    ASSERT_EQ(platform::com::UnregisterInprocServer(kSomeClass), S_OK);
    EXPECT_FALSE(testing_support::ClassesRootKeyExists(key));
    // Removing an absent class still succeeds, unlike DeleteKeyTree below, which reports
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(platform::com::UnregisterInprocServer(kSomeClass), S_OK);
    EXPECT_EQ(platform::com::DeleteKeyTree(HKEY_CLASSES_ROOT, key), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST(ComTest, TaskMemoryHoldsWhatIsWritten)
{
    // Eight bytes hold "abcdefg" plus its terminator; the growth to 4096 must carry both across,
    // or EXPECT_STREQ would read past the text.
    auto* block = static_cast<char*>(CoTaskMemAlloc(8));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abcdefg", 8);
    block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abcdefg");
    CoTaskMemFree(block);
    // Freeing null is accepted.
    CoTaskMemFree(nullptr);
}

TEST(FilterMapperTest, RegistersFilterDataInTheCategoryAndReplacesItAgain)
{
    const auto mapper = NewMapper();
    ASSERT_TRUE(mapper);
    // A null subtype is stored as the all-zero GUID, as the Types\0 check shows.
    const REGPINTYPES inputTypes[] = {{&kSomeClass, nullptr}};
    const REGPINTYPES outputTypes[] = {{&kSomeClass, &kSomeClass}, {&kSomeClass, &GUID_NULL}};
    // "Out" sets output, zero and many; the "Many" value of pin 1 is read back as "1".
    const REGFILTERPINS pins[] = {{L"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, inputTypes},
                                  {L"Out", FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, nullptr, 2, outputTypes}};
    const REGFILTER2 data{1, MERIT_UNLIKELY, 2, pins};
    // The non-ASCII friendly name is stored as UTF-8: each é becomes bytes C3 A9.
    ASSERT_EQ(mapper->RegisterFilter(kSomeClass, L"Filtre \u00e9t\u00e9", nullptr,
                                     &CLSID_VideoCompressorCategory, L"Some instance", &data),
              S_OK);
    // The instance key sits under the category's CLSID text, then Instance, then the instance
    // name.
    const std::string key = "CLSID\\{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\Instance\\Some instance";
    EXPECT_EQ(testing_support::ReadClassesRootText(key, "FriendlyName"), "Filtre \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(testing_support::ReadClassesRootText(key, "CLSID"), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
    EXPECT_EQ(testing_support::ReadClassesRootText(key, "Merit"), std::to_string(MERIT_UNLIKELY));
    EXPECT_EQ(testing_support::ReadClassesRootText(key + "\\Pins\\0", "Name"), "In");
    EXPECT_EQ(testing_support::ReadClassesRootText(key + "\\Pins\\1", "Many"), "1");
    EXPECT_EQ(testing_support::ReadClassesRootText(key + "\\Pins\\0\\Types\\0", "SubType"),
              "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(testing_support::ReadClassesRootText(key + "\\Pins\\1\\Types\\1", "MajorType"),
              "{12345678-9ABC-DEF0-0123-456789ABCDEF}");

    // A new registration under the same name replaces the old one whole.
    const REGFILTER2 smaller{1, MERIT_NORMAL, 1, pins};
    // Only the first pin is passed; Pins\1 vanishing shows that the old tree is deleted, not
    // overwritten.
    ASSERT_EQ(mapper->RegisterFilter(kSomeClass, L"Other", nullptr, &CLSID_VideoCompressorCategory,
                                     L"Some instance", &smaller),
              S_OK);
    EXPECT_EQ(testing_support::ReadClassesRootText(key, "Merit"), std::to_string(MERIT_NORMAL));
    EXPECT_FALSE(testing_support::ClassesRootKeyExists(key + "\\Pins\\1"));

    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_VideoCompressorCategory, L"Some instance", kSomeClass), S_OK);
    EXPECT_FALSE(testing_support::ClassesRootKeyExists(key));
    // A second removal reports not found, unlike UnregisterInprocServer.
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_VideoCompressorCategory, L"Some instance", kSomeClass),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST(FilterMapperTest, DefaultsToTheFilterCategoryUnderTheClassId)
{
    const auto mapper = NewMapper();
    const REGFILTER2 data{1, MERIT_NORMAL, 0, nullptr};
    // With no category and no instance name, the key uses the expected default category and the
    // class id text as the instance name.
    ASSERT_EQ(mapper->RegisterFilter(kSomeClass, L"Plain", nullptr, nullptr, nullptr, &data), S_OK);
    EXPECT_EQ(testing_support::ReadClassesRootText(
                  "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{12345678-9ABC-DEF0-0123-"
                  "456789ABCDEF}",
                  "FriendlyName"),
              "Plain");
}

TEST(FilterMapperTest, RefusesWhatItCannotStore)
{
    const auto mapper = NewMapper();
    const REGFILTER2 version2{2, MERIT_NORMAL, 0, nullptr};
    EXPECT_EQ(mapper->RegisterFilter(kSomeClass, L"x", nullptr, nullptr, nullptr, &version2), E_NOTIMPL);
    EXPECT_EQ(mapper->RegisterFilter(kSomeClass, L"x", nullptr, nullptr, nullptr, nullptr), E_POINTER);
    // A null name with version-2 data yields E_POINTER, not E_NOTIMPL, so pointer checks come
    // before the version check.
    EXPECT_EQ(mapper->RegisterFilter(kSomeClass, nullptr, nullptr, nullptr, nullptr, &version2), E_POINTER);

    ComPtr<IFilterMapper2> aggregated;
    // Passing an outer unknown asks for aggregation, which the mapper refuses.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, mapper.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               aggregated.PutVoid()),
              CLASS_E_NOAGGREGATION);
}
