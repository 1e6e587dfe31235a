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

// WrittenHost is the authority of an absolute URL text as written, without user information:
// "www.imdb.com", "www.imdb.com:80", and also "www.imdb.com:" when a colon names no port. curl
// drops an empty port and normalises a written one ("0080"), so its parts cannot be compared
// byte for byte with the allowed hosts.
std::string_view WrittenHost(std::string_view url) {
    size_t start = url.find("//");
    if (start == std::string_view::npos) return {};
    std::string_view authority = url.substr(start + 2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority;
}

std::string Get(CURLU* u, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(u, part, &raw, 0) != CURLUE_OK) return {};
    CurlText owned(raw);
    return std::string(raw);
}

}  // namespace

Result<ParsedUrl> ParseUrl(std::string_view text) {
    std::string full = HasScheme(text)          ? std::string(text)
                       : text.starts_with("//") ? "http:" + std::string(text)
                                                : "http://" + std::string(text);
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Fail("out of memory");
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return Fail(Code::invalid, "invalid url " + full + ": " + curl_url_strerror(rc));
    ParsedUrl out;
    out.scheme = Get(u.get(), CURLUPART_SCHEME);
    if (out.scheme != "http" && out.scheme != "https") return Fail(Code::invalid, "unsupported scheme in url " + full);
    std::string host = Get(u.get(), CURLUPART_HOST);
    if (host.empty()) return Fail(Code::invalid, "no host in url " + full);
    // The host curl will connect to must be the one written, so that checking the written text
    // against the allowed hosts also checks where the request goes.
    std::string_view written = WrittenHost(full);
    if (written != host && !written.starts_with(host + ":"))
        return Fail(Code::invalid, "ambiguous host in url " + full);
    out.host = std::string(written);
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
