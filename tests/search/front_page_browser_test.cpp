// The front page in headless Chromium: typing a name lists suggestions from the datasets, the
// arrow keys pick one and Enter opens that show; with script switched off the form still reaches
// the search page; a pasted IMDb address leads to the show with script and without.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/search/search_fixture.hpp"
#include "tests/support/browser/browser.hpp"

namespace searchtest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kBase = "http://127.0.0.1:8080";

// Shifts six bits per character into buffer and takes a byte out once eight are there; characters
// outside the alphabet, the '=' padding among them, are skipped. For "TWFu", T and W are 19 and
// 22, making 1238 in 12 bits; 1238 >> 4 is 77, 'M', and the 4 bits left over begin the next byte.
std::string Base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    int bits = 0, buffer = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already written out stay in buffer above this byte, and the mask drops them.
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

// The 2 and 3 give the show the 6 episode rows that the first test counts.
void ServeBreakingBad() {
    fakesite::ServeShow(SearchStack().site(), fakesite::MakeShow("tt0903747", "Breaking Bad", 2, 3));
}

// Sends one press and release. A key with text goes down as keyDown, so Chromium also produces its
// character, which Enter needs to submit a form; a key without, such as an arrow, goes as
// rawKeyDown. The name is sent as the code too, so this suits keys whose two names agree, such as
// Enter, Escape and ArrowUp.
void Key(sdtest::Browser& b, const std::string& session, const std::string& key, int code,
         const std::string& text = {}) {
    json down{{"type", text.empty() ? "rawKeyDown" : "keyDown"},
              {"key", key},
              {"code", key},
              {"windowsVirtualKeyCode", code},
              {"nativeVirtualKeyCode", code}};
    if (!text.empty()) down["text"] = text;
    b.Call("Input.dispatchKeyEvent", down, session);
    b.Call("Input.dispatchKeyEvent",
           {{"type", "keyUp"},
            {"key", key},
            {"code", key},
            {"windowsVirtualKeyCode", code},
            {"nativeVirtualKeyCode", code}},
           session);
}

