// The index page in a real browser: headless Chromium driven over its DevTools pipe. The page's
// script must reduce a pasted IMDb address to the title id before the form is sent.
#include "tests/support/browser/browser.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/http/e2e_support.hpp"

namespace showdial::testing {
namespace {

using sdtest::Browser;

// The value of the search field as the form is sent, after typing `typed` and submitting. A submit
// listener added after the page's own sees the value the page's script left and stops navigation.
constexpr const char* kSubmitScript = R"JS(
(() => {
  const form = document.getElementById("ix-form");
  const input = document.getElementById("q");
  let sent = null;
  form.addEventListener("submit", (e) => { sent = input.value; e.preventDefault(); });
  input.value = TYPED;
  form.requestSubmit();
  return sent;
})()
)JS";

TEST(BrowserTest, PastedAddressIsReducedToTheTitleId) {
    auto server = MustStart();
    ASSERT_TRUE(server);
    Browser browser;
    ASSERT_TRUE(browser.ok());
    try {
        const auto target = browser.Call("Target.createTarget", {{"url", "http://127.0.0.1:8080/"}});
        const auto attached =
            browser.Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
        const std::string session = attached["sessionId"];
        auto evaluate = [&](const std::string& expression) {
            return browser.Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
        };
        bool loaded = false;
        for (int i = 0; i < 600 && !loaded; ++i) {
            const auto r = evaluate("document.readyState === 'complete' && !!document.getElementById('ix-form')");
            loaded = r["result"].value("value", false);
            if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(loaded) << "the index page did not load";
        EXPECT_EQ(evaluate("document.title")["result"]["value"], "Showdial");
        // The page's style sheets, all the server's own files, apply under its Content-Security-Policy
        // (a blocked sheet has no rules); the script's cases below show the same for its script.
        EXPECT_EQ(evaluate("document.querySelectorAll('style').length === 0 && document.styleSheets.length > 0 && "
                           "[...document.styleSheets].every(s => s.cssRules.length > 0)")["result"]["value"],
                  true);

        struct Case {
            std::string typed, sent;
        };
        const Case cases[] = {
            {"https://www.imdb.com/title/tt0903747/?ref_=nv_sr_srsg_0", "tt0903747"},
            {"  imdb.com/title/tt11280740/episodes/?season=2 ", "tt11280740"},
            {"https://m.imdb.com/title/tt0306414/", "tt0306414"},
            {"tt0944947", "tt0944947"},
            {"  tt0386676  ", "tt0386676"},
            {" not an id ", "not an id"},
        };
        for (const auto& c : cases) {
            std::string script = kSubmitScript;
            script.replace(script.find("TYPED"), 5, nlohmann::json(c.typed).dump());
            const auto r = evaluate(script);
            EXPECT_EQ(r["result"]["value"], c.sent) << c.typed << " -> " << r.dump();
        }
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

}  // namespace
}  // namespace showdial::testing
