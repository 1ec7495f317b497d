#include "FuzzTargets.h"

#include "tests/support/AddressSpaceLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

std::vector<fs::path> SeedInputs(const std::string& target)
{
    const fs::path folder = fs::path(BREVICAM_FUZZ_CORPUS) / target;
    std::vector<fs::path> inputs;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::vector<char> ReadInput(const fs::path& input)
{
    std::ifstream file(input, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class FuzzCorpusTest : public testing::TestWithParam<fuzz::Target>
{
};

// Every seed input of a target goes through the entry the fuzzer drives, so the inputs that once broke
// a parser keep being tried by every build, sanitizer builds included.
TEST_P(FuzzCorpusTest, EverySeedInputIsReadWithoutFault)
{
    const std::vector<fs::path> inputs = SeedInputs(GetParam().name);
    ASSERT_FALSE(inputs.empty()) << "no seed inputs in " << GetParam().name;
    for (const fs::path& input : inputs)
    {
        SCOPED_TRACE(input.filename().string());
        const std::vector<char> bytes = ReadInput(input);
        EXPECT_EQ(0, GetParam().entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
}

struct MemoryBound
{
    const char* target;
    /// How much more than this process a child that reads one seed input may take at its peak.
    long boundKiB;
};

class FuzzCorpusMemoryTest : public testing::TestWithParam<MemoryBound>
{
};

// What a file declares must not make a parser allocate for it: each seed input is read in a child whose
// peak memory is compared with this process's (the child starts with it). The largest real input among
// the seeds needs well under the bound; the damaged ones once took gigabytes (a declared tile grid, an
// ASF preroll of years, a PNG text chunk of a gigabyte).
TEST_P(FuzzCorpusMemoryTest, SeedInputsAreReadWithinBoundedMemory)
{
    const fuzz::Entry entry = fuzz::Find(GetParam().target);
    ASSERT_NE(entry, nullptr);
    const std::vector<fs::path> inputs = SeedInputs(GetParam().target);
    ASSERT_FALSE(inputs.empty());
    for (const fs::path& input : inputs)
    {
        SCOPED_TRACE(input.filename().string());
        const std::vector<char> bytes = ReadInput(input);
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            testing_support::LimitAddressSpace(1024);
            _exit(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) == 0 ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(child, &status, 0, &usage), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_LT(usage.ru_maxrss - self.ru_maxrss, GetParam().boundKiB);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzCorpusMemoryTest,
    testing::Values(MemoryBound{"image_codecs", 256 * 1024}, MemoryBound{"asf_repair", 48 * 1024},
                    MemoryBound{"thumbnail_cache", 48 * 1024}, MemoryBound{"mount_table", 48 * 1024},
                    MemoryBound{"jpeg2000_thumbnail", 64 * 1024}, MemoryBound{"directory_sizes", 48 * 1024}),
    [](const testing::TestParamInfo<MemoryBound>& info) { return info.param.target; });

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest, testing::ValuesIn(fuzz::Targets()),
                         [](const testing::TestParamInfo<fuzz::Target>& info) { return info.param.name; });
} // namespace
