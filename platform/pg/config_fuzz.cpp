// Fuzzes the data source readers with any text: they must not crash, and an error about a text
// that holds a password must never repeat it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/pg/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kSecret = "Zq9secretZq9";
    // The same input as a keyword list and as the query of a URL, each behind a known password.
    const std::string forms[] = {
        std::string(text),
        "password=" + std::string(kSecret) + " " + std::string(text),
        "postgres://u:" + std::string(kSecret) + "@" + std::string(text),
    };
    for (const std::string& ds : forms) {
        auto parsed = platform::pg::ParsePoolConfig(ds);
        // A pool setting's own value is quoted in its error; only the password must never be.
        const bool secretInInput = text.find(kSecret) != std::string_view::npos;
        if (!parsed && !secretInInput && parsed.error().message.find(kSecret) != std::string::npos) std::abort();
        if (parsed) {
            for (const auto& [k, v] : parsed->conn) {
                if (k.starts_with("pool_")) std::abort();  // pool settings never reach libpq
            }
            if (parsed->MaxConns < 1) std::abort();
        }
    }
    return 0;
}
