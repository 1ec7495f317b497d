#pragma once

#include "platform/win/CString.h"

#include <string>
#include <string_view>

namespace platform
{
/// A file system path as the wide string that some interfaces fix (file names of sinks and readers), and
/// back, without loss: a name need not be UTF-8. What is well-formed UTF-8 becomes its characters; every
/// other byte becomes U+DC80 + (byte - 0x80), a lone low surrogate that no UTF-8 text decodes to, and
/// WideToPath turns it back into that byte. So WideToPath(PathToWide(p)) == p for every byte string p.
inline std::wstring PathToWide(std::string_view path)
{
    std::wstring out;
    out.reserve(path.size());
    auto byte = [&path](std::size_t i) { return static_cast<unsigned char>(path[i]); };
    auto within = [&](std::size_t i, unsigned char low, unsigned char high)
    { return i < path.size() && byte(i) >= low && byte(i) <= high; };
    for (std::size_t i = 0; i < path.size();)
    {
        const unsigned char c = byte(i);
        std::size_t length = 0;
        // RFC 3629's well-formed sequences: no overlong forms, no surrogates, nothing above U+10FFFF.
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = within(i + 1, 0x80, 0xBF) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = c == 0xED ? 0x9F : 0xBF;
            length = within(i + 1, low, high) && within(i + 2, 0x80, 0xBF) ? 3 : 0;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
            length =
                within(i + 1, low, high) && within(i + 2, 0x80, 0xBF) && within(i + 3, 0x80, 0xBF) ? 4 : 0;
        }
        if (length == 0)
        {
            out.push_back(static_cast<wchar_t>(0xDC00 + c));
            ++i;
            continue;
        }
        char32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (byte(i + k) & 0x3F);
        out.push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return out;
}

/// The bytes of a path made wide by PathToWide (or of any wide text, as UTF-8).
inline std::string WideToPath(std::wstring_view path)
{
    std::string out;
    out.reserve(path.size());
    for (const wchar_t c : path)
    {
        if (c >= 0xDC80 && c <= 0xDCFF)
            out.push_back(static_cast<char>(c - 0xDC00));
        else
            AppendUtf8(out, static_cast<char32_t>(c));
    }
    return out;
}
} // namespace platform
