// Execution of every action kind, pipelines, variables and scopes, trim markers and literals,
// in text mode, as tables of template / data / expected output.
#include <gtest/gtest.h>

#include "platform/tmpl/template.hpp"

namespace platform::tmpl {
namespace {

using nlohmann::json;

// One table row. want is compared with whatever Run returns, so a row that expects a failure would
// hold the prefixed error text here instead of output.
struct Case {
    const char* name;
    const char* text;
    const char* data;  // JSON
    const char* want;
};

// Folds three outcomes into one string: the output, or a parse or execution error behind its own
// prefix. A row whose template breaks thus fails with the error message shown beside the expected
// text. On an execution error whatever was already written to out is dropped.
std::string Run(const Case& c) {
    auto set = TemplateSet::ParseOne(Mode::Text, "t", c.text);
    if (!set) return "PARSE ERROR: " + set.error().message;
    std::string out;
    // The data is JSON text, so "null" means a null dot, not an absent argument. json::parse
    // throws on malformed text, which fails the whole test rather than one row.
    auto s = set->Execute(out, json::parse(c.data));
    if (!s) return "EXEC ERROR: " + s.error().message;
    return out;
}

// EXPECT_EQ, unlike ASSERT_EQ, carries on after a mismatch, so one run reports each failing row
// with its name and template.
void RunTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c), c.want) << c.name << ": " << c.text;
    }
}

// A missing key, a chain through a missing key and a null all print <no value>, but a null inside
// a list prints <nil>. Object keys come out sorted: {"b":2,"a":"x"} gives map[a:x b:2]. The last
// row holds because outside an action only "{{" is special, so a stray "}}" is ordinary text.
TEST(Exec, TextFieldsAndDot) {
    RunTable({
        {"plain text", "hello, world", "null", "hello, world"},
        {"empty", "", "null", ""},
        {"dot string", "{{.}}", R"("x")", "x"},
        {"field", "{{.A}}", R"({"A":"a"})", "a"},
        {"nested field", "{{.A.B.C}}", R"({"A":{"B":{"C":7}}})", "7"},
        {"missing key", "{{.Nope}}", R"({"A":1})", "<no value>"},
        {"missing chain", "{{.Nope.Deeper}}", R"({"A":1})", "<no value>"},
        {"null value", "{{.A}}", R"({"A":null})", "<no value>"},
        {"null dot", "{{.}}", "null", "<no value>"},
        {"bool", "{{.T}} {{.F}}", R"({"T":true,"F":false})", "true false"},
        {"list", "{{.L}}", R"({"L":[1,"a",null,[2]]})", "[1 a <nil> [2]]"},
        {"object", "{{.M}}", R"({"M":{"b":2,"a":"x"}})", "map[a:x b:2]"},
        {"unicode key", "{{.ñ}}", R"({"ñ":"eñe"})", "eñe"},
        {"text around", "a{{.A}}b{{.B}}c", R"({"A":1,"B":2})", "a1b2c"},
        {"braces in text", "{ } }} {", "null", "{ } }} {"},
    });
}

// The float rows pin both edges of fixed notation: 0.0001 stays fixed while 0.00001 becomes 1e-05,
// and 1e20 is written out in full while 1e21 becomes 1e+21. The big unsigned row is 2^64-1, which
// does not fit a signed 64-bit integer. Both octal spellings give 1*8+7 = 15, and a character
// constant prints as its number, so 'a' is 97.
TEST(Exec, Numbers) {
    RunTable({
        {"int", "{{.}}", "42", "42"},
        {"negative int", "{{.}}", "-7", "-7"},
        {"big unsigned", "{{.}}", "18446744073709551615", "18446744073709551615"},
        {"float", "{{.}}", "8.5", "8.5"},
        {"integral float", "{{.}}", "3.0", "3"},
        {"shortest round trip", "{{.}}", "0.1", "0.1"},
        {"float sum noise kept", "{{.}}", "0.30000000000000004", "0.30000000000000004"},
        {"small stays fixed", "{{.}}", "0.0001", "0.0001"},
        {"smaller uses exponent", "{{.}}", "0.00001", "1e-05"},
        {"mantissa digits", "{{.}}", "1.5e-7", "1.5e-07"},
        {"large stays fixed", "{{.}}", "1e20", "100000000000000000000"},
        {"1e21 uses exponent", "{{.}}", "1e21", "1e+21"},
        {"million float", "{{.}}", "1000000.0", "1000000"},
        {"literal int", "{{42}}", "null", "42"},
        {"literal float", "{{1.5}}", "null", "1.5"},
        {"literal hex", "{{0x1F}}", "null", "31"},
        {"literal octal", "{{0o17}} {{017}}", "null", "15 15"},
        {"literal binary", "{{0b101}}", "null", "5"},
        {"literal underscores", "{{1_000_000}}", "null", "1000000"},
        {"literal exponent", "{{1e3}}", "null", "1000"},
        {"literal negative", "{{-3}}", "null", "-3"},
        {"literal char", "{{'a'}} {{'\\n'}}", "null", "97 10"},
        {"leading dot float", "{{.5}}", "null", "0.5"},
    });
}

