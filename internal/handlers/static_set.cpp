// The static files under versioned names: see static_set.hpp.
#include "internal/handlers/static_set.hpp"

#include <xxhash.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "internal/card/card.hpp"
#include "internal/handlers/render.hpp"
#include "internal/handlers/static_files.hpp"
#include "platform/log/log.hpp"

namespace showdial::handlers {
namespace {

// Formats all 16 digits with leading zeros and keeps the first ones, so digits may be at most 16.
// Hex(0xab, 16) ends in "ab" after fourteen zeros, while Hex(0xab, 10) is ten zeros.
std::string Hex(std::uint64_t v, int digits) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return std::string(buf, static_cast<std::size_t>(digits));
}

// "app.css" -> "app.<hash>.css"
std::string Versioned(std::string_view name, std::string_view hash) {
    // Only the last dot counts: "a.b.css" becomes "a.b.<hash>.css". A name without a dot gets the
    // hash at its end.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::string(name) + "." + std::string(hash);
    return std::string(name.substr(0, dot)) + "." + std::string(hash) + std::string(name.substr(dot));
}

}  // namespace

// Stores a file under its plain name, replacing an earlier one of that name. There is no lock, so
// a set must be filled before threads share it; Load hands it out as const for that reason.
void StaticSet::Add(std::string name, std::string type, std::string body) {
    auto file = std::make_shared<StaticFile>();
    // The hash covers the uncompressed bytes alone. The same content therefore gets the same
    // address after a restart, and the address shows the first 10 of the tag's 16 digits.
    const std::uint64_t hash = XXH3_64bits(body.data(), body.size());
    file->etag = "\"" + Hex(hash, 16) + "\"";
    file->address = "/static/" + Versioned(name, Hex(hash, 10));
    file->type = std::move(type);
    // Images in formats of their own (PNG, ICO of PNGs) gain nothing from gzip: sent as they are.
    std::string gz = Gzip(body);
    // An empty gzip field means "send the body as it is". An empty file ends up here too, since
    // its gzip form is larger than zero bytes.
    if (gz.size() < body.size()) file->gzip = std::move(gz);
    // Moved last: the hash, the compression and the size comparison above all read body.
    file->body = std::move(body);
    files_[std::move(name)] = std::move(file);
}

std::shared_ptr<const StaticSet> StaticSet::Load(const std::filesystem::path& directory) {
    auto set = std::make_shared<StaticSet>();
    for (const StaticFileKind& f : StaticFileList()) {
        std::ifstream in(directory / f.name, std::ios::binary);
        // A missing file does not stop the start. Its address falls back to the plain path, whose
        // handler looks for the file on each request.
        if (!in) {
            platform::log::Warn("static file not found", {{"file", f.name}});
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        set->Add(f.name, f.type, std::move(text).str());
    }
    set->Add("palette.css", "text/css; charset=utf-8", PaletteCSS());
    // An icon that cannot be made is left out; without the ICO, Routes also omits /favicon.ico.
    if (auto png = card::IconPNG(180)) set->Add("icon.png", "image/png", std::move(*png));
    if (auto ico = card::IconICO()) set->Add("favicon.ico", "image/x-icon", std::move(*ico));
    return set;
}

std::string StaticSet::Address(std::string_view name) const {
    if (const StaticFile* f = Find(name)) return f->address;
    return "/static/" + std::string(name);
}

// The map's transparent comparison finds a string_view without building a string. The pointer
// belongs to the set, so the caller must keep the set alive while using it.
const StaticFile* StaticSet::Find(std::string_view name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second.get();
}

std::vector<std::pair<std::string, platform::http::Handler>> StaticSet::Routes() const {
    std::vector<std::pair<std::string, platform::http::Handler>> routes;
    // Each handler captures its own shared pointer to the file, so the routes stay valid after the
    // set itself is gone.
    for (const auto& [name, file] : files_) {
        routes.emplace_back(file->address,
                            [file](platform::http::Context& c) { return SendStatic(c, *file, kImmutable); });
    }
    // Asked by browsers and crawlers on their own, under this fixed name: revalidated, not
    // immutable, since the name cannot change with the icon.
    if (auto it = files_.find("favicon.ico"); it != files_.end()) {
        std::shared_ptr<const StaticFile> ico = it->second;
        routes.emplace_back("/favicon.ico",
                            [ico](platform::http::Context& c) { return SendStatic(c, *ico, "public, max-age=86400"); });
    }
    return routes;
}

platform::tmpl::FuncMap PageFuncs(std::shared_ptr<const StaticSet> set, std::shared_ptr<const std::string> site) {
    using platform::tmpl::Value;
    platform::tmpl::FuncMap funcs;
    funcs.emplace("static", [set](std::span<const Value> args) -> platform::Result<Value> {
        // The count is tested first because args[0] does not exist in a call without arguments.
        if (args.size() != 1 || !args[0].Json().is_string()) {
            return platform::Fail(platform::Code::invalid, "static takes one file name");
        }
        const std::string name = args[0].Json().get<std::string>();
        // Without a set the function still gives the plain path, so templates can be rendered
        // before any files are loaded.
        return Value(nlohmann::json(set ? set->Address(name) : "/static/" + name));
    });
    funcs.emplace("site", [site](std::span<const Value> args) -> platform::Result<Value> {
        if (!args.empty()) return platform::Fail(platform::Code::invalid, "site takes no argument");
        return Value(nlohmann::json(site ? *site : std::string()));
    });
    return funcs;
}

// Chooses the form first, because the tag, the 304 and the body all depend on it. With the stored
// tag "12ab" a gzip answer carries "12ab-gz": the closing quote is cut off and put back after the
// suffix.
platform::Status SendStatic(platform::http::Context& c, const StaticFile& file, std::string_view cacheControl) {
    const bool gzip = !file.gzip.empty() && AcceptsGzip(c.Get("Accept-Encoding"));
    // The gzip bytes are other bytes: their own tag, as for the pages.
    const std::string etag = gzip ? file.etag.substr(0, file.etag.size() - 1) + "-gz\"" : file.etag;
    c.Set("Content-Type", file.type);
    c.Set("Cache-Control", cacheControl);
    c.Set("ETag", etag);
    // Sent with the plain form too, so that a shared cache does not hand one client's form to
    // another that accepts a different encoding.
    c.Set("Vary", "Accept-Encoding");
    c.Set("X-Content-Type-Options", "nosniff");
    // The comparison uses the tag of the form chosen for this request, so the plain form's tag
    // does not stand for the gzip bytes.
    if (NoneMatchHits(c.Get("If-None-Match"), etag)) {
        c.Status(304);
        return c.Send("");
    }
    if (gzip) {
        c.Set("Content-Encoding", "gzip");
        return c.Send(file.gzip);
    }
    return c.Send(file.body);
}

}  // namespace showdial::handlers
