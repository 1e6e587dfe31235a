// Binary wire forms of the server's date, timestamp and numeric types, shared by argument encoding
// and result reading. Dates count days and timestamps microseconds from 2000-01-01; the extreme
// values of each count stand for -infinity and infinity.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/pg/types.hpp"

namespace platform::pg::wire {

// Days and seconds from 1970-01-01 to 2000-01-01.
inline constexpr std::int64_t kEpochDays = 10957;
inline constexpr std::int64_t kEpochMicros = kEpochDays * 86400LL * 1000000LL;

std::int32_t EncodeDate(const DbDate& d);
DbDate DecodeDate(std::int32_t days);
std::int64_t EncodeTimestamp(const DbTimestamp& t);
DbTimestamp DecodeTimestamp(std::int64_t micros);

// Numeric: NaN and the infinities read as the double's own; text is the decimal the server would
// print.
platform::Result<double> NumericToDouble(std::string_view bytes);
platform::Result<std::string> NumericToText(std::string_view bytes);

// FormatDate writes YYYY-MM-DD (with " BC" before year 1), "infinity" or "-infinity".
std::string FormatDate(const DbDate& d);

inline std::uint16_t Get16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}
inline std::uint32_t Get32(const char* p) { return (std::uint32_t{Get16(p)} << 16) | Get16(p + 2); }
inline std::uint64_t Get64(const char* p) { return (std::uint64_t{Get32(p)} << 32) | Get32(p + 4); }

}  // namespace platform::pg::wire
