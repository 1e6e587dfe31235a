// The matcher: right-to-left matching of compiled selectors over a Document's element index, and
// the Select entry points of Document, Element and Selector.
//
// A complex selector is tried from its rightmost compound at each candidate, then walks left
// through the combinators. A failed attempt reports how far the failure reaches, so that the
// descendant and sibling loops stop as soon as no further ancestor or sibling can help; without
// that, selectors like `a b c d` cost a power of the tree depth.
#include <string_view>
#include <vector>

#include "platform/html/detail/document_data.hpp"
#include "platform/html/selector.hpp"
#include "platform/html/detail/selector_ast.hpp"

namespace platform::html {

namespace {

enum class Outcome {
    Matches,
    FailsLocally,      // another element in the same position may still match
    FailsAllSiblings,  // no later sibling can match; an ancestor further up still may
    FailsCompletely,   // nothing further up can match either
};

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool equalText(std::string_view a, std::string_view b, bool ignoreCase) {
    return ignoreCase ? EqualsIgnoreAsciiCase(a, b) : a == b;
}

// Whether `word` is one of the whitespace-separated tokens of `list`.
bool hasToken(std::string_view list, std::string_view word, bool ignoreCase) {
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && isHtmlSpace(list[i])) ++i;
        size_t j = i;
        while (j < list.size() && !isHtmlSpace(list[j])) ++j;
        if (j > i && equalText(list.substr(i, j - i), word, ignoreCase)) return true;
        i = j;
    }
    return false;
}

bool attrMatches(const ElementInfo& e, const AttrTest& test) {
    const std::optional<std::string_view> found = FindAttribute(e.node, test.name);
    if (!found) return false;
    const std::string_view value = *found;
    const std::string_view want = test.value;
    const bool ic = test.ignoreCase;
    switch (test.op) {
        case AttrOp::Exists:
            return true;
        case AttrOp::Equals:
            return equalText(value, want, ic);
        case AttrOp::Includes:
            for (char c : want) {
                if (isHtmlSpace(c)) return false;
            }
            return !want.empty() && hasToken(value, want, ic);
        case AttrOp::DashMatch:
            return equalText(value, want, ic) || (value.size() > want.size() && value[want.size()] == '-' &&
                                                  equalText(value.substr(0, want.size()), want, ic));
        case AttrOp::Prefix:
            return !want.empty() && value.size() >= want.size() && equalText(value.substr(0, want.size()), want, ic);
        case AttrOp::Suffix:
            return !want.empty() && value.size() >= want.size() &&
                   equalText(value.substr(value.size() - want.size()), want, ic);
        case AttrOp::Substring:
            if (want.empty() || value.size() < want.size()) return false;
            for (size_t i = 0; i + want.size() <= value.size(); ++i) {
                if (equalText(value.substr(i, want.size()), want, ic)) return true;
            }
            return false;
    }
    return false;
}

// Whether position (1-based) is a*n + b for some n >= 0.
bool nthMatches(std::int64_t a, std::int64_t b, std::int64_t position) {
    if (a == 0) return position == b;
    const std::int64_t diff = position - b;
    return diff % a == 0 && diff / a >= 0;
}

bool pseudoMatches(const ElementInfo& e, const PseudoTest& test) {
    const std::int64_t fromEnd = std::int64_t{e.siblingCount} - e.childIndex + 1;
    const std::int64_t typeFromEnd = std::int64_t{e.typeCount} - e.typeIndex + 1;
    // Positions count among the children of a parent element; the root has none.
    if (e.parent == kNone && test.kind != PseudoKind::Empty && test.kind != PseudoKind::Root) return false;
    switch (test.kind) {
        case PseudoKind::FirstChild:
            return e.childIndex == 1;
        case PseudoKind::LastChild:
            return fromEnd == 1;
        case PseudoKind::OnlyChild:
            return e.siblingCount == 1;
        case PseudoKind::NthChild:
            return nthMatches(test.a, test.b, e.childIndex);
        case PseudoKind::NthLastChild:
            return nthMatches(test.a, test.b, fromEnd);
        case PseudoKind::FirstOfType:
            return e.typeIndex == 1;
        case PseudoKind::LastOfType:
            return typeFromEnd == 1;
        case PseudoKind::OnlyOfType:
            return e.typeCount == 1;
        case PseudoKind::NthOfType:
            return nthMatches(test.a, test.b, e.typeIndex);
        case PseudoKind::NthLastOfType:
            return nthMatches(test.a, test.b, typeFromEnd);
        case PseudoKind::Empty:
            return e.empty;
        case PseudoKind::Root:
            return e.parent == kNone;
    }
    return false;
}

bool compoundMatches(const DocumentData& doc, std::uint32_t index, const Compound& c) {
    const ElementInfo& e = doc.elements[index];
    if (!c.tag.empty() && !EqualsIgnoreAsciiCase(e.name, c.tag)) return false;
    for (const std::string& id : c.ids) {
        if (!e.hasId || e.id != id) return false;
    }
    for (const std::string& cls : c.classes) {
        if (!e.hasClass || !hasToken(e.cls, cls, false)) return false;
    }
    for (const AttrTest& attr : c.attrs) {
        if (!attrMatches(e, attr)) return false;
    }
    for (const PseudoTest& pseudo : c.pseudos) {
        if (!pseudoMatches(e, pseudo)) return false;
    }
    for (const Compound& negated : c.negations) {
        if (compoundMatches(doc, index, negated)) return false;
    }
    return true;
}

