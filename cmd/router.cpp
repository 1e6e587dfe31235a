// The program's routes: see router.hpp.
#include "cmd/router.hpp"

#include "internal/handlers/static_files.hpp"

namespace showdial {

void router(std::shared_ptr<const handlers::Handlers> h, Routes& app) {
    // The index page touches no database and only renders templates, so it skips the worker pool.
    app.Get(
        "/", [h](platform::http::Context& c) { return h->GetIndex(c); }, platform::http::Dispatch::Inline);
    // A stored show held in memory is answered on the I/O thread; the rest on a worker.
    app.Get(
        "/tvshow",
        [h](platform::http::Context& c) { return c.OnWorker() ? h->GetTVShow(c) : h->GetHeldTVShow(c); },
        platform::http::Dispatch::InlineFirst);
    // The pages' stylesheets and script, from memory (a stat per request): no need for a worker.
    for (auto& [path, handler] : handlers::StaticRoutes("./views/static")) {
        app.Get(path, std::move(handler), platform::http::Dispatch::Inline);
    }
}

void shareRouter(std::shared_ptr<const handlers::Share> s, std::shared_ptr<const handlers::StaticSet> files,
                 Routes& app) {
    app.Get("/tvshow/card.png", [s](platform::http::Context& c) { return s->GetCard(c); });
    app.Get("/compare/card.png", [s](platform::http::Context& c) { return s->GetCompareCard(c); });
    app.Get("/api/tvshow", [s](platform::http::Context& c) { return s->GetApiTVShow(c); });
    // Made once at start and held in memory: no worker needed.
    for (auto& [path, handler] : files->Routes()) {
        app.Get(path, std::move(handler), platform::http::Dispatch::Inline);
    }
}

void searchRouter(std::shared_ptr<const handlers::Search> s, Routes& app) {
    app.Get("/search", [s](platform::http::Context& c) { return s->GetSearch(c); });
    app.Get("/api/search", [s](platform::http::Context& c) { return s->GetApiSearch(c); });
}

void compareRouter(std::shared_ptr<const handlers::Compare> h, Routes& app) {
    app.Get("/compare", [h](platform::http::Context& c) { return h->GetCompare(c); });
    app.Get("/api/compare", [h](platform::http::Context& c) { return h->GetApiCompare(c); });
}

}  // namespace showdial
