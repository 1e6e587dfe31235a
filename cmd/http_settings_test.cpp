/*
 * Feeds WithHTTPSettings from a map instead of the process environment, so cases cannot affect one
 * another. Each case starts from a default Config and states all four resulting values, which
 * shows both that a valid setting is applied and that the others stay put.
 */
#include "cmd/http_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace showdial {
namespace {

using namespace std::chrono_literals;

TEST(HTTPSettings, ReadAppliedOrLeftAtTheDefault) {
    struct Case {
        std::map<std::string, std::string> settings;
        std::chrono::nanoseconds head, idle, write;
        std::size_t perClient;
    };
    // The first row, with no settings, pins the server's defaults; a change to them in the server
    // must be repeated in these rows.
    const Case cases[] = {
        {{}, 10s, 60s, 30s, 256},
        {{{"HTTP_HEAD_TIMEOUT", "2s"},
          {"HTTP_IDLE_TIMEOUT", "1m30s"},
          {"HTTP_WRITE_TIMEOUT", "500ms"},
          {"HTTP_MAX_CONNS_PER_CLIENT", "0"}},
         2s,
         90s,
         500ms,
         0},
        {{{"HTTP_MAX_CONNS_PER_CLIENT", "1000"}}, 10s, 60s, 30s, 1000},
        // Invalid values keep the default: no unit, zero, negative, not a number, empty.
        {{{"HTTP_HEAD_TIMEOUT", "5"},
          {"HTTP_IDLE_TIMEOUT", "0s"},
          {"HTTP_WRITE_TIMEOUT", "-1s"},
          {"HTTP_MAX_CONNS_PER_CLIENT", "many"}},
         10s,
         60s,
         30s,
         256},
        {{{"HTTP_HEAD_TIMEOUT", ""}, {"HTTP_MAX_CONNS_PER_CLIENT", "-3"}}, 10s, 60s, 30s, 256},
    };
    for (const auto& c : cases) {
        // A missing key gives nullptr, while an empty value gives "", so both forms of "not set"
        // are exercised. The returned pointers stay valid because the case outlives the call.
        const auto config = WithHTTPSettings({}, [&](const char* name) -> const char* {
            const auto it = c.settings.find(name);
            return it == c.settings.end() ? nullptr : it->second.c_str();
        });
        const std::string what = ::testing::PrintToString(c.settings);
        EXPECT_EQ(config.headTimeout, c.head) << what;
        EXPECT_EQ(config.idleTimeout, c.idle) << what;
        EXPECT_EQ(config.writeTimeout, c.write) << what;
        EXPECT_EQ(config.maxConnsPerClient, c.perClient) << what;
    }
}

}  // namespace
}  // namespace showdial
