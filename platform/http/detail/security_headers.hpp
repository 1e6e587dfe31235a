// The headers every HTML answer carries: no content sniffing, a content security policy, a
// referrer policy. The policy allows scripts and styles from this server only; a page's own inline
// <script> and <style> elements are allowed by the SHA-256 of their text, taken from the answer
// itself, so a page that moves them into files needs no change here, and an inline event handler
// or a javascript: address stays blocked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/context.hpp"

namespace platform::http::detail {

// InlineHashes lists the CSP sources ('sha256-<base64>') of the inline script and style elements
// of an HTML text. A <script> with a src attribute is not inline and gets none.
struct InlineHashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
};
InlineHashes HashInlineBlocks(std::string_view html);

// WithInlineHashes adds the hashes to the policy's script-src and style-src directives; a
// directive the policy does not have is not added, so nothing inline is allowed through it.
std::string WithInlineHashes(std::string_view policy, const InlineHashes& hashes);

// AddHTMLSecurityHeaders adds `headers` to a response whose Content-Type is text/html, except a
// header the handler set itself. With `hashInline`, the Content-Security-Policy among them gets
// the hashes of the body's inline blocks, unless the body is encoded (Content-Encoding): a handler
// that compresses its page sets its own policy.
void AddHTMLSecurityHeaders(Response& response, const std::vector<Header>& headers, bool hashInline);

}  // namespace platform::http::detail
