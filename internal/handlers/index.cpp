// The index page.
#include <nlohmann/json.hpp>

#include "internal/handlers/handlers.hpp"

namespace showdial::handlers {

platform::Status Handlers::GetIndex(platform::http::Context& c) const {
    // Built on the first call and shared by later ones; initialising a local static is
    // thread-safe, and const keeps parallel requests from changing it.
    static const nlohmann::json kData{{"Title", "Showdial"}};
    auto page = Render(views.get(), "index", kData, kLayout);
    if (!page) return std::unexpected(page.error());
    SendHTML(c, std::move(*page), *indexForm);
    return {};
}

}  // namespace showdial::handlers
