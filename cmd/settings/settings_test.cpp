// The settings reader over tables of variables: a valid value lands in its record, a missing one
// leaves the default, and a bad one leaves the default with the one WARN line.
#include "cmd/settings/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmd/settings/values.hpp"

#include "cmd/settings/values.hpp"

namespace showdial::settings {
namespace {

using namespace std::chrono_literals;
using Vars = std::map<std::string, std::string>;

// Builds a lookup over a fixed table, so a test never depends on the environment of the machine it
// runs on. The table is moved into the closure, which therefore stays valid after the caller's map
// is gone. A name that is not in the table reads as an empty string, so the readers see it as
// unset.
Lookup Table(Vars vars) {
    return [vars = std::move(vars)](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
    };
}

// Lines splits captured standard error into lines without their time stamps.
std::vector<std::string> Lines(const std::string& raw) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = raw.find('\n', start);
        // When the last line has no newline, end is npos and the count is huge; substr clips it to
        // the end of the text.
        const std::string line = raw.substr(start, end - start);
        // The first 20 characters are dropped so that the text starts at the level, as in "WARN
        // invalid setting". A line of 20 characters or fewer is kept whole, so unexpected short
        // output still shows up in a failure.
        out.push_back(line.size() > 20 ? line.substr(20) : line);
        start = end == std::string::npos ? raw.size() : end + 1;
    }
    return out;
}

// Read reads every record of the server from vars, the log lines it writes into lines.
Server Read(const Vars& vars, std::vector<std::string>& lines) {
    basekit::app::App base;
    // A value that appears in no table, so a test can tell that the data source came from the
    // toolkit's record and not from the lookup.
    base.Database.DataSource = "postgres://toolkit";
    // The capture has to start before ReadServer, which logs while it reads, and must be ended by
    // GetCapturedStderr before another one starts: the test library allows one capture of a stream
    // at a time.
    testing::internal::CaptureStderr();
    Server server = ReadServer(base, Table(vars));
    lines = Lines(testing::internal::GetCapturedStderr());
    return server;
}

// Durations are compared as text in nanoseconds, so fields of different units share one form: 90s
// and 1m30s both read "90000000000ns".
std::string Ns(std::chrono::nanoseconds d) { return std::to_string(d.count()) + "ns"; }

// One setting, one value: what its record field reads, and the line the read writes ("" none).
struct Case {
    // The one variable set for the case; the rest of the table stays empty.
    std::string name;
    std::string value;
    // Picks the field under test out of the finished record and turns it into text, so that
    // counts, durations and switches fit in one table.
    std::function<std::string(const Server&)> field;
    std::string want;
    // Compared as the start of the logged line, not as the whole of it.
    std::string line;
};

// Spells out the WARN line for a refused value. The fallback is passed as text because the line
// does not always show the field's value: DATASETS_EVERY shows "off" for a zero duration, and
// METRICS shows "true".
std::string Bad(const std::string& name, const std::string& value, const std::string& fallback) {
    return "WARN invalid setting, using the default name=" + name + " value=" + value + " default=" + fallback;
}

