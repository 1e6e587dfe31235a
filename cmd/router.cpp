// The program's routes: see router.hpp.
#include "cmd/router.hpp"

namespace showdial {

void router(std::shared_ptr<const handlers::Handlers> h, platform::http::Server& app) {
    // The index page touches no database and only renders templates, so it skips the worker pool.
    app.Get("/", [h](platform::http::Context& c) { return h->GetIndex(c); }, platform::http::Dispatch::Inline);
    app.Get("/tvshow", [h](platform::http::Context& c) { return h->GetTVShow(c); });
}

}  // namespace showdial
