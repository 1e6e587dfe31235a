#include "platform/pg/args.hpp"

#include <bit>
#include <limits>

#include "platform/pg/detail/wire.hpp"

namespace platform::pg {

Arg::Arg(float v) : type_(oid::kFloat4) { PutBigEndian(std::bit_cast<std::uint32_t>(v), 4); }

Arg::Arg(double v) : type_(oid::kFloat8) { PutBigEndian(std::bit_cast<std::uint64_t>(v), 8); }

Arg::Arg(const DbDate& v) : type_(oid::kDate), null_(!v.Valid) {
    if (null_) return;
    PutBigEndian(static_cast<std::uint32_t>(wire::EncodeDate(v)), 4);
}

Arg::Arg(const DbTimestamp& v) : type_(oid::kTimestamp), null_(!v.Valid) {
    if (null_) return;
    PutBigEndian(static_cast<std::uint64_t>(wire::EncodeTimestamp(v)), 8);
}

std::string TextArray(std::span<const std::string> items) {
    std::string out = "{";
    for (const std::string& item : items) {
        if (out.size() > 1) out.push_back(',');
        out.push_back('"');
        for (char c : item) {
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out.push_back('}');
    return out;
}

std::string IntArray(std::span<const std::int32_t> items) {
    std::string out = "{";
    for (std::int32_t n : items) {
        if (out.size() > 1) out.push_back(',');
        out += std::to_string(n);
    }
    out.push_back('}');
    return out;
}

}  // namespace platform::pg
