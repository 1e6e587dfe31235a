// Answers for the requests that fail: a browser (its Accept names text/html or
// application/xhtml+xml) gets the status with a page that says what happened and what to do;
// every other client gets the bare status answer, byte for byte as before.
#pragma once

#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace showdial::handlers {

enum class FailureReason {
    MissingId,           // 400: /tvshow without a ttid
    MalformedId,         // 400: a ttid that is no title id
    ShowNotFound,        // 404: every source says the id is no show
    RemoteFailed,        // 502: the remote site is unreachable or blocks us right now
    StorageUnavailable,  // 503: the database cannot answer right now
    Internal,            // 500: anything else
    UnknownPath,         // 404: no route
};

// SendFailure answers `status` for `reason` in the form the client asked for.
platform::Status SendFailure(platform::http::Context& c, int status, FailureReason reason);

}  // namespace showdial::handlers
