/*
 * Checks the string class's clamping, searching, editing, trimming, ASCII-only case folding,
 * formatting and tokenizing. It then checks the free helpers that cut UTF-8 at character
 * boundaries and convert between UTF-8, UTF-16, wide strings and path bytes. Each parameterized
 * case is named through a lambda or PrintTo, so a failure shows the case name instead of raw
 * bytes.
 */
#include "platform/win/CString.h"

#include "platform/win/WidePath.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

// Arguments outside the 13-character string are clamped instead of failing. A start of -3 in Mid
// counts from 0, so Mid(-3, 2) gives "Ta", and a read past the end yields the terminator.
TEST(CStringTest, SubstringsClampOutOfRangeArguments)
{
    const CString s("Tavisk webcam");
    EXPECT_EQ(s.Left(6), "Tavisk");
    EXPECT_EQ(s.Left(100), "Tavisk webcam");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Right(6), "webcam");
    EXPECT_EQ(s.Right(100), "Tavisk webcam");
    EXPECT_EQ(s.Mid(7), "webcam");
    EXPECT_EQ(s.Mid(7, 3), "web");
    EXPECT_EQ(s.Mid(50), "");
    EXPECT_EQ(s.Mid(-3, 2), "Ta");
    EXPECT_EQ(s.GetAt(100), '\0');
}

TEST(CStringTest, FindingAndEditing)
{
    // The literal holds six characters: a, backslash, b, two backslashes, c. The single
    // backslashes sit at 1, 3 and 4, and the pair starts at 3.
    CString s("a\\b\\\\c");
    EXPECT_EQ(s.Find('\\'), 1);
    EXPECT_EQ(s.Find("\\\\"), 3);
    EXPECT_EQ(s.Find('\\', 2), 3);
    EXPECT_EQ(s.Find('x'), -1);
    EXPECT_EQ(s.Find('a', 99), -1);
    EXPECT_EQ(s.ReverseFind('\\'), 4);
    // Replace and Remove return how many matches they changed. Once the pair becomes one
    // backslash, two remain to turn into slashes.
    EXPECT_EQ(s.Replace("\\\\", "\\"), 1);
    EXPECT_EQ(s, "a\\b\\c");
    EXPECT_EQ(s.Replace('\\', '/'), 2);
    EXPECT_EQ(s.Remove('/'), 2);
    EXPECT_EQ(s, "abc");
    s.Insert(1, "XY");
    s.Delete(0, 1);
    EXPECT_EQ(s, "XYbc");
    // An empty search string matches nothing, so the count is 0 and the text stays "XYbc".
    EXPECT_EQ(s.Replace("", "z"), 0);
}

TEST(CStringTest, TrimCaseAndCompare)
{
    CString s("  \tHello World \n");
    s.Trim();
    EXPECT_EQ(s, "Hello World");
    CString dots("..name..");
    dots.TrimLeft('.');
    EXPECT_EQ(dots, "name..");
    dots.TrimRight(".");
    EXPECT_EQ(dots, "name");
    EXPECT_EQ(CString("EnU").MakeUpper(), "ENU");
    EXPECT_EQ(CString("abc").CompareNoCase("ABC"), 0);
    EXPECT_LT(CString("abc").Compare("abd"), 0);
    EXPECT_GT(CString("b").Compare(nullptr), 0);
}

TEST(CStringTest, CaseFoldingOfNamesIgnoresTheTurkishLocale)
{
    // Turkish folds 'I' to a dotless 'ı' and 'i' to a dotted 'İ': ids and extensions must still match.
    testing_support::ScopedLocale turkish("tr_TR.UTF-8");
    ASSERT_TRUE(turkish.Set()) << "scripts/packages.sh installs the Turkish locale";
    EXPECT_EQ(CString("vid_046d&pid_0829").MakeUpper(), "VID_046D&PID_0829");
    EXPECT_EQ(CString("PHOTO.AVI").MakeLower(), "photo.avi");
    EXPECT_EQ(CString("STATIC").CompareNoCase("static"), 0);
    // With ASCII-only folding 'I' becomes 'i', so this compares "ia" with "ib" and comes out
    // negative.
    EXPECT_LT(CString("Ia").CompareNoCase("ib"), 0);
    // Only ASCII letters fold; other bytes stay as they are.
    EXPECT_EQ(CString("ışık").MakeUpper(), "ışıK");
}

TEST(CStringTest, FormatGrowsToAnyLength)
{
    CString s;
    // %.2d pads 3 to "03" and %.3d pads 12 to "012".
    s.Format("%sPic-%d%.2d%.2d-%.3d", "/tmp/", 2026, 3, 7, 12);
    EXPECT_EQ(s, "/tmp/Pic-20260307-012");
    const std::string big(5000, 'x');
    // The 5001-character result shows that Format is not limited to a fixed-size buffer.
    s.Format("%s!", big.c_str());
    EXPECT_EQ(s.GetLength(), 5001);
    s.AppendFormat("%d", 42);
    EXPECT_EQ(s.Right(3), "!42");
}

TEST(CStringTest, BufferAccessTakesLengthFromTerminator)
{
    CString s;
    // GetBuffer hands out writable room for at least 260 characters. ReleaseBuffer without a
    // length then measures up to the first terminator, which gives 6 for "folder".
    char* buf = s.GetBuffer(260);
    std::strcpy(buf, "folder");
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 6);
    EXPECT_EQ(s, "folder");
}

