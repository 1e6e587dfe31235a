// Reading one setting's text as a value. Every reader here treats an unset or empty setting as
// "keep the default" and a text that does not read, or reads below its least value, the same way:
// the default is kept and one line says so, in the one shape every setting shares:
//
//   WARN invalid setting, using the default name=CRAWL_MAX_SEASONS value=many default=200
#pragma once

#include <charconv>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/settings/lookup.hpp"

namespace showdial::settings {

using platform::settings::Lookup;

// LogInvalid writes the one line of a setting whose text was not used.
void LogInvalid(std::string_view name, std::string_view value, std::string_view fallback);

// DurationText writes a span the way a setting would give it: whole seconds as "120s", else whole
// milliseconds, microseconds or nanoseconds ("1500ms").
std::string DurationText(std::chrono::nanoseconds span);

// Count reads a whole decimal number (digits only, no sign for an unsigned T) of at least `least`.
template <class T>
T Count(const Lookup& lookup, std::string_view name, T fallback, T least) {
    const std::string text = lookup(name);
    if (text.empty()) return fallback;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value >= least) return value;
    LogInvalid(name, text, std::to_string(fallback));
    return fallback;
}

// Duration reads a duration ("90s", "1h30m") of at least `least`. The line names the default as
// `shown`, or as DurationText(fallback) when `shown` is empty.
std::chrono::nanoseconds Duration(const Lookup& lookup, std::string_view name, std::chrono::nanoseconds fallback,
                                  std::chrono::nanoseconds least, std::string_view shown = {});

}  // namespace showdial::settings
