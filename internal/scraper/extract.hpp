// Card extraction: one season page's HTML to the scraper's episode records. Where cards and
// fields sit comes from six selector variables, read from the environment as they are used.
#pragma once

#include <string_view>
#include <vector>

#include "internal/scraper/episode.hpp"

namespace showdial::scraper {

// extractEpisodesFromSeason returns one record per card, in document order, and logs
// "extracted episodes". It never fails: unreadable fields get their zero values.
std::vector<Episode> extractEpisodesFromSeason(std::string_view data);

}  // namespace showdial::scraper
