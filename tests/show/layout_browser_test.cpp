// The show page's layout in headless Chromium, over shows of 1, 3, 20, 35 and 40 seasons, one with
// gaps (a missing episode number, unrated episodes, a season with no rating at all) and one of a
// thousand episodes, at 320, 390, 768, 1280 and 1920 px. The page is loaded from the running server
// with a measuring script added in front of it (the page's HTML byte for byte otherwise, its styles
// and script fetched from the server through <base>); the script logs what it measured: no sideways
// scroll of the page, the chart's scroll width equal to its box's with every band, mark and label
// inside it, no two season labels overlapping, every shown mark at least 3 px (or the seasons as
// bands), every heatmap cell in its season's column and its episode number's row, every trend line
// inside the plot, the first and the last season labelled, the tooltip shown on hover, focus and a
// first tap and tied to its mark (a second tap follows the link), the heatmap showing every row,
// the chart above the heatmap, the "Compare with…" field's placeholder whole, and no script error.
//
// With SD_UPDATE_SCREENSHOT=1 the pictures of the 20-season show (every width, light and dark)
// replace those in docs/; otherwise they land beside the build.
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
  var shown = function (e) { return e.getClientRects().length > 0; };
  var box = function (e) { var r = e.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom }; };
  var measure = function () {
    var root = document.documentElement;
    var out = { innerWidth: window.innerWidth, scrollWidth: root.scrollWidth, errors: errors,
                scriptOk: root.getAttribute("data-script-ok"), scriptError: root.getAttribute("data-script-error") };
    // The chart fits its box: nothing to scroll, every band and mark inside it.
    var svg = document.getElementById("ratings-chart");
    var frame = svg.parentElement;
    var plot = box(svg);
    out.chart = { scrollWidth: frame.scrollWidth, clientWidth: frame.clientWidth, outside: [] };
    var inside = function (e, what) {
      var r = box(e);
      if (r.l < plot.l - 0.5 || r.r > plot.r + 0.5 || r.t < plot.t - 0.5 || r.b > plot.b + 0.5) out.chart.outside.push(what);
    };
    Array.prototype.forEach.call(svg.querySelectorAll("rect.band, rect.range"), function (e, i) { inside(e, "band " + i); });
    var labels = Array.prototype.filter.call(svg.querySelectorAll(".season-label"), shown).map(function (e) {
      var r = box(e); r.text = e.textContent; return r; });
    out.labels = labels.length;
    out.overlaps = [];
    for (var i = 0; i < labels.length; ++i) for (var j = i + 1; j < labels.length; ++j) {
      var a = labels[i], b = labels[j];
      if (a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b) out.overlaps.push(a.text + "/" + b.text);
    }
    labels.forEach(function (l) { if (l.l < plot.l - 0.5 || l.r > plot.r + 0.5) out.chart.outside.push("label " + l.text); });
    var marks = Array.prototype.filter.call(svg.querySelectorAll("circle.pt"), shown);
    out.marks = marks.length;
    out.bands = svg.querySelectorAll("rect.range").length;
    out.smallestMark = 1e9;
    marks.forEach(function (m, i) {
      var r = m.getBoundingClientRect();
      out.smallestMark = Math.min(out.smallestMark, r.width, r.height);
      inside(m, "mark " + i);
    });
    out.trendsOutside = [];
    Array.prototype.forEach.call(svg.querySelectorAll("line.trend"), function (line) {
      var r = box(line), w = 2;
      if (r.t < plot.t - w || r.b > plot.b + w || r.l < plot.l - w || r.r > plot.r + w) out.trendsOutside.push([r.t, r.b]);
    });
    // Every heatmap cell sits in its season's column and its episode number's row.
    var heads = Array.prototype.map.call(document.querySelectorAll("#heatmap thead th"), function (th) { return th.textContent.trim(); });
    out.cells = 0;
    out.misplaced = [];
    Array.prototype.forEach.call(document.querySelectorAll("#heatmap tbody tr"), function (tr) {
      var row = tr.querySelector("th").textContent.trim();
      Array.prototype.forEach.call(tr.querySelectorAll("td"), function (td, column) {
        var a = td.querySelector("a");
        if (!a) return;
        out.cells++;
        var target = document.getElementById(a.getAttribute("href").slice(1));
        var code = target ? target.cells[0].textContent : "(no row)";
        var season = heads[column + 1] === "?" ? "S?" : heads[column + 1];
        if (row !== "E?" && code !== season + "." + row) out.misplaced.push(season + "." + row + " holds " + code);
      });
    });
    // The tooltip: hover with a mouse, keyboard focus, and a first and second tap on a mark.
    var tip = document.getElementById("tip-box");
    var cell = document.querySelector("#heatmap tbody td a");
    var mark = marks.length ? marks[0].parentNode : cell;
    var codeOf = function (el) {
      var ref = el.getAttribute("data-e") || el.getAttribute("href").slice(1);
      return document.getElementById(ref).cells[0].textContent;
    };
    out.tips = {};
    if (tip && cell) {
      cell.dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" }));
      var t = tip.getBoundingClientRect();
      out.tips.hover = !tip.hidden && tip.textContent.indexOf(codeOf(cell) + " · ") === 0;
      out.tips.described = cell.getAttribute("aria-describedby") === "tip-box";
      out.tips.inView = t.left >= 0 && t.right <= window.innerWidth && t.top >= 0 && t.bottom <= window.innerHeight;
      cell.dispatchEvent(new PointerEvent("pointerout", { bubbles: true, pointerType: "mouse", relatedTarget: document.body }));
      out.tips.hiddenAfter = tip.hidden && !cell.hasAttribute("aria-describedby");
      document.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "Tab" }));
      mark.focus();
      out.tips.focus = !tip.hidden && tip.textContent.indexOf(codeOf(mark) + " · ") === 0;
      mark.blur();
      var prevented = [];
      window.addEventListener("click", function (ev) { prevented.push(ev.defaultPrevented); ev.preventDefault(); });
      var other = document.querySelectorAll("#heatmap tbody td a")[1] || cell;
      for (var k = 0; k < 2; ++k) {
        other.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, pointerType: "touch" }));
        other.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
        if (k === 0) out.tips.tap = !tip.hidden && tip.textContent.indexOf(codeOf(other) + " · ") === 0;
      }
      out.tips.prevented = prevented;
    }
    // The heatmap shows every row: its box scrolls only sideways.
    var heat = document.querySelector(".heat-scroll");
    out.heat = { scrollHeight: heat.scrollHeight, clientHeight: heat.clientHeight,
                 overflowY: getComputedStyle(heat).overflowY };
    heat.scrollLeft = 400;
    var rowHead = document.querySelector("#heatmap tbody tr:last-child th").getBoundingClientRect();
    out.heat.scrolledRight = heat.scrollLeft > 0;
    out.heat.columnLeft = rowHead.left - heat.getBoundingClientRect().left;
    out.chartAboveHeatmap = svg.getBoundingClientRect().top < document.getElementById("heatmap").getBoundingClientRect().top;
    out.figuresHeight = document.querySelector(".figures").getBoundingClientRect().height;
    // The season labels drawn, in order (the first and the last are always among them).
    out.labelTexts = labels.map(function (l) { return l.text; });
    // The "Compare with…" field has room for its whole placeholder.
    var field = document.getElementById("compare-with-input");
    var fs = getComputedStyle(field);
    var pen = document.createElement("canvas").getContext("2d");
    pen.font = fs.fontStyle + " " + fs.fontWeight + " " + fs.fontSize + " " + fs.fontFamily;
    out.placeholder = { text: field.placeholder, width: pen.measureText(field.placeholder).width,
                        room: field.clientWidth - parseFloat(fs.paddingLeft) - parseFloat(fs.paddingRight) };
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
};

