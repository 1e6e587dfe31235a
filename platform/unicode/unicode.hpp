// UTF-8 and the few Unicode properties the system needs: decoding and encoding one character,
// white space (for trimming settings and page texts), printability, and the double-quoted form
// of a text that log values, template messages and %q share. Invalid bytes are never an error
// here: they decode as a one-byte rune with code -1, are kept by trimming and quoted as \xNN; a
// code point that UTF-8 cannot carry is written as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::unicode {

struct Rune {
    int code;     // the code point, or -1 for a byte that starts no valid sequence
    size_t size;  // bytes taken: 1 for an invalid byte
};

// DecodeRune reads the UTF-8 sequence at text[i] (i < text.size()). Overlong forms, surrogates and
// values beyond U+10FFFF are invalid.
Rune DecodeRune(std::string_view text, size_t i);

// AppendRune writes `code` in UTF-8. Surrogates and values beyond U+10FFFF are written as U+FFFD;
// NUL is written as a NUL byte (callers for which NUL is no character replace it themselves).
void AppendRune(std::string& out, std::uint32_t code);

// IsSpace reports the White_Space property: ASCII tab to CR and blank, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(int code);

// IsPrintable is false for controls, white space other than the ASCII blank, format characters,
// non-characters, private use and empty planes.
bool IsPrintable(int code);

// TrimSpace removes white-space characters from both ends.
std::string_view TrimSpace(std::string_view text);

// AppendQuoted writes text in double quotes with backslash escapes: \" and \\, \a \b \f \n \r \t
// \v, \xNN for invalid bytes and the other ASCII controls, \uNNNN or \UNNNNNNNN for the other
// code points that are not printable (lower-case hex). Printable characters stand as they are.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace platform::unicode
