#include "tests/support/gunzip/gunzip.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>

namespace showdial::testing {

std::string Gunzip(std::string_view body) {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    const std::unique_ptr<libdeflate_decompressor, Free> d(libdeflate_alloc_decompressor());
    // The inflated size is not known beforehand: start generous and grow on demand.
    std::string out(body.size() * 20 + 4096, '\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::size_t n = 0;
        const auto result = libdeflate_gzip_decompress(d.get(), body.data(), body.size(), out.data(), out.size(), &n);
        if (result == LIBDEFLATE_SUCCESS) {
            out.resize(n);
            return out;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) break;
        out.resize(out.size() * 4);
    }
    ADD_FAILURE() << "the body does not inflate as gzip (" << body.size() << " bytes)";
    return {};
}

}  // namespace showdial::testing
