// The HTML contextual escaper's entry point (implemented in escape.cpp).
#pragma once

#include "platform/error/error.hpp"

namespace platform::tmpl {

class TemplateSet;

// EscapeSet rewrites every template of a set parsed in Mode::Html so that each action's output is
// escaped for its context. TemplateSet::Finish calls it.
platform::Status EscapeSet(TemplateSet& set);

}  // namespace platform::tmpl
