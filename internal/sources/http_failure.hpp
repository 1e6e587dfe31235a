// What a remote's answer means for a source: the failure kinds of HTTP statuses and bot
// challenges, shared by the sources that talk to the site.
#pragma once

#include <string>

#include "internal/sources/source.hpp"

namespace showdial::sources {

// KindOfStatus: 403 is blocked, 404 not found; no answer (0), 5xx and anything else unavailable.
FailureKind KindOfStatus(int status);

// LogVisitFailure writes WARN "visit failed" with the url and the status when an answer came,
// else the error (curl's message).
void LogVisitFailure(const std::string& url, int status, const std::string& error);

}  // namespace showdial::sources
