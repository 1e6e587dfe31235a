/*
 * Converts dates, timestamps and numerics between the server's binary form and the program's own
 * types. Dates and timestamps go both ways by shifting the epoch between 1970 and 2000, with the
 * extreme integers set aside for the infinities. Numerics are only read: ReadNumeric checks the
 * bytes and splits off the header, NumericToText builds the decimal text from the digit groups,
 * and NumericToDouble parses that text.
 */
#include "platform/pg/detail/wire.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace platform::pg::wire {

using namespace std::chrono;

// Valid is not consulted here, so a null has to be handled before the call.
std::int32_t EncodeDate(const DbDate& d) {
    if (d.Infinity > 0) return std::numeric_limits<std::int32_t>::max();
    if (d.Infinity < 0) return std::numeric_limits<std::int32_t>::min();
    // Rounding down rather than toward zero keeps times before 1970 on their own day: 1969-12-31
    // 23:00 is day -1, not 0. The shift then makes 2000-01-02 (day 10958) a 1.
    const auto days = floor<std::chrono::days>(d.Time).time_since_epoch().count();
    return static_cast<std::int32_t>(days - kEpochDays);
}

DbDate DecodeDate(std::int32_t days) {
    DbDate d;
    d.Valid = true;
    if (days == std::numeric_limits<std::int32_t>::max()) {
        d.Infinity = kInfinity;
    } else if (days == std::numeric_limits<std::int32_t>::min()) {
        d.Infinity = kNegativeInfinity;
    } else {
        // Widened to 64 bits before the shift, because a count near the 32-bit maximum would
        // overflow when 10957 is added.
        d.Time = sys_days{std::chrono::days{std::int64_t{days} + kEpochDays}};
    }
    return d;
}

std::int64_t EncodeTimestamp(const DbTimestamp& t) {
    if (t.Infinity > 0) return std::numeric_limits<std::int64_t>::max();
    if (t.Infinity < 0) return std::numeric_limits<std::int64_t>::min();
    return t.Time.time_since_epoch().count() - kEpochMicros;
}

DbTimestamp DecodeTimestamp(std::int64_t micros) {
    DbTimestamp t;
    t.Valid = true;
    if (micros == std::numeric_limits<std::int64_t>::max()) {
        t.Infinity = kInfinity;
    } else if (micros == std::numeric_limits<std::int64_t>::min()) {
        t.Infinity = kNegativeInfinity;
    } else {
        t.Time = TimePoint{microseconds{micros + kEpochMicros}};
    }
    return t;
}

namespace {

// Values of the sign field. The last three stand for values without digits, so both conversions
// answer them before looking at weight or digits.
constexpr std::uint16_t kNumericNeg = 0x4000;
constexpr std::uint16_t kNumericNaN = 0xC000;
constexpr std::uint16_t kNumericPInf = 0xD000;
constexpr std::uint16_t kNumericNInf = 0xF000;

// The value is the sum of Digit(i) * 10000^(weight - i). For example, 12345.678 has digits 1,
// 2345, 6780, weight 1 and dscale 3. The digits view points into the caller's bytes and must not
// outlive them.
struct Numeric {
    std::int16_t weight = 0;
    std::uint16_t sign = 0;
    std::int16_t dscale = 0;
    std::string_view digits;  // base-10000 digits, two bytes each
    int count = 0;
    // Does no bounds check: i must lie in [0, count).
    int Digit(int i) const { return Get16(digits.data() + 2 * i); }
};

platform::Result<Numeric> ReadNumeric(std::string_view b) {
    if (b.size() < 8) return platform::Fail("invalid numeric value");
    Numeric n;
    n.count = Get16(b.data());
    n.weight = static_cast<std::int16_t>(Get16(b.data() + 2));
    n.sign = Get16(b.data() + 4);
    n.dscale = static_cast<std::int16_t>(Get16(b.data() + 6));
    // The length must match exactly, so three digits need 14 bytes. This is what keeps every
    // Digit(i) below count inside the buffer.
    if (b.size() != 8 + 2 * static_cast<std::size_t>(n.count)) return platform::Fail("invalid numeric value");
    n.digits = b.substr(8);
    return n;
}

}  // namespace

platform::Result<double> NumericToDouble(std::string_view bytes) {
    auto n = ReadNumeric(bytes);
    if (!n) return std::unexpected(n.error());
    if (n->sign == kNumericNaN) return std::numeric_limits<double>::quiet_NaN();
    if (n->sign == kNumericPInf) return std::numeric_limits<double>::infinity();
    if (n->sign == kNumericNInf) return -std::numeric_limits<double>::infinity();
    // Going through the decimal text keeps the result correctly rounded.
    auto text = NumericToText(bytes);
    if (!text) return std::unexpected(text.error());
    return std::strtod(text->c_str(), nullptr);
}

platform::Result<std::string> NumericToText(std::string_view bytes) {
    auto n = ReadNumeric(bytes);
    if (!n) return std::unexpected(n.error());
    if (n->sign == kNumericNaN) return std::string("NaN");
    if (n->sign == kNumericPInf) return std::string("Infinity");
    if (n->sign == kNumericNInf) return std::string("-Infinity");
    std::string out;
    if (n->sign == kNumericNeg) out += '-';
    // Integer part: digit groups of weight >= 0.
    if (n->weight < 0) {
        out += '0';
    } else {
        for (int w = 0; w <= n->weight; ++w) {
            // Groups past the last stored digit are zeros: digit 2 with weight 1 prints "2" and
            // then "0000", giving 20000.
            const int d = w < n->count ? n->Digit(w) : 0;
            char buf[8];
            // Only the leading group goes unpadded; later ones need their zeros, or 1 and 23 would
            // read 123 instead of 10023.
            std::snprintf(buf, sizeof buf, w == 0 ? "%d" : "%04d", d);
            out += buf;
        }
    }
    if (n->dscale > 0) {
        out += '.';
        std::string frac;
        // Starts at the first group after the point. With weight -2, w = -1 yields "0000" before
        // digit 0, so a digit of 1234 at dscale 8 gives 0.00001234.
        for (int w = n->weight + 1; static_cast<int>(frac.size()) < n->dscale; ++w) {
            const int d = (w >= 0 && w < n->count) ? n->Digit(w) : 0;
            char buf[8];
            std::snprintf(buf, sizeof buf, "%04d", d);
            frac += buf;
        }
        // Groups come four digits at a time, so the surplus is cut: "6780" at dscale 3 becomes
        // "678".
        frac.resize(static_cast<std::size_t>(n->dscale));
        out += frac;
    }
    return out;
}

std::string FormatDate(const DbDate& d) {
    if (d.Infinity > 0) return "infinity";
    if (d.Infinity < 0) return "-infinity";
    const year_month_day ymd{floor<days>(d.Time)};
    int y = static_cast<int>(ymd.year());
    const bool bc = y <= 0;
    // The calendar has a year 0, which is 1 BC; likewise -43 becomes 44 BC.
    if (bc) y = 1 - y;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%s", y, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), bc ? " BC" : "");
    return buf;
}

}  // namespace platform::pg::wire
