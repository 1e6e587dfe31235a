// The show page's layout in headless Chromium, over shows of 1, 3, 20 and 35 seasons, one with
// gaps (a missing episode number, unrated episodes, a season with no rating at all) and one of
// many short seasons, at phone and desktop widths. The page is loaded from the running server with a measuring script
// added in front of it (the page's HTML byte for byte otherwise, its styles and script fetched from the server through
// <base>); the script writes what it measured into the DOM, which Chromium dumps: no sideways scroll of the page, no
// two season labels overlapping, every chart mark at least 8 px, every heatmap cell in its season's column and its
// episode number's row, every trend line inside the plot area, the tooltip shown on hover, focus and a first tap (a
// second tap follows the link), the heatmap's header and episode column in view when its box scrolls, and no script
// error.
//
// With SD_UPDATE_SCREENSHOT=1 the pictures of the 20-season show (390 and 1280 px, light and
// dark) replace those in docs/; otherwise they land beside the build.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/html/document.hpp"
#include "tests/show/show_page.hpp"

namespace showtest {
namespace {

namespace fs = std::filesystem;

// A season of `count` episodes whose ratings wander between about 6.5 and 9.5.
std::vector<fakesite::Card> Season(int season, int count, double base) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<fakesite::Card> cards;
    for (int e = 1; e <= count; ++e) {
        double r = base + 0.7 * std::sin(e * 1.3 + season * 0.7) + (e == count ? 0.6 : 0);
        r = std::clamp(std::round(r * 10) / 10, 1.0, 9.9);
        char rating[8];
        std::snprintf(rating, sizeof rating, "%.1f", r);
        const std::string date = std::string("Sun, ") + kMonths[(e - 1) % 12] + " " + std::to_string(1 + e % 27) +
                                 ", " + std::to_string(1990 + season + (e - 1) / 12);
        cards.push_back(Card(season, e, "Chapter " + std::to_string(e) + " of year " + std::to_string(season), date,
                             rating, std::to_string(2 + (season * 5 + e * 3) % 17) + "." + std::to_string(e % 10) + "K",
                             "Season " + std::to_string(season) + " turns in episode " + std::to_string(e) +
                                 ". Nothing is the same after."));
    }
    return cards;
}

std::vector<std::vector<fakesite::Card>> Seasons(int seasons, int min_episodes, int max_episodes) {
    std::vector<std::vector<fakesite::Card>> out;
    for (int s = 1; s <= seasons; ++s) {
        const int count = min_episodes + (s * 7) % (max_episodes - min_episodes + 1);
        out.push_back(Season(s, count, 8.3 - 0.04 * s + 0.5 * std::sin(s * 0.9)));
    }
    return out;
}

// Season 3 lacks its fifth episode; season 2 has unrated episodes at its start and in the middle
// (its trend must start at the first rated one); season 4 is announced but not rated at all.
std::vector<std::vector<fakesite::Card>> Gaps() {
    auto seasons = Seasons(4, 8, 8);
    seasons[2].erase(seasons[2].begin() + 4);
    for (int e : {0, 3, 4}) seasons[1][e].rating = "", seasons[1][e].votes = "";
    for (auto& card : seasons[3]) card.rating = "", card.votes = "";
    // Season 1 falls steeply: its trend line, left unclipped, would reach below the axis.
    for (int e = 0; e < 8; ++e) seasons[0][e].rating = e < 7 ? "9." + std::to_string(9 - e) : "2.0";
    return seasons;
}

// Runs Chromium; with `with_log` its log (where the page's console messages land) is returned
// instead of what it prints.
std::string Chromium(const std::string& args, int* status, bool with_log = false) {
    const std::string profile =
        (fs::temp_directory_path() / ("layout-chromium-" + std::to_string(::getpid()))).string();
    const std::string cmd =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
        "--disable-component-update --disable-sync --no-first-run --no-proxy-server --hide-scrollbars "
        "--allow-file-access-from-files --user-data-dir=" +
        profile + " " + args + (with_log ? " --enable-logging=stderr --v=0 2>&1 >/dev/null" : " 2>/dev/null");
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 65536> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    *status = ::pclose(p);
    fs::remove_all(profile);
    return out;
}

// Runs when the page has loaded (styles and the page's own script included) and the window has
// the width asked for (headless Chromium lays a page out at 500 px at least and narrows the
// window for its screenshot after the load), then logs its findings as one console line,
// "MEASURE <json>". Errors of any script are collected from the start.
constexpr std::string_view kMeasure = R"JS(
<script>
(function () {
  var errors = [], done = false, loaded = false;
  window.addEventListener("error", function (ev) { errors.push(String(ev.message)); });
  var maybe = function () {
    if (done || !loaded || window.innerWidth !== WIDTH) return;
    done = true;
    measure();
  };
  window.addEventListener("load", function () { loaded = true; maybe(); });
  window.addEventListener("resize", maybe);
  var measure = function () {
    var root = document.documentElement;
    var out = { innerWidth: window.innerWidth, scrollWidth: root.scrollWidth, errors: errors,
                scriptOk: root.getAttribute("data-script-ok"), scriptError: root.getAttribute("data-script-error") };
    var labels = Array.prototype.map.call(document.querySelectorAll("#ratings-chart .season-label"),
      function (e) { var r = e.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom, text: e.textContent }; });
    out.labels = labels.length;
    out.overlaps = [];
    for (var i = 0; i < labels.length; ++i) for (var j = i + 1; j < labels.length; ++j) {
      var a = labels[i], b = labels[j];
      if (a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b) out.overlaps.push(a.text + "/" + b.text);
    }
    var marks = document.querySelectorAll("#ratings-chart circle.pt");
    out.marks = marks.length;
    out.smallestMark = 1e9;
    Array.prototype.forEach.call(marks, function (m) {
      var r = m.getBoundingClientRect();
      out.smallestMark = Math.min(out.smallestMark, r.width, r.height);
    });
    var band = document.querySelector("#ratings-chart rect.band");
    var svg = document.getElementById("ratings-chart").getBoundingClientRect();
    var plot = band.getBoundingClientRect();
    out.trends = 0;
    out.trendsOutside = [];
    Array.prototype.forEach.call(document.querySelectorAll("#ratings-chart line.trend"), function (line) {
      out.trends++;
      var r = line.getBoundingClientRect(), w = 2;  // the stroke's half width and rounding
      if (r.top < plot.top - w || r.bottom > plot.bottom + w || r.left < svg.left - w || r.right > svg.right + w)
        out.trendsOutside.push([r.top, r.bottom, plot.top, plot.bottom]);
    });
    var heads = Array.prototype.map.call(document.querySelectorAll("#heatmap thead th"), function (th) { return th.textContent.trim(); });
    out.cells = 0;
    out.misplaced = [];
    Array.prototype.forEach.call(document.querySelectorAll("#heatmap tbody tr"), function (tr) {
      var row = tr.querySelector("th").textContent.trim();
      Array.prototype.forEach.call(tr.querySelectorAll("td"), function (td, column) {
        var a = td.querySelector("a[aria-label]");
        if (!a) return;
        out.cells++;
        var label = a.getAttribute("aria-label");
        var want = heads[column + 1] + " " + row + ",";
        if (row !== "E?" && label.indexOf(want) !== 0) out.misplaced.push(want + " holds " + label);
      });
    });
    // The tooltip: hover with a mouse, keyboard focus, and a first and second tap on a mark.
    var tip = document.getElementById("tip-box");
    var cell = document.querySelector("#heatmap td.cell a");
    var mark = document.querySelector("#ratings-chart a.ep");
    out.tips = {};
    if (tip && cell && mark) {
      cell.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" }));
      var box = tip.getBoundingClientRect();
      out.tips.hover = !tip.hidden && tip.textContent === cell.getAttribute("data-tip");
      out.tips.inView = box.left >= 0 && box.right <= window.innerWidth && box.top >= 0 && box.bottom <= window.innerHeight;
      cell.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, pointerType: "mouse", relatedTarget: document.body }));
      out.tips.hiddenAfter = tip.hidden;
      document.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "Tab" }));
      mark.focus();
      out.tips.focus = !tip.hidden && tip.textContent === mark.getAttribute("data-tip");
      mark.blur();
      // Taps: the page's handler runs on the document; this one runs after it, records whether
      // the tap was kept from following the link, and keeps the test page where it is.
      var prevented = [];
      window.addEventListener("click", function (ev) { prevented.push(ev.defaultPrevented); ev.preventDefault(); });
      var other = document.querySelectorAll("#ratings-chart a.ep")[1] || mark;
      for (var k = 0; k < 2; ++k) {
        other.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerType: "touch" }));
        other.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
        if (k === 0) out.tips.tap = !tip.hidden && tip.textContent === other.getAttribute("data-tip");
      }
      out.tips.prevented = prevented;
    }
    // The heatmap's season header and episode column stay in view when its box scrolls.
    var heat = document.querySelector(".heat-scroll");
    heat.scrollTop = 400;
    heat.scrollLeft = 400;
    var frame = heat.getBoundingClientRect();
    var head = document.querySelector("#heatmap thead th:nth-child(2)").getBoundingClientRect();
    var rowHead = document.querySelector("#heatmap tbody tr:last-child th").getBoundingClientRect();
    out.heat = { scrolledDown: heat.scrollTop > 0, scrolledRight: heat.scrollLeft > 0,
                 headerTop: head.top - frame.top, columnLeft: rowHead.left - frame.left };
    var chartBox = document.querySelector(".panel.chart").getBoundingClientRect();
    var ranks = document.querySelector(".panel.ranks");
    out.chartAboveLists = ranks ? chartBox.bottom <= ranks.getBoundingClientRect().top : null;
    console.log("MEASURE " + JSON.stringify(out));
  };
})();
</script>
)JS";

