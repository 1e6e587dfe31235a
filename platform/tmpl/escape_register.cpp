// The escaping functions as template functions: each turns its argument into text (trusted HTML
// is text too, except where HTML is what the context holds) and escapes it.
#include <string>

#include "platform/tmpl/detail/builtins.hpp"
#include "platform/tmpl/detail/escape_funcs.hpp"
#include "platform/tmpl/detail/escape_names.hpp"

namespace platform::tmpl::esc {
namespace {

// The text of a value: a view of the value's own string where it has one, else printed here.
struct Text {
    std::string owned;
    std::string_view borrowed;  // into the value, when it holds text
    bool is_borrowed = false;
    bool trusted_html = false;
    // Read after the Text has come to rest: moving it moves `owned`.
    std::string_view view() const { return is_borrowed ? borrowed : std::string_view(owned); }
};

// Null, and so a missing key, prints nothing in HTML mode.
Text Stringify(std::span<const Value> args) {
    Text t;
    if (args.size() == 1) {
        const Value& v = args[0];
        if (v.IsHtml()) {
            t.borrowed = v.Html();
            t.is_borrowed = true;
            t.trusted_html = true;
        } else if (v.Json().is_string()) {
            t.borrowed = v.Json().get_ref<const std::string&>();
            t.is_borrowed = true;
        } else if (!v.IsNull()) {
            t.owned = PrintText(v);
        }
        return t;
    }
    std::vector<Value> present;
    for (const Value& v : args) {
        if (!v.IsNull()) present.push_back(v);
    }
    AppendSprint(t.owned, present);
    return t;
}

template <class F>
Func TextEscaper(F escape) {
    return [escape](std::span<const Value> args) -> platform::Result<Value> {
        return Value(nlohmann::json(escape(Stringify(args).view())));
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
        // Trusted HTML is what HTML text is made of: it goes in as it is.
        if (args.size() == 1 && args[0].IsHtml()) return args[0];
        return Value(nlohmann::json(EscapeHtml(Stringify(args).view())));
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
        return Value(nlohmann::json(JsValue(nlohmann::json(Stringify(args).view()))));
    };
}

}  // namespace platform::tmpl::esc