TEST(Exec, StringLiterals) {
    RunTable({
        {"quoted", R"({{"hi"}})", "null", "hi"},
        {"escapes", R"({{"a\tb\n\"q\"\\"}})", "null", "a\tb\n\"q\"\\"},
        {"hex and unicode escapes", R"({{"\x41\u00e9\U0001F600"}})", "null", "A\xC3\xA9\xF0\x9F\x98\x80"},
        {"octal escape", R"({{"\101"}})", "null", "A"},
        {"raw string", "{{`a\\n{{b}}`}}", "null", "a\\n{{b}}"},
        {"raw string over lines, CR dropped", "{{`a\r\nb`}}", "null", "a\nb"},
    });
}

TEST(Exec, TrimMarkersAndComments) {
    RunTable({
        {"trim both", "a  {{- .A -}}  b", R"({"A":1})", "a1b"},
        {"trim left only", "a \n {{- .A}} b", R"({"A":1})", "a1 b"},
        {"trim right only", "a {{.A -}} \n\t b", R"({"A":1})", "a 1b"},
        {"trim across lines", "x\n  {{- if .T -}}\n  y\n{{- end}}", R"({"T":true})", "xy"},
        {"minus without space is a number", "{{-1}}", "null", "-1"},
        {"comment", "a{{/* note */}}b", "null", "ab"},
        {"comment over lines", "a{{/* one\ntwo */}}b", "null", "ab"},
        {"trimmed comment", "a \n{{- /* note */ -}}\n b", "null", "ab"},
        {"comment with braces", "a{{/* {{x}} */}}b", "null", "ab"},
    });
}

// Zero, the empty string, an empty list or object, null and a missing key are false. A container
// is judged by its size, not its content, so [0] and {"k":0} are true, and -0.5 would wrongly turn
// false if it were cut to an integer. In the else branch of a with the dot is still the outer one,
// which is how .C is found there.
TEST(Exec, Conditionals) {
    RunTable({
        {"if true", "{{if .T}}yes{{end}}", R"({"T":true})", "yes"},
        {"if false", "{{if .F}}yes{{end}}", R"({"F":false})", ""},
        {"if else", "{{if .F}}yes{{else}}no{{end}}", R"({"F":false})", "no"},
        {"else if chain", "{{if eq .N 1}}one{{else if eq .N 2}}two{{else}}many{{end}}", R"({"N":2})", "two"},
        {"else if falls through", "{{if eq .N 1}}one{{else if eq .N 2}}two{{else}}many{{end}}", R"({"N":5})", "many"},
        {"false values",
         "{{if 0}}a{{end}}{{if \"\"}}b{{end}}{{if .L}}c{{end}}{{if .M}}d{{end}}{{if .Z}}e{{end}}{{if 0.0}}f{{end}}",
         R"({"L":[],"M":{},"Z":null})", ""},
        {"true values", "{{if 1}}a{{end}}{{if \"x\"}}b{{end}}{{if .L}}c{{end}}{{if .M}}d{{end}}{{if -0.5}}e{{end}}",
         R"({"L":[0],"M":{"k":0}})", "abcde"},
        {"missing key is false", "{{if .Nope}}a{{else}}b{{end}}", "{}", "b"},
        {"with sets dot", "{{with .A}}{{.B}}{{end}}", R"({"A":{"B":"in"}})", "in"},
        {"with empty goes to else", "{{with .A}}x{{else}}empty {{.C}}{{end}}", R"({"A":"","C":"c"})", "empty c"},
        {"else with", "{{with .A}}a{{else with .B}}b={{.}}{{else}}none{{end}}", R"({"A":0,"B":"bee"})", "b=bee"},
        {"else with none", "{{with .A}}a{{else with .B}}b{{else}}none{{end}}", R"({"A":0,"B":0})", "none"},
        {"nested ifs", "{{if .A}}{{if .B}}ab{{else}}a{{end}}{{end}}", R"({"A":1,"B":0})", "a"},
    });
}

