// The metric sources of the server's parts: see main.cpp's AddMetricSources and the README's
// metrics table.
#include "cmd/metric_sources.hpp"

#include "internal/datasets/last_import.hpp"

namespace showdial {

using service::AddSample;
using service::CounterFamily;
using service::GaugeFamily;

namespace {

// One value of a family with its label pairs. The labels default to none, so a caller can write
// just {D(x)} for a family that has a single unlabelled value.
struct Sample {
    double value;
    std::vector<std::pair<std::string, std::string>> labels = {};
};

// Append adds a family with its samples.
void Append(std::vector<prometheus::MetricFamily>& out, prometheus::MetricFamily family,
            std::initializer_list<Sample> samples) {
    // Samples are added in the order given, and the family must be complete before it is moved
    // into out.
    for (const Sample& s : samples) AddSample(family, s.value, s.labels);
    out.push_back(std::move(family));
}

// Brace initialisation refuses to narrow an integer variable to double, so the counts below need
// this explicit conversion to fit into a Sample. Integers stay exact up to 2^53.
double D(auto v) { return static_cast<double>(v); }

}  // namespace

// Registers callbacks rather than values: each one reads its part's current numbers when it runs
// and appends whole families to out. The shared pointers are captured by copy and keep their
// objects alive, but server is held by reference and channel as a plain pointer, so both must
// outlive the last run of the sources. A null kept, channel or refresher leaves its families out
// instead of reporting zeros.
void AddMetricSources(service::Metrics& metrics, const platform::http::Server& server,
                      std::shared_ptr<show::ShowPages> pages, const show::ShowChannel* channel,
                      std::shared_ptr<platform::pg::Pool> pool, std::shared_ptr<refresh::Refresher> refresher,
                      std::shared_ptr<const handlers::KeptPages> kept) {
    if (kept) {
        metrics.AddSource([kept](std::vector<prometheus::MetricFamily>& out) {
            Append(out, GaugeFamily("showdial_kept_page_bytes", "Bytes of show pages kept whole, with their gzip forms"),
                   {{D(kept->Bytes())}});
            Append(out, GaugeFamily("showdial_kept_pages", "Show pages kept (one per show)"), {{D(kept->Size())}});
        });
    }
    metrics.AddSource([&server](std::vector<prometheus::MetricFamily>& out) {
        // Both families are filled from one snapshot, taken anew at each run.
        const platform::http::ConnectionCounts c = server.Connections();
        Append(out, GaugeFamily("showdial_http_connections_open", "Client connections open now"), {{D(c.open)}});
        // One family with three reasons, so summing over the label gives all the refusals counted
        // here.
        Append(out,
               CounterFamily("showdial_http_connections_refused_total",
                             "Client connections refused (503 and closed, or closed at a stop), by reason"),
               {{D(c.refusedAtCap), {{"reason", "cap"}}},
                {D(c.refusedPerClient), {{"reason", "client_cap"}}},
                {D(c.refusedStopping), {{"reason", "stopping"}}}});
    });
    metrics.AddSource([pages, channel](std::vector<prometheus::MetricFamily>& out) {
        // The counts are fetched once and shared by the families below, so one run does not mix
        // figures from several calls.
        const show::PageCounts c = pages->Counts();
        Append(out,
               CounterFamily("showdial_show_lookups_total", "Stored-show lookups, answered from memory or by the database"),
               {{D(c.lookupHits), {{"result", "hit"}}}, {D(c.lookupMisses), {{"result", "miss"}}}});
        Append(out,
               CounterFamily("showdial_show_outage_answers_total",
                             "Stored shows answered from memory while the database failed"),
               {{D(c.outageServed)}});
        Append(out, GaugeFamily("showdial_show_memory_entries", "Show records kept in memory"), {{D(c.memoryEntries)}});
        Append(out,
               CounterFamily("showdial_page_cache_lookups_total",
                             "Page data found in the cache, held by another request, or read"),
               {{D(c.pageHits), {{"result", "hit"}}},
                {D(c.pageHeld), {{"result", "held"}}},
                {D(c.pageMisses), {{"result", "miss"}}}});
        Append(out, GaugeFamily("showdial_page_cache_bytes", "Estimated bytes held by the page cache"),
               {{D(c.pageCacheBytes)}});
        Append(out, GaugeFamily("showdial_page_data_bytes", "Page data alive: cached, held by requests or reserved"),
               {{D(c.dataBytes)}});
        Append(out, GaugeFamily("showdial_page_data_waiting", "Requests waiting for room for their page data"),
               {{D(c.dataWaiting)}});
        Append(out,
               CounterFamily("showdial_page_data_refused_total",
                             "Requests answered 503: no room for their page data within their deadline"),
               {{D(c.dataRefused)}});
        Append(out, GaugeFamily("showdial_popularity_pending", "Popularity increments counted, not yet written"),
               {{D(c.popularityPending)}});
        Append(out,
               CounterFamily("showdial_popularity_lost_total", "Popularity increments given up (too many shows pending)"),
               {{D(c.popularityLost)}});
        // Built by hand because the number of samples is known only at run time, while Append
        // takes a fixed list.
        auto sights = CounterFamily("showdial_first_sights_total", "First sights by the source that filled "
                                                                   "them (none when none did) and outcome");
        for (const auto& [key, n] : c.firstSights) {
            // The key joins source and outcome with a comma and is split at the first one: "a,b"
            // gives source "a" and outcome "b", and a further comma would stay in the outcome.
            // Without a comma, find returns npos and npos + 1 wraps to 0, so both labels would
            // carry the whole key.
            const std::size_t comma = key.find(',');
            AddSample(sights, static_cast<double>(n), {{"source", key.substr(0, comma)}, {"outcome", key.substr(comma + 1)}});
        }
        out.push_back(std::move(sights));
        // Tested at each run, but on the pointer copied at registration: a channel destroyed later
        // does not become null here.
        if (channel) {
            Append(out, GaugeFamily("showdial_show_channel_listening", "1 while the show channel listens"),
                   {{channel->Listening() ? 1.0 : 0.0}});
            Append(out, CounterFamily("showdial_show_channel_notices_total", "Change notices heard"),
                   {{D(channel->Notices())}});
        }
    });
    metrics.AddSource([pool](std::vector<prometheus::MetricFamily>& out) {
        const platform::pg::PoolStats s = pool->Stats();
        // In use is derived, not counted: with 10 connections of which 4 are idle, the samples are
        // 6 and 4, and together they give the total.
        Append(out, GaugeFamily("showdial_pool_connections", "Database connections of the pool, by state"),
               {{D(s.total - s.idle), {{"state", "in_use"}}}, {D(s.idle), {{"state", "idle"}}}});
        Append(out, GaugeFamily("showdial_pool_max_connections", "The pool's pool_max_conns"), {{D(s.max)}});
        Append(out, CounterFamily("showdial_pool_acquires_total", "Connections borrowed from the pool"),
               {{D(s.acquires)}});
        Append(out, CounterFamily("showdial_pool_waits_total", "Borrows that had to wait for a connection"),
               {{D(s.waits)}});
    });
    // The last import, read from the database when asked (with a short deadline: a scrape must
    // not wait on a database that does not answer).
    metrics.AddSource([pool](std::vector<prometheus::MetricFamily>& out) {
        auto facts = datasets::LastImport(*pool, platform::pg::Context::WithTimeout(std::chrono::seconds(1)));
        // A failed or late read adds nothing, so these families are absent from that answer while
        // the other sources still report theirs.
        if (!facts) return;
        // Without a finish time the timestamp family is left out, since a 0 would read as an
        // import in 1970; the row counts below are reported either way.
        if (facts->finishedAt) {
            Append(out,
                   GaugeFamily("showdial_datasets_last_import_timestamp_seconds",
                               "When the last datasets import finished (Unix time)"),
                   {{D(*facts->finishedAt)}});
        }
        Append(out, GaugeFamily("showdial_datasets_rows", "Rows of the imported datasets' tables (the planner's count)"),
               {{D(facts->series), {{"table", "imdb_series"}}}, {D(facts->episodes), {{"table", "imdb_episodes"}}}});
    });
    if (refresher) {
        metrics.AddSource([refresher](std::vector<prometheus::MetricFamily>& out) {
            const auto counts = refresher->Counts();
            auto f = CounterFamily("showdial_refreshes_total", "Background refreshes of stale shows, by outcome");
            // Matched to the counts by position: counts[0] is labelled "refreshed" and counts[3]
            // "failed". The order must follow that of Counts(), and each count needs a name at its
            // index.
            const char* names[] = {"refreshed", "fresh", "busy", "failed"};
            for (std::size_t i = 0; i < counts.size(); ++i) {
                // Outcomes that have not happened yet are added too, with the value 0, so each
                // label is present from the first run.
                AddSample(f, static_cast<double>(counts[i]), {{"outcome", names[i]}});
            }
            out.push_back(std::move(f));
        });
    }
}

}  // namespace showdial