// Runs the whole server reader once per case with a single variable set, then checks both the
// field and the log. This proves that the value passes through ReadServer into the final record,
// not merely that its own reader parses it.
TEST(ReadServer, ValidMissingAndBadValues) {
    // These pickers go through the shared app record, because the crawl's budget is kept with the
    // sources and not directly in Server.
    const auto seasons = [](const Server& s) { return std::to_string(s.app->Sources.budget.maxSeasons); };
    const auto episodes = [](const Server& s) { return std::to_string(s.app->Sources.budget.maxEpisodes); };
    const auto crawlTime = [](const Server& s) { return Ns(s.app->Sources.budget.maxTime); };
    const auto head = [](const Server& s) { return Ns(s.http.headTimeout); };
    const auto idle = [](const Server& s) { return Ns(s.http.idleTimeout); };
    const auto write = [](const Server& s) { return Ns(s.http.writeTimeout); };
    const auto perClient = [](const Server& s) { return std::to_string(s.http.maxConnsPerClient); };
    const auto ioThreads = [](const Server& s) { return std::to_string(s.http.ioThreads); };
    const auto address = [](const Server& s) { return s.httpAddress; };
    const auto dbTimeout = [](const Server& s) { return Ns(s.page.dbTimeout); };
    const auto firstSights = [](const Server& s) { return std::to_string(s.page.firstSightLimit); };
    const auto cacheBytes = [](const Server& s) { return std::to_string(s.page.cacheBytes); };
    const auto dataBytes = [](const Server& s) { return std::to_string(s.page.dataBytes); };
    const auto keptBytes = [](const Server& s) { return std::to_string(s.keptPageBytes); };
    const auto every = [](const Server& s) { return Ns(s.datasetsEvery); };
    const auto flush = [](const Server& s) { return Ns(s.page.popularityFlush); };
    const auto memory = [](const Server& s) { return std::to_string(s.page.showMemoryEntries); };
    const auto grace = [](const Server& s) { return Ns(s.service.shutdownGrace); };
    // A switch reads as "on" or "off", so a failure does not show a bare 0 or 1.
    const auto metrics = [](const Server& s) { return std::string(s.service.metrics ? "on" : "off"); };
    const auto refresh = [](const Server& s) { return Ns(s.refresh.after); };
    // For most settings the cases cover a good value, an empty one and one that does not read. The
    // defaults are written out as literals, so changing one in its record means changing it here
    // too: 67108864, for instance, is the 64u << 20 of keptPageBytes. Zero deserves care, since it
    // is a valid value for some settings (PAGE_CACHE_BYTES, SHUTDOWN_GRACE) and a refused one for
    // others (FIRST_SIGHT_LIMIT, DB_REQUEST_TIMEOUT).
    const std::vector<Case> cases = {
        {"CRAWL_MAX_SEASONS", "3", seasons, "3", ""},
        {"CRAWL_MAX_SEASONS", "", seasons, "200", ""},
        {"CRAWL_MAX_SEASONS", "many", seasons, "200", Bad("CRAWL_MAX_SEASONS", "many", "200")},
        {"CRAWL_MAX_SEASONS", "0", seasons, "200", Bad("CRAWL_MAX_SEASONS", "0", "200")},
        {"CRAWL_MAX_SEASONS", "12x", seasons, "200", Bad("CRAWL_MAX_SEASONS", "12x", "200")},
        {"CRAWL_MAX_EPISODES", "40", episodes, "40", ""},
        {"CRAWL_MAX_EPISODES", "-5", episodes, "10000", Bad("CRAWL_MAX_EPISODES", "-5", "10000")},
        {"CRAWL_MAX_TIME", "1m30s", crawlTime, Ns(90s), ""},
        {"CRAWL_MAX_TIME", "1500us", crawlTime, Ns(1ms), ""},
        {"CRAWL_MAX_TIME", "soon", crawlTime, Ns(120s), Bad("CRAWL_MAX_TIME", "soon", "120s")},
        {"CRAWL_MAX_TIME", "-1s", crawlTime, Ns(120s), Bad("CRAWL_MAX_TIME", "-1s", "120s")},
        {"CRAWL_MAX_TIME", "10us", crawlTime, Ns(120s), Bad("CRAWL_MAX_TIME", "10us", "120s")},
        {"HTTP_HEAD_TIMEOUT", "2s", head, Ns(2s), ""},
        {"HTTP_HEAD_TIMEOUT", "", head, Ns(10s), ""},
        {"HTTP_HEAD_TIMEOUT", "5", head, Ns(10s), Bad("HTTP_HEAD_TIMEOUT", "5", "10s")},
        {"HTTP_IDLE_TIMEOUT", "1m30s", idle, Ns(90s), ""},
        {"HTTP_IDLE_TIMEOUT", "0s", idle, Ns(60s), Bad("HTTP_IDLE_TIMEOUT", "0s", "60s")},
        {"HTTP_WRITE_TIMEOUT", "500ms", write, Ns(500ms), ""},
        {"HTTP_WRITE_TIMEOUT", "-1s", write, Ns(30s), Bad("HTTP_WRITE_TIMEOUT", "-1s", "30s")},
        {"HTTP_MAX_CONNS_PER_CLIENT", "0", perClient, "0", ""},
        {"HTTP_MAX_CONNS_PER_CLIENT", "1000", perClient, "1000", ""},
        {"HTTP_MAX_CONNS_PER_CLIENT", "many", perClient, "256", Bad("HTTP_MAX_CONNS_PER_CLIENT", "many", "256")},
        {"HTTP_MAX_CONNS_PER_CLIENT", "-3", perClient, "256", Bad("HTTP_MAX_CONNS_PER_CLIENT", "-3", "256")},
        {"HTTP_IO_THREADS", "", ioThreads, "0", ""},
        {"HTTP_IO_THREADS", "3", ioThreads, "3", ""},
        {"HTTP_IO_THREADS", "all", ioThreads, "0", Bad("HTTP_IO_THREADS", "all", "0")},
        {"HTTP_ADDR", "", address, ":8080", ""},
        {"HTTP_ADDR", "127.0.0.1:8081", address, "127.0.0.1:8081", ""},
        {"HTTP_ADDR", ":9000", address, ":9000", ""},
        {"HTTP_ADDR", "[::1]:8080", address, "[::1]:8080", ""},
        {"HTTP_ADDR", "8080", address, ":8080", Bad("HTTP_ADDR", "8080", ":8080")},
        {"HTTP_ADDR", "localhost:8080", address, ":8080", Bad("HTTP_ADDR", "localhost:8080", ":8080")},
        {"HTTP_ADDR", ":99999", address, ":8080", Bad("HTTP_ADDR", ":99999", ":8080")},
        {"DB_REQUEST_TIMEOUT", "1500ms", dbTimeout, Ns(1500ms), ""},
        {"DB_REQUEST_TIMEOUT", "10us", dbTimeout, Ns(1ms), ""},
        {"DB_REQUEST_TIMEOUT", "", dbTimeout, Ns(5s), ""},
        {"DB_REQUEST_TIMEOUT", "soon", dbTimeout, Ns(5s), Bad("DB_REQUEST_TIMEOUT", "soon", "5s")},
        {"DB_REQUEST_TIMEOUT", "0", dbTimeout, Ns(5s), Bad("DB_REQUEST_TIMEOUT", "0", "5s")},
        {"FIRST_SIGHT_LIMIT", "4", firstSights, "4", ""},
        {"FIRST_SIGHT_LIMIT", "0", firstSights, "16", Bad("FIRST_SIGHT_LIMIT", "0", "16")},
        {"PAGE_CACHE_BYTES", "0", cacheBytes, "0", ""},
        {"PAGE_CACHE_BYTES", "1048576", cacheBytes, "1048576", ""},
        {"PAGE_CACHE_BYTES", "64M", cacheBytes, "67108864", Bad("PAGE_CACHE_BYTES", "64M", "67108864")},
        {"KEPT_PAGE_BYTES", "", keptBytes, "67108864", ""},
        {"KEPT_PAGE_BYTES", "0", keptBytes, "0", ""},
        {"KEPT_PAGE_BYTES", "1048576", keptBytes, "1048576", ""},
        {"KEPT_PAGE_BYTES", "some", keptBytes, "67108864", Bad("KEPT_PAGE_BYTES", "some", "67108864")},
        {"PAGE_DATA_BYTES", "", dataBytes, "0", ""},
        {"PAGE_DATA_BYTES", "268435456", dataBytes, "268435456", ""},
        {"PAGE_DATA_BYTES", "lots", dataBytes, "0", Bad("PAGE_DATA_BYTES", "lots", "0")},
        {"POPULARITY_FLUSH", "", flush, Ns(1s), ""},
        {"POPULARITY_FLUSH", "250ms", flush, Ns(250ms), ""},
        {"POPULARITY_FLUSH", "0", flush, Ns(0s), ""},
        {"POPULARITY_FLUSH", "often", flush, Ns(1s), Bad("POPULARITY_FLUSH", "often", "1s")},
        {"SHOW_MEMORY_ENTRIES", "0", memory, "0", ""},
        {"SHOW_MEMORY_ENTRIES", "5000", memory, "5000", ""},
        {"SHOW_MEMORY_ENTRIES", "lots", memory, "100000", Bad("SHOW_MEMORY_ENTRIES", "lots", "100000")},
        {"SHUTDOWN_GRACE", "", grace, Ns(10s), ""},
        {"SHUTDOWN_GRACE", "30s", grace, Ns(30s), ""},
        {"SHUTDOWN_GRACE", "0", grace, Ns(0s), ""},
        {"SHUTDOWN_GRACE", "-1s", grace, Ns(10s), Bad("SHUTDOWN_GRACE", "-1s", "10s")},
        {"METRICS", "", metrics, "on", ""},
        {"METRICS", "false", metrics, "off", ""},
        {"METRICS", "true", metrics, "on", ""},
        {"METRICS", "no", metrics, "on", Bad("METRICS", "no", "true")},
        {"DATASETS_EVERY", "24h", every, Ns(24h), ""},
        {"DATASETS_EVERY", "", every, Ns(0s), ""},
        {"DATASETS_EVERY", "soon", every, Ns(0s), Bad("DATASETS_EVERY", "soon", "off")},
        {"DATASETS_EVERY", "0", every, Ns(0s), Bad("DATASETS_EVERY", "0", "off")},
        {"DATASETS_EVERY", "-1h", every, Ns(0s), Bad("DATASETS_EVERY", "-1h", "off")},
        // REFRESH_AFTER is the refresher's own rule: "0" is off, and so is a value that does not read.
        {"REFRESH_AFTER", "", refresh, Ns(168h), ""},
        {"REFRESH_AFTER", "90m", refresh, Ns(90min), ""},
        {"REFRESH_AFTER", "0", refresh, Ns(0s), ""},
        {"REFRESH_AFTER", "soon", refresh, Ns(0s), "ERROR refreshing is off error=\"invalid REFRESH_AFTER: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        // The other settings are unset here and must stay silent, so any line captured belongs to
        // this case's variable.
        const Server server = Read({{c.name, c.value}}, lines);
        const std::string what = c.name + "=" + c.value;
        EXPECT_EQ(c.field(server), c.want) << what;
        // An empty expected line means that nothing at all may be logged, which also holds for a
        // setting given as an empty string.
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << what << ": " << ::testing::PrintToString(lines);
        } else {
            // ASSERT rather than EXPECT, because the next check reads lines[0], which does not
            // exist when nothing was logged. A failure here ends the test, and the cases after it
            // do not run.
            ASSERT_EQ(lines.size(), 1u) << what << ": " << ::testing::PrintToString(lines);
            // A prefix is enough because the REFRESH_AFTER case gives its message only up to the
            // parser's own words, which the table does not repeat.
            EXPECT_TRUE(lines[0].starts_with(c.line)) << what << ": " << lines[0];
        }
    }
}

