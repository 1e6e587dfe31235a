// The remote site's GraphQL endpoint, played on a FakeSite (tests set
// GRAPHQL_URL=http://api.graphql.imdb.com/ and reach it through HTTP_PROXY). It answers the two
// queries the graphql source sends: the title with its displayable seasons, and one season's
// episodes a page at a time (`first` capped at 250, `after` a cursor from an earlier page). An
// unknown id answers data.title null, as the API does; a test can make an id answer an errors
// array instead, or make every request answer a fixed page (a 403 HTML page, say).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fakesite/fake_site.hpp"

namespace fakesite {

inline constexpr const char* kGraphqlUrl = "http://api.graphql.imdb.com/";

struct GqlEpisode {
    std::string id;              // "tt…"
    std::optional<int> season;   // seasonNumber; nullopt sends null
    std::optional<int> episode;  // episodeNumber
    std::string title;
    std::optional<std::string> plot;      // nullopt: plot null
    std::optional<int> day, month, year;  // each may be null
    std::optional<double> rating;         // nullopt: ratingsSummary with null rating
    int votes = 0;
    std::string raw;  // when set, the node's JSON text as sent, in place of the fields above
};

struct GqlShow {
    std::string ttid;
    std::string title;
    std::string type = "tvSeries";
    std::vector<std::string> seasons;  // displayableSeasons, as the API lists them ("1", "2", …, "unknown")
    std::vector<GqlEpisode> episodes;  // all seasons; a season's request gets those of its season
                                       // (season "unknown": those without a season number)
    // The series' own facts; `titleFacts`, when set, is the JSON text of the title's members
    // releaseYear, genres and ratingsSummary as sent, in place of these.
    std::optional<int> startYear, endYear;
    std::vector<std::string> genres;
    std::optional<double> rating;
    int votes = 0;
    std::string titleFacts;
};

// A scripted season: given the season filter and the cursor asked for (nullopt on the first page),
// the JSON text of the answer's title.episodes.episodes object.
using SeasonScript =
    std::function<std::string(const std::string& season, const std::optional<std::string>& after)>;

// MakeGqlShow: seasons × episodes with full dates in 2020, plots, ratings and votes that vary.
GqlShow MakeGqlShow(std::string ttid, std::string title, int seasons, int episodesPerSeason);

class FakeGraphql {
public:
    explicit FakeGraphql(FakeSite& site, std::string url = kGraphqlUrl);
    FakeGraphql(const FakeGraphql&) = delete;
    FakeGraphql& operator=(const FakeGraphql&) = delete;

    void AddShow(GqlShow show);
    // ErrorsFor answers requests for ttid with {"errors": [{"message": message}], "data": null}.
    void ErrorsFor(std::string ttid, std::string message);
    // AnswerAll answers every request with page (nullopt: back to the API's own answers).
    void AnswerAll(std::optional<Page> page);
    // Script answers ttid's season requests with what script gives (the title request as usual).
    void Script(std::string ttid, SeasonScript script);
    // Delay waits this long before each answer.
    void Delay(std::chrono::milliseconds delay);

    // The bodies the endpoint received, in order, and the requests as recorded.
    std::vector<std::string> Bodies() const;

private:
    Page Answer(const RecordedRequest& request);

    FakeSite& site_;
    std::string url_;
    mutable std::mutex mu_;
    std::map<std::string, GqlShow> shows_;
    std::map<std::string, std::string> errors_;
    std::map<std::string, SeasonScript> scripts_;
    std::optional<Page> all_;
    std::chrono::milliseconds delay_{0};
    std::vector<std::string> bodies_;
};

}  // namespace fakesite
