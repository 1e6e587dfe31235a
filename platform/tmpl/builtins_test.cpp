// Each built-in function: results, the short-circuit of and/or, and the errors they report.
#include "platform/tmpl/detail/builtins.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/tmpl/template.hpp"

namespace platform::tmpl {
namespace {

using nlohmann::json;

// One table row: a template, its data as JSON text, and the single string that Run must return for
// them.
struct Case {
    const char* text;
    const char* data;
    const char* want;  // output, or the error text after "ERR "
};

// Folds all outcomes into one string: output as it is, a parse failure after "PARSE ", an
// execution failure after "ERR ". Output written before a failure is dropped, so an error row sees
// the message alone. Malformed JSON in a row throws from json::parse and fails the test.
std::string Run(const char* text, const char* data, const FuncMap& funcs = {}) {
    // The template is named t, which is why the expected errors begin with "template: t:1:". Text
    // mode keeps HTML escaping out of the results.
    auto set = TemplateSet::ParseOne(Mode::Text, "t", text, funcs);
    if (!set) return "PARSE " + set.error().message;
    std::string out;
    auto s = set->Execute(out, json::parse(data));
    if (!s) return "ERR " + s.error().message;
    return out;
}

void RunTable(const std::vector<Case>& cases, const FuncMap& funcs = {}) {
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the template text is printed to
    // tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(Run(c.text, c.data, funcs), c.want) << c.text;
}

// and and or return one of their arguments, not a boolean: and 1 0 2 stops at 0, while or 0 ""
// finds nothing true and returns its last argument, the empty string. In the final row the piped 1
// becomes the last argument, so it runs as and 2 1 and yields 1.
TEST(Builtins, AndOrNot) {
    RunTable({
        {"{{and 1 2}}", "null", "2"},
        {"{{and 1 0 2}}", "null", "0"},
        {"{{and .A .B}}", R"({"A":"x","B":""})", ""},
        {"{{or 0 \"\" 3}}", "null", "3"},
        {"{{or 0 \"\"}}", "null", ""},
        {"{{or .A .B}}", R"({"A":"first","B":"second"})", "first"},
        {"{{not 0}} {{not 1}} {{not .L}}", R"({"L":[]})", "true false true"},
        {"{{if and .A (not .B)}}yes{{end}}", R"({"A":1,"B":0})", "yes"},
        {"{{1 | and 2}}", "null", "1"},
    });
}

TEST(Builtins, AndOrShortCircuit) {
    // The argument after the deciding one is never evaluated, so its error never happens.
    FuncMap funcs{{"boom", [](std::span<const Value>) -> platform::Result<Value> { return platform::Fail("boom"); }}};
    // The third row proves that boom does fail when it is reached, so the first two pass only
    // because it was skipped. Columns count from zero: in {{and 1 boom}} the b of boom is at 8,
    // hence t:1:8.
    RunTable(
        {
            {"{{and 0 boom}}", "null", "0"},
            {"{{or 1 boom}}", "null", "1"},
            {"{{and 1 boom}}", "null", "ERR template: t:1:8: executing \"t\" at <boom>: error calling boom: boom"},
        },
        funcs);
}

// Covers text, lists and objects, then the error of each wrong type, bound or order.
TEST(Builtins, LenIndexSlice) {
    // The length of "héllo" is 6 because é takes two bytes. The upper bound differs between the
    // functions: slice .L 3 on three items is an empty list, while index .L 2 on two items is out
    // of range. A lone index or slice argument returns the whole value. The error column 2 is
    // where the command starts, right after the opening braces.
    RunTable({
        {"{{len .S}} {{len .L}} {{len .M}}", R"({"S":"héllo","L":[1,2],"M":{"a":1}})", "6 2 1"},
        {"{{index .L 1}}", R"({"L":["a","b"]})", "b"},
        {"{{index .M \"k\"}}", R"({"M":{"k":"v"}})", "v"},
        {"{{index .M \"nope\"}}", R"({"M":{"k":"v"}})", "<no value>"},
        {"{{index .L 1 0}}", R"({"L":[[1],[2,3]]})", "2"},
        {"{{index .S 1}}", R"({"S":"AB"})", "66"},
        {"{{index .L}}", R"({"L":[1]})", "[1]"},
        {"{{slice .L 1}}", R"({"L":[1,2,3]})", "[2 3]"},
        {"{{slice .L 1 2}}", R"({"L":[1,2,3]})", "[2]"},
        {"{{slice .L 0 3 3}}", R"({"L":[1,2,3]})", "[1 2 3]"},
        {"{{slice .S 1 3}}", R"({"S":"abcd"})", "bc"},
        {"{{slice .L}}", R"({"L":[1]})", "[1]"},
        {"{{slice .L 3}}", R"({"L":[1,2,3]})", "[]"},
        {"{{len .N}}", R"({"N":5})",
         "ERR template: t:1:2: executing \"t\" at <len .N>: error calling len: len of type int"},
        {"{{len .Z}}", "{}", "ERR template: t:1:2: executing \"t\" at <len .Z>: error calling len: len of nil pointer"},
        {"{{index .L 2}}", R"({"L":[1,2]})",
         "ERR template: t:1:2: executing \"t\" at <index .L 2>: error calling index: index out of range: 2"},
        {"{{index .L -1}}", R"({"L":[1,2]})",
         "ERR template: t:1:2: executing \"t\" at <index .L -1>: error calling index: index out of range: -1"},
        {"{{index .L \"a\"}}", R"({"L":[1]})",
         "ERR template: t:1:2: executing \"t\" at <index .L \"a\">: error calling index: cannot index slice/array with "
         "type string"},
        {"{{index .M 1}}", R"({"M":{}})",
         "ERR template: t:1:2: executing \"t\" at <index .M 1>: error calling index: value has type int; should be "
         "string"},
        {"{{index .Z 1}}", "{}",
         "ERR template: t:1:2: executing \"t\" at <index .Z 1>: error calling index: index of untyped nil"},
        {"{{index 5 1}}", "{}",
         "ERR template: t:1:2: executing \"t\" at <index 5 1>: error calling index: can't index item of type int"},
        {"{{slice .L 2 1}}", R"({"L":[1,2,3]})",
         "ERR template: t:1:2: executing \"t\" at <slice .L 2 1>: error calling slice: invalid slice index: 2 > 1"},
        {"{{slice .L 4}}", R"({"L":[1,2,3]})",
         "ERR template: t:1:2: executing \"t\" at <slice .L 4>: error calling slice: index out of range: 4"},
        {"{{slice .S 0 1 1}}", R"({"S":"ab"})",
         "ERR template: t:1:2: executing \"t\" at <slice .S 0 1 1>: error calling slice: cannot 3-index slice a "
         "string"},
    });
}

// Covers equality and order over numbers, strings, booleans and null, and then both sorts of
// argument errors.
TEST(Builtins, Comparisons) {
    // eq .N 3 4 5 is true because one match is enough. The -1 against 18446744073709551615 row
    // guards the mixed-sign path, where a plain conversion to unsigned would give the wrong order.
    // The rows with a wrong number of args lack "error calling" because the count is rejected
    // before the function runs; eq 1 has it, since eq accepts one argument and complains itself.
    RunTable({
        {"{{eq 1 1}} {{eq 1 2}} {{eq \"a\" \"a\"}} {{eq true false}}", "null", "true false true false"},
        {"{{eq .N 3 4 5}} {{eq .N 6 7}}", R"({"N":5})", "true false"},
        {"{{eq .I 2.0}} {{eq .F 2}}", R"({"I":2,"F":2.0})", "true true"},
        {"{{eq .Z nil}} {{eq .Z 1}}", "{}", "true false"},
        {"{{ne 1 2}} {{ne \"a\" \"a\"}}", "null", "true false"},
        {"{{lt 1 2}} {{lt 2 1}} {{lt 1.5 2}} {{lt -1 18446744073709551615}}", "null", "true false true true"},
        {"{{le 2 2}} {{le 3 2}} {{gt 3 2}} {{gt 2 2}} {{ge 2 2}} {{ge 1 2}}", "null",
         "true false true false true false"},
        {"{{lt \"abc\" \"abd\"}} {{gt \"b\" \"a\"}}", "null", "true true"},
        {"{{eq 1 \"1\"}}", "null",
         "ERR template: t:1:2: executing \"t\" at <eq 1 \"1\">: error calling eq: incompatible types for comparison"},
        {"{{eq .L .L}}", R"({"L":[1]})",
         "ERR template: t:1:2: executing \"t\" at <eq .L .L>: error calling eq: non-comparable type []interface {}"},
        {"{{lt true false}}", "null",
         "ERR template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for comparison"},
        {"{{eq 1}}", "null",
         "ERR template: t:1:2: executing \"t\" at <eq 1>: error calling eq: missing argument for comparison"},
        {"{{lt 1}}", "null",
         "ERR template: t:1:2: executing \"t\" at <lt 1>: wrong number of args for lt: want 2 got 1"},
        {"{{not}}", "null",
         "ERR template: t:1:2: executing \"t\" at <not>: wrong number of args for not: want 1 got 0"},
        {"{{and}}", "null",
         "ERR template: t:1:2: executing \"t\" at <and>: wrong number of args for and: want at least 1 got 0"},
    });
}

// Fixes the spacing rules of print and println and the way null, lists, maps and floats are
// written.
TEST(Builtins, PrintFamily) {
    // print "a" 1 2 "b" has a space only between the two numbers, while println puts one between
    // "a" and 1. With no arguments print yields empty text, not an error.
    RunTable({
        {"{{print \"a\" \"b\"}}", "null", "ab"},
        {"{{print 1 2}}", "null", "1 2"},
        {"{{print \"a\" 1 2 \"b\"}}", "null", "a1 2b"},
        {"{{print nil}}", "null", "<nil>"},
        {"{{print .L .M}}", R"({"L":[1,"x"],"M":{"k":true}})", "[1 x] map[k:true]"},
        {"{{println \"a\" 1}}", "null", "a 1\n"},
        {"{{print}}", "null", ""},
        {"{{print 0.1 1e21}}", "null", "0.1 1e+21"},
    });
}

// Covers verbs, flags, width and precision, and the notes that printf writes into its output for
// arguments that are wrong, missing or left over.
TEST(Builtins, Printf) {
    // Exact ties round to the even digit: 8.25 gives 8.2, 2.5 gives 2 and 3.5 gives 4. Rounding
    // can also carry into the exponent, so 9.999 with %.2e is 1.00e+01. Width includes the sign,
    // so -3.14159 with %08.3f is -003.142, eight characters. %g turns to exponent form at 1e6, and
    // %.2s counts characters, keeping both bytes of é. Seventy decimals of 0.1 show the exact
    // stored value padded with zeros, which a shortened conversion would not give.
    RunTable({
        {"{{printf \"%s|%d|%v|%t|%%\" \"s\" 42 .L true}}", R"({"L":[1,2]})", "s|42|[1 2]|true|%"},
        {"{{printf \"%q\" \"a\\\"b\\n\"}}", "null", "\"a\\\"b\\n\""},
        {"{{printf \"%q\" 65}}", "null", "'A'"},
        {"{{printf \"%.1f %.2f %f\" 8.25 .R 1}}", R"({"R":7})", "8.2 7.00 1.000000"},
        {"{{printf \"%.0f\" 2.5}} {{printf \"%.0f\" 3.5}}", "null", "2 4"},
        {"{{printf \"%e\" 1234.5678}}", "null", "1.234568e+03"},
        {"{{printf \"%g %g %g\" 100000.0 1000000.0 0.5}}", "null", "100000 1e+06 0.5"},
        {"{{printf \"%.3g|%.10g|%G|%.2e|%E\" 1234.5 0.1 1e-7 9.999 1.5}}", "null",
         "1.23e+03|0.1|1E-07|1.00e+01|1.500000E+00"},
        {"{{printf \"%.0f|%.3f|%08.3f\" 1e20 -0.0005 -3.14159}}", "null", "100000000000000000000|-0.001|-003.142"},
        {"{{printf \"%.70f\" 0.1}}", "null",
         "0.1000000000000000055511151231257827021181583404541015625000000000000000"},
        {"{{printf \"%x %X %x\" 255 255 \"hi\"}}", "null", "ff FF 6869"},
        {"{{printf \"%#x %o %b\" 255 8 5}}", "null", "0xff 10 101"},
        {"{{printf \"%5d|%-5d|%05d\" 42 42 -42}}", "null", "   42|42   |-0042"},
        {"{{printf \"%6.2f|%-8s|%3s\" 3.14159 \"ab\" \"abcd\"}}", "null", "  3.14|ab      |abcd"},
        {"{{printf \"%.2s\" \"héllo\"}}", "null", "hé"},
        {"{{printf \"%+d %+.1f\" 5 2.0}}", "null", "+5 +2.0"},
        {"{{printf \"%d\" 3.0}}", "null", "3"},
        {"{{printf \"%c\" 233}}", "null", "é"},
        {"{{printf \"%v %v\" nil .Z}}", "{}", "<nil> <nil>"},
        {"{{printf \"%d\" \"x\"}}", "null", "%!d(string=x)"},
        {"{{printf \"%d\" 1.5}}", "null", "%!d(float64=1.5)"},
        {"{{printf \"%s\" 5}}", "null", "%!s(int=5)"},
        {"{{printf \"%t\" nil}}", "null", "%!t(<nil>)"},
        {"{{printf \"%d %d\" 1}}", "null", "1 %!d(MISSING)"},
        {"{{printf \"%d\" 1 2 \"x\"}}", "null", "1%!(EXTRA int=2, string=x)"},
        {"{{printf \"abc%\"}}", "null", "abc%!(NOVERB)"},
        {"{{printf \"%*d\" 4 7}}", "null", "   7"},
        {"{{printf 5}}", "null",
         "ERR template: t:1:2: executing \"t\" at <printf 5>: error calling printf: wrong type for value; expected "
         "string; got int"},
    });
}

// Checks the three escapers on characters special to each, and on text beyond ASCII.
TEST(Builtins, Escapers) {
    // html writes both quotes as numeric references. js leaves é alone but escapes U+2028, which
    // is not printable and which older JavaScript took for a line end inside a string. urlquery
    // turns a space into + and é into its two escaped bytes. html 1 2 shows that several arguments
    // are first joined as print does.
    RunTable({
        {"{{html \"<a href='x'>&\\\"</a>\"}}", "null", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;&lt;/a&gt;"},
        {"{{html 1 2}}", "null", "1 2"},
        {"{{html .}}", R"("a\u0000b\u00e9")", "a\uFFFDb\u00e9"},  // NUL becomes U+FFFD
        {"{{js \"it's \\\"q\\\" <b>&= \\\\ \\n\"}}", "null",
         "it\\'s \\\"q\\\" \\u003Cb\\u003E\\u0026\\u003D \\\\ \\u000A"},
        {"{{js \"\u2028é\"}}", "null", "\\u2028é"},
        {"{{urlquery \"a b&c=d/é\"}}", "null", "a+b%26c%3Dd%2F%C3%A9"},
        {"{{.Q | urlquery}}", R"({"Q":"x y"})", "x+y"},
    });
}

// Functions supplied by the caller: how they get their arguments, how their failures are reported,
// and what happens to results that JSON text could not carry.
TEST(Builtins, RegisteredFunctions) {
    FuncMap funcs{
        {"upper",
         [](std::span<const Value> args) -> platform::Result<Value> {
             // PrintText turns the argument into text first, so the function does not depend on
             // getting a JSON string.
             std::string s = PrintText(args[0]);
             // The unsigned char cast is required: std::toupper is undefined for negative values
             // other than EOF.
             for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return Value(json(s));
         }},
        {"count",
         [](std::span<const Value> args) -> platform::Result<Value> {
             // Returns only how many arguments arrived, so the rows can check none and eight.
             return Value(json(static_cast<std::int64_t>(args.size())));
         }},
        {"fails", [](std::span<const Value>) -> platform::Result<Value> { return platform::Fail("no luck"); }},
        {"throws", [](std::span<const Value>) -> platform::Result<Value> { throw std::runtime_error("thrown"); }},
        {"inf", [](std::span<const Value>) -> platform::Result<Value> { return Value(json(HUGE_VAL)); }},
        {"ninf", [](std::span<const Value>) -> platform::Result<Value> { return Value(json(-HUGE_VAL)); }},
    };
    // A thrown exception is reported in the same form as a returned failure, with the exception's
    // message at the end. In the piped row the error points at fails, column 12, and not at the
    // start of the pipeline. The infinity rows check that width and the space flag still apply:
    // -Inf padded to six characters, and +Inf shown with a space in place of its sign.
    RunTable(
        {
            {"{{upper .A}}", R"({"A":"abc"})", "ABC"},
            {"{{.A | upper}}", R"({"A":"abc"})", "ABC"},
            {"{{count}} {{count 1 2 3 4 5 6 7 8}}", "null", "0 8"},
            {"{{fails 1}}", "null", "ERR template: t:1:2: executing \"t\" at <fails 1>: error calling fails: no luck"},
            {"{{throws}}", "null", "ERR template: t:1:2: executing \"t\" at <throws>: error calling throws: thrown"},
            // JSON text cannot hold infinities, but a function can return one.
            {"{{inf}} {{ninf}} {{printf \"%f|%6.1f|% f\" inf ninf inf}}", "null", "+Inf -Inf +Inf|  -Inf| Inf"},
            {"{{print 1 | fails}}", "null",
             "ERR template: t:1:12: executing \"t\" at <fails>: error calling fails: no luck"},
        },
        funcs);
}

}  // namespace
}  // namespace platform::tmpl
