// The card and data handlers and the card cache: see share.hpp.
#include "internal/handlers/share.hpp"

#include <xxhash.h>

#include <cctype>
#include <cstdio>

#include "internal/card/card.hpp"
#include "internal/handlers/compare.hpp"
#include "internal/handlers/render.hpp"
#include "platform/log/log.hpp"

namespace showdial::handlers {
namespace {

constexpr const char* kRetryAfterSeconds = "5";

platform::Status SendJsonError(platform::http::Context& c, int status, std::string_view message) {
    c.Status(status);
    c.Set("Content-Type", "application/json; charset=utf-8");
    // Failures are often brief, so no cache may keep one and go on answering with it after
    // recovery.
    c.Set("Cache-Control", "no-store");
    c.Set("X-Content-Type-Options", "nosniff");
    if (status == 503) c.Set("Retry-After", kRetryAfterSeconds);
    return c.Send(nlohmann::json{{"error", message}, {"status", status}}.dump());
}

// The page's statuses for each failure, with the same messages' gist.
platform::Status SendPageFailure(platform::http::Context& c, show::PageFailure failure) {
    switch (failure) {
        case show::PageFailure::ShowNotFound:
            return SendJsonError(c, 404, "no TV show has this id");
        case show::PageFailure::RemoteFailed:
            return SendJsonError(c, 502, "IMDb cannot be reached or blocks us right now");
        case show::PageFailure::StorageUnavailable:
        case show::PageFailure::Busy:
            return SendJsonError(c, 503, "the server is busy or its database is out of reach; try again shortly");
        // Leaves the switch for the 500 below, which also answers a value outside the enum.
        case show::PageFailure::Internal:
            break;
    }
    return SendJsonError(c, 500, "internal error");
}

// The hash is padded to 16 hex digits, so each tag has the same length: 0x1f gives
// "000000000000001f" in quotes. That is 18 characters and the terminator, 19 of the 24 bytes.
std::string Tag(std::string_view bytes) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "\"%016llx\"",
                  static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
    return buf;
}

// The id as a file name: only its letters and digits.
std::string FileStem(std::string_view ttid) {
    // The result goes inside a quoted header value, so quotes, slashes and line breaks must not
    // get through: tt09/"x becomes tt09x. The cast is needed because isalnum is undefined for
    // negative char values.
    std::string out;
    for (const char ch : ttid) {
        if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
    }
    return out.empty() ? "show" : out;
}

// A database failure through the page logic's reporter (one line a second under an outage), or
// straight to the log when there is no page logic.
void ReportFailure(const show::ShowPages* pages, std::string_view message, const platform::Error& error,
                   std::string_view ttid) {
    if (pages) {
        pages->repeats().Error(message, error, {{"ttid", ttid}});
    } else {
        platform::log::Error(message, {{"ttid", ttid}, {"error", error}});
    }
}

}  // namespace

// A hit also moves the entry to the front, which is why even a lookup takes the lock. The returned
// pointer shares ownership, so the card stays valid for the caller if it is evicted meanwhile.
std::shared_ptr<const CardCache::Card> CardCache::Find(const std::string& key, const Version& version) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    // An entry with other timestamps counts as a miss but stays in place; the Insert that follows
    // the redraw replaces it.
    if (it == index_.end() || !(it->second->version == version)) return nullptr;
    // splice relinks the node without copying it, so the iterator stored in index_ stays valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->card;
}

void CardCache::Insert(const std::string& key, Version version, std::shared_ptr<const Card> card) {
    // Measured before `card` is moved into the entry below. The same sum is subtracted on removal,
    // so bytes_ returns to zero when the list is empty.
    const std::size_t size = card->png.size() + sizeof(Card);
    // A card larger than the whole bound would push out all the others and then itself. It is not
    // kept, but the caller still holds it and can send it.
    if (size > capacity_) return;
    std::lock_guard lock(mu_);
    // Drops the older card under this key first, whether it is out of date or was drawn by another
    // thread at the same time. Otherwise its entry would stay in the list with no index pointing
    // to it.
    if (auto it = index_.find(key); it != index_.end()) {
        bytes_ -= it->second->card->png.size() + sizeof(Card);
        order_.erase(it->second);
        index_.erase(it);
    }
    order_.push_front(Entry{key, std::move(version), std::move(card)});
    index_[key] = order_.begin();
    bytes_ += size;
    // Evicts from the back until the total fits: with a bound of 16 MB, 15 held and 2 added, at
    // least 1 MB goes. The new card is at the front and fits by itself, so it is never the one
    // removed.
    while (bytes_ > capacity_) {
        const Entry& last = order_.back();
        bytes_ -= last.card->png.size() + sizeof(Card);
        // Erased before pop_back because `last.key` lives in the entry that pop_back destroys.
        index_.erase(last.key);
        order_.pop_back();
    }
}

std::size_t CardCache::Bytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
}

platform::Status Share::GetCard(platform::http::Context& c) const {
    const std::string ttid = c.Query("ttid");
    if (ttid.empty()) return c.SendStatus(400);
    return SendCard(c, {ttid});
}

platform::Status Share::GetCompareCard(platform::http::Context& c) const {
    const CompareRequest req = ParseCompareQuery(c.RawQuery());
    if (!req.error.empty() || !req.add.empty()) return c.SendStatus(400);
    return SendCard(c, req.ttids);
}

