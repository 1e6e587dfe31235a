// The handler set of the program's pages. It holds what every request shares, all read-only after
// start-up: the application record and the repository. The set is built once in main and lives
// until the process ends; handlers keep no request state in it, so requests run in parallel.
#pragma once

#include <functional>
#include <memory>

#include "internal/app/app.hpp"
#include "internal/handlers/single_flight.hpp"
#include "internal/repository/querier.hpp"
#include "platform/error/error.hpp"
#include "platform/http/context.hpp"

namespace showdial::handlers {

inline constexpr const char* kLayout = "layouts/main";

struct Handlers {
    std::shared_ptr<const showdial::app::ExtendedApp> app;
    std::shared_ptr<showdial::repository::ExtendedQuerier> queries;
    // The crawls running in this process, one per show id, so concurrent first sights of a show
    // crawl it once (GetTVShow). Shared and internally locked; the set itself stays const.
    std::shared_ptr<SingleFlight> crawls = std::make_shared<SingleFlight>();
    // Called with the stored record after a stored show's page was rendered (the refresher's
    // hook); it must not block. Empty: nothing is called.
    std::function<void(const sqlc::TvShow&)> onStoredShow{};

    // GetIndex renders the view "index" in the layout with {"Title": "Showdial"}; it reads nothing
    // from the request and touches no database.
    platform::Status GetIndex(platform::http::Context& c) const;

    // GetTVShow answers "/tvshow?ttid=...": the stored show's page, crawling it first on first sight.
    platform::Status GetTVShow(platform::http::Context& c) const;
};

// New builds the handler set from the repository and the application record, in that order.
std::shared_ptr<const Handlers> New(std::shared_ptr<showdial::repository::ExtendedQuerier> queries,
                                    std::shared_ptr<const showdial::app::ExtendedApp> app,
                                    std::function<void(const sqlc::TvShow&)> onStoredShow = {});

}  // namespace showdial::handlers
