// The escaping functions on their own: each case is an input and the exact text it must become.
#include "platform/tmpl/detail/escape_funcs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace platform::tmpl::esc {
namespace {

// Checks the escaping functions directly, without parsing or running a template. Table sends
// strings through the text functions, and JsValue sends JSON values through the function of that
// name; both compare with exact expected text. The last test has no expected text: it compares the
// two ways in which JsValue can write a string. Checks do not stop at a failure, so one run
// reports each case that differs.
struct Case {
    std::string name;
    // One signature for all functions under test, so that they can share a table.
    std::function<std::string(std::string_view)> fn;
    // A std::string rather than a literal pointer, so that an input can hold a NUL.
    std::string in;
    std::string want;
};

// To cover a new text function or edge case, add a row; the loop needs no change.
TEST(EscapeFuncs, Table) {
    // EscapeJsString has a second parameter, and its default is lost when the function is stored
    // in a std::function; the lambdas fix that argument for each mode.
    auto js_str = [](std::string_view s) { return EscapeJsString(s); };
    auto js_lit = [](std::string_view s) { return EscapeJsString(s, true); };
    // Inputs with a NUL give their length, since the literal alone would end there. Some literals
    // are split in two because a \x escape takes in all hex digits that follow: "\xBD" directly
    // before 'b' would be read as one longer escape.
    const Case cases[] = {
        {"html plain", EscapeHtml, "Breaking Bad", "Breaking Bad"},
        {"html markup", EscapeHtml, "<b>\"Tom\" & 'Jerry'</b>",
         "&lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&lt;/b&gt;"},
        {"html nul", EscapeHtml, std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b"},
        {"html utf8 kept", EscapeHtml, "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"nospace blanks", EscapeHtmlNospace, "a b=c`d\te", "a&#32;b&#61;c&#96;d&#9;e"},
        {"nospace quotes", EscapeHtmlNospace, "\" onmouseover=\"x", "&#34;&#32;onmouseover&#61;&#34;x"},
        {"nospace empty", EscapeHtmlNospace, "", "ZgotmplZ"},
        {"url filter http", FilterUrl, "http://example.com/a?b=c", "http://example.com/a?b=c"},
        {"url filter https upper", FilterUrl, "HTTPS://example.com/", "HTTPS://example.com/"},
        {"url filter mailto", FilterUrl, "mailto:a@b.c", "mailto:a@b.c"},
        {"url filter relative", FilterUrl, "/tvshow?ttid=tt1", "/tvshow?ttid=tt1"},
        {"url filter colon in path", FilterUrl, "a/b:c", "a/b:c"},
        {"url filter javascript", FilterUrl, "javascript:alert(1)", "#ZgotmplZ"},
        {"url filter javascript mixed case", FilterUrl, "JaVaScRiPt:alert(1)", "#ZgotmplZ"},
        {"url filter leading blank", FilterUrl, " javascript:alert(1)", "#ZgotmplZ"},
        {"url filter data", FilterUrl, "data:text/html,<script>", "#ZgotmplZ"},
        {"url filter vbscript", FilterUrl, "vbscript:x", "#ZgotmplZ"},
        {"url normalize keeps structure", NormalizeUrl, "http://h/p?q=a&r=b#f", "http://h/p?q=a&r=b#f"},
        {"url normalize encodes", NormalizeUrl, "/a b\"<>'()", "/a%20b%22%3C%3E%27%28%29"},
        {"url normalize keeps escapes", NormalizeUrl, "/a%20b%zz", "/a%20b%25zz"},
        {"url normalize utf8", NormalizeUrl, "/\xC3\xA9", "/%C3%A9"},
        {"url escape query", EscapeUrl, "a b&c=d/e?f#g", "a%20b%26c%3Dd%2Fe%3Ff%23g"},
        {"url escape unreserved", EscapeUrl, "Az09-._~", "Az09-._~"},
        {"srcset ok", FilterSrcset, "/a.png 1x, /b.png 2.5x", "/a.png 1x, /b.png 2.5x"},
        {"srcset bad scheme", FilterSrcset, "javascript:alert(1) 1x", "#ZgotmplZ"},
        {"srcset bad descriptor", FilterSrcset, "/a.png 1x\" onerror=\"x", "#ZgotmplZ"},
        {"srcset mixed", FilterSrcset, "/a.png, javascript:x 2x", "/a.png,#ZgotmplZ"},
        {"js string plain", js_str, "it works", "it works"},
        {"js string quotes", js_str, "a\"b'c`d", "a\\u0022b\\u0027c\\u0060d"},
        {"js string script end", js_str, "</script><script>alert(1)</script>",
         "\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e"},
        {"js string controls", js_str, std::string("\\\n\r\t\0\x7f", 6), "\\\\\\n\\r\\t\\u0000\\u007f"},
        {"js string line separators", js_str,
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"js string dollar untouched", js_str, "${x}", "${x}"},
        {"js template literal", js_lit, "${alert(1)}`", "\\u0024\\u007balert(1)\\u007d\\u0060"},
        {"js regexp", EscapeJsRegexp, "a.b*(c)/", "a\\.b\\*\\(c\\)\\/"},
        {"js regexp empty", EscapeJsRegexp, "", "(?:)"},
        {"css value ok", FilterCssValue, "#ff0000", "#ff0000"},
        {"css value words", FilterCssValue, "10px solid red", "10px solid red"},
        {"css value expression", FilterCssValue, "expression(alert(1))", "ZgotmplZ"},
        {"css value expression no parens", FilterCssValue, "eXpReSsIoN", "ZgotmplZ"},
        {"css value style end", FilterCssValue, "</style><script>", "ZgotmplZ"},
        {"css value semicolon", FilterCssValue, "red; background: url(x)", "ZgotmplZ"},
        {"css value brace", FilterCssValue, "red}body{color:red", "ZgotmplZ"},
        {"css value comment", FilterCssValue, "red/**/", "ZgotmplZ"},
        {"css value double dash", FilterCssValue, "a--b", "ZgotmplZ"},
        {"css value mozbinding", FilterCssValue, "-moz-binding", "ZgotmplZ"},
        {"css escape", EscapeCss, "a\"b</style>", "a\\22 b\\3c\\2fstyle\\3e"},
        {"css escape hex follow", EscapeCss, "'a", "\\27 a"},
        {"css escape plain", EscapeCss, "Times New Roman", "Times New Roman"},
    };
    for (const Case& c : cases) {
        // The name is printed on a mismatch, as the loop gives each row the same source line.
        EXPECT_EQ(c.fn(c.in), c.want) << c.name;
    }
}

// Covers both branches of JsValue: strings, which are quoted directly, and other values, which are
// dumped and then rewritten.
TEST(EscapeFuncs, JsValue) {
    struct JCase {
        // Built from the literal in each row, so its JSON type follows from the C++ type: 42 is a
        // number and nullptr is null.
        nlohmann::json in;
        std::string want;
    };
    // Blanks surround a result that has a word character at either end. -1.5 starts with '-', but
    // its last '5' is enough for " -1.5 "; the object starts and ends with braces and gets none.
    const JCase cases[] = {
        {"plain", "\"plain\""},
        {"</script><script>alert(1)</script>",
         "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
        {"a&b", "\"a\\u0026b\""},
        {"line\xE2\x80\xA8sep", "\"line\\u2028sep\""},
        {42, " 42 "},
        {-1.5, " -1.5 "},
        {true, " true "},
        {nullptr, " null "},
        {nlohmann::json::parse(R"({"a":[1,"<b>"]})"), "{\"a\":[1,\"\\u003cb\\u003e\"]}"},
        {"bad \xFF utf8", "\"bad \xEF\xBF\xBD utf8\""},
    };
    for (const JCase& c : cases) {
        EXPECT_EQ(JsValue(c.in), c.want) << c.in.dump();
    }
}

// Strings take a path of their own; inside a list they go through the JSON dump. Both must agree.
TEST(EscapeFuncs, JsValueStringPathsAgree) {
    // The control characters need the explicit length 24 because of the NUL among them. The
    // invalid row checks that both paths agree on how many bytes one U+FFFD replaces: in the
    // direct path C0 80 gives two, ED A0 80 gives three, and the cut-off E2 82 at the end gives
    // one.
    const std::string cases[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        std::string("controls \b\f\n\r\t \x01 \x1f \0 end", 24),
        "markup <b> & </script>",
        "caf\xC3\xA9 \xF0\x9F\x8E\xAC",
        "seps \xE2\x80\xA8 \xE2\x80\xA9",
        "invalid \xFF \xC0\x80 \xED\xA0\x80 \xE2\x82",
        "\x7F del",
    };
    for (const std::string& s : cases) {
        // A list is not a string, so this call takes the dump path. Its text starts with '[' and
        // ends with ']', so no blanks are added around it.
        std::string in_list = JsValue(nlohmann::json::array({s}));
        // Dropping the first and last characters removes the brackets: ["plain"] has 9 characters,
        // and the 7 from index 1 are the quoted string.
        EXPECT_EQ(JsValue(s), in_list.substr(1, in_list.size() - 2)) << s;
    }
}

}  // namespace
}  // namespace platform::tmpl::esc
