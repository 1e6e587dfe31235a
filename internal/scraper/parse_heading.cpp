#include <re2/re2.h>

#include <charconv>

#include "internal/scraper/parsers.hpp"
#include "platform/unicode/unicode.hpp"

namespace showdial::scraper {
namespace {

// The pattern is fixed, so it is compiled once; RE2 objects are safe to share between threads.
// It runs over bytes (Latin-1 mode), with the bullet as its three UTF-8 bytes: on valid UTF-8 that
// finds exactly what a code-point match finds, and a stray invalid byte in a title is kept as a
// character instead of ending the title.
RE2::Options ByteOptions() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
}

const RE2& HeadingPattern() {
    static const RE2 pattern("S(\\d+)\\.E(\\d+)\\s*\xE2\x88\x99\\s*(.+)", ByteOptions());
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
    out.name = std::string(platform::unicode::TrimSpace({name.data(), name.size()}));
    return out;
}

}  // namespace showdial::scraper
