// The handler set's constructor: see handlers.hpp.
#include "internal/handlers/handlers.hpp"

#include <utility>

namespace showdial::handlers {

std::shared_ptr<const Handlers> New(std::shared_ptr<const showdial::app::ExtendedApp> app,
                                    std::shared_ptr<const platform::view::Engine> views,
                                    std::shared_ptr<show::ShowPages> pages,
                                    std::function<void(const sqlc::TvShow&)> onStoredShow,
                                    std::size_t keptPageBytes) {
    Handlers h;
    h.app = std::move(app);
    h.views = std::move(views);
    h.pages = std::move(pages);
    h.onStoredShow = std::move(onStoredShow);
    h.kept = std::make_shared<KeptPages>(keptPageBytes);
    // What the show channel drops of a show, its kept page goes with.
    if (h.pages) h.pages->AlsoForget([kept = h.kept](std::string_view ttImdb) { kept->Drop(ttImdb); });
    return std::make_shared<const Handlers>(std::move(h));
}

}  // namespace showdial::handlers
