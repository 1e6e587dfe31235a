// A small generated set of the official daily files, for tests that import them: two series,
// one with an episode missing from title.basics and one without a rating; and the stack of the
// tests that ask for shows through the whole chain of sources over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/fakesite/datasets.hpp"
#include "tests/support/server/stack.hpp"

namespace sdtest {

// The series the imported files hold:
//   tt8100001  tvSeries `The "Imported" Show`, 2015-2017
//     tt8100011 S1E1 "Arrival" (2015) 7.5 from 1,200 votes
//     tt8100012 S1E2 "Départ" (2015) 8.3 from 900 votes
//     tt8100013 S2E1 with no basics row: "Episode 1", no year, 6.1 from 50 votes
//     tt8100014 S2E2 "Finale" (2017) with no rating
//   tt8100002  tvSeries "Sidelined", 2001, one episode tt8100021 S1E1 (2001) 5.0 from 10 votes
inline constexpr const char* kImportedShow = "tt8100001";
inline constexpr const char* kImportedTitle = "The \"Imported\" Show";
inline fakesite::DatasetFiles ImportedFiles() {
    fakesite::DatasetFiles f;
    f.basics =
        "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres\n"
        "tt8100001\ttvSeries\tThe \"Imported\" Show\tThe Imported Show\t0\t2015\t2017\t45\tDrama\n"
        "tt8100002\ttvSeries\tSidelined\tSidelined\t0\t2001\t\\N\t30\tComedy\n"
        "tt8100011\ttvEpisode\tArrival\tArrival\t0\t2015\t\\N\t45\tDrama\n"
        "tt8100012\ttvEpisode\tD\xC3\xA9part\tDepart\t0\t2015\t\\N\t45\tDrama\n"
        "tt8100014\ttvEpisode\tFinale\tFinale\t0\t2017\t\\N\t45\tDrama\n"
        "tt8100021\ttvEpisode\tOnly One\tOnly One\t0\t2001\t\\N\t30\tComedy\n";
    f.episodes =
        "tconst\tparentTconst\tseasonNumber\tepisodeNumber\n"
        "tt8100011\ttt8100001\t1\t1\n"
        "tt8100012\ttt8100001\t1\t2\n"
        "tt8100013\ttt8100001\t2\t1\n"
        "tt8100014\ttt8100001\t2\t2\n"
        "tt8100021\ttt8100002\t1\t1\n";
    f.ratings =
        "tconst\taverageRating\tnumVotes\n"
        "tt8100001\t7.9\t5000\n"
        "tt8100011\t7.5\t1200\n"
        "tt8100012\t8.3\t900\n"
        "tt8100013\t6.1\t50\n"
        "tt8100021\t5.0\t10\n";
    return f;
}

// ImportedChainStack is the stack of this test process, started on first use: the default order
// of episode sources (pages, GraphQL, datasets) with the fake site playing the pages and the
// GraphQL endpoint, and ImportedFiles imported. One that cannot start, or whose import does not
// hold the files, ends the test process.
inline showdial::testing::Stack& ImportedChainStack() {
    static const std::unique_ptr<showdial::testing::Stack> stack = [] {
        auto s = showdial::testing::StartOrAbort({.graphql = true, .imported = ImportedFiles()});
        if (s->ImportOutput().find("imported 2 series, 5 episodes and ") == std::string::npos) {
            ADD_FAILURE() << "the import did not hold the files:\n" << s->ImportOutput();
            std::abort();
        }
        return s;
    }();
    return *stack;
}

}  // namespace sdtest
