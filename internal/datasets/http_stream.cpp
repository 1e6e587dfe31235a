// HTTP downloads read on demand. The multi interface lets the reading thread drive each transfer
// only when it needs more bytes: while one file is being read the other's connection simply waits
// (TCP flow control), so two downloads are read side by side on one thread with small buffers.
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "internal/datasets/stream.hpp"

namespace showdial::datasets {

// Downloads a URL as a byte stream, driving libcurl from the thread that reads. Start sets up the
// transfer and pumps it until headersDone_ is set or the transfer is over; after that, Read pumps
// only while pending_ has nothing left to give. Pump runs curl, which calls OnBody to fill
// pending_ and OnHeader to collect the validators. Download wraps one such stream: Open starts it,
// NotModified and Received look at the response, and Body gives the stream away, so those answers
// must be read first.
class HttpStream final : public ByteStream {
public:
    HttpStream() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
    ~HttpStream() override {
        // The easy handle leaves the multi handle before either is cleaned up, and the header list
        // is freed last because the transfer refers to it until then. Either handle may be null if
        // its creation failed.
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        if (headers_) curl_slist_free_all(headers_);
    }

    platform::Status Start(const std::string& url, const Validators& conditional, const HttpOptions& options) {
        if (!easy_ || !multi_) return platform::Fail("cannot create a curl handle");
        url_ = url;
        onWait_ = options.onWait;
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 5L);
        // DATASETS_URL names a web address; file:// and the like are refused, redirects included.
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 30L);
        // A transfer that delivers nothing for a minute is dead.
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(easy_, CURLOPT_USERAGENT, "showdial-datasets/0.2.0");
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpStream::OnBody);
        // The callbacks get this object as a raw pointer, so it must stay at one address from here
        // on. Download keeps it behind a unique_ptr, so moving a Download does not move the
        // stream.
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpStream::OnHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
        const bool https = url.starts_with("https:");
        const std::string& proxy = https ? options.httpsProxy : options.httpProxy;
        // Set even when empty: an empty string makes libcurl use no proxy at all, while an unset
        // option would let it take one from the environment.
        curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
        if (!options.noProxy.empty()) curl_easy_setopt(easy_, CURLOPT_NOPROXY, options.noProxy.c_str());
        // The validators are sent exactly as stored, so an etag has to keep its quotes. A match
        // lets the server answer 304 without a body.
        if (!conditional.etag.empty()) {
            headers_ = curl_slist_append(headers_, ("If-None-Match: " + conditional.etag).c_str());
        }
        if (!conditional.lastModified.empty()) {
            headers_ = curl_slist_append(headers_, ("If-Modified-Since: " + conditional.lastModified).c_str());
        }
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        curl_multi_add_handle(multi_, easy_);
        while (!headersDone_ && !finished_) {
            if (auto pumped = Pump(); !pumped) return pumped;
        }
        // finished_ can also be true with a good result, when a small response arrives completely
        // while the headers are being waited for.
        if (finished_ && result_ != CURLE_OK) return Failure();
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        status_ = status;
        if (status != 200 && status != 304) return platform::Fail("GET " + url_ + ": status " + std::to_string(status));
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Curl gives -1 for an unknown length, and total_ then stays empty.
        if (length >= 0) total_ = static_cast<std::uint64_t>(length);
        return {};
    }

    platform::Result<std::size_t> Read(char* data, std::size_t size) override {
        while (pending_.size() == taken_ && !finished_) {
            if (auto pumped = Pump(); !pumped) return std::unexpected(pumped.error());
        }
        // Bytes received before a failure are handed out first; the error is reported once
        // pending_ is drained.
        if (pending_.size() == taken_) {
            if (result_ != CURLE_OK) return std::unexpected(Failure().error());
            return 0;
        }
        std::size_t n = std::min(size, pending_.size() - taken_);
        std::memcpy(data, pending_.data() + taken_, n);
        taken_ += n;
        consumed_ += n;
        if (taken_ == pending_.size()) {
            pending_.clear();
            taken_ = 0;
        }
        return n;
    }
    std::uint64_t Consumed() const override { return consumed_; }
    std::optional<std::uint64_t> Total() const override { return total_; }

    long Status() const { return status_; }
    const Validators& Received() const { return received_; }

