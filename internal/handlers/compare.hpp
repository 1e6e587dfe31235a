// The compare handlers: the page GET /compare?ttid=A&ttid=B (two to four shows, in the order
// given) and its JSON form GET /api/compare. Each show is read through the show page's logic, so
// a show not stored yet is fetched as a first sight (within its limit); one that cannot be read
// keeps its place with the reason, and the others are still compared. "add" (an id, an IMDb
// address or a name, which the search resolves to its best match) appends a show and answers
// 303 to the address of the new set, so the address always holds the set shown; "by=season"
// draws the chart by season number instead of by position in the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/search/searcher.hpp"
#include "internal/show/show_page.hpp"
#include "internal/showview/compare.hpp"
#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace platform::view {
class Engine;
}

namespace showdial::handlers {

// What a compare address asks for.
struct CompareRequest {
    std::vector<std::string> ttids;  // checked title ids, lower case, in order, repeats dropped
    showview::CompareBy by = showview::CompareBy::Position;
    std::string add;    // the "add" parameter as sent; empty when none
    std::string error;  // why the ids cannot be compared as they are, for people; empty when fine
};

// ParseCompareQuery reads every "ttid", "by" and "add" of a raw query string. It sets `error`
// when an id is no title id, or there are more than four (or, without "add", fewer than two).
CompareRequest ParseCompareQuery(std::string_view rawQuery);

// Why one show of a compare could not be read: the code the API sends and the text the page shows.
struct CompareFailure {
    std::string code;
    std::string reason;
};
CompareFailure DescribeFailure(show::PageFailure failure);

struct Compare {
    std::shared_ptr<show::ShowPages> pages;
    std::shared_ptr<search::Searcher> searcher;  // resolves "add" by name; empty: ids only
    std::shared_ptr<const platform::view::Engine> views;
    // As the show page's: called with each stored show answered.
    std::function<void(const sqlc::TvShow&)> onStoredShow;

    platform::Status GetCompare(platform::http::Context& c) const;
    platform::Status GetApiCompare(platform::http::Context& c) const;

private:
    struct Read;
    std::vector<Read> ReadAll(const std::vector<std::string>& ttids) const;
    // Resolve turns "add" into a title id, or the reason it cannot.
    std::expected<std::string, std::string> Resolve(const std::string& add) const;
};

std::shared_ptr<const Compare> NewCompare(std::shared_ptr<show::ShowPages> pages,
                                          std::shared_ptr<search::Searcher> searcher,
                                          std::shared_ptr<const platform::view::Engine> views,
                                          std::function<void(const sqlc::TvShow&)> onStoredShow = {});

}  // namespace showdial::handlers
