/*
 * Checks the static path helpers of CParams and its lookup of file kinds by extension, using
 * table-driven gtest cases. Each suite pairs a small case struct with a one-line TEST_P and a list
 * of values, and CaseName turns each case's name field into the name of the test. The cases fix
 * the boundaries the helpers keep: which absolute paths are valid, what parent and normalized
 * forms look like, how long paths are shortened for display, and when two names lie in the same
 * folder. PathExists is the only helper here that touches the disk, through a temporary folder
 * holding a file, a folder and two symbolic links.
 */
#include "brevicam/core/Params.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Readable test names from the case's own description.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    // gtest takes this text as the test's name, so every case name below is one word made only of
    // letters.
    return info.param.name;
}

/// An absolute path of `length` bytes whose names stay within the system's limit on one name.
std::string PathOfLength(std::size_t length)
{
    std::string path;
    while (path.size() < length)
        path += path.size() % 201 == 0 ? '/' : 'a';
    return path;
}

struct ValidPathCase
{
    const char* name;
    std::string path;
    bool valid;
};

class ParamsValidPathTest : public testing::TestWithParam<ValidPathCase>
{
};

TEST_P(ParamsValidPathTest, AcceptsEveryAbsolutePathLinuxAccepts)
{
    // IsValidPath returns TRUE or FALSE, so the bool in the case is mapped to those values. The
    // path is streamed so that a failure names the input that failed.
    EXPECT_EQ(CParams::IsValidPath(GetParam().path.c_str()), GetParam().valid ? TRUE : FALSE)
        << GetParam().path;
}

// The five refused paths without a length problem (empty, relative, './', '~' and a drive letter)
// are exactly those that do not start with '/'. Steps of '.' and '..', doubled slashes, and
// characters such as '*', '?', '<', '|', tab and newline are all accepted. PATH_MAX - 12 bytes is
// the longest length accepted and one byte more is refused, while 400 bytes still passes.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParamsValidPathTest,
    testing::Values(ValidPathCase{"Root", "/", true}, ValidPathCase{"Folder", "/home/user/Photos", true},
                    ValidPathCase{"TrailingSlash", "/home/user/Photos/", true},
                    ValidPathCase{"Blanks", "/home/user/My Photos/Summer holidays", true},
                    ValidPathCase{"NonAscii", "/home/usér/Фотографии/写真", true},
                    ValidPathCase{"DotInsideName", "/home/user/v1.2 photos", true},
                    ValidPathCase{"LongerThanOtherSystemsAllow", PathOfLength(400), true},
                    ValidPathCase{"LongestAccepted", PathOfLength(PATH_MAX - 12), true},
                    ValidPathCase{"OverLong", PathOfLength(PATH_MAX - 11), false},
                    ValidPathCase{"OverLongInManyFolders",
                                  "/" +
                                      []
                                      {
                                          // folder0 to folder499 with their slashes, plus the
                                          // leading slash, add up to 10×8 + 90×9 + 400×10 + 1 =
                                          // 4891 bytes. Every name is short, so the case is
                                          // refused for its total length and not for any one name.
                                          std::string s;
                                          for (int i = 0; i < 500; ++i)
                                              s += "folder" + std::to_string(i) + "/";
                                          return s;
                                      }(),
                                  false},
                    ValidPathCase{"LongestName", "/home/" + std::string(NAME_MAX, 'n'), true},
                    ValidPathCase{"NameTooLong", "/home/" + std::string(NAME_MAX + 1, 'n'), false},
                    ValidPathCase{"Empty", "", false}, ValidPathCase{"Relative", "Photos", false},
                    ValidPathCase{"DotRelative", "./Photos", false},
                    ValidPathCase{"Tilde", "~/Photos", false},
                    ValidPathCase{"DriveLetter", "C:\\Photos", false},
                    ValidPathCase{"ParentStep", "/home/user/../other", true},
                    ValidPathCase{"CurrentStep", "/home/./user", true},
                    ValidPathCase{"HiddenFolder", "/home/user/.cache/photos", true},
                    ValidPathCase{"HiddenLast", "/home/user/.photos", true},
                    ValidPathCase{"TrailingDot", "/home/user/photos.", true},
                    ValidPathCase{"FolderEndingInDot", "/home/user/a./b", true},
                    ValidPathCase{"BlankBeforeSlash", "/home/user/a /b", true},
                    ValidPathCase{"BlankAfterSlash", "/home/user/ a", true},
                    ValidPathCase{"DoubledSlash", "/home//user", true},
                    ValidPathCase{"LeadingDoubledSlash", "//server/share", true},
                    ValidPathCase{"Colon", "/home/user/a:b", true},
                    ValidPathCase{"ColonAfterALetter", "/C:/Photos", true},
                    ValidPathCase{"Star", "/home/*", true}, ValidPathCase{"Question", "/home/a?", true},
                    ValidPathCase{"Less", "/home/a<b", true}, ValidPathCase{"Greater", "/home/a>b", true},
                    ValidPathCase{"Bar", "/home/a|b", true}, ValidPathCase{"Quote", "/home/\"a\"", true},
                    ValidPathCase{"Backslash", "/home/a\\b", true}, ValidPathCase{"Tab", "/home/a\tb", true},
                    ValidPathCase{"Newline", "/home/a\nb", true}),
    CaseName<ValidPathCase>);

