// Nullable date and timestamp values as the database stores them. PostgreSQL's date and timestamp
// types also hold the special values "infinity" and "-infinity", which no point in time can
// represent, so each value carries an Infinity flag beside its Time, and a Valid flag that stands
// for SQL NULL in both directions (reading NULL gives Valid == false; writing Valid == false
// sends NULL).
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::pg {

// Microseconds are the server's own resolution for both types.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// Infinity values: 0 a finite Time, 1 the server's "infinity", -1 its "-infinity".
inline constexpr std::int8_t kFinite = 0;
inline constexpr std::int8_t kInfinity = 1;
inline constexpr std::int8_t kNegativeInfinity = -1;

// DbDate is a `date`: Time is midnight UTC of the day.
struct DbDate {
    TimePoint Time{};
    std::int8_t Infinity = kFinite;
    bool Valid = false;

    bool operator==(const DbDate&) const = default;
};

// DbTimestamp is a `timestamp` (without time zone), read as UTC.
struct DbTimestamp {
    TimePoint Time{};
    std::int8_t Infinity = kFinite;
    bool Valid = false;

    bool operator==(const DbTimestamp&) const = default;
};

}  // namespace platform::pg
