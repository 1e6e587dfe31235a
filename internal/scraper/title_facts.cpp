/*
 * Turns a JSON-LD block and a line of years into one TitleFacts that a caller can pass to both
 * readers. ReadJsonLd gives up on a text that does not parse to an object of a series type, then
 * takes its fields independently of one another. ReadYears checks the whole text before it writes.
 * Either order gives the same start year: ReadYears overwrites it, while ReadJsonLd sets it only
 * when it is unset.
 */
#include "internal/scraper/title_facts.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/unicode/unicode.hpp"

namespace showdial::scraper {
namespace {

using nlohmann::json;

std::optional<std::int32_t> FourDigits(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::int32_t year = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + 4, year);
    // from_chars stops at the first character it cannot use, so without the end check "20a8" would
    // read as 20.
    if (ec != std::errc() || end != text.data() + 4) return std::nullopt;
    return year;
}

std::optional<double> Number(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole string must be the number: "8.1" reads as 8.1, while "8.1/10" stops at the slash
    // and gives nothing.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return d;
}

bool IsSeries(const json& doc) {
    // A const json may not be indexed with a missing key, so contains has to come first.
    const json* type = doc.contains("@type") ? &doc["@type"] : nullptr;
    if (!type || !type->is_string()) return false;
    const std::string t = type->get<std::string>();
    return t == "TVSeries" || t == "TVMiniSeries";
}

}  // namespace

void ReadJsonLd(std::string_view text, TitleFacts& facts) {
    // With exceptions off, a broken text yields a discarded value, which is_object then refuses.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || !IsSeries(doc)) return;
    if (auto it = doc.find("genre"); it != doc.end()) {
        std::vector<std::string> genres;
        if (it->is_string()) genres.push_back(it->get<std::string>());
        if (it->is_array()) {
            for (const json& g : *it) {
                if (g.is_string()) genres.push_back(g.get<std::string>());
            }
        }
        // A list without strings, such as [1,2], leaves the genres already held in place.
        if (!genres.empty()) facts.genres = std::move(genres);
    }
    if (auto it = doc.find("aggregateRating"); it != doc.end() && it->is_object()) {
        if (auto v = it->find("ratingValue"); v != it->end()) facts.rating = Number(*v);
        if (auto c = it->find("ratingCount"); c != it->end()) {
            // The bounds are tested before the cast because converting a double outside the int64
            // range is undefined: 1.5e300 stops at the upper bound. A count of 12.5 casts to 12,
            // differs and is dropped.
            auto count = Number(*c);
            // Whole counts within the exact range of a double; the sources check the rest.
            if (count && *count >= 0 && *count <= 9007199254740992.0 &&
                *count == static_cast<double>(static_cast<std::int64_t>(*count))) {
                facts.votes = static_cast<std::int64_t>(*count);
            }
        }
    }
    if (auto it = doc.find("datePublished"); it != doc.end() && it->is_string() && !facts.startYear) {
        const std::string date = it->get<std::string>();
        facts.startYear = FourDigits(std::string_view(date).substr(0, 4));
    }
}

bool ReadYears(std::string_view text, TitleFacts& facts) {
    text = platform::unicode::TrimSpace(text);
    auto start = FourDigits(text.substr(0, 4));
    if (!start) return false;
    std::string_view rest = text.substr(4);
    if (rest.empty()) {
        facts.startYear = start;
        return true;
    }
    constexpr std::string_view kEnDash = "\u2013";
    if (rest.starts_with(kEnDash)) {
        rest.remove_prefix(kEnDash.size());
    } else if (rest.starts_with("-")) {
        rest.remove_prefix(1);
    } else {
        return false;
    }
    rest = platform::unicode::TrimSpace(rest);
    std::optional<std::int32_t> end;
    if (!rest.empty()) {
        end = FourDigits(rest);
        if (!end) return false;
    }
    // Stored only once the end has been read, so "2008–20" changes nothing. An open range also
    // clears an end year set earlier.
    facts.startYear = start;
    facts.endYear = end;
    return true;
}

}  // namespace showdial::scraper
