// The HTTP server's settings, read once at start: time-outs (HTTP_HEAD_TIMEOUT,
// HTTP_IDLE_TIMEOUT, HTTP_WRITE_TIMEOUT, durations such as "10s" or "1m30s") and the connection
// cap per client address (HTTP_MAX_CONNS_PER_CLIENT, 0 for none). An unset setting keeps the
// server's default; an invalid one does too, with a WARN line naming it.
#pragma once

#include <functional>

#include "platform/http/server.hpp"

namespace showdial {

// Lookup returns a setting's text, or nullptr when it is unset.
using Lookup = std::function<const char*(const char* name)>;

// WithHTTPSettings returns `config` with the settings applied.
platform::http::Config WithHTTPSettings(platform::http::Config config, const Lookup& lookup);

}  // namespace showdial
