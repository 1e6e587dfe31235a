// RawClient and Fetch: see server_harness.hpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "tests/support/server/server_harness.hpp"

namespace showdial::testing {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale: 'A' (65) becomes 'a'
// (97), and bytes outside A-Z must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// Returns a connected loopback socket that the caller must close, or -1 with nothing left open. A
// null sourceAddress leaves the choice of local address to the kernel.
int OpenConnection(unsigned short port, const char* sourceAddress = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (sourceAddress != nullptr) {
        // The port stays 0, so bind picks a free local port and several clients can share one
        // source address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress, &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (EqualFold(k, name)) return v;
    }
    return std::nullopt;
}

// Counts repeats of a header, which Header hides because it stops at the first match.
std::size_t HttpResponse::Count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& [k, v] : headers) n += EqualFold(k, name) ? 1 : 0;
    return n;
}

bool PortAccepts(unsigned short port) {
    const int fd = OpenConnection(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

platform::Result<RawClient> RawClient::Connect(unsigned short port) { return ConnectFrom(nullptr, port); }

platform::Result<RawClient> RawClient::ConnectFrom(const char* sourceAddress, unsigned short port) {
    const int fd = OpenConnection(port, sourceAddress);
    if (fd < 0) return platform::Fail("connect 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    // A broken server must fail the test, not hang it: a read that waits this long is an error.
    timeval tv{.tv_sec = 120, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return RawClient(fd);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
    if (this != &other) {
        // The old connection has to be closed before its descriptor is overwritten, or it would
        // leak. The self-check above keeps this from closing the very socket being kept.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

platform::Status RawClient::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an EPIPE error; otherwise SIGPIPE would by default end the whole
        // test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return platform::Fail(std::string("send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Appends the result of one successful recv to buffer_, however few bytes that is, so callers loop
// until they have enough. End of input counts as a failure too, which is what stops those loops.
platform::Status RawClient::Fill() {
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0) return platform::Fail("connection closed by the server");
        if (errno == EINTR) continue;
        return platform::Fail(std::string("recv: ") + std::strerror(errno));
    }
}

platform::Result<HttpResponse> RawClient::ReadResponse(bool headRequest) {
    std::size_t end;
    // The buffer is searched before the socket is read, because an earlier read may already have
    // brought in this response.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (auto filled = Fill(); !filled) {
            return platform::Fail(filled.error().message + " (read so far: " + buffer_ + ")");
        }
    }
    HttpResponse r;
    // Keeps the CRLF of the last header line, so each line in head ends with one. For "HTTP/1.1
    // 200 OK\r\nA: b\r\n\r\n", end is 21 and head has 23 bytes; pos goes from 17 to 23, which ends
    // the header loop, and the body starts at 25.
    const std::string head = buffer_.substr(0, end + 2);
    std::size_t pos = head.find("\r\n");
    const std::string statusLine = head.substr(0, pos);
    const auto sp1 = statusLine.find(' ');
    // If no first space was found, npos + 1 wraps to 0, so this search is still well defined ahead
    // of the check below.
    const auto sp2 = statusLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos) return platform::Fail("bad status line: " + statusLine);
    r.version = statusLine.substr(0, sp1);
    // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving "404" and the reason "Not
    // Found". Without a second space the code runs to the end of the line and the reason is empty.
    const std::string code = statusLine.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    std::from_chars(code.data(), code.data() + code.size(), r.status);
    r.reason = sp2 == std::string::npos ? "" : statusLine.substr(sp2 + 1);
    pos += 2;
    while (pos < head.size()) {
        const auto next = head.find("\r\n", pos);
        const std::string line = head.substr(pos, next - pos);
        const auto colon = line.find(':');
        if (colon == std::string::npos) return platform::Fail("bad header line: " + line);
        r.headers.emplace_back(line.substr(0, colon), Trim(std::string_view(line).substr(colon + 1)));
        pos = next + 2;
    }
    std::size_t consumed = end + 4;
    const auto length = r.Header("Content-Length");
    if (headRequest || r.status == 100 || r.status == 204 || r.status == 304) {
        // No body follows.
    } else if (length) {
        std::size_t n = 0;
        std::from_chars(length->data(), length->data() + length->size(), n);
        // Reads until the whole body is buffered. Fill may bring in more than that; the surplus
        // stays out of body and raw.
        while (buffer_.size() < consumed + n) {
            if (auto filled = Fill(); !filled) return std::unexpected(filled.error());
        }
        r.body = buffer_.substr(consumed, n);
        consumed += n;
    } else {
        // With no length given, the body runs until Fill fails, normally because the server
        // closed. On a connection kept open this waits for the receive timeout. Transfer codings
        // are not decoded, so chunk framing would remain in the body.
        while (Fill()) {
        }
        r.body = buffer_.substr(consumed);
        consumed = buffer_.size();
    }
    r.raw = buffer_.substr(0, consumed);
    // Drops just this response, so the start of a following one is kept for the next call.
    buffer_.erase(0, consumed);
    return r;
}

// Bytes left over from an earlier ReadResponse count as extra as well, and buffer_ is not cleared
// here.
bool RawClient::PeerClosed(std::string* extra) {
    while (Fill()) {
    }
    if (extra != nullptr) *extra = buffer_;
    // Fill stops at end of input or an error such as a reset; both mean the server is gone, but
    // bytes that arrived first are surplus output.
    return buffer_.empty();
}

bool RawClient::WaitReadable(std::chrono::milliseconds timeout) {
    // poll sees only what is still in the socket, so bytes already moved to buffer_ must be
    // checked first.
    if (!buffer_.empty()) return true;
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

platform::Result<HttpResponse> Fetch(std::string_view method, std::string_view target, std::string_view extraHeaders,
                                     std::string_view body, unsigned short port) {
    auto client = RawClient::Connect(port);
    if (!client) return std::unexpected(client.error());
    // extraHeaders is pasted in unchanged, so each header in it must end with CRLF. Content-Length
    // is added for a non-empty body, and a caller who also passes one would send it twice.
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n" +
                          std::string(extraHeaders);
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    if (auto sent = client->Send(request); !sent) return std::unexpected(sent.error());
    // The comparison is case-sensitive: only an exact "HEAD" makes ReadResponse skip the body.
    return client->ReadResponse(method == "HEAD");
}

}  // namespace showdial::testing
