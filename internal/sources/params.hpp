// From a source's episode to the insert parameters of a stored episode.
#pragma once

#include "internal/sources/source.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::sources {

// ToEpisodeParams copies every field; an unknown date is stored as NULL, an empty title id too.
// The show's id is filled in by the insert.
sqlc::CreateEpisodesParams ToEpisodeParams(const Episode& episode);

// ToTvShowParams gives the show's row: its title, id, source and facts (genres joined by commas).
sqlc::CreateTVShowParams ToTvShowParams(const Show& show, std::string_view ttid);

// JoinGenres is the stored form of a genre list: "Crime,Drama,Thriller".
std::string JoinGenres(const std::vector<std::string>& genres);

}  // namespace showdial::sources
