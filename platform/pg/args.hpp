// Arguments of a statement. Every argument travels as a typed parameter ($1..$n) beside the SQL
// text, never spliced into it. Numbers, truth values, dates and timestamps are sent in binary with
// their type named; text is sent as text of unknown type, so the server reads it as whatever the
// statement needs there (a text column, or e.g. a bigint written in decimal).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/pg/types.hpp"

namespace platform::pg {

// Type identifiers of the built-in types that arguments and results use.
namespace oid {
inline constexpr unsigned kUnknown = 0;
inline constexpr unsigned kBool = 16;
inline constexpr unsigned kBytea = 17;
inline constexpr unsigned kName = 19;
inline constexpr unsigned kInt8 = 20;
inline constexpr unsigned kInt2 = 21;
inline constexpr unsigned kInt4 = 23;
inline constexpr unsigned kText = 25;
inline constexpr unsigned kOid = 26;
inline constexpr unsigned kFloat4 = 700;
inline constexpr unsigned kFloat8 = 701;
inline constexpr unsigned kUnknownLiteral = 705;
inline constexpr unsigned kBpchar = 1042;
inline constexpr unsigned kVarchar = 1043;
inline constexpr unsigned kDate = 1082;
inline constexpr unsigned kTimestamp = 1114;
inline constexpr unsigned kTimestamptz = 1184;
inline constexpr unsigned kNumeric = 1700;
inline constexpr unsigned kVoid = 2278;
}  // namespace oid

// Arg is one bound parameter. It refers to, and does not copy, the text it was made from: build
// arguments in the call that uses them.
class Arg {
public:
    Arg(std::nullptr_t) : type_(oid::kUnknown), null_(true) {}
    Arg(bool v) : type_(oid::kBool), size_(1) { buf_[0] = v ? 1 : 0; }
    Arg(std::int16_t v) : type_(oid::kInt2) { PutBigEndian(static_cast<std::uint16_t>(v), 2); }
    Arg(std::int32_t v) : type_(oid::kInt4) { PutBigEndian(static_cast<std::uint32_t>(v), 4); }
    Arg(std::int64_t v) : type_(oid::kInt8) { PutBigEndian(static_cast<std::uint64_t>(v), 8); }
    Arg(float v);
    Arg(double v);
    Arg(std::string_view v) : type_(oid::kUnknown), text_(v), binary_(false) {}
    Arg(const std::string& v) : Arg(std::string_view(v)) {}
    Arg(const char* v) : Arg(std::string_view(v)) {}
    Arg(const DbDate& v);
    Arg(const DbTimestamp& v);
    template <class T>
    Arg(const std::optional<T>& v) : Arg(v ? Arg(*v) : Arg(nullptr)) {}

    unsigned Type() const { return type_; }
    bool IsNull() const { return null_; }
    bool IsBinary() const { return binary_; }
    // Data is the wire form: a pointer that stays valid while the Arg lives, and its length.
    const char* Data() const { return text_.data() ? text_.data() : buf_; }
    int Size() const { return text_.data() ? static_cast<int>(text_.size()) : size_; }

private:
    void PutBigEndian(std::uint64_t v, int bytes) {
        size_ = bytes;
        for (int i = bytes - 1; i >= 0; --i, v >>= 8) buf_[i] = static_cast<char>(v & 0xff);
    }

    unsigned type_ = oid::kUnknown;
    bool null_ = false;
    char buf_[8] = {};
    int size_ = 0;
    std::string_view text_{};
    bool binary_ = true;
};

// The text forms of array values, sent as one text argument (`$1::text[]`, `$2::int[]`): every
// text element double-quoted with \ and " escaped, so no element can end the array, start another
// or read as NULL.
std::string TextArray(std::span<const std::string> items);
std::string IntArray(std::span<const std::int32_t> items);

}  // namespace platform::pg
