/*
 * Masks a secret in place, scanning the text from left to right.
 */
#include "platform/pg/detail/redact.hpp"

namespace platform::pg {

std::string RedactSecret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    // The search resumes after the five-character mask, so a secret such as "x" never matches its
    // own replacement.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5)) {
        text.replace(at, secret.size(), "xxxxx");
    }
    return text;
}

}  // namespace platform::pg
