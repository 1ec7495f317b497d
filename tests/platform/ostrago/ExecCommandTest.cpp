/*
 * Checks ExecCommand, which starts a program from a single Windows-style command line with the
 * standard handles given in a STARTUPINFOA. RunCapturedHere joins the child's output and error
 * into one pipe and gives it an input already at its end. It drains the pipe until every writer
 * has closed it, then collects the exit code. RunCaptured does the same on a worker thread. The
 * tests cover how the line is split into arguments, how the program is found, what reaches the
 * caller, which handles the child sees, and the error left in GetLastError when nothing starts.
 */
#include "platform/ostrago/Ostrago.h"
#include "platform/win/LastError.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowThreadWaits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using testing_support::TempDir;

namespace
{
// `started` is ExecCommand's return and `error` the last error read right after it; `exitCode`
// stays STILL_ACTIVE unless the child was waited for.
struct ChildRun
{
    int started = 0;
    DWORD error = ERROR_SUCCESS;
    std::string output;
    DWORD exitCode = STILL_ACTIVE;
};

// Starts the command with standard output and error into one pipe and an input that is already at its
// end, as the transcoder launches its converter; reads everything and waits for the end.
ChildRun RunCapturedHere(std::string& commandLine)
{
    ChildRun run;
    HANDLE outRead = nullptr, outWrite = nullptr, inRead = nullptr, inWrite = nullptr;
    EXPECT_TRUE(CreatePipe(&outRead, &outWrite, nullptr, 0));
    // The input pipe's write end is closed at once, so the child's first read of standard input
    // finds its end.
    EXPECT_TRUE(CreatePipe(&inRead, &inWrite, nullptr, 0));
    CloseHandle(inWrite);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = outWrite;
    HANDLE process = nullptr;
    run.started = ExecCommand(commandLine.data(), &process, &startup, CREATE_NO_WINDOW);
    // Read before any other call can overwrite the thread's last error.
    run.error = GetLastError();
    // The parent's copies of the child's ends are closed once the child has its own. Otherwise the
    // parent would still hold a writer, and ReadFile would never report the end of the output.
    CloseHandle(outWrite);
    CloseHandle(inRead);
    if (run.started)
    {
        char buffer[4096];
        DWORD n = 0;
        // ReadFile fails once every writer has closed the pipe, which ends the loop with the whole
        // output gathered.
        while (ReadFile(outRead, buffer, sizeof buffer, &n, nullptr))
            run.output.append(buffer, n);
        // Bounded at 10 s so a child that never ends fails the test instead of hanging it.
        EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
        GetExitCodeProcess(process, &run.exitCode);
        CloseHandle(process);
    }
    else
        EXPECT_EQ(process, nullptr);
    CloseHandle(outRead);
    return run;
}

// The same on a thread of its own, as the transcoder's worker runs it.
ChildRun RunCaptured(std::string commandLine)
{
    return testing_support::OnWorkerThread([&] { return RunCapturedHere(commandLine); });
}

struct SplitCase
{
    const char* name;
    const char* arguments; // after the program
    const char* output;    // one [argument] per line
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class CommandLineTest : public testing::TestWithParam<SplitCase>
{
};
} // namespace

TEST_P(CommandLineTest, ArgumentsAreSplitByTheWindowsRules)
{
    // printf repeats its format for each argument, so every argument comes out on its own
    // bracketed line, and an empty one as "[]".
    const ChildRun run = RunCaptured(std::string("/usr/bin/printf \"[%s]\\n\" ") + GetParam().arguments);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.output, GetParam().output);
    EXPECT_EQ(run.exitCode, 0u);
}

// For example, BackslashesBeforeQuote passes `"a\\\" b"`: three backslashes before a quote give
// one backslash and a literal quote, and the space stays inside the open quote, giving `a\" b`. In
// EvenBackslashesEndQuote, two backslashes become one and the quote then closes, giving `dir\`.
// Single quotes, `$` and `;` pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineTest,
    testing::Values(SplitCase{"Plain", "one two", "[one]\n[two]\n"},
                    SplitCase{"BlanksAndTabs", " one \t two  ", "[one]\n[two]\n"},
                    SplitCase{"Quoted", "\"two words\" x", "[two words]\n[x]\n"},
                    SplitCase{"QuotesInsideAWord", "a\"b c\"d", "[ab cd]\n"},
                    SplitCase{"EmptyArgument", "\"\" x", "[]\n[x]\n"},
                    SplitCase{"EscapedQuote", "\\\"quoted\\\"", "[\"quoted\"]\n"},
                    SplitCase{"BackslashesBeforeQuote", "\"a\\\\\\\" b\"", "[a\\\" b]\n"},
                    SplitCase{"EvenBackslashesEndQuote", "\"dir\\\\\" next", "[dir\\]\n[next]\n"},
                    SplitCase{"LiteralBackslashes", "C:\\Videos\\a.wmv", "[C:\\Videos\\a.wmv]\n"},
                    SplitCase{"DoubledQuoteInQuotes", "\"say \"\"hi\"\"\"", "[say \"hi\"]\n"},
                    SplitCase{"UnclosedQuote", "\"open end", "[open end]\n"},
                    SplitCase{"NoShellExpansion", "$HOME '*' ;", "[$HOME]\n['*']\n[;]\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecCommandTest, QuotedProgramPathWithBlanks)
{
    TempDir dir;
    const auto folder = dir / "my tools";
    std::filesystem::create_directory(folder);
    // A copy of printf in a folder whose name has a blank, so the program path itself must be
    // quoted.
    std::filesystem::copy_file("/usr/bin/printf", folder / "printf");
    // Builds `"<folder>/printf" "%s" ok`; with no newline in the format, the output is exactly
    // "ok".
    const ChildRun run = RunCaptured(std::string("\"") += (folder / "printf").string() += "\" \"%s\" ok");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.output, "ok");
}

TEST(ExecCommandTest, ProgramNameIsLookedUpAlongPath)
{
    // A bare program name is searched along PATH.
    const ChildRun run = RunCaptured("echo \"from the path\"");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.output, "from the path\n");
}

