/*
 * Cuts a line of a tab-separated file into fields and writes values back as COPY text. SplitFields
 * copies nothing: its views point into the caller's line and die with that buffer. The Append
 * functions add to the end of out without any separator, so the caller must write the tabs and
 * line feeds between values.
 */
#include "internal/datasets/tsv.hpp"

#include <cstring>

#include "platform/unicode/unicode.hpp"

namespace showdial::datasets {

std::size_t SplitFields(std::string_view line, std::span<std::string_view> out) {
    if (out.empty()) return 0;
    std::size_t n = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    // Stops one slot early so that the last slot can take the rest: two slots turn "a\tb\tc" into
    // "a" and "b\tc". An empty line still yields one empty field.
    while (n + 1 < out.size()) {
        const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(end - p));
        if (!tab) break;
        const char* t = static_cast<const char*>(tab);
        out[n++] = std::string_view(p, static_cast<std::size_t>(t - p));
        p = t + 1;
    }
    out[n++] = std::string_view(p, static_cast<std::size_t>(end - p));
    return n;
}

std::optional<std::uint32_t> TconstNumber(std::string_view field) {
    // The minimum of three characters guarantees that *first below has something to read.
    if (field.size() < 3 || field[0] != 't' || field[1] != 't') return std::nullopt;
    std::uint32_t v = 0;
    const char* first = field.data() + 2;
    const char* last = field.data() + field.size();
    auto [end, ec] = std::from_chars(first, last, v);
    // end != last refuses trailing text such as "tt12x"; ec refuses a number that does not fit,
    // such as "tt99999999999".
    if (ec != std::errc() || end != last || *first == '+' || *first == '-') return std::nullopt;
    return v;
}

void AppendCopyText(std::string& out, std::string_view field) {
    // Only a field that is exactly the marker is a null. "\Nope" goes through the loop and has its
    // backslash doubled.
    if (field == kNull) {
        out.append(kNull);
        return;
    }
    // start is the first byte not yet copied, so plain runs are appended whole. For "a", tab, "b"
    // the loop appends "a" and the escape at i = 1, sets start to 2, and the final append adds
    // "b".
    std::size_t start = 0;
    for (std::size_t i = 0; i < field.size();) {
        const auto c = static_cast<unsigned char>(field[i]);
        const char* esc = nullptr;
        std::size_t width = 1;
        if (c >= 0x80) {
            const auto rune = platform::unicode::DecodeRune(field, i);
            // A valid sequence stays in the pending run. An invalid one is replaced one byte at a
            // time, and decoding resumes at the next byte.
            if (rune.code >= 0) {
                i += rune.size;
                continue;
            }
            esc = "\xEF\xBF\xBD";  // U+FFFD: the server refuses a text that is not UTF-8
        } else {
            switch (c) {
                case '\\':
                    esc = "\\\\";
                    break;
                case '\t':
                    esc = "\\t";
                    break;
                case '\n':
                    esc = "\\n";
                    break;
                case '\r':
                    esc = "\\r";
                    break;
                case '\0':
                    esc = "\xEF\xBF\xBD";
                    break;  // nor may a text hold NUL
                default:
                    ++i;
                    continue;
            }
        }
        out.append(field.substr(start, i - start));
        out.append(esc);
        i += width;
        start = i;
    }
    out.append(field.substr(start));
}

void AppendCopyInt(std::string& out, std::optional<std::int32_t> value) {
    if (!value) {
        out.append(kNull);
        return;
    }
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *value);
    out.append(buf, end);
}

void AppendCopyFloat(std::string& out, std::optional<float> value) {
    if (!value) {
        out.append(kNull);
        return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *value);
    out.append(buf, end);
}

}  // namespace showdial::datasets
