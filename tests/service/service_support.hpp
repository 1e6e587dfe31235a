// What the service's end-to-end tests share: a stored show made through a first sight, and a
// reader of the Prometheus text format.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/fakesite/pages.hpp"
#include "tests/support/server/stack.hpp"

namespace servicetest {

using showdial::testing::MustFetch;
using showdial::testing::Stack;

// StoreShow serves the show on the fake site and asks for it once (its first sight).
inline void StoreShow(Stack& stack, const std::string& ttid, const std::string& title,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    fakesite::Page base;
    base.delay = delay;
    fakesite::ServeShow(stack.site(), fakesite::MakeShow(ttid, title, 1, 3), base);
    if (delay.count() == 0) {
        ASSERT_EQ(MustFetch("GET", "/tvshow?ttid=" + ttid).status, 200);
    }
}

// ParseMetrics reads the text format strictly: every line is a HELP or TYPE comment of a known
// type, or a sample "name{label="value",...} number"; each sample's name belongs to a family
// declared by TYPE before it (histograms add _bucket, _sum and _count). A line that breaks the
// format fails the test. The samples come back keyed by their whole name with labels.
inline std::map<std::string, double> ParseMetrics(const std::string& text) {
    static const std::regex help(R"(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*$)");
    static const std::regex type(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$)");
    static const std::regex sample(
        R"re(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*",?)*\})? ([-+]?([0-9.eE+-]+|Inf|NaN))$)re");
    std::map<std::string, std::string> families;
    std::map<std::string, double> samples;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::smatch m;
        if (std::regex_match(line, m, type)) {
            families[m[1]] = m[2];
            continue;
        }
        if (std::regex_match(line, m, help)) continue;
        if (!std::regex_match(line, m, sample)) {
            ADD_FAILURE() << "not the text format: " << line;
            continue;
        }
        std::string name = m[1];
        for (const char* suffix : {"_bucket", "_sum", "_count"}) {
            const std::string s(suffix);
            if (!families.count(name) && name.size() > s.size() && name.ends_with(s)) {
                name.resize(name.size() - s.size());
            }
        }
        EXPECT_TRUE(families.count(name)) << "a sample before its TYPE: " << line;
        EXPECT_TRUE(name.starts_with("showdial_")) << line;
        const std::string key = line.substr(0, line.rfind(' '));
        samples[key] = std::stod(line.substr(line.rfind(' ') + 1));
    }
    return samples;
}

inline double Sample(const std::map<std::string, double>& samples, const std::string& key) {
    const auto it = samples.find(key);
    return it == samples.end() ? -1 : it->second;
}

}  // namespace servicetest
