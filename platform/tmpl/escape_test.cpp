// HTML mode end to end: templates parsed for HTML, executed with hostile and with ordinary values.
// Hostile values must come out inert in every context; ordinary values must come out right.
#include <gtest/gtest.h>

#include <string>

#include "platform/tmpl/template.hpp"

namespace platform::tmpl {
namespace {

using nlohmann::json;

// Renders small templates in HTML mode and compares the output byte for byte. Render parses a
// template named page with the functions from TestFuncs, executes it and returns the text or the
// first error; RunCases does this for a table of cases. One table holds hostile values and one
// ordinary values, while a third expects parsing itself to fail, since contexts are worked out
// before data is seen. The remaining tests bound the cost of nested ranges and show that text mode
// leaves values as they are.
FuncMap TestFuncs() {
    FuncMap funcs;
    funcs["trusted"] = [](std::span<const Value> args) -> platform::Result<Value> {
        // Without an argument the result is a fixed bold element. With one, its printed text is
        // marked as HTML, so a case can put javascript:alert(1) under that mark and check that a
        // URL context still filters it.
        std::string html = args.empty() ? std::string("<b>bold</b>") : PrintText(args[0]);
        return Value(TrustedHtml{html});
    };
    return funcs;
}

// Parses afresh on each call, so the escaping done for one case cannot influence another. Parse
// and execution errors come back the same way.
platform::Result<std::string> Render(std::string_view text, const json& data) {
    auto set = TemplateSet::ParseOne(Mode::Html, "page", text, TestFuncs());
    if (!set) return std::unexpected(set.error());
    std::string out;
    if (Status s = set->Execute(out, data); !s) return std::unexpected(s.error());
    return out;
}

// One table row: name only labels failures, text is the template, data becomes its dot, and want
// is the complete output.
struct Case {
    std::string name;
    std::string text;
    json data;
    std::string want;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto got = Render(c.text, c.data);
        // ASSERT leaves RunCases at the first case that fails to parse or run, so *got is not read
        // without a value, and later rows are skipped. A wrong output only records a failure and
        // the loop goes on.
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// Closes a surrounding script element early and opens a new one. An HTML parser ends a script at
// the end tag even inside a JS string, so escaping the quotes alone would not hold it.
const std::string kScriptAttack = "</script><script>alert(1)</script>";
// Ends a double-quoted attribute value and starts an event handler, whose open quote the
// template's own closing quote would complete.
const std::string kAttrAttack = "\" onmouseover=\"x";

// The same text must change differently by position. After /s?q= the text javascript:alert(1) is
// plain data and comes out as javascript%3Aalert%281%29, but at the start of a URL it would choose
// the scheme, so the whole value is replaced by #ZgotmplZ. Rejected CSS values become ZgotmplZ.
TEST(Escape, HostileValuesAreInert) {
    // A bare JS value brings its own quotes; one inside quotes written in the template does not.
    // Handlers are escaped for JS first and then for the attribute, so a quote becomes \" and then
    // \&#34;, because the browser undoes the attribute layer before running the script. An empty
    // unquoted value prints ZgotmplZ, since with nothing there the parser would take the following
    // href="/" as the value of title.
    RunCases({
        {"text", "<p>{{.}}</p>", "<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        {"rcdata", "<title>{{.}}</title>", "</title><script>x</script>",
         "<title>&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;</title>"},
        {"textarea", "<textarea>{{.}}</textarea>", "</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
        {"script value", "<script>var x = {{.}};</script>", kScriptAttack,
         "<script>var x = \"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\";</script>"},
        {"script string", "<script>var x = \"{{.}}\";</script>", kScriptAttack,
         "<script>var x = \"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e\";</script>"},
        {"script single-quoted string", "<script>var x = '{{.}}';</script>", "'; alert(1); '",
         "<script>var x = '\\u0027; alert(1); \\u0027';</script>"},
        {"script regexp", "<script>var r = /{{.}}/;</script>", "/; alert(1); /",
         "<script>var r = /\\/; alert\\(1\\); \\//;</script>"},
        {"script template literal", "<script>var s = `a{{.}}b`;</script>", "${alert(1)}`",
         "<script>var s = `a\\u0024\\u007balert(1)\\u007d\\u0060b`;</script>"},
        {"href javascript", "<a href=\"{{.}}\">x</a>", "javascript:alert(1)", "<a href=\"#ZgotmplZ\">x</a>"},
        {"href javascript unquoted", "<a href={{.}}>x</a>", "javascript:alert(1)", "<a href=#ZgotmplZ>x</a>"},
        {"src data", "<img src='{{.}}'>", "data:text/html;base64,PHNjcmlwdD4=", "<img src='#ZgotmplZ'>"},
        {"href breaks out", "<a href=\"{{.}}\">x</a>", kAttrAttack, "<a href=\"%22%20onmouseover=%22x\">x</a>"},
        {"href javascript in query", "<a href=\"/s?q={{.}}\">x</a>", "javascript:alert(1)",
         "<a href=\"/s?q=javascript%3Aalert%281%29\">x</a>"},
        {"quoted attribute", "<a title=\"{{.}}\">x</a>", kAttrAttack, "<a title=\"&#34; onmouseover=&#34;x\">x</a>"},
        {"single-quoted attribute", "<a title='{{.}}'>x</a>", "' onmouseover='x",
         "<a title='&#39; onmouseover=&#39;x'>x</a>"},
        {"unquoted attribute", "<a title={{.}}>x</a>", kAttrAttack, "<a title=&#34;&#32;onmouseover&#61;&#34;x>x</a>"},
        {"unquoted attribute empty", "<a title={{.}} href=\"/\">x</a>", "", "<a title=ZgotmplZ href=\"/\">x</a>"},
        {"event handler", "<button onclick=\"f({{.}})\">x</button>", "\"); alert(1); (\"",
         "<button onclick=\"f(&#34;\\&#34;); alert(1); (\\&#34;&#34;)\">x</button>"},
        {"event handler string", "<button onclick=\"f('{{.}}')\">x</button>", "'); alert(1); ('",
         "<button onclick=\"f('\\u0027); alert(1); (\\u0027')\">x</button>"},
        {"style element end", "<style>p { color: {{.}} }</style>", "</style><script>alert(1)</script>",
         "<style>p { color: ZgotmplZ }</style>"},
        {"style element expression", "<style>p { width: {{.}} }</style>", "expression(alert(1))",
         "<style>p { width: ZgotmplZ }</style>"},
        {"style attribute", "<p style=\"color: {{.}}\">x</p>", "red; background: url(javascript:alert(1))",
         "<p style=\"color: ZgotmplZ\">x</p>"},
        {"style attribute quote", "<p style=\"color: {{.}}\">x</p>", kAttrAttack, "<p style=\"color: ZgotmplZ\">x</p>"},
        {"style string", "<style>p { font-family: \"{{.}}\" }</style>", "\"</style><script>",
         "<style>p { font-family: \"\\22\\3c\\2fstyle\\3e\\3cscript\\3e\" }</style>"},
        {"style url", "<p style=\"background: url({{.}})\">x</p>", "javascript:alert(1)",
         "<p style=\"background: url(#ZgotmplZ)\">x</p>"},
        {"srcset", "<img srcset=\"{{.}}\">", "javascript:alert(1) 1x", "<img srcset=\"#ZgotmplZ\">"},
        {"comment", "<!-- {{.}} -->x", "--><script>alert(1)</script>", "x"},
        {"script comment", "<script>/* {{.}} */x</script>", "*/alert(1)/*", "<script> x</script>"},
        {"trusted html in attribute", "<a title=\"{{trusted}}\">x</a>", json(nullptr),
         "<a title=\"&lt;b&gt;bold&lt;/b&gt;\">x</a>"},
        {"trusted html in script", "<script>var h = {{trusted}};</script>", json(nullptr),
         "<script>var h = \"\\u003cb\\u003ebold\\u003c/b\\u003e\";</script>"},
        {"trusted html in url", "<a href=\"{{trusted \"javascript:alert(1)\"}}\">x</a>", json(nullptr),
         "<a href=\"#ZgotmplZ\">x</a>"},
        {"script ends at end tag inside a string", "<script>var s = \"</script><p>{{.}}</p>", "<i>",
         "<script>var s = \"</script><p>&lt;i&gt;</p>"},
        {"non-script type holds data", "<script type=\"text/template\">{{.}}</script>", "<img src=x onerror=alert(1)>",
         "<script type=\"text/template\">&lt;img src=x onerror=alert(1)&gt;</script>"},
    });
}

// Guards against escaping too much or twice. With the html function already in the pipeline a&b
// gives a&amp;b, not a&amp;amp;b, and a whole URL keeps its colon and slashes while its space
// becomes %20.
TEST(Escape, OrdinaryValuesComeOutRight) {
    json show = {{"Title", "Breaking Bad"}, {"Ttid", "tt0903747"}, {"Rating", 9.5}, {"Votes", 2000000}};
    // Written with season first, yet the expected JSON starts with episode, because a json object
    // keeps its keys sorted. The apostrophe in the second title stays as it is in JSON and becomes
    // &#39; in an attribute.
    json episodes = json::array({{{"season", 1}, {"episode", 1}, {"title", "Pilot"}, {"rating", 9.0}},
                                 {{"season", 1}, {"episode", 2}, {"title", "Cat's in the Bag..."}, {"rating", 8.6}}});
    std::string episodes_text = episodes.dump();
    RunCases({
        {"text", "<h1>{{.Title}}</h1>", show, "<h1>Breaking Bad</h1>"},
        {"number", "<span>{{.Votes}} votes, {{.Rating}}</span>", show, "<span>2000000 votes, 9.5</span>"},
        {"missing key prints nothing", "<p>{{.Missing}}</p><p title=\"{{.Missing}}\">x</p>", show,
         "<p></p><p title=\"\">x</p>"},
        {"attribute", "<div class=\"show {{.Ttid}}\">x</div>", show, "<div class=\"show tt0903747\">x</div>"},
        {"unquoted attribute", "<div id={{.Ttid}}>x</div>", show, "<div id=tt0903747>x</div>"},
        {"url with query", "<a href=\"/tvshow?ttid={{.Ttid}}&amp;t={{.Title}}\">x</a>", show,
         "<a href=\"/tvshow?ttid=tt0903747&amp;t=Breaking%20Bad\">x</a>"},
        {"whole url", "<a href=\"{{.}}\">x</a>", "https://www.imdb.com/title/tt0903747/?ref_=a b",
         "<a href=\"https://www.imdb.com/title/tt0903747/?ref_=a%20b\">x</a>"},
        {"relative url", "<a href=\"{{.}}\">x</a>", "/tvshow?ttid=tt1", "<a href=\"/tvshow?ttid=tt1\">x</a>"},
        {"url path part", "<a href=\"/title/{{.}}/\">x</a>", "tt 1", "<a href=\"/title/tt%201/\">x</a>"},
        {"js string", "<script>var t = \"{{.Title}}\";</script>", show, "<script>var t = \"Breaking Bad\";</script>"},
        {"js values", "<script>var t = {{.Title}}, r = {{.Rating}}, v = {{.Votes}};</script>", show,
         "<script>var t = \"Breaking Bad\", r =  9.5 , v =  2000000 ;</script>"},
        {"json object in application/json script", "<script type=\"application/json\">{{.}}</script>", episodes,
         "<script type=\"application/json\">[{\"episode\":1,\"rating\":9.0,\"season\":1,\"title\":\"Pilot\"},"
         "{\"episode\":2,\"rating\":8.6,\"season\":1,\"title\":\"Cat's in the Bag...\"}]</script>"},
        {"json text in a script", "<script>var e = JSON.parse({{.}});</script>", episodes_text,
         "<script>var e = JSON.parse(" + json(episodes_text).dump() + ");</script>"},
        {"json text in data attribute", "<div data-episodes=\"{{.}}\"></div>", episodes_text,
         "<div data-episodes=\"[{&#34;episode&#34;:1,&#34;rating&#34;:9.0,&#34;season&#34;:1,&#34;title&#34;:"
         "&#34;Pilot&#34;},{&#34;episode&#34;:2,&#34;rating&#34;:8.6,&#34;season&#34;:1,&#34;title&#34;:"
         "&#34;Cat&#39;s in the Bag...&#34;}]\"></div>"},
        {"css value", "<p style=\"color: {{.}}\">x</p>", "#ff8800", "<p style=\"color: #ff8800\">x</p>"},
        {"css string", "<style>p::before { content: \"{{.}}\" }</style>", "Season 1",
         "<style>p::before { content: \"Season 1\" }</style>"},
        {"trusted html in text", "<div>{{trusted}}</div>", json(nullptr), "<div><b>bold</b></div>"},
        {"html function not applied twice", "<p>{{. | html}}</p>", "a&b", "<p>a&amp;b</p>"},
        {"range builds rows", "<ul>{{range .}}<li title=\"{{.title}}\">{{.title}}</li>{{end}}</ul>", episodes,
         "<ul><li title=\"Pilot\">Pilot</li><li title=\"Cat&#39;s in the Bag...\">Cat&#39;s in the Bag...</li></ul>"},
        {"if in attribute", "<a class=\"{{if .Rating}}rated{{else}}new{{end}}\">x</a>", show,
         "<a class=\"rated\">x</a>"},
        {"valueless attribute in branch", "<input {{if .Rating}}checked{{end}} name=\"{{.Ttid}}\">", show,
         "<input checked name=\"tt0903747\">"},
        {"template called in attribute", "{{define \"cls\"}}{{.}}{{end}}<a title=\"{{template \"cls\" .}}\">x</a>",
         kAttrAttack, "<a title=\"&#34; onmouseover=&#34;x\">x</a>"},
        {"template called in script and text",
         "{{define \"v\"}}{{.}}{{end}}<script>var a = {{template \"v\" .}};</script>{{template \"v\" .}}", "<x>",
         "<script>var a = \"\\u003cx\\u003e\";</script>&lt;x&gt;"},
        {"recursive template",
         "{{define \"r\"}}{{if .}}<b>{{.n}}{{template \"r\" .next}}</b>{{end}}{{end}}{{template \"r\" .}}",
         json::parse(R"({"n":"<1>","next":{"n":2,"next":null}})"), "<b>&lt;1&gt;<b>2</b></b>"},
        {"entity-quoted string in handler", "<a onclick=\"f(&quot;{{.}}&quot;)\">x</a>", "\"); alert(1); (\"",
         "<a onclick=\"f(&quot;\\u0022); alert(1); (\\u0022&quot;)\">x</a>"},
        {"comments dropped", "a<!-- note -->b<script>x /* c */</script>", json(nullptr), "ab<script>x  </script>"},
        {"unquoted value in a branch", "<p title={{if .}}{{.}}{{end}}>x</p>", "a b", "<p title=a&#32;b>x</p>"},
        {"srcset", "<img srcset=\"{{.}}\">", "/a.png 1x, /b(1).png 2x", "<img srcset=\"/a.png 1x, /b%281%29.png 2x\">"},
        {"js regexp", "<script>var r = /^{{.}}$/;</script>", "tt0903747", "<script>var r = /^tt0903747$/;</script>"},
        {"js template literal text", "<script>var s = `${n} of {{.}}`;</script>", "ten",
         "<script>var s = `${n} of ten`;</script>"},
        {"block", "{{block \"b\" .}}<i>{{.}}</i>{{end}}", "<x>", "<i>&lt;x&gt;</i>"},
        {"break and continue",
         "{{range .}}{{if eq . 2}}{{continue}}{{end}}{{if eq . 4}}{{break}}{{end}}<i>{{.}}</i>{{end}}",
         json::array({1, 2, 3, 4, 5}), "<i>1</i><i>3</i>"},
    });
}

// The context of an action must follow from the template alone. When branches end in different
// contexts, or a value could fall in either the path or the query of a URL, no single escaping is
// right for what comes next, so parsing fails.
TEST(Escape, ParseErrors) {
    struct ErrCase {
        std::string name;
        std::string text;
        std::string want;  // the whole message, or its start when it ends in "..."
    };
    // Columns count from zero and point past the opening braces: in the ambiguous url case 37
    // characters precede the last action, so its dot is at 39. An error in plain text gives the
    // start of that piece of text, such as 49 for the ambiguous slash, and a template that ends in
    // the wrong context has no position.
    const ErrCase cases[] = {
        {"action in tag name", "<{{.}}>",
         "html/template:page:1:3: {{.}} appears in a tag or attribute name; compute attribute values only"},
        {"action as attribute", "<a {{.}}>",
         "html/template:page:1:5: {{.}} appears in a tag or attribute name; compute attribute values only"},
        {"action in attribute name", "<a on{{.}}=\"x\">",
         "html/template:page:1:7: {{.}} appears in a tag or attribute name; compute attribute values only"},
        {"branches differ", "{{if .}}<a href=\"{{else}}<a title=\"{{end}}x\">",
         "html/template:page:1:2: {{if}} branches end in different contexts: {stateURL delimDoubleQuote attrURL}, "
         "{stateAttr delimDoubleQuote}"},
        {"with branches differ", "{{with .}}<script>{{end}}",
         "html/template:page:1:2: {{with}} branches end in different contexts: {stateJS elementScript}, {stateText}"},
        {"range re-entry", "{{range .}}<a title=\"{{end}}\">",
         "html/template:page:1:2: on range loop re-entry: {{range}} branches end in different contexts: {stateAttr "
         "delimDoubleQuote}, {stateTag}"},
        {"ends inside a tag", "<a href=\"/x",
         "html/template:page: ends in a non-text context: {stateURL delimDoubleQuote urlPartPreQuery attrURL}"},
        {"ends inside a script", "<script>var x = 1;",
         "html/template:page: ends in a non-text context: {stateJS elementScript}"},
        {"ambiguous url", "<a href=\"{{if .}}/a?{{else}}/b{{end}}{{.}}\">",
         "html/template:page:1:39: {{.}} appears in an ambiguous context within a URL"},
        {"quote in unquoted value", "<a title=x\"y>", "html/template:page:1:0: \"\\\"\" in unquoted attr: \"x\\\"y\""},
        {"no such template", "{{template \"nope\" .}}", "html/template:page:1:11: no such template \"nope\""},
        {"break in another context", "{{range .}}<a title=\"{{if .}}{{break}}{{end}}\">{{end}}",
         "html/template:page:1:31: at range loop break: {{range}} branches end in different contexts: {stateText}, "
         "{stateAttr delimDoubleQuote}"},
        {"action in a script template literal substitution nested", "<script>`${`{{.}}`}`</script>",
         "html/template:page:1:0: nested JS template literal: \"`\""},
        {"ambiguous slash", "<script>{{if .}}var x = a{{else}}var x = ({{end}}/1/</script>",
         "html/template:page:1:49: '/' could start a division or regexp: \"/1/\""},
    };
    for (const ErrCase& c : cases) {
        auto set = TemplateSet::ParseOne(Mode::Html, "page", c.text);
        // Stops the test on an unexpected success, because error() may be read only when there is
        // no value.
        ASSERT_FALSE(set.has_value()) << c.name;
        EXPECT_EQ(set.error().message, c.want) << c.name;
    }
}

// Each range body that ends where it began is walked once: deeply nested ranges must not take
// time exponential in their depth.
TEST(Escape, NestedRangesEscapeInLinearTime) {
    // Builds 200 ranges around one action. If each body were walked twice, the innermost would be
    // walked 2 to the power 200 times, so exponential cost would show as a hang and not as a wrong
    // result.
    std::string text;
    for (int i = 0; i < 200; ++i) text += "{{range .}}<i>";
    text += "{{.}}";
    for (int i = 0; i < 200; ++i) text += "</i>{{end}}";
    auto set = TemplateSet::ParseOne(Mode::Html, "page", text);
    ASSERT_TRUE(set.has_value()) << set.error().message;
    json data = "<x>";
    std::string want = "&lt;x&gt;";
    for (int i = 0; i < 200; ++i) {
        // Each step adds one array around the data and one element around the output, so each
        // range runs once: after the first step data is ["<x>"] and want is <i>&lt;x&gt;</i>.
        // json::array is explicit because plain braces around a single json value may copy it
        // instead of wrapping it.
        data = json::array({data});
        want = "<i>" + want + "</i>";
    }
    std::string out;
    // Each open range holds one depth level and the innermost pipeline one more, so this needs
    // kMaxExecDepth to be at least 201.
    ASSERT_TRUE(set->Execute(out, data).has_value());
    EXPECT_EQ(out, want);
}

// Pins the two text mode outputs that differ from plain JSON: an empty object prints as map[], and
// a missing key shows as <no value>.
TEST(Escape, TextModeIsNotEscaped) {
    auto set = TemplateSet::ParseOne(Mode::Text, "page", "<a href=\"{{.}}\">{{.Missing}}</a>");
    ASSERT_TRUE(set.has_value()) << set.error().message;
    std::string out;
    ASSERT_TRUE(set->Execute(out, json::object()).has_value());
    EXPECT_EQ(out, "<a href=\"map[]\"><no value></a>");
}

}  // namespace
}  // namespace platform::tmpl
