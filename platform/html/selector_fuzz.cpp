// Fuzz target for the selector parser and matcher.
//
// Input: selector text, optionally followed by a NUL byte and an HTML document. Without a
// document the selector runs over a fixed page (repeated) that has every kind of element relation the
// selectors can express. Besides crashes, sanitizer reports and hangs, the target checks that
// Select agrees with Selector::Matches applied to every candidate, in document order, for the
// whole document and for scoped searches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"

namespace {

using platform::html::Document;
using platform::html::Element;
using platform::html::Selector;

constexpr std::string_view kFixed = R"(<!DOCTYPE html><html><head><title>t</title><style>p{}</style></head>
<body><div id="d1" class="card first" data-x="a b" lang="en-US"><h4 data-testid="title">S1.E1 &#x2219; A</h4>
<span>Sat, Aug 9, 2014</span><span class="rating">8.3</span><p></p><p> </p><p><!-- c --></p></div>
<div id="d2" class="card"><h4>S1.E2</h4><em>x</em><span>&nbsp;(<!-- -->7.9K<!-- -->)</span></div>
<ul><li>1</li><li>2</li><li>3</li><li>4</li><li>5</li></ul><section><b>x</b></section>
<svg viewBox="0 0 1 1"><foreignObject></foreignObject></svg><a href="https://e.com/x.html" title="Hi">l</a>
<script>if (a < b) {}</script></body></html>)";

// The fixed page six times over: large enough that selections reach the point where the matcher
// starts remembering loop outcomes, which the agreement check then covers.
const std::string& fixedPage() {
    static const std::string page = [] {
        std::string body;
        for (int i = 0; i < 6; ++i) body += kFixed;
        return body;
    }();
    return page;
}

void check(bool ok) {
    if (!ok) std::abort();
}

void checkScope(const Selector& selector, const std::vector<Element>& candidates, const std::vector<Element>& got) {
    size_t next = 0;
    for (const Element& e : candidates) {
        if (selector.Matches(e)) {
            check(next < got.size() && got[next] == e);
            ++next;
        }
    }
    check(next == got.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view selectorText = input.substr(0, nul);
    const std::string_view html = nul == std::string_view::npos ? std::string_view(fixedPage()) : input.substr(nul + 1);

    auto doc = Document::Parse(html);
    if (!doc) return 0;
    const std::optional<Selector> selector = Selector::Parse(selectorText);
    const std::vector<Element> found = doc->Select(selectorText);
    if (!selector) {
        check(found.empty());
        return 0;
    }

    const std::vector<Element> all = doc->Select("*");
    checkScope(*selector, all, found);
    size_t textBytes = 0;
    for (const Element& e : found) textBytes += e.Text().size();
    (void)textBytes;

    // Scoped searches from a handful of elements spread over the document.
    const size_t step = all.size() / 8 + 1;
    for (size_t i = 0; i < all.size(); i += step) {
        const Element scope = all[i];
        checkScope(*selector, scope.Select("*"), scope.Select(*selector));
    }
    return 0;
}
