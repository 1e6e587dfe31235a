// The state behind a Document: the myhtml parser and tree it owns, and the element index built
// once after parsing. Internal to platform/html; the selector matcher and the Element accessors
// read it directly.
//
// The index lists every element in document order (pre-order). Element i's descendants are the
// contiguous range (i, end); its first child, when it has one, is i + 1. Sibling links and the
// positions that :nth-child and :nth-of-type need are computed once here, so no query walks
// siblings to count them.
#pragma once

#include <myhtml/myhtml.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/html/document.hpp"

namespace platform::html {

inline constexpr std::uint32_t kNone = UINT32_MAX;

struct ElementInfo {
    myhtml_tree_node_t* node = nullptr;
    std::string_view name;  // tag name
    std::string_view id;    // value of the id attribute (valid when hasId)
    std::string_view cls;   // value of the class attribute (valid when hasClass)
    myhtml_tag_id_t tag = 0;
    std::uint32_t parent = kNone;  // kNone for elements directly under the document
    std::uint32_t end = 0;         // one past the last descendant
    std::uint32_t prev = kNone;    // previous element sibling
    std::uint32_t next = kNone;    // next element sibling
    std::uint32_t childIndex = 0;  // 1-based position among element siblings
    std::uint32_t siblingCount = 0;
    std::uint32_t typeIndex = 0;  // 1-based position among element siblings of the same tag
    std::uint32_t typeCount = 0;
    bool hasId = false;
    bool hasClass = false;
    bool empty = true;  // no element children and no non-empty text
};

struct ParserDeleter {
    void operator()(myhtml_t* p) const { myhtml_destroy(p); }
};
struct TreeDeleter {
    void operator()(myhtml_tree_t* t) const { myhtml_tree_destroy(t); }
};

struct DocumentData {
    // Declared in this order so that the tree is destroyed before the parser it came from.
    std::unique_ptr<myhtml_t, ParserDeleter> parser;
    std::unique_ptr<myhtml_tree_t, TreeDeleter> tree;
    std::vector<ElementInfo> elements;
    std::size_t sourceSize = 0;  // bytes parsed

    Element MakeElement(std::uint32_t index) const { return Element(this, index); }
    static std::uint32_t IndexOf(const Element& e) { return e.index_; }
    static const DocumentData* DocOf(const Element& e) { return e.doc_; }
};

// ASCII case-insensitive equality, as HTML uses for tag and attribute names.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// The value of the attribute named `name` (ASCII case-insensitive) of a node.
std::optional<std::string_view> FindAttribute(myhtml_tree_node_t* node, std::string_view name);

}  // namespace platform::html