// A tab driven through the DOM domain only, so it works with the page's script switched off.
class Tab {
public:
    // Script is switched off while the tab still shows about:blank, so the first real page already
    // loads under that setting. With flatten, later calls reach this tab by passing its session
    // id.
    Tab(sdtest::Browser& b, bool script) : b_(b) {
        target_ = b.Call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
        session_ = b.Call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}})["sessionId"];
        b.Call("Emulation.setScriptExecutionDisabled", {{"value", !script}}, session_);
    }
    const std::string& session() const { return session_; }
    // Does not wait for the page to load; callers follow it with WaitCount or WaitUrl.
    void Navigate(const std::string& url) { b_.Call("Page.navigate", {{"url", url}}, session_); }
    // Asks the browser about the target instead of evaluating location in the page, so it needs no
    // script.
    std::string Url() { return b_.Call("Target.getTargetInfo", {{"targetId", target_}})["targetInfo"]["url"]; }
    // Compares the whole address, query string included, so a page that is merely passed through
    // on the way does not end the wait.
    bool WaitUrl(const std::string& url, std::chrono::milliseconds timeout = 20s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (Url() == url) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Count is the number of elements the selector matches in the current document (0 while a
    // navigation replaces it).
    int Count(const std::string& selector) {
        // Node ids belong to one document, so the root is fetched anew on each call. If a
        // navigation comes between the two calls, the second throws and that counts as no match.
        try {
            const int root = b_.Call("DOM.getDocument", {{"depth", 0}}, session_)["root"]["nodeId"];
            const auto found = b_.Call("DOM.querySelectorAll", {{"nodeId", root}, {"selector", selector}}, session_);
            return static_cast<int>(found["nodeIds"].size());
        } catch (const std::runtime_error&) {
            return 0;
        }
    }
    // Can poll straight through a navigation because Count answers 0 then instead of throwing.
    bool WaitCount(const std::string& selector, std::chrono::milliseconds timeout = 20s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (Count(selector) > 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Type focuses the element and types text into it as a keyboard would, then presses Enter.
    void TypeAndEnter(const std::string& selector, const std::string& text) {
        // While the page is still loading, the document the ids were handed out for may be
        // replaced between two calls ("Could not find node with given id"): ask again.
        for (int attempt = 0;; ++attempt) {
            // The lookup starts again from the root after a failure, since ids from a replaced
            // document are of no use. An element that is not there yet comes back as node 0, which
            // cannot be focused, so that case is retried too.
            try {
                const int root = b_.Call("DOM.getDocument", {{"depth", 0}}, session_)["root"]["nodeId"];
                const int node =
                    b_.Call("DOM.querySelector", {{"nodeId", root}, {"selector", selector}}, session_)["nodeId"];
                b_.Call("DOM.focus", {{"nodeId", node}}, session_);
                break;
            } catch (const std::exception&) {
                // Attempts 0 to 40 make 41 tries with 40 pauses of 50 ms, about two seconds,
                // before the last error goes to the test.
                if (attempt == 40) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        // The text goes in as one insertion to whatever has focus, without key events; Enter has
        // to be a real key press for the form to be submitted.
        b_.Call("Input.insertText", {{"text", text}}, session_);
        Key(b_, session_, "Enter", 13, "\r");
    }

private:
    // Held by reference, so the browser must outlive the tab.
    sdtest::Browser& b_;
    std::string target_, session_;
};

TEST(FrontPageInBrowser, TypingANameShowsSuggestionsAndEnterOnOneOpensTheShow) {
    // Enter on a suggestion opens the show's page, so the fake site must have the show before
    // that.
    ServeBreakingBad();
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    try {
        const std::string s = b.Open(kBase + "/");
        // A complete document alone would not show that the search script has set its mark; typing
        // waits for both.
        ASSERT_TRUE(b.WaitFor(s, "document.readyState === 'complete' && document.documentElement.dataset.searchReady"));
        b.Evaluate(s, "document.getElementById('q').focus()");
        b.Call("Input.insertText", {{"text", "bad"}}, s);
        ASSERT_TRUE(b.WaitFor(s, "document.querySelectorAll('#ix-suggestions li').length > 0"));
        // Each suggestion becomes an [id, text] pair. textContent joins neighbouring elements
        // without a space, hence "Breaking Bad2008" in the text expected below.
        const json options = b.Evaluate(
            s, "[...document.querySelectorAll('#ix-suggestions li')].map(li => [li.dataset.ttid, li.textContent])");
        // Two fixture titles contain "bad"; the one with 2,300,000 votes comes before the one with
        // 90,000.
        ASSERT_EQ(options.size(), 2u) << options.dump();
        EXPECT_EQ(options[0][0], "tt0903747");
        EXPECT_EQ(options[0][1], "Breaking Bad2008\u20132013 \u00b7 2.3M votes");
        EXPECT_EQ(options[1][0], "tt1000001");
        EXPECT_EQ(b.Evaluate(s, "document.getElementById('ix-suggestions').hidden"), false);
        EXPECT_EQ(b.Evaluate(s, "document.getElementById('q').getAttribute('aria-expanded')"), "true");
        // A picture of the open list beside the build, for looking at it.
        const json shot = b.Call("Page.captureScreenshot", {{"format", "png"}}, s);
        std::ofstream(std::filesystem::path(SD_BINARY_DIR) / "front-page-suggestions.png", std::ios::binary)
            << Base64Decode(shot.value("data", ""));

        // Down twice and up once: the first suggestion again.
        Key(b, s, "ArrowDown", 40);
        Key(b, s, "ArrowDown", 40);
        // Option ids count from 0: the first Down selects option 0 and the second option 1.
        EXPECT_EQ(b.Evaluate(s, "document.getElementById('q').getAttribute('aria-activedescendant')"), "ix-option-1");
        Key(b, s, "ArrowUp", 38);
        EXPECT_EQ(b.Evaluate(s, "document.querySelector('#ix-suggestions li[aria-selected=true]').dataset.ttid"),
                  "tt0903747");
        Key(b, s, "Enter", 13, "\r");
        // The address is checked along with the load state, because the front page being left is
        // itself complete until the new one replaces it.
        ASSERT_TRUE(b.WaitFor(s,
                              "location.pathname === '/tvshow' && location.search === '?ttid=tt0903747' && "
                              "document.readyState === 'complete' && !!document.getElementById('episode-table')"));
        EXPECT_EQ(b.Evaluate(s, "document.querySelectorAll('#episode-table tbody tr').length"), 6);

        // Escape closes the list.
        const std::string again = b.Open(kBase + "/");
        ASSERT_TRUE(
            b.WaitFor(again, "document.readyState === 'complete' && document.documentElement.dataset.searchReady"));
        b.Evaluate(again, "document.getElementById('q').focus()");
        b.Call("Input.insertText", {{"text", "office"}}, again);
        // Both fixture rows titled "The Office" match.
        ASSERT_TRUE(b.WaitFor(again, "document.querySelectorAll('#ix-suggestions li').length === 2"));
        Key(b, again, "Escape", 27);
        EXPECT_EQ(b.Evaluate(again, "document.getElementById('ix-suggestions').hidden"), true);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

// The show is not opened here, just linked to from the results, so the fake site needs no page for
// it.
TEST(FrontPageInBrowser, WithoutScriptTheFormReachesTheSearchPage) {
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    try {
        Tab tab(b, false);
        tab.Navigate(kBase + "/");
        ASSERT_TRUE(tab.WaitCount("#ix-form #q"));
        tab.TypeAndEnter("#q", "breaking bad");
        // A form sent by the browser encodes the space as '+', so the address is compared in that
        // form.
        ASSERT_TRUE(tab.WaitUrl(kBase + "/search?q=breaking+bad")) << tab.Url();
        ASSERT_TRUE(tab.WaitCount("#search-results a[href='/tvshow?ttid=tt0903747']"));
        // No suggestions in the document confirms that the script really was off.
        EXPECT_EQ(tab.Count("#ix-suggestions li"), 0);
        const json shot = b.Call("Page.captureScreenshot", {{"format", "png"}}, tab.session());
        std::ofstream(std::filesystem::path(SD_BINARY_DIR) / "search-page.png", std::ios::binary)
            << Base64Decode(shot.value("data", ""));
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

TEST(FrontPageInBrowser, APastedAddressOpensTheShowWithScriptAndWithout) {
    ServeBreakingBad();
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    try {
        for (const bool script : {true, false}) {
            Tab tab(b, script);
            tab.Navigate(kBase + "/");
            ASSERT_TRUE(tab.WaitCount("#ix-form #q"));
            // With script off the mark would not appear and the wait would fail, so it is made in
            // the scripted round alone.
            if (script) {
                ASSERT_TRUE(b.WaitFor(tab.session(), "document.documentElement.dataset.searchReady"));
            }
            // The address carries a query string of its own; just the id may survive into the
            // show's address.
            tab.TypeAndEnter("#q", "https://www.imdb.com/title/tt0903747/?ref_=nv_sr_srsg_0");
            EXPECT_TRUE(tab.WaitUrl(kBase + "/tvshow?ttid=tt0903747"))
                << (script ? "script: " : "no script: ") << tab.Url();
            EXPECT_TRUE(tab.WaitCount("#episode-table")) << (script ? "script" : "no script");
        }
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

}  // namespace
}  // namespace searchtest