// Loads the show's page at `width` with the measuring script in front of it.
nlohmann::json Measure(const std::string& ttid, int width) {
    const auto page = Get("/tvshow?ttid=" + ttid);
    EXPECT_EQ(page.status, 200) << page.body;
    const fs::path file = fs::path(SD_BINARY_DIR) / ("layout-" + ttid + ".html");
    const fs::path png = fs::path(SD_BINARY_DIR) / ("layout-" + ttid + "-" + std::to_string(width) + ".png");
    {
        std::string script(kMeasure);
        script.replace(script.find("WIDTH"), 5, std::to_string(width));
        std::ofstream out(file, std::ios::binary);
        out << "<base href=\"http://127.0.0.1:8080/\">" << script << page.body;
    }
    int status = -1;
    const std::string log =
        Chromium("--window-size=" + std::to_string(width) +
                     ",900 --virtual-time-budget=3000 --screenshot=" + png.string() + " 'file://" + file.string() + "'",
                 &status, true);
    EXPECT_EQ(status, 0);
    std::ofstream(fs::path(SD_BINARY_DIR) / ("layout-" + ttid + "-" + std::to_string(width) + ".log")) << log;
    const std::string marker = "\"MEASURE ";
    const std::size_t at = log.find(marker);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the measuring script logged nothing: " << log.substr(0, 3000);
        return {};
    }
    const std::size_t from = at + marker.size();
    const std::size_t to = log.find("\", source:", from);
    return nlohmann::json::parse(log.substr(from, to - from), nullptr, false);
}

