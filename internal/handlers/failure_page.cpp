// Failure answers. Today every client gets the bare status answer.
#include "internal/handlers/failure_page.hpp"

namespace showdial::handlers {

platform::Status SendFailure(platform::http::Context& c, int status, FailureReason) { return c.SendStatus(status); }

}  // namespace showdial::handlers
