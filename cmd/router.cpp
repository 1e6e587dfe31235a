// The program's routes: see router.hpp.
#include "cmd/router.hpp"

namespace showdial {

void router(std::shared_ptr<const handlers::Handlers> h, platform::http::Server& app) {
    app.Get("/", [h](platform::http::Context& c) { return h->GetIndex(c); });
    app.Get("/tvshow", [h](platform::http::Context& c) { return h->GetTVShow(c); });
}

}  // namespace showdial
