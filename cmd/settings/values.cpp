/*
 * Turns a setting's text into a time span, falling back to a default with one warning when the
 * text cannot be used; the warning shows that default in the notation a setting would use.
 */
#include "cmd/settings/values.hpp"

#include "platform/log/log.hpp"
#include "platform/timefmt/duration.hpp"

namespace showdial::settings {

void LogInvalid(std::string_view name, std::string_view value, std::string_view fallback) {
    platform::log::Warn("invalid setting, using the default",
                        {{"name", name}, {"value", value}, {"default", fallback}});
}

// Takes the largest unit that divides the count without remainder, so nothing is rounded:
// 1,500,000,000 ns is not whole seconds and becomes 1500ms, while zero becomes 0s.
std::string DurationText(std::chrono::nanoseconds span) {
    using namespace std::chrono;
    const auto n = span.count();
    if (n % nanoseconds(1s).count() == 0) return std::to_string(duration_cast<seconds>(span).count()) + "s";
    if (n % nanoseconds(1ms).count() == 0) return std::to_string(duration_cast<milliseconds>(span).count()) + "ms";
    if (n % nanoseconds(1us).count() == 0) return std::to_string(duration_cast<microseconds>(span).count()) + "us";
    return std::to_string(n) + "ns";
}

std::chrono::nanoseconds Duration(const Lookup& lookup, std::string_view name, std::chrono::nanoseconds fallback,
                                  std::chrono::nanoseconds least, std::string_view shown) {
    const std::string text = lookup(name);
    if (text.empty()) return fallback;
    const auto parsed = platform::timefmt::ParseDuration(text);
    // Only the parsed text is held to the least value; the fallback is returned as given.
    if (parsed && *parsed >= least) return *parsed;
    LogInvalid(name, text, shown.empty() ? DurationText(fallback) : std::string(shown));
    return fallback;
}

}  // namespace showdial::settings