TEST(ExecCommandTest, ErrorOutputAndExitCodeReachTheCaller)
{
    // Both streams share one pipe, and the shell writes them in order, so the output is "out\n"
    // then "err\n"; the shell's exit status 7 becomes the exit code.
    const ChildRun run = RunCaptured("/bin/sh -c \"echo out; echo err >&2; exit 7\"");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.output, "out\nerr\n");
    EXPECT_EQ(run.exitCode, 7u);
}

TEST(ExecCommandTest, InputAtItsEndDoesNotHangTheChild)
{
    // cat copies its input until end, and the input is already at its end, so it prints nothing
    // and exits with 0.
    const ChildRun run = RunCaptured("/usr/bin/cat");
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.exitCode, 0u);
}

TEST(ExecCommandTest, ChildGetsOnlyItsStandardHandles)
{
    // Handles of ours that the child must not see.
    HANDLE r = nullptr, w = nullptr;
    // This pipe is open in the parent during the run, and the expected listing shows that neither
    // of its ends reached the child.
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    const ChildRun run = RunCaptured("/usr/bin/ls /proc/self/fd");
    CloseHandle(r);
    CloseHandle(w);
    ASSERT_TRUE(run.started) << run.error;
    // 0, 1 and 2, and the folder that ls itself opened to list them.
    EXPECT_EQ(run.output, "0\n1\n2\n3\n");
}

namespace
{
// Standard output into a pipe, standard error to nowhere, no input.
void ChildWithMissingHandles()
{
    // Only standard output gets a pipe; standard input stays null and standard error is
    // INVALID_HANDLE_VALUE.
    HANDLE outRead = nullptr, outWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, nullptr, 0));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = outWrite;
    startup.hStdError = INVALID_HANDLE_VALUE;
    // cat ends at once on its empty input, and "lost" goes to standard error, so only "done\n"
    // reaches the pipe.
    char command[] = "/bin/sh -c \"cat; echo done; echo lost >&2\"";
    HANDLE process = nullptr;
    // No creation flags here, unlike RunCapturedHere's CREATE_NO_WINDOW.
    ASSERT_TRUE(ExecCommand(command, &process, &startup, 0));
    // The parent's write end is closed so the read loop below sees the end once the child exits.
    CloseHandle(outWrite);
    std::string output;
    char buffer[256];
    DWORD n = 0;
    while (ReadFile(outRead, buffer, sizeof buffer, &n, nullptr))
        output.append(buffer, n);
    EXPECT_EQ(output, "done\n");
    EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
    CloseHandle(process);
    CloseHandle(outRead);
}
} // namespace

TEST(ExecCommandTest, MissingHandlesBecomeTheNullDevice)
{
    // Runs on a worker thread, as RunCaptured does.
    testing_support::OnWorkerThread([] { ChildWithMissingHandles(); });
}

struct FailureCase
{
    const char* name;
    std::string commandLine; // "%dir%" stands for a fresh folder
    DWORD error;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ExecCommandFailureTest : public testing::TestWithParam<FailureCase>
{
};

TEST_P(ExecCommandFailureTest, FailsWithTheReason)
{
    TempDir dir;
    dir.WriteFile("not-executable", "#!/bin/sh\necho no\n");
    std::string line = GetParam().commandLine;
    // Replaces the five characters of "%dir%" with this test's own folder.
    if (const auto at = line.find("%dir%"); at != std::string::npos)
        line.replace(at, 5, dir.Path().string());
    const ChildRun run = RunCaptured(line);
    EXPECT_EQ(run.started, 0);
    EXPECT_EQ(run.error, GetParam().error);
}

// The not-executable file is written without execute permission and gives ERROR_ACCESS_DENIED. An
// empty line and an empty quoted program name give ERROR_INVALID_PARAMETER, and a missing program,
// by path or along PATH, gives ERROR_FILE_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecCommandFailureTest,
    testing::Values(FailureCase{"MissingPath", "%dir%/no-such-program --version", ERROR_FILE_NOT_FOUND},
                    FailureCase{"MissingOnPath", "brevicam-no-such-program-here", ERROR_FILE_NOT_FOUND},
                    FailureCase{"NotExecutable", "%dir%/not-executable", ERROR_ACCESS_DENIED},
                    FailureCase{"Empty", "", ERROR_INVALID_PARAMETER},
                    FailureCase{"EmptyQuotedProgram", "\"\" x", ERROR_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });
