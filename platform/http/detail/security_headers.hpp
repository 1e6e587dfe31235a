// The headers every HTML answer carries: no content sniffing, a content security policy, a
// referrer policy. The policy allows scripts and styles from this server only; a page's own inline
// <script> and <style> elements are allowed by the SHA-256 of their text, taken from the answer
// itself, so a page that moves them into files needs no change here, and an inline event handler
// or a javascript: address stays blocked.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/context.hpp"

namespace platform::http::detail {

// InlineHashCache remembers the CSP source of the blocks it has hashed: the same few blocks come
// back on every answer of a page, and a lookup by a fast 64-bit hash (and the length) costs far
// less than SHA-256. Bounded: a shard that fills up starts afresh. Safe from any thread.
class InlineHashCache {
public:
    // PageMemo is one connection's own memory of the last page's policy: a client usually asks for
    // the same pages again, and a hit there takes no lock shared with other threads.
    struct PageMemo {
        std::uint64_t key = 0;
        std::size_t size = 0;
        std::string policy;
    };

    std::string Source(std::string_view text);
    // Policy is WithInlineHashes(policy, HashInlineBlocks(html, this)), remembered for the whole
    // page too: most answers are pages the server has sent before.
    std::string Policy(std::string_view policy, std::string_view html, PageMemo* memo = nullptr);

private:
    struct Entry {
        std::size_t size;
        std::string source;
    };
    struct Shard {
        // Shared for lookups: every answer of a page looks up the same entry, and readers that took
        // turns on a plain mutex would queue up behind each other.
        std::shared_mutex mutex;
        std::unordered_map<std::uint64_t, Entry> entries;
    };
    std::string Remembered(std::uint64_t key, std::size_t size, const auto& make);
    std::array<Shard, 16> shards_;
};

// InlineHashes lists the CSP sources ('sha256-<base64>') of the inline script and style elements
// of an HTML text. A <script> with a src attribute is not inline and gets none.
struct InlineHashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
};
InlineHashes HashInlineBlocks(std::string_view html, InlineHashCache* cache = nullptr);

// WithInlineHashes adds the hashes to the policy's script-src and style-src directives; a
// directive the policy does not have is not added, so nothing inline is allowed through it.
std::string WithInlineHashes(std::string_view policy, const InlineHashes& hashes);

// AddHTMLSecurityHeaders adds `headers` to a response whose Content-Type is text/html, except a
// header the handler set itself. With `hashInline`, the Content-Security-Policy among them gets
// the hashes of the body's inline blocks, unless the body is encoded (Content-Encoding): a handler
// that compresses its page sets its own policy.
void AddHTMLSecurityHeaders(Response& response, const std::vector<Header>& headers, bool hashInline,
                            InlineHashCache* cache = nullptr, InlineHashCache::PageMemo* memo = nullptr);

}  // namespace platform::http::detail
