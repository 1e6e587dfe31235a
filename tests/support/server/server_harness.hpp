// Test harness for end-to-end tests of the built server. ServerProcess starts the binary in a
// fresh temporary working directory (with a copy of the views, an optional .env and the
// environment it is given: the test's own environment is cleared whole first, see
// ChildEnvironment), waits until port 8080 accepts, keeps its standard output and error in
// files, and on destruction stops it (SIGTERM, then SIGKILL) and removes the directory.
//
// Every e2e test uses port 8080, in any build directory, so the harness holds an exclusive flock
// on the port's lock file for the life of the server: one per network namespace,
// /tmp/showdial-e2e-8080.net<inode of the namespace>.lock (port_lock.sh names it for scripts). A
// port held by something else is reported as such instead of being mistaken for our server. The
// server is killed when the test process ends, however it ends (PR_SET_PDEATHSIG). The lock is let go as soon as the
// process has ended (Stop, WaitExit), so a test may start the next server while it still reads the
// logs of the last one; two live servers in one test process are refused, not deadlocked.
//
// RawClient speaks HTTP/1.1 over a real socket for byte-exact tests: send any bytes, read one
// response (status line, headers, body by Content-Length), and keep the connection for more.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"

namespace showdial::testing {

inline constexpr unsigned short kServerPort = 8080;

// PortLock is the exclusive right to use port 8080 among e2e tests.
class PortLock {
public:
    static platform::Result<std::shared_ptr<PortLock>> Acquire();
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    explicit PortLock(int fd) : fd_(fd) {}
    int fd_;
};

struct ServerOptions {
    // The server binary; empty means the showdial binary of this build directory.
    std::filesystem::path binary{};
    // Views copied into <workdir>/views: the repository's views when unset; an empty path copies
    // none (the server then has no views directory).
    std::optional<std::filesystem::path> views{};
    std::optional<std::string> envFile{};                    // text of <workdir>/.env
    // The child's environment beyond the basics ChildEnvironment passes on.
    std::vector<std::pair<std::string, std::string>> env{};
    // An already held lock (a test that occupies port 8080 itself); acquired when empty.
    std::shared_ptr<PortLock> lock{};
    // The child's open-file limit (soft and hard), as `prlimit --nofile=N` would set it.
    std::optional<unsigned long> openFileLimit{};
    // A port of the test's own on 127.0.0.1 (the test sets HTTP_ADDR to it): no port lock is
    // taken and several such servers may run at once. Unset: port 8080 under its lock.
    std::optional<unsigned short> port{};
    // Wait until the port accepts; off for a server that is expected to exit.
    bool waitUntilReady = true;
    std::chrono::seconds readyTimeout{60};
};

// ChildEnvironment is the environment of a started child: of this process's own only PATH, HOME,
// the locale, TMPDIR and the sanitizers' options, then `set` (which wins over those).
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& set);

class ServerProcess {
public:
    static platform::Result<std::unique_ptr<ServerProcess>> Start(ServerOptions options);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // WaitExit waits for the process to end by itself and returns its exit status (128 + signal
    // when killed), or nothing when it is still running after `timeout`.
    std::optional<int> WaitExit(std::chrono::seconds timeout);
    // Stop sends SIGTERM, then SIGKILL after a grace period, and returns the exit status.
    int Stop();
    bool Running();

    std::string Stdout() const;
    std::string Stderr() const;
    // StderrLinesWith gives the lines of standard error that hold every one of `needles`.
    std::vector<std::string> StderrLinesWith(const std::vector<std::string>& needles) const;
    const std::filesystem::path& WorkDir() const { return dir_; }
    pid_t Pid() const { return pid_; }

private:
    ServerProcess() = default;
    std::shared_ptr<PortLock> lock_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

struct HttpResponse {
    std::string raw;  // everything read for this response
    std::string version;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Header returns the first header of that name (ignoring case), or nothing.
    std::optional<std::string> Header(std::string_view name) const;
    std::size_t Count(std::string_view name) const;
};

class RawClient {
public:
    static platform::Result<RawClient> Connect(unsigned short port = kServerPort);
    // ConnectFrom connects from a given local address (any of 127.0.0.0/8 is this host), so that
    // one test can be several clients.
    static platform::Result<RawClient> ConnectFrom(const char* sourceAddress, unsigned short port = kServerPort);
    RawClient(RawClient&& other) noexcept;
    RawClient& operator=(RawClient&& other) noexcept;
    ~RawClient();

    platform::Status Send(std::string_view bytes);
    // Read one response. For the answer to a HEAD request pass headRequest: its Content-Length
    // describes a body that is not sent.
    platform::Result<HttpResponse> ReadResponse(bool headRequest = false);
    // PeerClosed reads until end of input and reports whether the server closed its side
    // (as opposed to sending more bytes, which are returned in `extra`).
    bool PeerClosed(std::string* extra = nullptr);
    // WaitReadable waits until a byte or the end of input can be read, for at most `timeout`.
    bool WaitReadable(std::chrono::milliseconds timeout);

private:
    explicit RawClient(int fd) : fd_(fd) {}
    platform::Status Fill();
    int fd_ = -1;
    std::string buffer_;
};

// Fetch sends one request with "Connection: close" on a new connection and reads the answer.
platform::Result<HttpResponse> Fetch(std::string_view method, std::string_view target,
                                     std::string_view extraHeaders = {}, std::string_view body = {},
                                     unsigned short port = kServerPort);

// PortAccepts reports whether something accepts TCP connections on 127.0.0.1:port.
bool PortAccepts(unsigned short port);

}  // namespace showdial::testing
