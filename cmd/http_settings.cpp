// The HTTP server's settings: see http_settings.hpp.
#include "cmd/http_settings.hpp"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"
#include "platform/timefmt/duration.hpp"

namespace showdial {
namespace {

// Called as "return Invalid(...)" by the readers below, which warns and leaves before the output
// is assigned.
void Invalid(const char* name, std::string_view value) {
    platform::log::Warn("invalid setting, using the default", {{"setting", name}, {"value", value}});
}

void ReadDuration(const Lookup& lookup, const char* name, std::chrono::nanoseconds& out) {
    const char* value = lookup(name);
    if (value == nullptr || *value == '\0') return;
    const auto parsed = platform::timefmt::ParseDuration(value);
    // Zero and negative durations are refused along with unparsable text, so "0s" cannot be used
    // to switch a time-out off.
    if (!parsed || parsed->count() <= 0) return Invalid(name, value);
    out = *parsed;
}

// Unlike the durations, a count may be 0.
void ReadCount(const Lookup& lookup, const char* name, std::size_t& out) {
    const char* value = lookup(name);
    if (value == nullptr || *value == '\0') return;
    const std::string_view text(value);
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be consumed: "12x" parses as 12 but stops at the "x" and is rejected. A
    // minus sign or an overflowing number sets ec instead.
    if (ec != std::errc() || end != text.data() + text.size()) return Invalid(name, value);
    out = n;
}

}  // namespace

// Each field of config doubles as its own default: a reader overwrites it only with a valid value.
platform::http::Config WithHTTPSettings(platform::http::Config config, const Lookup& lookup) {
    ReadDuration(lookup, "HTTP_HEAD_TIMEOUT", config.headTimeout);
    ReadDuration(lookup, "HTTP_IDLE_TIMEOUT", config.idleTimeout);
    ReadDuration(lookup, "HTTP_WRITE_TIMEOUT", config.writeTimeout);
    ReadCount(lookup, "HTTP_MAX_CONNS_PER_CLIENT", config.maxConnsPerClient);
    return config;
}

}  // namespace showdial
