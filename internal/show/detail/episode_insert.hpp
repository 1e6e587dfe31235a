// The one insert into episodes, shared by the statements of this folder that add episodes.
#pragma once

#include <string>
#include <string_view>

namespace showdial::show::detail {

// EpisodeInsert is the text of the insert from `rows`: a FROM item named e with the columns
// tv_show_id, season, episode, released, name, plot, avg_rating, vote_count, air_year, tt_imdb
// and n (the order to insert in), followed by `tail` (a RETURNING clause, or nothing). An
// episode without an air year takes its air date's year; an empty title id is stored as NULL.
std::string EpisodeInsert(std::string_view rows, std::string_view tail);

}  // namespace showdial::show::detail
