// Every reader of files the program did not write, given one of a terabyte that holds a plausible start
// and a hole: each reads what it needs of it, not its length.

#include "tests/support/OutsideFiles.h"

#include "platform/dshow/AsfRepair.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ExtractImage.h"
#include "platform/shell/FileOperation.h"
#include "platform/shell/ThumbnailCache.h"
#include "platform/window/WinGdi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;
using testing_support::MakeSparseFile;

constexpr std::uint64_t kTerabyte = std::uint64_t{1} << 40;

std::string Seed(const char* target, const char* name)
{
    return testing_support::ReadFile(fs::path(BREVICAM_FUZZ_CORPUS) / target / name);
}

/// Extracts the thumbnail of `file` as the file list does; 0 when it is refused.
int ExtractThumbnail(const fs::path& file)
{
    IExtractImage* extractor = nullptr;
    if (platform::shell::CreateImageExtractor(file.string(), &extractor) != S_OK)
        return 0;
    char location[MAX_PATH] = {};
    const SIZE box{96, 72};
    DWORD priority = 0;
    DWORD flags = IEIFLAG_ASPECT;
    HBITMAP bitmap = nullptr;
    if (extractor->GetLocation(location, MAX_PATH, &priority, &box, 32, &flags) == S_OK)
        extractor->Extract(&bitmap);
    extractor->Release();
    if (!bitmap)
        return 0;
    DeleteObject(bitmap);
    return 1;
}

struct OutsideReader
{
    const char* name;
    /// Makes a terabyte file in `dir` and reads it as the program does; what the reader made of it.
    int (*read)(const fs::path& dir);
    int result;
};

const OutsideReader kReaders[] = {
    {"RecordingRepair",
     [](const fs::path& dir)
     {
         // A recording killed after its first packets, its file then grown by a terabyte of nothing.
         const fs::path file = dir / "Vid-20261214-001.wmv";
         if (!MakeSparseFile(file, Seed("asf_repair", "recording_killed_first_packets.wmv"), kTerabyte))
             return 100;
         return static_cast<int>(platform::dshow::RepairAsfFile(file.string()));
     },
     static_cast<int>(platform::dshow::AsfRepairResult::Repaired)},
    {"TrashFolderSizes",
     [](const fs::path& dir)
     {
         setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
         fs::create_directories(dir / "data/Trash/files/earlier");
         fs::create_directories(dir / "data/Trash/info");
         if (!MakeSparseFile(dir / "data/Trash/directorysizes", Seed("directory_sizes", "typical.txt"),
                             kTerabyte))
             return 100;
         fs::create_directories(dir / "album");
         std::string list = (dir / "album").string() + '\0' + '\0';
         SHFILEOPSTRUCT operation{};
         operation.wFunc = FO_DELETE;
         operation.pFrom = list.data();
         operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_ALLOWUNDO;
         return SHFileOperation(&operation);
     },
     0},
    {"ThumbnailCacheEntry",
     [](const fs::path& dir)
     {
         setenv("XDG_CACHE_HOME", dir.c_str(), 1);
         platform::shell::ThumbnailSource source;
         source.uri = "file:///fuzz/photo.jpg";
         source.mtime = 1700000000;
         source.size = 1234;
         const fs::path entry =
             platform::shell::ThumbnailPath(source.uri, platform::shell::ThumbnailSize::Normal);
         fs::create_directories(entry.parent_path());
         if (!MakeSparseFile(entry, Seed("thumbnail_cache", "valid_entry.png"), kTerabyte))
             return 100;
         HBITMAP picture =
             platform::shell::LoadCachedThumbnail(source, platform::shell::ThumbnailSize::Normal);
         const bool found = picture != nullptr || platform::shell::HasCachedThumbnail(
                                                      source, platform::shell::ThumbnailSize::Normal);
         DeleteObject(picture);
         return found ? 1 : 0;
     },
     0},
    {"Jpeg2000Thumbnail",
     [](const fs::path& dir)
     {
         const fs::path file = dir / "photo.jp2";
         if (!MakeSparseFile(file, Seed("jpeg2000_thumbnail", "five_levels_64x48.jp2"), kTerabyte))
             return 100;
         return ExtractThumbnail(file);
     },
     0},
    {"JpegThumbnail",
     [](const fs::path& dir)
     {
         // Its end marker at the end, as a whole picture has it.
         const fs::path file = dir / "photo.jpg";
         if (!MakeSparseFile(file, Seed("picture", "tiny.jpg"), kTerabyte, "\xFF\xD9"))
             return 100;
         return ExtractThumbnail(file);
     },
     0},
    {"SettingsHive",
     [](const fs::path& dir)
     {
         setenv("BREVICAM_REGISTRY_DIR", dir.c_str(), 1);
         if (!MakeSparseFile(dir / "HKCU.json", "{\"keys\": {}, \"values\": {}}", kTerabyte))
             return 100;
         platform::registry::Reload();
         HKEY key = nullptr;
         const LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &key);
         if (opened == ERROR_SUCCESS)
             RegCloseKey(key);
         // Set aside, with defaults in its place.
         return fs::exists(dir / "HKCU.json") ? 1 : 0;
     },
     0},
};

class OutsideFileTest : public testing::TestWithParam<OutsideReader>
{
protected:
    testing_support::TempDir m_dir;
};
} // namespace

TEST_P(OutsideFileTest, ATerabyteFileCostsWhatItsReaderNeeds)
{
    const OutsideReader& reader = GetParam();
    const fs::path dir = m_dir.Path();
    // In a child: the environment each reader is pointed with stays there, and one that reads on is ended.
    const testing_support::ChildCost cost =
        testing_support::CostInChild([&] { return reader.read(dir); }, std::chrono::seconds(60), 512);
    ASSERT_TRUE(cost.ended) << "ended with status " << cost.status << " after " << cost.took.count() << " ms";
    EXPECT_EQ(cost.result, reader.result);
    EXPECT_LT(cost.bytesRead, 2u << 20);
    EXPECT_LT(cost.peakKiB, 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Readers, OutsideFileTest, testing::ValuesIn(kReaders),
                         [](const testing::TestParamInfo<OutsideReader>& info) { return info.param.name; });
