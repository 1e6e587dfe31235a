// The suggestion endpoint's client and reader: see suggest.hpp.
#include "internal/search/suggest.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/search/query.hpp"
#include "platform/crawl/url.hpp"

namespace showdial::search {
namespace {

// Accepts text only when the whole of it is a positive number that fits. Empty text, as after the
// dash in "2022-", gives no year, and so do "2008x", "0" and a value too large for 32 bits.
std::optional<std::int32_t> Year(std::string_view text) {
    std::int32_t y = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), y);
    if (ec != std::errc() || end != text.data() + text.size() || y <= 0) return std::nullopt;
    return y;
}

// A "qid" string decides alone; "q" is consulted only when there is none. An item with neither is
// not taken for a series.
bool IsSeries(const nlohmann::json& item) {
    if (auto qid = item.find("qid"); qid != item.end() && qid->is_string()) {
        return *qid == "tvSeries" || *qid == "tvMiniSeries";
    }
    if (auto q = item.find("q"); q != item.end() && q->is_string()) return *q == "TV series" || *q == "TV mini-series";
    return false;
}

// A missing field and one of another type both give an empty string, so a malformed item is
// skipped or loses a detail without failing the whole answer.
std::string StringField(const nlohmann::json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Replaces each "%s" in the template with the encoded query: "a/%s.json" and "Lost" give
// "a/lost.json". A "%" followed by anything else, or at the very end, is copied as it stands. The
// inserted segment is not scanned again.
std::string SuggestUrl(std::string_view urlTemplate, std::string_view query) {
    const std::string segment = platform::crawl::EscapePathSegment(AsciiLower(query));
    std::string out;
    for (std::size_t i = 0; i < urlTemplate.size(); ++i) {
        if (urlTemplate[i] == '%' && i + 1 < urlTemplate.size() && urlTemplate[i + 1] == 's') {
            out += segment;
            ++i;
        } else {
            out.push_back(urlTemplate[i]);
        }
    }
    return out;
}

platform::Result<std::vector<Series>> ParseSuggestions(std::string_view body) {
    // The false argument turns parse exceptions off, so bad input comes back as a discarded value,
    // which the next line tests.
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) return platform::Fail("suggestions: the answer is not JSON");
    if (!doc.is_object()) return platform::Fail("suggestions: the answer has no \"d\" array");
    auto d = doc.find("d");
    if (d == doc.end()) return std::vector<Series>{};  // the endpoint leaves it out when nothing matches
    if (!d->is_array()) return platform::Fail("suggestions: the answer has no \"d\" array");
    std::vector<Series> out;
    for (const nlohmann::json& item : *d) {
        if (!item.is_object() || !IsSeries(item)) continue;
        Series s;
        s.ttid = StringField(item, "id");
        s.title = StringField(item, "l");
        // TitleIdIn also accepts an address that holds an id, but the shortest, "/title/tt" with
        // seven digits, has 16 characters. The limit of 12, "tt" and ten digits, leaves only plain
        // ids.
        if (!TitleIdIn(s.ttid) || s.ttid.size() > 12 || s.title.empty()) continue;
        // The range is checked in 64 bits before the value is narrowed, so a huge number is
        // dropped and cannot wrap into a plausible year.
        if (auto y = item.find("y");
            y != item.end() && y->is_number_integer() && y->get<std::int64_t>() > 0 && y->get<std::int64_t>() < 10000) {
            s.startYear = static_cast<std::int32_t>(y->get<std::int64_t>());
        }
        // "yr" is "2008-2013", "2022-" (still running) or a lone year (begun and ended in it).
        const std::string yr = StringField(item, "yr");
        // A start year from "y" wins, and "yr" only fills it in when it is absent. The end year
        // comes from "yr" alone.
        if (const auto dash = yr.find('-'); dash != std::string::npos) {
            if (!s.startYear) s.startYear = Year(std::string_view(yr).substr(0, dash));
            s.endYear = Year(std::string_view(yr).substr(dash + 1));
        } else if (auto lone = Year(yr)) {
            if (!s.startYear) s.startYear = lone;
            s.endYear = lone;
        }
        out.push_back(std::move(s));
        // The limit counts series kept, not items read, so films and people ahead of them take no
        // place.
        if (out.size() == kMaxHits) break;
    }
    return out;
}

platform::Result<std::vector<Series>> FetchSuggestions(const SuggestConfig& config, std::string_view query) {
    auto target = platform::crawl::ParseUrl(SuggestUrl(config.urlTemplate, query));
    if (!target) return std::unexpected(platform::Wrap("suggestions: ", target.error()));
    auto transport = platform::crawl::Transport::Create(config.proxy);
    if (!transport) return std::unexpected(transport.error());
    platform::crawl::Request request{target->url, {}};
    request.SetHeader("Accept", "application/json");
    const platform::crawl::TransportLimits limits{config.timeout, config.maxBodyBytes, 3};
    // The callback below accepts a hop only when its host equals the target's, compared in lower
    // case because host names ignore case.
    const std::string host = AsciiLower(target->host);
    auto response = (*transport)->Get(std::move(request), *target, limits, [&](const platform::crawl::ParsedUrl& hop) {
        return AsciiLower(hop.host) == host;
    });
    if (!response) return std::unexpected(platform::Wrap("suggestions: ", response.error()));
    if (response->status != 200) {
        return platform::Fail("suggestions: status " + std::to_string(response->status));
    }
    // Tested before parsing, since a body cut short would otherwise be reported as not being JSON.
    if (response->truncated) return platform::Fail("suggestions: the answer is too large");
    return ParseSuggestions(response->body);
}

}  // namespace showdial::search
