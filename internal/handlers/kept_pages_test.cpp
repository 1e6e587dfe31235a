// The kept pages' store: found by show and updated_at, bounded by bytes with the least recently
// used out first, dropped per show or whole, and never keeping what a request drew from data read
// before its show was dropped.
#include "internal/handlers/kept_pages.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/show/show_channel.hpp"

namespace showdial::handlers {
namespace {

sqlc::DbTimestamp At(int seconds) {
    sqlc::DbTimestamp t;
    t.Valid = true;
    t.Time += std::chrono::seconds(seconds);
    return t;
}

// Keeps a page of `size` bytes for the show; true when it is then found.
bool KeepPage(KeptPages& kept, const std::string& ttid, std::int32_t id, std::size_t size) {
    const auto page = kept.For(ttid, id, At(0), kept.Generation(ttid));
    kept.Put(ttid, page, KeptPage::Drawn{nullptr, Keep(std::string(size, 'x'))});
    return kept.Find(ttid, id, At(0)) == page;
}

TEST(KeptPages, AnEntryIsFoundForItsShowAtItsUpdatedAtOnly) {
    KeptPages kept(1u << 20);
    ASSERT_TRUE(KeepPage(kept, "tt0000001", 1, 100));
    EXPECT_EQ(kept.Find("tt0000001", 1, At(1)), nullptr) << "another updated_at";
    EXPECT_EQ(kept.Find("tt0000001", 2, At(0)), nullptr) << "another show id";
    EXPECT_EQ(kept.Find("tt0000002", 1, At(0)), nullptr);
    // A newer updated_at replaces the entry.
    const auto newer = kept.For("tt0000001", 1, At(1), kept.Generation("tt0000001"));
    EXPECT_EQ(kept.Find("tt0000001", 1, At(0)), nullptr);
    EXPECT_EQ(kept.Find("tt0000001", 1, At(1)), newer);
    EXPECT_EQ(kept.Size(), 1u);
}

TEST(KeptPages, TheByteBoundDropsTheLeastRecentlyUsed) {
    // One shard: the order of use is the store's whole order.
    constexpr std::size_t kPage = 10000;
    KeptPages kept(3 * kPage + 3000, 1);
    ASSERT_TRUE(KeepPage(kept, "tt0000001", 1, kPage));
    ASSERT_TRUE(KeepPage(kept, "tt0000002", 2, kPage));
    ASSERT_TRUE(KeepPage(kept, "tt0000003", 3, kPage));
    EXPECT_EQ(kept.Size(), 3u);
    ASSERT_NE(kept.Find("tt0000001", 1, At(0)), nullptr);  // the first is now the most recent
    ASSERT_TRUE(KeepPage(kept, "tt0000004", 4, kPage));
    EXPECT_EQ(kept.Find("tt0000002", 2, At(0)), nullptr) << "the least recently used left";
    EXPECT_NE(kept.Find("tt0000001", 1, At(0)), nullptr);
    EXPECT_NE(kept.Find("tt0000003", 3, At(0)), nullptr);
    EXPECT_NE(kept.Find("tt0000004", 4, At(0)), nullptr);
    EXPECT_LE(kept.Bytes(), kept.Capacity());
    EXPECT_GE(kept.Bytes(), 3 * kPage);

    // A page larger than the whole bound is not kept, and takes nothing with it.
    EXPECT_FALSE(KeepPage(kept, "tt0000005", 5, 4 * kPage));
    EXPECT_EQ(kept.Size(), 3u);
}

TEST(KeptPages, AGzipFormMadeLaterIsCounted) {
    KeptPages kept(1u << 20);
    ASSERT_TRUE(KeepPage(kept, "tt0000001", 1, 5000));
    const std::size_t before = kept.Bytes();
    const auto page = kept.Find("tt0000001", 1, At(0));
    auto form = std::make_shared<EncodedForm>();
    form->gzip = std::make_shared<const std::string>(std::string(2000, 'g'));
    page->encoded.Put(form);
    ASSERT_NE(kept.Find("tt0000001", 1, At(0)), nullptr);
    EXPECT_GE(kept.Bytes(), before + 2000);
}

TEST(KeptPages, ADropForgetsTheShowAndWhatWasDrawnBeforeIt) {
    KeptPages kept(1u << 20);
    ASSERT_TRUE(KeepPage(kept, "tt0000001", 1, 100));
    ASSERT_TRUE(KeepPage(kept, "tt0000002", 2, 100));
    const std::uint64_t before = kept.Generation("tt0000002");
    kept.Drop("tt0000001");
    EXPECT_EQ(kept.Find("tt0000001", 1, At(0)), nullptr);
    EXPECT_NE(kept.Find("tt0000002", 2, At(0)), nullptr);

    // Read before a drop: its own entry, never kept, beside the one kept from newer data.
    kept.Drop("tt0000002");
    ASSERT_TRUE(KeepPage(kept, "tt0000002", 2, 100));
    const auto kept2 = kept.Find("tt0000002", 2, At(0));
    const auto own = kept.For("tt0000002", 2, At(0), before);
    EXPECT_NE(own, kept2);
    kept.Put("tt0000002", own, KeptPage::Drawn{nullptr, Keep("stale")});
    EXPECT_EQ(kept.Find("tt0000002", 2, At(0)), kept2);
    EXPECT_EQ(*kept2->Get()->page->html, std::string(100, 'x'));

    kept.Drop(show::kAllShows);
    EXPECT_EQ(kept.Size(), 0u);
    EXPECT_EQ(kept.Bytes(), 0u);
}

}  // namespace
}  // namespace showdial::handlers