constexpr int kWidths[] = {320, 390, 768, 1280, 1920};

const std::vector<Show>& Shows() {
    static const std::vector<Show> shows = {
        {"tt3100001", "One Season", Seasons(1, 8, 8)},
        {"tt3100003", "Three Seasons", Seasons(3, 9, 13)},
        {"tt3100020", "Twenty Seasons", Seasons(20, 10, 24)},
        {"tt3100035", "Thirty-Five Seasons of a Very Long Running Show With a Long Name", Seasons(35, 22, 30)},
        {"tt3100099", "Gaps", Gaps()},
        // Forty seasons of one to three episodes: their labels have to be thinned.
        {"tt3100040", "Short Seasons", Seasons(40, 1, 3)},
        // Forty seasons of 25: a thousand episodes, drawn as season bands.
        {"tt3101000", "A Thousand Episodes", Seasons(40, 25, 25)},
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
    for (const int width : kWidths) {
        SCOPED_TRACE(show.title + " at " + std::to_string(width) + " px");
        const auto m = Measure(show.ttid, width);
        if (!m.is_object()) continue;
        EXPECT_EQ(m["innerWidth"], width);
        EXPECT_LE(m["scrollWidth"].get<int>(), m["innerWidth"].get<int>());
        EXPECT_TRUE(m["errors"].empty()) << m["errors"];
        EXPECT_EQ(m["scriptOk"], "true");
        EXPECT_TRUE(m["scriptError"].is_null()) << m["scriptError"];
        // The chart's scroll width is its box's: the whole run is on screen.
        EXPECT_EQ(m["chart"]["scrollWidth"], m["chart"]["clientWidth"]) << m["chart"];
        EXPECT_TRUE(m["chart"]["outside"].empty()) << m["chart"]["outside"];
        EXPECT_GE(m["labels"].get<int>(), 1);
        EXPECT_TRUE(m["overlaps"].empty()) << m["overlaps"];
        // Each episode a mark of at least 3 px, or each season a band where they would not fit.
        if (m["marks"].get<std::size_t>() > 0) {
            EXPECT_EQ(m["marks"].get<std::size_t>(), rated);
            EXPECT_GE(m["smallestMark"].get<double>(), 3.0);
        } else if (rated > 0) {
            EXPECT_GT(m["bands"].get<int>(), 0);
            EXPECT_GT(rated, 60u);  // a small show always gets its marks
        }
        EXPECT_TRUE(m["trendsOutside"].empty()) << m["trendsOutside"];
        EXPECT_EQ(m["cells"].get<std::size_t>(), episodes);
        EXPECT_TRUE(m["misplaced"].empty()) << m["misplaced"];
        if (rated > 0) {
            const auto& tips = m["tips"];
            EXPECT_EQ(tips.value("hover", false), true) << tips;
            EXPECT_EQ(tips.value("described", false), true) << tips;
            EXPECT_EQ(tips.value("inView", false), true) << tips;
            EXPECT_EQ(tips.value("hiddenAfter", false), true) << tips;
            EXPECT_EQ(tips.value("focus", false), true) << tips;
            EXPECT_EQ(tips.value("tap", false), true) << tips;
            // The first tap shows the text, the second follows the link.
            EXPECT_EQ(tips["prevented"], nlohmann::json::parse("[true,false]")) << tips;
        }
        const auto& heat = m["heat"];
        EXPECT_EQ(heat["overflowY"], "hidden");
        EXPECT_LE(heat["scrollHeight"].get<int>(), heat["clientHeight"].get<int>() + 1) << heat;
        if (heat["scrolledRight"].get<bool>()) {
            EXPECT_NEAR(heat["columnLeft"].get<double>(), 0, 4) << heat;
        }
        EXPECT_EQ(m["chartAboveHeatmap"], true);
        // The first and the last season are labelled, whatever is thinned between them.
        const auto& texts = m["labelTexts"];
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "1") << texts;
        EXPECT_EQ(texts.back(), std::to_string(show.seasons.size())) << texts;
        // The field's placeholder is not cut.
        EXPECT_FALSE(m["placeholder"]["text"].get<std::string>().empty());
        EXPECT_LE(m["placeholder"]["width"].get<double>(), m["placeholder"]["room"].get<double>()) << m["placeholder"];
        // On a phone (a screen of 844 px) the figures take at most a third of it.
        if (width <= 390) {
            EXPECT_LE(m["figuresHeight"].get<double>(), 844.0 / 3);
        }
    }
}

