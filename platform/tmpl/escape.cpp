// Placeholder until the contextual escaper lands.
#include "platform/tmpl/escape.hpp"

namespace platform::tmpl {

platform::Status EscapeSet(TemplateSet&) { return platform::Fail("html escaping not built yet"); }

}  // namespace platform::tmpl
