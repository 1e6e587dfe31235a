// HAProxy for the arrangement test: the Debian package's binary run in the foreground over
// deploy/haproxy.cfg, with the addresses in its environment. It dies with the test process and is
// killed when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"

namespace scaletest {

inline constexpr const char* kHaproxyBinary = "/usr/sbin/haproxy";

class Haproxy {
public:
    static platform::Result<std::unique_ptr<Haproxy>> Start(
        const std::filesystem::path& config, const std::vector<std::pair<std::string, std::string>>& env);
    ~Haproxy();
    Haproxy(const Haproxy&) = delete;
    Haproxy& operator=(const Haproxy&) = delete;
    std::string Log() const;

private:
    Haproxy() = default;
    pid_t pid_ = -1;
    std::filesystem::path dir_;
};

// FreePort is a port on 127.0.0.1 that nothing listens on at the moment of asking.
unsigned short FreePort();

}  // namespace scaletest
