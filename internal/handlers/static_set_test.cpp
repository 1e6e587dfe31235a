// The versioned static files over a directory made by the test: names that follow the content,
// immutable answers in gzip when asked, the favicon, and the templates' functions.
#include "internal/handlers/static_set.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "internal/handlers/test_dir.hpp"
#include "tests/support/gunzip/gunzip.hpp"

namespace showdial::handlers {
namespace {

using testdir::Get;
using testdir::Header;
using StaticSetTest = testdir::TempDirTest;

// Maps the set's routes by path, so a test can ask for an address just as a page would.
testdir::RouteMap Routes(const StaticSet& set) { return testdir::ByPath(set.Routes()); }

TEST_F(StaticSetTest, VersionedNamesFollowTheContentAndAnswerImmutableInGzip) {
    // 4000 equal bytes shrink well, so the gzip form is kept. A text of a few bytes would grow, be
    // stored without one, and fail the encoding checks below.
    const std::string css(4000, 'a');
    Write("app.css", css);
    const auto set = StaticSet::Load(dir_);
    const std::string address = set->Address("app.css");
    // The middle part must be exactly ten hex digits, the shortened hash that Add puts before the
    // extension.
    EXPECT_TRUE(std::regex_match(address, std::regex(R"(/static/app\.[0-9a-f]{10}\.css)"))) << address;
    // A file not there keeps its plain address and gets no versioned route.
    EXPECT_EQ(set->Address("show.js"), "/static/show.js");
    EXPECT_EQ(set->Find("show.js"), nullptr);

    auto routes = Routes(*set);
    const auto plain = Get(routes, address);
    EXPECT_EQ(plain->response().body, css);
    EXPECT_EQ(Header(*plain, "Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(Header(*plain, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(Header(*plain, "Vary"), "Accept-Encoding");
    EXPECT_EQ(Header(*plain, "Content-Encoding"), "");
    // The header is a list with gzip second, so it has to be parsed and not compared as a whole.
    const auto gz = Get(routes, address, {{"Accept-Encoding", "br, gzip"}});
    EXPECT_EQ(Header(*gz, "Content-Encoding"), "gzip");
    EXPECT_LT(gz->response().body.size(), css.size());
    EXPECT_EQ(testing::Gunzip(gz->response().body), css);
    // Both forms share one address. Equal tags would let a cache take one form's bytes for the
    // other's.
    EXPECT_NE(Header(*gz, "ETag"), Header(*plain, "ETag"));
    // Revalidation repeats Accept-Encoding, because the tag is checked against the form this
    // request would receive.
    const auto again = Get(routes, address, {{"Accept-Encoding", "gzip"}, {"If-None-Match", Header(*gz, "ETag")}});
    EXPECT_EQ(again->response().status, 304);
    EXPECT_TRUE(again->response().body.empty());

    // One more byte changes the hash, so a set loaded now gives another address, while the routes
    // made earlier hold on to the first set's files.
    Write("app.css", css + "b");
    EXPECT_NE(StaticSet::Load(dir_)->Address("app.css"), address);
    // Loaded once: the set made before the change keeps its bytes.
    EXPECT_EQ(Get(routes, address)->response().body, css);
}

TEST_F(StaticSetTest, TheFaviconAndTheGeneratedFiles) {
    // The directory is empty, so what this set holds was generated and not read from a file.
    const auto set = StaticSet::Load(dir_);
    auto routes = Routes(*set);
    const auto ico = Get(routes, "/favicon.ico");
    EXPECT_EQ(ico->response().status, 200);
    EXPECT_EQ(Header(*ico, "Content-Type"), "image/x-icon");
    // The length is given because the literal contains zero bytes; without it the string would end
    // at the first one and be empty.
    EXPECT_EQ(ico->response().body.substr(0, 4), std::string("\0\0\1\0", 4));
    EXPECT_EQ(Header(*ico, "Cache-Control"), "public, max-age=86400");
    for (const char* name : {"palette.css", "icon.png", "favicon.ico"}) {
        ASSERT_NE(set->Find(name), nullptr) << name;
        // The favicon is reachable in two ways: at its versioned address, checked here, and at the
        // fixed path above with its one-day lifetime.
        EXPECT_EQ(Get(routes, set->Address(name))->response().status, 200) << name;
    }
    // A PNG does not shrink under gzip: it goes out as it is.
    const auto png = Get(routes, set->Address("icon.png"), {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(Header(*png, "Content-Encoding"), "");
    // The PNG signature has one byte before its letters, so the comparison starts at index 1.
    EXPECT_EQ(png->response().body.substr(1, 3), "PNG");
}

TEST_F(StaticSetTest, TheTemplatesFunctions) {
    Write("app.css", "a{}");
    const auto set = StaticSet::Load(dir_);
    const auto funcs = PageFuncs(set, std::make_shared<const std::string>("https://sd.example"));
    using platform::tmpl::Value;
    // The span passed to the functions only points at this value, so it has to outlive the calls.
    const Value name(nlohmann::json("app.css"));
    auto address = funcs.at("static")(std::span<const Value>(&name, 1));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->Json(), set->Address("app.css"));
    auto site = funcs.at("site")({});
    ASSERT_TRUE(site);
    EXPECT_EQ(site->Json(), "https://sd.example");
    // Wrong argument counts must come back as failed results: static needs exactly one argument,
    // site takes none.
    EXPECT_FALSE(funcs.at("static")({}));
    EXPECT_FALSE(funcs.at("site")(std::span<const Value>(&name, 1)));
}

}  // namespace
}  // namespace showdial::handlers
