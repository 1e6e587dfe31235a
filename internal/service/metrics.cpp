/*
 * Counts and times answered requests by route and renders them as Prometheus text. RouteFor gives
 * one Route per name, which keeps its histogram and a table of counters by status, so Observe
 * takes mu_ only while a status has no counter stored yet. Text collects the registry's families
 * and passes them through the added sources before serializing; CounterFamily, GaugeFamily and
 * AddSample build families outside the registry.
 */
#include "internal/service/metrics.hpp"

#include <prometheus/text_serializer.h>

#include <sstream>

namespace showdial::service {
namespace {

// From a tenth of a millisecond to ten seconds: a stored page takes well under a millisecond, a
// first sight many seconds.
const prometheus::Histogram::BucketBoundaries& LatencyBuckets() {
    // In seconds, as Observe converts them, and ascending, as the library requires: 3 ms is 0.003
    // and falls in the bucket up to 0.005.
    static const prometheus::Histogram::BucketBoundaries buckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                                    0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                                                    1,      2.5,     5,      10};
    return buckets;
}

prometheus::MetricFamily Family(std::string name, std::string help, prometheus::MetricType type) {
    prometheus::MetricFamily f;
    f.name = std::move(name);
    f.help = std::move(help);
    f.type = type;
    return f;
}

}  // namespace

prometheus::MetricFamily CounterFamily(std::string name, std::string help) {
    return Family(std::move(name), std::move(help), prometheus::MetricType::Counter);
}

prometheus::MetricFamily GaugeFamily(std::string name, std::string help) {
    return Family(std::move(name), std::move(help), prometheus::MetricType::Gauge);
}

// The family's type must be set first, since it picks the field written: a counter's value for
// Counter, the gauge's for every other type.
void AddSample(prometheus::MetricFamily& family, double value, std::vector<std::pair<std::string, std::string>> labels) {
    prometheus::ClientMetric m;
    for (auto& [k, v] : labels) m.label.push_back(prometheus::ClientMetric::Label{std::move(k), std::move(v)});
    if (family.type == prometheus::MetricType::Counter) {
        m.counter.value = value;
    } else {
        m.gauge.value = value;
    }
    family.metric.push_back(std::move(m));
}

Metrics::Metrics() : registry_(std::make_shared<prometheus::Registry>()) {
    requests_ = &prometheus::BuildCounter()
                     .Name("showdial_http_requests_total")
                     .Help("HTTP requests answered, by route and status")
                     .Register(*registry_);
    latency_ = &prometheus::BuildHistogram()
                    .Name("showdial_http_request_duration_seconds")
                    .Help("Time from the handler's start to its answer being ready, by route")
                    .Register(*registry_);
    inFlight_ = &prometheus::BuildGauge()
                     .Name("showdial_http_requests_in_flight")
                     .Help("Requests being handled now")
                     .Register(*registry_)
                     .Add({});
}

Metrics::Route::Route(Metrics& metrics, std::string route)
    : metrics_(metrics), route_(std::move(route)), latency_(&metrics.latency_->Add({{"route", route_}}, LatencyBuckets())) {}

void Metrics::Route::Observe(int status, std::chrono::steady_clock::duration took) {
    latency_->Observe(std::chrono::duration<double>(took).count());
    // Keeps the index within 100 to 599 and the label values few: 0 or 600 is counted as 500.
    if (status < 100 || status >= 600) status = 500;
    prometheus::Counter* counter = byStatus_[status].load(std::memory_order_acquire);
    if (counter == nullptr) {
        const std::lock_guard lock(metrics_.mu_);
        // Two threads may both find the slot empty and come here in turn. Add returns the existing
        // counter for labels it already knows, so both store the same pointer.
        counter = &metrics_.requests_->Add({{"route", route_}, {"status", std::to_string(status)}});
        byStatus_[status].store(counter, std::memory_order_release);
    }
    counter->Increment();
}

Metrics::Route& Metrics::RouteFor(std::string_view route) {
    const std::lock_guard lock(mu_);
    for (const auto& r : routes_) {
        if (r->route_ == route) return *r;
    }
    // Allocated separately so that its address stays put as routes_ grows; RequestGate keeps a
    // pointer to it in each wrapped handler. The constructor runs under mu_ and must not lock it.
    routes_.push_back(std::unique_ptr<Route>(new Route(*this, std::string(route))));
    return *routes_.back();
}

void Metrics::AddSource(MetricSource source) {
    const std::lock_guard lock(mu_);
    sources_.push_back(std::move(source));
}

std::string Metrics::Text() const {
    std::vector<prometheus::MetricFamily> families = registry_->Collect();
    std::vector<MetricSource> sources;
    {
        // The sources are copied under the lock and called after it is released, so a slow one
        // does not hold up Observe, and one that calls back into RouteFor does not deadlock.
        const std::lock_guard lock(mu_);
        sources = sources_;
    }
    for (const MetricSource& source : sources) source(families);
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    return out.str();
}

}  // namespace showdial::service
