/*
 * Turns an air date such as "Sat, Aug 9, 2014" into midnight UTC of that day. Small helpers each
 * cut one piece off the front of a string_view, and Parse chains them from left to right, so each
 * step relies on the one before having left the view at the right place. A mismatch at any step
 * gives nullopt, which the public function turns into an error line and the zero time.
 */
#include <array>
#include <optional>

#include "internal/scraper/parsers.hpp"
#include "platform/log/log.hpp"

namespace showdial::scraper {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// TakeName consumes a three-letter name from names (compared without regard to case) and returns
// its index, or -1.
template <size_t N>
int TakeName(std::string_view& s, const std::array<std::string_view, N>& names) {
    if (s.size() < 3) return -1;
    for (size_t i = 0; i < N; ++i) {
        if (Lower(s[0]) == names[i][0] && Lower(s[1]) == names[i][1] && Lower(s[2]) == names[i][2]) {
            s.remove_prefix(3);
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool TakeChar(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// At least one blank is required and a whole run is taken. Empty input needs its own test, since
// find_first_not_of gives npos there just as it does for blanks only.
bool TakeSpaces(std::string_view& s) {
    size_t n = s.find_first_not_of(' ');
    if (n == 0 || s.empty()) return false;
    s.remove_prefix(n == std::string_view::npos ? s.size() : n);
    return true;
}

// TakeDigits consumes between min and max ASCII digits and returns their value, or -1.
int TakeDigits(std::string_view& s, size_t min, size_t max) {
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < max && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    if (n < min) return -1;
    s.remove_prefix(n);
    return value;
}

std::optional<std::chrono::sys_seconds> Parse(std::string_view s) {
    static constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (TakeName(s, kDays) < 0 || !TakeChar(s, ',') || !TakeSpaces(s)) return std::nullopt;
    int month = TakeName(s, kMonths);
    if (month < 0 || !TakeSpaces(s)) return std::nullopt;
    int day = TakeDigits(s, 1, 2);
    if (day < 0 || !TakeChar(s, ',') || !TakeSpaces(s)) return std::nullopt;
    int year = TakeDigits(s, 4, 4);
    // Leftover text fails the parse: of "02020" the first four digits are taken and a 0 remains.
    if (year < 0 || !s.empty()) return std::nullopt;
    // month is a zero-based index, so aug is 7 and becomes month 8.
    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month + 1)},
                                     std::chrono::day{static_cast<unsigned>(day)}};
    // Day 0, day 32 and Feb 29, 2023 get this far; the calendar check refuses them.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_seconds{std::chrono::sys_days{date}.time_since_epoch()};
}

}  // namespace

std::chrono::sys_seconds parseReleasedDate(std::string_view releasedDate) {
    if (auto parsed = Parse(releasedDate)) return *parsed;
    platform::log::Error("error parsing date", {{"date", releasedDate}});
    return kZeroTime;
}

}  // namespace showdial::scraper