struct TextCase
{
    const char* name;
    std::string input;
    std::string expected;
};

class ParamsParentFolderTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(ParamsParentFolderTest, GivesTheParentWithItsSlash)
{
    // The parent keeps its trailing slash, and a trailing slash on the input is ignored: '/a/b/'
    // gives '/a/' just as '/a/b' does. A name directly below the root, the root itself, text
    // without a slash and empty text all give an empty result, never '/'.
    EXPECT_EQ(CParams::GetParentFolder(GetParam().input.c_str()).Str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, ParamsParentFolderTest,
                         testing::Values(TextCase{"File", "/a/b", "/a/"}, TextCase{"Folder", "/a/b/", "/a/"},
                                         TextCase{"Deep", "/a/b/c.jpg", "/a/b/"},
                                         TextCase{"BelowRoot", "/a", ""}, TextCase{"Root", "/", ""},
                                         TextCase{"NoSlash", "ab", ""}, TextCase{"Empty", "", ""}),
                         CaseName<TextCase>);

class ParamsNormalizePathTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(ParamsNormalizePathTest, CollapsesRunsOfSlashesInPlace)
{
    // NormalizePath rewrites its argument in place, so the input is copied into a writable,
    // null-terminated buffer instead of passing c_str(). The call must return the same pointer it
    // was given.
    std::vector<char> buffer(GetParam().input.begin(), GetParam().input.end());
    buffer.push_back('\0');
    EXPECT_EQ(CParams::NormalizePath(buffer.data()), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), GetParam().expected);
}

// Every run of slashes becomes one slash, the leading '//' included, even though IsValidPath
// accepts '//server/share' as it is. A trailing run keeps one slash, and empty text stays empty.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParamsNormalizePathTest,
    testing::Values(TextCase{"Doubled", "/a//b", "/a/b"}, TextCase{"Many", "/a////b///c", "/a/b/c"},
                    TextCase{"Leading", "//server/share", "/server/share"},
                    TextCase{"LeadingThree", "///a", "/a"}, TextCase{"TrailingRun", "/a/b//", "/a/b/"},
                    TextCase{"AlreadyNormal", "/home/user/My Photos", "/home/user/My Photos"},
                    // A backslash is an ordinary character in a Linux name.
                    TextCase{"BackslashKept", "/a\\\\b", "/a\\\\b"}, TextCase{"Empty", "", ""}),
    CaseName<TextCase>);

struct CompactCase
{
    const char* name;
    std::string path;
    int maximum;
    std::string expected;
};

class ParamsCompactPathTest : public testing::TestWithParam<CompactCase>
{
};

TEST_P(ParamsCompactPathTest, ShortensLongPathsForDisplay)
{
    const CString result = CParams::CompactPath(GetParam().path.c_str(), GetParam().maximum);
    EXPECT_EQ(result.Str(), GetParam().expected);
    // A negative maximum stands for the default width of 50, as the -1 cases show. Whenever the
    // path is longer than the maximum, the result must be at least one byte shorter than the
    // maximum.
    const int maximum = GetParam().maximum < 0 ? 50 : GetParam().maximum;
    if (static_cast<int>(GetParam().path.size()) > maximum)
    {
        EXPECT_LE(result.GetLength(), maximum - 1);
    }
}

