// The fake suggestion endpoint: see suggestions.hpp.
#include "tests/support/fakesite/suggestions.hpp"

#include <cstdio>

namespace fakesite {
namespace {

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::string SuggestionsJson(std::string_view query, const std::vector<Suggestion>& items) {
    std::string out = "{\"d\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Suggestion& s = items[i];
        if (i > 0) out += ",";
        out += "{\"i\":{\"height\":1000,\"imageUrl\":\"https://m.media-amazon.com/images/M/x.jpg\",\"width\":675},";
        out += "\"id\":" + Quoted(s.id) + ",\"l\":" + Quoted(s.title);
        if (!s.kind.empty()) out += ",\"q\":" + Quoted(s.kind);
        if (!s.kindId.empty()) out += ",\"qid\":" + Quoted(s.kindId);
        out += ",\"rank\":" + std::to_string(100 + i) + ",\"s\":\"Someone, Someone Else\"";
        if (s.year) out += ",\"y\":" + std::to_string(*s.year);
        if (!s.years.empty()) out += ",\"yr\":" + Quoted(s.years);
        out += "}";
    }
    out += "],\"q\":" + Quoted(query) + ",\"v\":1}";
    return out;
}

std::string SuggestionUrl(std::string_view encodedQuery) {
    return "http://v3.sg.media-imdb.com/suggestion/x/" + std::string(encodedQuery) + ".json";
}

void ServeSuggestions(FakeSite& site, std::string_view encodedQuery, const std::vector<Suggestion>& items, Page base) {
    base.contentType = "application/json; charset=utf-8";
    base.body = SuggestionsJson(encodedQuery, items);
    site.Route(SuggestionUrl(encodedQuery), std::move(base));
}

}  // namespace fakesite