// The DOM of the show's page as Chromium built it, at desktop width.
std::string Dom(const std::string& ttid) {
    int status = -1;
    const std::string dom =
        Chromium("--window-size=1280,900 --dump-dom 'http://127.0.0.1:8080/tvshow?ttid=" + ttid + "'", &status);
    EXPECT_EQ(status, 0);
    return dom;
}

struct Show {
    std::string ttid;
    std::string title;
    std::vector<std::vector<fakesite::Card>> seasons;
    std::vector<int> widths;
};

const std::vector<Show>& Shows() {
    static const std::vector<Show> shows = {
        {"tt3100001", "One Season", Seasons(1, 8, 8), {390, 1280}},
        {"tt3100003", "Three Seasons", Seasons(3, 9, 13), {390, 1280}},
        {"tt3100020", "Twenty Seasons", Seasons(20, 10, 24), {390, 1280}},
        {"tt3100035",
         "Thirty-Five Seasons of a Very Long Running Show With a Long Name",
         Seasons(35, 22, 30),
         {320, 390, 1280, 1920}},
        {"tt3100099", "Gaps", Gaps(), {390, 1280}},
        // Forty seasons of one to three episodes: their labels have to be thinned.
        {"tt3100040", "Short Seasons", Seasons(40, 1, 3), {390, 1280}},
    };
    return shows;
}

