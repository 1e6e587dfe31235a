// Rendering pages through the view engine and sending them. HTTP knows nothing of templates: a
// handler renders here and sends the bytes. Every page goes out with a strong ETag computed from
// the bytes sent (XXH3), Cache-Control: no-cache (a browser revalidates; views and stored shows
// may change) and Vary: Accept-Encoding; gzip when the client accepts it; 304 without a body when
// If-None-Match names the tag.
//
// Compressing 170 KB costs far more than hashing it, so each page keeps its last encoded form
// (LastForm): a render that hashes the same as the last one reuses its gzip bytes and tags. A
// page kept whole (the show page that is the same for every request) is hashed once when kept
// and sent, like its gzip form, by reference: no request copies or hashes its bytes again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace platform::view {
class Engine;
}

namespace showdial::handlers {

// Render runs `view` inside `layout`. Errors: "failed to render: <error>" ("no view engine" when
// there is none).
platform::Result<std::string> Render(const platform::view::Engine* views, std::string_view view,
                                     const nlohmann::json& data, std::string_view layout);

// One encoding of a page: the identity bytes' hash and tag, and the gzip form with its tag.
struct EncodedForm {
    std::uint64_t hash = 0;  // XXH3 of the identity bytes
    std::size_t size = 0;    // of the identity bytes
    std::string etag;        // quoted tag of the identity bytes
    platform::http::SharedBytes gzip;  // null until a client asked for gzip
    std::string gzipEtag;    // quoted tag of the gzip bytes
};

// LastForm holds the last encoded form of one page, shared by every thread that sends it. The
// lock guards only the pointer: encoding runs outside it.
class LastForm {
public:
    std::shared_ptr<const EncodedForm> Get() const;
    void Put(std::shared_ptr<const EncodedForm> form);
    // Of the form held, for the kept pages' accounting: read without the lock on every use.
    std::size_t Bytes() const;
    std::size_t PageBytes() const;  // of the last page sent (0 before the first)

private:
    mutable std::mutex mu_;
    std::shared_ptr<const EncodedForm> form_;
    std::atomic<std::size_t> bytes_{0};
};

// SendHTML sends `html` as text/html with the validators and the encoding the request allows.
// HEAD and GET are answered alike (the server leaves out the body of a HEAD).
void SendHTML(platform::http::Context& c, std::string html, LastForm& last);

// A page kept whole: its bytes and their XXH3, computed once when it was kept.
struct KeptBytes {
    platform::http::SharedBytes html;
    std::uint64_t hash = 0;
};
KeptBytes Keep(std::string html);
// SendKept is SendHTML for a kept page: no hash of the bytes, and the body sent by reference.
void SendKept(platform::http::Context& c, const KeptBytes& page, LastForm& last);

// AcceptsGzip reads an Accept-Encoding value: gzip (or x-gzip, or *) named with a non-zero q.
bool AcceptsGzip(std::string_view acceptEncoding);

// NoneMatch reads an If-None-Match value: true when it is "*" or lists `etag` (weak comparison,
// as the header asks).
bool NoneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

// Gzip compresses in one shot (libdeflate, level 6).
std::string Gzip(std::string_view bytes);

}  // namespace showdial::handlers
