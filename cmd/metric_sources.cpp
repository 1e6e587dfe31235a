// The metric sources of the server's parts: see main.cpp's AddMetricSources and the README's
// metrics table.
#include "cmd/metric_sources.hpp"

#include "internal/datasets/last_import.hpp"

namespace showdial {

using service::AddSample;
using service::CounterFamily;
using service::GaugeFamily;

void AddMetricSources(service::Metrics& metrics, const platform::http::Server& server,
                      std::shared_ptr<show::ShowPages> pages, const show::ShowChannel* channel,
                      std::shared_ptr<platform::pg::Pool> pool, std::shared_ptr<refresh::Refresher> refresher) {
    metrics.AddSource([&server](std::vector<prometheus::MetricFamily>& out) {
        const platform::http::ConnectionCounts c = server.Connections();
        auto open = GaugeFamily("showdial_http_connections_open", "Client connections open now");
        AddSample(open, static_cast<double>(c.open));
        out.push_back(std::move(open));
        auto refused = CounterFamily("showdial_http_connections_refused_total",
                                     "Client connections refused (503 and closed, or closed at a stop), by reason");
        AddSample(refused, static_cast<double>(c.refusedAtCap), {{"reason", "cap"}});
        AddSample(refused, static_cast<double>(c.refusedPerClient), {{"reason", "client_cap"}});
        AddSample(refused, static_cast<double>(c.refusedStopping), {{"reason", "stopping"}});
        out.push_back(std::move(refused));
    });
    metrics.AddSource([pages, channel](std::vector<prometheus::MetricFamily>& out) {
        const show::PageCounts c = pages->Counts();
        auto lookups = CounterFamily("showdial_show_lookups_total",
                                     "Stored-show lookups, answered from memory or by the database");
        AddSample(lookups, static_cast<double>(c.lookupHits), {{"result", "hit"}});
        AddSample(lookups, static_cast<double>(c.lookupMisses), {{"result", "miss"}});
        out.push_back(std::move(lookups));
        auto outage = CounterFamily("showdial_show_outage_answers_total",
                                    "Stored shows answered from memory while the database failed");
        AddSample(outage, static_cast<double>(c.outageServed));
        out.push_back(std::move(outage));
        auto entries = GaugeFamily("showdial_show_memory_entries", "Show records kept in memory");
        AddSample(entries, static_cast<double>(c.memoryEntries));
        out.push_back(std::move(entries));
        auto page = CounterFamily("showdial_page_cache_lookups_total", "Page data found in the cache or read");
        AddSample(page, static_cast<double>(c.pageHits), {{"result", "hit"}});
        AddSample(page, static_cast<double>(c.pageMisses), {{"result", "miss"}});
        out.push_back(std::move(page));
        auto bytes = GaugeFamily("showdial_page_cache_bytes", "Estimated bytes held by the page cache");
        AddSample(bytes, static_cast<double>(c.pageCacheBytes));
        out.push_back(std::move(bytes));
        auto pending = GaugeFamily("showdial_popularity_pending", "Popularity increments counted, not yet written");
        AddSample(pending, static_cast<double>(c.popularityPending));
        out.push_back(std::move(pending));
        auto lost = CounterFamily("showdial_popularity_lost_total",
                                  "Popularity increments given up (too many shows pending)");
        AddSample(lost, static_cast<double>(c.popularityLost));
        out.push_back(std::move(lost));
        auto sights = CounterFamily("showdial_first_sights_total", "First sights by the source that filled "
                                                                   "them (none when none did) and outcome");
        for (const auto& [key, n] : c.firstSights) {
            const std::size_t comma = key.find(',');
            AddSample(sights, static_cast<double>(n), {{"source", key.substr(0, comma)}, {"outcome", key.substr(comma + 1)}});
        }
        out.push_back(std::move(sights));
        if (channel) {
            auto listening = GaugeFamily("showdial_show_channel_listening", "1 while the show channel listens");
            AddSample(listening, channel->Listening() ? 1 : 0);
            out.push_back(std::move(listening));
            auto notices = CounterFamily("showdial_show_channel_notices_total", "Change notices heard");
            AddSample(notices, static_cast<double>(channel->Notices()));
            out.push_back(std::move(notices));
        }
    });
    metrics.AddSource([pool](std::vector<prometheus::MetricFamily>& out) {
        const platform::pg::PoolStats s = pool->Stats();
        auto conns = GaugeFamily("showdial_pool_connections", "Database connections of the pool, by state");
        AddSample(conns, s.total - s.idle, {{"state", "in_use"}});
        AddSample(conns, s.idle, {{"state", "idle"}});
        out.push_back(std::move(conns));
        auto max = GaugeFamily("showdial_pool_max_connections", "The pool's pool_max_conns");
        AddSample(max, s.max);
        out.push_back(std::move(max));
        auto acquires = CounterFamily("showdial_pool_acquires_total", "Connections borrowed from the pool");
        AddSample(acquires, static_cast<double>(s.acquires));
        out.push_back(std::move(acquires));
        auto waits = CounterFamily("showdial_pool_waits_total", "Borrows that had to wait for a connection");
        AddSample(waits, static_cast<double>(s.waits));
        out.push_back(std::move(waits));
    });
    // The last import, read from the database when asked (with a short deadline: a scrape must
    // not wait on a database that does not answer).
    metrics.AddSource([pool](std::vector<prometheus::MetricFamily>& out) {
        auto facts = datasets::LastImport(*pool, platform::pg::Context::WithTimeout(std::chrono::seconds(1)));
        if (!facts) return;
        if (facts->finishedAt) {
            auto when = GaugeFamily("showdial_datasets_last_import_timestamp_seconds",
                                    "When the last datasets import finished (Unix time)");
            AddSample(when, *facts->finishedAt);
            out.push_back(std::move(when));
        }
        auto rows = GaugeFamily("showdial_datasets_rows", "Rows of the imported datasets' tables (the planner's count)");
        AddSample(rows, static_cast<double>(facts->series), {{"table", "imdb_series"}});
        AddSample(rows, static_cast<double>(facts->episodes), {{"table", "imdb_episodes"}});
        out.push_back(std::move(rows));
    });
    if (refresher) {
        metrics.AddSource([refresher](std::vector<prometheus::MetricFamily>& out) {
            const auto counts = refresher->Counts();
            auto f = CounterFamily("showdial_refreshes_total", "Background refreshes of stale shows, by outcome");
            const char* names[] = {"refreshed", "fresh", "busy", "failed"};
            for (std::size_t i = 0; i < counts.size(); ++i) {
                AddSample(f, static_cast<double>(counts[i]), {{"outcome", names[i]}});
            }
            out.push_back(std::move(f));
        });
    }
}

}  // namespace showdial
