// What a show's data gives away from this site: its share card (GET /tvshow/card.png?ttid=…),
// the card of a compare (GET /compare/card.png?ttid=A&ttid=B, two to four ids as the compare
// page takes them) and its data as JSON or CSV (GET /api/tvshow?ttid=…[&format=csv]).
//
// A card is drawn only of stored shows: an id that is not stored answers 404 and starts no first
// sight, so a link preview never makes the server crawl. Drawn cards are kept in memory per show
// id (or the compare's ids) and `updated_at` (CardCache), sent with a strong ETag and 304 on a
// matching If-None-Match. The data is read as the page reads it (ShowPages: a show not stored is fetched
// as a first sight, and counts towards popularity); failures answer the page's statuses with a
// JSON body {"error": "..."}.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/show/show_page.hpp"
#include "internal/show/show_store.hpp"
#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace showdial::handlers {

// CardCache keeps drawn cards, least recently used out first, within a byte bound. A card is kept
// under a key (a show's id, or a compare's ids) with the `updated_at` of each show on it, and
// found only while those are the same.
class CardCache {
public:
    struct Card {
        std::string png;
        std::string etag;
    };
    using Version = std::vector<sqlc::DbTimestamp>;
    explicit CardCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

    std::shared_ptr<const Card> Find(const std::string& key, const Version& version);
    void Insert(const std::string& key, Version version, std::shared_ptr<const Card> card);
    std::size_t Bytes() const;

private:
    struct Entry {
        std::string key;
        Version version;
        std::shared_ptr<const Card> card;
    };
    mutable std::mutex mu_;
    std::size_t capacity_;
    std::size_t bytes_ = 0;
    std::list<Entry> order_;  // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

struct Share {
    std::shared_ptr<show::ShowStore> store;
    std::shared_ptr<show::ShowPages> pages;
    std::shared_ptr<CardCache> cards = std::make_shared<CardCache>(16u << 20);
    std::chrono::milliseconds dbTimeout{5000};

    platform::Status GetCard(platform::http::Context& c) const;
    platform::Status GetCompareCard(platform::http::Context& c) const;
    platform::Status GetApiTVShow(platform::http::Context& c) const;

private:
    // SendCard answers the card of the stored shows of `ttids` (one: its own card; more: a
    // compare's), from memory when it is there.
    platform::Status SendCard(platform::http::Context& c, const std::vector<std::string>& ttids) const;
};

// ShowJson is the JSON form of a stored show: its facts, figures, seasons' figures and every
// episode (README "Take the data away"). Strings carry the page-safe escapes.
platform::Result<std::string> ShowJson(const sqlc::TvShow& show, std::span<const sqlc::Episode> episodes,
                                       const show::Figures& figures);

// ShowCsv is the episodes as CSV (RFC 4180, CR LF) with a header line. A text field that a
// spreadsheet would read as a formula (its first character one of = + - @, a tab or a CR) is
// written after a single quote.
platform::Result<std::string> ShowCsv(std::span<const sqlc::Episode> episodes);

}  // namespace showdial::handlers
