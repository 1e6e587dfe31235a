// The process's metrics, in the Prometheus text format (prometheus-cpp's registry and text
// serializer). Two kinds: what is counted as it happens (requests by route and status, their
// latency), held in the registry; and what other parts already count (caches, pool, popularity,
// first sights, the show channel), read when /metrics is asked through the sources added with
// AddSource, so the request path pays nothing for them. Every name starts with showdial_; the
// README lists them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

namespace showdial::service {

// A source appends its families when the metrics are read.
using MetricSource = std::function<void(std::vector<prometheus::MetricFamily>&)>;

// Helpers for sources: one family of one sample per label set.
prometheus::MetricFamily CounterFamily(std::string name, std::string help);
prometheus::MetricFamily GaugeFamily(std::string name, std::string help);
void AddSample(prometheus::MetricFamily& family, double value,
               std::vector<std::pair<std::string, std::string>> labels = {});

class Metrics {
public:
    Metrics();

    // RouteMetrics are one route's request counters (by status) and latency histogram, taken once
    // when the route is registered so that a request finds its own without a lookup.
    class Route {
    public:
        void Observe(int status, std::chrono::steady_clock::duration took);

    private:
        friend class Metrics;
        Route(Metrics& metrics, std::string route);
        Metrics& metrics_;
        std::string route_;
        prometheus::Histogram* latency_;
        // Counters by status, made on first use: a status is 100..599.
        std::array<std::atomic<prometheus::Counter*>, 600> byStatus_{};
    };
    // RouteFor gives the route's metrics; the object lives as long as this one.
    Route& RouteFor(std::string_view route);

    prometheus::Gauge& InFlight() { return *inFlight_; }

    void AddSource(MetricSource source);

    // Text is every family in the text format (version 0.0.4).
    std::string Text() const;

private:
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>* requests_;
    prometheus::Family<prometheus::Histogram>* latency_;
    prometheus::Gauge* inFlight_;
    mutable std::mutex mu_;  // guards routes_, sources_ and the families' Add
    std::vector<std::unique_ptr<Route>> routes_;
    std::vector<MetricSource> sources_;
};

}  // namespace showdial::service
