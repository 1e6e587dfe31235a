// Reading the daily files' rows and writing COPY rows. The files are tab-separated with no quoting
// at all (a title may hold '"', which a CSV reader would eat) and "\N" for a null; COPY's text
// format uses the same null marker but gives backslash, tab and line breaks a meaning, so field
// text is escaped on the way out.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace showdial::datasets {

inline constexpr std::string_view kNull = "\\N";

// SplitFields cuts line at tabs into out (at most out.size() fields; the last one keeps any
// further tabs) and returns how many fields it found.
std::size_t SplitFields(std::string_view line, std::span<std::string_view> out);

// TconstNumber reads "tt" followed by decimal digits into its number; nullopt for anything else
// (a header, a damaged row, a number beyond 32 bits).
std::optional<std::uint32_t> TconstNumber(std::string_view field);

// ParseInt reads a whole field as a decimal int32; nullopt for "\N" or anything that is not one.
inline std::optional<std::int32_t> ParseInt(std::string_view field) {
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    if (ec != std::errc() || end != field.data() + field.size() || field.empty()) return std::nullopt;
    return v;
}

// AppendCopyText writes field as one COPY text-format value: "\N" stays the null marker,
// backslash, tab, line feed and carriage return are escaped, and a byte that is not UTF-8 (or a
// NUL) becomes U+FFFD, since one such byte would fail the whole COPY.
void AppendCopyText(std::string& out, std::string_view field);

// AppendCopyInt writes a number, or the null marker for nullopt.
void AppendCopyInt(std::string& out, std::optional<std::int32_t> value);

// AppendCopyFloat writes a rating as its shortest round-trip decimal, or the null marker.
void AppendCopyFloat(std::string& out, std::optional<float> value);

}  // namespace showdial::datasets