std::string ShowName(const ::testing::TestParamInfo<std::size_t>& info) {
    static const char* kNames[] = {"OneSeason", "ThreeSeasons", "TwentySeasons",   "ThirtyFiveSeasons",
                                   "Gaps",      "ShortSeasons", "ThousandEpisodes"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Shows, ShowLayout, ::testing::Range<std::size_t>(0, 7), ShowName);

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
    EXPECT_EQ(std::string(e5[0].Attr("class").value_or("")).rfind("c", 0), 0u);
    EXPECT_EQ(e5[1].Attr("class").value_or(""), "u");
    EXPECT_FALSE(e5[2].Attr("class").has_value());
    EXPECT_TRUE(e5[2].Select("a").empty());
    EXPECT_EQ(e5[3].Attr("class").value_or(""), "u");
    const auto e6 = doc->Select("#heatmap tbody tr:nth-child(6) td:nth-of-type(3) a");
    ASSERT_EQ(e6.size(), 1u);
    const auto row = doc->Select("#episode-table tr" + std::string(e6[0].Attr("href").value_or("")) + " td");
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row[0].Text(), "S3.E6");
    const auto averages = doc->Select("#heatmap tfoot td");
    ASSERT_EQ(averages.size(), 4u);
    EXPECT_EQ(averages[3].Text(), "no ratings yet");
    // Season 2's trend runs from its first rated episode (E2) to its last (E8), season 4 has none.
    EXPECT_EQ(doc->Select("#ratings-chart line.trend").size(), 2u + 1u);
}

