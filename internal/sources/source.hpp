// What a first sight needs from wherever episodes come from: given a show's title id, its title
// and episodes, or a typed reason why not. Each place to ask (the site's pages, its GraphQL API,
// the imported daily datasets) is one Source; a Chain asks them in order and the first that
// yields at least one episode wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace showdial::sources {

// One episode as a source knows it. Fields a source cannot know stay empty: no date, no year,
// empty plot, rating 0 with 0 votes (an unrated episode), empty id.
struct Episode {
    std::int32_t season = 0;
    std::int32_t episode = 0;
    std::string title;
    std::optional<std::chrono::year_month_day> released;  // only a full date; else nullopt
    std::optional<std::int32_t> airYear;                  // the year, when at least that is known
    std::string plot;
    float rating = 0;
    std::int32_t votes = 0;
    std::string ttid;  // the episode's own title id ("tt…"), when known

    bool operator==(const Episode&) const = default;
};

// A show as a source knows it: its title, its episodes and the facts of the series itself. A
// fact the source does not know stays empty.
struct Show {
    std::string title;
    std::vector<Episode> episodes;  // ascending season, then as the source lists them
    std::string source;             // the name of the source that yielded it ("pages", …)
    std::optional<std::int32_t> startYear = std::nullopt;
    std::optional<std::int32_t> endYear = std::nullopt;  // nullopt while it runs (or when unknown)
    std::vector<std::string> genres = {};                // as the source names them, in its order
    std::optional<float> seriesRating = std::nullopt;    // the series' own rating, 0–10
    std::optional<std::int64_t> seriesVotes = std::nullopt;
};

enum class FailureKind {
    Blocked,      // 403, a bot challenge, a 2xx with an empty body
    NotFound,     // the remote says the id is no show, or the show has no episode
    Unavailable,  // transport error, time-out, 5xx, an answer that cannot be read
    Skipped,      // nothing to consult (the datasets were never imported): counts for nothing
};

// The word for a failure kind in log lines: "blocked", "not_found", "unavailable", "skipped".
std::string_view ReasonWord(FailureKind kind);

struct Failure {
    FailureKind kind = FailureKind::Unavailable;
    std::string error;  // the underlying text (curl's message, the status, the API's error)
};

// One source. Fetch runs on the calling thread and may block on the network; it is safe to call
// from several threads at once for different (or the same) ids.
class Source {
public:
    virtual ~Source() = default;
    virtual std::string_view Name() const = 0;
    virtual std::expected<Show, Failure> Fetch(std::string_view ttid) = 0;
};

// Why a chain found nothing: every source asked, with its failure, in the order asked.
struct ChainFailure {
    struct Attempt {
        std::string source;
        Failure failure;
    };
    std::vector<Attempt> attempts;

    // True when at least one source was asked and every source asked said NotFound (skipped
    // sources aside): the show does not exist, as far as anyone can tell.
    bool AllNotFound() const;
};

// What the show page holds: something that finds a show's episodes on first sight (and on a
// refresh). The Chain (chain.hpp) is the real one; tests of the page use a fake.
class EpisodeFinder {
public:
    virtual ~EpisodeFinder() = default;
    virtual std::expected<Show, ChainFailure> Find(std::string_view ttid) = 0;
};

}  // namespace showdial::sources
