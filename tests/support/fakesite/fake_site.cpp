/*
 * Answers HTTP/1.1 requests on a loopback socket with pages looked up by their exact URL text. An
 * acceptor thread starts one worker per connection; the worker parses a request, records it, runs
 * the hook, finds the page and sends it, then waits for the next request on the same connection.
 * One mutex guards the tables, the records, the open descriptors and the stop flag, and it is not
 * held while a hook, a handler or a socket call that can block is running. Destruction sets the
 * flag and shuts the sockets down to wake blocked threads, then joins the acceptor before the
 * workers.
 */
#include "tests/support/fakesite/fake_site.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/http/codec.hpp"
#include "tests/support/fakesite/datasets.hpp"

namespace fakesite {
namespace {

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::abort();
}

// send may take only part of the data, so the loop drops what went out and sends the rest.
// MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE would end the
// whole test process.
bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The server's table of reason phrases; a code it does not know still gets a phrase, as a status
// line needs one.
std::string_view Reason(int status) {
    const std::string_view phrase = platform::http::ReasonPhrase(status);
    return phrase.empty() ? std::string_view("Status") : phrase;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// ParseHead reads the request line and headers of one request head (without the blank line).
bool ParseHead(std::string_view head, RecordedRequest& out, std::string& target) {
    // A head without any CRLF is a request line with no headers: eol is npos, substr takes the
    // whole text and the header loop does not run.
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // The target lies between the first and the last space. "GET /a HTTP/1.1" has them at 3 and 6,
    // which leaves the 2 characters from index 4; "GET /a" has only one space, so both searches
    // find it and the request is refused.
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return false;
    out.method = std::string(line.substr(0, sp1));
    target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    while (eol != std::string_view::npos) {
        size_t start = eol + 2;
        eol = head.find("\r\n", start);
        // The last header has no CRLF of its own, because the caller cuts the head just before the
        // blank line; npos then takes the rest.
        std::string_view h = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
        size_t colon = h.find(':');
        // A line without a colon is skipped and does not fail the request.
        if (colon == std::string_view::npos) continue;
        out.headers.emplace_back(std::string(Trim(h.substr(0, colon))), std::string(Trim(h.substr(colon + 1))));
    }
    return true;
}

}  // namespace

Page HtmlPage(std::string body) {
    Page page;
    page.body = std::move(body);
    return page;
}

Page Redirect(std::string location, int status) {
    Page page;
    page.status = status;
    page.contentType.clear();
    page.headers.emplace_back("Location", std::move(location));
    return page;
}

const std::string* RecordedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes are compared first because strncasecmp looks only at the given length: without
        // that check "Content" would match "Content-Length".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
    }
    return nullptr;
}

FakeSite::FakeSite(int port) {
    fallback_.status = 404;
    fallback_.body = "not found";
    fallback_.contentType = "text/plain";
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) Die("fakesite socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) Die("fakesite bind");
    if (::listen(listenFd_, 128) < 0) Die("fakesite listen");
    // With port 0 the system picks a free port at bind, so the real number has to be read back
    // from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, as it uses the listening socket at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeSite::~FakeSite() {
    {
        // The flag and the shutdowns share one lock with the registration in AcceptLoop. A new
        // connection is therefore either in the list and shut down here, or it finds the flag set
        // and is closed there.
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Shutdown wakes a worker blocked in recv but leaves the descriptor open, since each
        // worker closes its own.
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    // The lock must be free during the joins, because a worker takes it to deregister its
    // descriptor before it ends.
    acceptor_.join();
    // No new worker can start once the acceptor has ended.
    for (auto& worker : workers_) worker.join();
    ::close(listenFd_);
}

void FakeSite::Route(std::string url, Page page) {
    std::lock_guard lock(mu_);
    routes_[std::move(url)] = std::move(page);
}

void FakeSite::Handle(std::string url, std::function<Page(const RecordedRequest&)> handler) {
    std::lock_guard lock(mu_);
    handlers_[std::move(url)] = std::move(handler);
}

void FakeSite::SetFallback(Page page) {
    std::lock_guard lock(mu_);
    fallback_ = std::move(page);
}

void FakeSite::OnRequest(std::function<void(const RecordedRequest&)> hook) {
    std::lock_guard lock(mu_);
    onRequest_ = std::move(hook);
}

std::vector<RecordedRequest> FakeSite::Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<std::string> FakeSite::RequestedUrls() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> urls;
    for (const auto& r : requests_) urls.push_back(r.url);
    return urls;
}

