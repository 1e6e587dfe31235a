// Fuzz target for the body conversion and URL parsing: any bytes in any of a few charsets must
// convert or fail cleanly, and what converts must be valid UTF-8 where iconv guarantees it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/crawl/charset.hpp"
#include "platform/crawl/url.hpp"

namespace {

bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view kCharsets[] = {"windows-1252", "iso-8859-1", "koi8-r", "shift_jis",
                                                     "utf-16",       "gb18030",    "x-bogus"};
    std::string_view charset = kCharsets[data[0] % std::size(kCharsets)];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (auto converted = platform::crawl::ToUtf8(body, charset)) {
        if (!ValidUtf8(*converted)) std::abort();
    }
    (void)platform::crawl::CharsetOf(body);
    (void)platform::crawl::ParseUrl(body);
    (void)platform::crawl::EscapePathSegment(body);
    return 0;
}
