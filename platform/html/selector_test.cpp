/*
 * Checks the selector language from text to matched elements, through document and element
 * selection, compiled selectors and single-element matching. Most cases are rows of a table run
 * against one sample page, comparing the ids found, in order, with a string. Further tests cover
 * text that must be refused, selection below an element, escapes, and large generated trees where
 * slow or inconsistent matching would show. Each test parses its own document, so tests share only
 * constant markup and can run in any order.
 */
#include "platform/html/selector.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/html/test_util.hpp"

namespace platform::html {
namespace {

using testing::Ids;
using testing::MustParse;

// Element order: root head t body d1 h1 s1 s2 p1 p2 p3 d2 h2 e1 s3 list l1..l7 sec only link.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html id="root"><head id="head"><title id="t">T</title></head>
<body id="body">
 <div id="d1" class="card first" data-x="alpha beta" lang="en-US">
   <h4 id="h1" data-testid="slate-list-card-title">S1.E1</h4>
   <span id="s1">date1</span>
   <span id="s2" class="ipc-rating-star--rating">8.3</span>
   <p id="p1"></p>
   <p id="p2"> </p>
   <p id="p3"><!-- c --></p>
 </div>
 <div id="d2" class="card" data-x="gamma" lang="en">
   <h4 id="h2" data-testid="other">S1.E2</h4>
   <em id="e1">x</em>
   <span id="s3">date2</span>
 </div>
 <ul id="list"><li id="l1">1</li><li id="l2">2</li><li id="l3">3</li><li id="l4">4</li><li id="l5">5</li><li id="l6">6</li><li id="l7">7</li></ul>
 <section id="sec"><b id="only">x</b></section>
 <a id="link" href="https://example.com/page.html" TITLE="Hello World">l</a>
</body></html>)";

// One table row: a selector and the ids it should find in kPage, joined by blanks in document
// order. An empty string means that the selector is valid but finds nothing; text that must not
// parse belongs in the malformed list instead.
struct Case {
    std::string_view selector;
    std::string_view expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. It makes a failing row show its selector.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.selector << '"'; }

class DocumentSelect : public ::testing::TestWithParam<Case> {};

// Runs once per row, comparing order as well as content. For "li:nth-child(3n-1)" the positions
// are 3 - 1 = 2 and 6 - 1 = 5, and the next, 8, is past the seven items, so the row expects "l2
// l5".
TEST_P(DocumentSelect, MatchesInDocumentOrder) {
    const Document doc = MustParse(kPage);
    EXPECT_EQ(Ids(doc.Select(GetParam().selector)), GetParam().expected) << GetParam().selector;
    // The compiled form and the text form agree.
    auto compiled = Selector::Parse(GetParam().selector);
    // Stops before the dereference below, and also tells a valid selector without matches from a
    // refused one: "#S2" expects no ids, yet must parse.
    ASSERT_TRUE(compiled.has_value()) << GetParam().selector;
    EXPECT_EQ(Ids(doc.Select(*compiled)), GetParam().expected) << GetParam().selector;
}

// One case per line reads better as a table.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, DocumentSelect, ::testing::Values(
    // type, universal, id, class
    Case{"*", "root head t body d1 h1 s1 s2 p1 p2 p3 d2 h2 e1 s3 list l1 l2 l3 l4 l5 l6 l7 sec only link"},
    Case{"h4", "h1 h2"},
    Case{"H4", "h1 h2"},
    Case{"#s2", "s2"},
    Case{"#S2", ""},
    Case{".card", "d1 d2"},
    Case{".first", "d1"},
    Case{".card.first", "d1"},
    Case{"*.card", "d1 d2"},
    Case{".Card", ""},
    Case{"#d1.card", "d1"},
    Case{"#d1#d2", ""},
    Case{"span#s2.ipc-rating-star--rating", "s2"},
    // attributes
    Case{"[data-testid]", "h1 h2"},
    Case{"[DATA-TESTID]", "h1 h2"},
    Case{"[title]", "link"},
    Case{R"(h4[data-testid="slate-list-card-title"])", "h1"},
    Case{"h4[data-testid=other]", "h2"},
    Case{"h4[data-testid='other']", "h2"},
    Case{"[ data-testid = other ]", "h2"},
    Case{R"([data-x="alpha beta"])", "d1"},
    Case{"[data-x=alpha]", ""},
    Case{"[data-x~=beta]", "d1"},
    Case{"[data-x~=alp]", ""},
    Case{R"([data-x~="alpha beta"])", ""},
    Case{"[lang|=en]", "d1 d2"},
    Case{"[lang|=en-US]", "d1"},
    Case{"[lang|=e]", ""},
    Case{R"([href^="https://"])", "link"},
    Case{R"([href^=""])", ""},
    Case{R"([href$=".html"])", "link"},
    Case{R"([href$=".htm"])", ""},
    Case{"[href*=example]", "link"},
    Case{"[href*=Example]", ""},
    Case{R"([title="hello world"])", ""},
    Case{R"([title="Hello World"])", "link"},
    Case{R"([title="hello world" i])", "link"},
    Case{R"([title="Hello World" s])", "link"},
    Case{R"([href*="EXAMPLE" i])", "link"},
    // negation
    Case{"div:not(.first)", "d2"},
    Case{"span:not([class])", "s1 s3"},
    Case{"DIV:NOT(.FIRST)", "d1 d2"},
    Case{"li:not(:nth-child(odd))", "l2 l4 l6"},
    Case{"li:not(#l1):not(#l7):not(:nth-child(-n+5))", "l6"},
    Case{"div:not(*)", ""},
    // structural pseudo-classes
    Case{"li:first-child", "l1"},
    Case{"li:last-child", "l7"},
    Case{"b:only-child", "only"},
    Case{"li:only-child", ""},
    Case{"li:nth-child(odd)", "l1 l3 l5 l7"},
    Case{"LI:NTH-CHILD(ODD)", "l1 l3 l5 l7"},
    Case{"li:nth-child(even)", "l2 l4 l6"},
    Case{"li:nth-child(-n+3)", "l1 l2 l3"},
    Case{"li:nth-child(3n+1)", "l1 l4 l7"},
    Case{"li:nth-child(2)", "l2"},
    Case{"li:nth-child(+2)", "l2"},
    Case{"li:nth-child(0n+5)", "l5"},
    Case{"li:nth-child( 2n - 1 )", "l1 l3 l5 l7"},
    Case{"li:nth-child(2n+0)", "l2 l4 l6"},
    Case{"li:nth-child(n+6)", "l6 l7"},
    Case{"li:nth-child(N)", "l1 l2 l3 l4 l5 l6 l7"},
    Case{"li:nth-child(-2n+5)", "l1 l3 l5"},
    Case{"li:nth-child(3n-1)", "l2 l5"},
    Case{"li:nth-child(0)", ""},
    Case{"li:nth-child(-1)", ""},
    Case{"li:nth-child(99999999999999999999)", ""},
    Case{"li:nth-last-child(2)", "l6"},
    Case{"li:nth-last-child(-n+2)", "l6 l7"},
    Case{"li:nth-last-child(odd)", "l1 l3 l5 l7"},
    Case{"span:first-of-type", "s1 s3"},
    Case{"span:last-of-type", "s2 s3"},
    Case{"span:only-of-type", "s3"},
    Case{"h4:only-of-type", "h1 h2"},
    Case{"p:nth-of-type(2)", "p2"},
    Case{"p:nth-of-type(2n+1)", "p1 p3"},
    Case{"p:nth-last-of-type(1)", "p3"},
    Case{"span:nth-last-of-type(2)", "s1"},
    Case{"p:empty", "p1 p3"},
    Case{":empty", "p1 p3"},
    Case{":root", "root"},
    Case{"html:root", "root"},
    Case{"body:root", ""},
    // the root has no parent element, so the child-position classes do not apply to it
    Case{"html:first-child, html:only-child, html:nth-child(1), html:first-of-type", ""},
    // combinators
    Case{"body span", "s1 s2 s3"},
    Case{"html > span", ""},
    Case{"div.card > span", "s1 s2 s3"},
    Case{"div>h4", "h1 h2"},
    Case{"  div   >   h4  ", "h1 h2"},
    Case{"h4 + span", "s1"},
    Case{"h4+em", "e1"},
    Case{"h4 ~ span", "s1 s2 s3"},
    Case{"h4 ~ p ~ p", "p2 p3"},
    Case{"li + li + li:last-child", "l7"},
    Case{"li + li + li + li + li + li + li", "l7"},
    Case{"ul ~ a", "link"},
    Case{"ul ~ section b", "only"},
    Case{"#d2 ~ * > li:nth-child(2)", "l2"},
    Case{"html body div h4 + span", "s1"},
    Case{"body > div > h4 ~ span:last-child", "s3"},
    Case{"head ~ body #only", "only"},
    Case{"div p + p", "p2 p3"},
    Case{"div ~ div span", "s3"},
    Case{"section > li", ""},
    // descendant combinator must backtrack past a first matching ancestor
    Case{"#d1 p", "p1 p2 p3"},
    Case{"div > p:empty + p", "p2"},
    // groups: document order, each element once
    Case{"div h4, ul li:first-child, #d1", "d1 h1 h2 l1"},
    Case{"span, .ipc-rating-star--rating, #s1", "s1 s2 s3"},
    Case{"#link,#root", "root link"},
    Case{"li:nth-child(odd) , li:nth-child(3n)", "l1 l3 l5 l6 l7"},
    // escapes
    Case{R"(#\73 2)", "s2"},
    Case{R"(#\000073 2)", "s2"},
    Case{R"(.ipc-rating-star\-\-rating)", "s2"},
    Case{R"([data-testid="slate-list-card-\"title"])", ""},
    Case{R"([data-testid="slate\-list-card-title"])", "h1"}));
