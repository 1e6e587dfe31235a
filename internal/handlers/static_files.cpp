/*
 * Answers requests for a fixed list of files out of memory, together with a stylesheet generated
 * from the rating scale. Each listed file has one cache object, shared by the copies of its
 * handler; on a request it compares the file's size and time of change with those of its copy and
 * reads the file again when they differ. The copy then goes to a common answering step, which sets
 * the headers and chooses between a 304 and the full body. Copies are not modified once published,
 * so a request can go on sending an old one while another thread puts a new one in its place.
 */
#include "internal/handlers/static_files.hpp"

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include "internal/showview/rating_scale.hpp"

namespace showdial::handlers {
namespace {

// For a file, size and changed are what stat reported before the read, not values measured from
// body. The generated palette leaves them at their defaults, since nothing compares them there.
struct Asset {
    std::string body;
    std::string etag;
    off_t size = 0;
    timespec changed{};
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The tag is the hash in hex, zero-padded to at least 16 digits, inside the double quotes that
// HTTP requires. std::hash promises equal results only within one run of the program, so a tag may
// differ after a restart; the browser then gets the full body once more.
std::string ETagOf(std::string_view body) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "\"%016zx\"", std::hash<std::string_view>{}(body));
    return buf;
}

// One file of the directory: the copy in memory, replaced whole when the file changes. The lock
// only guards the pointer; stat and read happen outside it.
class FileAsset {
public:
    FileAsset(std::filesystem::path path) : path_(std::move(path)) {}

    // Returns the copy that matches the file as it is now, or null when the file is missing,
    // unreadable or not a regular file. A null result leaves the old copy in asset_, to be used
    // again if the same size and time come back.
    std::shared_ptr<const Asset> Current() {
        // One stat gives both the size and the time of change (these run on an I/O thread).
        struct stat st {};
        if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        // Both values are taken before the read. If the file is written in between, the new copy
        // carries the older stamp, so the next request sees a difference and reads again.
        const off_t size = st.st_size;
        const timespec changed = st.st_mtim;
        {
            std::lock_guard lock(mu_);
            if (asset_ && asset_->size == size && SameTime(asset_->changed, changed)) return asset_;
        }
        // Threads that find the copy stale at the same moment each read the file and return their
        // own result; the last to take the lock leaves its copy for later requests.
        std::ifstream in(path_, std::ios::binary);
        if (!in) return nullptr;
        std::ostringstream text;
        text << in.rdbuf();
        auto fresh = std::make_shared<Asset>();
        fresh->body = std::move(text).str();
        fresh->etag = ETagOf(fresh->body);
        fresh->size = size;
        fresh->changed = changed;
        std::lock_guard lock(mu_);
        asset_ = fresh;
        return fresh;
    }

private:
    std::filesystem::path path_;
    std::mutex mu_;
    std::shared_ptr<const Asset> asset_;
};

// Compares the way If-None-Match asks: a list split at commas, spaces trimmed and a weak prefix
// ignored. With the tag "ab", the header W/"cd", W/"ab" matches at its second item. An empty
// header matches nothing.
bool Matches(std::string_view if_none_match, std::string_view etag) {
    if (if_none_match == "*") return true;
    std::size_t pos = 0;
    while (pos < if_none_match.size()) {
        std::size_t end = if_none_match.find(',', pos);
        if (end == std::string_view::npos) end = if_none_match.size();
        std::string_view tag = if_none_match.substr(pos, end - pos);
        while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
        while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == etag) return true;
        pos = end + 1;
    }
    return false;
}

// The body is sent by reference to the copy in memory, which the answer keeps alive: a large file
// is not copied for each request.
platform::Status Answer(platform::http::Context& c, const std::shared_ptr<const Asset>& held, std::string_view type) {
    const Asset& asset = *held;
    c.Set("Content-Type", type);
    c.Set("Cache-Control", "no-cache");
    c.Set("ETag", asset.etag);
    c.Set("X-Content-Type-Options", "nosniff");
    // The headers are set before this test so that a 304 carries the tag and the caching rule as
    // well.
    if (Matches(c.Get("If-None-Match"), asset.etag)) {
        c.Status(304);
        return c.Send("");
    }
    return c.Send(platform::http::SharedBytes(held, &asset.body));
}

}  // namespace

std::string PaletteCSS() {
    std::string css = "/* Colour classes of ratings, one per tenth of a point. */\n";
    for (const showview::PaletteEntry& p : showview::Palette()) {
        css += "." + p.cls + "{background:" + p.color.background + ";color:" + p.color.text + "}\n";
    }
    return css;
}

std::span<const StaticFileKind> StaticFileList() {
    // Static storage keeps the returned span valid after the call. Routes exist only for these
    // names, so a request's path is not used to build a file path.
    static constexpr StaticFileKind kFiles[] = {
        {"app.css", "text/css; charset=utf-8"},
        {"show.js", "text/javascript; charset=utf-8"},
        {"search.css", "text/css; charset=utf-8"},
        {"search.js", "text/javascript; charset=utf-8"},
        {"compare.css", "text/css; charset=utf-8"},
        {"compare.js", "text/javascript; charset=utf-8"},
        {"icon.svg", "image/svg+xml"},
    };
    return kFiles;
}

std::vector<std::pair<std::string, platform::http::Handler>> StaticRoutes(std::filesystem::path directory) {
    std::vector<std::pair<std::string, platform::http::Handler>> routes;
    for (const StaticFileKind& f : StaticFileList()) {
        // Nothing is read yet: a file that appears after the routes are built is served from then
        // on, and until then its route answers 404.
        auto asset = std::make_shared<FileAsset>(directory / f.name);
        const std::string type = f.type;
        routes.emplace_back(std::string("/static/") + f.name, [asset, type](platform::http::Context& c) {
            const auto current = asset->Current();
            if (!current) return c.SendStatus(404);
            return Answer(c, current, type);
        });
    }
    // Built once per call and not checked against a file, so its tag stays the same for as long as
    // these routes live.
    std::shared_ptr<Asset> palette = std::make_shared<Asset>();
    palette->body = PaletteCSS();
    palette->etag = ETagOf(palette->body);
    routes.emplace_back("/static/palette.css", [palette](platform::http::Context& c) {
        return Answer(c, palette, "text/css; charset=utf-8");
    });
    return routes;
}

}  // namespace showdial::handlers
