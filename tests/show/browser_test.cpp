// The show page in a real browser: headless Chromium loads a stored show's page from the running
// server; the DOM it built holds the heatmap and the chart with one mark per episode, and the
// page's script ran without an error. The same run takes a picture of the page from the fake
// site's data; with SD_UPDATE_SCREENSHOT=1 it replaces docs/show-page.png (a small show's page,
// beside the README's 20-season pictures), and otherwise it lands beside the build so a test run
// leaves the work tree alone.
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

const std::string kTtid = "tt3000001";

// A show shaped like a real one: seasons of different lengths, a rise and a fall, strong finales
// and one episode that has not been rated yet.
std::vector<std::vector<fakesite::Card>> NorthernLine() {
    const char* names[] = {"Pilot",    "The Long Night", "Crossing Lines", "Harbour Lights", "Static",
                           "Undertow", "The Ledger",     "Second Winter",  "Fault Lines",    "Homecoming",
                           "Ashes",    "Glass House",    "Northbound"};
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::vector<fakesite::Card>> seasons;
    for (int s = 1; s <= 5; ++s) {
        std::vector<fakesite::Card> cards;
        const int n = 8 + (s * 3) % 6;
        for (int e = 1; e <= n; ++e) {
            double r = 7.6 + 0.35 * s - 0.09 * s * s + 0.6 * std::sin(e * 1.7 + s) + (e == n ? 0.7 : 0);
            r = std::min(9.9, std::round(r * 10) / 10);
            char rating[8];
            std::snprintf(rating, sizeof rating, "%.1f", r);
            const bool unrated = s == 5 && e == n;
            const std::string date = std::string("Sun, ") + months[(e + 8) % 12] + " " + std::to_string(1 + e) + ", " +
                                     std::to_string(2008 + s + (e + 8) / 12);
            cards.push_back(
                Card(s, e, names[(s * 5 + e) % 13], date, unrated ? "" : rating,
                     unrated ? "" : std::to_string(4 + (s * 7 + e * 3) % 11) + "." + std::to_string(e % 10) + "K"));
        }
        seasons.push_back(cards);
    }
    return seasons;
}

// Chromium runs with its own throwaway profile and never uses a proxy, so the page can load only
// from the server; every fetch to another host would fail (and show in the dump as missing).
std::string Chromium(const std::string& args, int* status) {
    const std::string profile =
        (std::filesystem::temp_directory_path() / ("show-chromium-" + std::to_string(::getpid()))).string();
    const std::string cmd =
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
        "--disable-component-update --disable-sync --no-first-run --no-proxy-server "
        "--hide-scrollbars --user-data-dir=" +
        profile + " " + args + " 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 65536> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    *status = ::pclose(p);
    std::filesystem::remove_all(profile);
    return out;
}

TEST(ShowPageInBrowser, DomHoldsHeatmapAndChartWithOneMarkPerEpisodeAndTheScriptRan) {
    const auto seasons = NorthernLine();
    std::size_t cards = 0;
    for (const auto& s : seasons) cards += s.size();
    Serve(kTtid, "The Northern Line", seasons);
    const auto first = Get("/tvshow?ttid=" + kTtid);
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string url = "http://127.0.0.1:8080/tvshow?ttid=" + kTtid;

    int status = -1;
    const std::string dom = Chromium("--window-size=1280,1600 --dump-dom '" + url + "'", &status);
    ASSERT_EQ(status, 0) << dom;
    auto doc = platform::html::Document::Parse(dom);
    ASSERT_TRUE(doc);
    const auto root = doc->Root();
    EXPECT_EQ(root.Attr("data-script-ok").value_or(""), "true");
    EXPECT_FALSE(root.Attr("data-script-error").has_value()) << *root.Attr("data-script-error");

    const auto rows = doc->Select("#episode-table tbody tr");
    ASSERT_EQ(rows.size(), cards);
    const std::size_t rated = doc->Select("#episode-table tbody tr .badge").size();
    EXPECT_EQ(rated, cards - 1);
    EXPECT_EQ(doc->Select("#heatmap tbody td a").size(), cards);
    EXPECT_EQ(doc->Select("#heatmap td.u").size(), 1u);
    EXPECT_EQ(doc->Select("#heatmap tfoot td").size(), 5u);
    EXPECT_EQ(doc->Select("#ratings-chart circle.pt").size(), rated);
    EXPECT_EQ(doc->Select("#ratings-chart line.trend").size(), 5u);
    // Nothing on the page loads from elsewhere: scripts and styles are this site's own files, and
    // there are no images, frames or inline styles and scripts (the policy of the site's answers
    // allows none).
    EXPECT_TRUE(doc->Select("img, iframe, object, embed, style, [style]").empty());
    const auto loaded = doc->Select("script, link[rel=stylesheet], link[rel=icon]");
    EXPECT_GE(loaded.size(), 3u);
    for (const auto& e : loaded) {
        const std::string ref(e.Attr("src").value_or(e.Attr("href").value_or("")));
        EXPECT_TRUE(ref.starts_with("/static/")) << "inline or foreign: " << ref << " " << e.Text();
    }

    const char* update = std::getenv("SD_UPDATE_SCREENSHOT");
    const auto docs = update != nullptr && std::string_view(update) == "1"
                          ? std::filesystem::path(SD_SOURCE_DIR) / "docs"
                          : std::filesystem::path(SD_BINARY_DIR);
    std::filesystem::create_directories(docs);
    const auto png = docs / "show-page.png";
    std::filesystem::remove(png);
    Chromium("--window-size=1280,1340 --screenshot=" + png.string() + " '" + url + "'", &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(png, std::ios::binary);
    std::string signature(8, '\0');
    in.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
    EXPECT_GT(std::filesystem::file_size(png), 20000u);
    // A phone-width picture beside the build, for looking at the narrow layout.
    Chromium("--window-size=390,2600 --screenshot=" +
                 (std::filesystem::path(SD_BINARY_DIR) / "show-page-390.png").string() + " '" + url + "'",
             &status);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace showtest
