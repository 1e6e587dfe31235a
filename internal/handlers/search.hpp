// The search handlers: the page GET /search?q=…, and its JSON form GET /api/search?q=… that the
// front page's suggestions (/static/search.js) read. A q that is a title id, or an
// address holding /title/tt…, is no search: the page answers 303 to that show's page. A q too
// short or too long gets the page with a hint (and [] as JSON), never an error status. A query
// is never logged beyond its first 100 bytes.
#pragma once

#include <memory>
#include <string>

#include "internal/search/searcher.hpp"
#include "platform/error/error.hpp"
#include "platform/http/context.hpp"
#include "platform/log/repeats.hpp"

namespace platform::view {
class Engine;
}

namespace showdial::handlers {

// How long a client is asked to wait after a search refused because too many were running.
inline constexpr const char* kSearchRetryAfter = "1";

struct Search {
    std::shared_ptr<search::Searcher> searcher;
    std::shared_ptr<const platform::view::Engine> views;
    // A failed search is written through it: an outage under load writes a line a second.
    std::shared_ptr<platform::log::Repeats> repeats;

    platform::Status GetSearch(platform::http::Context& c) const;
    platform::Status GetApiSearch(platform::http::Context& c) const;
};

// NewSearch builds the search handlers over the searcher and the view engine (and a reporter of
// their own when `repeats` is null).
std::shared_ptr<const Search> NewSearch(std::shared_ptr<search::Searcher> searcher,
                                        std::shared_ptr<const platform::view::Engine> views,
                                        std::shared_ptr<platform::log::Repeats> repeats = nullptr);

// SearchJson is the JSON form of the hits: [{"ttid":…,"title":…,"start_year":…,"end_year":…,
// "votes":…}], null for what is unknown, with the page-safe string escapes.
std::string SearchJson(const std::vector<search::Series>& series);

}  // namespace showdial::handlers
