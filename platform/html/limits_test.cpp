// Hostile nesting in every insertion mode, the element cap and the deadline of a parse.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/html/detail/depth_cap.hpp"
#include "platform/html/document.hpp"
#include "platform/html/test_util.hpp"

namespace platform::html {
namespace {

using testing::MustParse;

std::size_t DepthOf(Element e) {
    std::size_t depth = 1;
    while (auto parent = e.Parent()) e = *parent, ++depth;
    return depth;
}

std::size_t DeepestOf(const Document& doc) {
    std::size_t deepest = 0;
    for (const Element& e : doc.Select("*")) deepest = std::max(deepest, DepthOf(e));
    return deepest;
}

std::string Repeat(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(unit);
    return out;
}

// Nests that used to grow the stack of open elements without bound, each in another insertion
// mode: the tree stays within the cap (plus the few elements a mode needs above it). What follows
// the nest is still parsed, except after a nest of elements that own their modes (tables,
// templates): there nothing can be closed at the cap, so further start tags are dropped.
TEST(ParseLimits, TheDepthCapHoldsInEveryInsertionMode) {
    struct Case {
        const char* name;
        std::string page;
        bool tailKept = true;
    };
    const Case cases[] = {
        {"divs in a table cell", "<table><tr><td>" + Repeat("<div>", 60000)},
        {"formatting in a table cell", "<table><tr><td>" + Repeat("<b>", 60000)},
        {"foster-parented divs", "<table>" + Repeat("<div>", 60000)},
        {"nested tables", Repeat("<table><tr><td>", 20000), false},
        {"caption", "<table><caption>" + Repeat("<span>", 60000)},
        {"templates", Repeat("<template>", 60000), false},
        // (a select ignores every other start tag, the tail too, as the HTML rules say)
        {"select in a cell", "<table><tr><td><select>" + Repeat("<optgroup><option>", 30000), false},
        {"lists", Repeat("<ul><li>", 30000)},
        {"definition lists in a cell", "<table><tr><td>" + Repeat("<dl><dd>", 30000)},
        {"svg in a cell", "<table><tr><td><svg>" + Repeat("<g>", 60000)},
        {"math in a caption", "<table><caption><math>" + Repeat("<mrow>", 60000)},
    };
    for (const auto& c : cases) {
        const Document doc = MustParse("<!DOCTYPE html><html><body>" + c.page + "<p id=after>tail</p>");
        EXPECT_LE(DeepestOf(doc), kMaxOpenElements + 8) << c.name;
        const auto after = doc.Select("#after");
        ASSERT_EQ(after.size(), c.tailKept ? 1u : 0u) << c.name;
        if (c.tailKept) {
            EXPECT_EQ(after[0].Text(), "tail") << c.name;
        }
    }
}

TEST(ParseLimits, MoreElementsThanTheCapFailAsTooComplex) {
    const std::string within = "<!DOCTYPE html><html><body>" + Repeat("<p>x</p>", 1000);
    EXPECT_EQ(MustParse(within, {.maxElements = 1004}).Select("p").size(), 1000u);

    struct Case {
        std::string page;
        std::size_t cap;
    };
    const Case cases[] = {
        {within, 1000},                                     // html, head, body come on top
        {Repeat("<div>", 1'000'000), ParseLimits{}.maxElements},  // deep
        {Repeat("<i></i>", 600'000), ParseLimits{}.maxElements},  // flat
    };
    for (const auto& c : cases) {
        auto doc = Document::Parse(c.page, {.maxElements = c.cap});
        ASSERT_FALSE(doc) << c.page.size();
        EXPECT_EQ(doc.error().code, platform::Code::unavailable);
        EXPECT_EQ(doc.error().message, "page too complex");
    }
}

TEST(ParseLimits, APassedDeadlineEndsTheParse) {
    const std::string page = "<!DOCTYPE html><html><body>" + Repeat("<p>text</p>", 50000);
    auto late = Document::Parse(page, {.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1)});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, platform::Code::deadline);
    auto inTime = Document::Parse(page, {.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1)});
    ASSERT_TRUE(inTime) << inTime.error().message;
    EXPECT_EQ(inTime->Select("p").size(), 50000u);
}

}  // namespace
}  // namespace platform::html
