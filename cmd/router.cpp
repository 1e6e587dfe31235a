// The program's routes: see router.hpp.
#include "cmd/router.hpp"

namespace showdial {

void router(std::shared_ptr<const handlers::Handlers> h, platform::http::Server& app) {
    // The index page touches no database and only renders templates, so it skips the worker pool.
    app.Get(
        "/", [h](platform::http::Context& c) { return h->GetIndex(c); }, platform::http::Dispatch::Inline);
    app.Get("/tvshow", [h](platform::http::Context& c) { return h->GetTVShow(c); });
}

void searchRouter(std::shared_ptr<const handlers::Search> s, platform::http::Server& app) {
    app.Get("/search", [s](platform::http::Context& c) { return s->GetSearch(c); });
    app.Get("/api/search", [s](platform::http::Context& c) { return s->GetApiSearch(c); });
    // The script is bytes in memory: it never blocks, so it skips the worker pool.
    app.Get(
        handlers::kSearchScriptPath, [s](platform::http::Context& c) { return s->GetSearchScript(c); },
        platform::http::Dispatch::Inline);
}

}  // namespace showdial
