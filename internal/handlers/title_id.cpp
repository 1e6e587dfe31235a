/*
 * Checks the text character by character and rebuilds it in one spelling, so that callers can use
 * the result as a key.
 */
#include "internal/handlers/title_id.hpp"

#include "platform/unicode/unicode.hpp"

namespace showdial::handlers {

std::optional<std::string> NormalTitleId(std::string_view text) {
    text = platform::unicode::TrimSpace(text);
    // Measured after trimming: 2 letters plus 7 to 10 digits.
    if (text.size() < 9 || text.size() > 12) return std::nullopt;
    std::string id;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i < 2) {
            if (c != 't' && c != 'T') return std::nullopt;
            id += 't';
        } else {
            if (c < '0' || c > '9') return std::nullopt;
            id += c;
        }
    }
    return id;
}

}  // namespace showdial::handlers
