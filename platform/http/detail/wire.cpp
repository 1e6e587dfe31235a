// Response head serialization: see wire.hpp.
#include "platform/http/detail/wire.hpp"

#include <charconv>

#include "platform/http/codec.hpp"

namespace platform::http::detail {
namespace {

void AppendNumber(std::string& out, std::size_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
}

// A header value or name must not end the header block early: bytes that would (CR, LF) are
// dropped rather than let a handler's value split the response.
std::string Clean(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') out.push_back(c);
    }
    return out;
}

}  // namespace

std::string SerializeHead(const Response& response, std::string_view date, ConnectionHeader connection) {
    std::string out;
    out.reserve(160 + response.headers.size() * 48);
    out.append("HTTP/1.1 ");
    AppendNumber(out, static_cast<std::size_t>(response.status));
    out.push_back(' ');
    out.append(ReasonPhrase(response.status)).append("\r\n");
    bool hasType = false;
    bool hasSniff = false;
    for (const auto& [name, value] : response.headers) {
        // The server owns these three; a handler's copy would contradict the real framing.
        if (EqualFoldASCII(name, "Content-Length") || EqualFoldASCII(name, "Date") ||
            EqualFoldASCII(name, "Connection") || EqualFoldASCII(name, "Transfer-Encoding")) {
            continue;
        }
        if (EqualFoldASCII(name, "Content-Type")) hasType = true;
        if (EqualFoldASCII(name, "X-Content-Type-Options")) hasSniff = true;
        AppendHeader(out, Clean(name), Clean(value));
    }
    if (!hasType) AppendHeader(out, "Content-Type", kTextPlain);
    // Every answer, the server's own refusals too: a browser must never guess another type.
    if (!hasSniff) AppendHeader(out, "X-Content-Type-Options", "nosniff");
    out.append("Content-Length: ");
    AppendNumber(out, response.Bytes().size());
    out.append("\r\n");
    AppendHeader(out, "Date", date);
    if (connection == ConnectionHeader::KeepAlive) AppendHeader(out, "Connection", "keep-alive");
    if (connection == ConnectionHeader::Close) AppendHeader(out, "Connection", "close");
    out.append("\r\n");
    return out;
}

}  // namespace platform::http::detail
