// The handler set's constructor: see handlers.hpp.
#include "internal/handlers/handlers.hpp"

#include <utility>

namespace showdial::handlers {

std::shared_ptr<const Handlers> New(std::shared_ptr<showdial::repository::ExtendedQuerier> queries,
                                    std::shared_ptr<const showdial::app::ExtendedApp> app,
                                    std::function<void(const sqlc::TvShow&)> onStoredShow) {
    // The braces fill the members in their declared order, app before queries, the reverse of the
    // parameters. `crawls` keeps its default, a fresh SingleFlight for this set.
    Handlers h{std::move(app), std::move(queries)};
    h.onStoredShow = std::move(onStoredShow);
    return std::make_shared<const Handlers>(std::move(h));
}

}  // namespace showdial::handlers
