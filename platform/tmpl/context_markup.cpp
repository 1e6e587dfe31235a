// HTML markup steps: text, tags, attribute names and the start of attribute values.
#include <string>
#include <string_view>

#include "platform/tmpl/detail/context_steps.hpp"

namespace platform::tmpl::esc::steps {
namespace {

// Steps that read HTML markup one piece at a time: a step takes the current context and the
// remaining text, and returns the next context with the count of characters it consumed. TText
// finds a tag and records its element, TTag turns an attribute name into an attribute kind, and
// TAfterName and TBeforeValue lead through "=" to the value's delimiter. The element travels in
// the context until ">" picks the state for the body, and the attribute kind until TBeforeValue
// picks the state for the value.
Element ElementOf(std::string_view lower) {
    if (lower == "script") return Element::Script;
    if (lower == "style") return Element::Style;
    if (lower == "textarea") return Element::Textarea;
    if (lower == "title") return Element::Title;
    return Element::None;
}

// Returns the index after the name, or `i` itself when no letter stands there, which TText takes
// as "no tag". A ":" or "-" joins the name just when a letter or digit follows: "a-b" is one name,
// while "a-" ends after "a".
std::size_t EatTagName(std::string_view s, std::size_t i) {
    if (i == s.size() || !AsciiAlpha(s[i])) return i;
    std::size_t j = i + 1;
    while (j < s.size()) {
        if (AsciiAlnum(s[j])) {
            ++j;
        } else if ((s[j] == ':' || s[j] == '-') && j + 1 < s.size() && AsciiAlnum(s[j + 1])) {
            j += 2;
        } else {
            break;
        }
    }
    return j;
}

}  // namespace

Step TText(const Context& c, std::string_view s) {
    std::size_t k = 0;
    while (true) {
        std::size_t i = s.find('<', k);
        if (i == npos) return Make(c, s.size());
        // A "<" or "</" that ends the text is followed by an action or a branch: it opens a tag
        // whose name the template computes, which the escaper must refuse.
        if (i + 1 == s.size() || (i + 2 == s.size() && s[i + 1] == '/')) {
            Context t;
            t.state = State::Tag;
            return Make(t, s.size());
        }
        if (s.substr(i, 4) == "<!--") {
            Context t;
            t.state = State::HtmlComment;
            return Make(t, i + 4);
        }
        std::size_t name = i + 1;
        bool end_tag = false;
        // Reading s[name] is in range because a "<" that ends the text has already returned above.
        if (s[name] == '/') {
            end_tag = true;
            ++name;
        }
        std::size_t j = EatTagName(s, name);
        if (j != name) {
            Context t;
            t.state = State::Tag;
            // An end tag carries no element, so its ">" leads back to plain text instead of into a
            // script or style body.
            t.element = end_tag ? Element::None : ElementOf(Lower(s.substr(name, j - name)));
            return Make(t, j);
        }
        // This "<" opens neither a tag nor a comment, as in "a < b" or "<!DOCTYPE", so it stays
        // text and the search resumes after it.
        k = i + 1;
    }
}

Step TTag(const Context& c, std::string_view s) {
    std::size_t i = EatSpace(s, 0);
    if (i == s.size()) return Make(c, s.size());
    if (s[i] == '>') {
        Context t;
        // The element stays set inside the body: ContextAfterText needs it to look for the
        // matching end tag.
        t.element = c.element;
        switch (c.element) {
            case Element::Script:
                t.state = State::Js;
                break;
            case Element::Style:
                t.state = State::Css;
                break;
            case Element::Textarea:
            case Element::Title:
                t.state = State::RcData;
                break;
            case Element::None:
                t.state = State::Text;
                break;
        }
        return Make(t, i + 1);
    }
    std::size_t j = i;
    for (; j < s.size(); ++j) {
        char ch = s[j];
        if (kSpace.find(ch) != npos || ch == '=' || ch == '>') break;
        if (ch == '\'' || ch == '"' || ch == '<') {
            return FailStep(Quote(std::string(1, ch)) + " in attribute name: " + Quote(s.substr(i)), s.size());
        }
    }
    Context t;
    t.element = c.element;
    std::string name = Lower(s.substr(i, j - i));
    t.attr = (c.element == Element::Script && name == "type") ? Attr::ScriptType : AttrKind(name);
    // At the end of the piece the name may still go on, so "<a href" gives AttrName and "<a href="
    // passes through AfterName.
    t.state = j == s.size() ? State::AttrName : State::AfterName;
    return Make(t, j);
}

Step TAttrName(const Context& c, std::string_view s) {
    std::size_t j = 0;
    for (; j < s.size(); ++j) {
        char ch = s[j];
        if (kSpace.find(ch) != npos || ch == '=' || ch == '>') break;
        if (ch == '\'' || ch == '"' || ch == '<') {
            return FailStep(Quote(std::string(1, ch)) + " in attribute name: " + Quote(s), s.size());
        }
    }
    Context t = c;
    if (j != s.size()) t.state = State::AfterName;
    return Make(t, j);
}

Step TAfterName(const Context& c, std::string_view s) {
    std::size_t i = EatSpace(s, 0);
    if (i == s.size()) return Make(c, s.size());
    Context t = c;
    if (s[i] != '=') {
        // A valueless attribute: the next attribute or the end of the tag follows.
        t.state = State::Tag;
        t.attr = Attr::None;
        // The character at `i` is left unread for TTag, which may find ">" or a new name there.
        return Make(t, i);
    }
    t.state = State::BeforeValue;
    return Make(t, i + 1);
}

Step TBeforeValue(const Context& c, std::string_view s) {
    std::size_t i = EatSpace(s, 0);
    if (i == s.size()) return Make(c, s.size());
    Context t = c;
    // Without a quote nothing but the leading space is consumed: the character at `i` already
    // belongs to the value.
    t.delim = Delim::SpaceOrTagEnd;
    if (s[i] == '"') {
        t.delim = Delim::DoubleQuote;
        ++i;
    } else if (s[i] == '\'') {
        t.delim = Delim::SingleQuote;
        ++i;
    }
    t.state = ValueState(c.attr);
    return Make(t, i);
}

Step TUrl(const Context& c, std::string_view s) {
    Context t = c;
    // The part moves forward from None to PreQuery to QueryOrFrag, so "/x" followed by "?q=" ends
    // in QueryOrFrag. Blank text leaves None as it is.
    if (s.find_first_of("#?") != npos) {
        t.url_part = UrlPart::QueryOrFrag;
    } else if (EatSpace(s, 0) != s.size() && c.url_part == UrlPart::None) {
        t.url_part = UrlPart::PreQuery;
    }
    return Make(t, s.size());
}

}  // namespace platform::tmpl::esc::steps
