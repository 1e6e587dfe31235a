// The view model's small formatters: numbers, years, facts, plot sentences, and the addresses of
// the show on IMDb and on this site.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "internal/showview/view.hpp"

namespace showdial::showview {

// Returns an empty string when the digits do not fit the 64 bytes, as for 1e100.
std::string FormatFixed(double value, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "";
    return std::string(buf, end);
}

std::string FormatCount(std::int64_t n) {
    const bool negative = n < 0;
    // Work on the unsigned magnitude so the lowest int64 does not overflow on negation.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: 31234 has
        // three left at i = 2 and becomes 31,234. The test on i keeps 123456 from starting with a
        // comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// A start that is missing or not above zero counts as unknown; a positive end then gives "–2013",
// and otherwise the result is empty, which makes FactsLine leave the years out. A start without an
// end stays open, as "2008–".
std::string FormatYears(std::optional<std::int32_t> start, std::optional<std::int32_t> end) {
    if (!start || *start <= 0) return end && *end > 0 ? "–" + std::to_string(*end) : std::string();
    if (!end) return std::to_string(*start) + "–";
    if (*end == *start) return std::to_string(*start);
    return std::to_string(*start) + "–" + std::to_string(*end);
}

std::string FormatVotesShort(std::int64_t votes) {
    auto scaled = [](double v, const char* unit) {
        // One decimal below ten units (2.7M), none above (13K); a trailing ".0" is dropped.
        std::string text = FormatFixed(v, v < 9.95 ? 1 : 0);
        // The limit of 9.95 above keeps one decimal from rounding up to "10.0". Values such as
        // 1.02 still come out as "1.0" and lose the ending here.
        if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
        return text + unit;
    };
    // The step to millions comes at 999,500 because that would round to "1000K"; here it becomes
    // 0.9995, then "1.0", then "1M". One vote fewer still gives "999K".
    if (votes >= 999'500) return scaled(static_cast<double>(votes) / 1e6, "M");
    if (votes >= 1'000) return scaled(static_cast<double>(votes) / 1e3, "K");
    return std::to_string(std::max<std::int64_t>(votes, 0));
}

std::string FactsLine(const ShowFacts& facts) {
    std::vector<std::string> parts;
    if (auto years = FormatYears(facts.start_year, facts.end_year); !years.empty()) parts.push_back(years);
    if (!facts.genres.empty()) {
        // Rebuilds the list with even spacing and without empty entries: "Crime,Drama, ,War"
        // becomes "Crime, Drama, War".
        std::string genres;
        std::string_view rest = facts.genres;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view one = rest.substr(0, comma);
            // After the last entry rest becomes empty, which ends the loop.
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
            while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
            if (one.empty()) continue;
            if (!genres.empty()) genres += ", ";
            genres += one;
        }
        if (!genres.empty()) parts.push_back(genres);
    }
    // A missing, zero, negative or non-finite rating drops the whole part, vote count included.
    if (facts.rating && std::isfinite(*facts.rating) && *facts.rating > 0) {
        std::string imdb = "IMDb " + FormatFixed(*facts.rating, 1);
        if (facts.votes && *facts.votes > 0) imdb += " from " + FormatVotesShort(*facts.votes) + " votes";
        parts.push_back(imdb);
    }
    std::string line;
    for (const auto& part : parts) line += (line.empty() ? "" : " · ") + part;
    return line;
}

namespace {

// Works byte by byte, so a character outside ASCII becomes several escapes: é gives %C3%A9. The
// unsigned cast matters, because a negative char is no valid argument for isalnum and would give a
// wrong index into kHexDigits.
std::string EncodeComponent(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        }
    }
    return out;
}

// The whole text must be a number, so "" and "8x" give no threshold. The range is checked before
// rounding: 0.99 is refused rather than raised to 1, while 8.46 becomes 8.5. Rounding to tenths
// matches the one decimal PageAddress writes, so a threshold survives the trip through an address.
std::optional<double> ReadThreshold(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    if (value < 1 || value > 10) return std::nullopt;
    return std::round(value * 10) / 10;
}

}  // namespace

// Words are matched exactly, and an unknown one leaves the default in place instead of failing.
ViewOptions ReadViewOptions(std::string_view scale, std::string_view sort, std::string_view good) {
    ViewOptions options;
    options.full_scale = scale == "full";
    if (sort == "rating") options.order = EpisodeOrder::Rating;
    if (sort == "votes") options.order = EpisodeOrder::Votes;
    options.good = ReadThreshold(good);
    return options;
}

// The counterpart of ReadViewOptions: it writes the same words that function reads and leaves out
// options at their defaults. The parameter order is fixed, so equal options give equal addresses.
std::string PageAddress(std::string_view ttid, const ViewOptions& options, std::optional<std::int32_t> season) {
    std::string out = "/tvshow?ttid=" + EncodeComponent(ttid);
    if (season) out += "&season=" + std::to_string(*season);
    if (options.full_scale) out += "&scale=full";
    if (options.order == EpisodeOrder::Rating) out += "&sort=rating";
    if (options.order == EpisodeOrder::Votes) out += "&sort=votes";
    if (options.good) out += "&good=" + FormatFixed(*options.good, 1);
    return out;
}

std::string ShowURL(std::string_view ttid) { return "https://www.imdb.com/title/" + EncodeComponent(ttid) + "/"; }

std::string SeasonURL(std::string_view ttid, std::int32_t season) {
    return ShowURL(ttid) + "episodes/?season=" + std::to_string(season);
}

std::string EpisodeURL(std::string_view episode_ttid) { return ShowURL(episode_ttid); }

std::string FirstSentence(std::string_view plot, std::size_t limit) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!plot.empty() && blank(plot.front())) plot.remove_prefix(1);
    while (!plot.empty() && blank(plot.back())) plot.remove_suffix(1);
    std::size_t end = plot.size();
    for (std::size_t i = 0; i < plot.size(); ++i) {
        const char c = plot[i];
        // A mark ends the sentence only before a blank or at the end of the text, so the point in
        // "3.5" does not count.
        if ((c == '.' || c == '!' || c == '?') && (i + 1 == plot.size() || blank(plot[i + 1]))) {
            end = i + 1;
            break;
        }
    }
    // Past this line the text is longer than limit, so reading plot[cut] stays in bounds. The
    // limit counts bytes, and the ellipsis comes on top of it.
    if (end <= limit) return std::string(plot.substr(0, end));
    // Cut before a UTF-8 continuation byte never splits a character; prefer the last blank.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(plot[cut]) & 0xC0) == 0x80) --cut;
    const std::size_t space = plot.substr(0, cut).find_last_of(' ');
    // A blank in the first half is ignored, so one long word cannot shrink the text too far: with
    // a limit of 100, a last blank at 90 is used and one at 30 is not.
    if (space != std::string_view::npos && space > limit / 2) cut = space;
    return std::string(plot.substr(0, cut)) + "…";
}

// An unknown source gives an empty label.
std::string SourceLabel(std::string_view source) {
    if (source == "pages") return "IMDb's episode pages";
    if (source == "graphql") return "IMDb's episode data service";
    if (source == "datasets") return "IMDb's official datasets";
    return "";
}

}  // namespace showdial::showview
