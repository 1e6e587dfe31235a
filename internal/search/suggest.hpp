// The site's suggestion endpoint, asked when no datasets are imported: the query lower-cased and
// percent-encoded as one path segment in place of %s in the URL template, answered with JSON
// whose "d" array lists titles ("id", "l" the title, "y" the first year, "yr" the years as
// "2008-2013" or "2022-", "q"/"qid" the kind). Only series and mini-series are kept; the endpoint
// knows no vote counts. Only the template's host is contacted: a redirect elsewhere is refused.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/search/series.hpp"
#include "platform/crawl/transport.hpp"
#include "platform/error/error.hpp"

namespace showdial::search {

inline constexpr const char* kDefaultSuggestUrl = "https://v3.sg.media-imdb.com/suggestion/x/%s.json";

struct SuggestConfig {
    std::string urlTemplate = kDefaultSuggestUrl;  // SUGGEST_URL
    platform::crawl::ProxySettings proxy;
    std::chrono::milliseconds timeout{5000};
    std::size_t maxBodyBytes = 1 << 20;
};

// SuggestUrl fills the template's %s (every one of them) with the encoded query.
std::string SuggestUrl(std::string_view urlTemplate, std::string_view query);

// ParseSuggestions reads an answer body; fails when it is not JSON or has no "d" array.
platform::Result<std::vector<Series>> ParseSuggestions(std::string_view body);

// FetchSuggestions asks the endpoint once, on the calling thread.
platform::Result<std::vector<Series>> FetchSuggestions(const SuggestConfig& config, std::string_view query);

}  // namespace showdial::search
