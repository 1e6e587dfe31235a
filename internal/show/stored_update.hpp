// What an import does to the shows already stored (tv_show/episodes): the show takes the series'
// facts of the new tables (years, genres, its own rating and votes; one they leave out is kept),
// their episodes take the
// ratings and vote counts of the new tables (matched by the episode's own title id, else by the
// show's id, season and number), episodes the tables list and the show lacks are added, and every
// show so changed gets a new updated_at. An episode the ratings file does not rate keeps what it
// has: the files of one day are not written together, so a missing rating is no news.
// Rows::UpdateStoredShows runs it; the importer calls it in its swap transaction, over the new
// tables while they still have their staging names, so that this slow part holds no lock readers
// of the live tables wait for. When a show changed it also sends one notice on the show channel
// (show_channel.hpp) for all of them, which goes out with the swap's commit.
#pragma once

#include <cstdint>

namespace showdial::show {

// Which names the new tables are read under: the live ones, or the import's staging ones.
enum class ImportedTables { Live, Staging };

struct StoredUpdate {
    std::int64_t episodesUpdated = 0;
    std::int64_t episodesAdded = 0;
    std::int64_t showsChanged = 0;  // a rating, an episode or a fact moved
    std::int64_t factsChanged = 0;  // of those, the shows whose facts moved
};

}  // namespace showdial::show
