// Values, truth and printing. Printing follows what users of the language expect from its Go
// origin (%v): "[a b]" for lists, "map[k:v]" for objects, "<nil>" for null inside them.
#include "platform/tmpl/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace platform::tmpl {

// Stores template values and turns them into truth and text. Null needs no storage and numbers and
// booleans sit inline, while strings, lists, objects and trusted HTML live in a shared block that
// owner_ keeps alive and ref_ or html_ points into. Copies and parts share that owner, so a piece
// can outlive the value it came from; Ref borrows instead. Printing goes from PrintText through
// AppendPrint, which recurses into containers and hands numbers to AppendNumber and AppendFloat.
Value::Value(nlohmann::json j) {
    if (j.is_null()) return;
    if (j.is_primitive() && !j.is_string()) {
        inline_.emplace(std::move(j));
        return;
    }
    auto owned = std::make_shared<const nlohmann::json>(std::move(j));
    ref_ = owned.get();
    owner_ = std::move(owned);
}

const nlohmann::json& Value::Null() {
    static const nlohmann::json null;
    return null;
}

Value::Value(TrustedHtml h) {
    auto owned = std::make_shared<const TrustedHtml>(std::move(h));
    html_ = owned.get();
    owner_ = std::move(owned);
}

// ref_ never points at inline_, so member-wise copies stay valid.
Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;

// Borrows without owning: j must outlive this value and its copies and parts.
Value Value::Ref(const nlohmann::json& j) {
    Value v;
    v.ref_ = &j;
    return v;
}

// The part must lie inside the JSON this value refers to. Sharing owner_ keeps the whole block
// alive for one piece of it, such as a string taken from an object. If this value is itself
// borrowed, owner_ is empty and the part is borrowed too.
Value Value::Part(const nlohmann::json& part) const {
    Value v;
    v.ref_ = &part;
    v.owner_ = owner_;
    return v;
}

bool Truth(const Value& v) {
    if (v.IsHtml()) return !v.Html().empty();
    const auto& j = v.Json();
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return false;
        case nlohmann::json::value_t::boolean:
            return j.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return j.get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return j.get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float:
            // NaN compares unequal to zero and so counts as true; -0.0 counts as false.
            return j.get<double>() != 0.0;
        case nlohmann::json::value_t::string:
            return !j.get_ref<const std::string&>().empty();
        default:
            // [] and {} are false. Binary values get here as well, and json::empty() is true only
            // for null and empty containers, so binary is true even without bytes.
            return !j.empty();
    }
}

// Writes the shortest digits that read back as d, and picks the notation by decimal exponent:
// fixed from -4 up to but not including exponent_from, scientific outside. With exponent_from 21,
// 0.0001 stays fixed, 0.00001 becomes "1e-05" and 1e21 becomes "1e+21".
void AppendFloat(std::string& out, double d, int exponent_from) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, sci.ptr - buf);
    size_t e = s.find('e');
    int exponent = 0;
    // from_chars rejects a leading plus, so the sign is skipped and applied afterwards. For
    // "1.5e-07" e is 3, the digits start at index 5 and give 7, and the minus at index 4 makes it
    // -7.
    std::from_chars(s.data() + e + 2, s.data() + s.size(), exponent);
    if (s[e + 1] == '-') exponent = -exponent;
    if (d != 0 && (exponent < -4 || exponent >= exponent_from)) {
        // to_chars writes "1.5e-07" and "1e+21": the exponent already has a sign and two digits.
        out.append(s);
        return;
    }
    auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, fixed.ptr);
}

void AppendNumber(std::string& out, const nlohmann::json& number) {
    char buf[32];
    // Unsigned has to be tested first, because is_number_integer is also true for unsigned
    // numbers. Values above the int64 maximum would otherwise come out negative.
    if (number.is_number_unsigned()) {
        auto r = std::to_chars(buf, buf + sizeof buf, number.get<std::uint64_t>());
        out.append(buf, r.ptr);
    } else if (number.is_number_integer()) {
        auto r = std::to_chars(buf, buf + sizeof buf, number.get<std::int64_t>());
        out.append(buf, r.ptr);
    } else {
        AppendFloat(out, number.get<double>());
    }
}

// Strings are written without quotes at any depth, and keys follow the object's sorted order:
// {"b":[1,null],"a":"x"} prints as map[a:x b:[1 <nil>]].
void AppendPrint(std::string& out, const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            out += "<nil>";
            break;
        case nlohmann::json::value_t::boolean:
            out += j.get<bool>() ? "true" : "false";
            break;
        case nlohmann::json::value_t::string:
            out += j.get_ref<const std::string&>();
            break;
        case nlohmann::json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : j) {
                if (!first) out += ' ';
                first = false;
                AppendPrint(out, e);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::object: {
            out += "map[";
            bool first = true;
            for (const auto& [k, e] : j.items()) {
                if (!first) out += ' ';
                first = false;
                out += k;
                out += ':';
                AppendPrint(out, e);
            }
            out += ']';
            break;
        }
        case nlohmann::json::value_t::binary:
            out += "[binary]";
            break;
        // A discarded value, which the JSON library uses for a failed parse without exceptions,
        // prints nothing.
        case nlohmann::json::value_t::discarded:
            break;
        default:
            AppendNumber(out, j);
            break;
    }
}

void AppendPrint(std::string& out, const Value& v) {
    if (v.IsHtml()) {
        // Trusted HTML is copied as it stands; no escaping happens at this level.
        out += v.Html();
    } else {
        AppendPrint(out, v.Json());
    }
}

std::string PrintText(const Value& v) {
    std::string out;
    AppendPrint(out, v);
    return out;
}

}  // namespace platform::tmpl
