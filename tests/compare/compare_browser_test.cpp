// The compare page in headless Chromium, at a phone's width (390 px) and a desktop's (1280 px),
// comparing three shows of which one is unknown: the page never scrolls sideways, the chart and
// every mark in it fit the chart's box, the legend names each show, and "By season" switches the
// chart in place and puts the mode in the address; typing a name in the add form offers the shows
// it matches. With script off the chart is drawn too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/compare/compare_stack.hpp"
#include "tests/support/browser/browser.hpp"

namespace comparetest {
namespace {

using namespace std::chrono_literals;

const std::string kPath = "/compare?ttid=tt7700701&ttid=tt7700709&ttid=tt7700702";

// A tab of the given width, with the page's script on or off.
std::string OpenTab(sdtest::Browser& b, int width, bool script) {
    const auto target = b.Call("Target.createTarget", {{"url", "about:blank"}});
    const std::string session = b.Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}})["sessionId"];
    b.Call("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", 900}, {"deviceScaleFactor", 1}, {"mobile", width < 600}}, session);
    b.Call("Emulation.setScriptExecutionDisabled", {{"value", !script}}, session);
    b.Call("Page.navigate", {{"url", "http://127.0.0.1:8080" + kPath}}, session);
    return session;
}

// What the measuring expression reports about the page as laid out.
const char* kMeasure = R"JS((() => {
  const svg = document.getElementById('compare-chart');
  const box = document.getElementById('compare-figure').getBoundingClientRect();
  const chart = svg.getBoundingClientRect();
  const shown = [...svg.querySelectorAll('path.mk')].filter(m => m.getBoundingClientRect().width > 0);
  const outside = shown.filter(m => { const r = m.getBoundingClientRect();
    return r.left < chart.left - 0.5 || r.right > chart.right + 0.5 || r.top < chart.top - 0.5 || r.bottom > chart.bottom + 0.5; });
  return {
    pageWidth: document.documentElement.scrollWidth, viewport: window.innerWidth,
    chartLeft: chart.left, chartRight: chart.right, boxLeft: box.left, boxRight: box.right, chartHeight: chart.height,
    shown: shown.length, outside: outside.length,
    legend: [...document.querySelectorAll('#compare-legend li')].map(li => li.textContent.trim()),
    legendVisible: [...document.querySelectorAll('#compare-legend .cmp-name')].every(a => a.getBoundingClientRect().width > 0),
    by: document.getElementById('compare-figure').dataset.by, search: location.search
  };
})())JS";

TEST(CompareInBrowser, FitsPhoneAndDesktopWidthsNamesEachShowAndSwitchesBySeason) {
    Serve("tt7700701", "A Very Long Name For A Show About The Northern Lighthouse Keepers", 4, 6.5, 0.08);
    Serve("tt7700702", "Short", 2, 8.0, 0.05);
    ASSERT_EQ(Get(kPath).status, 200);  // both stored now: the tabs see the same page
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    for (const int width : {390, 1280}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::string s = OpenTab(b, width, true);
        ASSERT_TRUE(b.WaitFor(s, "document.readyState === 'complete' && document.getElementById('compare-chart')"));
        const auto m = b.Evaluate(s, kMeasure);
        std::printf("%d px: page %d px wide in a %d px viewport; chart %.0f-%.0f in box %.0f-%.0f, %.0f px high; %d marks, %d outside\n",
                    width, m["pageWidth"].get<int>(), m["viewport"].get<int>(), m["chartLeft"].get<double>(),
                    m["chartRight"].get<double>(), m["boxLeft"].get<double>(), m["boxRight"].get<double>(),
                    m["chartHeight"].get<double>(), m["shown"].get<int>(), m["outside"].get<int>());
        EXPECT_LE(m["pageWidth"].get<int>(), m["viewport"].get<int>()) << "the page scrolls sideways";
        EXPECT_GE(m["chartLeft"].get<double>(), m["boxLeft"].get<double>() - 0.5);
        EXPECT_LE(m["chartRight"].get<double>(), m["boxRight"].get<double>() + 0.5);
        EXPECT_GT(m["chartHeight"].get<double>(), 100.0);
        // 4+5+6+7 and 4+5 rated episodes, drawn by position.
        EXPECT_EQ(m["shown"].get<int>(), 31);
        EXPECT_EQ(m["outside"].get<int>(), 0);
        ASSERT_EQ(m["legend"].size(), 3u);
        EXPECT_TRUE(m["legend"][0].get<std::string>().starts_with("A Very Long Name For A Show"));
        EXPECT_NE(m["legend"][1].get<std::string>().find("tt7700709"), std::string::npos);
        EXPECT_NE(m["legend"][1].get<std::string>().find("Not found"), std::string::npos);
        EXPECT_TRUE(m["legend"][2].get<std::string>().starts_with("Short"));
        EXPECT_TRUE(m["legendVisible"].get<bool>());
        EXPECT_EQ(m["by"], "position");

        // By season, in place: the address follows; four and two seasons are marked.
        b.Evaluate(s, "document.getElementById('by-season').click()");
        ASSERT_TRUE(b.WaitFor(s, "document.getElementById('compare-figure').dataset.by === 'season'"));
        const auto after = b.Evaluate(s, kMeasure);
        EXPECT_EQ(after["search"], kPath.substr(kPath.find('?')) + "&by=season");
        EXPECT_EQ(after["shown"].get<int>(), 6);
        EXPECT_EQ(after["outside"].get<int>(), 0);
        EXPECT_LE(after["pageWidth"].get<int>(), after["viewport"].get<int>());
    }
}