// Starting with no settings at all must be quiet: a WARN line here would mean that a reader treats
// unset as a bad value.
TEST(ReadServer, UnsetEverywhereIsEveryDefaultWithoutALine) {
    std::vector<std::string> lines;
    const Server s = Read({}, lines);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    // The toolkit's part survives the copy into the extended record.
    EXPECT_EQ(s.app->Database.DataSource, "postgres://toolkit");
    EXPECT_EQ(s.app->Sources.order, (std::vector<std::string>{"pages", "graphql", "datasets"}));
    EXPECT_EQ(s.app->Sources.graphqlUrl, app::kDefaultGraphqlUrl);
    EXPECT_EQ(s.search.suggest.urlTemplate, search::kDefaultSuggestUrl);
    // The table has no DATASOURCE, so ReadImport alone would leave this empty; ReadServer puts the
    // toolkit's value over it.
    EXPECT_EQ(s.datasets.dataSource, "postgres://toolkit");
    EXPECT_EQ(s.datasets.baseUrl, datasets::kDefaultUrl);
    // Compared with a freshly made record instead of a number, so these two checks follow the
    // default if it changes.
    EXPECT_EQ(s.http.headTimeout, platform::http::Config{}.headTimeout);
    EXPECT_EQ(s.page.dbTimeout, show::PageSettings{}.dbTimeout);
}

