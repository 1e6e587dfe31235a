// The server's side of scripts/bench-serve. Two modes:
//
//   serve PORT FILE [notrim] [nobudget] [io=N]
//                          serves FILE's bytes on 127.0.0.1:PORT: GET /shared from one shared
//                          buffer (as a kept page is sent), GET /copy from a fresh copy per answer
//                          (as an answer rendered per request is); ends on SIGTERM (a clean stop).
//                          notrim and nobudget turn the memory trim and the held-bytes bound off,
//                          to show what each does; io=N sets the I/O threads.
//   slow PORT PID N PATH   opens N connections to PATH, sends the request on each and reads
//                          nothing; prints the peak RSS of process PID over 10 s, then closes them
//                          and prints how long PID's RSS takes to come back under 200 MiB (at most
//                          a minute) and where it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double RssMiB(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

int Serve(unsigned short port, const char* file, bool trim, bool budget, unsigned ioThreads) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const auto bytes = std::make_shared<const std::string>(buffer.str());
    platform::http::Config config{.appName = "bench", .startupBox = false};
    // wrk connects from one address, as a proxy in front would.
    config.maxConnsPerClient = 0;
    config.trimMemory = trim;
    config.ioThreads = ioThreads;
    if (!budget) config.heldAnswerBytes = 0;
    platform::http::Server server(std::move(config));
    server.Get(
        "/shared", [bytes](platform::http::Context& c) { return c.Send(bytes); }, platform::http::Dispatch::Inline);
    server.Get(
        "/copy", [bytes](platform::http::Context& c) { return c.Send(std::string(*bytes)); },
        platform::http::Dispatch::Inline);
    // SIGTERM is taken by a thread of its own, which begins the clean stop.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::jthread stopper([&] {
        int sig = 0;
        sigwait(&set, &sig);
        server.Shutdown(2s);
    });
    auto served = server.Listen("127.0.0.1:" + std::to_string(port));
    if (!served) std::fprintf(stderr, "serve: %s\n", served.error().message.c_str());
    std::_Exit(served ? 0 : 1);
}

int Slow(unsigned short port, long pid, int n, const std::string& path) {
    std::vector<int> fds;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
    for (int i = 0; i < n; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        // Spread over many loopback addresses: one address may hold only a quarter of the cap.
        const std::string source = "127.0.9." + std::to_string(1 + i % 200);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
            ::close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    const double before = RssMiB(pid);
    double peak = before;
    for (auto until = Clock::now() + 10s; Clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        peak = std::max(peak, RssMiB(pid));
    }
    for (int fd : fds) ::close(fd);
    const auto closed = Clock::now();
    double now = RssMiB(pid);
    while (now >= 200 && Clock::now() - closed < 60s) {
        std::this_thread::sleep_for(200ms);
        now = RssMiB(pid);
    }
    const double back = std::chrono::duration<double>(Clock::now() - closed).count();
    std::printf("%-7s %5zu readers that never read: peak RSS %6.0f MiB (goal < 600), after closing %6.0f MiB in %4.1f s "
                "(goal < 200 within 60 s)\n",
                path.c_str(), fds.size(), peak, now, back);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc >= 4) {
        bool trim = true;
        bool budget = true;
        unsigned io = 0;
        for (int i = 4; i < argc; ++i) {
            const std::string flag = argv[i];
            trim = trim && flag != "notrim";
            budget = budget && flag != "nobudget";
            if (flag.starts_with("io=")) io = static_cast<unsigned>(std::atoi(flag.c_str() + 3));
        }
        return Serve(static_cast<unsigned short>(std::atoi(argv[2])), argv[3], trim, budget, io);
    }
    if (mode == "slow" && argc == 6) {
        return Slow(static_cast<unsigned short>(std::atoi(argv[2])), std::atol(argv[3]), std::atoi(argv[4]), argv[5]);
    }
    std::fprintf(stderr, "usage: serve PORT FILE [notrim] [nobudget] [io=N] | slow PORT PID N PATH\n");
    return 2;
}
