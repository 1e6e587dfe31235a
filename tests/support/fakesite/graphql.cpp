/*
 * Answers GraphQL requests on a FakeSite from shows kept in memory. The constructor registers
 * Answer as the handler for one URL, and Answer then tries its sources in a fixed order: the page
 * set for every request, the 400 for a malformed request, an id's errors, the stored show, and for
 * a season request the script or the generated episode page. The setters and Answer share their
 * state under mu_, so a test can change the answers while the site is serving, and a change counts
 * from the next request.
 */
#include "tests/support/fakesite/graphql.hpp"

#include <nlohmann/json.hpp>

namespace fakesite {
namespace {

using nlohmann::json;

// An empty optional becomes JSON null, so the member stays in the answer instead of being left
// out.
template <class T>
json OrNull(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}

Page Json(const json& value) {
    Page page;
    page.contentType = "application/json";
    page.body = value.dump();
    return page;
}

json EpisodeNode(const GqlEpisode& e) {
    // The raw text is parsed here and dumped again with the whole answer, so it has to be valid
    // JSON, and its spacing and key order are not kept.
    if (!e.raw.empty()) return json::parse(e.raw);
    json rating = {{"aggregateRating", OrNull(e.rating)}, {"voteCount", e.votes}};
    return {
        {"id", e.id},
        {"titleText", {{"text", e.title}}},
        {"plot", e.plot ? json{{"plotText", {{"plainText", *e.plot}}}, {"language", "en-US"}} : json(nullptr)},
        {"releaseDate", {{"day", OrNull(e.day)}, {"month", OrNull(e.month)}, {"year", OrNull(e.year)}}},
        {"ratingsSummary", rating},
        {"series", {{"episodeNumber", {{"episodeNumber", OrNull(e.episode)}, {"seasonNumber", OrNull(e.season)}}}}},
        {"__typename", "Title"},  // a field the client did not ask for
    };
}

}  // namespace

// Ids stay distinct while a season has at most 10000 episodes: season 2, episode 3 gets 2 * 10000
// + 3, so tt920003.
GqlShow MakeGqlShow(std::string ttid, std::string title, int seasons, int episodesPerSeason) {
    GqlShow show;
    show.ttid = std::move(ttid);
    show.title = std::move(title);
    for (int s = 1; s <= seasons; ++s) {
        show.seasons.push_back(std::to_string(s));
        for (int e = 1; e <= episodesPerSeason; ++e) {
            GqlEpisode ep;
            ep.id = "tt9" + std::to_string(s * 10000 + e);
            ep.season = s;
            ep.episode = e;
            ep.title = "Episode " + std::to_string(e);
            ep.plot = "Season " + std::to_string(s) + ", episode " + std::to_string(e) + ".";
            // The remainder keeps days within 1 to 28, which exist in every month; episode 28
            // wraps to day 1, as season 12 wraps to month 1.
            ep.day = 1 + (e % 28);
            ep.month = 1 + (s % 12);
            ep.year = 2020;
            // Ratings run from 5.0 to 9.9: season 2, episode 3 gives 5.0 + 5 / 10.0 = 5.5.
            ep.rating = 5.0 + ((s + e) % 50) / 10.0;
            ep.votes = 100 * s + e;
            show.episodes.push_back(std::move(ep));
        }
    }
    return show;
}

FakeGraphql::FakeGraphql(FakeSite& site, std::string url) : site_(site), url_(std::move(url)) {
    // The handler holds a pointer to this object and is not removed here, so the object has to
    // outlive the last request for url_.
    site_.Handle(url_, [this](const RecordedRequest& request) { return Answer(request); });
}

void FakeGraphql::AddShow(GqlShow show) {
    std::lock_guard lock(mu_);
    std::string id = show.ttid;
    shows_[id] = std::move(show);
}

void FakeGraphql::ErrorsFor(std::string ttid, std::string message) {
    std::lock_guard lock(mu_);
    errors_[std::move(ttid)] = std::move(message);
}

// Answer looks the id up in shows_ before it asks for a script, so the show must be added too;
// otherwise the title is null.
void FakeGraphql::Script(std::string ttid, SeasonScript script) {
    std::lock_guard lock(mu_);
    scripts_[std::move(ttid)] = std::move(script);
}

void FakeGraphql::AnswerAll(std::optional<Page> page) {
    std::lock_guard lock(mu_);
    all_ = std::move(page);
}

void FakeGraphql::Delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
}

std::vector<std::string> FakeGraphql::Bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
}

