// Fuzz target for the four field parsers: any bytes must give a value without crashing, and the
// values must stay inside their documented ranges.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/scraper/parsers.hpp"
#include "platform/unicode/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace showdial::scraper;
    auto heading = parseSeasonEpisodeTitle(text);
    if (heading.season < 0 || heading.episode < 0) std::abort();  // digits only: never negative
    if (heading.name != platform::unicode::TrimSpace(heading.name)) std::abort();
    (void)parseReleasedDate(text);
    float rating = parseStarRating(text);
    if (!(rating >= 0.0f && rating <= 10.0f)) std::abort();
    if (parseVoteCount(text) < 0) std::abort();
    return 0;
}
