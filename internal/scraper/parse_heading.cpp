#include <re2/re2.h>

#include <charconv>

#include "internal/scraper/parsers.hpp"
#include "internal/scraper/whitespace.hpp"

namespace showdial::scraper {
namespace {

// The pattern is fixed, so it is compiled once; RE2 objects are safe to share between threads.
const RE2& HeadingPattern() {
    static const RE2 pattern("S(\\d+)\\.E(\\d+)\\s*\u2219\\s*(.+)");
    return pattern;
}

bool ToInt64(std::string_view digits, std::int64_t& out) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

SeasonEpisodeTitle parseSeasonEpisodeTitle(std::string_view input) {
    re2::StringPiece season, episode, name;
    if (!RE2::PartialMatch(re2::StringPiece(input.data(), input.size()), HeadingPattern(), &season, &episode, &name)) {
        return {};
    }
    SeasonEpisodeTitle out;
    if (!ToInt64({season.data(), season.size()}, out.season) ||
        !ToInt64({episode.data(), episode.size()}, out.episode)) {
        return {};
    }
    out.name = std::string(TrimSpace({name.data(), name.size()}));
    return out;
}

}  // namespace showdial::scraper