TEST(CStringTest, TokenizeWalksAllTokens)
{
    const CString s(";a;;bc;");
    int pos = 0;
    // Tokenize skips the empty field between adjacent delimiters and moves pos past each token.
    // Once no token is left, it returns an empty string and sets pos to -1.
    EXPECT_EQ(s.Tokenize(";", pos), "a");
    EXPECT_EQ(s.Tokenize(";", pos), "bc");
    EXPECT_EQ(s.Tokenize(";", pos), "");
    EXPECT_EQ(pos, -1);
}

struct TruncCase
{
    const char* name;
    std::string text;
    std::size_t size;
    std::string expected;
};

class CopyTruncatedTest : public testing::TestWithParam<TruncCase>
{
};

TEST_P(CopyTruncatedTest, CutsAtCharacterBoundaryAndTerminates)
{
    const auto& c = GetParam();
    char buffer[16];
    // Filling with 'Z' makes any byte written past the allowed size visible.
    std::memset(buffer, 'Z', sizeof buffer);
    const std::size_t n = platform::CopyTruncated(buffer, c.size, c.text);
    EXPECT_EQ(std::string(buffer), c.expected);
    EXPECT_EQ(n, c.expected.size());
    // Nothing beyond the given size is touched.
    if (c.size < sizeof buffer)
    {
        EXPECT_EQ(buffer[c.size], 'Z');
    }
}

// A buffer of size n keeps at most n minus one bytes of text. "ENGLISH" in 4 keeps "ENG". A
// three-byte sequence after "a" cannot fit in a 3-byte buffer. The four-byte sequence does not fit
// in three, so copying stops there and leaves out even the "x". A size of 5 fits all four bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, CopyTruncatedTest,
    testing::Values(TruncCase{"fits", "ENU", 4, "ENU"}, TruncCase{"ascii_cut", "ENGLISH", 4, "ENG"},
                    // "é" is two bytes: a 4-byte buffer holds "ab" and the terminator, not half of it.
                    TruncCase{"two_byte_char", "ab\xC3\xA9", 4, "ab"},
                    TruncCase{"three_byte_char", "a\xE2\x82\xAC", 3, "a"},
                    TruncCase{"four_byte_char", "\xF0\x9F\x93\xB7x", 4, ""},
                    TruncCase{"exact", "ab\xC3\xA9", 5, "ab\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CStringTest, WideConversionRoundTrips)
{
    const std::string text = "Caméra \xF0\x9F\x93\xB7";
    EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide(text)), text);
    // A lone lead byte is no whole character, so it decodes to one U+FFFD replacement character.
    EXPECT_EQ(platform::Utf8ToWide("\xC3"), std::wstring(1, L'\xFFFD'));
}

TEST(CStringTest, Utf16JoinsSurrogatePairsAndReplacesLoneOnes)
{
    EXPECT_EQ(platform::Utf16ToUtf8(u"Cam\u00E9ra"), "Cam\xC3\xA9ra");
    EXPECT_EQ(platform::Utf16ToUtf8(u"\U0001F4F7"), "\xF0\x9F\x93\xB7");
    // 0xD83D is a high surrogate followed by 'b' rather than a low one, and 0xDC00 has no high
    // surrogate before it. Each becomes the three-byte UTF-8 form of U+FFFD.
    const char16_t lone[] = {u'a', char16_t(0xD83D), u'b', char16_t(0xDC00), 0};
    EXPECT_EQ(platform::Utf16ToUtf8(lone), "a\xEF\xBF\xBD"
                                           "b\xEF\xBF\xBD");
}

struct PathCase
{
    const char* name;
    std::string bytes;
    std::wstring wide;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class WidePathTest : public testing::TestWithParam<PathCase>
{
};

TEST_P(WidePathTest, BytesGoThroughAWideStringUnchanged)
{
    const PathCase& c = GetParam();
    // Valid UTF-8 decodes to its characters, while each byte outside a valid sequence maps to
    // 0xDC00 plus the byte, as 0xE9 maps to 0xDCE9. WideToPath undoes both, so cut, overlong,
    // surrogate and above-range bytes all survive the trip.
    EXPECT_EQ(platform::PathToWide(c.bytes), c.wide);
    EXPECT_EQ(platform::WideToPath(platform::PathToWide(c.bytes)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WidePathTest,
    testing::Values(PathCase{"Utf8", "/v/Vid\xC3\xA9os/\xF0\x9F\x93\xB7", L"/v/Vid\u00E9os/\U0001F4F7"},
                    PathCase{"Latin1", "/v/Vid\xE9os", std::wstring(L"/v/Vid") + wchar_t(0xDCE9) + L"os"},
                    PathCase{"CutSequence", "a\xC3", std::wstring(L"a") + wchar_t(0xDCC3)},
                    PathCase{"Overlong", "\xC0\xAF", std::wstring{wchar_t(0xDCC0), wchar_t(0xDCAF)}},
                    PathCase{"EncodedSurrogate", "\xED\xB3\xA9",
                             std::wstring{wchar_t(0xDCED), wchar_t(0xDCB3), wchar_t(0xDCA9)}},
                    PathCase{
                        "AboveUnicode", "\xF4\x90\x80\x80",
                        std::wstring{wchar_t(0xDCF4), wchar_t(0xDC90), wchar_t(0xDC80), wchar_t(0xDC80)}}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });
