/*
 * Drives the router through Route and RunHandler on hand-built contexts, with no socket or server
 * behind them, and checks the response each context ends up with. The fixture registers two pages
 * whose handlers leave their name in a shared string, so a test can tell which handler ran as well
 * as what was sent. Route either returns an endpoint to run or writes the error answer itself and
 * returns null. Further tests cover failing handlers, the accessors and setters of Context, and a
 * callback that may replace the 404 and 405 answers.
 */
#include "platform/http/detail/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/http/codec.hpp"

namespace platform::http::detail {
namespace {

struct Outcome {
    int status;
    std::string body;
    // Empty when the response has no Allow header.
    std::string allow;
    std::string ran;  // name of the handler that ran, empty when none
};

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        router.Get("/", Named("index"));
        router.Get("/tvshow", Named("tvshow"));
    }

    // The handler copies `name`, since the parameter is gone by the time a request comes in, but
    // reaches `ran` through `this`, so it must not run after the fixture is gone. The body repeats
    // the method the handler saw: HEAD on "/" gives "index HEAD".
    Handler Named(std::string name) {
        return [this, name](Context& ctx) -> platform::Status {
            ran = name;
            return ctx.Send(name + " " + std::string(ctx.Method()));
        };
    }

    // Clears `ran` first, so that a handler run by an earlier call is not reported for a request
    // that reached none.
    Outcome Dispatch(std::string method, std::string target) {
        ran.clear();
        Context ctx(Request{std::move(method), std::move(target), {}, {}});
        // On null, Route has already put the 400, 404 or 405 into the context, and there is no
        // handler to run.
        if (const Endpoint* e = Route(router, ctx)) RunHandler(e->handler, ctx);
        std::string allow;
        for (const auto& [k, v] : ctx.response().headers) {
            if (k == "Allow") allow = v;
        }
        return {ctx.response().status, ctx.response().body, allow, ran};
    }

    Router router;
    // Set by handlers made with Named; a test that registers its own lambda leaves it empty.
    std::string ran;
};

TEST_F(RouterTest, DispatchTable) {
    struct Case {
        std::string method, target;
        int status;
        std::string body, allow, ran;
    };
    // Matching ignores case, trailing slashes and the query, but does not decode escapes:
    // "/tv%73how" would decode to "/tvshow", yet is a 404. The 404 text drops the query and
    // escapes the path for HTML. The method is judged before the path, so FOO on an unknown path
    // is a 400, while a known method gets a 405 only where the path exists.
    const Case cases[] = {
        {"GET", "/", 200, "index GET", "", "index"},
        {"HEAD", "/", 200, "index HEAD", "", "index"},
        {"GET", "/tvshow?ttid=tt1", 200, "tvshow GET", "", "tvshow"},
        {"GET", "/TVSHOW?ttid=tt1", 200, "tvshow GET", "", "tvshow"},
        {"GET", "/tvshow/", 200, "tvshow GET", "", "tvshow"},
        {"GET", "/tvshow//?ttid=1", 200, "tvshow GET", "", "tvshow"},
        {"GET", "//", 200, "index GET", "", "index"},
        {"GET", "/tv%73how", 404, "Cannot GET /tv%73how", "", ""},
        {"GET", "/missing", 404, "Cannot GET /missing", "", ""},
        {"GET", "/a<b>?x=<", 404, "Cannot GET /a&lt;b&gt;", "", ""},
        {"DELETE", "/nowhere", 404, "Cannot DELETE /nowhere", "", ""},
        {"POST", "/", 405, "Method Not Allowed", "GET, HEAD", ""},
        {"PATCH", "/TVShow/", 405, "Method Not Allowed", "GET, HEAD", ""},
        {"FOO", "/", 400, "Invalid http method", "", ""},
        {"get", "/", 400, "Invalid http method", "", ""},
        {"FOO", "/missing", 400, "Invalid http method", "", ""},
    };
    for (const auto& c : cases) {
        const Outcome got = Dispatch(c.method, c.target);
        EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(got.body, c.body) << c.method << " " << c.target;
        EXPECT_EQ(got.allow, c.allow) << c.method << " " << c.target;
        EXPECT_EQ(got.ran, c.ran) << c.method << " " << c.target;
    }
}

// Registers PUT, DELETE, POST and expects POST, PUT, DELETE, so the header does not depend on the
// order in which routes were added. HEAD and GET are absent because "/thing" has no GET handler.
TEST_F(RouterTest, AllowFollowsKnownMethodOrderNotRegistrationOrder) {
    ASSERT_TRUE(router.Add("PUT", "/thing", Named("put")));
    ASSERT_TRUE(router.Add("DELETE", "/thing", Named("delete")));
    ASSERT_TRUE(router.Add("POST", "/thing", Named("post")));
    const Outcome got = Dispatch("GET", "/thing");
    EXPECT_EQ(got.status, 405);
    EXPECT_EQ(got.allow, "POST, PUT, DELETE");
}

// "/TVSHOW/" differs from the fixture's "/tvshow" just in case and a trailing slash, so both
// routes match the request and the earlier one must answer.
TEST_F(RouterTest, FirstMatchingRouteWins) {
    router.Get("/TVSHOW/", Named("second"));
    EXPECT_EQ(Dispatch("GET", "/tvshow").ran, "tvshow");
}

TEST_F(RouterTest, UnknownMethodCannotBeRegistered) {
    EXPECT_FALSE(router.Add("FOO", "/x", Named("x")));
    EXPECT_FALSE(router.Add("get", "/x", Named("x")));
    // The two pages of the fixture count as four handlers, as Get also serves HEAD: 2 x 2 = 4. An
    // unchanged count shows that the refused calls left nothing behind.
    EXPECT_EQ(router.HandlerCount(), 4u);
}

// The handler sets two headers and a body before it fails. The 500 must carry the error text
// alone, or a client would get an error labelled with the headers of a half-made page.
TEST_F(RouterTest, HandlerErrorBecomes500WithItsTextAndDropsWhatWasSet) {
    router.Get("/fail", [](Context& ctx) -> platform::Status {
        ctx.Set("Content-Type", std::string(kTextHTML));
        ctx.Set("X-Partial", "1");
        (void)ctx.Send("<partial page>");
        return platform::Fail("failed to render: render: template index does not exist");
    });
    // Built here rather than through Dispatch, whose Outcome keeps no header but Allow, while this
    // test needs the whole header list.
    Context ctx(Request{"GET", "/fail", {}, {}});
    const Endpoint* e = Route(router, ctx);
    // Stops the test here on null, since the next step dereferences the endpoint.
    ASSERT_NE(e, nullptr);
    RunHandler(e->handler, ctx);
    EXPECT_EQ(ctx.response().status, 500);
    EXPECT_EQ(ctx.response().body, "failed to render: render: template index does not exist");
    EXPECT_TRUE(ctx.response().headers.empty());
}

// RunHandler must catch the exception and use its what() text as the body; otherwise it would
// escape through Dispatch and fail the test.
TEST_F(RouterTest, ThrowingHandlerIsAnswered500) {
    router.Get("/throw", [](Context&) -> platform::Status { throw std::runtime_error("boom"); });
    const Outcome got = Dispatch("GET", "/throw");
    EXPECT_EQ(got.status, 500);
    EXPECT_EQ(got.body, "boom");
}

TEST(ContextTest, SendStatusUsesReasonPhraseOnlyWithoutBody) {
    {
        Context ctx(Request{"GET", "/", {}, {}});
        ASSERT_TRUE(ctx.SendStatus(400));
        EXPECT_EQ(ctx.response().status, 400);
        EXPECT_EQ(ctx.response().body, "Bad Request");
    }
    {
        // A body that is already there wins over the reason phrase, so a handler can send its own
        // text and set the status afterwards.
        Context ctx(Request{"GET", "/", {}, {}});
        ASSERT_TRUE(ctx.Send("custom"));
        ASSERT_TRUE(ctx.SendStatus(500));
        EXPECT_EQ(ctx.response().body, "custom");
    }
}

// Path keeps the case and trailing slash as sent, so the folding seen in routing does not alter
// what a handler reads. Query decodes its value, "tt%30903747" to "tt0903747", while RawQuery
// leaves it encoded. An absent parameter or header reads as an empty string.
TEST(ContextTest, RequestAccessors) {
    Context ctx(Request{"GET", "/TvShow/?ttid=tt%30903747&x=1", {{"X-Token", "abc"}}, "payload"});
    EXPECT_EQ(ctx.Path(), "/TvShow/");
    EXPECT_EQ(ctx.RawQuery(), "ttid=tt%30903747&x=1");
    EXPECT_EQ(ctx.Query("ttid"), "tt0903747");
    EXPECT_EQ(ctx.Query("missing"), "");
    EXPECT_EQ(ctx.Get("x-token"), "abc");
    EXPECT_EQ(ctx.Get("absent"), "");
    EXPECT_EQ(ctx.Body(), "payload");
}