class ShowLayout : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ShowLayout, HoldsAtEveryWidth) {
    const Show& show = Shows()[GetParam()];
    Serve(show.ttid, show.title, show.seasons);
    std::size_t episodes = 0, rated = 0;
    for (const auto& s : show.seasons) {
        episodes += s.size();
        for (const auto& c : s) rated += c.rating.empty() ? 0 : 1;
    }
    for (const int width : show.widths) {
        SCOPED_TRACE(show.title + " at " + std::to_string(width) + " px");
        const auto m = Measure(show.ttid, width);
        if (!m.is_object()) continue;
        EXPECT_EQ(m["innerWidth"], width);
        EXPECT_LE(m["scrollWidth"].get<int>(), m["innerWidth"].get<int>());
        EXPECT_TRUE(m["errors"].empty()) << m["errors"];
        EXPECT_EQ(m["scriptOk"], "true");
        EXPECT_TRUE(m["scriptError"].is_null()) << m["scriptError"];
        EXPECT_GE(m["labels"].get<int>(), 1);
        EXPECT_TRUE(m["overlaps"].empty()) << m["overlaps"];
        EXPECT_EQ(m["marks"].get<std::size_t>(), rated);
        if (rated > 0) {
            EXPECT_GE(m["smallestMark"].get<double>(), 8.0);
        }
        EXPECT_TRUE(m["trendsOutside"].empty()) << m["trendsOutside"];
        EXPECT_EQ(m["cells"].get<std::size_t>(), episodes);
        EXPECT_TRUE(m["misplaced"].empty()) << m["misplaced"];
        if (rated > 0) {
            const auto& tips = m["tips"];
            EXPECT_EQ(tips.value("hover", false), true) << tips;
            EXPECT_EQ(tips.value("inView", false), true) << tips;
            EXPECT_EQ(tips.value("hiddenAfter", false), true) << tips;
            EXPECT_EQ(tips.value("focus", false), true) << tips;
            EXPECT_EQ(tips.value("tap", false), true) << tips;
            // The first tap shows the text, the second follows the link.
            EXPECT_EQ(tips["prevented"], nlohmann::json::parse("[true,false]")) << tips;
        }
        const auto& heat = m["heat"];
        if (heat["scrolledDown"].get<bool>()) {
            EXPECT_NEAR(heat["headerTop"].get<double>(), 0, 4) << heat;
        }
        if (heat["scrolledRight"].get<bool>()) {
            EXPECT_NEAR(heat["columnLeft"].get<double>(), 0, 4) << heat;
        }
        // On phones the chart comes before the lists.
        if (rated > 0 && width <= 390) {
            EXPECT_EQ(m["chartAboveLists"], true);
        }
        if (show.seasons.size() >= 20 && width <= 390) {
            EXPECT_TRUE(heat["scrolledRight"].get<bool>()) << heat;
        }
    }
}

