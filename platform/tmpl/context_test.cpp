// The context model: where a text leaves the reader, and what the text becomes once comments are
// dropped.
#include "platform/tmpl/detail/context.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform::tmpl::esc {
namespace {

// Table tests for the context model. Most of them feed text to RewriteText from a default context,
// which is plain text, and compare the final context, the error or the rewritten text with the
// expected one; Join, String, Mangle and DecodeEntities are also called directly. The EXPECT
// macros let a test go on after a failure, so one run reports the failing rows together, and the
// loops over text print the row's input to identify it.
TEST(Context, AfterText) {
    struct Case {
        std::string text;
        std::string want;
    };
    // String leaves out fields that hold their defaults, so {stateJS elementScript} also says that
    // a slash would start a regular expression. That is why "x = a /" shows no `jsCtx` part: the
    // slash divides and sets `js_ctx` back to Regexp. The substitution part carries the brace
    // depth, so "inTmplSub0" means inside ${...} with no inner brace open.
    const Case cases[] = {
        {"", "{stateText}"},
        {"Hello, World!", "{stateText}"},
        {"<!DOCTYPE html><p>a &lt; b", "{stateText}"},
        {"<a", "{stateTag}"},
        {"<a ", "{stateTag}"},
        {"<a>", "{stateText}"},
        {"<", "{stateTag}"},
        {"</", "{stateTag}"},
        {"<a href", "{stateAttrName attrURL}"},
        {"<a href ", "{stateAfterName attrURL}"},
        {"<a href=", "{stateBeforeValue attrURL}"},
        {"<a href=\"", "{stateURL delimDoubleQuote attrURL}"},
        {"<a href=\"/x", "{stateURL delimDoubleQuote urlPartPreQuery attrURL}"},
        {"<a href=\"/x?q=", "{stateURL delimDoubleQuote urlPartQueryOrFrag attrURL}"},
        {"<a href='/x#", "{stateURL delimSingleQuote urlPartQueryOrFrag attrURL}"},
        {"<a href=/x", "{stateURL delimSpaceOrTagEnd urlPartPreQuery attrURL}"},
        {"<a href=\"/x\"", "{stateTag}"},
        {"<a href=\"/x\">", "{stateText}"},
        {"<a title=", "{stateBeforeValue}"},
        {"<a title='", "{stateAttr delimSingleQuote}"},
        {"<a data-json=\"", "{stateAttr delimDoubleQuote}"},
        {"<img data-src=\"", "{stateURL delimDoubleQuote attrURL}"},
        {"<a onclick=\"", "{stateJS delimDoubleQuote attrScript}"},
        {"<a onclick=\"f(&quot;", "{stateJSDqStr delimDoubleQuote attrScript}"},
        {"<a onclick='x = \"", "{stateJSDqStr delimSingleQuote attrScript}"},
        {"<a style=\"", "{stateCSS delimDoubleQuote attrStyle}"},
        {"<a style=\"color: ", "{stateCSS delimDoubleQuote attrStyle}"},
        {"<img srcset=\"", "{stateSrcset delimDoubleQuote attrSrcset}"},
        {"<script>", "{stateJS elementScript}"},
        {"<script>var x = ", "{stateJS elementScript}"},
        {"<script>var x = \"", "{stateJSDqStr elementScript}"},
        {"<script>var x = 'a\\'", "{stateJSSqStr elementScript}"},
        {"<script>var x = `a", "{stateJSTmplLit elementScript}"},
        {"<script>var x = `a${", "{stateJS elementScript inTmplSub0}"},
        {"<script>var x = `a${ {b:1}.b }", "{stateJSTmplLit elementScript}"},
        {"<script>var x = `a${b}`", "{stateJS jsCtxDivOp elementScript}"},
        {"<script>x = /", "{stateJSRegexp elementScript}"},
        {"<script>x = a /", "{stateJS elementScript}"},
        {"<script>x = /[/]", "{stateJSRegexp elementScript}"},
        {"<script>x = /a/", "{stateJS jsCtxDivOp elementScript}"},
        {"<script>return /", "{stateJSRegexp elementScript}"},
        {"<script>x++ /", "{stateJS elementScript}"},
        {"<script>// c", "{stateJSLineCmt elementScript}"},
        {"<script>// c\n", "{stateJS elementScript}"},
        {"<script>/* c", "{stateJSBlockCmt elementScript}"},
        {"<script>/* c */", "{stateJS elementScript}"},
        {"<script>x = 1</script>", "{stateText}"},
        {"<script>x = \"</script>", "{stateText}"},
        {"<script>x = \"</scripts", "{stateJSDqStr elementScript}"},
        {"<SCRIPT>x</Script >", "{stateText}"},
        {"<script type=\"application/json\">", "{stateJS elementScript}"},
        {"<script type=\"text/template\">", "{stateText}"},
        {"<script type=\"text/javascript; charset=utf-8\">", "{stateJS elementScript}"},
        {"<script type", "{stateAttrName attrScriptType elementScript}"},
        {"<style>", "{stateCSS elementStyle}"},
        {"<style>a { color: \"", "{stateCSSDqStr elementStyle}"},
        {"<style>a { background: url(", "{stateCSSURL elementStyle}"},
        {"<style>a { background: url( '", "{stateCSSSqURL elementStyle}"},
        {"<style>a { background: url(\"/x?", "{stateCSSDqURL urlPartQueryOrFrag elementStyle}"},
        {"<style>/* x", "{stateCSSBlockCmt elementStyle}"},
        {"<style>/* x */ a", "{stateCSS elementStyle}"},
        {"<style>// x", "{stateCSSLineCmt elementStyle}"},
        {"<style>// x\na", "{stateCSS elementStyle}"},
        {"<style>a { width: calc(1/2", "{stateCSS elementStyle}"},
        {"<style>/", "{stateCSS elementStyle}"},
        {"<script>/", "{stateJSRegexp elementScript}"},
        {"<style>x</style>", "{stateText}"},
        {"<title>", "{stateRCDATA elementTitle}"},
        {"<title><b>", "{stateRCDATA elementTitle}"},
        {"<textarea>x</textarea>", "{stateText}"},
        {"<!-- x", "{stateHTMLCmt}"},
        {"<!-- x -->", "{stateText}"},
        {"<a title=\"x\" onclick='", "{stateJS delimSingleQuote attrScript}"},
        {"<input checked ", "{stateAfterName}"},
        {"<input checked>", "{stateText}"},
    };
    for (const Case& c : cases) {
        // A row can take several steps. For a script holding x = "</script>, the first step stops
        // before the end tag with an open string, the next finds the end tag at the front and
        // returns to plain text, and the last ones read the tag itself. With "</scripts" the name
        // goes on, so the string stays open.
        EXPECT_EQ(RewriteText(Context{}, c.text).context.String(), c.want) << c.text;
    }
}

// Error texts and the names of the copies the escaper derives list the same facts.
TEST(Context, StringAndMangledName) {
    // Gives the fields that the names list a value other than the default, so a missing part or a
    // changed order shows up. The mix need not make sense as markup: both functions write the
    // fields as they stand.
    Context every;
    every.state = State::Attr;
    every.delim = Delim::DoubleQuote;
    every.url_part = UrlPart::QueryOrFrag;
    every.js_ctx = JsCtx::DivOp;
    every.attr = Attr::Style;
    every.element = Element::Script;
    every.in_tmpl_sub = true;
    every.brace_depth = 2;
    Context js;
    js.state = State::Js;
    struct Case {
        Context context;
        std::string string, mangled;
    };
    // The expected parts come in a fixed order: state, delimiter, URL part, script context,
    // attribute, element, substitution. For an error String includes the message, whereas the
    // mangled name stops at the state.
    const Case cases[] = {
        {Context{}, "{stateText}", "t"},  // a copy started in plain text keeps its name
        {js, "{stateJS}", "t$htmltemplate_stateJS"},
        {every, "{stateAttr delimDoubleQuote urlPartQueryOrFrag jsCtxDivOp attrStyle elementScript inTmplSub2}",
         "t$htmltemplate_stateAttr_delimDoubleQuote_urlPartQueryOrFrag_jsCtxDivOp_attrStyle_elementScript_"
         "inTmplSub2"},
        {Context::Fail("cannot escape"), "{stateError cannot escape}", "t$htmltemplate_stateError"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.context.String(), c.string);
        EXPECT_EQ(c.context.Mangle("t"), c.mangled) << c.string;
    }
}

TEST(Context, Errors) {
    struct Case {
        std::string text;
        // Matching just a part leaves the quoted input in the message free to change.
        std::string want;  // a part of the message
    };
    // These rows fail for different reasons: a character not allowed in an unquoted value or a
    // name, a piece that ends in the middle of an escape or a charset, and a literal nested in a
    // substitution. In "<a href=x"y" the value runs to the end of the text, and the quote at its
    // index 1 is refused.
    const Case cases[] = {
        {"<a href=x\"y", "in unquoted attr"},
        {"<a title=a=b", "in unquoted attr"},
        {"<a \"x=1>", "in attribute name"},
        {"<script>x = \"\\", "unfinished escape sequence in JS string"},
        {"<script>x = /[a", "unfinished JS regexp charset"},
        {"<script>x = `${`", "nested JS template literal"},
    };
    for (const Case& c : cases) {
        // RewriteText stops at the first error and returns that context, so the message is the one
        // from the step that failed.
        Context out = RewriteText(Context{}, c.text).context;
        EXPECT_EQ(out.state, State::Error) << c.text;
        EXPECT_NE(out.error.find(c.want), std::string::npos) << c.text << " -> " << out.error;
    }
}

TEST(Context, CommentsAreDropped) {
    struct Case {
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"a<!-- secret -->b", "ab"},
        {"a<!-- never closed", "a"},
        {"<script>a /* c */ b // d\nc</script>", "<script>a   b \nc</script>"},
        {"<script>a /* c\n */b</script>", "<script>a \nb</script>"},
        {"<style>a /* c */ b</style>", "<style>a   b</style>"},
        {"<a title=\"<!-- kept -->\">", "<a title=\"<!-- kept -->\">"},
        {"<script>x = \"/* not a comment */\"</script>", "<script>x = \"/* not a comment */\"</script>"},
        {"no comment here", "no comment here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RewriteText(Context{}, c.text).text, c.want) << c.text;
    }
}

TEST(Context, JoinBranches) {
    Context text;
    Context attr = RewriteText(Context{}, "<a title=\"").context;
    Context url_pre = RewriteText(Context{}, "<a href=\"/x").context;
    Context url_query = RewriteText(Context{}, "<a href=\"/x?").context;
    Context before = RewriteText(Context{}, "<a title=").context;
    Context unquoted = Nudge(before);

    EXPECT_EQ(Join(text, text, "if"), text);
    // The two contexts differ just in how far the URL has got, so joining them gives Unknown
    // instead of an error.
    EXPECT_EQ(Join(url_pre, url_query, "if").url_part, UrlPart::Unknown);
    // One branch stopped before the value and the other is the nudged form of the same context.
    // The join takes the nudged form.
    EXPECT_EQ(Join(before, unquoted, "if"), unquoted);
    Context dead;
    dead.state = State::Dead;
    // A dead branch adds nothing to the result, so the context of the other branch is taken.
    EXPECT_EQ(Join(dead, attr, "if"), attr);

    Context bad = Join(text, attr, "if");
    EXPECT_EQ(bad.state, State::Error);
    // The message names the construct passed as the third argument and then both contexts, in the
    // order of the arguments.
    EXPECT_EQ(bad.error, "{{if}} branches end in different contexts: {stateText}, {stateAttr delimDoubleQuote}");
}

TEST(Context, DecodeEntities) {
    // Named, decimal and hexadecimal references are decoded: 39 and hexadecimal 27 are the same
    // apostrophe.
    EXPECT_EQ(DecodeEntities("&quot;a&amp;b&lt;&gt;&#39;&#x27;&apos;"), "\"a&b<>'''");
    // Some names are decoded without a semicolon, even when letters follow: "&quota" becomes a
    // quote and "a".
    EXPECT_EQ(DecodeEntities("&quota &ampx"), "\"a &x");
    // Unknown names and a lone "&" stay as written. Zero and numbers above 0x10FFFF become U+FFFD,
    // which is the bytes EF BF BD.
    EXPECT_EQ(DecodeEntities("&colon;&unknown;&#0;&#x110000;&"), ":&unknown;\xEF\xBF\xBD\xEF\xBF\xBD&");
}

}  // namespace
}  // namespace platform::tmpl::esc
