// sd_fakesite_serve: serve a generated show from the fake site until SIGINT or SIGTERM, for
// benchmarks and manual runs. Prints the listening port on the first line of standard output.
//
//   sd_fakesite_serve [--port N] [--ttid tt0000001] [--title "Test Show"] [--seasons 3]
//                     [--episodes 10] [--delay-ms 0]
//
// Point a server at it with HTTP_PROXY=http://127.0.0.1:PORT and the crawl variables of
// fakesite::TestEnvironment() (printed to standard error at start).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/fakesite/pages.hpp"

int main(int argc, char** argv) {
    int port = 0, seasons = 3, episodes = 10, delayMs = 0;
    std::string ttid = "tt0000001", title = "Test Show";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        const char* value = argv[i + 1];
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
            std::fprintf(stderr, "unknown flag %s\n", argv[i]);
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
    fakesite::ServeShow(site, fakesite::MakeShow(ttid, title, seasons, episodes), base);
    std::printf("%d\n", site.Port());
    std::fflush(stdout);
    for (const auto& [name, value] : fakesite::TestEnvironment())
        std::fprintf(stderr, "%s=%s\n", name.c_str(), value.c_str());
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
