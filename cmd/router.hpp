// The program's routes: GET (and so HEAD) "/" to the index page, then "/tvshow" to the show page,
// and the search's routes.
#pragma once

#include <memory>

#include "internal/handlers/compare.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/handlers/search.hpp"
#include "internal/handlers/share.hpp"
#include "internal/handlers/static_set.hpp"
#include "internal/service/gate.hpp"
#include "platform/http/server.hpp"

namespace showdial {

// Routes registers on the server through the request gate: every route's requests are counted in
// the metrics under its path and refused once a stop has begun.
class Routes {
public:
    Routes(platform::http::Server& server, service::RequestGate& gate) : server_(server), gate_(gate) {}
    void Get(std::string_view path, platform::http::Handler handler,
             platform::http::Dispatch dispatch = platform::http::Dispatch::Workers) {
        server_.Get(path, gate_.Wrap(std::string(path), std::move(handler)), dispatch);
    }

private:
    platform::http::Server& server_;
    service::RequestGate& gate_;
};

void router(std::shared_ptr<const handlers::Handlers> h, Routes& app);

// shareRouter registers GET "/tvshow/card.png" (a show's card), "/compare/card.png" (a compare's),
// "/api/tvshow" (a show's data) and the versioned static files with "/favicon.ico".
void shareRouter(std::shared_ptr<const handlers::Share> s, std::shared_ptr<const handlers::StaticSet> files,
                 Routes& app);

// searchRouter registers GET "/search" (the page) and "/api/search" (its JSON).
void searchRouter(std::shared_ptr<const handlers::Search> s, Routes& app);

// compareRouter registers GET "/compare" (the page) and "/api/compare" (its JSON).
void compareRouter(std::shared_ptr<const handlers::Compare> h, Routes& app);

}  // namespace showdial
