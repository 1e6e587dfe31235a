// The built-in functions of the language. Most take evaluated arguments like registered
// functions; `and` and `or` evaluate theirs lazily, so the executor treats them itself.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/tmpl/value.hpp"

namespace platform::tmpl {

enum class Builtin {
    None,
    And,
    Or,
    Not,
    Len,
    Index,
    Slice,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Print,
    Printf,
    Println,
    Html,
    Js,
    Urlquery,
};

Builtin FindBuiltin(std::string_view name);

// How many arguments a built-in takes; max < 0 means any number from min.
struct Arity {
    int min;
    int max;
};
Arity BuiltinArity(Builtin b);

// TypeName names a value's type the way messages show it: "string", "int", "float64", "bool",
// "[]interface {}", "map[string]interface {}", "<nil>".
std::string TypeName(const Value& v);

// CallBuiltin runs every built-in but And and Or.
platform::Result<Value> CallBuiltin(Builtin b, std::span<const Value> args);

// The text escapers behind js and urlquery, usable on their own (html is esc::EscapeHtml).
void AppendJsEscaped(std::string& out, std::string_view s);
void AppendQueryEscaped(std::string& out, std::string_view s);

// Sprint joins values as print does: a blank between two operands when neither is a string.
void AppendSprint(std::string& out, std::span<const Value> args);
// Sprintf formats as printf does (%v %s %d %q %f %e %g %x %X %t %c %%, flags, width, precision).
void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args);

}  // namespace platform::tmpl