TEST(ContextTest, SetReplacesIgnoringCase) {
    Context ctx(Request{"GET", "/", {}, {}});
    ctx.Set("Content-Type", "a");
    ctx.Set("content-type", "b");
    ASSERT_EQ(ctx.response().headers.size(), 1u);
    EXPECT_EQ(ctx.response().headers[0].second, "b");
}

TEST_F(RouterTest, FrameworkAnswerMayTakeOverTheNotFoundAndMethodAnswers) {
    std::vector<std::pair<int, std::string>> asked;  // status, Allow already set
    // Returning true tells Route to keep what the callback wrote. The callback notes the Allow
    // header before it writes, which shows that Route sets it ahead of the call.
    const FrameworkAnswer page = [&](Context& ctx, int status) {
        std::string allow;
        for (const auto& [k, v] : ctx.response().headers) {
            if (k == "Allow") allow = v;
        }
        asked.emplace_back(status, allow);
        ctx.Status(status).Set("Content-Type", "text/html; charset=utf-8");
        (void)ctx.Send("<p>page " + std::to_string(status) + "</p>");
        return true;
    };
    struct Case {
        std::string method, target;
        int status;
        std::string body;
        std::vector<std::pair<int, std::string>> asked;
    };
    const Case cases[] = {
        {"GET", "/missing", 404, "<p>page 404</p>", {{404, ""}}},
        {"POST", "/tvshow", 405, "<p>page 405</p>", {{405, "GET, HEAD"}}},
        {"FOO", "/missing", 400, "Invalid http method", {}},  // not asked: only 404 and 405
        {"GET", "/tvshow", 200, "tvshow GET", {}},
    };
    for (const auto& c : cases) {
        // The callback appends to the same vector for all rows, so calls from the previous row
        // must go first.
        asked.clear();
        Context ctx(Request{c.method, c.target, {}, {}});
        if (const Endpoint* e = Route(router, ctx, page)) RunHandler(e->handler, ctx);
        EXPECT_EQ(ctx.response().status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(ctx.response().body, c.body) << c.method << " " << c.target;
        EXPECT_EQ(asked, c.asked) << c.method << " " << c.target;
    }
}

// Returning false, throwing and having no callback must end alike: whatever the callback wrote is
// discarded and the plain 404 or 405 stands.
TEST_F(RouterTest, DecliningOrFailingFrameworkAnswerLeavesTheBareAnswer) {
    const FrameworkAnswer declines = [](Context& ctx, int) {
        ctx.Set("X-Tried", "1");
        (void)ctx.Send("half done");
        return false;
    };
    const FrameworkAnswer throws = [](Context& ctx, int) -> bool {
        (void)ctx.Send("half done");
        throw std::runtime_error("boom");
    };
    for (const FrameworkAnswer& answer : {declines, throws, FrameworkAnswer{}}) {
        Context missing(Request{"GET", "/missing", {}, {}});
        EXPECT_EQ(Route(router, missing, answer), nullptr);
        // The same request without a callback gives the headers to compare with, so a leftover
        // X-Tried would show up as a difference.
        Context plain(Request{"GET", "/missing", {}, {}});
        (void)Route(router, plain);
        EXPECT_EQ(missing.response().status, 404);
        EXPECT_EQ(missing.response().body, "Cannot GET /missing");
        EXPECT_EQ(missing.response().headers, plain.response().headers);

        Context wrong(Request{"PUT", "/", {}, {}});
        EXPECT_EQ(Route(router, wrong, answer), nullptr);
        EXPECT_EQ(wrong.response().status, 405);
        EXPECT_EQ(wrong.response().body, "Method Not Allowed");
        // Exactly one header means that X-Tried is gone but Allow, set before the callback ran,
        // has survived the reset. It also guards the index below.
        ASSERT_EQ(wrong.response().headers.size(), 1u);
        EXPECT_EQ(wrong.response().headers[0], Header("Allow", "GET, HEAD"));
    }
}

}  // namespace
}  // namespace platform::http::detail
