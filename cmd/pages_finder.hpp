// The episode finder main hands the refresher until the source chain takes its place: the show
// crawl of the site's pages, seen through the finder's contract. The crawl reports no reasons,
// so a crawl that found nothing is one "unavailable" attempt of the source "pages".
#pragma once

#include "internal/sources/source.hpp"

namespace showdial {

class PagesFinder final : public sources::EpisodeFinder {
public:
    std::expected<sources::Show, sources::ChainFailure> Find(std::string_view ttid) override;
};

}  // namespace showdial
