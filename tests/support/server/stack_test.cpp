// The stack's environment: the server sees what the stack and the test set over the few basics,
// and nothing else of the environment the tests run in, however it was exported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/server/stack.hpp"

namespace showdial::testing {
namespace {

// EnvironmentOf reads a running process's environment from /proc.
std::map<std::string, std::string> EnvironmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::map<std::string, std::string> env;
    for (std::string entry; std::getline(in, entry, '\0');) {
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    return env;
}

TEST(Stack, TheServerSeesOnlyTheBasicsTheStacksSettingsAndTheTestsNotTheCallersEnvironment) {
    // What a developer's shell might have exported; none of it may reach the server.
    const std::map<std::string, std::string> exported = {
        {"DATASETS_EVERY", "1s"}, {"CRAWL_MAX_TIME", "1ms"}, {"CRAWL_MAX_SEASONS", "1"}, {"REFRESH_AFTER", "1s"},
        {"EPISODE_SOURCES", "datasets"}, {"NO_PROXY", "*"}, {"HTTPS_PROXY", "http://127.0.0.1:9"},
        {"SD_STACK_TEST_MARKER", "leaked"}};
    for (const auto& [name, value] : exported) ASSERT_EQ(::setenv(name.c_str(), value.c_str(), 1), 0);
    ASSERT_EQ(::setenv("LANG", "C.UTF-8", 1), 0);

    auto stack = Stack::Start({.settings = {{"EPISODE_SOURCES", "pages"}, {"TITLE_SELECTOR", "h1.title"}}});
    for (const auto& [name, value] : exported) ::unsetenv(name.c_str());
    ASSERT_TRUE(stack) << stack.error().message;
    const auto env = EnvironmentOf((*stack)->Pid());
    ASSERT_FALSE(env.empty()) << "cannot read the server's environment";

    for (const auto& [name, value] : exported) {
        if (name == "EPISODE_SOURCES") continue;
        EXPECT_EQ(env.count(name), 0u) << name << "=" << env.at(name) << " reached the server";
    }
    // The test's settings, one of them over the stack's own selector, each set once.
    EXPECT_EQ(env.at("EPISODE_SOURCES"), "pages");
    EXPECT_EQ(env.at("TITLE_SELECTOR"), "h1.title");
    EXPECT_EQ(env.at("LANG"), "C.UTF-8");
    EXPECT_EQ(env.at("PATH"), std::getenv("PATH"));
    EXPECT_EQ(env.at("HTTP_PROXY"), (*stack)->site().ProxyUrl());
    EXPECT_EQ(env.at("MIGRATE"), "true");
    EXPECT_NE(env.at("DATASOURCE").find("/" + (*stack)->db() + "?"), std::string::npos) << env.at("DATASOURCE");

    // Every other name is one the stack sets; the list is the whole of what the server may see.
    const std::set<std::string> known = {
        "PATH", "HOME", "LANG", "LANGUAGE", "LC_ALL", "TZ", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
        "LSAN_OPTIONS", "MSAN_OPTIONS", "LLVM_SYMBOLIZER_PATH", "DRIVERNAME", "DATASOURCE", "MIGRATE", "HTTP_PROXY",
        "http_proxy", "EPISODE_SOURCES", "VISIT_URL", "IMDB_EPISODES_URL", "TITLE_SELECTOR", "SEASON_SELECTOR",
        "EPISODE_CARD_SELECTOR", "SEASON_EPISODE_AND_TITLE_SELECTOR", "RELEASED_DATE_SELECTOR", "PLOT_SELECTOR",
        "STAR_RATING_SELECTOR", "VOTE_COUNT_SELECTOR"};
    for (const auto& [name, value] : env) EXPECT_EQ(known.count(name), 1u) << name << "=" << value;

    // The server came up and answers on those settings alone.
    EXPECT_EQ(MustFetch("GET", "/").status, 200);
}

}  // namespace
}  // namespace showdial::testing