// Looks up each show first, then tries the cache with their row ids and timestamps, and draws only
// on a miss. A cache hit therefore still costs one lookup per show, which is how a refreshed show
// is noticed.
platform::Status Share::SendCard(platform::http::Context& c, const std::vector<std::string>& ttids) const {
    const auto ctx = show::Context::WithTimeout(dbTimeout).Idempotent();
    std::vector<sqlc::TvShow> rows;
    for (const std::string& ttid : ttids) {
        auto found = store->Lookup(ctx, ttid);
        if (!found) {
            ReportFailure(pages.get(), "failed to check tv show", found.error(), ttid);
            c.Set("Retry-After", kRetryAfterSeconds);
            return c.SendStatus(503);
        }
        // One show that is not stored fails the whole compare; no card is drawn with a gap.
        if (!*found) return c.SendStatus(404);
        rows.push_back(std::move(**found));
    }
    std::string key;
    CardCache::Version version;
    for (const auto& row : rows) {
        // Rows 12 and 7 give the key "12,7". The order is kept, so the same pair asked the other
        // way round is a separate card.
        key += (key.empty() ? "" : ",") + std::to_string(row.ID);
        version.push_back(row.UpdatedAt);
    }

    // The lock is not held while drawing, so two requests that miss together may both draw; the
    // later Insert wins and both answers are good.
    std::shared_ptr<const CardCache::Card> card = cards->Find(key, version);
    if (!card) {
        std::vector<card::CardShow> drawn;
        for (const auto& row : rows) {
            card::CardShow& one = drawn.emplace_back(card::CardShow{row.Name, "", std::nullopt, {}});
            // The page's cached data when it is at hand; else one read.
            if (auto data = pages ? pages->cache().Find(row.ID, row.UpdatedAt) : nullptr) {
                // Copied, since the cached page data is shared with other readers; the branch
                // below owns what it read and can move it.
                one.episodes = data->episodes;
                one.average = data->figures.avg;
            } else {
                auto read = store->ReadPage(ctx, row.ID);
                if (!read) {
                    ReportFailure(pages.get(), "failed to get episodes", read.error(), row.TtImdb);
                    c.Set("Retry-After", kRetryAfterSeconds);
                    return c.SendStatus(503);
                }
                one.episodes = std::move(read->episodes);
                one.average = read->figures.avg;
            }
            // Comes after both branches because the text also depends on the episodes.
            one.years = card::YearsText(row.StartYear, row.EndYear, one.episodes);
        }
        auto png = drawn.size() == 1 ? card::Draw(drawn.front()) : card::DrawCompare(drawn);
        if (!png) {
            platform::log::Error("failed to draw card", {{"ttid", ttids.front()}, {"error", png.error()}});
            return c.SendStatus(500);
        }
        auto made = std::make_shared<CardCache::Card>();
        // Filled in completely before Insert, since other threads read the card without a lock
        // once it is in the cache.
        made->etag = Tag(*png);
        made->png = std::move(*png);
        cards->Insert(key, std::move(version), made);
        card = made;
    }
    c.Set("Content-Type", "image/png");
    // Chat apps and browsers may keep it an hour; a refreshed show draws a new one.
    c.Set("Cache-Control", "public, max-age=3600");
    // The validators are set before the 304 check, so a 304 carries them too.
    c.Set("ETag", card->etag);
    c.Set("X-Content-Type-Options", "nosniff");
    if (NoneMatchHits(c.Get("If-None-Match"), card->etag)) {
        c.Status(304);
        return c.Send("");
    }
    return c.Send(card->png);
}

platform::Status Share::GetApiTVShow(platform::http::Context& c) const {
    const std::string ttid = c.Query("ttid");
    const std::string format = c.Query("format");
    if (ttid.empty()) return SendJsonError(c, 400, "the ttid parameter is missing");
    if (!format.empty() && format != "json" && format != "csv") {
        return SendJsonError(c, 400, "format is json or csv");
    }
    // Parameters are checked first because this call may fetch a show that is not stored yet; a
    // bad format must not start that.
    auto page = pages->Get(ttid);
    if (!page) return SendPageFailure(c, page.error());
    const auto& data = *page->data;
    const bool csv = format == "csv";
    auto body = csv ? ShowCsv(data.episodes) : ShowJson(page->show, data.episodes, data.figures);
    if (!body) {
        platform::log::Error("failed to encode tv show", {{"ttid", ttid}, {"error", body.error()}});
        return SendJsonError(c, 500, "internal error");
    }
    c.Set("X-Content-Type-Options", "nosniff");
    c.Set("Cache-Control", "no-cache");
    if (csv) {
        c.Set("Content-Type", "text/csv; charset=utf-8; header=present");
        c.Set("Content-Disposition", "attachment; filename=\"" + FileStem(page->show.TtImdb) + "-episodes.csv\"");
    } else {
        c.Set("Content-Type", "application/json; charset=utf-8");
    }
    // A long show's data runs to megabytes: compressed when the client takes gzip, with the
    // compressed bytes' own tag.
    c.Set("Vary", "Accept-Encoding");
    const bool gzip = AcceptsGzip(c.Get("Accept-Encoding"));
    // The tag is taken from these bytes, so the body is encoded, and compressed if asked, even
    // when the answer turns out to be a 304.
    std::string sent = gzip ? Gzip(*body) : std::move(*body);
    const std::string etag = Tag(sent);
    c.Set("ETag", etag);
    if (NoneMatchHits(c.Get("If-None-Match"), etag)) {
        c.Status(304);
        return c.Send("");
    }
    // Set only here, as the 304 above has no body to describe.
    if (gzip) c.Set("Content-Encoding", "gzip");
    return c.Send(std::move(sent));
}

}  // namespace showdial::handlers