private:
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* s = static_cast<HttpStream*>(self);
        // The whole block is buffered, however little the caller of Read asked for, because a
        // return other than the full byte count makes curl abort the transfer.
        s->pending_.append(data, size * count);
        return size * count;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* s = static_cast<HttpStream*>(self);
        std::string_view line(data, size * count);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or a 100 Continue): forget the previous one's headers.
            s->received_ = {};
            s->inBlock_ = true;
            long status = 0;
            if (line.size() > 12) status = std::strtol(std::string(line.substr(9, 3)).c_str(), nullptr, 10);
            s->blockStatus_ = status;
        } else if (line.empty()) {
            // A 304 lies in the 3xx range but is a final answer. Other redirects and 1xx responses
            // leave headersDone_ unset, so Start keeps pumping: with a 302 followed by a 200, it
            // is set at the blank line after the 200.
            const bool redirect = s->blockStatus_ >= 300 && s->blockStatus_ < 400 && s->blockStatus_ != 304;
            if (s->inBlock_ && s->blockStatus_ >= 200 && !redirect) s->headersDone_ = true;
            s->inBlock_ = false;
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            // The length is compared first because name is not null-terminated, and because
            // comparing four characters alone would also accept a longer name that begins with
            // "etag".
            if (name.size() == 4 && strncasecmp(name.data(), "etag", 4) == 0) s->received_.etag = value;
            if (name.size() == 13 && strncasecmp(name.data(), "last-modified", 13) == 0)
                s->received_.lastModified = value;
        }
        return size * count;
    }

    platform::Status Pump() {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_, &running);
        if (mc != CURLM_OK) return platform::Fail(std::string("curl: ") + curl_multi_strerror(mc));
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                finished_ = true;
                result_ = msg->data.result;
            }
        }
        // Waits up to 500 ms for network activity, and only when the transfer still runs and there
        // is nothing to hand out. While the server is silent, onWait_ is thus called about every
        // half second or sooner.
        if (!finished_ && pending_.size() == taken_) curl_multi_poll(multi_, nullptr, 0, 500, nullptr);
        if (onWait_) onWait_();
        return {};
    }

    platform::Status Failure() const {
        std::string detail = errbuf_[0] ? errbuf_ : curl_easy_strerror(result_);
        return platform::Fail("GET " + url_ + ": " + detail);
    }

    CURL* easy_;
    CURLM* multi_;
    long status_ = 0;
    Validators received_;
    curl_slist* headers_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
    std::string url_;
    std::function<void()> onWait_;
    std::string pending_;
    std::size_t taken_ = 0;
    std::uint64_t consumed_ = 0;
    std::optional<std::uint64_t> total_;
    bool headersDone_ = false;
    bool inBlock_ = false;
    long blockStatus_ = 0;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

platform::Result<Download> Download::Open(const std::string& url, const Validators& conditional,
                                          const HttpOptions& options) {
    auto stream = std::make_unique<HttpStream>();
    if (auto started = stream->Start(url, conditional, options); !started) return std::unexpected(started.error());
    return Download(std::move(stream));
}

Download::Download(std::unique_ptr<HttpStream> stream) : stream_(std::move(stream)) {}
// These members are defaulted here and not where Download is declared, because destroying the
// unique_ptr needs the complete HttpStream type, which this file defines.
Download::Download(Download&&) noexcept = default;
Download& Download::operator=(Download&&) noexcept = default;
Download::~Download() = default;

bool Download::NotModified() const { return stream_ && stream_->Status() == 304; }
const Validators& Download::Received() const { return stream_->Received(); }
std::unique_ptr<ByteStream> Download::Body() { return std::move(stream_); }

}  // namespace showdial::datasets
