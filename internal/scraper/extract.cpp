/*
 * Turns a page of HTML into episode records. The selectors are parsed once, when the reader is
 * built, and reused by each extraction, which finds the cards and passes the text of each field to
 * its parser. Records keep the order in which the cards were selected.
 */
#include "internal/scraper/extract.hpp"

#include <string>

#include "platform/html/document.hpp"
#include "platform/log/log.hpp"

namespace showdial::scraper {
namespace {

namespace html = platform::html;

// A selector that does not parse becomes an empty optional instead of an error; the code that uses
// it decides what that means.
std::optional<html::Selector> Compile(const std::string& text) { return html::Selector::Parse(text); }

// FieldText is the concatenation of the texts of the card's descendants that selector matches.
std::string FieldText(const html::Element& card, const std::optional<html::Selector>& selector) {
    std::string out;
    // Without a usable selector the field reads as empty text, just as when nothing in the card
    // matches.
    if (!selector) return out;
    for (const auto& match : card.Select(*selector)) match.AppendText(out);
    return out;
}

}  // namespace

CardReader::CardReader(const app::CardSelectors& s)
    : card_(Compile(s.card)),
      heading_(Compile(s.heading)),
      released_(Compile(s.released)),
      plot_(Compile(s.plot)),
      rating_(Compile(s.rating)),
      votes_(Compile(s.votes)) {}

platform::Result<std::vector<Episode>> CardReader::Extract(std::string_view data,
                                                           const html::ParseLimits& limits) const {
    auto document = html::Document::Parse(data, limits);
    if (!document) return std::unexpected(std::move(document.error()));
    std::vector<Episode> episodes;
    // Without a card selector the result is an empty list, not an error, though a document that
    // fails to parse has already been reported.
    if (!card_) {
        platform::log::Info("extracted episodes", {{"length", episodes.size()}});
        return episodes;
    }
    auto cards = document->Select(*card_);
    episodes.reserve(cards.size());
    for (const auto& card : cards) {
        Episode episode;
        auto [season, number, name] = parseSeasonEpisodeTitle(FieldText(card, heading_));
        episode.Season = season;
        episode.Episode = number;
        episode.Name = std::move(name);
        episode.Released = parseReleasedDate(FieldText(card, released_));
        std::string plotText = FieldText(card, plot_);
        // This exact text is the placeholder on a card without a plot, so Plot is left empty
        // instead of storing it.
        if (plotText != "Add a plot") episode.Plot = std::move(plotText);
        episode.Rate = parseStarRating(FieldText(card, rating_));
        episode.VoteCount = parseVoteCount(FieldText(card, votes_));
        episodes.push_back(std::move(episode));
    }
    platform::log::Info("extracted episodes", {{"length", episodes.size()}});
    return episodes;
}

}  // namespace showdial::scraper
