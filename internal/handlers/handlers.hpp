// The handler set of the program's pages. It holds what every request shares, read-only after
// start-up or internally synchronised: the application record, the view engine, the show page's
// logic (with its cache) and the index page's last encoded form. The set is built once in main
// and lives until the process ends; handlers keep no request state in it.
#pragma once

#include <functional>
#include <memory>

#include "internal/app/app.hpp"
#include "internal/handlers/render.hpp"
#include "internal/handlers/show_page.hpp"
#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace platform::view {
class Engine;
}

namespace showdial::handlers {

inline constexpr const char* kLayout = "layouts/main";

struct Handlers {
    std::shared_ptr<const showdial::app::ExtendedApp> app;
    std::shared_ptr<const platform::view::Engine> views;
    std::shared_ptr<ShowPages> pages;
    // Called after a stored show's page was answered (not for first sights), on the request's
    // thread: it must return at once (hand the show to a background task). Empty: nothing.
    std::function<void(const sqlc::TvShow&)> onStoredShow;
    std::shared_ptr<LastForm> indexForm = std::make_shared<LastForm>();

    // GetIndex renders the view "index" in the layout with {"Title": "Showdial"}; it reads nothing
    // from the request and touches no database.
    platform::Status GetIndex(platform::http::Context& c) const;

    // GetTVShow answers "/tvshow?ttid=...": the stored show's page, crawling it first on first sight.
    platform::Status GetTVShow(platform::http::Context& c) const;
};

// New builds the handler set.
std::shared_ptr<const Handlers> New(std::shared_ptr<const showdial::app::ExtendedApp> app,
                                    std::shared_ptr<const platform::view::Engine> views,
                                    std::shared_ptr<ShowPages> pages,
                                    std::function<void(const sqlc::TvShow&)> onStoredShow = {});

}  // namespace showdial::handlers
