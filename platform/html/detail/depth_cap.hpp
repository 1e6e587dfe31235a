// Bounds the depth of the tree the HTML5 tree builder makes, as browsers do.
//
// Several tree-building steps ("has an element in scope", the search for a matching start tag)
// walk the stack of open elements, so with the stack as deep as the document nests, a page of n
// nested elements costs n² steps: 100,000 nested <div> take close to a minute. Once the stack
// holds kMaxOpenElements elements, the next start tag first closes the upper half of them (as end
// tags would), so the new element becomes a child of the element half-way down: a deeper nesting
// is folded back into that band, each step is bounded by the cap, and what follows the nest has
// half the depth to keep its own structure (only a part of it that reaches the cap is cut). Only the "in body" insertion mode is capped, where
// closing an element needs no mode change; tables, selects and templates nest through their own
// modes, whose scope checks stop at the table or template anyway.
#pragma once

#include <myhtml/myhtml.h>

#include <cstddef>

namespace platform::html {

// 256 rather than Blink's 512: myhtml's scope checks cost a few nanoseconds per open element, so
// a start tag at the cap costs about a microsecond, and a 10 MiB page (about a million tags) must
// still parse in about a second. Real pages stay far below (a heavy news page nests about 40).
inline constexpr std::size_t kMaxOpenElements = 256;

// CapOpenElementDepth installs the cap on a tree before it is parsed.
void CapOpenElementDepth(myhtml_tree_t* tree);

}  // namespace platform::html
