// A show whose data the page cache cannot keep (PAGE_CACHE_BYTES of one byte here) is answered
// from its kept page: asked again and again, its episodes are read once; a change notified by
// another process drops the page and the next request serves the new row.
#include "tests/service/service_support.hpp"

namespace servicetest {
namespace {

using namespace std::chrono_literals;

std::map<std::string, double> Metrics() {
    const auto r = MustFetch("GET", "/metrics");
    EXPECT_EQ(r.status, 200);
    return ParseMetrics(r.body);
}

// Page data read from the database since the server started.
double DataReads() { return Sample(Metrics(), R"(showdial_page_cache_lookups_total{result="miss"})"); }

std::string Title(const std::string& ttid) {
    const auto r = MustFetch("GET", "/tvshow?ttid=" + ttid);
    EXPECT_EQ(r.status, 200);
    const auto start = r.body.find("<title>");
    return start == std::string::npos ? "" : r.body.substr(start + 7, r.body.find("</title>") - start - 7);
}

TEST(KeptPage, AShowTooLargeForThePageCacheIsReadOnceUntilANoticeDropsIt) {
    auto stack = showdial::testing::StartOrAbort({.settings = {{"PAGE_CACHE_BYTES", "1"}}});
    // Records are answered from memory (and pages on the I/O thread) once the channel listens.
    for (int i = 0; i < 250 && Sample(Metrics(), "showdial_show_channel_listening") != 1; ++i)
        std::this_thread::sleep_for(20ms);
    StoreShow(*stack, "tt5400001", "Kept Name");
    // The first stored answer reads the show's data; the kept page answers every one after.
    ASSERT_NE(Title("tt5400001").find("Kept Name"), std::string::npos);
    const double reads = DataReads();
    EXPECT_GE(reads, 1);
    for (int i = 0; i < 5; ++i) EXPECT_NE(Title("tt5400001").find("Kept Name"), std::string::npos);
    auto samples = Metrics();
    EXPECT_EQ(Sample(samples, R"(showdial_page_cache_lookups_total{result="miss"})"), reads);
    EXPECT_EQ(Sample(samples, "showdial_page_cache_bytes"), 0) << "the data is never cached";
    EXPECT_GT(Sample(samples, "showdial_kept_page_bytes"), 0);
    EXPECT_EQ(Sample(samples, "showdial_kept_pages"), 1);

    // A plain UPDATE keeps updated_at: only its notice lets the new name through.
    stack->Exec("begin; update tv_show set name = 'Notified Name' where tt_imdb = 'tt5400001'; "
                "select pg_notify('showdial_show', 'tt5400001'); commit;");
    std::string title = Title("tt5400001");
    for (int i = 0; i < 50 && title.find("Notified Name") == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        title = Title("tt5400001");
    }
    EXPECT_NE(title.find("Notified Name"), std::string::npos);
    EXPECT_EQ(DataReads(), reads + 1);
    for (int i = 0; i < 3; ++i) EXPECT_NE(Title("tt5400001").find("Notified Name"), std::string::npos);
    EXPECT_EQ(DataReads(), reads + 1);
}

}  // namespace
}  // namespace servicetest