Page FakeGraphql::Answer(const RecordedRequest& request) {
    std::lock_guard lock(mu_);
    // Recorded before any check, so Bodies also lists malformed requests and those answered by
    // AnswerAll.
    bodies_.push_back(request.body);
    Page page = [&] {
        if (all_) return *all_;
        // With exceptions turned off, a body that is not JSON yields a discarded value; is_object
        // is false for it, which leads to the 400 below.
        json body = json::parse(request.body, nullptr, false);
        if (request.method != "POST" || !body.is_object() || !body.contains("variables")) {
            Page bad = Json({{"errors", {{{"message", "bad request"}}}}});
            bad.status = 400;
            return bad;
        }
        const json& vars = body["variables"];
        const std::string id = vars.value("id", "");
        if (auto e = errors_.find(id); e != errors_.end()) {
            // Errors travel with HTTP status 200, so a client has to look in the body to notice
            // them. They come before the show lookup and win even for an added show.
            return Json({{"errors", {{{"message", e->second}}}}, {"data", nullptr}});
        }
        auto it = shows_.find(id);
        if (it == shows_.end()) return Json({{"data", {{"title", nullptr}}}});
        const GqlShow& show = it->second;
        json seasons = json::array();
        for (const std::string& s : show.seasons) seasons.push_back({{"node", {{"season", s}}}});
        json episodes = {{"displayableSeasons", {{"edges", seasons}}}};
        // The query text is not examined: the presence of the season variable alone tells an
        // episode request from a title request.
        if (vars.contains("season")) {
            const std::string season = vars["season"].is_string() ? vars["season"].get<std::string>() : "";
            if (auto script = scripts_.find(id); script != scripts_.end()) {
                std::optional<std::string> after;
                if (vars.contains("after") && vars["after"].is_string()) after = vars["after"].get<std::string>();
                Page scripted;
                scripted.contentType = "application/json";
                // The script's text is joined in unparsed, so the client gets it exactly as
                // written, even if it is not valid JSON. The title goes through dump to be quoted
                // and escaped. The script runs with mu_ held and must not call this object's
                // methods.
                scripted.body = R"({"data":{"title":{"titleText":{"text":)" + json(show.title).dump() +
                                R"(},"episodes":{"episodes":)" + script->second(season, after) + "}}}}";
                return scripted;
            }
            std::vector<const GqlEpisode*> inSeason;
            for (const GqlEpisode& e : show.episodes) {
                // Seasons are compared as text, so season 2 matches "2" but not "02"; episodes
                // without a number match only "unknown".
                if (e.season ? std::to_string(*e.season) == season : season == "unknown") inSeason.push_back(&e);
            }
            const std::size_t first = std::min<std::size_t>(vars.value("first", 250), 250);
            std::size_t start = 0;
            if (vars.contains("after") && vars["after"].is_string()) {
                // Expects a cursor issued below: "cursor:250" starts at index 250. Other text can
                // make substr or stoul throw.
                start = std::stoul(vars["after"].get<std::string>().substr(std::string("cursor:").size()));
            }
            json edges = json::array();
            // With 260 episodes and no first, page one covers 0 to 249 and gives "cursor:250";
            // page two ends at 260 and hasNextPage is false. A start past the end gives no edges.
            std::size_t end = std::min(inSeason.size(), start + first);
            for (std::size_t i = start; i < end; ++i) edges.push_back({{"node", EpisodeNode(*inSeason[i])}});
            episodes["episodes"] = {
                {"total", inSeason.size()},
                {"pageInfo", {{"hasNextPage", end < inSeason.size()}, {"endCursor", "cursor:" + std::to_string(end)}}},
                {"edges", edges},
            };
        }
        json title = {{"titleText", {{"text", show.title}}}, {"titleType", {{"id", show.type}}}, {"episodes", episodes}};
        if (!show.titleFacts.empty()) {
            // titleFacts holds bare members, so braces are added before parsing. Each key
            // overwrites the one in title, and a member left out of the text stays out of the
            // answer.
            const json facts = json::parse("{" + show.titleFacts + "}");
            for (auto it = facts.begin(); it != facts.end(); ++it) title[it.key()] = *it;
        } else {
            json genres = json::array();
            for (const std::string& g : show.genres) genres.push_back({{"text", g}, {"id", g}});
            title["releaseYear"] = {{"year", OrNull(show.startYear)}, {"endYear", OrNull(show.endYear)}};
            title["genres"] = {{"genres", genres}};
            title["ratingsSummary"] = {{"aggregateRating", OrNull(show.rating)}, {"voteCount", show.votes}};
        }
        return Json({{"data", {{"title", title}}}, {"extensions", {{"disclaimer", "fake"}}}});
    }();
    // Only marks the page; the wait is not done here under mu_. This also replaces the delay of a
    // page given to AnswerAll.
    page.delay = delay_;
    return page;
}

}  // namespace fakesite
