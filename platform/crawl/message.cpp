/*
 * Finds and edits headers by linear scan; setting one removes every match, then appends, so a
 * replaced header moves to the end.
 */
#include "platform/crawl/message.hpp"

#include <strings.h>

#include <algorithm>

namespace platform::crawl {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    // Equal sizes come first because strncasecmp gets one length for both views.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const std::string* FindHeader(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // Points into the vector, so a later change to headers can invalidate it.
        if (SameName(key, name)) return &value;
    }
    return nullptr;
}

void RemoveHeader(Headers& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& kv) { return SameName(kv.first, name); });
}

void SetHeader(Headers& headers, std::string_view name, std::string value) {
    RemoveHeader(headers, name);
    headers.emplace_back(std::string(name), std::move(value));
}

}  // namespace platform::crawl