// clang-format on

TEST(SelectorParse, MalformedSelectorsMatchNothing) {
    const Document doc = MustParse(kPage);
    // Gives the loop an element to select from, so that refusal is checked for scoped selection as
    // well as for the whole document.
    const Element d1 = doc.Select("#d1").at(0);
    // Several entries have a good beginning. For "h4 ," a parser that kept what it had read so far
    // would return h1 and h2, so these rows hold it to all or nothing.
    for (std::string_view bad : {
             "",
             "   ",
             ":not(",
             ":not()",
             ":not(p",
             ":not(div p)",
             ":not(:not(p))",
             "a|b",
             "*|a",
             "|a",
             "[].x]",
             "> h4",
             "+ h4",
             "~ h4",
             "h4 >",
             "h4 ,",
             ", h4",
             "h4,,p",
             "div > > h4",
             R"([a="x])",
             "[a='x]",
             "\"",
             "'",
             "::before",
             "h4::before",
             "#",
             ".",
             "[a=",
             "[a",
             "[",
             "]",
             ":",
             "h4:",
             ":nth-child(",
             ":nth-child()",
             ":nth-child(2n+)",
             ":nth-child(n n)",
             ":nth-child(+ 2)",
             ":nth-child(2 n)",
             ":nth-child(odd even)",
             ":nth-child(foo)",
             ":nth-child(n-)",
             ":hover",
             ":foo",
             ":first-child()",
             "h4)",
             "h4(",
             "[a=b c]",
             "[a=1]",
             "#1a",
             ".2",
             "[a~=]",
             "\\",
             "a\\",
             "[a=b i x]",
             "[a=b z]",
             "h4 !",
             "/* c */ h4",
             "h4 & span",
             "[*|a]",
             "[|a]",
             "div[",
             "h4 ~",
             "@",
             "a..b",
             "[data-testid=\"x\n\"]",
             "\x01",
             ".-",
             "#-",
         }) {
        // The checks are the same for each entry, so the trace is what names the failing one. The
        // \x01 entry will print as a control character.
        SCOPED_TRACE(std::string(bad));
        // Refusal shows in two ways: Parse gives an empty optional, while both Select calls give
        // an empty result instead of reporting an error.
        EXPECT_FALSE(Selector::Parse(bad).has_value());
        EXPECT_TRUE(doc.Select(bad).empty());
        EXPECT_TRUE(d1.Select(bad).empty());
    }
}

