#include "basekit/app/env_file.hpp"

#include <cstdlib>
#include <string>

#include "platform/fs/read_file.hpp"
#include "platform/unicode/unicode.hpp"

namespace basekit::app {
namespace {

// A line and its LF must fit in this many bytes.
constexpr size_t kMaxLineWithFeed = 65536;

void ApplyLine(std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(platform::unicode::TrimSpace(line.substr(0, eq)));
    std::string value(platform::unicode::TrimSpace(line.substr(eq + 1)));
    // The environment cannot hold an empty name or a NUL byte; such lines are passed over.
    if (name.empty() || name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return;
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

platform::Status loadEnvFile(std::string_view envDirectory) {
    const std::string path(envDirectory);
    auto text = platform::fs::ReadFile(path);
    if (!text) return std::unexpected(text.error());
    // Lines are applied in order up to a line too long, so the ones before it still count.
    std::string_view rest = *text;
    for (std::size_t lineNumber = 1; !rest.empty(); ++lineNumber) {
        const std::size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        if (line.size() >= kMaxLineWithFeed) {
            return platform::Fail(platform::Code::invalid, "read " + path + ": line " + std::to_string(lineNumber) +
                                                               " is too long (more than 65535 bytes)");
        }
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ApplyLine(line);
    }
    return {};
}

}  // namespace basekit::app
