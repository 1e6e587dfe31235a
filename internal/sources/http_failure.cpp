/*
 * Sorts HTTP statuses into failure kinds and logs failed visits; status 0 means no answer came,
 * which counts as unavailable and is logged with the error text instead.
 */
#include "internal/sources/http_failure.hpp"

#include "platform/log/log.hpp"

namespace showdial::sources {

FailureKind KindOfStatus(int status) {
    if (status == 403) return FailureKind::Blocked;
    if (status == 404) return FailureKind::NotFound;
    return FailureKind::Unavailable;
}

void LogVisitFailure(const std::string& url, int status, const std::string& error) {
    if (status != 0) {
        platform::log::Warn("visit failed", {{"url", url}, {"status", status}});
    } else {
        platform::log::Warn("visit failed", {{"url", url}, {"error", error}});
    }
}

}  // namespace showdial::sources