// Checks the list reader through ReadSources. " graphql , pages,," is cut into "graphql", "pages"
// and an empty piece that is dropped, and the given order is kept. " , " holds blank names alone,
// which counts as no list, so the default order stays.
TEST(ReadSources, TheOrderOfEpisodeSources) {
    const std::vector<std::string> all = {"pages", "graphql", "datasets"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", all},
        {" graphql , pages,,", {"graphql", "pages"}},
        {" , ", all},
        {"datasets", {"datasets"}},
    };
    for (const auto& [text, order] : cases) {
        EXPECT_EQ(ReadSources(Table({{"EPISODE_SOURCES", text}})).order, order) << text;
    }
    // The address is taken over unchanged, trailing slash included.
    EXPECT_EQ(ReadSources(Table({{"GRAPHQL_URL", "http://api.graphql.imdb.com/"}})).graphqlUrl,
              "http://api.graphql.imdb.com/");
}

// Each variable gets a different short text, so two fields swapped in ReadCrawl would fail here;
// with equal texts the swap would pass unseen.
TEST(ReadCrawl, EveryVariableLandsInItsField) {
    const app::CrawlSettings s = ReadCrawl(Table({{"VISIT_URL", "v"},
                                                  {"IMDB_EPISODES_URL", "e"},
                                                  {"TITLE_SELECTOR", "t"},
                                                  {"SEASON_SELECTOR", "s"},
                                                  {"EPISODE_CARD_SELECTOR", "c"},
                                                  {"SEASON_EPISODE_AND_TITLE_SELECTOR", "h"},
                                                  {"RELEASED_DATE_SELECTOR", "r"},
                                                  {"PLOT_SELECTOR", "p"},
                                                  {"STAR_RATING_SELECTOR", "g"},
                                                  {"VOTE_COUNT_SELECTOR", "n"},
                                                  {"CRAWL_USER_AGENT", "ua"},
                                                  {"http_proxy", "http://proxy:1"},
                                                  {"NO_PROXY", "localhost"}}));
    EXPECT_EQ(s.visitUrl, "v");
    EXPECT_EQ(s.episodesUrl, "e");
    EXPECT_EQ(s.titleSelector, "t");
    EXPECT_EQ(s.seasonSelector, "s");
    EXPECT_EQ(s.cards.card, "c");
    EXPECT_EQ(s.cards.heading, "h");
    EXPECT_EQ(s.cards.released, "r");
    EXPECT_EQ(s.cards.plot, "p");
    EXPECT_EQ(s.cards.rating, "g");
    EXPECT_EQ(s.cards.votes, "n");
    EXPECT_EQ(s.userAgent, "ua");
    // The table spells one proxy variable in lower case and the other in capitals, and both have
    // to be found.
    EXPECT_EQ(s.proxy.http, "http://proxy:1");
    // An HTTP proxy alone does not stand in for HTTPS requests.
    EXPECT_EQ(s.proxy.https, "");
    EXPECT_EQ(s.proxy.noProxy, "localhost");
    // ReadCrawl has no variable for the time-out, so this is the record's own default, left
    // untouched.
    EXPECT_EQ(s.timeout, 10s);
}

