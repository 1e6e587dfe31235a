// Card extraction: one season page's HTML to the scraper's episode records. Where cards and
// fields sit comes from the six card selectors of the crawl settings, compiled once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/settings.hpp"
#include "internal/scraper/episode.hpp"
#include "platform/error/error.hpp"
#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"

namespace showdial::scraper {

// CardReader holds the compiled selectors; it is immutable and may be shared between threads.
// A selector that is empty or does not parse matches nothing.
class CardReader {
public:
    explicit CardReader(const app::CardSelectors& selectors);

    // Extract returns one record per card, in document order, and logs "extracted episodes".
    // Unreadable fields get their zero values; only a page that cannot be parsed within limits
    // fails (Code::unavailable "page too complex", Code::deadline): its cards cannot be told.
    platform::Result<std::vector<Episode>> Extract(std::string_view data,
                                                   const platform::html::ParseLimits& limits = {}) const;

private:
    std::optional<platform::html::Selector> card_, heading_, released_, plot_, rating_, votes_;
};

// extractEpisodesFromSeason is Extract under the crawl's historical name.
inline platform::Result<std::vector<Episode>> extractEpisodesFromSeason(std::string_view data,
                                                                        const CardReader& reader) {
    return reader.Extract(data);
}

}  // namespace showdial::scraper
