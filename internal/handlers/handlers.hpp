// The handler set of the program's pages. It holds what every request shares, read-only after
// start-up or internally synchronised: the application record, the view engine, the show page's
// logic (internal/show, with its data cache), the pages kept for it and their encoded forms, the
// render budget and threads, and the index page's last encoded form. The set is built once in main
// and lives until the process ends; handlers keep no request state in it.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "internal/app/app.hpp"
#include "internal/handlers/kept_pages.hpp"
#include "internal/handlers/render.hpp"
#include "internal/handlers/render_budget.hpp"
#include "internal/show/front_shows.hpp"
#include "internal/show/large_threads.hpp"
#include "internal/show/show_page.hpp"
#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace platform::view {
class Engine;
}

namespace showdial::handlers {

inline constexpr const char* kLayout = "layouts/main";
// What renders of stored pages may hold at once.
inline constexpr std::size_t kRenderBytes = 96u << 20;

struct Handlers {
    std::shared_ptr<const showdial::app::ExtendedApp> app;
    std::shared_ptr<const platform::view::Engine> views;
    std::shared_ptr<show::ShowPages> pages;
    // Called after a stored show's page was answered (not for first sights), on the request's
    // thread: it must return at once (hand the show to a background task). Empty: nothing.
    std::function<void(const sqlc::TvShow&)> onStoredShow;
    // The front page's lists of stored shows, read in the background; null: the fixed list only.
    std::shared_ptr<const show::FrontShows> front;
    std::shared_ptr<LastForm> indexForm = std::make_shared<LastForm>();
    // The pages kept whole (KEPT_PAGE_BYTES): New has the page logic drop them with their show.
    std::shared_ptr<KeptPages> kept = std::make_shared<KeptPages>();
    std::shared_ptr<RenderBudget> renders = std::make_shared<RenderBudget>(kRenderBytes);
    // A very large show's page is drawn on these (internal/show/large_threads.hpp).
    std::shared_ptr<show::LargeThreads> largeRenders = std::make_shared<show::LargeThreads>(2);

    // GetIndex renders the view "index" in the layout with IndexData of the front lists last
    // read; it reads nothing from the request and touches no database.
    platform::Status GetIndex(platform::http::Context& c) const;

    // GetTVShow answers "/tvshow?ttid=...": the stored show's page, crawling it first on first sight.
    platform::Status GetTVShow(platform::http::Context& c) const;
    // GetHeldTVShow is its first step on an I/O thread, which must not block: the page kept
    // whole for a show held in memory (no database, no render), else a hand-off to a worker.
    platform::Status GetHeldTVShow(platform::http::Context& c) const;
    // SendHeld answers the held show's page when it is kept whole for the current templates.
    bool SendHeld(platform::http::Context& c, const sqlc::TvShow& show) const;
    // Plain: the request asks for the show's page itself (no season, no option), the one kept.
    static bool Plain(const platform::http::Context& c);
};

// The front page lists stored shows once this many are stored (the fixed list before).
inline constexpr std::int64_t kFrontListsFrom = 6;

// IndexData is the front page's data map: {"Title", "Description", "Canonical"} and, from
// kFrontListsFrom stored shows on, "popular" and "recent" lists of {ttid, name, years, avg, c,
// episodes} (avg and c, its colour class, only for a show with a rated episode).
nlohmann::json IndexData(const show::FrontLists* lists);

// New builds the handler set.
std::shared_ptr<const Handlers> New(std::shared_ptr<const showdial::app::ExtendedApp> app,
                                    std::shared_ptr<const platform::view::Engine> views,
                                    std::shared_ptr<show::ShowPages> pages,
                                    std::function<void(const sqlc::TvShow&)> onStoredShow = {},
                                    std::size_t keptPageBytes = kKeptPageBytes);

}  // namespace showdial::handlers
