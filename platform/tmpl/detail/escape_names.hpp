// The names under which the escaping functions join a set's function map, and their registration.
// The escaper appends these names to action pipelines; each function takes the value the pipeline
// produced so far (a JSON value or trusted HTML) and returns the escaped text.
#pragma once

#include <string_view>

#include "platform/tmpl/template.hpp"

namespace platform::tmpl::esc {

inline constexpr std::string_view kHtmlEscaper = "_html_template_htmlescaper";
inline constexpr std::string_view kRcdataEscaper = "_html_template_rcdataescaper";
inline constexpr std::string_view kAttrEscaper = "_html_template_attrescaper";
inline constexpr std::string_view kNospaceEscaper = "_html_template_nospaceescaper";
inline constexpr std::string_view kUrlFilter = "_html_template_urlfilter";
inline constexpr std::string_view kUrlNormalizer = "_html_template_urlnormalizer";
inline constexpr std::string_view kUrlEscaper = "_html_template_urlescaper";
inline constexpr std::string_view kSrcsetEscaper = "_html_template_srcsetescaper";
inline constexpr std::string_view kJsValEscaper = "_html_template_jsvalescaper";
inline constexpr std::string_view kJsStrEscaper = "_html_template_jsstrescaper";
inline constexpr std::string_view kJsTmplLitEscaper = "_html_template_jstmpllitescaper";
inline constexpr std::string_view kJsRegexpEscaper = "_html_template_jsregexpescaper";
inline constexpr std::string_view kCssValueFilter = "_html_template_cssvaluefilter";
inline constexpr std::string_view kCssEscaper = "_html_template_cssescaper";
inline constexpr std::string_view kCommentEscaper = "_html_template_commentescaper";

// EquivalentEscaper maps an escaper to the built-in function that escapes the same way ("html",
// "urlquery"), so that a pipeline ending in that function is not escaped twice; any other name
// maps to itself.
std::string_view EquivalentEscaper(std::string_view name);

// RegisterEscapers adds the escaping functions to `funcs`.
void RegisterEscapers(FuncMap& funcs);

}  // namespace platform::tmpl::esc
