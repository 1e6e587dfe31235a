// Query cleaning and classification: see query.hpp.
#include "internal/search/query.hpp"

#include "platform/unicode/unicode.hpp"

namespace showdial::search {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// DigitsAt counts the digits starting at text[i].
std::size_t DigitsAt(std::string_view text, std::size_t i) {
    // An i at or past the end gives 0, so callers need no bounds check of their own.
    std::size_t n = 0;
    while (i + n < text.size() && IsDigit(text[i + n])) ++n;
    return n;
}

constexpr std::size_t kMinIdDigits = 7;
constexpr std::size_t kMaxIdDigits = 10;

// Clean writes valid UTF-8 with every control or white-space character as one blank, blanks
// collapsed and trimmed.
std::string Clean(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    bool blank = true;  // drops leading blanks
    for (std::size_t i = 0; i < raw.size();) {
        const platform::unicode::Rune r = platform::unicode::DecodeRune(raw, i);
        i += r.size;
        // The r.code >= 0 test has to guard the rest: an invalid byte decodes to a negative code,
        // which would pass r.code < 0x20 and become a blank instead of U+FFFD.
        const bool space = r.code >= 0 && (r.code < 0x20 || r.code == 0x7f || (r.code >= 0x80 && r.code < 0xa0) ||
                                           platform::unicode::IsSpace(r.code));
        if (space) {
            if (!blank) out.push_back(' ');
            // Further blanks are dropped until a character is written, so "a \t b" becomes "a b".
            blank = true;
            continue;
        }
        platform::unicode::AppendRune(out, r.code < 0 ? 0xfffd : static_cast<std::uint32_t>(r.code));
        blank = false;
    }
    // Blanks are already collapsed, so at most one can be left at the end.
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

std::size_t CountChars(std::string_view text) {
    std::size_t n = 0;
    // The index moves by the decoded size and n by one, so "é" is two bytes but one character.
    for (std::size_t i = 0; i < text.size(); ++n) i += platform::unicode::DecodeRune(text, i).size;
    return n;
}

std::optional<std::string> TitleIdIn(std::string_view text) {
    auto idAt = [&](std::size_t i, bool whole) -> std::optional<std::string> {
        if (i + 2 > text.size() || (text[i] != 't' && text[i] != 'T') || (text[i + 1] != 't' && text[i + 1] != 'T')) {
            return std::nullopt;
        }
        const std::size_t digits = DigitsAt(text, i + 2);
        // DigitsAt counts the whole run, so eleven digits are refused rather than cut to ten.
        if (digits < kMinIdDigits || digits > kMaxIdDigits) return std::nullopt;
        // "tt0903747 season 2" has a valid id of 9 bytes in a text of 18, so it is not a whole
        // match and stays a search.
        if (whole && i + 2 + digits != text.size()) return std::nullopt;
        // The prefix is written anew, which turns "TT0903747" into "tt0903747".
        return "tt" + std::string(text.substr(i + 2, digits));
    };
    if (auto whole = idAt(0, true)) return whole;
    constexpr std::string_view kTitle = "/title/";
    // The search goes on after a "/title/" without a valid id, so "/title/ttabc/ then
    // /title/tt0944947/" still gives the second one.
    for (std::size_t at = text.find(kTitle); at != std::string_view::npos; at = text.find(kTitle, at + 1)) {
        if (auto id = idAt(at + kTitle.size(), false)) return id;
    }
    return std::nullopt;
}

Query ParseQuery(std::string_view raw) {
    Query q;
    q.text = Clean(raw);
    if (q.text.empty()) return q;
    const std::size_t chars = CountChars(q.text);
    // Must come before the length checks: a pasted address may be far longer than kMaxQueryChars
    // and still name a title.
    if (auto id = TitleIdIn(q.text)) {
        q.kind = QueryKind::TitleId;
        q.ttid = std::move(*id);
        return q;
    }
    if (chars < kMinQueryChars) {
        q.kind = QueryKind::TooShort;
        return q;
    }
    if (chars > kMaxQueryChars) {
        q.kind = QueryKind::TooLong;
        return q;
    }
    q.kind = QueryKind::Words;
    // Clean leaves single blanks and none at the ends, so no word is empty. For "the office" the
    // words start at 0 and 4, and the next start, 11, is past the end.
    for (std::size_t start = 0; start < q.text.size();) {
        std::size_t end = q.text.find(' ', start);
        if (end == std::string::npos) end = q.text.size();
        q.words.push_back(q.text.substr(start, end - start));
        start = end + 1;
    }
    return q;
}

std::string_view LoggedQuery(std::string_view text) {
    if (text.size() <= kLoggedQueryBytes) return text;
    // text[end] is the first byte left out; the size check above makes that index valid.
    std::size_t end = kLoggedQueryBytes;
    // Back off over continuation bytes so the cut never splits a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

std::string EscapeLike(std::string_view word) {
    std::string out;
    out.reserve(word.size() + 4);
    for (char c : word) {
        // The backslash is escaped too, or one typed before a wildcard would change what the added
        // backslash applies to. Going byte by byte is fine in UTF-8, where these three values
        // never occur inside a longer character.
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte characters are 0x80 or above, so "É" passes through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool HasLetterOrDigit(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const platform::unicode::Rune r = platform::unicode::DecodeRune(text, i);
        i += r.size;
        const int c = r.code;
        if (c < 0) continue;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
        // The gaps matter as much as the ranges: × (0xd7) and ÷ (0xf7) are cut out of Latin,
        // general punctuation and symbols such as ★ lie between 0x1fff and 0x2c00, and emoji such
        // as 😀 (0x1f600) between 0x1efff and 0x20000. U+FFFD, which Clean writes for invalid
        // bytes, is outside them all.
        const bool script = (c >= 0xc0 && c <= 0x1fff && c != 0xd7 && c != 0xf7)  // Latin … Greek extended
                            || (c >= 0x2c00 && c <= 0x2dff)                       // Glagolitic, Coptic, …
                            || (c >= 0x3040 && c <= 0x9fff)                       // kana, CJK
                            || (c >= 0xa000 && c <= 0xd7ff)                       // Yi, …, Hangul
                            || (c >= 0xf900 && c <= 0xfaff)                       // CJK compatibility
                            || (c >= 0xff10 && c <= 0xff19) || (c >= 0xff21 && c <= 0xff3a) ||
                            (c >= 0xff41 && c <= 0xff5a) || (c >= 0xff66 && c <= 0xffdc)  // full and half width
                            || (c >= 0x10000 && c <= 0x1efff)                              // historic scripts
                            || (c >= 0x20000 && c <= 0x3ffff);                             // CJK extensions
        if (script) return true;
    }
    return false;
}

}  // namespace showdial::search
