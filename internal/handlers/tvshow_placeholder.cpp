// Stands in for the show page until its handler is written: the route exists and answers a bare
// 501 Not Implemented. Delete this file when GetTVShow is implemented in tvshow*.cpp.
#include "internal/handlers/handlers.hpp"

namespace showdial::handlers {

platform::Status Handlers::GetTVShow(platform::http::Context& c) const { return c.SendStatus(501); }

}  // namespace showdial::handlers
