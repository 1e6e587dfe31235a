// Fuzz target for card extraction: any page text (with the deployment selectors) must give a
// list without crashing or hanging.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/scraper/extract.hpp"

namespace {
int SetSelectors() {
    ::setenv("EPISODE_CARD_SELECTOR", "article.episode-item-wrapper, li", 1);
    ::setenv("SEASON_EPISODE_AND_TITLE_SELECTOR", "h4[data-testid=\"slate-list-card-title\"]", 1);
    ::setenv("RELEASED_DATE_SELECTOR", "h4[data-testid=\"slate-list-card-title\"] + span", 1);
    ::setenv("PLOT_SELECTOR", "div.ipc-html-content-inner-div", 1);
    ::setenv("STAR_RATING_SELECTOR", "span.ipc-rating-star--rating", 1);
    ::setenv("VOTE_COUNT_SELECTOR", "span.ipc-rating-star--voteCount", 1);
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return SetSelectors(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto episodes =
        showdial::scraper::extractEpisodesFromSeason(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& e : episodes) {
        if (!(e.Rate >= 0.0f && e.Rate <= 10.0f)) std::abort();
    }
    return 0;
}
