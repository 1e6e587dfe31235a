// The show page by keyboard and without script, in headless Chromium over its DevTools pipe: on
// a show of 20 seasons the first best episode is at most 60 Tab presses from the top of the page;
// the heatmap and the chart are one Tab stop each with arrow keys inside, the tooltip tied to the
// focused mark; with script off, "&scale=full" and "&sort=rating" still change the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/show/show_page.hpp"
#include "tests/support/browser/browser.hpp"

namespace showtest {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The tests of this file share this one id, and each serves it anew. The heatmap, table and scale
// checks below quote episodes of exactly this show.
const std::string kTtid = "tt3200020";
const std::string kBase = "http://127.0.0.1:8080";

// 20 seasons of 25 episodes rated 6.0 to 9.5; S7.E3 alone is rated 9.8.
void ServeTwentySeasons() {
    std::vector<std::vector<fakesite::Card>> seasons;
    for (int s = 1; s <= 20; ++s) {
        std::vector<fakesite::Card> cards;
        for (int e = 1; e <= 25; ++e) {
            char rating[8];
            // The remainder runs from 0 to 35, so the formula stays within 6.0 to 9.5: S1.E1 gives
            // 10 % 36 = 10 and thus 7.0. S7.E3 would get 8.2 by it; the override to 9.8 makes it
            // the single highest rating, so a table ordered by rating has one certain first row.
            std::snprintf(rating, sizeof rating, "%.1f", s == 7 && e == 3 ? 9.8 : 6.0 + ((s * 7 + e * 3) % 36) / 10.0);
            cards.push_back(Card(s, e, "Part " + std::to_string(e), "Sun, Jan 20, " + std::to_string(1990 + s), rating,
                                 std::to_string(1 + e) + "K"));
        }
        seasons.push_back(cards);
    }
    Serve(kTtid, "Keyboard Show", seasons);
    // This request makes sure the server can answer for the show before a browser opens it.
    // ASSERT_EQ returns from the enclosing function, which therefore has to be void, and it ends
    // this helper only, not the calling test.
    ASSERT_EQ(Get("/tvshow?ttid=" + kTtid).status, 200);
}

// Sends one full key press, down and then up, to the focused element of the session's page. The
// same string serves as "key" and "code", which holds for named keys such as Tab, ArrowRight and
// End but not for letters, whose codes look like "KeyA". The caller passes the matching virtual
// key code, such as 9 for Tab.
void Key(sdtest::Browser& b, const std::string& session, const std::string& key, int code) {
    for (const char* type : {"rawKeyDown", "keyUp"}) {
        b.Call("Input.dispatchKeyEvent",
               {{"type", type}, {"key", key}, {"code", key}, {"windowsVirtualKeyCode", code},
                {"nativeVirtualKeyCode", code}},
               session);
    }
}

// Names the focused element in a form the tests can compare. Since closest() also matches the
// element itself, the id check is what separates the container ("heatmap", "chart") from something
// focused inside it ("heatmap cell", "chart mark"). Whatever lies elsewhere falls back to its tag
// plus its href or id, so a link reads as "A /tvshow?...".
std::string Active(sdtest::Browser& b, const std::string& session) {
    return b.Evaluate(session,
                      "(function () { var a = document.activeElement;"
                      " if (a === document.querySelector('#best a')) return 'best';"
                      " if (a.closest && a.closest('#heatmap')) return a.id === 'heatmap' ? 'heatmap' : 'heatmap cell';"
                      " if (a.closest && a.closest('#ratings-chart')) return a.id === 'ratings-chart' ? 'chart' : 'chart mark';"
                      " return a.tagName + ' ' + (a.getAttribute('href') || a.id || ''); })()")
        .get<std::string>();
}

TEST(ShowKeyboard, TheFirstBestEpisodeIsFewTabsAwayAndArrowsMoveInsideTheHeatmapAndTheChart) {
    ServeTwentySeasons();
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    try {
        b.Call("Target.createTarget", {{"url", "about:blank"}});
        const std::string session = b.Open(kBase + "/tvshow?ttid=" + kTtid);
        // A fixed window size at scale 1 keeps the layout, and with it what fits into the chart,
        // independent of the machine.
        b.Call("Emulation.setDeviceMetricsOverride",
               {{"width", 1280}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
        // The keys are handled by the page's script, so none is sent before the script has flagged
        // itself as ready.
        ASSERT_TRUE(b.WaitFor(session, "document.documentElement.getAttribute('data-script-ok') === 'true'"));
        std::vector<std::string> path;
        int presses = 0;
        // The cap lies well above the 60 presses allowed below, so a page that is somewhat too
        // long still reports its real count and the whole path. At least one press is made, which
        // keeps path.back() valid afterwards.
        while (presses < 200) {
            Key(b, session, "Tab", 9);
            ++presses;
            path.push_back(Active(b, session));
            if (path.back() == "best") break;
        }
        std::string seen;
        for (const auto& p : path) seen += p + "; ";
        EXPECT_EQ(path.back(), "best") << seen;
        EXPECT_LE(presses, 60) << seen;
        std::printf("Tab presses from the top to the first best episode: %d (%s)\n", presses, seen.c_str());
        // One stop each for the chart and the heatmap, none for their marks.
        EXPECT_EQ(std::count(path.begin(), path.end(), "chart"), 1) << seen;
        EXPECT_EQ(std::count(path.begin(), path.end(), "heatmap"), 1) << seen;
        EXPECT_EQ(std::count(path.begin(), path.end(), "heatmap cell"), 0) << seen;
        EXPECT_EQ(std::count(path.begin(), path.end(), "chart mark"), 0) << seen;

        // Into the heatmap: arrows move from cell to cell, the tooltip follows and is tied.
        b.Evaluate(session, "document.getElementById('heatmap').focus()");
        // The first arrow goes from the container to a cell, and the next one down has to land on
        // S1.E2: seasons run across and episodes run down. The tooltip check compares indexOf with
        // 0, so the text must begin with that episode.
        Key(b, session, "ArrowRight", 39);
        EXPECT_EQ(Active(b, session), "heatmap cell");
        const auto first = b.Evaluate(session, "document.activeElement.getAttribute('href')");
        Key(b, session, "ArrowDown", 40);
        const auto below = b.Evaluate(session, "document.activeElement.getAttribute('href')");
        EXPECT_NE(first, below);
        EXPECT_EQ(b.Evaluate(session, "document.activeElement.getAttribute('aria-describedby')"), "tip-box");
        EXPECT_EQ(b.Evaluate(session, "document.getElementById('tip-box').hidden"), false);
        EXPECT_EQ(b.Evaluate(session, "document.getElementById('tip-box').textContent.indexOf('S1.E2 · Part 2')"), 0);
        // Tab leaves the heatmap at once.
        Key(b, session, "Tab", 9);
        // rfind with position 0 tests for a prefix, so this rules out both "heatmap" and "heatmap
        // cell".
        EXPECT_NE(Active(b, session).rfind("heatmap", 0), 0u);

        // The chart: from mark to mark (or band to band where the marks do not fit).
        b.Evaluate(session, "document.getElementById('ratings-chart').focus()");
        Key(b, session, "ArrowRight", 39);
        const std::string mark = Active(b, session);
        // A season's band is recognised by the fallback form of Active, its tag and address, and
        // the first one must be season 1.
        EXPECT_TRUE(mark == "chart mark" || mark == "A /tvshow?ttid=" + kTtid + "&season=1") << mark;
        Key(b, session, "End", 35);
        EXPECT_NE(b.Evaluate(session, "document.activeElement.getAttribute('href')"), nullptr);
        EXPECT_TRUE(b.Evaluate(session, "document.documentElement.getAttribute('data-script-error')").is_null());
    } catch (const std::exception& e) {
        // A browser call or a JSON conversion that throws is turned into a test failure carrying
        // its message.
        FAIL() << e.what();
    }
}

// Follows one browser through a sequence in which each step depends on the last: sorting changes
// the open page, then the scale chosen on one page decides how a page opened later from the plain
// address looks.
TEST(ShowScript, TheTableIsOrderedInPlaceAndTheChosenScaleIsTakenOnTheNextShow) {
    ServeTwentySeasons();
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    try {
        const std::string page = kBase + "/tvshow?ttid=" + kTtid;
        const std::string session = b.Open(page);
        ASSERT_TRUE(b.WaitFor(session, "document.documentElement.getAttribute('data-script-ok') === 'true'"));
        b.Evaluate(session, "document.querySelector('#sort-links a[data-sort=rating]').click()");
        // Read straight after the click with no wait, so the rows must already be reordered when
        // the click returns.
        EXPECT_EQ(b.Evaluate(session, "document.querySelector('#episode-table tbody tr td').textContent"), "S7.E3");
        EXPECT_EQ(b.Evaluate(session, "location.search"), "?ttid=" + kTtid + "&sort=rating");
        EXPECT_EQ(b.Evaluate(session, "document.querySelector('#sort-links [aria-current]').dataset.sort"), "rating");
        b.Evaluate(session, "document.querySelector('#sort-links a[data-sort=air]').click()");
        EXPECT_EQ(b.Evaluate(session, "document.querySelector('#episode-table tbody tr td').textContent"), "S1.E1");

        // Choosing the full scale is remembered: the plain address of a show opens with it.
        b.Evaluate(session, "document.querySelector('a[data-scale=full]').click()");
        // The click leads to a new address, so the wait asks for a finished document as well as
        // for the parameter.
        ASSERT_TRUE(b.WaitFor(session, "location.search.indexOf('scale=full') >= 0 && document.readyState === 'complete'"));
        const std::string next = b.Open(page);
        // The plain address was opened, yet the parameter must appear by itself. The ready flag is
        // asked for too, so that the next click meets a page whose script is running.
        ASSERT_TRUE(b.WaitFor(next, "location.search === '?ttid=" + kTtid + "&scale=full' && "
                                    "document.readyState === 'complete' && "
                                    "document.documentElement.getAttribute('data-script-ok') === 'true'"))
            << b.Evaluate(next, "location.href");
        b.Evaluate(next, "document.querySelector('a[data-scale=show]').click()");
        ASSERT_TRUE(b.WaitFor(next, "location.search === '?ttid=" + kTtid + "' && document.readyState === 'complete'"));
        // Choosing the show's own scale must also undo the remembered choice. The address is read
        // only after the script is ready, when it has had its chance to add the parameter again.
        const std::string third = b.Open(page);
        ASSERT_TRUE(b.WaitFor(third, "document.documentElement.getAttribute('data-script-ok') === 'true'"));
        EXPECT_EQ(b.Evaluate(third, "location.search"), "?ttid=" + kTtid);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

// A tab with the page's script off, read through the DOM domain only.
class NoScriptTab {
public:
    // Script is switched off while the tab is still blank, so it is already off for the first page
    // that Load opens. Attaching with "flatten" yields a session id that is passed along with each
    // later call for this tab.
    explicit NoScriptTab(sdtest::Browser& b) : b_(b) {
        target_ = b.Call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
        session_ = b.Call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}})["sessionId"];
        b.Call("Emulation.setScriptExecutionDisabled", {{"value", true}}, session_);
    }
    // Load navigates and returns the outer HTML of the first element matching `selector` once
    // the page holds one ("" when it never does).
    std::string Load(const std::string& url, const std::string& selector) {
        b_.Call("Page.navigate", {{"url", url}}, session_);
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            // Navigation replaces the document, so node ids from an earlier round may be stale;
            // each round asks for the root again. A call that fails during the change throws and
            // is simply retried until the deadline.
            try {
                const int root = b_.Call("DOM.getDocument", {{"depth", 0}}, session_)["root"]["nodeId"];
                const int node = b_.Call("DOM.querySelector", {{"nodeId", root}, {"selector", selector}}, session_)["nodeId"];
                const std::string url_now =
                    b_.Call("Target.getTargetInfo", {{"targetId", target_}})["targetInfo"]["url"];
                // A node id of 0 means no match. The address check keeps the previous page from
                // answering: "svg.axis" exists on both the fitted and the full page, so the old
                // axis could otherwise be returned. The url must therefore be written exactly as
                // the browser reports it.
                if (node != 0 && url_now == url) {
                    return b_.Call("DOM.getOuterHTML", {{"nodeId", node}}, session_)["outerHTML"];
                }
            } catch (const std::runtime_error&) {
            }
            std::this_thread::sleep_for(50ms);
        }
        return "";
    }

private:
    // Held by reference, so the browser must outlive the tab.
    sdtest::Browser& b_;
    std::string target_, session_;
};

TEST(ShowWithoutScript, TheScaleAndTheOrderComeFromTheAddress) {
    ServeTwentySeasons();
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    try {
        NoScriptTab tab(b);
        const std::string page = kBase + "/tvshow?ttid=" + kTtid;
        const std::string fitted = tab.Load(page, "svg.axis");
        ASSERT_FALSE(fitted.empty());
        // The brackets around the number make it match a whole axis label, not part of one such as
        // 2.5. With no rating under 6.0 the fitted axis has no label 2, while the full scale shows
        // both 2 and 10.
        EXPECT_EQ(fitted.find(">2</text>"), std::string::npos) << fitted;
        const std::string full = tab.Load(page + "&scale=full", "svg.axis");
        EXPECT_NE(full.find(">2</text>"), std::string::npos) << full;
        EXPECT_NE(full.find(">10</text>"), std::string::npos) << full;
        // Load returns only the first match, so this is the top row of the table, which shows the
        // order in use.
        const std::string air = tab.Load(page, "#episode-table tbody tr");
        EXPECT_NE(air.find("S1.E1"), std::string::npos) << air;
        const std::string byRating = tab.Load(page + "&sort=rating", "#episode-table tbody tr");
        EXPECT_NE(byRating.find("S7.E3"), std::string::npos) << byRating;
        EXPECT_NE(byRating.find("9.8"), std::string::npos) << byRating;
        const std::string current = tab.Load(page + "&sort=rating", "#sort-links a[aria-current]");
        EXPECT_NE(current.find(">rating<"), std::string::npos) << current;
        // A season's view, drawn on the server like the rest.
        const std::string season = tab.Load(page + "&season=7", "#episode-table tbody tr:last-child");
        EXPECT_NE(season.find("S7.E25"), std::string::npos) << season;
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

}  // namespace
}  // namespace showtest
