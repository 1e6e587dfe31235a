/*
 * Renders views to HTML and answers requests with the result, gzipped or plain, under an ETag that
 * lets a client's copy be confirmed with a 304. SendHTML hashes a page drawn for the request,
 * while SendKept relies on the hash Keep took once. Both then let AcceptsGzip choose the coding,
 * FormOf find or make the encoded form, and Head set the headers and decide whether a body
 * follows. LastForm is shared between requests and holds its form as const, so a sender can go on
 * using one that another request has since replaced.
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
    // A missing engine becomes an error under the same prefix as a failed render, so callers
    // handle both alike.
    if (views == nullptr)
        return std::unexpected(platform::Wrap("failed to render: ", platform::Error("no view engine")));
    auto page = views->Render(view, data, layout);
    if (!page) return std::unexpected(platform::Wrap("failed to render: ", page.error()));
    return page;
}

std::shared_ptr<const EncodedForm> LastForm::Get() const {
    std::lock_guard lock(mu_);
    return form_;
}

void LastForm::Put(std::shared_ptr<const EncodedForm> form) {
    std::lock_guard lock(mu_);
    // Only the gzip bytes are counted, because the form records the plain page's size but does not
    // hold its text. The atomic lets Bytes answer without the lock.
    bytes_.store(form ? sizeof(EncodedForm) + (form->gzip ? form->gzip->capacity() : 0) : 0,
                 std::memory_order_relaxed);
    form_ = std::move(form);
}

std::size_t LastForm::PageBytes() const {
    std::lock_guard lock(mu_);
    return form_ ? form_->size : 0;
}

std::size_t LastForm::Bytes() const { return bytes_.load(std::memory_order_relaxed); }

namespace {

// Digits are filled from the last, four bits at a time, and leading zeros stay: 0x2a gives
// fourteen zeros and then 2a. The quotes are part of an entity tag's syntax, so the result is
// compared and sent as it is.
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
        // The casts matter: tolower is undefined for a negative char, which a header byte above
        // 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// QualityIsZero reads the parameters after a coding: true for q=0 (q=0.0, q=0.000).
bool QualityIsZero(std::string_view params) {
    // The first q parameter decides and others are skipped. "q=0.5" leaves "0.5", where the 5
    // shows it is not zero; an empty "q=" counts as zero. Without a q the coding is accepted.
    while (!params.empty()) {
        const auto semi = params.find(';');
        std::string_view p = Trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
        p.remove_prefix(2);
        return p.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
}

}  // namespace

// Weights are not ranked, only checked for zero: "br, gzip;q=0.5" gives true and "gzip;q=0, br"
// gives false. An empty value gives false, so the page is sent plain.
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

bool NoneMatchHits(std::string_view value, std::string_view etag) {
    if (Trim(value) == "*") return true;
    while (!value.empty()) {
        const auto comma = value.find(',');
        std::string_view item = Trim(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        // If-None-Match uses weak comparison, so W/"ab" matches "ab". Splitting at commas cannot
        // cut one of our tags, which hold nothing but hex digits between the quotes.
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
    // The bound is the largest size the compressed form can reach, so the output always has room
    // for it.
    std::string out(libdeflate_gzip_compress_bound(compressor.get(), bytes.size()), '\0');
    const std::size_t n =
        libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
    out.resize(n);
    // The string may be held for long and is counted by its capacity, so the spare room is given
    // back.
    out.shrink_to_fit();
    return out;
}

namespace {

// FormOf gives the page's encoded form, from `last` when it is of these bytes (and has the gzip
// form when one is asked for), else made and kept there.
std::shared_ptr<const EncodedForm> FormOf(std::string_view html, std::uint64_t hash, bool gzip, LastForm& last) {
    std::shared_ptr<const EncodedForm> form = last.Get();
    // A form that also has gzip serves a plain request too; one without it serves a gzip request
    // only after being made again below.
    if (form && form->hash == hash && (!gzip || form->gzip)) return form;
    // A new form is made rather than the old one completed, because other requests may be reading
    // that one without a lock.
    auto made = std::make_shared<EncodedForm>();
    made->hash = hash;
    made->size = html.size();
    made->etag = Tag(hash);
    if (form && form->hash == hash) {
        made->gzip = form->gzip;
        made->gzipEtag = form->gzipEtag;
    }
    if (gzip && !made->gzip) {
        auto bytes = std::make_shared<const std::string>(Gzip(html));
        // The gzip form is tagged by its own bytes, so the two codings of one page never share a
        // validator by design of the input hashed.
        made->gzipEtag = Tag(XXH3_64bits(bytes->data(), bytes->size()));
        made->gzip = std::move(bytes);
    }
    // Two requests may make the same form at once; the later Put stays, and each still answers
    // with its own.
    last.Put(made);
    return made;
}

// Head sets the answer's headers; true when it is a 304 and nothing more is to be sent.
bool Head(platform::http::Context& c, const EncodedForm& form, bool gzip) {
    const std::string& etag = gzip ? form.gzipEtag : form.etag;
    c.Set("Content-Type", platform::http::kTextHTML);
    c.Set("Cache-Control", "no-cache");
    c.Set("Vary", "Accept-Encoding");
    c.Set("ETag", etag);
    // The headers are set before this check so that a 304 carries the validator and caching rule
    // as well.
    if (const std::string_view inm = c.Get("If-None-Match"); !inm.empty() && NoneMatchHits(inm, etag)) {
        c.Status(304);
        c.response().body.clear();
        c.response().shared.reset();
        return true;
    }
    c.Status(200);
    // Set only here, since a 304 has no body to be encoded.
    if (gzip) c.Set("Content-Encoding", "gzip");
    return false;
}

}  // namespace

void SendHTML(platform::http::Context& c, std::string html, LastForm& last) {
    const bool gzip = AcceptsGzip(c.Get("Accept-Encoding"));
    // The form is made before Send moves the html away, as both the hash and the compression read
    // it.
    const auto form = FormOf(html, XXH3_64bits(html.data(), html.size()), gzip, last);
    if (Head(c, *form, gzip)) return;
    if (gzip) {
        (void)c.Send(form->gzip);
    } else {
        (void)c.Send(std::move(html));
    }
}

KeptBytes Keep(std::string html) {
    KeptBytes kept;
    // The hash must be taken before the next line moves the text out.
    kept.hash = XXH3_64bits(html.data(), html.size());
    kept.html = std::make_shared<const std::string>(std::move(html));
    return kept;
}

void SendKept(platform::http::Context& c, const KeptBytes& page, LastForm& last) {
    const bool gzip = AcceptsGzip(c.Get("Accept-Encoding"));
    // The html pointer must not be null here. The page is neither hashed nor copied again: Send
    // gets the shared string.
    const auto form = FormOf(*page.html, page.hash, gzip, last);
    if (Head(c, *form, gzip)) return;
    (void)c.Send(gzip ? form->gzip : page.html);
}

}  // namespace showdial::handlers