// Objects are walked in sorted key order, which keeps the output stable. A break or continue sits
// inside an if here, so it has to pass through the if to reach the loop: with [1,2,3,4] and a
// break at 3 the output is 12. An inner break leaves the outer loop running, and its dot is again
// the outer element. An integer n yields 0 to n-1, so 3 gives 012.
TEST(Exec, Range) {
    RunTable({
        {"list", "{{range .L}}[{{.}}]{{end}}", R"({"L":[1,2,3]})", "[1][2][3]"},
        {"object in sorted key order", "{{range .M}}{{.}},{{end}}", R"({"M":{"b":2,"a":1,"c":3}})", "1,2,3,"},
        {"index and element", "{{range $i, $e := .L}}{{$i}}={{$e}} {{end}}", R"({"L":["a","b"]})", "0=a 1=b "},
        {"key and value", "{{range $k, $v := .M}}{{$k}}:{{$v}};{{end}}", R"({"M":{"y":2,"x":1}})", "x:1;y:2;"},
        {"single variable is the element", "{{range $e := .L}}{{$e}}{{end}}", R"({"L":["p","q"]})", "pq"},
        {"else on empty", "{{range .L}}x{{else}}none{{end}}", R"({"L":[]})", "none"},
        {"else on missing", "{{range .Nope}}x{{else}}none{{end}}", "{}", "none"},
        {"break", "{{range .L}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", R"({"L":[1,2,3,4]})", "12"},
        {"continue", "{{range .L}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}}", R"({"L":[1,2,3]})", "13"},
        {"break in inner range only", "{{range .A}}{{range .B}}{{break}}{{end}}{{.}}{{end}}",
         R"({"A":[{"B":[1]},{"B":[2]}]})", "map[B:[1]]map[B:[2]]"},
        {"nested range with $", "{{range .L}}{{.}}{{$.S}}{{end}}", R"({"L":[1,2],"S":"-"})", "1-2-"},
        {"range over integer", "{{range 3}}{{.}}{{end}}", "null", "012"},
        {"range fields of elements", "{{range .Eps}}{{.Season}}x{{.Episode}} {{end}}",
         R"({"Eps":[{"Season":1,"Episode":1},{"Season":1,"Episode":2}]})", "1x1 1x2 "},
        {"dot restored after range", "{{range .L}}{{end}}{{.S}}", R"({"L":[1],"S":"s"})", "s"},
    });
}

