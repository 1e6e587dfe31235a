// sd_fakesite_serve: serve shows from the fake site until SIGINT or SIGTERM, for the demo,
// benchmarks and manual runs. Prints the listening port on the first line of standard output.
//
//   sd_fakesite_serve [--port N] [--ttid tt0000001] [--title "Test Show"] [--seasons 3]
//                     [--episodes 10] [--delay-ms 0]
//   sd_fakesite_serve --demo [--port N] [--delay-ms 0]
//
// The first form serves one generated show. --demo serves the demo's three shows instead and
// prints one line per show after the port: its title id, a tab, its title, a tab, what it shows.
//
// Point a server at it with HTTP_PROXY=http://127.0.0.1:PORT and the crawl variables of
// fakesite::TestEnvironment() (printed to standard error at start).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fakesite/demo_shows.hpp"
#include "tests/support/fakesite/pages.hpp"

int main(int argc, char** argv) {
    int port = 0, seasons = 3, episodes = 10, delayMs = 0;
    bool demo = false;
    std::string ttid = "tt0000001", title = "Test Show";
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--demo") {
            demo = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "sd_fakesite_serve: %s needs a value\n", argv[i]);
            return 2;
        }
        const char* value = argv[++i];
        if (flag == "--port")
            port = std::atoi(value);
        else if (flag == "--ttid")
            ttid = value;
        else if (flag == "--title")
            title = value;
        else if (flag == "--seasons")
            seasons = std::atoi(value);
        else if (flag == "--episodes")
            episodes = std::atoi(value);
        else if (flag == "--delay-ms")
            delayMs = std::atoi(value);
        else {
            std::fprintf(stderr, "sd_fakesite_serve: unknown flag %s\n", flag.c_str());
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts, so all inherit it

    fakesite::FakeSite site(port);
    fakesite::Page base;
    base.delay = std::chrono::milliseconds(delayMs);
    std::string listing;
    if (demo) {
        for (const auto& entry : fakesite::DemoShows()) {
            fakesite::ServeShow(site, entry.show, base);
            listing += entry.show.ttid + "\t" + entry.show.title + "\t" + entry.about + "\n";
        }
    } else {
        fakesite::ServeShow(site, fakesite::MakeShow(ttid, title, seasons, episodes), base);
    }
    std::printf("%d\n%s", site.Port(), listing.c_str());
    std::fflush(stdout);
    for (const auto& [name, value] : fakesite::TestEnvironment())
        std::fprintf(stderr, "%s=%s\n", name.c_str(), value.c_str());
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
