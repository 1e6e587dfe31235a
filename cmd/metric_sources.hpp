// AddMetricSources registers what the HTTP server, the page logic, the show channel, the pool,
// the refresher and the handlers' kept pages count themselves as sources of the metrics, read when /metrics is asked.
#pragma once

#include <memory>

#include "internal/handlers/kept_pages.hpp"
#include "internal/refresh/refresher.hpp"
#include "internal/service/metrics.hpp"
#include "internal/show/show_channel.hpp"
#include "internal/show/show_page.hpp"
#include "platform/http/server.hpp"
#include "platform/pg/pool.hpp"

namespace showdial {

// The server outlives the metrics' reads.
void AddMetricSources(service::Metrics& metrics, const platform::http::Server& server,
                      std::shared_ptr<show::ShowPages> pages,
                      const show::ShowChannel* channel, std::shared_ptr<platform::pg::Pool> pool,
                      std::shared_ptr<refresh::Refresher> refresher,
                      std::shared_ptr<const handlers::KeptPages> kept = nullptr);

}  // namespace showdial
