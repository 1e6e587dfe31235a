// The pages' static files under versioned names. At start every file of the static directory
// (and the generated palette and icons) is read once, hashed and compressed; each is then served
// as /static/<stem>.<hash>.<ext> with "Cache-Control: public, max-age=31536000, immutable", gzip
// when the client accepts it. A change of a file gives it a new name, so a browser never asks for
// a page's styles or script again while they stay the same. Templates name the addresses through
// the function `static` ({{static "app.css"}} -> "/static/app.3f9c02d1aa.css"), which the view
// engine receives at start.
//
// The plain names (static_files.hpp) stay served too, revalidated and read again on change: an
// edited file shows there at once, and under its new versioned name after a restart.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/context.hpp"
#include "platform/tmpl/func.hpp"

namespace showdial::handlers {

inline constexpr const char* kImmutable = "public, max-age=31536000, immutable";

// One file as it is sent: its bytes, their gzip form (empty when gzip would not make it smaller),
// its type and its strong tag.
struct StaticFile {
    std::string body;
    std::string gzip;
    std::string type;
    std::string etag;
    std::string address;  // the versioned path
};

class StaticSet {
public:
    // Load reads the listed files of `directory` once (a file that cannot be read is left out and
    // keeps its plain address) and adds the generated palette and icons.
    static std::shared_ptr<const StaticSet> Load(const std::filesystem::path& directory);

    // Address gives the versioned path of a file by its plain name ("app.css"), or the plain path
    // ("/static/app.css") when it was not loaded.
    std::string Address(std::string_view name) const;
    // Find gives a file by its plain name, or null.
    const StaticFile* Find(std::string_view name) const;

    // Routes lists every versioned path with its handler (GET and HEAD; any thread), and
    // /favicon.ico.
    std::vector<std::pair<std::string, platform::http::Handler>> Routes() const;

    void Add(std::string name, std::string type, std::string body);

private:
    std::map<std::string, std::shared_ptr<const StaticFile>, std::less<>> files_;
};

// PageFuncs are the functions the templates call: `static` (a file's address in `set`) and
// `site` (the public address the server is reached at, PUBLIC_URL: read at each call, so that
// main may fill it after the view engine exists and before the first page).
platform::tmpl::FuncMap PageFuncs(std::shared_ptr<const StaticSet> set, std::shared_ptr<const std::string> site);

// SendStatic answers `file` with `cacheControl`: gzip when accepted and smaller, 304 on a
// matching If-None-Match, Vary: Accept-Encoding.
platform::Status SendStatic(platform::http::Context& c, const StaticFile& file, std::string_view cacheControl);

}  // namespace showdial::handlers
