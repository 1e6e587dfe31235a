// The policy of the server's pages allows no inline block, even one that reaches a page: the
// pages keep their scripts and styles in /static, so a <script> or <style> in an answer can only
// be a fault (a template edited wrongly, or text that escaped its escaping), and it must stay
// blocked in the browser rather than be allowed by its hash. The server here renders views with
// such blocks written into the front page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/server/stack.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InlinePolicy, AnInlineScriptOrStyleInAPageIsNotAllowedByTheContentSecurityPolicy) {
    const fs::path views = fs::temp_directory_path() / ("sd-inline-views-" + std::to_string(::getpid()));
    fs::remove_all(views);
    fs::copy(SD_SOURCE_DIR "/views", views, fs::copy_options::recursive);
    std::ofstream(views / "index.html", std::ios::app)
        << "\n<script>document.title = 'run';</script><style>body{color:red}</style>\n";

    auto server = showdial::testing::Stack::Start({.views = views});
    fs::remove_all(views);
    ASSERT_TRUE(server) << server.error().message;

    auto r = showdial::testing::Fetch("GET", "/", "Accept: text/html\r\n");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_NE(r->body.find("<script>document.title = 'run';</script>"), std::string::npos);
    const std::string policy = r->Header("Content-Security-Policy").value_or("");
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src 'self';"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("'sha256-"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
}

}  // namespace
