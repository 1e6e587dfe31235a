// The show pages the handlers keep: per show, the page last drawn from its cached data with one
// template set (when the page does not depend on the request's own part, the show record whose
// popularity moves) and the page's last encoded form (ETag, gzip). An entry belongs to one show
// at one `updated_at` and to the cached data it was drawn from: when the page logic hands out new
// data for the show (a refresh, an import, or the old data left its cache), the entry starts
// afresh, and entries whose data is gone are dropped. The template set's version is checked on
// every use, so a change of the templates draws anew.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/handlers/render.hpp"
#include "internal/show/page_cache.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::handlers {

// KeptPage is one show's entry.
class KeptPage {
public:
    struct Drawn {
        std::shared_ptr<const void> version;      // the view engine's template set
        std::optional<KeptBytes> page;            // none: the page depends on the request
    };
    std::optional<Drawn> Get() const;
    void Put(Drawn drawn);

    LastForm encoded;  // the page's last encoded form, shared by every request that sends it

private:
    mutable std::mutex mu_;
    std::optional<Drawn> drawn_;
};

class KeptPages {
public:
    explicit KeptPages(std::size_t shards = 16);

    // For gives the entry of the show at this `updated_at` drawn from `data`, made empty when
    // there is none yet.
    std::shared_ptr<KeptPage> For(std::int32_t showID, const sqlc::DbTimestamp& updatedAt,
                                  const std::shared_ptr<const show::PageData>& data);

    std::size_t Size() const;

private:
    struct Entry {
        sqlc::DbTimestamp updatedAt;
        std::weak_ptr<const show::PageData> data;
        std::shared_ptr<KeptPage> page;
    };
    struct Shard {
        mutable std::mutex mu;
        std::unordered_map<std::int32_t, Entry> entries;
    };
    std::vector<Shard> shards_;
};

}  // namespace showdial::handlers
