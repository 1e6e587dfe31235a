// The handler set's constructor: see handlers.hpp.
#include "internal/handlers/handlers.hpp"

#include <utility>

namespace showdial::handlers {

std::shared_ptr<const Handlers> New(std::shared_ptr<showdial::repository::ExtendedQuerier> queries,
                                    std::shared_ptr<const showdial::app::ExtendedApp> app,
                                    std::shared_ptr<showdial::sources::EpisodeFinder> finder) {
    return std::make_shared<const Handlers>(Handlers{std::move(app), std::move(queries), std::move(finder)});
}

}  // namespace showdial::handlers
