#include "tests/support/Environment.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
/// The environment a child process gets, as `env` prints it.
std::vector<std::string> ChildEnvironment()
{
    std::vector<std::string> lines;
    FILE* child = popen("env", "r");
    if (!child)
        return lines;
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), child))
        lines.emplace_back(line.data(), std::strcspn(line.data(), "\n"));
    pclose(child);
    return lines;
}

std::optional<std::string> Get(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
} // namespace

TEST(EnvironmentTest, EveryLibraryChangesTheEnvironmentThroughTheTestSupport)
{
    EXPECT_TRUE(testing_support::EnvironmentChangesAreOurs());
}

// What a test's scope does to the environment — a name added, replaced, removed — while other threads read
// it, as the sound server connection's thread reads its variables: a variable that stays set is never
// missed and one that changes is read whole, old or new.
TEST(EnvironmentTest, ReadersOnOtherThreadsNeverMissAVariableWhileOthersComeAndGo)
{
    // Many names before the one that stays, each removed once: every removal moves the entries behind it.
    constexpr int kNames = 1000;
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i)
        names.push_back("BREVICAM_TEST_COMING_AND_GOING_" + std::to_string(i));
    for (const auto& name : names)
        ASSERT_EQ(setenv(name.c_str(), "here", 1), 0);
    // Behind the names that go: each removal before it would shift it down under a reader.
    ASSERT_EQ(setenv("BREVICAM_TEST_STAYING", "stays", 1), 0);
    ASSERT_EQ(setenv("BREVICAM_TEST_CHANGING", "old", 1), 0);

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> missed{0};
    std::atomic<long> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back(
            [&]
            {
                while (!done.load())
                {
                    const char* staying = std::getenv("BREVICAM_TEST_STAYING");
                    if (!staying || std::strcmp(staying, "stays") != 0)
                        ++missed;
                    const char* changing = std::getenv("BREVICAM_TEST_CHANGING");
                    if (!changing || (std::strcmp(changing, "old") != 0 && std::strcmp(changing, "new") != 0))
                        ++torn;
                    ++reads;
                }
            });
    for (int round = 0; round < kNames; ++round)
    {
        const std::string& name = names[static_cast<std::size_t>(round)];
        unsetenv(name.c_str());
        setenv(name.c_str(), "back", 1);
        setenv("BREVICAM_TEST_CHANGING", round % 2 ? "new" : "old", 1);
    }
    done = true;
    for (auto& reader : readers)
        reader.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missed.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(Get("BREVICAM_TEST_STAYING"), "stays");
    for (const auto& name : names)
    {
        EXPECT_EQ(Get(name.c_str()), "back") << name;
        unsetenv(name.c_str());
    }
    unsetenv("BREVICAM_TEST_STAYING");
    unsetenv("BREVICAM_TEST_CHANGING");
}

// Children get the environment as it is now: each name once, with its last value, and no removed name.
TEST(EnvironmentTest, ChildrenGetTheChangedEnvironment)
{
    ASSERT_EQ(setenv("BREVICAM_TEST_GONE", "soon", 1), 0);
    ASSERT_EQ(setenv("BREVICAM_TEST_KEPT", "first", 1), 0);
    ASSERT_EQ(setenv("BREVICAM_TEST_KEPT", "second", 1), 0);
    ASSERT_EQ(unsetenv("BREVICAM_TEST_GONE"), 0);
    static char added[] = "BREVICAM_TEST_PUT=put";
    ASSERT_EQ(putenv(added), 0);

    int kept = 0;
    int put = 0;
    for (const auto& line : ChildEnvironment())
    {
        EXPECT_NE(line.rfind("BREVICAM_TEST_GONE=", 0), 0u) << line;
        if (line.rfind("BREVICAM_TEST_KEPT=", 0) == 0)
        {
            ++kept;
            EXPECT_EQ(line, "BREVICAM_TEST_KEPT=second");
        }
        if (line.rfind("BREVICAM_TEST_PUT=", 0) == 0)
        {
            ++put;
            EXPECT_EQ(line, "BREVICAM_TEST_PUT=put");
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(put, 1);
    unsetenv("BREVICAM_TEST_KEPT");
    unsetenv("BREVICAM_TEST_PUT");
}

// The C library's answers, which callers rely on.
TEST(EnvironmentTest, KeepsTheCLibrarysContract)
{
    ASSERT_EQ(setenv("BREVICAM_TEST_KEEP", "one", 1), 0);
    EXPECT_EQ(setenv("BREVICAM_TEST_KEEP", "two", 0), 0);
    EXPECT_EQ(Get("BREVICAM_TEST_KEEP"), "one");
    EXPECT_EQ(setenv("BREVICAM_TEST_EMPTY", "", 1), 0);
    EXPECT_EQ(Get("BREVICAM_TEST_EMPTY"), "");
    // A name that shares the start of another is a name of its own.
    EXPECT_EQ(Get("BREVICAM_TEST_KEE"), std::nullopt);
    static char removal[] = "BREVICAM_TEST_KEEP";
    EXPECT_EQ(putenv(removal), 0);
    EXPECT_EQ(Get("BREVICAM_TEST_KEEP"), std::nullopt);
    EXPECT_EQ(unsetenv("BREVICAM_TEST_NEVER_SET"), 0);
    for (const char* bad : {"", "A=B"})
    {
        errno = 0;
        EXPECT_EQ(setenv(bad, "x", 1), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
        errno = 0;
        EXPECT_EQ(unsetenv(bad), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    unsetenv("BREVICAM_TEST_EMPTY");
}
