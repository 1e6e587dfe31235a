/*
 * Renders a view to HTML and sends it with validators and optional compression. Sending hashes the
 * page and compares it with the last encoded form kept beside the page's data; an unchanged page
 * reuses its tags and gzip bytes, a changed one replaces the form. The client's Accept-Encoding
 * then picks the representation, and a matching If-None-Match turns the answer into a 304 without
 * a body. A stored form is not modified again, so the mutex covers only the exchange of the
 * pointer.
 */
#include "internal/handlers/render.hpp"

#include <libdeflate.h>
#include <xxhash.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/view/engine.hpp"

namespace showdial::handlers {

platform::Result<std::string> Render(const platform::view::Engine* views, std::string_view view,
                                     const nlohmann::json& data, std::string_view layout) {
    // A missing engine becomes an error with the same prefix as a failed render, so callers handle
    // both alike.
    if (views == nullptr)
        return std::unexpected(platform::Wrap("failed to render: ", platform::Error("no view engine")));
    auto page = views->Render(view, data, layout);
    if (!page) return std::unexpected(platform::Wrap("failed to render: ", page.error()));
    return page;
}

// Hands out shared ownership, so a request can go on using its form after another has put a newer
// one.
std::shared_ptr<const EncodedForm> LastForm::Get() const {
    std::lock_guard lock(mu_);
    return form_;
}

void LastForm::Put(std::shared_ptr<const EncodedForm> form) {
    std::lock_guard lock(mu_);
    form_ = std::move(form);
}

std::size_t LastForm::PageBytes() const {
    std::lock_guard lock(mu_);
    return form_ ? form_->size : 0;
}

std::size_t LastForm::Bytes() const {
    std::lock_guard lock(mu_);
    // Counts the capacity of the gzip buffer, the memory really held, and not its length.
    return form_ ? sizeof(EncodedForm) + form_->gzip.capacity() : 0;
}

namespace {

// Fills the digits from the last to the first, so leading zeros stay and every tag has 16 digits.
// The quotes are part of an entity tag's syntax.
std::string Tag(std::uint64_t hash) {
    char digits[16];
    std::string out = "\"";
    for (int i = 15; i >= 0; --i) {
        digits[i] = "0123456789abcdef"[hash & 0xf];
        hash >>= 4;
    }
    out.append(digits, 16);
    out.push_back('"');
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::tolower is undefined for a negative char, and header bytes above
        // 127 can be negative.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// QualityIsZero reads the parameters after a coding: true for q=0 (q=0.0, q=0.000).
bool QualityIsZero(std::string_view params) {
    while (!params.empty()) {
        const auto semi = params.find(';');
        std::string_view p = Trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        // Skips parameters other than q; the first q found decides.
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
        p.remove_prefix(2);
        // Nothing but zeros and dots after `q=` means refused: 0.000 does, 0.001 does not.
        return p.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
}

}  // namespace

// One gzip, x-gzip or * item with a nonzero quality is enough. An empty header gives false, so
// such a client gets the plain page.
bool AcceptsGzip(std::string_view value) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        const auto semi = item.find(';');
        const std::string_view coding = Trim(item.substr(0, semi));
        const std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
        if ((EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip") || coding == "*") && !QualityIsZero(params))
            return true;
    }
    return false;
}

// Compares weakly, as If-None-Match asks: a W/ prefix is dropped before the comparison. Splitting
// at commas suits the tags made here, which hold only hex digits between quotes.
bool NoneMatchHits(std::string_view value, std::string_view etag) {
    if (Trim(value) == "*") return true;
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view item = Trim(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        if (item.starts_with("W/")) item.remove_prefix(2);
        if (item == etag) return true;
    }
    return false;
}

std::string Gzip(std::string_view bytes) {
    struct Freer {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    // A compressor holds ~0.5 MB of tables: one per thread, made on first use.
    thread_local std::unique_ptr<libdeflate_compressor, Freer> compressor(libdeflate_alloc_compressor(6));
    // Sized to the worst case, so the compressor cannot run out of room; the result is then cut to
    // its real length.
    std::string out(libdeflate_gzip_compress_bound(compressor.get(), bytes.size()), '\0');
    const std::size_t n =
        libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
    out.resize(n);
    // The string may live on in a cached form, so the unused part of the worst-case buffer is
    // given back.
    out.shrink_to_fit();
    return out;
}

void SendHTML(platform::http::Context& c, std::string html, LastForm& last) {
    const std::uint64_t hash = XXH3_64bits(html.data(), html.size());
    const bool gzip = AcceptsGzip(c.Get("Accept-Encoding"));
    std::shared_ptr<const EncodedForm> form = last.Get();
    // A new form is needed when there is none, when the page has changed, or when this is the
    // first client to want gzip for it. Compression therefore waits until someone asks. Two
    // requests may both build a form at once; each goes on with its own, and the later Put is
    // kept.
    if (!form || form->hash != hash || (gzip && form->gzip.empty())) {
        auto made = std::make_shared<EncodedForm>();
        made->hash = hash;
        made->size = html.size();
        made->etag = Tag(hash);
        if (form && form->hash == hash) {
            made->gzip = form->gzip;
            made->gzipEtag = form->gzipEtag;
        }
        if (gzip && made->gzip.empty()) {
            made->gzip = Gzip(html);
            made->gzipEtag = Tag(XXH3_64bits(made->gzip.data(), made->gzip.size()));
        }
        last.Put(made);
        form = std::move(made);
    }

    // The plain and the gzip bytes have separate tags, as a strong tag names one exact
    // representation.
    const std::string& etag = gzip ? form->gzipEtag : form->etag;
    c.Set("Content-Type", platform::http::kTextHTML);
    // no-cache lets a browser keep the page but makes it ask again before each use, which is what
    // brings the If-None-Match below.
    c.Set("Cache-Control", "no-cache");
    c.Set("Vary", "Accept-Encoding");
    c.Set("ETag", etag);
    // The headers are set before this point, so a 304 carries the same ETag, Vary and
    // Cache-Control as the full answer.
    if (const std::string_view inm = c.Get("If-None-Match"); !inm.empty() && NoneMatchHits(inm, etag)) {
        c.Status(304);
        c.response().body.clear();
        return;
    }
    c.Status(200);
    if (gzip) {
        c.Set("Content-Encoding", "gzip");
        c.response().body = form->gzip;
    } else {
        // `html` can be moved out here, as its hash and size were taken earlier; the gzip bytes
        // belong to a shared const form and cannot.
        c.response().body = std::move(html);
    }
}

}  // namespace showdial::handlers
