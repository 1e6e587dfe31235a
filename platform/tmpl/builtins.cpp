// The built-in functions but printf (printf.cpp) and the js and urlquery escapers (builtin_text.cpp);
// html escapes as HTML mode does (escape_funcs.cpp). Their errors become "error calling NAME: ..."
// in the executor.
#include "platform/tmpl/detail/builtins.hpp"

#include <array>
#include <cmath>
#include <compare>

#include "platform/tmpl/detail/escape_funcs.hpp"

namespace platform::tmpl {
namespace {

using json = nlohmann::json;

// One row ties a template name to its enum value and its argument limits; a maximum of -1 means
// there is no upper limit.
struct Entry {
    std::string_view name;
    Builtin builtin;
    Arity arity;
};

// The size must match the row count: a larger one would leave rows with empty names that an empty
// lookup matches. eq accepts a single argument here so that CallBuiltin can report the missing one
// in its own words.
constexpr std::array<Entry, 18> kBuiltins{{
    {"and", Builtin::And, {1, -1}},
    {"or", Builtin::Or, {1, -1}},
    {"not", Builtin::Not, {1, 1}},
    {"len", Builtin::Len, {1, 1}},
    {"index", Builtin::Index, {1, -1}},
    {"slice", Builtin::Slice, {1, -1}},
    {"eq", Builtin::Eq, {1, -1}},
    {"ne", Builtin::Ne, {2, 2}},
    {"lt", Builtin::Lt, {2, 2}},
    {"le", Builtin::Le, {2, 2}},
    {"gt", Builtin::Gt, {2, 2}},
    {"ge", Builtin::Ge, {2, 2}},
    {"print", Builtin::Print, {0, -1}},
    {"printf", Builtin::Printf, {1, -1}},
    {"println", Builtin::Println, {0, -1}},
    {"html", Builtin::Html, {0, -1}},
    {"js", Builtin::Js, {0, -1}},
    {"urlquery", Builtin::Urlquery, {0, -1}},
}};

// HTML values and JSON strings count as the same kind of text in every function below that asks
// this.
bool IsText(const Value& v) { return v.IsHtml() || v.Json().is_string(); }
// Call this only after IsText has said yes, since get_ref throws on JSON that is not a string. The
// view borrows its characters, so it must not outlive v.
std::string_view TextOf(const Value& v) {
    return v.IsHtml() ? std::string_view(v.Html()) : std::string_view(v.Json().get_ref<const std::string&>());
}

// IndexArg reads an index for a list or string of length `cap`.
platform::Result<std::int64_t> IndexArg(const Value& index, std::int64_t cap) {
    // An index equal to `cap` passes here because a slice may end, or start, just past the last
    // item. Index has to turn that value away itself.
    const json& j = index.Json();
    if (index.IsNull()) return platform::Fail("cannot index slice/array with nil");
    if (index.IsHtml() || !j.is_number_integer()) {
        return platform::Fail("cannot index slice/array with type " + TypeName(index));
    }
    // This check comes before the signed read: 18446744073709551615 would otherwise turn into -1
    // and be reported as that.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return platform::Fail("index out of range: " + std::to_string(j.get<std::uint64_t>()));
    }
    std::int64_t x = j.get<std::int64_t>();
    if (x < 0 || x > cap) return platform::Fail("index out of range: " + std::to_string(x));
    return x;
}

// Each argument indexes into the result of the one before: with [[1],[2,3]], the indexes 1 and 0
// go to [2,3] and then to 2. With no indexes the item comes back as it is.
platform::Result<Value> Index(std::span<const Value> args) {
    Value item = args[0];
    for (const Value& index : args.subspan(1)) {
        // Checked on every pass, so a null reached halfway fails at the next index, while a null
        // reached by the last index is a normal result.
        if (item.IsNull()) return platform::Fail("index of untyped nil");
        const json& j = item.Json();
        if (IsText(item)) {
            std::string_view s = TextOf(item);
            auto x = IndexArg(index, static_cast<std::int64_t>(s.size()));
            if (!x) return std::unexpected(x.error());
            if (*x == static_cast<std::int64_t>(s.size()))
                return platform::Fail("index out of range: " + std::to_string(*x));
            // Strings are indexed by byte and yield a number, so index 1 of "AB" is 66. The
            // unsigned cast keeps bytes above 0x7F positive. s and j may look into item, so
            // neither is used after item is assigned.
            item = Value(json(static_cast<std::int64_t>(static_cast<unsigned char>(s[*x]))));
        } else if (j.is_array()) {
            auto x = IndexArg(index, static_cast<std::int64_t>(j.size()));
            if (!x) return std::unexpected(x.error());
            if (*x == static_cast<std::int64_t>(j.size()))
                return platform::Fail("index out of range: " + std::to_string(*x));
            item = item.Part(j[static_cast<size_t>(*x)]);
        } else if (j.is_object()) {
            if (!IsText(index)) return platform::Fail("value has type " + TypeName(index) + "; should be string");
            auto it = j.find(TextOf(index));
            // A missing key is not an error; it gives an empty Value, which a template prints as
            // <no value>.
            item = it == j.end() ? Value() : item.Part(*it);
        } else {
            return platform::Fail("can't index item of type " + TypeName(item));
        }
    }
    return item;
}

// Takes the half-open range from the first index up to, but not including, the second. A third
// index is allowed for lists only and is just checked against the limits; it does not change the
// result.
platform::Result<Value> Slice(std::span<const Value> args) {
    const Value& item = args[0];
    auto indexes = args.subspan(1);
    if (item.IsNull()) return platform::Fail("slice of untyped nil");
    // Must come before the loop below, which writes one entry of the three-element idx for each
    // index.
    if (indexes.size() > 3) return platform::Fail("too many slice indexes: " + std::to_string(indexes.size()));
    std::int64_t cap = 0;
    const json& j = item.Json();
    if (IsText(item)) {
        if (indexes.size() == 3) return platform::Fail("cannot 3-index slice a string");
        cap = static_cast<std::int64_t>(TextOf(item).size());
    } else if (j.is_array()) {
        cap = static_cast<std::int64_t>(j.size());
    } else {
        return platform::Fail("can't slice item of type " + TypeName(item));
    }
    // Indexes left out keep these defaults: on [1,2,3], the single index 1 leaves idx at 1, 3, 3
    // and yields [2 3].
    std::int64_t idx[3] = {0, cap, cap};
    for (size_t i = 0; i < indexes.size(); ++i) {
        auto x = IndexArg(indexes[i], cap);
        if (!x) return std::unexpected(x.error());
        idx[i] = *x;
    }
    // IndexArg has already held each value within 0 to cap, so order is all that is left to check.
    // Without it, the length given to substr below could be negative and wrap to a huge count.
    if (idx[0] > idx[1])
        return platform::Fail("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
    if (indexes.size() == 3 && idx[1] > idx[2]) {
        return platform::Fail("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
    }
    // Positions count bytes, not characters. The result is a new plain string, even when the item
    // was an HTML value.
    if (IsText(item)) return Value(json(std::string(TextOf(item).substr(idx[0], idx[1] - idx[0]))));
    json out = json::array();
    // Elements are copied, so the new list does not share storage with the old one. Equal bounds
    // give an empty list.
    for (std::int64_t k = idx[0]; k < idx[1]; ++k) out.push_back(j[static_cast<size_t>(k)]);
    return Value(std::move(out));
}

// The classes that decide whether two values may be compared; lists and objects fall under Other.
enum class Kind { Nil, Bool, Number, String, Other };
Kind KindOf(const Value& v) {
    // Text is tested first so that an HTML value is classed as a string before its JSON is looked
    // at.
    if (IsText(v)) return Kind::String;
    const json& j = v.Json();
    if (j.is_null()) return Kind::Nil;
    if (j.is_boolean()) return Kind::Bool;
    if (j.is_number()) return Kind::Number;
    return Kind::Other;
}

// Numbers compare by value whether stored as integers or floats: JSON does not tell them apart.
std::partial_ordering CompareNumbers(const json& a, const json& b) {
    // Integers are compared as integers, since a double cannot hold every 64-bit value exactly.
    // The signs are settled first: -1 against 18446744073709551615 has differing signs and is less
    // at once, with no conversion that could wrap.
    if (a.is_number_integer() && b.is_number_integer()) {
        bool an = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        bool bn = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (an != bn) return an ? std::partial_ordering::less : std::partial_ordering::greater;
        if (an) return a.get<std::int64_t>() <=> b.get<std::int64_t>();
        // Neither is negative here, so both fit in uint64, including values above INT64_MAX.
        return a.get<std::uint64_t>() <=> b.get<std::uint64_t>();
    }
    // At least one side is a float, so both are read as doubles and 2 matches 2.0. A NaN gives an
    // unordered result, which is neither less nor equivalent.
    return a.get<double>() <=> b.get<double>();
}

// A list or object on either side is an error even against null, because that test comes first.
// Null against another simple kind is plainly false, while any other mix, such as 1 and "1", is an
// error.
platform::Result<bool> Equal(const Value& a, const Value& b) {
    Kind ka = KindOf(a), kb = KindOf(b);
    if (ka == Kind::Other || kb == Kind::Other) {
        return platform::Fail("non-comparable type " + TypeName(ka == Kind::Other ? a : b));
    }
    if (ka != kb) {
        if (ka == Kind::Nil || kb == Kind::Nil) return false;
        return platform::Fail("incompatible types for comparison");
    }
    switch (ka) {
        case Kind::Nil:
            return true;
        case Kind::Bool:
            return a.Json().get<bool>() == b.Json().get<bool>();
        case Kind::Number:
            return CompareNumbers(a.Json(), b.Json()) == std::partial_ordering::equivalent;
        default:
            return TextOf(a) == TextOf(b);
    }
}

// Only two numbers or two strings have an order; booleans and null are refused. Strings compare
// byte by byte, so "abc" comes before "abd", with no regard to language.
platform::Result<bool> Less(const Value& a, const Value& b) {
    Kind ka = KindOf(a), kb = KindOf(b);
    bool ordered_a = ka == Kind::Number || ka == Kind::String;
    bool ordered_b = kb == Kind::Number || kb == Kind::String;
    if (!ordered_a || !ordered_b) return platform::Fail("invalid type for comparison");
    if (ka != kb) return platform::Fail("incompatible types for comparison");
    if (ka == Kind::Number) return CompareNumbers(a.Json(), b.Json()) == std::partial_ordering::less;
    return TextOf(a) < TextOf(b);
}

// EscaperArg is the text the escaping functions work on: a lone string as it is, else print's.
std::string EscaperArg(std::span<const Value> args) {
    // The lone string skips the joining step and is only copied; two numbers such as 1 and 2 go
    // through AppendSprint and become "1 2".
    if (args.size() == 1 && IsText(args[0])) return std::string(TextOf(args[0]));
    std::string s;
    AppendSprint(s, args);
    return s;
}

}  // namespace

// Names must match exactly, including case. An unknown name gives Builtin::None, which CallBuiltin
// answers with an error.
Builtin FindBuiltin(std::string_view name) {
    for (const auto& e : kBuiltins) {
        if (e.name == name) return e.builtin;
    }
    return Builtin::None;
}

Arity BuiltinArity(Builtin b) {
    for (const auto& e : kBuiltins) {
        if (e.builtin == b) return e.arity;
    }
    // A value without a row, such as None, gets limits that accept any number of arguments.
    return {0, -1};
}

// The argument count must already fit BuiltinArity: args[0] and args[1] are read without a check,
// and a span does not check either. Arguments arrive already evaluated, so `and` and `or`, which
// must be able to skip some, have no case here.
platform::Result<Value> CallBuiltin(Builtin b, std::span<const Value> args) {
    switch (b) {
        case Builtin::Not:
            return Value(json(!Truth(args[0])));
        case Builtin::Len: {
            const Value& v = args[0];
            // Text length is in bytes: "héllo" has length 6.
            if (IsText(v)) return Value(json(static_cast<std::int64_t>(TextOf(v).size())));
            if (v.IsNull()) return platform::Fail("len of nil pointer");
            if (v.Json().is_array() || v.Json().is_object())
                return Value(json(static_cast<std::int64_t>(v.Json().size())));
            return platform::Fail("len of type " + TypeName(v));
        }
        case Builtin::Index:
            return Index(args);
        case Builtin::Slice:
            return Slice(args);
        // True as soon as the first argument equals one of the others. Arguments after a match are
        // not looked at, so one that could not be compared causes an error only if it comes before
        // the match.
        case Builtin::Eq: {
            if (args.size() < 2) return platform::Fail("missing argument for comparison");
            for (const Value& other : args.subspan(1)) {
                auto eq = Equal(args[0], other);
                if (!eq) return std::unexpected(eq.error());
                if (*eq) return Value(json(true));
            }
            return Value(json(false));
        }
        case Builtin::Ne: {
            auto eq = Equal(args[0], args[1]);
            if (!eq) return std::unexpected(eq.error());
            return Value(json(!*eq));
        }
        case Builtin::Lt:
        case Builtin::Ge: {
            auto lt = Less(args[0], args[1]);
            if (!lt) return std::unexpected(lt.error());
            // ge is computed as not less, so Less alone decides both, and its errors are the same
            // for either name.
            return Value(json(b == Builtin::Lt ? *lt : !*lt));
        }
        case Builtin::Le:
        case Builtin::Gt: {
            auto lt = Less(args[0], args[1]);
            if (!lt) return std::unexpected(lt.error());
            auto eq = Equal(args[0], args[1]);
            if (!eq) return std::unexpected(eq.error());
            // le is less or equal, and gt is its opposite: for gt 2 2, less is false and equal is
            // true, so le holds and gt is false.
            bool le = *lt || *eq;
            return Value(json(b == Builtin::Le ? le : !le));
        }
        case Builtin::Print: {
            std::string s;
            AppendSprint(s, args);
            return Value(json(std::move(s)));
        }
        // Unlike print, this puts a space between all arguments, strings too, and ends with a
        // newline: "a" and 1 give "a 1" and a line end.
        case Builtin::Println: {
            std::string s;
            for (size_t i = 0; i < args.size(); ++i) {
                if (i > 0) s += ' ';
                AppendPrint(s, args[i]);
            }
            s += '\n';
            return Value(json(std::move(s)));
        }
        // Only a format that is not text fails the call. An argument that does not suit its verb
        // is reported inside the output, as in %!d(string=x).
        case Builtin::Printf: {
            if (!IsText(args[0]))
                return platform::Fail("wrong type for value; expected string; got " + TypeName(args[0]));
            std::string s;
            AppendSprintf(s, TextOf(args[0]), args.subspan(1));
            return Value(json(std::move(s)));
        }
        case Builtin::Html:
            // The escaping HTML mode gives text and quoted attribute values.
            return Value(json(esc::EscapeHtml(EscaperArg(args))));
        case Builtin::Js:
        case Builtin::Urlquery: {
            std::string in = EscaperArg(args);
            std::string s;
            if (b == Builtin::Js)
                AppendJsEscaped(s, in);
            else
                AppendQueryEscaped(s, in);
            return Value(json(std::move(s)));
        }
        // And, Or and None end up here, along with any value that has no case above.
        default:
            return platform::Fail("not a callable built-in");
    }
}

}  // namespace platform::tmpl