// The six names of this path take 5, 5, 10, 14, 7 and 21 bytes with their leading slashes, which
// the worked widths below add up.
const std::string kPhoto = "/home/user/Documents/Tavisk webcam/Photos/Pic-20240101-001.jpg"; // 62 bytes

// At the default width the limit is 49 bytes. Keeping three leading folders (20 bytes), then
// '/...' (4) and the last name (21) gives 45; a fourth folder would give 59. At width 30: 4 + 21 =
// 25, and adding '/home' makes 30, which is over 29. Of51 is one byte over 50 and drops its
// folder. A trailing slash is dropped and Photos is kept as the last name. A last name that is too
// long on its own is cut to 16 'a' plus '...', which is 19 bytes.
INSTANTIATE_TEST_SUITE_P(
    Paths, ParamsCompactPathTest,
    testing::Values(
        CompactCase{"StandardKeepsLeadingFolders", kPhoto, -1,
                    "/home/user/Documents/.../Pic-20240101-001.jpg"},
        CompactCase{"Narrow", kPhoto, 30, "/.../Pic-20240101-001.jpg"},
        CompactCase{"OneTooLong", kPhoto, 61, "/home/user/Documents/Tavisk webcam/.../Pic-20240101-001.jpg"},
        CompactCase{"ExactlyTheMaximum", kPhoto, 62, kPhoto}, CompactCase{"Wide", kPhoto, 90, kPhoto},
        CompactCase{"Exactly50", "/" + std::string(49, 'a'), -1, "/" + std::string(49, 'a')},
        CompactCase{"Of51", "/" + std::string(20, 'a') + "/" + std::string(29, 'b'), -1,
                    "/.../" + std::string(29, 'b')},
        CompactCase{"FolderWithTrailingSlash", "/home/user/Documents/Tavisk webcam/Photos/", 30,
                    "/home/user/.../Photos"},
        CompactCase{"LongLastName", "/x/" + std::string(60, 'a'), 20, std::string(16, 'a') + "..."},
        // The cut falls between whole characters: 8 two-byte letters, then the ellipsis.
        CompactCase{"LongNonAsciiName",
                    "/é/" +
                        []
                        {
                            // 25 two-byte letters make a 50-byte last name. At width 20, nine
                            // letters would need 18 + 3 = 21 bytes, so eight letters (16 + 3 = 19)
                            // is the most that fits.
                            std::string s;
                            for (int i = 0; i < 25; ++i)
                                s += "é";
                            return s;
                        }(),
                    20, "éééééééé..."}),
    CaseName<CompactCase>);

struct SameFolderCase
{
    const char* name;
    const char* a;
    const char* b;
    bool same;
};

class ParamsSameFolderTest : public testing::TestWithParam<SameFolderCase>
{
};

TEST_P(ParamsSameFolderTest, ComparesTheFoldersTheNamesLieIn)
{
    EXPECT_EQ(CParams::IsSameFolder(GetParam().a, GetParam().b), GetParam().same ? TRUE : FALSE);
}

// Names are compared byte for byte, so '/a' and '/A' differ. A name that ends in a slash counts as
// the folder itself, so '/a/' shares a folder with '/a/x.jpg'. '/x' and '/y' both lie in the root.
INSTANTIATE_TEST_SUITE_P(Paths, ParamsSameFolderTest,
                         testing::Values(SameFolderCase{"SameFolder", "/a/x.jpg", "/a/y.bmp", true},
                                         SameFolderCase{"CaseMatters", "/a/x.jpg", "/A/y.bmp", false},
                                         SameFolderCase{"Deeper", "/a/b/x.jpg", "/a/y.jpg", false},
                                         SameFolderCase{"FolderWithSlash", "/a/x.jpg", "/a/", true},
                                         SameFolderCase{"Root", "/x", "/y", true},
                                         SameFolderCase{"NonAscii", "/Фото/a.jpg", "/Фото/b.jpg", true}),
                         CaseName<SameFolderCase>);

struct KindCase
{
    const char* name;
    const char* path;
    int imageType;
    int mediaType;
};

