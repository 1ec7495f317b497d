/*
 * Checks GetVersionInfo on this test program's own file, in text form and as a tagVERSIONINFO. The
 * tests cover truncation of the text to the buffer, the errors and untouched or emptied outputs
 * for files without a version, and that the running program's version costs no rereading of its
 * file. That last check uses the kernel's count of bytes read, taken from /proc/self/io.
 */
#include "platform/ostrago/Ostrago.h"
#include "platform/resources/Resources.h"
#include "platform/win/LastError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
std::string ProgramPath()
{
    char path[MAX_PATH + 1];
    // A null module names the running program itself.
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}
} // namespace

TEST(VersionInfoTest, ProgramFileGivesItsVersion)
{
    char text[1000];
    ASSERT_TRUE(GetVersionInfo(ProgramPath().c_str(), text, sizeof text, 0)) << GetLastError();
    EXPECT_STREQ(text, "3.1.4.1592");
    tagVERSIONINFO info{};
    ASSERT_TRUE(GetVersionInfo(ProgramPath().c_str(), &info, 0));
    EXPECT_EQ(info.dwFileVersionMS, 0x00030001u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00040638u);
}

/// The bytes this process has read from files so far (the kernel's count, reads of every kind).
long long BytesReadByTheProcess()
{
    // rchar counts the bytes passed through every read call, so it includes this stream's own
    // reading of the file.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    // -1 when no rchar line is found.
    return -1;
}

TEST(VersionInfoTest, TheRunningProgramsVersionIsTakenFromWhatItHasLoaded)
{
    // The window shows it at every start: its file is not read again for it. The count's own reading costs
    // a few bytes, measured first.
    const std::string program = ProgramPath();
    // Two readings in a row: their difference is what one measurement itself costs.
    const long long first = BytesReadByTheProcess();
    const long long before = BytesReadByTheProcess();
    ASSERT_GE(first, 0);
    char text[1000];
    ASSERT_TRUE(GetVersionInfo(program.c_str(), text, sizeof text, 0)) << GetLastError();
    const long long read = BytesReadByTheProcess() - before;
    EXPECT_STREQ(text, "3.1.4.1592");
    // If the two readings were 50000 and 51200, one measurement costs 1200, so the call may read
    // at most 1216 bytes, far less than rereading the program file.
    EXPECT_LE(read, before - first + 16);
}

TEST(VersionInfoTest, TextIsBoundedByTheBuffer)
{
    char text[4];
    EXPECT_TRUE(GetVersionInfo(ProgramPath().c_str(), text, sizeof text, 0));
    // A 4-byte buffer holds "3.1" and its terminator.
    EXPECT_STREQ(text, "3.1");
}

TEST(VersionInfoTest, FilesWithoutVersionGiveNothing)
{
    testing_support::TempDir dir;
    // The language file next to the program has no version resource; the text file is no module at
    // all; the third path does not exist.
    const auto language = std::filesystem::path(ProgramPath()).parent_path() / "ostrago_tests-FRA.so";
    const auto text = dir.WriteFile("notes.txt", "no version here");
    for (const auto& [path, error] :
         {std::pair{language, ERROR_RESOURCE_TYPE_NOT_FOUND}, std::pair{text, ERROR_BAD_FORMAT},
          std::pair{dir / "missing.so", ERROR_MOD_NOT_FOUND}})
    {
        // The text output is emptied on failure, but the struct below keeps its 7.
        char version[16] = "unchanged";
        EXPECT_FALSE(GetVersionInfo(path.c_str(), version, sizeof version, 0)) << path;
        EXPECT_EQ(GetLastError(), error) << path;
        EXPECT_STREQ(version, "") << path;
        // Sets the first two members to 7 so that the check can tell the struct was left
        // untouched.
        tagVERSIONINFO info{7, 7};
        EXPECT_FALSE(GetVersionInfo(path.c_str(), &info, 0));
        EXPECT_EQ(info.dwFileVersionMS, 7u);
    }
}
