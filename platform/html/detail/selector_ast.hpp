// The compiled form of a selector group, shared by the parser and the matcher. Internal to
// platform/html.
//
// A group is a list of complex selectors (the comma-separated alternatives); a complex selector
// is a list of compound selectors joined by combinators, stored left to right and matched right
// to left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html {

enum class AttrOp { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

struct AttrTest {
    std::string name;  // lower case
    AttrOp op = AttrOp::Exists;
    std::string value;
    bool ignoreCase = false;  // the `i` flag
};

enum class PseudoKind {
    FirstChild,
    LastChild,
    OnlyChild,
    NthChild,
    NthLastChild,
    FirstOfType,
    LastOfType,
    OnlyOfType,
    NthOfType,
    NthLastOfType,
    Empty,
    Root,
};

struct PseudoTest {
    PseudoKind kind = PseudoKind::Root;
    std::int64_t a = 0;  // for the nth forms: matches positions a*n + b, n >= 0
    std::int64_t b = 0;
};

struct Compound {
    std::string tag;  // lower case; empty for `*` or no type selector
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<AttrTest> attrs;
    std::vector<PseudoTest> pseudos;
    std::vector<Compound> negations;  // :not(...) arguments; none of them may match
};

enum class Combinator { Descendant, Child, Adjacent, Sibling };

struct Complex {
    std::vector<Compound> compounds;
    std::vector<Combinator> combinators;  // combinators[i] joins compounds[i] and compounds[i + 1]
};

struct SelectorGroup {
    std::vector<Complex> alternatives;
};

// Parses selector text; false when it is empty or malformed.
bool ParseSelectorGroup(std::string_view text, SelectorGroup& out);

}  // namespace platform::html
