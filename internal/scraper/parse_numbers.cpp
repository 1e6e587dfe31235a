#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "internal/scraper/parsers.hpp"
#include "platform/log/log.hpp"

namespace showdial::scraper {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// IsPlainDecimal accepts [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)? and nothing
// else: no blanks, no hexadecimal, no words such as inf or nan.
bool IsPlainDecimal(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t intDigits = 0, fracDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++intDigits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++fracDigits;
    }
    if (intDigits + fracDigits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

// ToFloat rounds a plain decimal to the nearest float. A value too small for a float becomes
// zero (it is well inside the limits); one too large for a float fails.
std::optional<float> ToFloat(std::string_view s) {
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);  // from_chars takes no sign
    float value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc() && end == s.data() + s.size()) return negative ? -value : value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    double wide = 0;
    auto [wend, wec] = std::from_chars(s.data(), s.data() + s.size(), wide);
    if (wec == std::errc() && std::fabs(wide) < 1.0) return negative ? -0.0f : 0.0f;
    if (wec == std::errc()) return std::nullopt;
    // Out of range even for a double: tiny when the exponent is negative, else huge.
    size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-') return negative ? -0.0f : 0.0f;
    return std::nullopt;
}

const RE2& VoteCountPattern() {
    static const RE2 pattern("\\(([\\d.]+)(K?)\\)");
    return pattern;
}

}  // namespace

float parseStarRating(std::string_view starRating) {
    std::optional<float> value;
    if (IsPlainDecimal(starRating)) value = ToFloat(starRating);
    if (!value || *value < 0.0f || *value > 10.0f) {
        platform::log::Warn("error parsing rating, out of limits", {{"rating", starRating}});
        return 0;
    }
    return *value;
}

std::int64_t parseVoteCount(std::string_view voteCount) {
    re2::StringPiece digits, suffix;
    double number = 0;
    bool read =
        RE2::PartialMatch(re2::StringPiece(voteCount.data(), voteCount.size()), VoteCountPattern(), &digits, &suffix);
    if (read) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        read = ec == std::errc() && end == digits.data() + digits.size();
    }
    if (read && suffix.size() == 1) number *= 1000;  // group 2 is "K" or empty
    // A count beyond the 64-bit range has no integer value; it is reported like an unreadable one.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (read && !(number < kLimit)) read = false;
    if (!read) {
        platform::log::Error("error parsing vote count", {{"count", voteCount}});
        return 0;
    }
    return static_cast<std::int64_t>(number);
}

}  // namespace showdial::scraper
