// Security headers of HTML answers: see security_headers.hpp.
#include "platform/http/detail/security_headers.hpp"

#include <openssl/evp.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/http/codec.hpp"

namespace platform::http::detail {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// StartsWithFold tells whether `text` at `pos` begins with the lower-case word `word`.
bool StartsWithFold(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Lower(text[pos + i]) != word[i]) return false;
    }
    return true;
}

std::size_t FindFold(std::string_view text, std::size_t from, std::string_view word) {
    for (std::size_t pos = text.find('<', from); pos != std::string_view::npos; pos = text.find('<', pos + 1)) {
        if (StartsWithFold(text, pos, word)) return pos;
    }
    return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/'; }

// TagEnd returns the position just past the '>' of a start tag that begins at `pos`, skipping
// quoted attribute values; `hasSrc` tells whether the tag has a src attribute.
std::size_t TagEnd(std::string_view html, std::size_t pos, bool& hasSrc) {
    hasSrc = false;
    char quote = 0;
    for (std::size_t i = pos + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        } else if (IsBlank(html[i - 1]) && StartsWithFold(html, i, "src") &&
                   (i + 3 == html.size() || html[i + 3] == '=' || IsBlank(html[i + 3]) || html[i + 3] == '>')) {
            hasSrc = true;
        }
    }
    return std::string_view::npos;
}

std::string Sha256Source(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::array<unsigned char, 4 * EVP_MAX_MD_SIZE / 3 + 4> encoded{};
    const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n)) + "'";
}

// Collect hashes the text of every element `name` ("script" or "style").
void Collect(std::string_view html, std::string_view name, InlineHashCache* cache, std::vector<std::string>& out) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name);
    std::size_t pos = 0;
    while ((pos = FindFold(html, pos, open)) != std::string_view::npos) {
        const std::size_t after = pos + open.size();
        if (after < html.size() && !IsBlank(html[after]) && html[after] != '>') {
            pos = after;  // another element whose name starts the same, such as <scripts>
            continue;
        }
        bool hasSrc = false;
        const std::size_t start = TagEnd(html, pos, hasSrc);
        if (start == std::string_view::npos) return;
        const std::size_t end = FindFold(html, start, close);
        if (end == std::string_view::npos) return;
        if (!hasSrc) {
            const std::string_view text = html.substr(start, end - start);
            const std::string source = cache != nullptr ? cache->Source(text) : Sha256Source(text);
            if (std::find(out.begin(), out.end(), source) == out.end()) out.push_back(source);
        }
        pos = end + close.size();
    }
}

bool IsHTML(const Response& response) {
    for (const auto& [name, value] : response.headers) {
        if (EqualFoldASCII(name, "Content-Type")) {
            return value.size() >= 9 && EqualFoldASCII(std::string_view(value).substr(0, 9), "text/html");
        }
    }
    return false;
}

bool HasHeader(const Response& response, std::string_view name) {
    return std::any_of(response.headers.begin(), response.headers.end(),
                       [&](const Header& h) { return EqualFoldASCII(h.first, name); });
}

}  // namespace

// Remembered returns the entry for a key (a 64-bit hash of the text) and the text's size, making
// it with `make` when absent. The value is made outside the lock; two threads that miss at once
// both make it, and the second stores the same value again.
std::string InlineHashCache::Remembered(std::uint64_t key, std::size_t size, const auto& make) {
    constexpr std::size_t kShardEntries = 256;
    Shard& shard = shards_[key % shards_.size()];
    {
        const std::shared_lock lock(shard.mutex);
        const auto it = shard.entries.find(key);
        if (it != shard.entries.end() && it->second.size == size) return it->second.source;
    }
    std::string value = make();
    const std::unique_lock lock(shard.mutex);
    if (shard.entries.size() >= kShardEntries) shard.entries.clear();
    shard.entries.insert_or_assign(key, Entry{size, value});
    return value;
}

std::string InlineHashCache::Source(std::string_view text) {
    return Remembered(XXH3_64bits(text.data(), text.size()), text.size(), [&] { return Sha256Source(text); });
}

std::string InlineHashCache::Policy(std::string_view policy, std::string_view html, PageMemo* memo) {
    // Seeded with the policy's hash, so that a page's key never equals a block's.
    const std::uint64_t seed = XXH3_64bits(policy.data(), policy.size()) | 1;
    const std::uint64_t key = XXH3_64bits_withSeed(html.data(), html.size(), seed);
    if (memo != nullptr && memo->key == key && memo->size == html.size() && !memo->policy.empty()) {
        return memo->policy;
    }
    std::string value =
        Remembered(key, html.size(), [&] { return WithInlineHashes(policy, HashInlineBlocks(html, this)); });
    if (memo != nullptr) *memo = PageMemo{key, html.size(), value};
    return value;
}

InlineHashes HashInlineBlocks(std::string_view html, InlineHashCache* cache) {
    InlineHashes hashes;
    Collect(html, "script", cache, hashes.scripts);
    Collect(html, "style", cache, hashes.styles);
    return hashes;
}

std::string WithInlineHashes(std::string_view policy, const InlineHashes& hashes) {
    std::string out;
    out.reserve(policy.size() + 56 * (hashes.scripts.size() + hashes.styles.size()));
    for (;;) {
        const auto semicolon = policy.find(';');
        std::string_view directive = policy.substr(0, semicolon);
        out.append(directive);
        while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
        const std::string_view name = directive.substr(0, directive.find(' '));
        const std::vector<std::string>* extra = nullptr;
        if (EqualFoldASCII(name, "script-src")) extra = &hashes.scripts;
        if (EqualFoldASCII(name, "style-src")) extra = &hashes.styles;
        if (extra != nullptr) {
            for (const auto& source : *extra) out.append(" ").append(source);
        }
        if (semicolon == std::string_view::npos) break;
        out.push_back(';');
        policy.remove_prefix(semicolon + 1);
    }
    return out;
}

void AddHTMLSecurityHeaders(Response& response, const std::vector<Header>& headers, bool hashInline,
                            InlineHashCache* cache, InlineHashCache::PageMemo* memo) {
    if (headers.empty() || !IsHTML(response)) return;
    for (const auto& [name, value] : headers) {
        if (HasHeader(response, name)) continue;
        // An encoded (compressed) body cannot be searched for its blocks; its handler sets a policy
        // of its own, or the blocks stay blocked.
        if (hashInline && EqualFoldASCII(name, "Content-Security-Policy") && !HasHeader(response, "Content-Encoding")) {
            response.headers.emplace_back(name, cache != nullptr
                                                    ? cache->Policy(value, response.Bytes(), memo)
                                                    : WithInlineHashes(value, HashInlineBlocks(response.Bytes())));
        } else {
            response.headers.emplace_back(name, value);
        }
    }
}

}  // namespace platform::http::detail
