// Owned libpq results and how rows are read from them. Results are requested in binary, so
// reading a column never depends on the server's DateStyle, TimeZone or float settings.
//
// Rows is what Query gives: the whole result is already in memory when Query returns, so a Rows
// holds no connection and the connection goes back to its pool at once. Row is what QueryRow gives:
// Scan reads the first row and ignores the rest.
//
// Error texts follow the usual client's wording: "no rows in result set" and
// "can't scan into dest[%d]: cannot scan NULL into *float64" (with *int32, *string, ... for
// other destinations).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/pg/detail/libpq_fwd.hpp"
#include "platform/pg/types.hpp"

namespace platform::pg {

inline constexpr const char* kNoRows = "no rows in result set";

// IsNoRows reports the error of a one-row query that found no row (code not_found), also when a
// caller wrapped it.
inline bool IsNoRows(const platform::Error& e) { return platform::IsNotFound(e); }

struct ResultDeleter {
    void operator()(PGresult* r) const;
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// CommandTag is the server's completion text, e.g. "UPDATE 2" or "INSERT 0 1".
class CommandTag {
public:
    CommandTag() = default;
    explicit CommandTag(std::string text) : text_(std::move(text)) {}
    const std::string& String() const { return text_; }
    // RowsAffected is the trailing count of the tag, 0 when there is none.
    std::int64_t RowsAffected() const;

private:
    std::string text_;
};

// ScanDest is one destination of Scan. An optional destination reads NULL as nullopt; a DbDate or
// DbTimestamp reads NULL as Valid == false; any other destination fails on NULL.
using ScanDest = std::variant<bool*, std::int16_t*, std::int32_t*, std::int64_t*, float*, double*, std::string*,
                              DbDate*, DbTimestamp*, std::optional<bool>*, std::optional<std::int32_t>*,
                              std::optional<std::int64_t>*, std::optional<double>*, std::optional<std::string>*>;

// ScanRow reads row `row` of `res` into the destinations, one per column in order.
platform::Status ScanRow(const PGresult* res, int row, std::span<const ScanDest> dests);

class Rows {
public:
    Rows() = default;
    explicit Rows(ResultPtr res) : res_(std::move(res)) {}
    Rows(Rows&&) noexcept = default;
    Rows& operator=(Rows&&) noexcept = default;

    // Next moves to the next row; false after the last one or once a Scan failed.
    bool Next();
    template <class... T>
    platform::Status Scan(T*... dest) {
        const std::array<ScanDest, sizeof...(T)> d{ScanDest(dest)...};
        return ScanSpan(d);
    }
    platform::Status ScanSpan(std::span<const ScanDest> dests);
    // Err is the error that ended the iteration early, if any.
    platform::Status Err() const;
    void Close() { res_.reset(); }
    int FieldCount() const;
    // RowCount is the number of rows of the whole result.
    int RowCount() const;
    std::string_view FieldName(int i) const;
    CommandTag Tag() const;

private:
    ResultPtr res_;
    int row_ = -1;
    std::optional<platform::Error> err_;
    std::vector<unsigned> types_;  // column types, read at the first Scan
};

class Row {
public:
    explicit Row(platform::Result<ResultPtr> res) : res_(std::move(res)) {}
    template <class... T>
    platform::Status Scan(T*... dest) {
        const std::array<ScanDest, sizeof...(T)> d{ScanDest(dest)...};
        return ScanSpan(d);
    }
    platform::Status ScanSpan(std::span<const ScanDest> dests);

private:
    platform::Result<ResultPtr> res_;
};

}  // namespace platform::pg
