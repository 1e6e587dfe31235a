// Keeps secrets out of error texts: any copy of the password in a message is masked.
#pragma once

#include <string>
#include <string_view>

namespace platform::pg {

// RedactSecret replaces every occurrence of secret in text with "xxxxx" (nothing when secret is
// empty).
std::string RedactSecret(std::string text, std::string_view secret);

}  // namespace platform::pg
