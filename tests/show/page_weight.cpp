// What the show page weighs and how long Chromium takes to load it, for shows of 20 seasons (500
// episodes), 35 seasons (980) and 40 seasons of 250 (10,000): the page rendered from the
// repository's views as the server renders it, its bytes plain and gzip-compressed as sent, and
// the time from navigation start to the end of the load event in headless Chromium (the page read
// from a file with its styles and script beside it; the median of five loads). Run by
// scripts/bench-page; prints one line per show.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "internal/handlers/render.hpp"
#include "internal/handlers/static_set.hpp"
#include "internal/handlers/static_files.hpp"
#include "internal/showview/episodes_json.hpp"
#include "internal/showview/page_data.hpp"
#include "platform/http/context.hpp"
#include "platform/view/engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using showdial::sqlc::Episode;

// The indexes below are taken modulo 16, the number of words here, so the two must change
// together.
const char* kWords[] = {"harbour", "ledger",   "winter", "static", "undertow", "glass",   "north",  "fault",
                        "ashes",   "crossing", "signal", "orchard", "engine",  "border",  "lantern", "river"};

// Builds the episodes from their running number and season alone, so each run weighs the same
// page. Names, plots, ratings and votes vary from row to row; identical rows would compress far
// better and make the gzip figure meaningless.
std::vector<Episode> Show(int seasons, int perSeason) {
    std::vector<Episode> list;
    int i = 0;
    for (int s = 1; s <= seasons; ++s) {
        // i is not reset between seasons, which keeps the IDs unique: with 25 to a season, S2.E1
        // has i = 25 and ID 26.
        for (int e = 1; e <= perSeason; ++e, ++i) {
            Episode ep{};
            ep.ID = i + 1, ep.TvShowID = 1, ep.Season = s, ep.Episode = e;
            // Month and day stay within 1 to 12 and 1 to 28, so the date is valid: episode 12 of
            // season 1 gets 13 January 1981. Dates therefore do not rise steadily through a
            // season.
            ep.Released.Time = sys_days{year{1980 + s} / month{static_cast<unsigned>(1 + e % 12)} / day{static_cast<unsigned>(1 + e % 28)}};
            ep.Released.Valid = true;
            // The number stays between 4000000 and 8999999, so it has seven digits. 7919 shares no
            // factor with 5000000, so the ids do not repeat within a show: i = 1 gives tt4007919.
            ep.TtImdb = "tt" + std::to_string(4000000 + (i * 7919) % 5000000);
            // Adding s shifts the second word from season to season; without it the pairs would
            // repeat every 16 episodes. The first episode is "harbour ledger".
            ep.Name = std::string(kWords[i % 16]) + " " + kWords[(i * 7 + s) % 16];
            ep.Plot = "When the " + std::string(kWords[(i * 3) % 16]) + " fails, the " + kWords[(i * 11) % 16] +
                      " crew must choose between the " + kWords[(i * 5 + s) % 16] + " and the " +
                      kWords[(i * 13) % 16] + ". Then more happens.";
            // Ratings run from 5.5 to 9.6: i = 0 in season 1 gives 11, so 6.6.
            ep.AvgRating = 5.5f + static_cast<float>((i * 37 + s * 11) % 42) / 10.0f;
            ep.VoteCount = 200 + (i * 131) % 20000;
            list.push_back(ep);
        }
    }
    return list;
}

std::string Page(const std::vector<Episode>& episodes, const std::string& title) {
    showdial::sqlc::TvShow show{};
    show.ID = 1, show.Name = title, show.TtImdb = "tt3100020", show.Source = "pages";
    const auto data = showdial::showview::BuildTvShowData(showdial::showview::TvShowPageData{
        .ttid = show.TtImdb,
        .show = &show,
        .episodes = episodes,
        .episodesJson = showdial::showview::EncodeEpisodes(episodes).value_or(""),
        .avgRating = 7.6,
        .medianRating = 7.7,
        .seasons = {},
        .totalVotes = 1000000});
    platform::view::Engine engine(fs::path(SD_SOURCE_DIR) / "views", ".html", false,
                                  platform::view::ChangeCheck::Watch, showdial::handlers::PageFuncs(nullptr, nullptr));
    auto page = engine.Render("tvshow", data, "layouts/main");
    if (!page) std::fprintf(stderr, "render: %s\n", page.error().message.c_str());
    return page.value_or("");
}

