// Pure helpers: see codec.hpp.
#include "platform/http/codec.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

namespace platform::http {
namespace {

// A plain range check instead of std::tolower keeps the result free of the locale and returns
// bytes above 0x7F unchanged, even where char is signed and they are negative.
char LowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns 0 to 15, or -1 for a character that is no hex digit, so callers test for >= 0 before
// using the value; 'B' gives 66 - 65 + 10 = 11.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sorted by code for the binary search in ReasonPhrase.
constexpr std::pair<int, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// Both parts are views into `target`, so the caller's text must outlive the result. "/a?" and "/a"
// give the same Target, with an empty rawQuery.
Target SplitTarget(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

// The size test keeps one slash of "//" and also guards back() on an empty path, which comes back
// empty.
std::string NormalizePath(std::string_view rawPath) {
    std::string out(rawPath);
    for (char& c : out) c = LowerASCII(c);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string DecodeQueryComponent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input byte is looked at once and decoded output is not scanned again, so "%2541" gives
    // "%41" and not "A". The test i + 2 < size keeps both digit reads in range: for "%4" it is 2 <
    // 2, so the "%" is kept.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            // For "%2B" this is 2 * 16 + 11 = 43, a literal "+", which is how a query carries a
            // plus sign that must not become a blank.
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splitting is done on the raw text and decoding afterwards, so an encoded "%26" or "%3D" inside a
// name or value does not act as a separator.
std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view name) {
    while (true) {
        const auto amp = rawQuery.find('&');
        // Without an '&' amp is npos, and substr then takes the whole remainder as the last pair.
        const std::string_view pair = rawQuery.substr(0, amp);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            const std::string_view key = pair.substr(0, eq);
            if (DecodeQueryComponent(key) == name) {
                // This case must return before the substr below: npos + 1 wraps to 0, and the name
                // itself would come back as the value.
                if (eq == std::string_view::npos) return std::string();
                return DecodeQueryComponent(pair.substr(eq + 1));
            }
        }
        // The end is tested before the prefix is cut, since amp + 1 would wrap to 0 here too and
        // the loop would read the same pair forever.
        if (amp == std::string_view::npos) return std::nullopt;
        rawQuery.remove_prefix(amp + 1);
    }
}

std::string EscapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Working from input to a separate output means the '&' of an inserted entity is not escaped a
    // second time.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string_view ReasonPhrase(int status) {
    const auto* end = std::end(kReasonPhrases);
    const auto* it = std::lower_bound(std::begin(kReasonPhrases), end, status,
                                      [](const auto& entry, int code) { return entry.first < code; });
    // lower_bound stops at the first code not below `status`, so 299 lands on 300 and needs the
    // equality check to give an empty phrase. A code above 511 reaches `end`, which must be tested
    // before `it` is read.
    return it != end && it->first == status ? it->second : std::string_view();
}

std::string FormatHTTPDate(std::time_t when) {
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&when, &tm);
    // The usual text is 29 characters; even an 11-character year makes it 36, which still fits
    // with the closing NUL.
    char buf[40];
    // Names are spelled out here rather than with strftime, whose names follow the locale.
    const int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    // Equal sizes are what keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
    }
    return true;
}

}  // namespace platform::http
