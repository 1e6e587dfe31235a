// Framing checks of a request head: see framing.hpp.
#include "platform/http/detail/framing.hpp"

#include "platform/http/codec.hpp"

namespace platform::http::detail {
namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Codings collects the comma-separated codings of every Transfer-Encoding line as one list, as
// the lines of a repeated header make one list.
struct Codings {
    std::size_t count = 0;
    bool chunkedOnly = true;  // exactly one coding and that is chunked
    void Add(std::string_view value) {
        for (;;) {
            const auto comma = value.find(',');
            const std::string_view item = TrimBlanks(value.substr(0, comma));
            // Empty list elements are allowed and mean nothing.
            if (!item.empty()) {
                ++count;
                if (!EqualFoldASCII(item, "chunked")) chunkedOnly = false;
            }
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
};

}  // namespace

std::optional<std::string> CheckFraming(std::string_view rawHead, unsigned version) {
    std::size_t hosts = 0;
    bool hostHasList = false;
    bool length = false;
    bool coded = false;
    Codings codings;
    // Skip the request line; every line after it is a header line until the blank one.
    std::size_t pos = rawHead.find("\r\n");
    while (pos != std::string_view::npos && pos + 2 < rawHead.size()) {
        pos += 2;
        const std::size_t eol = rawHead.find("\r\n", pos);
        const std::string_view line = rawHead.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
        pos = eol;
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') return "obsolete line folding";
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // the parser refuses these itself
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (EqualFoldASCII(name, "Host")) {
            ++hosts;
            hostHasList = hostHasList || value.find(',') != std::string_view::npos;
        } else if (EqualFoldASCII(name, "Content-Length")) {
            length = true;
        } else if (EqualFoldASCII(name, "Transfer-Encoding")) {
            coded = true;
            codings.Add(value);
        }
    }
    if (hosts > 1 || hostHasList) return "duplicate Host";
    if (hosts == 0 && version >= 11) return "missing Host";
    if (coded && length) return "Content-Length with Transfer-Encoding";
    // An HTTP/1.0 peer cannot send a coded body; one that claims to is framed wrongly.
    if (coded && (version < 11 || codings.count != 1 || !codings.chunkedOnly)) return "bad Transfer-Encoding";
    return std::nullopt;
}

}  // namespace platform::http::detail
