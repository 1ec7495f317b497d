/*
 * Exercises the FTP side of the Internet layer against a local test server: sessions and
 * connections, folder changes, opening, sizing, finding and reading files, restart offsets, name
 * checks, handle kinds and closing order. Handle closes a handle when its scope ends, and
 * ScopedTimeouts puts the layer's process-wide timeouts back. ReadAll keeps calling
 * InternetReadFile until a read comes back short. WinInetTest connects to a well-behaved server in
 * SetUp. HostileServerTest first gives its server a JSON behaviour string, then calls Connect and
 * Open, and each timeout-sensitive test sets its own limits.
 */
#include "platform/wininet/WinInet.h"

#include "platform/win/Kernel.h"
#include "platform/win/LastError.h"
#include "tests/support/DesktopTestSupport.h"
#include "tests/support/FtpServer.h"
#include "tests/support/LoadedLibraries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testing_support::FtpServer;
using testing_support::RandomBytes;

namespace
{
/// Closes an Internet handle at the end of a scope.
struct Handle
{
    // Takes ownership of the handle. A test that closes the handle by hand must set handle to
    // nullptr afterwards, or the destructor closes it a second time.
    explicit Handle(HINTERNET h = nullptr) : handle(h) {}
    ~Handle()
    {
        // A null handle, from a failed open or a manual close, is skipped.
        if (handle)
            InternetCloseHandle(handle);
    }
    // Copying is deleted so each handle has exactly one owner that closes it.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // The implicit conversion lets a Handle be passed straight to the API calls.
    operator HINTERNET() const { return handle; }
    HINTERNET handle;
};

/// Reads the open file to its end in blocks of `block` bytes, keeping what came before a failure; false
/// (with the last error kept) when a read fails.
bool ReadAll(HINTERNET file, std::string& out, DWORD block = 32768)
{
    // One buffer of block bytes is reused for every call. Only the count the call reports is
    // appended.
    std::string chunk(block, '\0');
    for (;;)
    {
        DWORD read = 0;
        const BOOL ok = InternetReadFile(file, chunk.data(), block, &read);
        // Appending comes before the ok check, so bytes delivered together with a failure are
        // kept. The spoiled-read and cancel tests compare that prefix.
        out.append(chunk.data(), read);
        if (!ok)
            return false;
        // A short read marks the end. For example, 300000 bytes with the default block of 32768
        // take nine full reads (294912 bytes), then a read of 5088. If the size were an exact
        // multiple of the block, one more read would return 0, which also ends the loop.
        if (read < block)
            return true;
    }
}

/// Timeouts of one test (short unless told otherwise), put back afterwards.
struct ScopedTimeouts
{
    // Saves the current timeouts before installing the test's own. The defaults, in milliseconds,
    // are 2000 to connect, 1000 for a response and 1000 for a stall.
    explicit ScopedTimeouts(DWORD connectMs = 2000, DWORD responseMs = 1000, DWORD stallMs = 1000)
        : saved(platform::wininet::GetTimeouts())
    {
        platform::wininet::SetTimeouts({connectMs, responseMs, stallMs});
    }
    // Restoring in the destructor also covers tests that stop early through a failed ASSERT.
    ~ScopedTimeouts() { platform::wininet::SetTimeouts(saved); }
    ScopedTimeouts(const ScopedTimeouts&) = delete;
    ScopedTimeouts& operator=(const ScopedTimeouts&) = delete;
    platform::wininet::Timeouts saved;
};

class WinInetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // When the server cannot start, the test is skipped rather than failed.
        if (!server.Started())
            GTEST_SKIP() << "no FTP server could be started";
        // 300000 bytes spans several ReadAll blocks.
        content = RandomBytes(300000, 7);
        // The last argument is a modification time in seconds since the Unix epoch.
        // FindingAFileTellsItsSizeAndTime checks it.
        server.Put("pub/package.bin", content, 1700000000);
        session.handle = InternetOpenA("Tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        ASSERT_NE(session.handle, nullptr);
        // ASSERT inside SetUp stops the test body from running with a null connection.
        connection.handle = InternetConnectA(session, server.Address().c_str(), INTERNET_DEFAULT_FTP_PORT,
                                             nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 0);
        ASSERT_NE(connection.handle, nullptr) << GetLastError();
    }

