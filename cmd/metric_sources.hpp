// AddMetricSources registers what the page logic, the show channel, the pool and the refresher
// count themselves as sources of the metrics, read when /metrics is asked.
#pragma once

#include <memory>

#include "internal/refresh/refresher.hpp"
#include "internal/service/metrics.hpp"
#include "internal/show/show_channel.hpp"
#include "internal/show/show_page.hpp"
#include "platform/pg/pool.hpp"

namespace showdial {

void AddMetricSources(service::Metrics& metrics, std::shared_ptr<show::ShowPages> pages,
                      const show::ShowChannel* channel, std::shared_ptr<platform::pg::Pool> pool,
                      std::shared_ptr<refresh::Refresher> refresher);

}  // namespace showdial
