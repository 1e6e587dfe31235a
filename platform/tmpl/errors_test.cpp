// Parse and execution errors: their exact texts, the template name, the line (and for execution
// the column and the quoted node), and that malformed input fails instead of crashing.
#include <gtest/gtest.h>

#include "platform/tmpl/template.hpp"

namespace platform::tmpl {
namespace {

using nlohmann::json;

// On success this returns "parsed", which equals no expected message, so a text that wrongly
// parses shows up as an ordinary mismatch rather than a read of an absent error.
std::string ParseError(const std::string& text, const std::string& name = "t") {
    auto set = TemplateSet::ParseOne(Mode::Text, name, text);
    return set ? "parsed" : set.error().message;
}

// The prefixes tell the stages apart: "PARSE " for a text that did not parse, "ok: " plus the
// output for one that ran, and the bare message for an execution error. The default data offers
// the kinds of value the cases need: an object A holding the integer B, a string S and a list L.
std::string ExecError(const std::string& text, const char* data = R"({"A":{"B":1},"S":"str","L":[1,2]})") {
    auto set = TemplateSet::ParseOne(Mode::Text, "t", text);
    if (!set) return "PARSE " + set.error().message;
    std::string out;
    auto s = set->Execute(out, json::parse(data));
    return s ? "ok: " + out : s.error().message;
}

TEST(ParseErrors, Messages) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"{{", "template: t:1: unclosed action"},
        {"a\nb\n{{.A", "template: t:3: unclosed action"},
        {"{{if .A}}x", "template: t:1: unexpected EOF"},
        {"{{if .A}}\n{{else}}\n", "template: t:2: unexpected EOF"},
        {"{{end}}", "template: t:1: unexpected {{end}}"},
        {"\n{{else}}", "template: t:2: unexpected {{else}}"},
        {"{{if}}{{end}}", "template: t:1: missing value for if"},
        {"{{range}}{{end}}", "template: t:1: missing value for range"},
        {"{{with .A}}{{else with}}{{end}}", "template: t:1: missing value for with"},
        {"{{}}", "template: t:1: missing value for command"},
        {"\n\n{{nofunc 1}}", "template: t:3: function \"nofunc\" not defined"},
        {"{{$x}}", "template: t:1: undefined variable \"$x\""},
        {"{{$x = 1}}", "template: t:1: undefined variable \"$x\""},
        {"{{if true}}{{$x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
        {"{{range .L}}{{$e := .}}{{end}}{{$e}}", "template: t:1: undefined variable \"$e\""},
        {"{{.A | 1}}", "template: t:1: non executable command in pipeline stage 2"},
        {"{{.A |}}", "template: t:1: missing command after |"},
        {"{{\"abc}}", "template: t:1: unterminated quoted string"},
        {"{{\"a\\\"}}", "template: t:1: unterminated quoted string"},  // the quote is escaped
        {"{{\"a\nb\"}}", "template: t:1: unterminated quoted string"},
        {"{{\"a\\\nb\"}}", "template: t:1: unterminated quoted string"},  // nor may an escape span lines
        {"{{'a}}", "template: t:1: unterminated character constant"},
        {"{{'\\'}}", "template: t:1: unterminated character constant"},
        {"{{'a\nb'}}", "template: t:1: unterminated character constant"},
        {"{{`abc}}", "template: t:1: unterminated raw quoted string"},
        {"{{'ab'}}", "template: t:1: invalid syntax"},
        {"{{\"\\q\"}}", "template: t:1: invalid syntax"},
        {"{{1a}}", "template: t:1: bad number syntax: \"1a\""},
        {"{{99999999999999999999999}}", "template: t:1: integer overflow: \"99999999999999999999999\""},
        {"{{(1}}", "template: t:1: unclosed left paren"},
        {"{{1)}}", "template: t:1: unexpected right paren"},
        {"{{.A @}}", "template: t:1: unexpected \"@\" in operand"},
        {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
        {"{{continue}}", "template: t:1: {{continue}} outside {{range}}"},
        {"{{range .L}}{{break 1}}{{end}}", "template: t:1: unexpected \"1\" in {{break}}"},
        {"{{range .L}}{{define \"x\"}}{{break}}{{end}}{{end}}", "template: t:1: unexpected <define> in command"},
        {"{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}",
         "template: t:1: template: multiple definition of template \"x\""},
        {"{{define x}}{{end}}", "template: t:1: unexpected \"x\" in define clause"},
        {"{{template x}}", "template: t:1: unexpected \"x\" in template clause"},
        {"{{block \"b\"}}{{end}}", "template: t:1: missing value for block clause"},
        {"{{with $x, $y := .A}}{{end}}", "template: t:1: too many declarations in with"},
        {"{{range $a, $b, $c := .L}}{{end}}", "template: t:1: too many declarations in range"},
        {"{{range $a, .L}}{{end}}", "template: t:1: range can only initialize variables"},
        {"{{if .A}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
        {"{{/* unclosed", "template: t:1: unclosed comment"},
        {"{{/* x */ }}", "template: t:1: comment ends before closing delimiter"},
        {"{{3.B}}", "template: t:1: bad number syntax: \"3.B\""},
        {"{{\"x\".Y}}", "template: t:1: unexpected . after term \"\\\"x\\\"\""},
    };
    // EXPECT_EQ carries on after a mismatch, so one run lists every broken case, each with its
    // template text.
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.want) << c.text;
}

TEST(ParseErrors, NameTheParsedText) {
    EXPECT_EQ(ParseError("ok\n{{if}}", "mail/welcome"), "template: mail/welcome:2: missing value for if");
}

TEST(ParseErrors, NestingIsBounded) {
    std::string deep_if;
    // No {{end}} is needed: the depth limit of 1000 is passed long before the parser could reach
    // the end of the text and report an unexpected EOF.
    for (int i = 0; i < 5000; ++i) deep_if += "{{if 1}}";
    EXPECT_EQ(ParseError(deep_if), "template: t:1: max expression depth exceeded");
    std::string deep_paren = "{{" + std::string(5000, '(') + "1" + std::string(5000, ')') + "}}";
    EXPECT_EQ(ParseError(deep_paren), "template: t:1: max expression depth exceeded");
    // Within the bound, nesting works.
    std::string ok;
    // 200 levels is a fifth of the limit. Each condition is the constant 1, which counts as true,
    // so the x inside is printed; running it also takes the executor through the same nesting.
    for (int i = 0; i < 200; ++i) ok += "{{if 1}}";
    ok += "x";
    for (int i = 0; i < 200; ++i) ok += "{{end}}";
    EXPECT_EQ(ExecError(ok), "ok: x");
}

TEST(ExecErrors, Messages) {
    struct Case {
        std::string text;
        std::string want;
    };
    // After the name come line and column, the column counted from 0. In "bc {{.S.Field}}" five
    // characters precede the dot, hence 2:5; in {{(.S).Y}} the position is that of the dot after
    // the parenthesis, offset 6. The truncated case keeps .A.B.ThisFieldNameIs, exactly 20 bytes,
    // and blames ThisFieldNameIsLong because B is an integer, so X is not reached.
    const Case cases[] = {
        {"{{nil}}", "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
        {"{{.A 1}}", "template: t:1:2: executing \"t\" at <.A>: A is not a method but has arguments"},
        {"{{.S.X}}", "template: t:1:2: executing \"t\" at <.S.X>: can't evaluate field X in type string"},
        {"{{.L.X}}", "template: t:1:2: executing \"t\" at <.L.X>: can't evaluate field X in type []interface {}"},
        {"a\nbc {{.S.Field}}",
         "template: t:2:5: executing \"t\" at <.S.Field>: can't evaluate field Field in type string"},
        {"{{printf \"%d\" (.S.X)}}",
         "template: t:1:15: executing \"t\" at <.S.X>: can't evaluate field X in type string"},
        {"{{\"a\" .A}}", "template: t:1:2: executing \"t\" at <\"a\">: can't give argument to non-function \"a\""},
        {"{{1 2}}", "template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
        {"{{$.A.B.C}}", "template: t:1:2: executing \"t\" at <$.A.B.C>: can't evaluate field C in type int"},
        {"{{(.S).Y}}", "template: t:1:6: executing \"t\" at <(.S).Y>: can't evaluate field Y in type string"},
        {"{{template \"nope\"}}",
         "template: t:1:11: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not defined"},
        {"{{range .S}}{{end}}",
         "template: t:1:2: executing \"t\" at <{{range .S}}{{end}}>: range can't iterate over str"},
        {"{{index .L 5 | printf \"%v and a long tail\"}}",
         "template: t:1:2: executing \"t\" at <index .L 5>: error calling index: index out of range: 5"},
        // The node is quoted up to 20 bytes.
        {"{{.A.B.ThisFieldNameIsLong.X}}",
         "template: t:1:2: executing \"t\" at <.A.B.ThisFieldNameIs...>: can't evaluate field ThisFieldNameIsLong in "
         "type int"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExecError(c.text), c.want) << c.text;
}

// The text page parses although part is not defined yet: the callee is looked up when the call
// runs. The message then joins two names: lib, the text that defines part, gives the prefix and
// the position, while part is the template being executed. Position 3:4 is the third line of lib,
// after two spaces and the opening braces.
TEST(ExecErrors, NameTheDefiningTextAndTheRunningTemplate) {
    TemplateSet set(Mode::Text);
    ASSERT_TRUE(set.Parse("page", "{{template \"part\" .}}"));
    ASSERT_TRUE(set.Parse("lib", "x\n{{define \"part\"}}\n  {{.S.Q}}{{end}}"));
    std::string out;
    auto s = set.Execute(out, json::parse(R"({"S":"s"})"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "template: lib:3:4: executing \"part\" at <.S.Q>: can't evaluate field Q in type string");
}

TEST(ExecErrors, RecursionIsBounded) {
    // The template r prints an x and then calls itself with no end condition. Column 26 is the
    // opening quote of the name in the inner call: 14 characters of define, the x, two braces, the
    // word template and a space come before it.
    auto set = TemplateSet::ParseOne(Mode::Text, "t", "{{define \"r\"}}x{{template \"r\"}}{{end}}{{template \"r\"}}");
    ASSERT_TRUE(set);
    // A non-empty start value shows two things at once: the x written by each level is dropped,
    // and what the caller had already stored stays.
    std::string out = "kept";
    auto s = set->Execute(out, json(nullptr));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "template: t:1:26: executing \"r\" at <{{template \"r\"}}>: exceeded maximum template depth (" +
                  std::to_string(kMaxExecDepth) + ")");
    EXPECT_EQ(out, "kept") << "partial output must be dropped";
}

TEST(ExecErrors, PartialOutputIsDropped) {
    // The text "before " comes ahead of the failing field, so there is output to discard when the
    // error is raised.
    auto set = TemplateSet::ParseOne(Mode::Text, "t", "before {{.S.X}} after");
    ASSERT_TRUE(set);
    std::string out = "prefix|";
    ASSERT_FALSE(set->Execute(out, json::parse(R"({"S":"s"})")));
    EXPECT_EQ(out, "prefix|");
}

}  // namespace
}  // namespace platform::tmpl
