// The page cache: keyed by show and updated_at, bounded by bytes, least recently used out first.
#include "internal/show/page_cache.hpp"

#include <gtest/gtest.h>

namespace showdial::show {
namespace {

// Only bytes is set, because the cache is tested on the size an entry claims; a 250-byte page
// needs no real content.
std::shared_ptr<const PageData> Data(std::size_t bytes) {
    auto d = std::make_shared<PageData>();
    d->bytes = bytes;
    return d;
}

// Two calls with the same seconds give equal timestamps, so the number alone decides whether a
// lookup matches.
sqlc::DbTimestamp At(int seconds) {
    sqlc::DbTimestamp t;
    t.Valid = true;
    t.Time += std::chrono::seconds(seconds);
    return t;
}

TEST(PageCache, AnotherUpdatedAtIsAMissAndReplacesTheEntry) {
    PageCache cache(1000, 4);
    const auto a = Data(100);
    cache.Insert(1, At(1), a);
    EXPECT_EQ(cache.Find(1, At(1)), a);
    EXPECT_EQ(cache.Find(1, At(2)), nullptr);
    EXPECT_EQ(cache.Find(2, At(1)), nullptr);
    cache.Insert(1, At(2), Data(300));
    EXPECT_EQ(cache.Find(1, At(1)), nullptr);
    EXPECT_NE(cache.Find(1, At(2)), nullptr);
    // 300 and not 400: replacing the entry also gave back the 100 bytes of the old one.
    EXPECT_EQ(cache.Bytes(), 300u);
}

TEST(PageCache, TheLeastRecentlyUsedLeavesFirstAcrossShards) {
    for (std::size_t shards : {1u, 4u}) {
        SCOPED_TRACE(shards);
        PageCache cache(1000, shards);
        // Four entries of 250 fill the bound of 1000 exactly, so nothing may leave yet.
        for (int id = 1; id <= 4; ++id) cache.Insert(id, At(0), Data(250));
        EXPECT_EQ(cache.Bytes(), 1000u);
        ASSERT_NE(cache.Find(1, At(0)), nullptr);  // 1 is now the most recent in its shard
        // The fifth entry needs 250 bytes, so exactly one of the first four has to go, whichever
        // shard it sits in.
        cache.Insert(5, At(0), Data(250));
        EXPECT_LE(cache.Bytes(), 1000u);
        EXPECT_NE(cache.Find(5, At(0)), nullptr);
        int kept = 0;
        for (int id = 1; id <= 4; ++id) kept += cache.Find(id, At(0)) != nullptr;
        EXPECT_EQ(kept, 3);
        if (shards == 1) {
            EXPECT_EQ(cache.Find(2, At(0)), nullptr);  // the oldest, untouched since
        }
    }
}

TEST(PageCache, AnEntryLargerThanTheCacheIsNotKept) {
    PageCache cache(1000, 2);
    cache.Insert(1, At(0), Data(400));
    cache.Insert(2, At(0), Data(1001));
    EXPECT_EQ(cache.Find(2, At(0)), nullptr);
    EXPECT_NE(cache.Find(1, At(0)), nullptr);
    // With a bound of zero even a single byte is too large to keep.
    PageCache none(0);
    none.Insert(1, At(0), Data(1));
    EXPECT_EQ(none.Find(1, At(0)), nullptr);
}

TEST(PageCache, ApproxBytesGrowsWithTheData) {
    const nlohmann::json small = {{"a", 1}};
    nlohmann::json big = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) big.push_back({{"name", std::string(100, 'x')}, {"n", i}});
    // The names alone hold 1000 times 100 characters, so the estimate has to count string contents
    // and not just the nodes.
    EXPECT_GT(ApproxBytes(big), 1000u * 100u);
    EXPECT_LT(ApproxBytes(small), 200u);
}

}  // namespace
}  // namespace showdial::show
