/*
 * Trims by measuring one UTF-8 white-space character at a time, first at the front and then at the
 * back, and cutting its bytes; the result is a view into the caller's buffer, which must outlive
 * it.
 */
#include "internal/scraper/whitespace.hpp"

namespace showdial::scraper {
namespace {

bool IsWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// LeadingSpaceLength returns the byte length of the white-space character at the start of s, or 0.
size_t LeadingSpaceLength(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    if (b(0) < 0x80) return IsWhiteSpace(b(0)) ? 1 : 0;
    // After the lead byte C2 the code point equals the second byte, so C2 A0 is tested as 0xA0.
    if (s.size() >= 2 && b(0) == 0xC2) return (b(1) & 0xC0) == 0x80 && IsWhiteSpace(b(1)) ? 2 : 0;
    if (s.size() >= 3 && (b(0) == 0xE1 || b(0) == 0xE2 || b(0) == 0xE3)) {
        char32_t c = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | char32_t(b(2) & 0x3F);
        bool valid = (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80;
        return valid && IsWhiteSpace(c) ? 3 : 0;
    }
    return 0;
}

// TrailingSpaceLength does the same for the character that ends s.
size_t TrailingSpaceLength(std::string_view s) {
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        // The space must fill the whole tail: for " x" the two-byte tail starts with a one-byte
        // space, 1 is not 2, and the x stays.
        if (LeadingSpaceLength(tail) == len) return len;
    }
    return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
    while (size_t n = LeadingSpaceLength(text)) text.remove_prefix(n);
    while (size_t n = TrailingSpaceLength(text)) text.remove_suffix(n);
    return text;
}

}  // namespace showdial::scraper
