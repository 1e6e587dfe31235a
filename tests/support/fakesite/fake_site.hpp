// A stand-in for the remote site, for crawl tests and benchmarks. It is a small HTTP/1.1 server
// on an ephemeral loopback port that a crawl reaches as its proxy (HTTP_PROXY=ProxyUrl()), so
// requests arrive with absolute URLs such as http://www.imdb.com/title/tt1/episodes/ and the
// crawl's host checks see the real host names. Requests in origin form ("/path" with a Host
// header) are served too.
//
// Pages come from a routing table keyed by the full URL text; anything else gets the fallback
// (404 unless set). Every request is recorded with its method, URL and headers. Each connection
// has its own thread, so parallel crawls against delayed pages do not wait for each other. All
// members are safe to call from any thread while the site runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fakesite {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Page {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";  // empty: no Content-Type header
    HeaderList headers;                                    // extra headers: Location, Set-Cookie, ...
    std::string body;
    std::chrono::milliseconds delay{0};  // wait before answering
    bool gzip = false;                   // send the body gzip-encoded
    // When chunkBytes is set, the body goes out in pieces of that size with chunkDelay between
    // them: a slow download.
    std::size_t chunkBytes = 0;
    std::chrono::milliseconds chunkDelay{0};
};

// HtmlPage makes a 200 page with this body, as text/html in UTF-8.
Page HtmlPage(std::string body);

// Redirect makes a page that answers status with a Location header.
Page Redirect(std::string location, int status = 302);

struct RecordedRequest {
    std::string method;
    std::string url;     // absolute URL, built from Host for origin-form requests
    HeaderList headers;  // as received, in order
    std::string body;    // the request body (as sent with Content-Length)

    // Header returns the first value of a header (name compared without regard to case), or
    // nullptr.
    const std::string* Header(std::string_view name) const;
};

class FakeSite {
public:
    // Starts listening on 127.0.0.1 with a port chosen by the system (or the one given); aborts
    // the process when the socket cannot be set up, which in a test is the clearest failure.
    explicit FakeSite(int port = 0);
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    int Port() const { return port_; }
    std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void Route(std::string url, Page page);
    // Handle answers every request for url with what handler makes of it (ahead of Route); the
    // handler runs on the connection's thread, so it must be safe to call from several at once.
    void Handle(std::string url, std::function<Page(const RecordedRequest&)> handler);
    void SetFallback(Page page);
    // OnRequest runs hook on the site's thread for every request, after it is recorded and before
    // it is answered: the client is still waiting then, so a test can change what the client
    // will read next (its environment, say) at a known point of a crawl.
    void OnRequest(std::function<void(const RecordedRequest&)> hook);

    std::vector<RecordedRequest> Requests() const;
    std::vector<std::string> RequestedUrls() const;
    void ClearRequests();
    // Connections is the number of connections accepted so far.
    int Connections() const;

private:
    void AcceptLoop();
    void Serve(int fd);
    Page Lookup(const RecordedRequest& request) const;
    bool SendBody(int fd, std::string_view body, const Page& page);
    bool SleepUnlessStopped(std::chrono::milliseconds delay);

    int listenFd_ = -1;
    int port_ = 0;
    mutable std::mutex mu_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::map<std::string, Page> routes_;
    std::map<std::string, std::function<Page(const RecordedRequest&)>> handlers_;
    Page fallback_;
    std::function<void(const RecordedRequest&)> onRequest_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> connections_;
    int accepted_ = 0;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace fakesite
