#include "internal/scraper/extract.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"
#include "platform/log/log.hpp"

namespace showdial::scraper {
namespace {

namespace html = platform::html;

// FieldSelector reads its variable at every use, as operators may change it between pages, but
// parses the selector text again only when it differs from the last one it saw: within one page
// it is the same for every card.
class FieldSelector {
public:
    explicit FieldSelector(const char* variable) : variable_(variable) {}

    // Text is the concatenation of the texts of the card's matching descendants.
    std::string Text(const html::Element& card) {
        const char* value = std::getenv(variable_);
        std::string_view text = value ? value : "";
        if (!parsed_ || text != source_) {
            source_ = std::string(text);
            selector_ = html::Selector::Parse(source_);
            parsed_ = true;
        }
        std::string out;
        if (!selector_) return out;
        for (const auto& match : card.Select(*selector_)) match.AppendText(out);
        return out;
    }

private:
    const char* variable_;
    bool parsed_ = false;
    std::string source_;
    std::optional<html::Selector> selector_;
};

}  // namespace

std::vector<Episode> extractEpisodesFromSeason(std::string_view data) {
    auto document = html::Document::Parse(data);
    if (!document) {
        platform::log::Error("error parsing html");
        return {};
    }
    const char* cardSelector = std::getenv("EPISODE_CARD_SELECTOR");
    auto cards = document->Select(std::string_view(cardSelector ? cardSelector : ""));

    FieldSelector heading("SEASON_EPISODE_AND_TITLE_SELECTOR");
    FieldSelector released("RELEASED_DATE_SELECTOR");
    FieldSelector plot("PLOT_SELECTOR");
    FieldSelector rating("STAR_RATING_SELECTOR");
    FieldSelector votes("VOTE_COUNT_SELECTOR");

    std::vector<Episode> episodes;
    episodes.reserve(cards.size());
    for (const auto& card : cards) {
        Episode episode;
        auto [season, number, name] = parseSeasonEpisodeTitle(heading.Text(card));
        episode.Season = season;
        episode.Episode = number;
        episode.Name = std::move(name);
        episode.Released = parseReleasedDate(released.Text(card));
        std::string plotText = plot.Text(card);
        if (plotText != "Add a plot") episode.Plot = std::move(plotText);
        episode.Rate = parseStarRating(rating.Text(card));
        episode.VoteCount = parseVoteCount(votes.Text(card));
        episodes.push_back(std::move(episode));
    }
    platform::log::Info("extracted episodes", {{"length", episodes.size()}});
    return episodes;
}

}  // namespace showdial::scraper
