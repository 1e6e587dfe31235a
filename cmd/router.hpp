// The program's routes: GET (and so HEAD) "/" to the index page, then "/tvshow" to the show page,
// and the search's routes.
#pragma once

#include <memory>

#include "internal/handlers/compare.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/handlers/search.hpp"
#include "internal/handlers/share.hpp"
#include "internal/handlers/static_set.hpp"
#include "platform/http/server.hpp"

namespace showdial {

void router(std::shared_ptr<const handlers::Handlers> h, platform::http::Server& app);

// shareRouter registers GET "/tvshow/card.png" (a show's card), "/api/tvshow" (its data) and the
// versioned static files with "/favicon.ico".
void shareRouter(std::shared_ptr<const handlers::Share> s, std::shared_ptr<const handlers::StaticSet> files,
                 platform::http::Server& app);

// searchRouter registers GET "/search" (the page) and "/api/search" (its JSON).
void searchRouter(std::shared_ptr<const handlers::Search> s, platform::http::Server& app);

// compareRouter registers GET "/compare" (the page) and "/api/compare" (its JSON).
void compareRouter(std::shared_ptr<const handlers::Compare> h, platform::http::Server& app);

}  // namespace showdial
