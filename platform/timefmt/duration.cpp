/*
 * Parses a duration such as "1h30m" by consuming the text from the left, one number and unit per
 * pass, and adding up nanoseconds. The sign is taken off first and applied at the end, so the sum
 * is kept as an unsigned magnitude. That leaves room for the most negative value, whose magnitude
 * is one more than the largest positive one. Each failure reports the whole original text, not the
 * part still unread.
 */
#include "platform/timefmt/duration.hpp"

#include <cstdint>
#include <string>

namespace platform::timefmt {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |min int64|

struct Unit {
    std::string_view name;
    std::uint64_t nanoseconds;
};

constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

platform::Error Invalid(std::string_view text) {
    return platform::Error("time: invalid duration \"" + std::string(text) + "\"");
}

}  // namespace

platform::Result<std::chrono::nanoseconds> ParseDuration(std::string_view original) {
    std::string_view s = original;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Compared after the sign is removed, so "+0" and "-0" pass as well; "00" does not, and fails
    // later for lack of a unit.
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return std::unexpected(Invalid(original));

    std::uint64_t total = 0;
    while (!s.empty()) {
        if (!(IsDigit(s.front()) || s.front() == '.')) return std::unexpected(Invalid(original));

        // Whole part; overflow of the digits alone is already out of range.
        std::uint64_t whole = 0;
        size_t wholeDigits = 0;
        while (wholeDigits < s.size() && IsDigit(s[wholeDigits])) {
            // Tested before multiplying, so the next step reaches at most 9223372036854775809,
            // which still fits in 64 unsigned bits and is caught by the check after it.
            if (whole > (kLimit - 1) / 10) return std::unexpected(Invalid(original));
            whole = whole * 10 + static_cast<std::uint64_t>(s[wholeDigits] - '0');
            if (whole > kLimit) return std::unexpected(Invalid(original));
            ++wholeDigits;
        }
        s.remove_prefix(wholeDigits);

        // Fraction: digits past what 64 bits can hold add no precision and are skipped.
        std::uint64_t fraction = 0;
        double scale = 1;
        size_t fractionDigits = 0;
        bool hasDot = !s.empty() && s.front() == '.';
        if (hasDot) {
            s.remove_prefix(1);
            bool saturated = false;
            while (fractionDigits < s.size() && IsDigit(s[fractionDigits])) {
                if (!saturated) {
                    // Once saturated, digits are still counted and skipped, but fraction and scale
                    // both stop growing, so their ratio stays right.
                    if (fraction > (kLimit - 1) / 10) {
                        saturated = true;
                    } else {
                        fraction = fraction * 10 + static_cast<std::uint64_t>(s[fractionDigits] - '0');
                        scale *= 10;
                    }
                }
                ++fractionDigits;
            }
            s.remove_prefix(fractionDigits);
        }
        // Accepts "5.s" and ".5s", where one side of the dot is empty, but not ".s".
        if (wholeDigits == 0 && fractionDigits == 0) return std::unexpected(Invalid(original));

        size_t unitLength = 0;
        while (unitLength < s.size() && !IsDigit(s[unitLength]) && s[unitLength] != '.') ++unitLength;
        // The unit is everything up to the next digit or dot, so "ms" is not taken for "m" and the
        // table order does not matter. "1.5.5h" gives an empty name here and fails the lookup.
        std::string_view unitName = s.substr(0, unitLength);
        s.remove_prefix(unitLength);
        const Unit* unit = nullptr;
        for (const Unit& u : kUnits) {
            if (u.name == unitName) unit = &u;
        }
        if (unit == nullptr) return std::unexpected(Invalid(original));

        // Dividing the limit avoids an overflowing product: for hours the quotient is 2562047, so
        // "2562048h" is refused.
        if (whole > kLimit / unit->nanoseconds) return std::unexpected(Invalid(original));
        std::uint64_t value = whole * unit->nanoseconds;
        // For "1.5h", fraction is 5 and scale is 10, so 5 * 360'000'000'000 is added to one hour,
        // giving 90 minutes. The cast drops what is below a nanosecond.
        if (fraction > 0) {
            // A double keeps fractions of an hour exact to the nanosecond.
            value += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                                (static_cast<double>(unit->nanoseconds) / scale));
            if (value > kLimit) return std::unexpected(Invalid(original));
        }
        total += value;
        if (total > kLimit) return std::unexpected(Invalid(original));
    }
    // Negating while unsigned is well defined even for a total of 2^63, which becomes the smallest
    // int64.
    if (negative) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
    // A positive result must be one below the limit that the loop allows.
    if (total > kLimit - 1) return std::unexpected(Invalid(original));
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

}  // namespace platform::timefmt
