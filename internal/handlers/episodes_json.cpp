// Hand-written rather than built through nlohmann::json: the page encodes the whole list for every
// request, and writing straight into one buffer keeps the key order and escapes exact without an
// intermediate tree or a second pass over dump()'s output.
#include "internal/handlers/episodes_json.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace showdial::handlers {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 0xF];
    out += kHex[(code >> 8) & 0xF];
    out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// ValidSequenceLength returns the length of the well-formed UTF-8 sequence starting at text[i], or
// 0 with `bad` set to the length of its maximal ill-formed prefix (at least 1), which becomes a
// single U+FFFD as the Unicode standard recommends.
std::size_t ValidSequenceLength(std::string_view text, std::size_t i, std::size_t& bad) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead == 0xE0) {
        need = 2, lo = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        need = 2;
    } else if (lead == 0xED) {
        need = 2, hi = 0x9F;
    } else if (lead == 0xF0) {
        need = 3, lo = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        need = 3;
    } else if (lead == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= text.size()) {
            bad = k;
            return 0;
        }
        const auto c = static_cast<unsigned char>(text[i + k]);
        const bool ok = k == 1 ? (c >= lo && c <= hi) : IsContinuation(c);
        if (!ok) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

void AppendInt(std::string& out, std::int64_t value) {
    std::array<char, 24> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), end);
}

// Plain marks the ASCII bytes that are written as they are, so runs of them are copied at once.
constexpr auto kPlain = [] {
    std::array<bool, 128> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80 &&
               kPlain[static_cast<unsigned char>(text[run])]) {
            ++run;
        }
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            if (i == text.size()) break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                    out += "\\u003c";
                    break;
                case '>':
                    out += "\\u003e";
                    break;
                case '&':
                    out += "\\u0026";
                    break;
                default:
                    if (c < 0x20) {
                        AppendUnicodeEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = ValidSequenceLength(text, i, bad);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) end a line inside a script in older engines.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            AppendUnicodeEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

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

}  // namespace showdial::handlers
