// The scraper's episode record, as read from one episode card, and its conversion to the insert
// parameters of the stored episode.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/scraper/parsers.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::scraper {

struct Episode {
    std::int64_t Season = 0;
    std::int64_t Episode = 0;
    std::chrono::sys_seconds Released = kZeroTime;  // midnight UTC of the air date
    std::string Name;
    std::string Plot;
    float Rate = 0;
    std::int64_t VoteCount = 0;

    // ToEpisodeParams keeps the low 32 bits of the numbers and marks the date valid and finite
    // whatever it holds, so an unreadable date is stored as 0001-01-01.
    sqlc::CreateEpisodesParams ToEpisodeParams(std::int32_t tvShowID) const;

    bool operator==(const struct Episode&) const = default;
};

}  // namespace showdial::scraper
