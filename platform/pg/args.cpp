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

}  // namespace platform::pg
