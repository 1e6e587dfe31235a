// The values a template works with: a JSON value (object, array, string, number, bool, null) or a
// trusted-HTML text that only registered functions produce (the view engine's `embed` returns the
// rendered view this way, so the escaper inserts it unchanged in HTML text).
//
// A Value never copies the JSON it walks: a field of the data is a pointer into the caller's data,
// and a part of a value made during execution keeps that value alive through a shared owner. Small
// scalars made during execution (bools, numbers, null) live inline without allocation.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace platform::tmpl {

struct TrustedHtml {
    std::string html;
};

class Value {
public:
    // A null value; also what a missing key evaluates to.
    Value() = default;
    // An owned JSON value.
    Value(nlohmann::json j);  // NOLINT(google-explicit-constructor): values flow like JSON.
    Value(TrustedHtml h);     // NOLINT(google-explicit-constructor)
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() = default;

    // Ref borrows `j`; the caller keeps it alive for as long as the value is used (the data passed
    // to an execution lives through the execution).
    static Value Ref(const nlohmann::json& j);
    // Part returns `part`, which must lie inside this value's JSON, sharing this value's owner.
    Value Part(const nlohmann::json& part) const;

    bool IsHtml() const { return html_ != nullptr; }
    // The trusted text; only valid when IsHtml().
    const std::string& Html() const { return html_->html; }
    // The JSON value; a trusted-HTML value reads as JSON null here.
    const nlohmann::json& Json() const { return ref_ != nullptr ? *ref_ : inline_ ? *inline_ : Null(); }
    bool IsNull() const { return !IsHtml() && Json().is_null(); }

private:
    const nlohmann::json* ref_ = nullptr;  // null: the value is inline_
    static const nlohmann::json& Null();
    // Scalars made during execution. Optional, so that the many values that only point into data
    // never construct or destroy a JSON value.
    std::optional<nlohmann::json> inline_;
    std::shared_ptr<const void> owner_;  // keeps *ref_ or *html_ alive when they were made here
    const TrustedHtml* html_ = nullptr;
};

// Truth as the language defines it: false, 0, "", null, an empty list or object are false;
// trusted HTML is true when not empty.
bool Truth(const Value& v);

// AppendPrint writes a value the way print and actions show it: strings bare, integers as
// integers, floats as the shortest decimal that reads back as the same double (exponent form only
// below 1e-4 or from 1e21), lists as "[a b]", objects as "map[k:v k:v]", null as "<nil>".
void AppendPrint(std::string& out, const Value& v);
void AppendPrint(std::string& out, const nlohmann::json& j);
// AppendNumber writes a JSON number as AppendPrint does.
void AppendNumber(std::string& out, const nlohmann::json& number);
// AppendFloat writes the shortest decimal that reads back as `d`, in exponent form when the
// decimal exponent is below -4 or at least `exponent_from` (21 for print, 6 for printf's %g).
void AppendFloat(std::string& out, double d, int exponent_from = 21);
// PrintText is AppendPrint into a fresh string.
std::string PrintText(const Value& v);

}  // namespace platform::tmpl
