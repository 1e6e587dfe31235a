// The quoting rule shared by log keys and values, kept apart so it can be tested on its own.
#pragma once

#include <string>
#include <string_view>

namespace platform::log::detail {

// DecodeRune reads one UTF-8 sequence at text[i]; returns the code point and its length, or
// -1 with length 1 for a byte that starts no valid sequence.
struct Rune {
    int code;
    size_t size;
};
Rune DecodeRune(std::string_view text, size_t i);

bool IsPrintable(int code);
bool NeedsQuoting(std::string_view text);
// AppendQuoted writes text in double quotes with backslash escapes (\n, \t, \", \\, \xNN for
// invalid bytes and ASCII controls, \uNNNN for unprintable code points).
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace platform::log::detail
