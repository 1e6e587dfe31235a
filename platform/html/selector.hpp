// Compiled CSS selectors (Selectors Level 3 with comma-separated groups), matched over a
// Document's element index.
//
// Supported: type selectors and `*`, `#id`, `.class`, attribute selectors `[a]`, `[a=v]`,
// `[a~=v]`, `[a|=v]`, `[a^=v]`, `[a$=v]`, `[a*=v]` with quoted or bare values (and the `i` / `s`
// case flags), `:not(compound)`, `:first-child`, `:last-child`, `:only-child`, `:nth-child(an+b)`,
// `:nth-last-child`, `:first-of-type`, `:last-of-type`, `:only-of-type`, `:nth-of-type`,
// `:nth-last-of-type`, `:empty`, `:root`; the combinators descendant, `>`, `+` and `~`.
// Type selectors and attribute names are ASCII case-insensitive; attribute values, ids and
// classes are case-sensitive.
//
// Anything else (namespaces, pseudo-elements, unknown pseudo-classes, a leading or trailing
// combinator, unbalanced brackets or quotes) does not parse. Parse reports that as nullopt; the
// string overloads of Select treat it as a selector that matches nothing, silently.
//
// Matching runs right to left from each candidate element, with the usual early-exit rules for
// descendant and sibling combinators, so a selection costs about one pass over the candidates.
// A Selector is immutable after Parse and may be shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/html/document.hpp"

namespace platform::html {

struct SelectorGroup;

class Selector {
public:
    static std::optional<Selector> Parse(std::string_view text);

    Selector(const Selector&) = default;
    Selector& operator=(const Selector&) = default;
    Selector(Selector&&) noexcept = default;
    Selector& operator=(Selector&&) noexcept = default;
    ~Selector();

    // Whether the element matches any group of the selector.
    bool Matches(const Element& element) const;

private:
    friend class Document;
    friend class Element;
    explicit Selector(std::shared_ptr<const SelectorGroup> group);
    std::shared_ptr<const SelectorGroup> group_;
};

}  // namespace platform::html
