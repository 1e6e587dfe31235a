// Fixed-size replacement slots for the escapers' fast paths. Pages carry long values (a show's
// episode list) with a quote every few bytes; sizing the result first and then copying every
// byte's slot whole, without a branch per byte, is several times faster than appending
// replacement by replacement. Internal to the escaping functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::tmpl::esc {

struct Slot {
    char bytes[8];
    std::uint8_t size;
};

// SlotsOf builds the slot of each byte from its replacement in `rep` (at most eight bytes; empty
// where the byte stands for itself).
template <std::size_t N, class Text>
constexpr std::array<Slot, N> SlotsOf(const std::array<Text, N>& rep) {
    std::array<Slot, N> t{};
    for (std::size_t c = 0; c < N; ++c) {
        if (rep[c].empty()) {
            t[c].bytes[0] = static_cast<char>(c);
            t[c].size = 1;
        } else {
            for (std::size_t k = 0; k < rep[c].size(); ++k) t[c].bytes[k] = rep[c][k];
            t[c].size = static_cast<std::uint8_t>(rep[c].size());
        }
    }
    return t;
}

// WriteSlots writes the slot of each byte of `s` (every byte below the size of `slots`) at `p` and
// returns the end of what it wrote. The buffer needs sizeof(Slot::bytes) bytes of room past that
// end, since each slot is copied whole.
template <std::size_t N>
char* WriteSlots(char* p, std::string_view s, const std::array<Slot, N>& slots) {
    for (char c : s) {
        const Slot& slot = slots[static_cast<unsigned char>(c)];
        std::memcpy(p, slot.bytes, sizeof slot.bytes);
        p += slot.size;
    }
    return p;
}

}  // namespace platform::tmpl::esc
