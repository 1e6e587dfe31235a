// Fuzz target for card extraction: any page text (with the deployment selectors) must give a
// list without crashing or hanging.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/scraper/extract.hpp"

namespace {
const showdial::scraper::CardReader& Reader() {
    static const showdial::scraper::CardReader reader(showdial::app::CardSelectors{
        .card = "article.episode-item-wrapper, li",
        .heading = "h4[data-testid=\"slate-list-card-title\"]",
        .released = "h4[data-testid=\"slate-list-card-title\"] + span",
        .plot = "div.ipc-html-content-inner-div",
        .rating = "span.ipc-rating-star--rating",
        .votes = "span.ipc-rating-star--voteCount",
    });
    return reader;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto episodes = showdial::scraper::extractEpisodesFromSeason(
        std::string_view(reinterpret_cast<const char*>(data), size), Reader());
    if (!episodes) return 0;  // a page past the parse limits: no cards to check
    for (const auto& e : *episodes) {
        if (!(e.Rate >= 0.0f && e.Rate <= 10.0f)) std::abort();
    }
    return 0;
}