// The proxies reach every record that makes requests: the crawl, the search and the import.
TEST(ReadServer, TheProxiesAndAddressesReachEveryClient) {
    std::vector<std::string> lines;
    const Server s = Read({{"HTTPS_PROXY", "http://p:1"},
                           {"no_proxy", "localhost"},
                           {"SUGGEST_URL", "http://suggest/%s"},
                           {"DATASETS_URL", "http://files/"}},
                          lines);
    // The crawl and the search each read the proxies for themselves, so both records are checked
    // against the same values.
    for (const platform::crawl::ProxySettings& proxy : {s.app->Crawl.proxy, s.search.suggest.proxy}) {
        EXPECT_EQ(proxy.http, "");
        EXPECT_EQ(proxy.https, "http://p:1");
        EXPECT_EQ(proxy.noProxy, "localhost");
    }
    // The import keeps its proxies under other field names, which ReadImport fills one by one, so
    // it cannot share the loop above.
    EXPECT_EQ(s.datasets.http.httpsProxy, "http://p:1");
    EXPECT_EQ(s.datasets.http.noProxy, "localhost");
    EXPECT_EQ(s.search.suggest.urlTemplate, "http://suggest/%s");
    EXPECT_EQ(s.datasets.baseUrl, "http://files/");
}

// The importing command has no toolkit record: it takes DATASOURCE from the table.
TEST(ReadImport, TheCommandsSettings) {
    // ReadImport is called directly here, since ReadServer would replace the DATASOURCE read from
    // the table.
    const datasets::ImportOptions o = ReadImport(Table({{"DATASOURCE", "host=db"}, {"HTTP_PROXY", "http://p:2"}}));
    EXPECT_EQ(o.dataSource, "host=db");
    EXPECT_EQ(o.baseUrl, datasets::kDefaultUrl);
    EXPECT_EQ(o.http.httpProxy, "http://p:2");
    // An unset DATASOURCE stays empty and gets no default.
    EXPECT_EQ(ReadImport(Table({})).dataSource, "");
}