// The pictures of the README: the 20-season show at every width, light and dark.
TEST(ShowLayoutPictures, TwentySeasonsAtEveryWidthInLightAndDark) {
    const Show& show = Shows()[2];
    Serve(show.ttid, show.title, show.seasons);
    ASSERT_EQ(Get("/tvshow?ttid=" + show.ttid).status, 200);
    const char* update = std::getenv("SD_UPDATE_SCREENSHOT");
    const fs::path dir = update != nullptr && std::string_view(update) == "1" ? fs::path(SD_SOURCE_DIR) / "docs"
                                                                              : fs::path(SD_BINARY_DIR);
    fs::create_directories(dir);
    const std::string url = "http://127.0.0.1:8080/tvshow?ttid=" + show.ttid;
    for (const int width : kWidths) {
        for (const bool dark : {false, true}) {
            const std::string name =
                "show-20-seasons-" + std::to_string(width) + (dark ? "-dark" : "") + ".png";
            const fs::path png = dir / name;
            fs::remove(png);
            int status = -1;
            Chromium("--window-size=" + std::to_string(width) + ",1800" +
                         (dark ? " --blink-settings=preferredColorScheme=0" : "") + " --screenshot=" + png.string() +
                         " '" + url + "'",
                     &status);
            ASSERT_EQ(status, 0) << name;
            std::ifstream in(png, std::ios::binary);
            std::string signature(8, '\0');
            in.read(signature.data(), 8);
            EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n") << name;
        }
    }
    // One season's view, on a desktop and a phone.
    for (const int width : {1280, 390}) {
        const fs::path png = dir / ("show-season-" + std::to_string(width) + ".png");
        fs::remove(png);
        int status = -1;
        Chromium("--window-size=" + std::to_string(width) + ",1400 --screenshot=" + png.string() + " '" + url +
                     "&season=2'",
                 &status);
        ASSERT_EQ(status, 0);
        EXPECT_TRUE(fs::exists(png));
    }
}

}  // namespace
}  // namespace showtest
