// The view model of the compare page: two to four shows side by side on one rating axis. It holds
// one chart of every show (by position in its run, 0 to 100 % of its episodes, or by season
// number), a colour and a mark shape per show that read for colour-blind eyes, each show's
// season trends, the season averages side by side with each show's best and worst season, and
// the headline figures of each show. A show that could not be read keeps its place, with why.
//
// Pure like the show page's model: the same shows give the same model. CompareJson is the
// /api/compare answer, from the same entries.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sqlc/models.hpp"

namespace showdial::showview {

inline constexpr std::size_t kCompareMin = 2;
inline constexpr std::size_t kCompareMax = 4;

enum class CompareBy { Position, Season };

// One show of a compare, as read by the page logic, or why it could not be.
struct CompareEntry {
    std::string ttid;
    const sqlc::TvShow* show = nullptr;  // null when the show could not be read
    std::span<const sqlc::Episode> episodes;
    // Over the rated episodes; empty when none is rated.
    std::optional<double> avg;
    std::optional<double> median;
    std::span<const sqlc::SeasonRating> seasons;  // seasons with a rated episode, ascending
    std::string failure;                          // code of why not: "not_found", "unavailable", …
    std::string reason;                           // the same for people
};

// Headline figures of one show, as numbers (the page formats them, the API sends them).
struct CompareFigures {
    // The show's own years when the source gave them (no end year then means still running),
    // else the first and last year its episodes aired.
    std::optional<std::int32_t> startYear;
    std::optional<std::int32_t> endYear;
    bool running = false;
    // The series' own rating and its votes, when the source gave them.
    std::optional<double> seriesRating;
    std::optional<std::int64_t> seriesVotes;
    std::int64_t episodes = 0;
    std::int64_t seasons = 0;  // distinct numbered seasons
    std::int64_t votes = 0;
    std::optional<sqlc::SeasonRating> best;   // highest season average (first on a tie)
    std::optional<sqlc::SeasonRating> worst;  // lowest season average (first on a tie)
};
CompareFigures FiguresOf(const CompareEntry& entry);

// BuildCompareView is the map the "compare" template draws, under "view".
nlohmann::json BuildCompareView(std::span<const CompareEntry> entries, CompareBy by);

// CompareJson is {"by":…, "shows":[…]}: per show its ttid, status ("ok" or the failure code) and,
// when read, name, figures, season ratings, best and worst season; else its reason.
nlohmann::json CompareJson(std::span<const CompareEntry> entries, CompareBy by);

// CompareURL is the address of a compare of these ids (in this order) and mode.
std::string CompareURL(std::span<const std::string> ttids, CompareBy by);

// Years as the page writes them: "2008–2013", "2019", "2019–" while running, "" when unknown.
std::string YearsText(const std::optional<std::int32_t>& start, const std::optional<std::int32_t>& end,
                      bool running = false);

}  // namespace showdial::showview