TEST(ReadPublicURL, AnAddressOrTheDefault) {
    // This local type hides the file's wider Case, as an address needs just the value given and
    // the address expected.
    struct Case {
        std::string value;
        std::string url;
    };
    const Case cases[] = {
        {"", kDefaultPublicURL},
        {"https://showdial.example", "https://showdial.example"},
        {"https://showdial.example/", "https://showdial.example"},
        {"http://10.0.0.2:8080/ratings/", "http://10.0.0.2:8080/ratings"},
        {"showdial.example", kDefaultPublicURL},
        {"ftp://showdial.example", kDefaultPublicURL},
        {"https://", kDefaultPublicURL},
        {"https:///path", kDefaultPublicURL},
        {"https://a.example/\"><script>", kDefaultPublicURL},
        {"https://a.example/?x=1", kDefaultPublicURL},
    };
    for (const Case& c : cases) {
        // Captured anew for each case, so a warning from one address cannot be counted for the
        // next.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadPublicURL(Table({{"PUBLIC_URL", c.value}})), c.url) << c.value;
        const std::string err = testing::internal::GetCapturedStderr();
        const bool warned = err.find("invalid setting, using the default name=PUBLIC_URL") != std::string::npos;
        // A warning is expected exactly when a value was given and the default came back. A new
        // case whose value is the default address itself would not fit this formula: it is valid
        // and logs nothing, yet the formula would expect a warning.
        EXPECT_EQ(warned, !c.value.empty() && c.url == kDefaultPublicURL) << c.value << err;
    }
}

// The text takes the largest unit, from seconds down to nanoseconds, that holds the duration
// without a remainder: 1500ms is not a whole number of seconds and stays in milliseconds. Seconds
// are the top unit, so two minutes read "120s", as in the default shown for CRAWL_MAX_TIME.
TEST(DurationText, WholeUnits) {
    EXPECT_EQ(DurationText(120s), "120s");
    EXPECT_EQ(DurationText(1500ms), "1500ms");
    EXPECT_EQ(DurationText(7us), "7us");
    EXPECT_EQ(DurationText(3ns), "3ns");
    // Zero fits every unit without a remainder and so reads in seconds.
    EXPECT_EQ(DurationText(0s), "0s");
}

}  // namespace
}  // namespace showdial::settings