// One complex selector being matched over one document. The descendant and sibling loops
// remember, per element, the outcome of the loop that starts there: a later candidate whose loop
// reaches an element already walked takes the stored outcome instead of walking on, so a run of
// siblings or a chain of ancestors is walked once per selection rather than once per candidate.
// The outcome of such a loop depends only on the compound index and the start element.
class Matcher {
public:
    Matcher(const DocumentData& doc, const Complex& sel, bool remember)
        : doc_(doc), sel_(sel), remember_(remember), memo_(remember ? sel.compounds.size() : 0) {}

    bool Matches(std::uint32_t index) { return matchFrom(sel_.compounds.size() - 1, index) == Outcome::Matches; }

private:
    // Matches compounds[0..k] with compounds[k] at element `index`.
    Outcome matchFrom(size_t k, std::uint32_t index) {
        if (!compoundMatches(doc_, index, sel_.compounds[k])) return Outcome::FailsLocally;
        if (k == 0) return Outcome::Matches;
        const auto& elements = doc_.elements;
        switch (sel_.combinators[k - 1]) {
            case Combinator::Descendant:
                return loop(k - 1, elements[index].parent, true);
            case Combinator::Child: {
                const std::uint32_t parent = elements[index].parent;
                if (parent == kNone) return Outcome::FailsCompletely;
                const Outcome r = matchFrom(k - 1, parent);
                // Every sibling of this element has the same parent.
                return r == Outcome::FailsLocally ? Outcome::FailsAllSiblings : r;
            }
            case Combinator::Adjacent: {
                const std::uint32_t prev = elements[index].prev;
                if (prev == kNone) return Outcome::FailsAllSiblings;
                return matchFrom(k - 1, prev);
            }
            case Combinator::Sibling:
                return loop(k - 1, elements[index].prev, false);
        }
        return Outcome::FailsCompletely;
    }

    // Tries compounds[0..k] at `start` and then at each ancestor (up) or earlier sibling (!up)
    // until an outcome settles it.
    Outcome loop(size_t k, std::uint32_t start, bool up) {
        const auto& elements = doc_.elements;
        auto step = [&](std::uint32_t i) { return up ? elements[i].parent : elements[i].prev; };
        auto settles = [&](Outcome r) {
            return up ? r == Outcome::Matches || r == Outcome::FailsCompletely : r != Outcome::FailsLocally;
        };
        // Small selections (a field inside one card) never pay for the table.
        std::vector<std::uint8_t>* memo = nullptr;
        if (remember_ && steps_ > kStepsBeforeMemo) {
            memo = &memo_[k];
            if (memo->empty()) memo->assign(elements.size(), 0);
        }
        Outcome result = up ? Outcome::FailsCompletely : Outcome::FailsAllSiblings;
        std::uint32_t stop = kNone;
        for (std::uint32_t i = start; i != kNone; i = step(i)) {
            if (memo != nullptr && (*memo)[i] != 0) {
                result = static_cast<Outcome>((*memo)[i] - 1);
                stop = i;
                break;
            }
            ++steps_;
            const Outcome r = matchFrom(k, i);
            if (settles(r)) {
                result = r;
                stop = step(i);
                break;
            }
        }
        if (memo != nullptr) {
            for (std::uint32_t i = start; i != stop; i = step(i)) (*memo)[i] = static_cast<std::uint8_t>(result) + 1;
        }
        return result;
    }

    const DocumentData& doc_;
    const Complex& sel_;
    const bool remember_;
    static constexpr std::size_t kStepsBeforeMemo = 1024;
    std::size_t steps_ = 0;
    std::vector<std::vector<std::uint8_t>> memo_;  // per compound index, per element: outcome + 1
};

// Candidates are tested in index order, which is document order, so the result needs neither
// sorting nor de-duplication.
std::vector<Element> selectRange(const DocumentData& doc, const SelectorGroup& group, std::uint32_t begin,
                                 std::uint32_t end) {
    std::vector<Matcher> matchers;
    matchers.reserve(group.alternatives.size());
    for (const Complex& complex : group.alternatives) matchers.emplace_back(doc, complex, true);
    std::vector<Element> out;
    for (std::uint32_t i = begin; i < end; ++i) {
        for (Matcher& m : matchers) {
            if (m.Matches(i)) {
                out.push_back(doc.MakeElement(i));
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::optional<Selector> Selector::Parse(std::string_view text) {
    auto group = std::make_shared<SelectorGroup>();
    if (!ParseSelectorGroup(text, *group)) return std::nullopt;
    return Selector(std::move(group));
}

Selector::Selector(std::shared_ptr<const SelectorGroup> group) : group_(std::move(group)) {}
Selector::~Selector() = default;

bool Selector::Matches(const Element& element) const {
    const DocumentData* doc = DocumentData::DocOf(element);
    if (doc == nullptr) return false;
    // A single element: each loop is walked at most once anyway, nothing worth remembering.
    for (const Complex& complex : group_->alternatives) {
        if (Matcher(*doc, complex, false).Matches(DocumentData::IndexOf(element))) return true;
    }
    return false;
}

std::vector<Element> Document::Select(const Selector& selector) const {
    return selectRange(*data_, *selector.group_, 0, static_cast<std::uint32_t>(data_->elements.size()));
}

std::vector<Element> Document::Select(std::string_view selector) const {
    const std::optional<Selector> compiled = Selector::Parse(selector);
    if (!compiled) return {};
    return Select(*compiled);
}

std::vector<Element> Element::Select(const Selector& selector) const {
    return selectRange(*doc_, *selector.group_, index_ + 1, doc_->elements[index_].end);
}

std::vector<Element> Element::Select(std::string_view selector) const {
    const std::optional<Selector> compiled = Selector::Parse(selector);
    if (!compiled) return {};
    return Select(*compiled);
}

}  // namespace platform::html
