// The site's suggestion endpoint as the fake plays it: one JSON answer per query, at the address
// that SUGGEST_URL=kSuggestTemplate makes for it, in the endpoint's own shape
// ({"d":[{"id":…,"l":…,"q":…,"qid":…,"y":…,"yr":…}],"q":…,"v":1}).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fakesite/fake_site.hpp"

namespace fakesite {

// The endpoint template for tests: plain http, so requests reach the fake through the proxy.
inline constexpr const char* kSuggestTemplate = "http://v3.sg.media-imdb.com/suggestion/x/%s.json";

struct Suggestion {
    std::string id;                   // "tt0903747", or "nm…" for a person
    std::string title;                // "l"
    std::string kind = "TV series";   // "q"
    std::string kindId = "tvSeries";  // "qid"
    std::optional<int> year;          // "y"
    std::string years;                // "yr", left out when empty
};

// SuggestionsJson is the answer body for these items.
std::string SuggestionsJson(std::string_view query, const std::vector<Suggestion>& items);

// SuggestionUrl is the address a client asks for `encodedQuery` (already lower-cased and
// percent-encoded as one path segment).
std::string SuggestionUrl(std::string_view encodedQuery);

// ServeSuggestions routes the answer for one encoded query; base gives status, delay, headers.
void ServeSuggestions(FakeSite& site, std::string_view encodedQuery, const std::vector<Suggestion>& items,
                      Page base = Page{});

}  // namespace fakesite
