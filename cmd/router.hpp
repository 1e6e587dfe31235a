// The program's routes: GET (and so HEAD) "/" to the index page, then "/tvshow" to the show page.
#pragma once

#include <memory>

#include "internal/handlers/handlers.hpp"
#include "platform/http/server.hpp"

namespace showdial {

void router(std::shared_ptr<const handlers::Handlers> h, platform::http::Server& app);

}  // namespace showdial