// Covers the less common ways to start a name: a hyphen and a letter, two hyphens, a non-ASCII
// letter and an underscore. The é needs no escape because both of its UTF-8 bytes are above 0x7F.
TEST(SelectorParse, UnusualButValidSelectorsParse) {
    const Document doc = MustParse(R"(<p class="-x" id="--y"></p><p class="é"></p><p class="_a1"></p>)");
    EXPECT_EQ(doc.Select(".-x").size(), 1u);
    EXPECT_EQ(doc.Select("#--y").size(), 1u);
    EXPECT_EQ(doc.Select(".é").size(), 1u);
    EXPECT_EQ(doc.Select("._a1").size(), 1u);
    // Two of the three paragraphs lack class "-x", which shows that such a name is also read
    // properly inside :not().
    EXPECT_EQ(doc.Select("p:not(.-x)").size(), 2u);
}

// The scope limits which elements may be returned, not where the rest of the selector may look.
// Ancestors and siblings outside the scope, and the scope itself, can still satisfy the compounds
// on the left.
TEST(ScopedSelect, MatchesDescendantsOnlyButCombinatorsReachOutside) {
    const Document doc = MustParse(kPage);
    const Element d1 = doc.Select("#d1").at(0);
    const Element d2 = doc.Select("#d2").at(0);
    const Element list = doc.Select("#list").at(0);
    EXPECT_EQ(Ids(d1.Select("*")), "h1 s1 s2 p1 p2 p3");
    EXPECT_EQ(Ids(d1.Select("div")), "");  // never the scope itself
    // The only div above these spans is d1 itself. It cannot be a result, as the line before
    // shows, but it does count as an ancestor.
    EXPECT_EQ(Ids(d1.Select("div span")), "s1 s2");
    // Here body lies above the scope, so matching has to go on past d1 for h1 to be found.
    EXPECT_EQ(Ids(d1.Select("body > div > h4")), "h1");
    EXPECT_EQ(Ids(d1.Select("html body h4, span")), "h1 s1 s2");
    EXPECT_EQ(Ids(d2.Select("div ~ div em")), "e1");  // a sibling of the scope
    EXPECT_EQ(Ids(d2.Select("#d1 + div h4")), "h2");
    // The one h4 under d1 lies outside d2, so although the selector matches it in the document,
    // nothing is returned here.
    EXPECT_EQ(Ids(d2.Select("#d1 h4")), "");
    EXPECT_EQ(Ids(list.Select("li:nth-child(2)")), "l2");
    EXPECT_EQ(Ids(list.Select(":root li:last-child")), "l7");
    // The b element holds only text, and text is not an element, so even "*" finds nothing below
    // it.
    EXPECT_EQ(Ids(doc.Select("#only").at(0).Select("*")), "");
}

