// Hostile pages against the parse's bounds, printed beside the goals: each page fills the crawl's
// body cap (10 MiB) with one nest or run that used to cost quadratic time or hundreds of
// megabytes; each is parsed alone (time, peak RSS) and 16 times at once on 16 threads (wall time,
// peak RSS of the process), as 16 first sights of hostile pages would. Goals: < 2 s and < 200 MB
// a parse, < 1 GB for the 16.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/html/document.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBodyCap = 10'485'760;

// Fill makes a page of `head` and then `unit` repeated up to the body cap, or `count` times.
std::string Fill(std::string_view head, std::string_view unit, std::size_t count = SIZE_MAX) {
    std::string page = "<!DOCTYPE html><html><body>";
    page += head;
    for (std::size_t i = 0; i < count && page.size() + unit.size() < kBodyCap; ++i) page += unit;
    return page;
}

double StatusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string_view(field).size())) / 1024.0;
    }
    return 0;
}

struct Outcome {
    double seconds = 0;
    double peakMiB = 0;
    std::string result;
};

// Run parses the page `parallel` times at once; the peak is the RSS of the process at its
// highest (each run is a fresh child process, see InChild), the page itself included.
Outcome Run(const std::string& page, int parallel) {
    const auto start = Clock::now();
    std::vector<std::string> results(parallel);
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i) {
        threads.emplace_back([&, i] {
            auto doc = platform::html::Document::Parse(page);
            results[i] = doc ? "parsed" : doc.error().message;
        });
    }
    for (auto& t : threads) t.join();
    Outcome out;
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.peakMiB = StatusMiB("VmHWM:");
    out.result = results[0];
    return out;
}

// InChild runs `run` in a child process, so that no run starts with the memory another left in
// the allocator, and hands its outcome back through a pipe.
Outcome InChild(const std::function<Outcome()>& run) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Outcome out = run();
        const std::string text = std::to_string(out.seconds) + " " + std::to_string(out.peakMiB) + " " + out.result;
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    Outcome out;
    std::size_t used = 0;
    out.seconds = std::stod(text, &used);
    text.erase(0, used + 1);
    out.peakMiB = std::stod(text, &used);
    out.result = text.substr(used + 1);
    return out;
}

}  // namespace

int main() {
    struct Kind {
        const char* name;
        const char* head;
        const char* unit;
        std::size_t tags;  // start tags a unit holds
    };
    const Kind kinds[] = {
        {"divs in a table cell", "<table><tr><td>", "<div>", 1},
        {"formatting in a table cell", "<table><tr><td>", "<b>", 1},
        {"nested lists", "", "<ul><li>", 2},
        {"list items in a cell", "<table><tr><td><ul>", "<li><li><ul>", 3},
        {"foster-parented divs", "<table>", "<div>", 1},
        {"nested tables", "", "<table><tr><td>", 3},
        {"nested divs", "", "<div>", 1},
        {"flat elements", "", "<i></i>", 1},
        {"formatting with attributes", "", "<b class=x><i id=y>", 2},
    };
    std::printf("hostile parses (MiB: the peak RSS of a process doing only that); goals: < 2 s and < 200 MiB a parse, < 1024 MiB for 16 at once\n");
    std::printf("(full: the page fills the body cap of %.0f MiB; under cap: just below the element cap of %zu)\n",
                kBodyCap / 1048576.0, platform::html::ParseLimits{}.maxElements);
    std::printf("%-28s %-9s %9s %9s %12s %9s %7s  %s\n", "page", "size", "one s", "one MiB", "16 at once s", "16 MiB",
                "goals", "result");
    bool all = true;
    for (const auto& kind : kinds) {
        const std::size_t underCap = (platform::html::ParseLimits{}.maxElements - 16) / kind.tags;
        for (const bool full : {true, false}) {
            const std::string page = Fill(kind.head, kind.unit, full ? SIZE_MAX : underCap);
            const Outcome one = InChild([&] { return Run(page, 1); });
            const Outcome sixteen = InChild([&] { return Run(page, 16); });
            const bool met = one.seconds < 2 && one.peakMiB < 200 && sixteen.peakMiB < 1024;
            all = all && met;
            std::printf("%-28s %-9s %9.3f %9.0f %12.3f %9.0f %7s  %s (%.1f MiB)\n", kind.name,
                        full ? "full" : "under cap", one.seconds, one.peakMiB, sixteen.seconds, sixteen.peakMiB,
                        met ? "met" : "MISSED", one.result.c_str(), page.size() / 1048576.0);
        }
    }
    std::printf("all goals %s\n", all ? "met" : "MISSED");
    return 0;
}
