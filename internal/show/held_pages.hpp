// The page data requests hold now, found by show: a show too large for the page cache (or pushed
// out of it) that is asked again while another request still draws or sends its page is served
// from that request's data instead of being read and built once more. Nothing is kept alive here:
// an entry goes when its last holder lets the data go.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/show/page_cache.hpp"
#include "internal/sqlc/models.hpp"

namespace showdial::show {

class HeldPages {
public:
    // Find gives the data of this show at this `updated_at` that some request still holds.
    std::shared_ptr<const PageData> Find(std::int32_t showID, const sqlc::DbTimestamp& updatedAt) const;
    // Put makes `data` found while it is held; entries whose data is gone leave.
    void Put(std::int32_t showID, const sqlc::DbTimestamp& updatedAt, const std::shared_ptr<const PageData>& data);
    void Erase(std::int32_t showID);
    void Clear();

private:
    struct Entry {
        sqlc::DbTimestamp updatedAt;
        std::weak_ptr<const PageData> data;
    };
    mutable std::mutex mu_;
    std::unordered_map<std::int32_t, Entry> entries_;
};

}  // namespace showdial::show