// An escape that names no character (NUL, a surrogate, a value beyond Unicode) stands for U+FFFD;
// the rest decode to UTF-8 of every length.
TEST(SelectorParse, EscapesDecodeToUtf8) {
    // The first literal is split before the b because a C++ hex escape takes in as many hex digits
    // as follow: "\xBDb" would be read as one number. The second value holds characters of two,
    // three and four UTF-8 bytes.
    const Document doc = MustParse(
        "<p data-v=\"a\xEF\xBF\xBD"
        "b\" id=\"fffd\"></p><p data-v=\"\xC3\xA9\xE2\x88\x99\xF0\x9F\x98\x80\" id=\"utf8\"></p>");
    // Hides the outer Case inside this test; want is the id of the one paragraph that should
    // match.
    struct Case {
        const char* selector;
        const char* want;
    };
    // The blank after "\0" ends the escape and is dropped, so "a\0 b" becomes a, U+FFFD, b with no
    // blank between. 110000 is one past the last code point, 10FFFF. In the last row the first
    // form needs no blanks, as each backslash ends the number before it; the second uses all six
    // digits and still drops one blank.
    const Case cases[] = {
        {R"([data-v="a\0 b"])", "fffd"},          {R"([data-v="a\D800 b"])", "fffd"},
        {R"([data-v="a\110000 b"])", "fffd"},     {R"([data-v="a\FFFD b"])", "fffd"},
        {R"([data-v="\e9\2219\1F600"])", "utf8"}, {R"([data-v="\0000e9 \002219 \01F600"])", "utf8"},
    };
    for (const Case& c : cases) EXPECT_EQ(Ids(doc.Select(c.selector)), c.want) << c.selector;
}

// Only s1 comes directly after an h4. Before s2 stands another span, and before s3 stands an em,
// although both have the right parent.
TEST(SelectorMatches, SingleElement) {
    const Document doc = MustParse(kPage);
    auto sel = Selector::Parse("div.card > h4 + span");
    // Must stay an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(sel);
    EXPECT_TRUE(sel->Matches(doc.Select("#s1").at(0)));
    EXPECT_FALSE(sel->Matches(doc.Select("#s2").at(0)));
    EXPECT_FALSE(sel->Matches(doc.Select("#s3").at(0)));
}

TEST(SelectorMatches, DeepNestingStaysLinear) {
    // 2000 nested divs, then a selector that would explode with naive backtracking: every div
    // matches each of the left compounds, and the final compound is missing.
    std::string html;
    // The divs are left open on purpose: the HTML parser closes them at the end of the text, so
    // the span sits inside all 2000.
    for (int i = 0; i < 2000; ++i) html += "<div>";
    html += "<span>x</span>";
    const Document doc = MustParse(html);
    // There is no p in the document, so the result must be empty however the divs are assigned. No
    // time is measured; a matcher that tries too many combinations shows only as a test that runs
    // far too long.
    EXPECT_TRUE(doc.Select("div div div div div div div div p span").empty());
    EXPECT_EQ(doc.Select("div div div div div div div div span").size(), 1u);
    // Just the outermost div is a child of body, so the match succeeds only after a walk from the
    // span up through the whole nesting.
    EXPECT_EQ(doc.Select("body > div div > div span").size(), 1u);
}

