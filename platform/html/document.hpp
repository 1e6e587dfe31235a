// An HTML5 document parsed from UTF-8 bytes, and handles to its elements.
//
// Parsing follows the HTML5 tree-building rules (myhtml underneath), so any input yields a tree.
// After parsing, the elements are indexed once in document order (pre-order); selection and the
// tree accessors work on that index, which keeps every query linear in the part of the tree it
// looks at. An Element is a small copyable handle that stays valid as long as its Document lives;
// the Document may be moved, the handles stay valid.
//
// A Document is not safe for concurrent mutation, but it is never mutated after Parse: several
// threads may query one Document at the same time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::html {

class Selector;
struct DocumentData;

class Element {
public:
    // Tag name as the parser records it: lower case for HTML elements ("div", "h4"); SVG and
    // MathML elements keep their adjusted case ("foreignObject").
    std::string_view TagName() const;

    // The value of the attribute with this name (ASCII case-insensitive), character references
    // decoded; nullopt when the element has no such attribute. An attribute without a value gives
    // the empty text.
    std::optional<std::string_view> Attr(std::string_view name) const;

    // The concatenation, in document order, of all character data beneath the element: character
    // references decoded, comments skipped, the content of script and style elements included.
    std::string Text() const;
    // Same, appended to out (saves an allocation per field when texts are joined).
    void AppendText(std::string& out) const;

    // The element's descendants (never the element itself) that the selector matches, in document
    // order, each once. Combinators may reach ancestors and siblings outside the element. A
    // selector that is empty or does not parse matches nothing.
    std::vector<Element> Select(std::string_view selector) const;
    std::vector<Element> Select(const Selector& selector) const;

    std::optional<Element> Parent() const;           // nullopt for the root element
    std::vector<Element> Children() const;           // element children, in order
    std::optional<Element> PreviousSibling() const;  // the previous element sibling
    std::optional<Element> NextSibling() const;      // the next element sibling

    bool operator==(const Element& other) const = default;

private:
    friend class Document;
    friend struct DocumentData;
    friend class Selector;
    Element(const DocumentData* doc, std::uint32_t index) : doc_(doc), index_(index) {}

    const DocumentData* doc_ = nullptr;
    std::uint32_t index_ = 0;
};

// ParseLimits bound what one parse may cost. Depth is always capped (see detail/depth_cap.hpp), so
// the time is linear in the input; these bound the size and the wall time.
struct ParseLimits {
    // More start tags than this fail the parse: Code::unavailable, "page too complex". A real
    // episode card holds about 7 elements a kilobyte, so a season page of a megabyte has well
    // under 10,000; each element costs about 500 bytes of tree, so 16 hostile pages at the cap
    // hold about 800 MB together (200,000 would reach a gigabyte).
    std::size_t maxElements = 100000;
    // Checked between chunks of the input: past it the parse fails with Code::deadline.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

class Document {
public:
    // Parses UTF-8 HTML. Fails when the parser cannot be set up or read the input, or a limit is
    // passed.
    static platform::Result<Document> Parse(std::string_view html, const ParseLimits& limits = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // All elements of the document that the selector matches, in document order, each once.
    std::vector<Element> Select(std::string_view selector) const;
    std::vector<Element> Select(const Selector& selector) const;

    // The root element (<html>); the HTML5 rules always create one.
    Element Root() const;

private:
    explicit Document(std::unique_ptr<DocumentData> data);
    std::unique_ptr<DocumentData> data_;
};

}  // namespace platform::html
