// Hostile values in every context, checked the way a browser would read the page: the rendered
// page is parsed as HTML5 and must have the same elements and attributes as with a harmless value
// (nothing broke out of its place), no URL may start a script, and each value inserted in a
// script must read back, as a JavaScript literal or string, without closing it early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/html/document.hpp"
#include "platform/tmpl/template.hpp"

namespace {

using nlohmann::json;
using platform::html::Document;
using platform::html::Element;
using platform::tmpl::Mode;
using platform::tmpl::TemplateSet;

const std::vector<std::string> kPayloads = {
    "</script><script>alert(1)</script>",
    "\" onmouseover=\"alert(1)",
    "' onmouseover='alert(1)",
    "x onmouseover=alert(1)",
    "javascript:alert(1)",
    " JavaScript:alert(1)",
    "</style><script>alert(1)</script>",
    "expression(alert(1))",
    "<img src=x onerror=alert(1)>",
    "--><script>alert(1)</script><!--",
    "</textarea><script>alert(1)</script>",
    "</title><script>alert(1)</script>",
    "\xE2\x80\xA8"
    "alert(1)\xE2\x80\xA9",
    "${alert(1)}`",
    "*/alert(1)/*",
    "\\\"; alert(1); //",
    "'; alert(1); //",
    "/; alert(1); /",
    "&lt;script&gt;alert(1)&lt;/script&gt;",
    "red; background: url(javascript:alert(1))",
};

std::string Render(const std::string& text, const json& value) {
    auto set = TemplateSet::ParseOne(Mode::Html, "page", text);
    EXPECT_TRUE(set.has_value()) << text << ": " << set.error().message;
    if (!set) return {};
    std::string out;
    auto st = set->Execute(out, value);
    EXPECT_TRUE(st.has_value()) << text << ": " << st.error().message;
    return out;
}

// The shape of a document: each element with its attribute names, in document order.
std::string Shape(const Document& doc) {
    std::string shape;
    for (const Element& e : doc.Select("*")) {
        shape.append(e.TagName());
        for (const char* a : {"href", "src", "srcset", "title", "onclick", "onmouseover", "onerror", "style",
                              "data-json", "type", "class"}) {
            if (e.Attr(a)) shape.append(" ").append(a);
        }
        shape.append(";");
    }
    return shape;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The part of `text` between `prefix` and `suffix`, which the caller expects around it.
std::string Between(const std::string& text, const std::string& prefix, const std::string& suffix) {
    EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(suffix) && text.size() >= prefix.size() + suffix.size())
        << text;
    if (!(text.starts_with(prefix) && text.ends_with(suffix))) return {};
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
}

// No byte of `quotes`, unless escaped by a backslash, and no line terminator.
bool StaysInside(const std::string& s, std::string_view quotes) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (quotes.find(s[i]) != std::string_view::npos || s[i] == '\n' || s[i] == '\r') return false;
        if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) return false;
    }
    return true;
}

TEST(Inert, EveryContextKeepsItsShape) {
    const std::vector<std::string> pages = {
        "<p>{{.}}</p>",
        "<title>{{.}}</title><p>t</p>",
        "<textarea>{{.}}</textarea><p>t</p>",
        "<a title=\"{{.}}\">t</a>",
        "<a title='{{.}}'>t</a>",
        "<a title={{.}}>t</a>",
        "<a href=\"{{.}}\">t</a>",
        "<a href='/s?q={{.}}'>t</a>",
        "<a href={{.}}>t</a>",
        "<img srcset=\"{{.}} 1x\">",
        "<button onclick=\"f({{.}})\">b</button>",
        "<button onclick=\"f('{{.}}')\">b</button>",
        "<script>var a = {{.}};</script><p>t</p>",
        "<script>var a = \"{{.}}\";</script><p>t</p>",
        "<script>var r = /{{.}}/;</script><p>t</p>",
        "<script>var t = `{{.}}`;</script><p>t</p>",
        "<script>/* {{.}} */</script><p>t</p>",
        "<script type=\"application/json\">{{.}}</script><p>t</p>",
        "<style>p { color: {{.}} }</style><p>t</p>",
        "<style>p { font-family: \"{{.}}\" }</style><p>t</p>",
        "<p style=\"color: {{.}}\">t</p>",
        "<p style=\"background: url({{.}})\">t</p>",
        "<!-- {{.}} --><p>t</p>",
        "<div data-json=\"{{.}}\"></div>",
    };
    for (const std::string& page : pages) {
        auto benign = Document::Parse(Render(page, "x"));
        ASSERT_TRUE(benign.has_value());
        const std::string want = Shape(*benign);
        for (const std::string& payload : kPayloads) {
            std::string html = Render(page, payload);
            auto doc = Document::Parse(html);
            ASSERT_TRUE(doc.has_value());
            EXPECT_EQ(Shape(*doc), want) << page << " with " << payload << " gave " << html;
            for (const Element& e : doc->Select("[href], [src], [srcset]")) {
                for (const char* a : {"href", "src", "srcset"}) {
                    std::string v = Lower(std::string(e.Attr(a).value_or("")));
                    v.erase(0, v.find_first_not_of(" \t\n\f\r"));
                    EXPECT_FALSE(v.starts_with("javascript:")) << page << " with " << payload << " gave " << html;
                }
            }
            for (const Element& e : doc->Select("style, [style]")) {
                std::string css = Lower(e.TagName() == "style" ? e.Text() : std::string(e.Attr("style").value_or("")));
                EXPECT_EQ(css.find("expression("), std::string::npos) << page << " with " << payload;
                EXPECT_EQ(css.find("javascript:"), std::string::npos) << page << " with " << payload;
            }
        }
    }
}

TEST(Inert, ScriptValuesReadBack) {
    for (const std::string& payload : kPayloads) {
        // A value in code is a JSON string literal that decodes to the value itself.
        auto doc = Document::Parse(Render("<script>var a = {{.}};</script>", payload));
        ASSERT_TRUE(doc.has_value());
        std::string literal = Between(doc->Select("script")[0].Text(), "var a = ", ";");
        auto parsed = json::parse(literal, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << literal;
        EXPECT_EQ(parsed, json(payload)) << literal;

        // In an event handler, the same once the attribute is decoded.
        doc = Document::Parse(Render("<button onclick=\"f({{.}})\">b</button>", payload));
        ASSERT_TRUE(doc.has_value());
        literal = Between(std::string(doc->Select("button")[0].Attr("onclick").value_or("")), "f(", ")");
        parsed = json::parse(literal, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << literal;
        EXPECT_EQ(parsed, json(payload)) << literal;

        // Inside quotes, regexps and template literals, nothing ends the literal early.
        struct Quoted {
            std::string page, prefix, suffix, quotes;
        };
        const Quoted quoted[] = {
            {"<script>var a = \"{{.}}\";</script>", "var a = \"", "\";", "\""},
            {"<script>var a = '{{.}}';</script>", "var a = '", "';", "'"},
            {"<script>var r = /{{.}}/;</script>", "var r = /", "/;", "/"},
            {"<script>var t = `{{.}}`;</script>", "var t = `", "`;", "`$"},
        };
        for (const Quoted& q : quoted) {
            doc = Document::Parse(Render(q.page, payload));
            ASSERT_TRUE(doc.has_value());
            std::string inside = Between(doc->Select("script")[0].Text(), q.prefix, q.suffix);
            EXPECT_TRUE(StaysInside(inside, q.quotes)) << q.page << " with " << payload << " gave " << inside;
        }
    }
}

}  // namespace
