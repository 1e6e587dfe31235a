// Reading a compare address and naming its failures: see compare.hpp.
#include <algorithm>

#include "internal/handlers/compare.hpp"
#include "internal/search/query.hpp"
#include "platform/http/codec.hpp"

namespace showdial::handlers {

// Walks the raw query once, pair by pair, gathering ids and options, and only then picks one
// error: a bad id wins over too many, which wins over too few. The ids that passed stay in the
// result beside an error, since GetCompare offers them again in its form. DescribeFailure serves
// the later step, when a show's page could not be read.
CompareRequest ParseCompareQuery(std::string_view rawQuery) {
    CompareRequest out;
    std::size_t asked = 0;
    std::string bad;
    while (!rawQuery.empty()) {
        const std::size_t amp = rawQuery.find('&');
        const std::string_view pair = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        // Decoded only after the cuts at '&' and '=', so an escaped %26 or %3D inside a value does
        // not split it.
        const std::string key = platform::http::DecodeQueryComponent(pair.substr(0, eq));
        const std::string value =
            eq == std::string_view::npos ? std::string() : platform::http::DecodeQueryComponent(pair.substr(eq + 1));
        if (key == "by") {
            out.by = value == "season" ? showview::CompareBy::Season : showview::CompareBy::Position;
        } else if (key == "add") {
            out.add = value;
        } else if (key == "ttid") {
            if (value.empty()) continue;
            // Counts repeats and refused ids too, but not blank ones: A, A, A, A, B gives asked 5
            // and two ids kept, and is refused as too many.
            ++asked;
            // Only a whole title id (any letter case): an address or other text is refused here,
            // so what reaches the page logic and the page is always "tt" and digits.
            auto id = search::TitleIdIn(value);
            if (!id || id->size() != value.size()) {
                if (bad.empty()) bad = std::string(search::LoggedQuery(search::ParseQuery(value).text));
                continue;
            }
            // Lower-cased before the search for repeats, so TT0903747 and tt0903747 count as one
            // show.
            std::string lower = search::AsciiLower(*id);
            if (std::find(out.ttids.begin(), out.ttids.end(), lower) == out.ttids.end()) {
                out.ttids.push_back(std::move(lower));
            }
        }
    }
    if (!bad.empty()) {
        out.error = "“" + bad + "” is not an IMDb title id: use ids such as tt0903747.";
    } else if (asked > showview::kCompareMax || out.ttids.size() > showview::kCompareMax) {
        out.error = "At most 4 shows can be compared at once; this address asks for " + std::to_string(asked) +
                    ". Remove one and try again.";
    } else if (out.add.empty() && out.ttids.size() < showview::kCompareMin) {
        out.error = "A compare needs two to four shows: add one by its name or IMDb id.";
    }
    return out;
}

CompareFailure DescribeFailure(show::PageFailure failure) {
    switch (failure) {
        case show::PageFailure::ShowNotFound:
            return {"not_found", "Not found: IMDb knows no show with this id."};
        case show::PageFailure::RemoteFailed:
            return {"unavailable", "Could not be fetched: IMDb cannot be reached or blocks us right now."};
        case show::PageFailure::StorageUnavailable:
            return {"storage_unavailable", "Could not be read: the database is not answering right now."};
        case show::PageFailure::Busy:
            return {"busy", "Could not be fetched now: many new shows are being fetched at once. Try again soon."};
        case show::PageFailure::Internal:
            // Leaves the switch for the general answer below, which also takes any value without a
            // case.
            break;
    }
    return {"internal", "Could not be read because of an error on our side."};
}

}  // namespace showdial::handlers
