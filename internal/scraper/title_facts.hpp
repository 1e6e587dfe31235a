// The series' facts as a title page shows them. The page carries them twice: for people in its
// hero (the years as a link to the release dates, "2008–2013" or "2019–" while running) and for
// machines in a JSON-LD block (genre, aggregateRating, datePublished). Both are read because
// neither holds everything: the JSON-LD has no end year, the hero no vote count in figures. Pure
// functions over the texts, so every shape can be tested without a page; what does not read stays
// unknown. An episode-list page has neither, and gives no facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace showdial::scraper {

struct TitleFacts {
    std::optional<std::int32_t> startYear;
    std::optional<std::int32_t> endYear;
    std::vector<std::string> genres;
    std::optional<double> rating;  // as the page wrote it; the sources check its range
    std::optional<std::int64_t> votes;

    bool operator==(const TitleFacts&) const = default;
};

// The selectors of the two places on a title page.
inline constexpr std::string_view kJsonLdSelector = "script[type=\"application/ld+json\"]";
inline constexpr std::string_view kYearsSelector = "a[href*=\"/releaseinfo\"]";

// ReadJsonLd takes genre, aggregateRating (ratingValue, ratingCount) and the year of
// datePublished from a JSON-LD text describing a series; text of another kind changes nothing.
void ReadJsonLd(std::string_view text, TitleFacts& facts);

// ReadYears takes "2008–2013", "2008-2013", "2019–" or "2019" (with an en dash or a hyphen); true
// when the text was such years. A range's end year says the show ended; an open range that it
// runs; a lone year is a start year whose end is unknown.
bool ReadYears(std::string_view text, TitleFacts& facts);

}  // namespace showdial::scraper
