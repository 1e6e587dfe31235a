// The index page.
#include <nlohmann/json.hpp>

#include "internal/handlers/handlers.hpp"

namespace showdial::handlers {

platform::Status Handlers::GetIndex(platform::http::Context& c) const {
    return c.Render("index", nlohmann::json{{"Title", "Showdial"}}, kLayout);
}

}  // namespace showdial::handlers
