// Reading the sources' settings: the one place, with the toolkit's App, that looks at variables.
#include "internal/app/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "platform/log/log.hpp"
#include "platform/timefmt/duration.hpp"
#include "platform/unicode/unicode.hpp"

namespace showdial::app {
namespace {

// Accepts a value only when the whole text is one number above zero. "12x" stops parsing at the x,
// so end falls short of the text's end; "-5" parses but is not positive; a number too large for 64
// bits sets ec. Each of these logs a warning and yields the fallback, while empty text yields it
// silently.
std::int64_t PositiveSetting(const Lookup& lookup, std::string_view name, std::int64_t fallback) {
    const std::string text = lookup(name);
    if (text.empty()) return fallback;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value > 0) return value;
    platform::log::Warn("invalid setting, using the default",
                        {{"name", std::string(name)}, {"value", text}, {"default", fallback}});
    return fallback;
}

std::chrono::milliseconds DurationSetting(const Lookup& lookup, std::string_view name,
                                          std::chrono::milliseconds fallback) {
    const std::string text = lookup(name);
    if (text.empty()) return fallback;
    auto parsed = platform::timefmt::ParseDuration(text);
    // The floor is one millisecond, not zero, because the cast below cuts off fractions: half a
    // millisecond would otherwise become a budget of 0.
    if (parsed && *parsed >= std::chrono::milliseconds(1)) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(*parsed);
    }
    platform::log::Warn(
        "invalid setting, using the default",
        {{"name", std::string(name)}, {"value", text}, {"default", std::to_string(fallback.count()) + "ms"}});
    return fallback;
}

// Keeps the names in their written order and drops the blank ones: " graphql , pages,," gives
// "graphql" and "pages". Duplicates are kept.
std::vector<std::string> SplitNames(std::string_view text) {
    std::vector<std::string> names;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string name(platform::unicode::TrimSpace(text.substr(0, comma)));
        if (!name.empty()) names.push_back(std::move(name));
        // The last name has no comma after it. Without this exit, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would never end.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return names;
}

}  // namespace

Lookup EnvironmentLookup() {
    return [](std::string_view name) {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        // An unset variable and an empty one both come out as "".
        const char* value = std::getenv(std::string(name).c_str());
        return value ? std::string(value) : std::string();
    };
}

// Texts are taken as they stand, with no check and no warning, so an unset selector is simply
// empty. The timeout and the body limit keep the values set in the struct.
CrawlSettings ReadCrawlSettings(const Lookup& lookup) {
    CrawlSettings s;
    s.visitUrl = lookup("VISIT_URL");
    s.episodesUrl = lookup("IMDB_EPISODES_URL");
    s.titleSelector = lookup("TITLE_SELECTOR");
    s.seasonSelector = lookup("SEASON_SELECTOR");
    s.cards.card = lookup("EPISODE_CARD_SELECTOR");
    s.cards.heading = lookup("SEASON_EPISODE_AND_TITLE_SELECTOR");
    s.cards.released = lookup("RELEASED_DATE_SELECTOR");
    s.cards.plot = lookup("PLOT_SELECTOR");
    s.cards.rating = lookup("STAR_RATING_SELECTOR");
    s.cards.votes = lookup("VOTE_COUNT_SELECTOR");
    s.userAgent = lookup("CRAWL_USER_AGENT");
    s.proxy = platform::crawl::ProxySettings::FromLookup(lookup);
    return s;
}

SourcesSettings ReadSourcesSettings(const Lookup& lookup) {
    SourcesSettings s;
    std::vector<std::string> order = SplitNames(lookup("EPISODE_SOURCES"));
    // The default order is replaced only if at least one name is left after splitting, so " , "
    // still means the default.
    if (!order.empty()) s.order = std::move(order);
    if (std::string url = lookup("GRAPHQL_URL"); !url.empty()) s.graphqlUrl = std::move(url);
    // The struct's own initial value is passed as the fallback, which keeps the budget's defaults
    // in one place, the header.
    s.budget.maxSeasons = PositiveSetting(lookup, "CRAWL_MAX_SEASONS", s.budget.maxSeasons);
    s.budget.maxEpisodes = PositiveSetting(lookup, "CRAWL_MAX_EPISODES", s.budget.maxEpisodes);
    s.budget.maxTime = DurationSetting(lookup, "CRAWL_MAX_TIME", s.budget.maxTime);
    return s;
}

}  // namespace showdial::app
