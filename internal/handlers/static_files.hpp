// The pages' own stylesheets, scripts and icon, served by the program itself so that a page loads
// nothing from another host and needs nothing inline. Files come from a directory (./views/static
// beside the templates) and are kept in memory; a file is read again when its size or time of
// change differs from the copy's, so an edited stylesheet shows on the next request as an edited
// template does. The colour classes of ratings (/static/palette.css) are generated from the
// rating scale once, so the colours are written in one place.
//
// Answers carry an ETag and "Cache-Control: no-cache": browsers keep the file and revalidate it
// (a 304 without a body) on each page. A file that cannot be read answers 404. The pages name the
// versioned copies of these files instead (static_set.hpp), which are cached for a year.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/context.hpp"

namespace showdial::handlers {

// The files of the static directory that are served, with their types.
struct StaticFileKind {
    const char* name;
    const char* type;
};
std::span<const StaticFileKind> StaticFileList();

// StaticRoutes lists the paths ("/static/app.css", ...) with their handlers, for GET and HEAD.
// The handlers share their file cache and may run on any thread.
std::vector<std::pair<std::string, platform::http::Handler>> StaticRoutes(std::filesystem::path directory);

// PaletteCSS is the stylesheet of the rating colour classes (".c85{background:#…;color:#…}").
std::string PaletteCSS();

}  // namespace showdial::handlers
