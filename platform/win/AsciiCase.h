#pragma once

#include <cstddef>
#include <string>

namespace platform
{
/// Case folding for names the program compares: window classes, message names, file extensions, codes
/// and device ids. ASCII only, so that the user's locale never changes which names match (the Turkish
/// locale folds 'I' to a dotless 'ı', and its byte-wise tolower leaves 'I' as it is).
constexpr char AsciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) noexcept
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The value of a hexadecimal digit in either case, -1 for any other character.
constexpr int AsciiHexDigit(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline std::string AsciiLowered(std::string text)
{
    for (char& c : text)
        c = AsciiLower(c);
    return text;
}

/// strncasecmp with ASCII folding: negative, zero or positive as `a` sorts before, with or after `b` in
/// their first `count` bytes. Null stands for the empty string.
inline int AsciiCompareNoCase(const char* a, const char* b, std::size_t count = std::string::npos) noexcept
{
    a = a ? a : "";
    b = b ? b : "";
    for (std::size_t i = 0; i < count; ++i)
    {
        const unsigned char x = static_cast<unsigned char>(AsciiLower(a[i]));
        const unsigned char y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y || x == 0)
            return x - y;
    }
    return 0;
}
} // namespace platform
