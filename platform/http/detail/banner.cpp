// The start-up box: see banner.hpp.
#include "platform/http/detail/banner.hpp"

#include <vector>

namespace platform::http::detail {
namespace {

// The two-column rows fix this width: 1 + 22 + 2 + 22 + 2 = 49.
constexpr std::size_t kInner = 49;  // characters between the two side borders

// The unit is a string because a box-drawing character takes several bytes in UTF-8.
std::string Repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(unit);
    return out;
}

std::string Centered(std::string_view text) {
    // Text is measured in bytes and cut at kInner. When the spare space is odd, the extra blank
    // goes right: 10 characters leave 39, split 19 and 20.
    const std::size_t width = text.size() < kInner ? text.size() : kInner;
    const std::size_t left = (kInner - width) / 2;
    return std::string(left, ' ') + std::string(text.substr(0, width)) + std::string(kInner - width - left, ' ');
}

// Dotted writes "Label ....... value" in exactly `width` characters.
std::string Dotted(std::string_view label, std::string_view value, std::size_t width) {
    std::string out(label);
    out.push_back(' ');
    // Counts the label, both spaces and the value: "Handlers" with "12" uses 12 of 22, leaving 10
    // dots. The test below keeps the subtraction from wrapping when they do not fit, and then no
    // dots are written.
    const std::size_t used = out.size() + 1 + value.size();
    out += used < width ? std::string(width - used, '.') : std::string();
    out.push_back(' ');
    out.append(value);
    return out;
}

}  // namespace

std::string StartupBox(const BannerInfo& info) {
    const std::string port = std::to_string(info.port);
    // Rows carry no borders; each has to fill kInner columns for the right-hand border to line up.
    std::vector<std::string> rows{
        Centered(info.appName),
        Centered(std::string(kFrameworkName) + " v" + std::string(kFrameworkVersion)),
        Centered("http://" + std::string(info.openHost.empty() ? "127.0.0.1" : info.openHost) + ":" + port),
        Centered("(bound on host " + std::string(info.host) + " and port " + port + ")"),
        std::string(kInner, ' '),
        " " + Dotted("Handlers", std::to_string(info.handlers), 22) + "  " + Dotted("Processes", "1", 22) + "  ",
        " " + Dotted("Prefork", "Disabled", 22) + "  " + Dotted("PID", std::to_string(info.pid), 22) + "  ",
    };
    std::string out = " \u250c" + Repeat("\u2500", kInner) + "\u2510\n";
    for (const auto& row : rows) out += " \u2502" + row + "\u2502\n";
    out += " \u2514" + Repeat("\u2500", kInner) + "\u2518\n";
    return out;
}

}  // namespace platform::http::detail