std::size_t GzipBytes(const std::string& html) {
    platform::http::Context c(platform::http::Request{"GET", "/tvshow", {{"Accept-Encoding", "gzip"}}, {}});
    // A new LastForm for each call, so no compressed form of an earlier page can be picked up and
    // counted. The request accepts gzip, so the body left in the response is the compressed one.
    showdial::handlers::LastForm last;
    showdial::handlers::SendHTML(c, html, last);
    return c.response().body.size();
}

// The load time Chromium reports for the page written to `dir` (ms), or -1.
double LoadMs(const fs::path& dir, std::string html) {
    for (std::size_t at; (at = html.find("\"/static/")) != std::string::npos;) html.replace(at, 9, "\"static/");
    const std::string probe =
        "<script src=\"static/probe.js\"></script>";  // a file, so the page's own rules hold
    // Replacing zero characters inserts the probe just before the closing body tag.
    html.replace(html.find("</body>"), 0, probe);
    std::ofstream(dir / "page.html", std::ios::binary) << html;
    // loadEventEnd is still 0 while load handlers run, so the reading waits in a zero timeout
    // until the event is over. The result goes into the title because --dump-dom prints the
    // document, where it can be found again.
    std::ofstream(dir / "static" / "probe.js") << "window.addEventListener('load', function () { setTimeout(function () {"
                                                  " var t = performance.timing;"
                                                  " document.title = 'LOAD ' + (t.loadEventEnd - t.navigationStart);"
                                                  " }, 0); });";
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        // A new profile for each run keeps the browser's cache from making later loads faster than
        // the first.
        const std::string profile = (dir / ("profile-" + std::to_string(run))).string();
        const std::string cmd = "timeout 60 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                "--allow-file-access-from-files --window-size=1280,900 --user-data-dir=" +
                                profile + " --dump-dom 'file://" + (dir / "page.html").string() + "' 2>/dev/null";
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            std::array<char, 65536> buf{};
            // Reads until the browser closes its output, since a dump can be much larger than the
            // buffer. Only the n bytes just read are appended.
            for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
            ::pclose(p);
        }
        fs::remove_all(profile);
        const std::size_t at = out.find("<title>LOAD ");
        // The 12 skipped characters are "<title>LOAD ", and std::stod stops at the tag after the
        // number. A run without this title, such as one cut off by the timeout, adds no time.
        if (at != std::string::npos) times.push_back(std::stod(out.substr(at + 12)));
    }
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    // With five times this is the third smallest; with four it is the upper of the middle two.
    return times[times.size() / 2];
}

}  // namespace

int main() {
    // The process id in the name keeps two runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("page-weight-" + std::to_string(::getpid()));
    fs::create_directories(dir / "static");
    for (const auto& f : fs::directory_iterator(fs::path(SD_SOURCE_DIR) / "views" / "static")) {
        fs::copy_file(f.path(), dir / "static" / f.path().filename(), fs::copy_options::overwrite_existing);
    }
    // This stylesheet is generated by code, so it is written beside the copied files.
    std::ofstream(dir / "static" / "palette.css") << showdial::handlers::PaletteCSS();
    struct Case {
        const char* name;
        int seasons, perSeason;
        // Zero means no goal, printed as "-". Goals are only shown next to the result; exceeding
        // one does not change the exit code.
        std::size_t goalGzip;
    };
    const Case cases[] = {{"20 seasons, 500 episodes", 20, 25, 30 * 1024},
                          {"35 seasons, 980 episodes", 35, 28, 0},
                          {"40 seasons, 10,000 episodes", 40, 250, 250 * 1024}};
    std::printf("%-30s %12s %12s %12s %14s\n", "show", "HTML bytes", "gzip bytes", "goal (gzip)", "load (ms)");
    for (const Case& c : cases) {
        const std::string html = Page(Show(c.seasons, c.perSeason), c.name);
        // PAGE_WEIGHT_DUMP=dir keeps each page there, to look at.
        if (const char* keep = std::getenv("PAGE_WEIGHT_DUMP")) {
            std::ofstream(fs::path(keep) / (std::to_string(c.seasons * c.perSeason) + ".html"), std::ios::binary) << html;
        }
        // LoadMs changes its own copy of the page, so the sizes printed below are those of the
        // page as rendered.
        const double ms = LoadMs(dir, html);
        std::printf("%-30s %12zu %12zu %12s %14.0f\n", c.name, html.size(), GzipBytes(html),
                    c.goalGzip ? std::to_string(c.goalGzip).c_str() : "-", ms);
    }
    fs::remove_all(dir);
    return 0;
}