    // Members are destroyed in reverse order, so connection and then session are closed while the
    // server is still running.
    FtpServer server{FtpServer::Kind::Real};
    std::string content;
    Handle session;
    Handle connection;
};
} // namespace

// EXPECT_EXIT runs the body in a child process. The threadsafe style re-runs the test binary, so
// the child starts without any session or library an earlier test loaded. The child exits 0 only
// if the library was unmapped before, the session opened, and the library was mapped after.
TEST(WinInetLoadingTest, TheTransferLibraryIsLoadedByTheFirstSession)
{
    // In a process of its own, where no earlier test has opened a session.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = testing_support::IsMapped("libcurl.so");
            Handle session(InternetOpenA("Tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
            const bool after = testing_support::IsMapped("libcurl.so");
            std::fprintf(stderr, "loaded before the session: %d, session: %d, loaded after: %d\n", before,
                         session.handle != nullptr, after);
            std::exit(!before && session.handle && after ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(WinInetTest, ReadsAFileOfTheCurrentFolderWholeWithItsSize)
{
    // The relative name "package.bin" below only resolves if this folder change took effect.
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "pub"));
    Handle file(FtpOpenFileA(connection, "package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(file.handle, nullptr) << GetLastError();
    // high starts at 1 to show that the call writes 0 into it.
    DWORD high = 1;
    EXPECT_EQ(FtpGetFileSize(file, &high), content.size());
    EXPECT_EQ(high, 0u);
    std::string received;
    ASSERT_TRUE(ReadAll(file, received));
    EXPECT_TRUE(received == content);
    // At the end every further read gives nothing.
    char byte = 0;
    // read starts at 1 to show that a read at the end resets it to 0.
    DWORD read = 1;
    EXPECT_TRUE(InternetReadFile(file, &byte, 1, &read));
    EXPECT_EQ(read, 0u);
}

TEST_F(WinInetTest, ReadsLargerBlocksThanItBuffersAhead)
{
    Handle file(FtpOpenFileA(connection, "pub/package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(file.handle, nullptr);
    std::string received;
    // A block of 290000 only passes if the first read fills all 290000 bytes and the second
    // returns the last 10000. Any read that returned short before the end would make ReadAll stop
    // early, and the comparison would fail.
    ASSERT_TRUE(ReadAll(file, received, 290000));
    EXPECT_TRUE(received == content);
}

TEST_F(WinInetTest, ARestartOffsetSetBeforeTheFirstReadSkipsThatMuch)
{
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "pub"));
    Handle file(FtpOpenFileA(connection, "package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(file.handle, nullptr);
    // An offset one past the end (300001) is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(InternetSetFilePointer(file, static_cast<LONG>(content.size() + 1), nullptr, FILE_BEGIN, 0),
              INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The accepted offset is returned as the new position. The reads then deliver 300000 − 123457
    // = 176543 bytes.
    EXPECT_EQ(InternetSetFilePointer(file, 123457, nullptr, FILE_BEGIN, 0), 123457u);
    std::string received;
    ASSERT_TRUE(ReadAll(file, received));
    EXPECT_TRUE(received == content.substr(123457));
    // Once reading has started, the pointer can no longer move, even back to 0.
    EXPECT_EQ(InternetSetFilePointer(file, 0, nullptr, FILE_BEGIN, 0), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPERATION);
}

TEST_F(WinInetTest, AnOffsetAtTheEndReadsNothing)
{
    Handle file(FtpOpenFileA(connection, "pub/package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(file.handle, nullptr);
    // An offset equal to the size is allowed. The first read returns 0 bytes, which is short of
    // the block, so ReadAll succeeds with nothing.
    ASSERT_EQ(InternetSetFilePointer(file, static_cast<LONG>(content.size()), nullptr, FILE_BEGIN, 0),
              content.size());
    std::string received;
    ASSERT_TRUE(ReadAll(file, received));
    EXPECT_TRUE(received.empty());
}

TEST_F(WinInetTest, ARefusedFolderChangeKeepsTheCurrentFolder)
{
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "pub"));
    // A server refusal is reported as an extended error. The open that follows shows that "pub" is
    // still the current folder.
    EXPECT_FALSE(FtpSetCurrentDirectoryA(connection, "missing"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    Handle file(FtpOpenFileA(connection, "package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_NE(file.handle, nullptr);
}

TEST_F(WinInetTest, AMissingFileFailsAtOpening)
{
    EXPECT_EQ(FtpOpenFileA(connection, "pub/missing.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    WIN32_FIND_DATAA found{};
    // A find with no match differs from an open: it reports ERROR_NO_MORE_FILES rather than an
    // extended error.
    EXPECT_EQ(FtpFindFirstFileA(connection, "missing.bin", &found, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

TEST_F(WinInetTest, FindingAFileTellsItsSizeAndTime)
{
    // An absolute folder path is accepted as well as a relative one.
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "/pub"));
    WIN32_FIND_DATAA found{};
    Handle find(FtpFindFirstFileA(connection, "package.bin", &found, 0, 0));
    ASSERT_NE(find.handle, nullptr) << GetLastError();
    EXPECT_EQ(found.nFileSizeLow, content.size());
    EXPECT_EQ(found.nFileSizeHigh, 0u);
    // FILETIME counts 100 ns intervals since 1601. 11644473600 is the number of seconds from 1601
    // to the Unix epoch, and multiplying by 10^7 turns seconds into intervals.
    const unsigned long long ticks =
        (static_cast<unsigned long long>(found.ftLastWriteTime.dwHighDateTime) << 32) |
        found.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(ticks, (1700000000ULL + 11644473600ULL) * 10000000ULL);
    EXPECT_STREQ(found.cFileName, "package.bin");
}

TEST_F(WinInetTest, NamesAreSentAsTheyAreWithoutAddingLevels)
{
    // A blank, a per cent sign and an escaped slash stay part of the one name.
    server.Put("odd/a b%2F.bin", "odd");
    ASSERT_TRUE(FtpSetCurrentDirectoryA(connection, "odd"));
    Handle file(FtpOpenFileA(connection, "a b%2F.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(file.handle, nullptr) << GetLastError();
    std::string received;
    ASSERT_TRUE(ReadAll(file, received));
    EXPECT_EQ(received, "odd");
}

TEST_F(WinInetTest, NamesWithControlCharactersAreRefused)
{
    // A CR LF inside a name would end the FTP command line and start a new command, so every name
    // with a control character must be refused before anything is sent.
    for (const char* name : {"a\r\nDELE package.bin", "a\nb", "tab\there"})
    {
        EXPECT_EQ(FtpOpenFileA(connection, name, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), nullptr) << name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << name;
        // For the folder change only the refusal is checked, not the last error.
        EXPECT_FALSE(FtpSetCurrentDirectoryA(connection, name)) << name;
    }
}

TEST_F(WinInetTest, OneFilePerConnectionIsOpenAtATime)
{
    Handle first(FtpOpenFileA(connection, "pub/package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(first.handle, nullptr);
    // A second open on the same connection fails while the first file is still open.
    EXPECT_EQ(FtpOpenFileA(connection, "pub/package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
    // Closed by hand and cleared, so the Handle destructor does not close it again.
    ASSERT_TRUE(InternetCloseHandle(first.handle));
    first.handle = nullptr;
    Handle second(FtpOpenFileA(connection, "pub/package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_NE(second.handle, nullptr);
}

TEST_F(WinInetTest, ClosingASessionClosesWhatWasMadeFromIt)
{
    // Kept as a raw handle because closing the session also closes the file, and nothing must
    // close it afterwards.
    HINTERNET file = FtpOpenFileA(connection, "pub/package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(file, nullptr);
    char buffer[16];
    DWORD read = 0;
    ASSERT_TRUE(InternetReadFile(file, buffer, sizeof buffer, &read));
    // Closing the session makes the connection and file made from it invalid. Both later calls
    // report ERROR_INVALID_HANDLE.
    ASSERT_TRUE(InternetCloseHandle(session.handle));
    session.handle = nullptr;
    EXPECT_FALSE(InternetReadFile(file, buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetCloseHandle(connection.handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Cleared so the fixture does not close the already closed connection again.
    connection.handle = nullptr;
}

TEST_F(WinInetTest, AHandleOfAnotherKindIsRefused)
{
    // A session is passed where a connection is expected, then a connection where a file is
    // expected. Both are refused by kind. A value that was never handed out is refused as invalid.
    EXPECT_FALSE(FtpSetCurrentDirectoryA(session, "pub"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(FtpGetFileSize(connection, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_FALSE(InternetCloseHandle(reinterpret_cast<HINTERNET>(0x12345)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// One rejected server string. name becomes the suffix of the generated test name.
struct ServerNameCase
{
    const char* name;
    const char* server; // "%p" stands for the port of a closed socket
    DWORD error;
};

class ServerNameTest : public testing::TestWithParam<ServerNameCase>
{
};

TEST_P(ServerNameTest, IsRefusedWithItsReason)
{
    // Short limits keep the connection attempt in the NothingListens case brief.
    ScopedTimeouts limits;
    const ServerNameCase& c = GetParam();
    Handle session(InternetOpenA("Tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    ASSERT_NE(session.handle, nullptr);
    std::string server = c.server;
    // A port bound but not listening refuses connections, and stays ours while the test runs.
    const int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Binding to port 0 lets the kernel choose a port, and getsockname reads back which one.
    ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length), 0);
    if (const auto at = server.find("%p"); at != std::string::npos)
        server.replace(at, 2, std::to_string(ntohs(address.sin_port)));
    // Every case must fail inside InternetConnectA with the case's own error code.
    EXPECT_EQ(InternetConnectA(session, server.c_str(), 21, nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    close(closed);
}

// Each case supplies its own name, so the seven cases show up as separate named tests.
INSTANTIATE_TEST_SUITE_P(
    WinInetTest, ServerNameTest,
    testing::Values(ServerNameCase{"PortOutOfRange", "127.0.0.1:70000", ERROR_INTERNET_INVALID_URL},
                    ServerNameCase{"PortNotANumber", "127.0.0.1:ftp", ERROR_INTERNET_INVALID_URL},
                    ServerNameCase{"EmptyPort", "127.0.0.1:", ERROR_INTERNET_INVALID_URL},
                    ServerNameCase{"PathInTheHost", "127.0.0.1/etc", ERROR_INTERNET_INVALID_URL},
                    ServerNameCase{"UserInTheHost", "user@127.0.0.1", ERROR_INTERNET_INVALID_URL},
                    ServerNameCase{"ControlCharacter", "127.0.0.1\r\n", ERROR_INVALID_PARAMETER},
                    ServerNameCase{"NothingListens", "127.0.0.1:%p", ERROR_INTERNET_CANNOT_CONNECT}),
    [](const testing::TestParamInfo<ServerNameCase>& info) { return info.param.name; });

// A fixture whose server misbehaves on request. Tests call SetBehaviour before Connect so the new
// behaviour applies from the greeting on.
class HostileServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!server.Started())
            GTEST_SKIP() << "no FTP server could be started";
        content = RandomBytes(200000, 11);
        server.Put("package.bin", content);
        session.handle = InternetOpenA("Tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        ASSERT_NE(session.handle, nullptr);
    }

    bool Connect()
    {
        // The server's address is passed with port 0 here, whereas WinInetTest passes the default
        // FTP port.
        connection.handle = InternetConnectA(session, server.Address().c_str(), 0, nullptr, nullptr,
                                             INTERNET_SERVICE_FTP, 0, 0);
        return connection.handle != nullptr;
    }

    HINTERNET Open()
    {
        return FtpOpenFileA(connection, "package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
    }

    // Declared first, so it is constructed before the server and destroyed last. It restores the
    // timeouts even after the test's own SetTimeouts calls. The patient response and stall limits
    // keep deliberate slowness from timing out unless a test shortens them.
    ScopedTimeouts limits{2000, FtpServer::kPatientMs, FtpServer::kPatientMs};
    FtpServer server{FtpServer::Kind::Hostile};
    std::string content;
    Handle session;
    Handle connection;
};

TEST_F(HostileServerTest, AServerThatNeverGreetsTimesOut)
{
    server.SetBehaviour(R"({"greeting": "stall"})");
    // The response limit is cut to 1000 ms so the silent greeting times out quickly.
    platform::wininet::SetTimeouts({2000, 1000, 1000});
    EXPECT_FALSE(Connect());
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
}

/// A whole-file read that the server spoils: it fails with `error`, and keeps the `kept` bytes that came
/// before (none to check when 0).
struct SpoiledRead
{
    // name is the test name suffix. behaviour is the JSON handed to the server. error is the
    // expected last error. kept is the length of the prefix that must survive. stallMs is the
    // stall limit, patient unless a case shortens it.
    const char* name;
    const char* behaviour;
    DWORD error;
    std::size_t kept;
    DWORD stallMs = FtpServer::kPatientMs;
};

class SpoiledReadTest : public HostileServerTest, public testing::WithParamInterface<SpoiledRead>
{
};

TEST_P(SpoiledReadTest, FailsWithItsReasonAfterTheBytesThatCame)
{
    const SpoiledRead& c = GetParam();
    server.SetBehaviour(c.behaviour);
    // Only the stall limit varies per case. The response limit stays patient so the open itself
    // does not time out.
    platform::wininet::SetTimeouts({2000, FtpServer::kPatientMs, c.stallMs});
    ASSERT_TRUE(Connect());
    Handle file(Open());
    ASSERT_NE(file.handle, nullptr);
    std::string received;
    EXPECT_FALSE(ReadAll(file, received));
    EXPECT_EQ(GetLastError(), c.error);
    // kept of 0 means there is no prefix to check, as in the understated-size case.
    if (c.kept)
    {
        EXPECT_TRUE(received == content.substr(0, c.kept));
    }
}

// A stall after 50000 bytes under a 1000 ms stall limit times out and keeps those 50000 bytes. A
// data connection cut once at 70000 bytes reports an abort and keeps them. A size understated as
// 1000 fails with ERROR_INVALID_DATA.
INSTANTIATE_TEST_SUITE_P(
    Reads, SpoiledReadTest,
    testing::Values(SpoiledRead{"ATransferThatStallsTimesOut", R"({"stall": {"package.bin": 50000}})",
                                ERROR_INTERNET_TIMEOUT, 50000, 1000},
                    SpoiledRead{"ATransferCutShortIsReported", R"({"truncate_once": {"package.bin": 70000}})",
                                ERROR_INTERNET_CONNECTION_ABORTED, 70000},
                    SpoiledRead{"ASizeTheServerUnderstatesFails", R"({"size": {"package.bin": 1000}})",
                                ERROR_INVALID_DATA, 0}),
    [](const testing::TestParamInfo<SpoiledRead>& info) { return std::string(info.param.name); });

TEST_F(HostileServerTest, ARefusedRestartFailsTheFirstRead)
{
    server.SetBehaviour(R"({"rest": "refuse"})");
    ASSERT_TRUE(Connect());
    Handle file(Open());
    ASSERT_NE(file.handle, nullptr);
    // The offset is accepted locally. The server's refusal only surfaces at the first read, which
    // reports ERROR_FTP_RESTART_REFUSED with 0 bytes read.
    ASSERT_EQ(InternetSetFilePointer(file, 1000, nullptr, FILE_BEGIN, 0), 1000u);
    char buffer[100];
    DWORD read = 1;
    EXPECT_FALSE(InternetReadFile(file, buffer, sizeof buffer, &read));
    EXPECT_EQ(GetLastError(), ERROR_FTP_RESTART_REFUSED);
    EXPECT_EQ(read, 0u);
}

TEST_F(HostileServerTest, ARestartOffsetTheServerIgnoresFailsTheRead)
{
    server.SetBehaviour(R"({"rest": "ignore"})");
    ASSERT_TRUE(Connect());
    Handle file(Open());
    ASSERT_NE(file.handle, nullptr);
    // The server ignores the restart offset, and the read is expected to fail with
    // ERROR_INVALID_DATA.
    ASSERT_EQ(InternetSetFilePointer(file, 150000, nullptr, FILE_BEGIN, 0), 150000u);
    std::string received;
    EXPECT_FALSE(ReadAll(file, received));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST_F(HostileServerTest, AnUnknownSizeIsReportedAsSuch)
{
    server.SetBehaviour(R"({"size": {"package.bin": "unknown"}})");
    ASSERT_TRUE(Connect());
    Handle file(Open());
    ASSERT_NE(file.handle, nullptr);
    // An unknown size gives INVALID_FILE_SIZE with a non-zero last error.
    EXPECT_EQ(FtpGetFileSize(file, nullptr), INVALID_FILE_SIZE);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST_F(HostileServerTest, ACancelEventEndsAStalledReadAndEveryLaterCall)
{
    // A stall limit far beyond the test's: only the cancel event can end the read in time.
    platform::wininet::SetTimeouts({2000, FtpServer::kPatientMs, 600000});
    // A separate session carries the cancel event. The local connection hides the fixture's member
    // of the same name.
    Handle patient(InternetOpenA("Tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    // A manual-reset event starts unsignalled and stays signalled once set. That is what lets
    // every later call on the session see the cancel.
    HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(platform::wininet::SetCancelEvent(patient, cancel));
    server.SetBehaviour(R"({"stall": {"package.bin": 1000}})");
    Handle connection(
        InternetConnectA(patient, server.Address().c_str(), 0, nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 0));
    ASSERT_NE(connection.handle, nullptr);
    Handle file(FtpOpenFileA(connection, "package.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    ASSERT_NE(file.handle, nullptr);
    // The thread polls the server's command log every 10 ms until a RETR for the file appears, or
    // 20 s pass, then signals the cancel event.
    std::thread canceller(
        [&]
        {
            // Once the server has sent its bytes and stalls (or, at the latest, after a while).
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (;;)
            {
                const std::vector<std::string> commands = server.Commands();
                if (std::count(commands.begin(), commands.end(), "RETR package.bin") > 0 ||
                    std::chrono::steady_clock::now() > limit)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            SetEvent(cancel);
        });
    std::string received;
    // This read blocks in the server's stall after 1000 bytes until the event is set.
    EXPECT_FALSE(ReadAll(file, received));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    // What came before the cancel is kept, whether or not the stalled bytes had arrived by then.
    EXPECT_LE(received.size(), 1000u);
    EXPECT_TRUE(received == content.substr(0, received.size()));
    // Joined before the handles close so the thread never touches the event after CloseHandle.
    canceller.join();
    InternetCloseHandle(file.handle);
    file.handle = nullptr;
    // After a cancel, even a simple folder change on the connection fails as cancelled.
    EXPECT_FALSE(FtpSetCurrentDirectoryA(connection, "/"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    // Closed by hand in order — file, connection, session — and each cleared so no destructor
    // closes it again. The event is released last.
    InternetCloseHandle(connection.handle);
    connection.handle = nullptr;
    InternetCloseHandle(patient.handle);
    patient.handle = nullptr;
    CloseHandle(cancel);
}
