/*
 * Checks that the index finds page data only under the right show and `updated_at` and only while
 * someone else holds it, and that erasing, clearing and replacing entries take effect.
 */
#include "internal/show/held_pages.hpp"

#include <gtest/gtest.h>

namespace showdial::show {
namespace {

// Equal seconds give equal timestamps, so separate calls can stand for the same `updated_at`.
sqlc::DbTimestamp At(int seconds) {
    sqlc::DbTimestamp t;
    t.Valid = true;
    t.Time += std::chrono::seconds(seconds);
    return t;
}

TEST(HeldPages, DataIsFoundWhileHeldAndAtItsUpdatedAtOnly) {
    HeldPages held;
    auto data = std::make_shared<const PageData>();
    held.Put(7, At(1), data);
    EXPECT_EQ(held.Find(7, At(1)), data);
    EXPECT_EQ(held.Find(7, At(2)), nullptr) << "another updated_at is other data";
    EXPECT_EQ(held.Find(8, At(1)), nullptr);
    // Drops the only owner; the entry itself stays in the map, but its weak pointer now locks to
    // null.
    data.reset();
    EXPECT_EQ(held.Find(7, At(1)), nullptr) << "nothing is kept alive by the index";
}

TEST(HeldPages, ErasedAndClearedDataIsNoLongerFound) {
    HeldPages held;
    auto a = std::make_shared<const PageData>();
    auto b = std::make_shared<const PageData>();
    held.Put(1, At(1), a);
    held.Put(2, At(1), b);
    held.Erase(1);
    EXPECT_EQ(held.Find(1, At(1)), nullptr);
    EXPECT_EQ(held.Find(2, At(1)), b);
    held.Clear();
    EXPECT_EQ(held.Find(2, At(1)), nullptr);
    // Only `b` itself is counted, as weak pointers add nothing to use_count.
    EXPECT_EQ(b.use_count(), 1) << "the holders keep their data";
}

TEST(HeldPages, ANewerPutReplacesTheShowsEntry) {
    HeldPages held;
    auto old = std::make_shared<const PageData>();
    auto fresh = std::make_shared<const PageData>();
    held.Put(3, At(1), old);
    held.Put(3, At(2), fresh);
    EXPECT_EQ(held.Find(3, At(1)), nullptr);
    EXPECT_EQ(held.Find(3, At(2)), fresh);
}

}  // namespace
}  // namespace showdial::show
