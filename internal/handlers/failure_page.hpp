// Answers for the requests that fail: a browser (its Accept names text/html or
// application/xhtml+xml) gets the status with a page in the layout that says what happened and
// what to do; every other client gets the bare status answer, byte for byte as before.
#pragma once

#include <string_view>

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace platform::view {
class Engine;
}

namespace showdial::handlers {

enum class FailureReason {
    MissingId,           // 400: /tvshow without a ttid
    MalformedId,         // 400: a ttid that is no title id
    ShowNotFound,        // 404: every source says the id is no show
    SeasonNotFound,      // 404: the show has no such season
    RemoteFailed,        // 502: the remote site is unreachable or blocks us right now
    StorageUnavailable,  // 503: the database cannot answer right now
    Internal,            // 500: anything else
    UnknownPath,         // 404: no route
};

// SendFailure answers `status` for `reason` in the form the client asked for. When the page
// cannot be rendered the bare answer goes out instead: a failure never fails twice.
platform::Status SendFailure(platform::http::Context& c, const platform::view::Engine* views, int status,
                             FailureReason reason);

// FrameworkFailurePage is the server's hook for its own answers (404 for no route, 405 for a
// path without the method). For a browser it replaces the bare answer the server has set with
// the page, keeping the status and headers such as Allow, and returns true; otherwise, or when
// rendering fails, it leaves the answer alone and returns false.
bool FrameworkFailurePage(platform::http::Context& c, const platform::view::Engine* views, int status);

// WantsHTML says whether an Accept header names text/html or application/xhtml+xml (case
// ignored, parameters allowed) with a quality above 0. "*/*" alone does not count.
bool WantsHTML(std::string_view accept);

}  // namespace showdial::handlers
