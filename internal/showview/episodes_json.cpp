// Hand-written rather than built through nlohmann::json: the page encodes the whole list for every
// request, and writing straight into one buffer keeps the key order and escapes exact without an
// intermediate tree or a second pass over dump()'s output.
#include "internal/showview/episodes_json.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/tmpl/json_string.hpp"

namespace showdial::showview {
namespace {

void AppendInt(std::string& out, std::int64_t value) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), end);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) { platform::tmpl::AppendJSONString(out, text); }

platform::Status AppendFloat32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        const char* name = std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf");
        return platform::Fail(std::string("json: unsupported value: ") + name);
    }
    // The shortest digits come from the scientific form; the plain form is laid out from them,
    // because to_chars' own fixed form writes large integers exactly (123456792) where the
    // shortest round-trip text is 123456790.
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    const std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    const float magnitude = std::fabs(value);
    if (negative) out += '-';
    if (magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f)) {
        // Exponent form as in 1e-7, 1.5e+21: at least one exponent digit, sign always written.
        out += digits[0];
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
        out += '.';
        out.append(digits, static_cast<std::size_t>(exponent) + 1);
    }
    return {};
}

void AppendReleased(std::string& out, const platform::pg::DbDate& date) {
    if (!date.Valid) {
        out += "null";
        return;
    }
    if (date.Infinity != 0) {
        out += date.Infinity > 0 ? "\"infinity\"" : "\"-infinity\"";
        return;
    }
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(date.Time)};
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02u\"", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    out.append(buf, static_cast<std::size_t>(n));
}

platform::Result<std::string> EncodeEpisodes(std::span<const sqlc::Episode> episodes) {
    std::string out;
    out.reserve(64 + episodes.size() * 320);
    out += '[';
    for (std::size_t i = 0; i < episodes.size(); ++i) {
        const sqlc::Episode& e = episodes[i];
        if (i > 0) out += ',';
        out += "{\"id\":";
        AppendInt(out, e.ID);
        out += ",\"tv_show_id\":";
        AppendInt(out, e.TvShowID);
        out += ",\"season\":";
        AppendInt(out, e.Season);
        out += ",\"episode\":";
        AppendInt(out, e.Episode);
        out += ",\"released\":";
        AppendReleased(out, e.Released);
        out += ",\"name\":";
        AppendJSONString(out, e.Name);
        out += ",\"plot\":";
        AppendJSONString(out, e.Plot);
        out += ",\"avg_rating\":";
        if (auto st = AppendFloat32(out, e.AvgRating); !st) return std::unexpected(st.error());
        out += ",\"vote_count\":";
        AppendInt(out, e.VoteCount);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace showdial::showview