class ParamsFileKindTest : public testing::TestWithParam<KindCase>
{
protected:
    // GetImageType and GetMediaType are called on an instance, so the fixture holds one
    // default-constructed CParams.
    CParams m_params;
};

TEST_P(ParamsFileKindTest, TellsTheKindByTheExtension)
{
    EXPECT_EQ(m_params.GetImageType(GetParam().path), GetParam().imageType);
    EXPECT_EQ(m_params.GetMediaType(GetParam().path), GetParam().mediaType);
}

// The extension of the last name decides, and case is ignored (PHOTO.Jpg, a.GIF, clip.MPEG). A dot
// only in a folder name, a trailing dot, no dot or an empty path give image kind 0 and the media
// kind that images and .mov share. jpeg, jpg and jfif share one image kind, jp2 and j2c share
// another, and mpeg and mp4 share one media kind.
INSTANTIATE_TEST_SUITE_P(
    Files, ParamsFileKindTest,
    testing::Values(KindCase{"Jpeg", "/p/photo.jpeg", 3, 4}, KindCase{"MixedCase", "/p/PHOTO.Jpg", 3, 4},
                    KindCase{"Jfif", "a.jfif", 3, 4}, KindCase{"Bmp", "a.bmp", 1, 4},
                    KindCase{"Gif", "a.GIF", 2, 4}, KindCase{"Png", "a.png", 4, 4},
                    KindCase{"Ico", "a.ico", 5, 4}, KindCase{"Tif", "a.tif", 6, 4},
                    KindCase{"Tga", "a.tga", 7, 4}, KindCase{"Pcx", "a.pcx", 8, 4},
                    KindCase{"Wbmp", "a.wbmp", 9, 4}, KindCase{"Emf", "a.emf", 10, 4},
                    KindCase{"Jp2", "a.jp2", 11, 4}, KindCase{"J2c", "a.j2c", 11, 4},
                    KindCase{"Jpc", "a.jpc", 12, 4}, KindCase{"Pgx", "a.pgx", 13, 4},
                    KindCase{"Pgm", "a.pgm", 14, 4}, KindCase{"Ras", "a.ras", 15, 4},
                    KindCase{"Wmv", "/v/clip.wmv", 0, 3}, KindCase{"Avi", "/v/clip.avi", 0, 0},
                    KindCase{"Mpeg", "/v/clip.MPEG", 0, 1}, KindCase{"Mp4", "/v/clip.mp4", 0, 1},
                    KindCase{"Asf", "/v/clip.asf", 0, 2}, KindCase{"Mov", "/v/clip.mov", 0, 4},
                    KindCase{"NoDot", "/v/clip", 0, 4}, KindCase{"DotInFolderName", "/x.y/photo", 0, 4},
                    KindCase{"TrailingDot", "/p/photo.", 0, 4}, KindCase{"Empty", "", 0, 4}),
    CaseName<KindCase>);

TEST(ParamsPathExistsTest, TellsFoldersFromOtherEntries)
{
    testing_support::TempDir dir;
    const auto file = dir.WriteFile("photo.jpg", "x");
    std::filesystem::create_directories(dir / "Photos");
    // 'link' points at the folder and is followed, so it counts as a folder. 'dangling' points at
    // nothing that exists, so it counts as neither a folder nor a file.
    std::filesystem::create_symlink(dir / "Photos", dir / "link");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");

    // The second argument picks what must exist: TRUE asks for a folder and FALSE for a file. An
    // entry of the other kind gives false even though it exists.
    EXPECT_TRUE(CParams::PathExists((dir / "Photos").c_str(), TRUE));
    EXPECT_FALSE(CParams::PathExists((dir / "Photos").c_str(), FALSE));
    EXPECT_TRUE(CParams::PathExists(file.c_str(), FALSE));
    EXPECT_FALSE(CParams::PathExists(file.c_str(), TRUE));
    EXPECT_TRUE(CParams::PathExists((dir / "link").c_str(), TRUE));
    EXPECT_FALSE(CParams::PathExists((dir / "missing").c_str(), TRUE));
    EXPECT_FALSE(CParams::PathExists((dir / "missing").c_str(), FALSE));
    EXPECT_FALSE(CParams::PathExists((dir / "dangling").c_str(), FALSE));
}
} // namespace
