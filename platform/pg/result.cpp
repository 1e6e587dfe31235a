/*
 * Turns the binary column values of a PGresult into the caller's C++ variables. Rows and Row find
 * the row, ScanCells wraps each column in a Cell, ScanOne settles NULL, and Assign converts by
 * destination type through ReadInteger, ReadFloat and ReadText. Rows is a cursor: Next must
 * succeed before ScanSpan, and a conversion failure is kept in err_, which ends the iteration. Row
 * reads just the first row and reports a failed query only when it is scanned.
 */
#include "platform/pg/result.hpp"

#include <libpq-fe.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/pg/args.hpp"
#include "platform/pg/detail/wire.hpp"

namespace platform::pg {

// The count is the last word of the command tag: "INSERT 0 5" gives 5 and "UPDATE 3" gives 3. A
// tag with no number at its end, such as "BEGIN" or "CREATE TABLE", gives 0.
std::int64_t CommandTag::RowsAffected() const {
    const auto space = text_.rfind(' ');
    if (space == std::string::npos) return 0;
    std::int64_t n = 0;
    const char* first = text_.data() + space + 1;
    const auto [ptr, ec] = std::from_chars(first, text_.data() + text_.size(), n);
    return (ec == std::errc() && ptr == text_.data() + text_.size()) ? n : 0;
}

namespace {

// A column value as it arrived: binary form, its type, and NULL-ness.
struct Cell {
    unsigned type;
    bool null;
    // Points into the PGresult, so a Cell must not outlive it.
    std::string_view bytes;
};

// Names the destination in error messages. Each name starts with '*', which Assign's range message
// skips with + 1, so "*int16" prints as "int16".
template <class T>
constexpr const char* GoName() {
    if constexpr (std::is_same_v<T, bool>) return "*bool";
    if constexpr (std::is_same_v<T, std::int16_t>) return "*int16";
    if constexpr (std::is_same_v<T, std::int32_t>) return "*int32";
    if constexpr (std::is_same_v<T, std::int64_t>) return "*int64";
    if constexpr (std::is_same_v<T, float>) return "*float32";
    if constexpr (std::is_same_v<T, double>) return "*float64";
    if constexpr (std::is_same_v<T, std::string>) return "*string";
    if constexpr (std::is_same_v<T, DbDate>) return "*DbDate";
    if constexpr (std::is_same_v<T, DbTimestamp>) return "*DbTimestamp";
    return "*unknown";
}

platform::Error CannotScan(unsigned type, const char* into) {
    return platform::Error("cannot scan OID " + std::to_string(type) + " in binary format into " + into);
}

// Widens any integer column to 64 bits; the caller narrows it. The cast to the column's own signed
// type comes first to keep the sign: an int2 of FF FF is -1, not 65535.
platform::Result<std::int64_t> ReadInteger(const Cell& c) {
    switch (c.type) {
        case oid::kInt2:
            if (c.bytes.size() == 2) return static_cast<std::int16_t>(wire::Get16(c.bytes.data()));
            break;
        case oid::kInt4:
            if (c.bytes.size() == 4) return static_cast<std::int32_t>(wire::Get32(c.bytes.data()));
            break;
        case oid::kOid:
            // An OID is unsigned, so it skips the signed cast that int4 gets and large values stay
            // positive.
            if (c.bytes.size() == 4) return std::int64_t{wire::Get32(c.bytes.data())};
            break;
        case oid::kInt8:
            if (c.bytes.size() == 8) return static_cast<std::int64_t>(wire::Get64(c.bytes.data()));
            break;
        default:
            return std::unexpected(CannotScan(c.type, "an integer"));
    }
    // Reached by a known integer type whose value has the wrong size.
    return platform::Fail("invalid length for integer value");
}

platform::Result<double> ReadFloat(const Cell& c) {
    switch (c.type) {
        case oid::kFloat4:
            if (c.bytes.size() != 4) return platform::Fail("invalid length for float4");
            return static_cast<double>(std::bit_cast<float>(wire::Get32(c.bytes.data())));
        case oid::kFloat8:
            if (c.bytes.size() != 8) return platform::Fail("invalid length for float8");
            return std::bit_cast<double>(wire::Get64(c.bytes.data()));
        case oid::kNumeric:
            return wire::NumericToDouble(c.bytes);
        case oid::kInt2:
        case oid::kInt4:
        case oid::kInt8: {
            auto i = ReadInteger(c);
            if (!i) return std::unexpected(i.error());
            // An int8 beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
            return static_cast<double>(*i);
        }
        default:
            return std::unexpected(CannotScan(c.type, "a float"));
    }
}

// For these types the binary form is the text itself, so the bytes can be copied without
// conversion.
bool IsTextual(unsigned type) {
    switch (type) {
        case oid::kText:
        case oid::kVarchar:
        case oid::kBpchar:
        case oid::kName:
        case oid::kUnknownLiteral:
        case 114:  // json
        case 142:  // xml
            return true;
        default:
            return false;
    }
}

// Lets non-text columns be scanned into a string as well. Timestamps are not among them and end in
// the scan error at the bottom.
platform::Result<std::string> ReadText(const Cell& c) {
    if (IsTextual(c.type)) return std::string(c.bytes);
    switch (c.type) {
        case oid::kBool:
            return std::string(c.bytes.size() == 1 && c.bytes[0] ? "true" : "false");
        case oid::kInt2:
        case oid::kInt4:
        case oid::kInt8:
        case oid::kOid: {
            auto i = ReadInteger(c);
            if (!i) return std::unexpected(i.error());
            return std::to_string(*i);
        }
        case oid::kNumeric:
            return wire::NumericToText(c.bytes);
        case oid::kFloat4:
        case oid::kFloat8: {
            auto f = ReadFloat(c);
            if (!f) return std::unexpected(f.error());
            char buf[64];
            // A float4 is narrowed back before printing, so 0.1 prints as "0.1" and not as the
            // longer digits of its double value. The shortest form of a double takes at most 24
            // characters, so the buffer is large enough.
            const auto r = c.type == oid::kFloat4 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(*f))
                                                  : std::to_chars(buf, buf + sizeof buf, *f);
            return std::string(buf, r.ptr);
        }
        case oid::kDate:
            if (c.bytes.size() != 4) return platform::Fail("invalid length for date");
            return wire::FormatDate(wire::DecodeDate(static_cast<std::int32_t>(wire::Get32(c.bytes.data()))));
        case 3802:  // jsonb: a version byte, then the text
            // An empty value has no version byte to skip and becomes a scan error below.
            if (!c.bytes.empty()) return std::string(c.bytes.substr(1));
            break;
        default:
            break;
    }
    return std::unexpected(CannotScan(c.type, "*string"));
}

// Expects a value that is not NULL; both ScanOne overloads see to that first. On failure the
// destination keeps its old value.
template <class T>
platform::Status Assign(const Cell& c, T* dest) {
    // Must come before the integral branch, because bool is an integral type too and would
    // otherwise accept integer columns.
    if constexpr (std::is_same_v<T, bool>) {
        if (c.type != oid::kBool || c.bytes.size() != 1) return std::unexpected(CannotScan(c.type, "*bool"));
        *dest = c.bytes[0] != 0;
    } else if constexpr (std::is_integral_v<T>) {
        auto v = ReadInteger(c);
        if (!v) return std::unexpected(v.error());
        // Stops a silent wrap when the column is wider than the destination: 40000 into an int16
        // fails with "40000 is out of range for int16".
        if (*v < std::numeric_limits<T>::min() || *v > std::numeric_limits<T>::max()) {
            return platform::Fail(std::to_string(*v) + " is out of range for " + std::string(GoName<T>() + 1));
        }
        *dest = static_cast<T>(*v);
    } else if constexpr (std::is_floating_point_v<T>) {
        auto v = ReadFloat(c);
        if (!v) return std::unexpected(v.error());
        *dest = static_cast<T>(*v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (IsTextual(c.type)) {
            dest->assign(c.bytes);  // reuses the destination's buffer
            return {};
        }
        auto v = ReadText(c);
        if (!v) return std::unexpected(v.error());
        *dest = std::move(*v);
    } else if constexpr (std::is_same_v<T, DbDate>) {
        if (c.type == oid::kDate && c.bytes.size() == 4) {
            *dest = wire::DecodeDate(static_cast<std::int32_t>(wire::Get32(c.bytes.data())));
        } else if ((c.type == oid::kTimestamp || c.type == oid::kTimestamptz) && c.bytes.size() == 8) {
            // floor goes to the earlier day also for times before the clock's epoch: one hour
            // before it is day -1, where a plain cast would give day 0.
            const DbTimestamp t = wire::DecodeTimestamp(static_cast<std::int64_t>(wire::Get64(c.bytes.data())));
            *dest = DbDate{std::chrono::floor<std::chrono::days>(t.Time), t.Infinity, true};
        } else {
            return std::unexpected(CannotScan(c.type, "*DbDate"));
        }
    } else if constexpr (std::is_same_v<T, DbTimestamp>) {
        if ((c.type == oid::kTimestamp || c.type == oid::kTimestamptz) && c.bytes.size() == 8) {
            *dest = wire::DecodeTimestamp(static_cast<std::int64_t>(wire::Get64(c.bytes.data())));
        } else if (c.type == oid::kDate && c.bytes.size() == 4) {
            const DbDate d = wire::DecodeDate(static_cast<std::int32_t>(wire::Get32(c.bytes.data())));
            *dest = DbTimestamp{d.Time, d.Infinity, true};
        } else {
            return std::unexpected(CannotScan(c.type, "*DbTimestamp"));
        }
    }
    return {};
}

// Only the two date types can hold a NULL by themselves, as their default value. Other plain
// destinations fail, so a nullable column needs an optional.
template <class T>
platform::Status ScanOne(const Cell& c, T* dest) {
    if (c.null) {
        if constexpr (std::is_same_v<T, DbDate> || std::is_same_v<T, DbTimestamp>) {
            *dest = T{};
            return {};
        } else {
            return platform::Fail(std::string("cannot scan NULL into ") + GoName<T>());
        }
    }
    return Assign(c, dest);
}

// Overload resolution prefers this one for an optional, being more specialised. NULL empties the
// optional, even one of a date type.
template <class T>
platform::Status ScanOne(const Cell& c, std::optional<T>* dest) {
    if (c.null) {
        dest->reset();
        return {};
    }
    // Converted into a local first, so a failure leaves the caller's optional as it was.
    T value{};
    auto s = Assign(c, &value);
    if (!s) return s;
    *dest = std::move(value);
    return {};
}

}  // namespace

namespace {

// Matches columns to destinations by position. The caller must have checked that the counts agree
// and the row exists. When column i fails, the destinations before it have already been written.
platform::Status ScanCells(const PGresult* res, int row, std::span<const unsigned> types,
                           std::span<const ScanDest> dests) {
    for (std::size_t i = 0; i < dests.size(); ++i) {
        const int col = static_cast<int>(i);
        // The length comes from PQgetlength because binary values may contain zero bytes.
        const Cell cell{
            types[i], PQgetisnull(res, row, col) != 0,
            std::string_view(PQgetvalue(res, row, col), static_cast<std::size_t>(PQgetlength(res, row, col)))};
        auto s = std::visit([&](auto* dest) { return ScanOne(cell, dest); }, dests[i]);
        if (!s) return std::unexpected(platform::Wrap("can't scan into dest[" + std::to_string(i) + "]: ", s.error()));
    }
    return {};
}

// Runs before any column is read; with unequal counts the loops would run past the types or the
// columns.
platform::Status CheckFieldCount(int fields, std::size_t dests) {
    if (fields == static_cast<int>(dests)) return {};
    return platform::Fail("number of field descriptions must equal number of destinations, got " +
                          std::to_string(fields) + " and " + std::to_string(dests));
}

}  // namespace

platform::Status ScanRow(const PGresult* res, int row, std::span<const ScanDest> dests) {
    const int fields = PQnfields(res);
    if (auto st = CheckFieldCount(fields, dests.size()); !st) return st;
    std::array<unsigned, 32> small{};
    std::vector<unsigned> large;
    // With more than 32 destinations this span is longer than the array until the lines below
    // repoint it, so nothing may use it before then.
    std::span<unsigned> types(small.data(), dests.size());
    if (dests.size() > small.size()) {
        large.resize(dests.size());
        types = large;
    }
    for (int i = 0; i < fields; ++i) types[static_cast<std::size_t>(i)] = static_cast<unsigned>(PQftype(res, i));
    return ScanCells(res, row, types, dests);
}

bool Rows::Next() {
    if (!res_ || err_) return false;
    if (row_ + 1 >= PQntuples(res_.get())) {
        // Parks the cursor past the last row, so a later ScanSpan is refused instead of reading
        // that row again. With two rows, row_ goes 0, 1, then stays at 2.
        row_ = PQntuples(res_.get());
        return false;
    }
    ++row_;
    return true;
}

platform::Status Rows::ScanSpan(std::span<const ScanDest> dests) {
    // A call at the wrong moment is not stored in err_, so the iteration can still go on.
    if (!res_ || row_ < 0 || row_ >= PQntuples(res_.get())) return platform::Fail("no row to scan: call Next first");
    // The column types are read once per result, not once per row.
    if (types_.empty() && PQnfields(res_.get()) > 0) {
        for (int i = 0; i < PQnfields(res_.get()); ++i) types_.push_back(static_cast<unsigned>(PQftype(res_.get(), i)));
    }
    auto s = CheckFieldCount(static_cast<int>(types_.size()), dests.size());
    if (s) s = ScanCells(res_.get(), row_, types_, dests);
    // Makes Next return false from here on. Since that also means the end of the rows, callers
    // need Err after the loop to tell the two apart.
    if (!s) err_ = s.error();
    return s;
}

platform::Status Rows::Err() const {
    if (err_) return std::unexpected(*err_);
    return {};
}

void ResultDeleter::operator()(PGresult* r) const { PQclear(r); }

int Rows::RowCount() const { return res_ ? PQntuples(res_.get()) : 0; }

int Rows::FieldCount() const { return res_ ? PQnfields(res_.get()) : 0; }

// The view points into the result and lives no longer than it. An index out of range gives an
// empty name, since PQfname returns null for it.
std::string_view Rows::FieldName(int i) const {
    const char* name = res_ ? PQfname(res_.get(), i) : nullptr;
    return name ? std::string_view(name) : std::string_view();
}

CommandTag Rows::Tag() const { return CommandTag(res_ ? PQcmdStatus(res_.get()) : ""); }

// The query's own error comes first, then not_found for an empty result. Rows after the first are
// ignored.
platform::Status Row::ScanSpan(std::span<const ScanDest> dests) {
    if (!res_) return std::unexpected(res_.error());
    if (PQntuples(res_->get()) == 0) return platform::Fail(platform::Code::not_found, kNoRows);
    return ScanRow(res_->get(), 0, dests);
}

}  // namespace platform::pg
