/*
 * Parses small literal pages, one fixture card and very deep generated pages, then checks the
 * resulting tree through selectors, text, attributes and navigation. Most tests get a Document,
 * select handles from it and compare what those handles report; Ids condenses a selection into one
 * string, so order and count are checked together. Handles point into the Document, which
 * therefore stays alive, possibly after a move, while they are used. The later tests turn to size:
 * nesting on both sides of the depth cap, and parses running on several threads.
 */
#include "platform/html/document.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/html/detail/depth_cap.hpp"
#include "platform/html/selector.hpp"
#include "platform/html/test_util.hpp"

namespace platform::html {
namespace {

using testing::Ids;
using testing::MustParse;

TEST(Document, AnyInputBuildsATreeWithARoot) {
    // The default view has a null data pointer, while "" has a valid pointer and length 0. The
    // explicit 6 keeps the NUL bytes: built from the pointer alone, the view would end at the
    // first one and repeat the empty case. The last input is not valid UTF-8.
    for (std::string_view input : {std::string_view(), std::string_view(""), std::string_view("just text"),
                                   std::string_view("<<<>>></div></p><p"), std::string_view("\0\0<b>\0", 6),
                                   std::string_view("\xff\xfe<p>\xc3</p>")}) {
        auto doc = Document::Parse(input);
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(doc->Root().TagName(), "html");
        // These elements carry no id, and the expected string holds their tag names instead. Head
        // and body are implied by the tree rules, as no input writes them.
        EXPECT_EQ(Ids(doc->Select("html > *")), "head body");
    }
}

TEST(Document, TextDecodesReferencesSkipsCommentsKeepsScriptAndStyle) {
    const Document doc = MustParse(
        "<p id=x>a &amp; b&nbsp;c&#x41;&#66;&lt;<!-- skip -->d<b>e<i>f</i></b>g"
        "<script>if (a < b && c) {}</script><style>p>q{}</style>&copy</p>");
    const Element p = doc.Select("#x").at(0);
    EXPECT_EQ(p.Text(), "a & b\u00a0cAB<defgif (a < b && c) {}p>q{}\u00a9");
    EXPECT_EQ(doc.Select("b").at(0).Text(), "ef");
    EXPECT_EQ(doc.Select("script").at(0).Text(), "if (a < b && c) {}");
    std::string joined = "[";
    p.AppendText(joined);
    // The bracket must survive: AppendText adds to what the string holds and does not clear it
    // first.
    EXPECT_EQ(joined, "[" + p.Text());
}

TEST(Document, TextOfEmptyAndNestedElements) {
    const Document doc = MustParse("<div id=a><span id=b></span><!--x--></div><div id=c>\n  one\n<b>two</b> </div>");
    EXPECT_EQ(doc.Select("#a").at(0).Text(), "");
    EXPECT_EQ(doc.Select("#b").at(0).Text(), "");
    // White space is kept as written: "\n  one\n" from the div, "two" from the nested b, then the
    // trailing space.
    EXPECT_EQ(doc.Select("#c").at(0).Text(), "\n  one\ntwo ");
    EXPECT_EQ(doc.Root().Text(), "\n  one\ntwo ");
}

TEST(Document, AttributesAreCaseInsensitiveByNameAndDecoded) {
    const Document doc = MustParse(R"(<a HREF="/x?a=1&amp;b=2" data-Empty title='it&#39;s'>x</a>)");
    const Element a = doc.Select("a").at(0);
    EXPECT_EQ(a.Attr("href"), "/x?a=1&b=2");
    EXPECT_EQ(a.Attr("HREF"), "/x?a=1&b=2");
    // An attribute without a value gives an engaged optional holding empty text, which differs
    // from the nullopt expected for the missing one below.
    EXPECT_EQ(a.Attr("data-empty"), "");
    EXPECT_EQ(a.Attr("title"), "it's");
    EXPECT_EQ(a.Attr("missing"), std::nullopt);
}

TEST(Document, TreeNavigation) {
    const Document doc = MustParse("<ul id=u><li id=a>1</li>text<li id=b><i id=i></i></li><!--c--><li id=c></li></ul>");
    const Element u = doc.Select("#u").at(0);
    EXPECT_EQ(Ids(u.Children()), "a b c");
    EXPECT_EQ(Ids(doc.Select("#b").at(0).Children()), "i");
    EXPECT_TRUE(doc.Select("#c").at(0).Children().empty());
    EXPECT_EQ(doc.Select("#i").at(0).Parent()->Attr("id"), "b");
    EXPECT_EQ(doc.Root().Parent(), std::nullopt);
    EXPECT_EQ(doc.Select("#a").at(0).NextSibling()->Attr("id"), "b");      // text between is skipped
    EXPECT_EQ(doc.Select("#c").at(0).PreviousSibling()->Attr("id"), "b");  // so is the comment
    EXPECT_EQ(doc.Select("#a").at(0).PreviousSibling(), std::nullopt);
    EXPECT_EQ(doc.Select("#c").at(0).NextSibling(), std::nullopt);
    // Equality compares the document pointer and the element index, so handles from two separate
    // selections are equal when they name the same element.
    EXPECT_EQ(doc.Select("#a").at(0), doc.Select("li").at(0));
}

TEST(Document, HandlesOutliveAMove) {
    auto parsed = Document::Parse("<p id=a>one</p>");
    ASSERT_TRUE(parsed);
    const Element p = parsed->Select("p").at(0);
    // The handle points at the DocumentData, not at the Document. Moving the unique_ptr hands over
    // ownership without changing that address, so p still works, now for as long as moved lives.
    Document moved = std::move(*parsed);
    EXPECT_EQ(p.Text(), "one");
    EXPECT_EQ(Ids(moved.Select("p")), "a");
}

TEST(Document, ParserRepairsMarkupTheHtml5Way) {
    // Implied end tags and foster parenting decide what the selectors see.
    const Document doc = MustParse("<p>one<p>two<table><tr><td>cell</td></tr>stray</table><h4>t</h4>");
    EXPECT_EQ(doc.Select("body > p").size(), 2u);
    EXPECT_EQ(doc.Select("table td").at(0).Text(), "cell");
    // The markup has no tbody; the parser inserts one between table and tr, so a selector such as
    // "table > tr" would find nothing here.
    EXPECT_EQ(doc.Select("tbody > tr").size(), 1u);
    // Without a doctype the page is in quirks mode, where a table does not close the open p. The
    // stray text is foster-parented to just before the table, giving "two", "stray", "cell" in
    // that order.
    EXPECT_EQ(doc.Select("p + p").at(0).Text(), "twostraycell");
}

TEST(Document, SvgAndForeignElementsMatchCaseInsensitively) {
    const Document doc = MustParse(R"(<svg viewBox="0 0 1 1"><foreignObject id=f></foreignObject></svg>)");
    EXPECT_EQ(Ids(doc.Select("foreignobject")), "f");
    EXPECT_EQ(Ids(doc.Select("svg > foreignObject")), "f");
    // The parser adjusts the SVG attribute to viewBox, so the lower-case name matches only because
    // case is ignored.
    EXPECT_EQ(doc.Select("[viewbox]").size(), 1u);
    EXPECT_EQ(doc.Select("svg").at(0).Attr("viewbox"), "0 0 1 1");
}

// The real card of a season page, wrapped as the page wraps it, with the selectors a deployment
// uses for it.
TEST(Document, RealEpisodeCard) {
    const std::string card = testing::ReadFile(SD_FIXTURES_DIR "/imdb/episode-card.html");
    // An empty card would still leave two article elements, so the count below would pass and the
    // field checks would fail for an unclear reason.
    ASSERT_FALSE(card.empty());
    const std::string page =
        "<!DOCTYPE html><html><head><title>x</title></head><body><section>"
        "<article class=\"sc-1 episode-item-wrapper\">" +
        card +
        "</article>"
        "<article class=\"sc-1 episode-item-wrapper\">" +
        card +
        "</article>"
        "</section></body></html>";
    const Document doc = MustParse(page);
    const auto cards = doc.Select("article.episode-item-wrapper");
    ASSERT_EQ(cards.size(), 2u);
    // Joins the matches without a separator; no match gives an empty string.
    auto text = [](const std::vector<Element>& found) {
        std::string out;
        for (const Element& e : found) e.AppendText(out);
        return out;
    };
    // Both cards hold the same markup, so a selection that leaked from one into the other would
    // show up as doubled text.
    for (const Element& c : cards) {
        EXPECT_EQ(text(c.Select(R"(h4[data-testid="slate-list-card-title"])")), "S1.E1 \u2219 Sassenach");
        EXPECT_EQ(text(c.Select(R"(h4[data-testid="slate-list-card-title"] + span)")), "Sat, Aug 9, 2014");
        EXPECT_EQ(text(c.Select("div.ipc-html-content-inner-div")),
                  "1945 England: Claire Randall reunites with her husband after five years of war. A second "
                  "honeymoon goes awry when she falls back through time to 1740's Scotland.");
        EXPECT_EQ(text(c.Select("span.ipc-rating-star--rating")), "8.3");
        EXPECT_EQ(text(c.Select("span.ipc-rating-star--voteCount")), "\u00a0(7.9K)");
        EXPECT_EQ(text(c.Select("span.ipc-rating-star--maxRating")), "/10");
        // A match inside another match contributes its text twice.
        EXPECT_EQ(text(c.Select("span.ipc-rating-star--imdb, span.ipc-rating-star--rating")), "8.3/10\u00a0(7.9K)8.3");
        // The card itself is never its own match.
        EXPECT_TRUE(c.Select("article").empty());
    }
}

// Counts the element itself, so the root has depth 1. The handle is taken by value and walked
// upwards, leaving the caller's untouched.
std::size_t DepthOf(Element e) {
    std::size_t depth = 1;
    while (auto parent = e.Parent()) e = *parent, ++depth;
    return depth;
}

// Nesting below the cap is kept as written.
TEST(Document, NestingBelowTheDepthCapIsKept) {
    // With html, body and the leaf on top, the open elements reach kMaxOpenElements - 5, still
    // under the cap.
    const std::size_t levels = kMaxOpenElements - 8;
    std::string page = "<html><body>";
    for (std::size_t i = 0; i < levels; ++i) page += "<div>";
    page += "<p id=leaf>x</p>";
    const Document doc = MustParse(page);
    const auto leaf = doc.Select("#leaf");
    ASSERT_EQ(leaf.size(), 1u);
    EXPECT_EQ(DepthOf(leaf[0]), levels + 3);  // html, body, the divs, the leaf
    // Only the outermost div is a child of body; a flattened nest would put siblings beside divs.
    EXPECT_EQ(doc.Select("body > div:only-child").size(), 1u);
}

// A page nested as deep as its size allows (a million levels fit in 10 MiB) is parsed in time
// linear in its size: past the cap, further start tags become siblings. Every element is kept,
// and the selectors still see them.
TEST(Document, DeepNestingIsFlattenedAtTheDepthCap) {
    struct Case {
        const char* open;  // one level
        std::size_t levels;
        const char* count;  // selector that matches one element per level
        std::size_t perLevel;
    };
    const Case cases[] = {
        {"<div>", 1000000, "div", 1}, {"<div class=c><span>", 200000, "div.c > span", 1},
        {"<b>", 200000, "b", 1},      {"<object>", 200000, "object", 1},
        {"<svg><g>", 100000, "g", 1}, {"<ul><li>", 100000, "ul, li", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        std::string page = "<!DOCTYPE html><html><body>";
        for (std::size_t i = 0; i < c.levels; ++i) page += c.open;
        page += "<i id=leaf>x</i>";
        // The element cap is lifted: this is about depth alone.
        const Document doc = MustParse(page, {.maxElements = 10'000'000});
        // Shows that flattening loses nothing: for "<ul><li>", 100000 levels times 2 must give
        // 200000 matches.
        EXPECT_EQ(doc.Select(c.count).size(), c.levels * c.perLevel);
        const auto leaf = doc.Select("#leaf");
        ASSERT_EQ(leaf.size(), 1u);
        EXPECT_EQ(leaf[0].Text(), "x");
        // The leaf may lie one level beyond the cap.
        EXPECT_LE(DepthOf(leaf[0]), kMaxOpenElements + 1);
        EXPECT_NE(doc.Root().Text().find('x'), std::string::npos);
    }
}

// Each crawl parses on its own request thread: parsers must not share state.
TEST(Document, ParsesOnSeveralThreadsAtOnce) {
    const std::string card = testing::ReadFile(SD_FIXTURES_DIR "/imdb/episode-card.html");
    const std::string page = "<article class=\"episode-item-wrapper\">" + card + "</article>";
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                auto doc = Document::Parse(page);
                // A failed parse is skipped here but still fails the test, because the count then
                // stays below 100.
                if (!doc) continue;
                const auto votes = doc->Select("article span.ipc-rating-star--voteCount");
                if (votes.size() == 1 && votes[0].Text() == "\u00a0(7.9K)") ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads times 25 parses; reading the total after the joins means no thread is still
    // counting.
    EXPECT_EQ(good.load(), 100);
}

}  // namespace
}  // namespace platform::html
