/*
 * Lays environment values over the defaults that a new settings record already holds. Each
 * variable is taken as text, parsed and checked, and its field is written last, so a refused value
 * leaves the default standing and logs one WARN line. Unset and empty read alike and are passed
 * over silently.
 */
#include "cmd/page_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"
#include "platform/timefmt/duration.hpp"

namespace showdial {
namespace {

std::string_view Env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string_view() : std::string_view(v);
}

void Unreadable(const char* name, std::string_view value) {
    platform::log::Warn("invalid setting, using the default", {{"name", name}, {"value", std::string(value)}});
}

template <class T>
void ReadCount(const char* name, T& out, T least) {
    const std::string_view text = Env(name);
    if (text.empty()) return;
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so the end check is what refuses
    // "12x". For an unsigned count "-5" does not parse at all, so it cannot wrap to a huge value.
    if (ec != std::errc() || end != text.data() + text.size() || v < least) return Unreadable(name, text);
    out = v;
}

}  // namespace

show::PageSettings ReadPageSettings() {
    show::PageSettings s;
    if (const std::string_view text = Env("DB_REQUEST_TIMEOUT"); !text.empty()) {
        auto d = platform::timefmt::ParseDuration(text);
        if (d && d->count() > 0) {
            s.dbTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(*d);
            // The cast drops the fraction: "10us" is positive but arrives here as zero.
            if (s.dbTimeout.count() == 0) s.dbTimeout = std::chrono::milliseconds(1);
        } else {
            Unreadable("DB_REQUEST_TIMEOUT", text);
        }
    }
    ReadCount<std::size_t>("FIRST_SIGHT_LIMIT", s.firstSightLimit, 1);
    ReadCount<std::size_t>("PAGE_CACHE_BYTES", s.cacheBytes, 0);
    return s;
}

}  // namespace showdial