TEST(CompareInBrowser, TypingANameInTheAddFormOffersMatchingShowsByTheirIds) {
    Serve("tt7700701", "A Very Long Name For A Show About The Northern Lighthouse Keepers", 4, 6.5, 0.08);
    Serve("tt7700702", "Short", 2, 8.0, 0.05);
    ASSERT_EQ(Get(kPath).status, 200);
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    const std::string s = OpenTab(b, 1280, true);
    ASSERT_TRUE(b.WaitFor(s, "document.readyState === 'complete' && document.getElementById('compare-add-input')"));
    b.Evaluate(s, "(() => { const i = document.getElementById('compare-add-input'); i.value = 'gamma st';"
                  " i.dispatchEvent(new Event('input')); })()");
    ASSERT_TRUE(b.WaitFor(s, "document.querySelectorAll('#compare-add-suggestions option').length === 2"));
    const auto offered = b.Evaluate(
        s, "[...document.querySelectorAll('#compare-add-suggestions option')].map(o => o.value + ' ' + o.label)");
    EXPECT_EQ(offered, (nlohmann::json{"tt7700003 Gamma Station (2015)", "tt7700004 Gamma Station: Origins (2021)"}));
}

// Pictures of the page at both widths, beside the build, for looking at the layout.
TEST(CompareInBrowser, PicturesAtBothWidths) {
    Serve("tt7700701", "A Very Long Name For A Show About The Northern Lighthouse Keepers", 4, 6.5, 0.08);
    Serve("tt7700702", "Short", 2, 8.0, 0.05);
    ASSERT_EQ(Get(kPath).status, 200);
    for (const int width : {390, 1280}) {
        const auto png = std::filesystem::path(SD_BINARY_DIR) / ("compare-" + std::to_string(width) + ".png");
        std::filesystem::remove(png);
        const std::string profile =
            (std::filesystem::temp_directory_path() / ("compare-chromium-" + std::to_string(::getpid()))).string();
        const std::string cmd = "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                "--no-proxy-server --hide-scrollbars --user-data-dir=" +
                                profile + " --window-size=" + std::to_string(width) + ",1800 --screenshot=" +
                                png.string() + " 'http://127.0.0.1:8080" + kPath + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::filesystem::remove_all(profile);
        ASSERT_TRUE(std::filesystem::exists(png));
        EXPECT_GT(std::filesystem::file_size(png), 10000u);
    }
}

TEST(CompareInBrowser, WithScriptOffTheChartIsDrawn) {
    Serve("tt7700701", "A Very Long Name For A Show About The Northern Lighthouse Keepers", 4, 6.5, 0.08);
    Serve("tt7700702", "Short", 2, 8.0, 0.05);
    ASSERT_EQ(Get(kPath).status, 200);
    sdtest::Browser b;
    ASSERT_TRUE(b.ok());
    const std::string s = OpenTab(b, 390, false);
    // Through the DOM domain only: the page's script, and so Runtime evaluation in it, is off.
    auto count = [&](const std::string& selector) {
        try {
            const int root = b.Call("DOM.getDocument", {{"depth", 0}}, s)["root"]["nodeId"];
            return static_cast<int>(
                b.Call("DOM.querySelectorAll", {{"nodeId", root}, {"selector", selector}}, s)["nodeIds"].size());
        } catch (const std::runtime_error&) {
            return 0;
        }
    };
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The marks are waited for too: a count read while node ids go stale comes back as 0.
    constexpr int kMarks = 31;
    while ((count("#compare-add") == 0 || count("svg#compare-chart") == 0 ||
            count("#compare-chart .mode-position path.mk") != kMarks) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(count("svg#compare-chart"), 1);
    EXPECT_EQ(count("#compare-chart .mode-position path.mk"), kMarks);
    // The protocol's node ids go stale when the document is asked for again while the page still
    // settles (a loaded machine), which the browser reports as an error: read the whole set of
    // figures again then, and judge only a set read whole.
    struct Seen {
        int height = 0, width = 0;
        std::string season, position;
    };
    std::optional<Seen> seen;
    for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
        try {
            const int root = b.Call("DOM.getDocument", {{"depth", 0}}, s)["root"]["nodeId"];
            const int svg = b.Call("DOM.querySelector", {{"nodeId", root}, {"selector", "#compare-chart"}}, s)["nodeId"];
            const auto model = b.Call("DOM.getBoxModel", {{"nodeId", svg}}, s)["model"];
            Seen now;
            now.height = model["height"].get<int>();
            now.width = model["width"].get<int>();
            // The season view is hidden by the style alone, the position's is shown.
            b.Call("DOM.enable", nlohmann::json::object(), s);
            b.Call("CSS.enable", nlohmann::json::object(), s);
            const int doc = b.Call("DOM.getDocument", {{"depth", 0}}, s)["root"]["nodeId"];
            auto display = [&](const std::string& selector) {
                const int node = b.Call("DOM.querySelector", {{"nodeId", doc}, {"selector", selector}}, s)["nodeId"];
                const auto style = b.Call("CSS.getComputedStyleForNode", {{"nodeId", node}}, s);
                for (const auto& p : style["computedStyle"]) {
                    if (p["name"] == "display") return p["value"].get<std::string>();
                }
                return std::string("?");
            };
            now.season = display("#compare-chart .mode-season");
            now.position = display("#compare-chart .mode-position");
            seen = now;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(200ms);
        }
    }
    ASSERT_TRUE(seen.has_value()) << "the browser never answered the layout questions";
    EXPECT_GT(seen->height, 100);
    EXPECT_LE(seen->width, 390);
    EXPECT_EQ(seen->season, "none");
    EXPECT_NE(seen->position, "none");
}

}  // namespace
}  // namespace comparetest
