// The handler set's constructor: see handlers.hpp.
#include "internal/handlers/handlers.hpp"

#include <utility>

namespace showdial::handlers {

std::shared_ptr<const Handlers> New(std::shared_ptr<const showdial::app::ExtendedApp> app,
                                    std::shared_ptr<const platform::view::Engine> views,
                                    std::shared_ptr<show::ShowPages> pages,
                                    std::function<void(const sqlc::TvShow&)> onStoredShow) {
    Handlers h;
    h.app = std::move(app);
    h.views = std::move(views);
    h.pages = std::move(pages);
    h.onStoredShow = std::move(onStoredShow);
    return std::make_shared<const Handlers>(std::move(h));
}

}  // namespace showdial::handlers