// The same concern as with deep nesting, but sideways: 3000 siblings under one parent, where each
// item has a long run before it to search.
TEST(SelectorMatches, LongSiblingRunsStayLinear) {
    std::string html = "<ul>";
    for (int i = 0; i < 3000; ++i) html += "<li>x</li>";
    html += "</ul>";
    const Document doc = MustParse(html);
    // No p exists, so no choice of earlier items can complete the match.
    EXPECT_TRUE(doc.Select("p ~ li ~ li ~ li").empty());
    EXPECT_EQ(doc.Select("li ~ li ~ li:last-of-type").size(), 1u);
    // Counting from the end, position 1000 of 3000 is item 2001, and only that one. Finding it by
    // recounting the siblings for each item would take millions of steps.
    EXPECT_EQ(doc.Select("li:nth-last-of-type(1000)").size(), 1u);
}

// Large selections remember loop outcomes; single-element matching walks everything. Both must
// give the same answer on a big irregular tree.
TEST(SelectorMatches, RememberedOutcomesAgreeWithPlainMatching) {
    std::string html;
    // A fixed seed makes the test repeatable, so a failure can be studied again. The generator
    // relies on unsigned arithmetic wrapping at 32 bits.
    std::uint32_t state = 12345;
    // The low 16 bits are shifted out because in a generator of this kind they repeat after short
    // cycles, which would make the choices below too regular. The result lies between 0 and 65535.
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
    const char* tags[] = {"div", "p", "span", "b", "section"};
    const char* classes[] = {"a", "b", "c", "a b", "x"};
    // Counts tags written, not the real depth: a closing tag picked at random may close several
    // elements or none. Its job is to force an opening tag whenever the count is back at zero.
    int open = 0;
    for (int i = 0; i < 6000; ++i) {
        const auto r = next() % 10;
        // Values 0 to 5 open an element and 6 to 9 write a closing tag, so the count tends to grow
        // and the tree gets both deep chains and long sibling runs.
        if (r < 6 || open == 0) {
            html += std::string("<") + tags[next() % 5] + " class=\"" + classes[next() % 5] + "\">";
            ++open;
        } else {
            // Close the innermost element whatever it is: the parser pops to a matching tag.
            html += std::string("</") + tags[next() % 5] + ">";
            --open;
        }
    }
    const Document doc = MustParse(html);
    const std::vector<Element> all = doc.Select("*");
    // Makes sure that the tree is big enough for the test to mean something. About six in ten of
    // the 6000 rounds open an element, so some 3600 are expected.
    ASSERT_GT(all.size(), 3000u);
    // The selectors mix descendant and sibling steps, which have to search, with child steps,
    // which look at one parent only, and join them in different orders.
    for (std::string_view text : {"div p ~ span", "section div > b ~ span", "div div span", ".a ~ .b .c",
                                  ":not(.a) ~ .b > .c", "div ~ section ~ b", "section .x ~ .a", "b span div section",
                                  ".c ~ .c ~ .c ~ .c", "section > div ~ section p:nth-child(odd) ~ span"}) {
        SCOPED_TRACE(std::string(text));
        auto selector = Selector::Parse(text);
        ASSERT_TRUE(selector);
        std::vector<Element> expected;
        // Builds the reference answer by asking about one element at a time. Since all is in
        // document order, expected is too, and the comparison below checks the order as well.
        for (const Element& e : all) {
            if (selector->Matches(e)) expected.push_back(e);
        }
        EXPECT_EQ(doc.Select(*selector), expected);
        // Without this, two empty lists would agree and the comparison would prove nothing.
        EXPECT_FALSE(expected.empty());
        // An element a third of the way through, to repeat the comparison from inside the tree.
        // The index is valid because the size was asserted above.
        const Element scope = all[all.size() / 3];
        std::vector<Element> scoped;
        for (const Element& e : scope.Select("*")) {
            if (selector->Matches(e)) scoped.push_back(e);
        }
        // No check for emptiness here: the chosen element may have no matching descendants for
        // some selectors, and two empty lists are then the right outcome.
        EXPECT_EQ(scope.Select(*selector), scoped);
    }
}

}  // namespace
}  // namespace platform::html
