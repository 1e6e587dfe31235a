// The sink under many writers: every line whole and in each thread's order, each written by the
// time its Write returns, and a crash report not split by other lines.
#include "platform/log/sink.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform::log {
namespace {

// A temporary file, removed at the end.
class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/sink_test.XXXXXX";
        fd_ = ::mkstemp(name);
        path_ = name;
    }
    ~TempFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    std::string Read() const {
        std::string out;
        char buf[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

private:
    int fd_ = -1;
    std::string path_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Sink, ManyWritersEachLineWholeInOrderAndWrittenOnReturn) {
    TempFile file;
    ASSERT_GE(file.fd(), 0);
    Sink sink(file.fd());
    constexpr int kThreads = 8, kLines = 300;
    std::vector<int> missing(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    // Long enough that a split line would show.
                    const std::string line = "thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " +
                                             std::string(40 + (i % 7) * 13, 'x') + "\n";
                    sink.Write(line);
                    // Every 25th line: it is in the file already.
                    if (i % 25 == 0 && file.Read().find(line) == std::string::npos) ++missing[t];
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(missing[t], 0) << "thread " << t;

    const auto lines = Lines(file.Read());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::map<int, int> next;
    for (const std::string& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread=%d line=%d", &t, &i), 2) << line;
        ASSERT_EQ(line.size(), line.find(' ', line.find("line=")) + 1 + 40 + (i % 7) * 13) << line;
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
    }
    EXPECT_EQ(next.size(), static_cast<std::size_t>(kThreads));
}

TEST(Sink, ExclusiveComesAfterWhatWasGivenAndIsNotSplit) {
    TempFile file;
    ASSERT_GE(file.fd(), 0);
    Sink sink(file.fd());
    sink.Write("before\n");
    std::atomic<bool> stop{false};
    std::jthread other([&] {
        while (!stop.load()) sink.Write("other\n");
    });
    sink.Exclusive([](int fd) {
        WriteAll(fd, "report-1\n");
        // Another thread's lines would land here if the report were not exclusive.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WriteAll(fd, "report-2\n");
    });
    stop.store(true);
    other.join();
    const auto lines = Lines(file.Read());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "before");
    std::size_t at = 0;
    while (at < lines.size() && lines[at] != "report-1") ++at;
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at + 1], "report-2");
}

}  // namespace
}  // namespace platform::log
