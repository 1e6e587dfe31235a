// The escaping functions as template functions: each turns its argument into text (trusted HTML
// is text too, except where HTML is what the context holds) and escapes it.
#include <string>

#include "platform/tmpl/builtins.hpp"
#include "platform/tmpl/escape_funcs.hpp"
#include "platform/tmpl/escape_names.hpp"

namespace platform::tmpl::esc {
namespace {

struct Text {
    std::string text;
    bool trusted_html = false;
};

// Null, and so a missing key, prints nothing in HTML mode.
Text Stringify(std::span<const Value> args) {
    if (args.size() == 1) {
        const Value& v = args[0];
        if (v.IsHtml()) return {v.Html(), true};
        if (v.Json().is_string()) return {v.Json().get_ref<const std::string&>(), false};
        if (v.IsNull()) return {};
        return {PrintText(v), false};
    }
    std::vector<Value> present;
    for (const Value& v : args) {
        if (!v.IsNull()) present.push_back(v);
    }
    Text t;
    AppendSprint(t.text, present);
    return t;
}

template <class F>
Func TextEscaper(F escape) {
    return [escape](std::span<const Value> args) -> platform::Result<Value> {
        return Value(nlohmann::json(escape(Stringify(args).text)));
    };
}

}  // namespace

std::string_view EquivalentEscaper(std::string_view name) {
    if (name == kHtmlEscaper || name == kAttrEscaper || name == kRcdataEscaper) return "html";
    if (name == kUrlEscaper || name == kUrlNormalizer) return "urlquery";
    return name;
}

void RegisterEscapers(FuncMap& funcs) {
    funcs[std::string(kHtmlEscaper)] = [](std::span<const Value> args) -> platform::Result<Value> {
        Text t = Stringify(args);
        // Trusted HTML is what HTML text is made of: it goes in as it is.
        if (t.trusted_html) return Value(nlohmann::json(std::move(t.text)));
        return Value(nlohmann::json(EscapeHtml(t.text)));
    };
    funcs[std::string(kRcdataEscaper)] = TextEscaper(EscapeHtml);
    funcs[std::string(kAttrEscaper)] = TextEscaper(EscapeHtml);
    funcs[std::string(kNospaceEscaper)] = TextEscaper(EscapeHtmlNospace);
    funcs[std::string(kUrlFilter)] = TextEscaper(FilterUrl);
    funcs[std::string(kUrlNormalizer)] = TextEscaper(NormalizeUrl);
    funcs[std::string(kUrlEscaper)] = TextEscaper(EscapeUrl);
    funcs[std::string(kSrcsetEscaper)] = TextEscaper(FilterSrcset);
    funcs[std::string(kJsStrEscaper)] = TextEscaper([](std::string_view s) { return EscapeJsString(s, false); });
    funcs[std::string(kJsTmplLitEscaper)] = TextEscaper([](std::string_view s) { return EscapeJsString(s, true); });
    funcs[std::string(kJsRegexpEscaper)] = TextEscaper(EscapeJsRegexp);
    funcs[std::string(kCssValueFilter)] = TextEscaper(FilterCssValue);
    funcs[std::string(kCssEscaper)] = TextEscaper(EscapeCss);
    funcs[std::string(kCommentEscaper)] = [](std::span<const Value>) -> platform::Result<Value> {
        return Value(nlohmann::json(std::string()));
    };
    funcs[std::string(kJsValEscaper)] = [](std::span<const Value> args) -> platform::Result<Value> {
        if (args.size() == 1) {
            const Value& v = args[0];
            // Trusted HTML in a script is a string like any other.
            if (v.IsHtml()) return Value(nlohmann::json(JsValue(nlohmann::json(v.Html()))));
            return Value(nlohmann::json(JsValue(v.Json())));
        }
        return Value(nlohmann::json(JsValue(nlohmann::json(Stringify(args).text))));
    };
}

}  // namespace platform::tmpl::esc
