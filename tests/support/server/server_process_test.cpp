// The harness's promises that other tests lean on: the port lock excludes within a network
// namespace and only there, and a started process dies with the test that started it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/server/server_harness.hpp"

namespace showdial::testing {
namespace {

// ReadByte waits up to `timeout` for one byte on fd; '\0' when none came.
char ReadByte(int fd, std::chrono::milliseconds timeout) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return '\0';
    char c = '\0';
    return ::read(fd, &c, 1) == 1 ? c : '\0';
}

void Reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Gone: no such process, or only its zombie is left for whoever adopted it.
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, comm, state;
    stat >> pidField >> comm >> state;
    return state == "Z";
}

TEST(PortLock, ExcludesWithinANetworkNamespaceOnly) {
    struct Case {
        const char* name;
        bool ownNamespace;
        bool acquires;  // while this process holds the lock
    };
    const Case cases[] = {
        {"same namespace", false, false},
        {"a namespace of its own", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int toChild[2], toParent[2];
        ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
        // The child forks before this process holds the lock, so its copy of the harness does not
        // believe it holds it too.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ownNamespace && ::unshare(CLONE_NEWNET) != 0) {
                (void)!::write(toParent[1], "S", 1);
                ::_exit(0);
            }
            (void)!::write(toParent[1], "R", 1);
            char go = 0;
            if (::read(toChild[0], &go, 1) != 1) ::_exit(1);
            auto lock = PortLock::Acquire();
            (void)!::write(toParent[1], lock ? "L" : "E", 1);
            // A namespace's lock file is of no use once the namespace is gone.
            struct stat st {};
            if (c.ownNamespace && ::stat("/proc/self/ns/net", &st) == 0) {
                ::unlink(("/tmp/showdial-e2e-8080.net" + std::to_string(st.st_ino) + ".lock").c_str());
            }
            ::_exit(0);
        }
        const char ready = ReadByte(toParent[0], std::chrono::seconds(10));
        if (ready == 'S') {
            Reap(child);
            GTEST_SKIP() << "no permission to make a network namespace here";
        }
        ASSERT_EQ(ready, 'R');
        auto held = PortLock::Acquire();
        ASSERT_TRUE(held) << held.error().message;
        ASSERT_EQ(::write(toChild[1], "G", 1), 1);
        const char got = ReadByte(toParent[0], std::chrono::milliseconds(c.acquires ? 10000 : 1500));
        EXPECT_EQ(got, c.acquires ? 'L' : '\0');
        Reap(child);
        for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
    }
}

TEST(ServerProcess, DiesWithTheTestThatStartedIt) {
    // A stand-in for the server that would live on: it only sleeps.
    const auto dir = std::filesystem::temp_directory_path() / ("sd-harness-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto binary = dir / "sleeper";
    std::ofstream(binary) << "#!/bin/sh\nexec sleep 600\n";
    std::filesystem::permissions(binary, std::filesystem::perms::owner_all);

    int toParent[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // The "test": starts the process and is then killed before it can stop it.
        ::setenv("TMPDIR", dir.c_str(), 1);  // its working directory goes where the cleanup looks
        ServerOptions options;
        options.binary = binary;
        options.views = std::filesystem::path();
        options.waitUntilReady = false;
        auto server = ServerProcess::Start(std::move(options));
        const pid_t pid = server ? (*server)->Pid() : -1;
        (void)!::write(toParent[1], &pid, sizeof pid);
        for (;;) ::pause();
    }
    pid_t server = -1;
    pollfd p{.fd = toParent[0], .events = POLLIN, .revents = 0};
    // Start waits for the port's lock, which a running e2e test may hold for a while.
    ASSERT_EQ(::poll(&p, 1, 600000), 1);
    ASSERT_EQ(::read(toParent[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    ::close(toParent[0]);
    ::close(toParent[1]);
    ASSERT_GT(server, 0) << "the harness could not start the stand-in";
    ASSERT_FALSE(Gone(server));

    Reap(test);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Gone(server) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(Gone(server)) << "process " << server << " outlived its test";
    if (!Gone(server)) ::kill(server, SIGKILL);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace showdial::testing
