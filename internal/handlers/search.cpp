// The search handlers' construction and the JSON answer: see search.hpp.
#include "internal/handlers/search.hpp"

#include <optional>

#include "internal/showview/episodes_json.hpp"
#include "platform/log/log.hpp"

namespace showdial::handlers {
namespace {

// A missing value becomes a bare null, so a year of 0 and an unknown year stay distinct in the
// answer.
template <class T>
void AppendNumberOrNull(std::string& out, const std::optional<T>& v) {
    out += v ? std::to_string(*v) : std::string("null");
}

}  // namespace

std::shared_ptr<const Search> NewSearch(std::shared_ptr<search::Searcher> searcher,
                                        std::shared_ptr<const platform::view::Engine> views,
                                        std::shared_ptr<platform::log::Repeats> repeats) {
    // Filled in here so that both handlers can use `repeats` without a null check.
    if (!repeats) repeats = std::make_shared<platform::log::Repeats>();
    return std::make_shared<const Search>(Search{std::move(searcher), std::move(views), std::move(repeats)});
}

std::string SearchJson(const std::vector<search::Series>& series) {
    std::string out = "[";
    for (const search::Series& s : series) {
        // Only the opening bracket is there before the first hit, so a length above 1 means that
        // an object precedes this one.
        if (out.size() > 1) out.push_back(',');
        out += "{\"ttid\":";
        showview::AppendJSONString(out, s.ttid);
        out += ",\"title\":";
        showview::AppendJSONString(out, s.title);
        out += ",\"start_year\":";
        AppendNumberOrNull(out, s.startYear);
        out += ",\"end_year\":";
        AppendNumberOrNull(out, s.endYear);
        out += ",\"votes\":";
        AppendNumberOrNull(out, s.votes);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

platform::Status Search::GetApiSearch(platform::http::Context& c) const {
    const search::Query q = search::ParseQuery(c.Query("q"));
    c.Set("Content-Type", "application/json; charset=utf-8");
    c.Set("X-Content-Type-Options", "nosniff");
    // Covers the empty, too short and too long queries and also a title id: only the page
    // redirects, this form answers an empty list with status 200.
    if (q.kind != search::QueryKind::Words) return c.Send("[]");
    auto hits = searcher->Find(q);
    if (!hits) {
        repeats->Error("search failed", hits.error(), {{"q", search::LoggedQuery(q.text)}});
        // The body stays an empty array on failure, so a client that parses before it looks at the
        // status still gets a list.
        c.Status(503);
        return c.Send("[]");
    }
    if (hits->refused) {
        // Too many searches at once: refused without a line per request (a flood would be a
        // flood of lines), and with a hint of when to try again.
        c.Set("Retry-After", kSearchRetryAfter);
        c.Status(503);
        return c.Send("[]");
    }
    return c.Send(SearchJson(hits->series));
}

}  // namespace showdial::handlers