int FakeSite::Connections() const {
    std::lock_guard lock(mu_);
    return accepted_;
}

void FakeSite::ClearRequests() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

Page FakeSite::Lookup(const RecordedRequest& request) const {
    // The handler is copied out and called after the lock is released, so it may call the site's
    // own methods, and slow handlers do not hold up other connections.
    std::function<Page(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(mu_);
        if (auto h = handlers_.find(request.url); h != handlers_.end()) {
            handler = h->second;
        } else {
            auto it = routes_.find(request.url);
            return it == routes_.end() ? fallback_ : it->second;
        }
    }
    return handler(request);
}

bool FakeSite::SendBody(int fd, std::string_view body, const Page& page) {
    if (page.chunkBytes == 0) return SendAll(fd, body);
    while (!body.empty()) {
        // A body of 10 bytes with chunkBytes 4 goes out as 4, 4 and 2, with two pauses, as none
        // follows the last piece.
        std::size_t n = std::min(page.chunkBytes, body.size());
        if (!SendAll(fd, body.substr(0, n))) return false;
        body.remove_prefix(n);
        if (!body.empty() && page.chunkDelay.count() > 0 && !SleepUnlessStopped(page.chunkDelay)) return false;
    }
    return true;
}

// Returns true when the full delay has passed and false when the site is stopping. The wait checks
// the flag before it blocks, so a stop that came earlier is not missed.
bool FakeSite::SleepUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(mu_);
    return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeSite::AcceptLoop() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These two errors concern a single accept call, so the loop goes on; other errors end
            // it, among them the one caused by the destructor's shutdown.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        // Head and body go out in separate sends; without this option a small body could wait for
        // the client to acknowledge the head.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        ++accepted_;
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void FakeSite::Serve(int fd) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
        size_t end;
        // The buffer outlives a single request: recv may deliver the start of the next one, which
        // stays here for the next round.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) goto done;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        {
            RecordedRequest request;
            std::string target;
            bool ok = ParseHead(std::string_view(buffer).substr(0, end), request, target);
            buffer.erase(0, end + 4);
            if (!ok) break;
            if (const std::string* length = request.Header("Content-Length")) {
                size_t want = std::strtoul(length->c_str(), nullptr, 10);
                // Part of the body may have arrived together with the head, so only the missing
                // bytes are read.
                while (buffer.size() < want) {
                    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) goto done;
                    buffer.append(chunk, static_cast<size_t>(n));
                }
                request.body = buffer.substr(0, want);
                buffer.erase(0, want);
            }
            if (target.starts_with("http://") || target.starts_with("https://")) {
                request.url = target;
            } else {
                const std::string* host = request.Header("Host");
                request.url = "http://" + (host ? *host : std::string("localhost")) + target;
            }
            const std::string* connection = request.Header("Connection");
            bool close = connection && strcasecmp(connection->c_str(), "close") == 0;
            std::function<void(const RecordedRequest&)> hook;
            {
                // The request is recorded before the hook runs, so the hook finds it in
                // Requests(). The hook is copied and called without the lock, or such a call would
                // deadlock.
                std::lock_guard lock(mu_);
                requests_.push_back(request);
                hook = onRequest_;
            }
            if (hook) hook(request);
            Page page = Lookup(request);
            if (page.delay.count() > 0 && !SleepUnlessStopped(page.delay)) break;
            // Compression comes before the head is built, because Content-Length must count the
            // bytes that are really sent.
            std::string body = page.gzip ? Gzip(page.body) : std::move(page.body);
            std::string head =
                "HTTP/1.1 " + std::to_string(page.status) + " " + std::string(Reason(page.status)) + "\r\n";
            if (!page.contentType.empty()) head += "Content-Type: " + page.contentType + "\r\n";
            if (page.gzip) head += "Content-Encoding: gzip\r\n";
            for (const auto& [name, value] : page.headers) head += name + ": " + value + "\r\n";
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
            if (close) head += "Connection: close\r\n";
            head += "\r\n";
            // A 304 has no body even when a length is announced; a client would take extra bytes
            // for the start of the next answer.
            const bool bodiless = page.status == 304;
            if (!SendAll(fd, head) || (!bodiless && !SendBody(fd, body, page)) || close) break;
        }
    }
done:
    // The descriptor leaves the list before it is closed, under the lock. Otherwise the destructor
    // could shut down a number that the system has already given to another socket.
    std::lock_guard lock(mu_);
    std::erase(connections_, fd);
    ::close(fd);
}

}  // namespace fakesite
