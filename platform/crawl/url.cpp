#include "platform/crawl/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace platform::crawl {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

bool IsSchemeChar(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// HasScheme reports whether text starts with "scheme:" followed by "//".
bool HasScheme(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        if (!IsSchemeChar(text[i], i == 0)) return false;
    }
    return text.substr(colon + 1).starts_with("//");
}

std::string Get(CURLU* u, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, 0) != CURLUE_OK) return {};
    CurlText owned(raw);
    return std::string(raw);
}

}  // namespace

Result<ParsedUrl> ParseUrl(std::string_view text) {
    std::string full = HasScheme(text) ? std::string(text) : "http://" + std::string(text);
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Fail("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return Fail("invalid url " + full + ": " + curl_url_strerror(rc));
    ParsedUrl out;
    out.scheme = Get(u.get(), CURLUPART_SCHEME);
    if (out.scheme != "http" && out.scheme != "https") return Fail("unsupported scheme in url " + full);
    out.host = Get(u.get(), CURLUPART_HOST);
    if (out.host.empty()) return Fail("no host in url " + full);
    std::string port = Get(u.get(), CURLUPART_PORT);
    if (!port.empty()) out.host += ":" + port;
    out.url = std::move(full);
    return out;
}

std::string EscapePathSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace platform::crawl
