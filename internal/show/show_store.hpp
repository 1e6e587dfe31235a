// What the show page needs from storage, and nothing more: look a show up, store a first sight
// (show and episodes) whole, read a stored show's page data, and add to its popularity. The page
// logic holds a ShowStore&; PgShowStore (pg_show_store.hpp) is the one over the database (its
// statements are Rows', rows.hpp), and the page's tests use a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/sqlc/models.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/context.hpp"

namespace showdial::show {

using platform::pg::Context;

// Which step of Create failed; the show page logs "failed to create tv show" for
// every kind but CreateEpisodes, for which it logs "failed to create episodes".
enum class CreateStep { Begin, Lock, Lookup, CreateTvShow, CreateEpisodes, Commit };

struct CreateError {
    CreateStep step;
    platform::Error error;  // "tx err: %v, rb err: %v" when the rollback failed too
};

struct CreatedShow {
    sqlc::TvShow show;
    std::vector<sqlc::Episode> episodes;  // in the order given (or, when existing, as stored)
    bool existing = false;                // another caller had stored the show first
};

// Figures of a show over its rated episodes. A show without a rated episode has no average and
// no median; a season without one has no entry in `seasons`.
struct Figures {
    std::optional<double> avg;
    std::optional<double> median;
    std::vector<sqlc::SeasonRating> seasons;

    bool operator==(const Figures&) const = default;
};

// A stored show's page data: its episodes in season and episode order, and its figures.
struct StoredPage {
    std::vector<sqlc::Episode> episodes;
    Figures figures;
};

// What holds a first sight's claim; letting it go (destroying it) lets the claim go.
class ClaimHold {
public:
    virtual ~ClaimHold() = default;
};

// The answer to ClaimFirstSight: crawl it (holding the claim until stored or given up), or
// another process stored it meanwhile, or that process took longer than the wait, or the
// database failed.
struct FirstSightClaim {
    enum class Kind { Crawl, Stored, TimedOut, Failed };
    Kind kind = Kind::Crawl;
    std::optional<sqlc::TvShow> show;  // Stored: the show as the other process stored it
    std::unique_ptr<ClaimHold> hold;   // Crawl: the claim, when the store keeps one
    std::optional<platform::Error> error;  // Failed: why
};

// Who claims, and for how long a claim held elsewhere is waited for.
struct ClaimOptions {
    std::string instance;                   // this process's name, shown to the others
    std::chrono::milliseconds statement{5000};  // each statement's deadline
    std::chrono::milliseconds wait{0};      // longest wait for another process's crawl
};

// A batch of popularity increments written behind: per show its count, and the batch's number
// for this instance (see popularity_behind.hpp).
struct PopularityBatch {
    std::string instance;
    std::uint64_t seq = 0;
    std::vector<std::string> ttids;
    std::vector<std::int32_t> counts;
    std::int64_t total = 0;
};

class ShowStore {
public:
    virtual ~ShowStore() = default;

    // Lookup gives the stored show, nullopt when no show has the id, or the database's error
    // (which must not be taken for "not stored").
    virtual platform::Result<std::optional<sqlc::TvShow>> Lookup(const Context& ctx, std::string_view ttImdb) = 0;

    // Create stores a show and its episodes in one transaction, or nothing. Inside
    // the transaction it takes an advisory lock keyed by the show's id and looks the show up
    // again, so concurrent first sights (in any number of processes) store it once: a caller
    // that finds it already stored gets that show and its episodes back with `existing` set. The
    // episodes' TvShowID is ignored: each is stored under the new show's id.
    virtual std::expected<CreatedShow, CreateError> Create(
        const Context& ctx, const sqlc::CreateTVShowParams& show,
        std::span<const sqlc::CreateEpisodesParams> episodes) = 0;

    // ReadPage reads the episodes and the figures in one round trip.
    virtual platform::Result<StoredPage> ReadPage(const Context& ctx, std::int32_t tvShowID) = 0;

    // ReadFigures reads the figures alone (for a page whose episodes are already at hand).
    virtual platform::Result<Figures> ReadFigures(const Context& ctx, std::int32_t tvShowID) = 0;

    // AddPopularity raises the show's popularity by `by` in one committed statement.
    virtual platform::Status AddPopularity(const Context& ctx, std::string_view ttImdb, std::int32_t by) = 0;

    // ClaimFirstSight makes one process of those sharing the database crawl a show: the first to
    // claim it crawls; the others wait (up to options.wait) until it is stored, or take the claim
    // over when the crawler gave up. A store that serves one process alone answers Crawl at once.
    virtual FirstSightClaim ClaimFirstSight(std::string_view /*ttImdb*/, const ClaimOptions& /*options*/) {
        return {};
    }

    // Wrote tells the store that the show's rows were just written (here or, as seen, elsewhere),
    // so its next reads see the write; `ttImdb` kAllShows (show_channel.hpp) for any show's.
    virtual void Wrote(std::string_view /*ttImdb*/, std::int32_t /*tvShowID*/) {}

    // FlushPopularity adds every count of the batch in one transaction, unless this instance has
    // written a batch of this number or a later one already (then it succeeds doing nothing).
    // The default, for stores without the claim, adds them show by show.
    virtual platform::Status FlushPopularity(const Context& ctx, const PopularityBatch& batch) {
        for (std::size_t i = 0; i < batch.ttids.size(); ++i) {
            if (auto st = AddPopularity(ctx, batch.ttids[i], batch.counts[i]); !st) return st;
        }
        return {};
    }

    // ForgetOldFlushes drops the batch claims of instances that have written nothing for `age`
    // (gone, or cut off from the database that long). Stores without claims have none to drop.
    virtual platform::Status ForgetOldFlushes(const Context& /*ctx*/, std::chrono::seconds /*age*/) { return {}; }
};

}  // namespace showdial::show