std::string ShowName(const ::testing::TestParamInfo<std::size_t>& info) {
    static const char* kNames[] = {"OneSeason",         "ThreeSeasons", "TwentySeasons",
                                   "ThirtyFiveSeasons", "Gaps",         "ShortSeasons"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Shows, ShowLayout, ::testing::Range<std::size_t>(0, 6), ShowName);

TEST(ShowLayoutGaps, CellsByNumberEmptyWhereMissingAndNoRatingsYetForAnUnratedSeason) {
    const Show& show = Shows()[4];
    Serve(show.ttid, show.title, show.seasons);
    ASSERT_EQ(Get("/tvshow?ttid=" + show.ttid).status, 200);
    auto doc = platform::html::Document::Parse(Dom(show.ttid));
    ASSERT_TRUE(doc);
    const auto rows = doc->Select("#heatmap tbody tr");
    ASSERT_EQ(rows.size(), 8u);
    // Row E5: seasons 1, 2 and 4 have their fifth episode (2's and 4's unrated), season 3 none.
    const auto e5 = doc->Select("#heatmap tbody tr:nth-child(5) td");
    ASSERT_EQ(e5.size(), 4u);
    EXPECT_EQ(std::string(e5[0].Attr("class").value_or("")).find("rated"), 5u);
    EXPECT_EQ(e5[1].Attr("class").value_or(""), "cell unrated");
    EXPECT_EQ(e5[2].Attr("class").value_or(""), "none");
    EXPECT_EQ(e5[3].Attr("class").value_or(""), "cell unrated");
    const auto e6 = doc->Select("#heatmap tbody tr:nth-child(6) td:nth-of-type(3) a");
    ASSERT_EQ(e6.size(), 1u);
    EXPECT_EQ(std::string(e6[0].Attr("aria-label").value_or("")).rfind("S3 E6, ", 0), 0u);
    const auto averages = doc->Select("#heatmap tfoot td");
    ASSERT_EQ(averages.size(), 4u);
    EXPECT_EQ(averages[3].Text(), "no ratings yet");
    // Season 2's trend runs from its first rated episode (E2) to its last (E8), season 4 has none.
    EXPECT_EQ(doc->Select("#ratings-chart line.trend").size(), 2u + 1u);
}

TEST(ShowLayoutPictures, TwentySeasonsAtPhoneAndDesktopWidthInLightAndDark) {
    const Show& show = Shows()[2];
    Serve(show.ttid, show.title, show.seasons);
    ASSERT_EQ(Get("/tvshow?ttid=" + show.ttid).status, 200);
    const char* update = std::getenv("SD_UPDATE_SCREENSHOT");
    const fs::path dir = update != nullptr && std::string_view(update) == "1" ? fs::path(SD_SOURCE_DIR) / "docs"
                                                                              : fs::path(SD_BINARY_DIR);
    fs::create_directories(dir);
    const std::string url = "http://127.0.0.1:8080/tvshow?ttid=" + show.ttid;
    struct Shot {
        const char* name;
        const char* size;
        bool dark;
    };
    const Shot shots[] = {{"show-20-seasons-1280.png", "1280,2300", false},
                          {"show-20-seasons-390.png", "390,2600", false},
                          {"show-20-seasons-1280-dark.png", "1280,2300", true},
                          {"show-20-seasons-390-dark.png", "390,2600", true}};
    for (const Shot& shot : shots) {
        const fs::path png = dir / shot.name;
        fs::remove(png);
        int status = -1;
        Chromium(std::string("--window-size=") + shot.size +
                     (shot.dark ? " --blink-settings=preferredColorScheme=0" : "") + " --screenshot=" + png.string() +
                     " '" + url + "'",
                 &status);
        ASSERT_EQ(status, 0) << shot.name;
        std::ifstream in(png, std::ios::binary);
        std::string signature(8, '\0');
        in.read(signature.data(), 8);
        EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n") << shot.name;
    }
}

}  // namespace
}  // namespace showtest
