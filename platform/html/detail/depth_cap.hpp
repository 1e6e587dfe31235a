// Bounds the depth and the size of the tree the HTML5 tree builder makes.
//
// Several tree-building steps ("has an element in scope", the search for a matching start tag)
// walk the stack of open elements, so with the stack as deep as the document nests, a page of n
// nested elements costs n² steps: 100,000 nested <div> take close to a minute, 40,000 inside a
// table cell five seconds. Once the stack holds kMaxOpenElements elements, the next start tag
// first closes the upper half of them (as end tags would), so the new element becomes a child of
// the element half-way down: a deeper nesting is folded back into that band, each step is bounded
// by the cap, and what follows the nest has half the depth to keep its own structure (only a part
// of it that reaches the cap is cut). This holds in every insertion mode: outside "in body" the
// closing stops at an element that owns an insertion mode (a table, a row, a cell, a select, a
// template), since closing one would need its mode restored; a start tag that finds nothing it
// may close is dropped (it becomes an empty comment), so a nest of tables or templates stops
// growing at the cap as well.
//
// The guard also counts start tags: past `maxElements` every further one is dropped, and the
// parse (which feeds the input in chunks, see document.cpp) gives up with "page too complex".
#pragma once

#include <myhtml/myhtml.h>

#include <cstddef>

namespace platform::html {

// 256 rather than Blink's 512: myhtml's scope checks cost a few nanoseconds per open element, so
// a start tag at the cap costs about a microsecond, and a 10 MiB page (about a million tags) must
// still parse in about a second. Real pages stay far below (a heavy news page nests about 40).
inline constexpr std::size_t kMaxOpenElements = 256;

// TreeGuard is the state of the caps for one parse; it must outlive the parse.
struct TreeGuard {
    std::size_t maxElements = 0;
    std::size_t startTags = 0;
    bool TooComplex() const { return startTags > maxElements; }
};

// CapOpenElementDepth installs the caps on a tree before it is parsed.
void CapOpenElementDepth(myhtml_tree_t* tree, TreeGuard* guard);

}  // namespace platform::html
