// show_bench_site: the remote site for scripts/bench-show. It serves one show of
// --seasons x --episodes cards at once, and answers every other page only after --stall-ms with a
// show page of three season tabs, so a first sight of any other id stalls for the whole crawl.
// Prints the listening port on the first line of standard output; runs until SIGINT or SIGTERM.
//
//   show_bench_site [--ttid tt0000250] [--seasons 10] [--episodes 25] [--stall-ms 5000]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fakesite/pages.hpp"

int main(int argc, char** argv) {
    std::string ttid = "tt0000250";
    int seasons = 10, episodes = 25, stallMs = 5000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--ttid") {
            ttid = value;
        } else if (flag == "--seasons") {
            seasons = std::atoi(value);
        } else if (flag == "--episodes") {
            episodes = std::atoi(value);
        } else if (flag == "--stall-ms") {
            stallMs = std::atoi(value);
        } else {
            std::fprintf(stderr, "unknown flag %s\n", argv[i]);
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts, so all inherit it

    fakesite::FakeSite site;
    fakesite::ServeShow(site, fakesite::MakeShow(ttid, "Bench Show", seasons, episodes));
    fakesite::Page slow;
    slow.delay = std::chrono::milliseconds(stallMs);
    slow.body = fakesite::SeasonPage("Stalled Show", {"1", "2", "3"}, {fakesite::MakeCard(1, 1)});
    site.SetFallback(slow);
    std::printf("%d\n", site.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