// The rows separate = from :=. Assignment changes the variable found in an outer scope, so its
// effect outlives the if, while a declaration inside the if makes a new variable that ends with
// it: the inner print gives 2, the outer one 1, together 21. A variable declared in an if
// condition is also visible in the else branch.
TEST(Exec, VariablesAndScopes) {
    RunTable({
        {"declare and use", "{{$x := .A}}{{$x}}", R"({"A":"a"})", "a"},
        {"declaration prints nothing", "[{{$x := 1}}]", "null", "[]"},
        {"assign", "{{$x := 1}}{{$x = 2}}{{$x}}", "null", "2"},
        {"assign inside if is seen outside", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "null", "2"},
        {"declare inside if shadows", "{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "null", "21"},
        {"variable fields", "{{$p := .P}}{{$p.Name}}", R"({"P":{"Name":"n"}})", "n"},
        {"dollar is the data", "{{with .A}}{{$.B}}{{end}}", R"({"A":1,"B":"root"})", "root"},
        {"dollar alone", "{{with .A}}{{$}}{{end}}", R"({"A":1})", "map[A:1]"},
        {"range variables are scoped", "{{range $i, $e := .L}}{{end}}{{$i := 9}}{{$i}}", R"({"L":[1]})", "9"},
        {"pipeline variable in if visible in else", "{{if $x := .A}}{{$x}}{{else}}[{{$x}}]{{end}}", R"({"A":0})",
         "[0]"},
        {"with variable", "{{with $v := .A}}{{$v}}{{.}}{{end}}", R"({"A":"q"})", "qq"},
        {"accumulate in range", "{{$n := 0}}{{range .L}}{{$n = .}}{{end}}{{$n}}", R"({"L":[4,5,6]})", "6"},
    });
}

// The piped value is appended after the written arguments, so "b" piped into printf "%s%s" "a"
// prints ab. Each stage feeds the next: x becomes x1, then x12. The nested row slices [1,2,3] from
// index 1, leaving two elements. A call without arguments in parentheses is still a call, and
// print then yields an empty string.
TEST(Exec, Pipelines) {
    RunTable({
        {"pipe into function", "{{.A | printf \"%s!\"}}", R"({"A":"hi"})", "hi!"},
        {"pipe is last argument", "{{\"b\" | printf \"%s%s\" \"a\"}}", "null", "ab"},
        {"chain of pipes", "{{.A | printf \"%s1\" | printf \"%s2\"}}", R"({"A":"x"})", "x12"},
        {"parenthesised", "{{printf \"%d-%d\" (len .L) (index .L 1)}}", R"({"L":[5,6,7]})", "3-6"},
        {"field of parenthesised", "{{(index .L 0).Name}}", R"({"L":[{"Name":"first"}]})", "first"},
        {"nested parentheses", "{{len (slice (index .M \"k\") 1)}}", R"({"M":{"k":[1,2,3]}})", "2"},
        {"pipe into not", "{{.A | not}}", R"({"A":false})", "true"},
        {"function without arguments in arg", "{{printf \"%v\" (print)}}", "null", ""},
        {"declaration with pipe", "{{$s := .A | printf \"<%s>\"}}{{$s}}", R"({"A":"v"})", "<v>"},
    });
}

// A called template sees only the value passed to it: both the dot and $ are that value, and
// without one the dot prints <no value>. Variables stay apart too, so the callee prints its own 2
// and the caller still prints 1. The recursion row visits 1, then 2, then 3 with its child 4,
// giving 1(2)(3(4)). A template may be called above its definition.
TEST(Exec, DefineTemplateBlock) {
    RunTable({
        {"define and call", R"({{define "x"}}[{{.}}]{{end}}{{template "x" .A}})", R"({"A":1})", "[1]"},
        {"call without data", R"({{define "x"}}{{.}}{{end}}{{template "x"}})", R"({"A":1})", "<no value>"},
        {"defined after use", R"({{template "x" 5}}{{define "x"}}n={{.}}{{end}})", "null", "n=5"},
        {"$ inside called template is its data", R"({{define "x"}}{{$.K}}{{end}}{{template "x" .In}})",
         R"({"In":{"K":"inner"},"K":"outer"})", "inner"},
        {"recursion over a tree",
         R"({{define "n"}}{{.V}}{{range .C}}({{template "n" .}}){{end}}{{end}}{{template "n" .}})",
         R"({"V":1,"C":[{"V":2,"C":[]},{"V":3,"C":[{"V":4,"C":[]}]}]})", "1(2)(3(4))"},
        {"block default", R"(a{{block "b" .}}[{{.}}]{{end}}z)", R"("d")", "a[d]z"},
        {"raw string name", "{{define `r`}}R{{end}}{{template `r`}}", "null", "R"},
        {"variables do not cross templates",
         R"({{define "x"}}{{$v := 2}}{{$v}}{{end}}{{$v := 1}}{{template "x"}}{{$v}})", "null", "21"},
    });
}

}  // namespace
}  // namespace platform::tmpl
