// The start-up box printed on standard output once the listening socket is bound: what runs,
// where to open it, and how it is set up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::http::detail {

inline constexpr std::string_view kFrameworkName = "showdial http";
inline constexpr std::string_view kFrameworkVersion = "1.0.0";

struct BannerInfo {
    std::string_view appName;
    std::string_view host;      // bound host, "0.0.0.0" for all interfaces
    std::string_view openHost;  // the host to open it on: 127.0.0.1 when bound on all interfaces
    unsigned short port = 0;
    std::size_t handlers = 0;
    long pid = 0;
};

// StartupBox returns the framed box, one line per row, each ending in "\n".
std::string StartupBox(const BannerInfo& info);

}  // namespace platform::http::detail
