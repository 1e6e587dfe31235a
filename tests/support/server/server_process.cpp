// ServerProcess and PortLock: see server_harness.hpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/server/server_harness.hpp"

extern char** environ;

namespace showdial::testing {
namespace {

// Port 8080 belongs to a network namespace, so the lock does too: its file is named after the
// namespace's inode, and runs in separate namespaces (a container, `unshare -n`) never wait for
// each other. tests/support/server/port_lock.sh names the same file for the scripts.
std::string LockPath() {
    struct stat st {};
    if (::stat("/proc/self/ns/net", &st) == 0) {
        return "/tmp/showdial-e2e-8080.net" + std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".lock";
    }
    return "/tmp/showdial-e2e-8080.lock";
}

// flock locks belong to an open file description, so a second Acquire in the same process would
// wait for itself forever; it is refused instead.
std::mutex gHeldMutex;
bool gHeld = false;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The few variables of the test's own environment a child still needs: where programs are, a
// home and a locale, the temporary directory, and the sanitizers' options of an instrumented
// build. Nothing else is passed on, so a setting exported in the shell that runs the tests
// (DATASETS_EVERY, CRAWL_MAX_TIME, a proxy) cannot reach the server.
constexpr std::string_view kPassedOn[] = {"PATH",   "HOME",         "LANG",          "LANGUAGE",     "LC_ALL",
                                          "TZ",     "TMPDIR",       "ASAN_OPTIONS",  "UBSAN_OPTIONS", "LSAN_OPTIONS",
                                          "MSAN_OPTIONS", "LLVM_SYMBOLIZER_PATH"};

bool PassedOn(std::string_view name) {
    for (const std::string_view kept : kPassedOn) {
        if (kept == name) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [key, value] : set) overridden = overridden || key == name;
        if (PassedOn(name) && !overridden) env.emplace_back(entry);
    }
    for (const auto& [key, value] : set) env.push_back(key + "=" + value);
    return env;
}

platform::Result<std::shared_ptr<PortLock>> PortLock::Acquire() {
    {
        const std::lock_guard guard(gHeldMutex);
        if (gHeld) {
            return platform::Fail(
                "the port 8080 lock is already held by this process: stop or destroy the other server first");
        }
        gHeld = true;
    }
    auto release = [] {
        const std::lock_guard guard(gHeldMutex);
        gHeld = false;
    };
    const std::string path = LockPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        release();
        return platform::Fail("open " + path + ": " + std::strerror(errno));
    }
    // Another user's lock file may be read-only for us; the lock itself only needs a descriptor.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            release();
            return platform::Fail("flock " + path + ": " + std::strerror(err));
        }
    }
    return std::shared_ptr<PortLock>(new PortLock(fd));
}

PortLock::~PortLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    const std::lock_guard guard(gHeldMutex);
    gHeld = false;
}

platform::Result<std::unique_ptr<ServerProcess>> ServerProcess::Start(ServerOptions options) {
    std::unique_ptr<ServerProcess> server(new ServerProcess());
    const unsigned short port = options.port.value_or(kServerPort);
    if (options.port) {
        if (PortAccepts(port)) return platform::Fail("port " + std::to_string(port) + " is taken already");
    } else if (options.lock) {
        server->lock_ = options.lock;
    } else {
        auto lock = PortLock::Acquire();
        if (!lock) return std::unexpected(lock.error());
        server->lock_ = *lock;
        if (PortAccepts(kServerPort)) {
            return platform::Fail("port 8080 is held by a process that is not a showdial e2e test; free it first");
        }
    }

    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::string pattern = (base / "showdial-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return platform::Fail("mkdtemp: " + std::string(std::strerror(errno)));
    server->dir_ = pattern;

    const std::filesystem::path views = options.views.value_or(std::filesystem::path(SD_SOURCE_DIR) / "views");
    if (!views.empty()) {
        std::filesystem::copy(views, server->dir_ / "views", std::filesystem::copy_options::recursive, ec);
        if (ec) return platform::Fail("copy views from " + views.string() + ": " + ec.message());
    }
    if (options.envFile) {
        std::ofstream(server->dir_ / ".env", std::ios::binary) << *options.envFile;
    }

    const std::string binary = options.binary.empty() ? std::string(SD_SERVER_BINARY) : options.binary.string();
    const std::string dir = server->dir_.string();
    const std::string outPath = (server->dir_ / "stdout.txt").string();
    const std::string errPath = (server->dir_ / "stderr.txt").string();
    std::vector<std::string> env = ChildEnvironment(options.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = binary;
    char* argv[] = {argv0.data(), nullptr};

    // Everything the child needs is prepared above: after fork it only makes system calls.
    const pid_t parent = ::getpid();
    const std::optional<unsigned long> openFiles = options.openFileLimit;
    const pid_t pid = ::fork();
    if (pid < 0) return platform::Fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // The server dies with the test, even one that is killed or aborts: no server is left
        // holding the port. (The signal follows the thread that forked, so Start is called
        // from a thread that lives as long as the server; the test's main thread does.) A parent
        // already gone before the signal was armed is caught by the getppid check.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
        if (openFiles) {
            const rlimit limit{.rlim_cur = *openFiles, .rlim_max = *openFiles};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
        }
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(binary.c_str(), argv, envp.data());
        ::_exit(127);
    }
    server->pid_ = pid;

    if (!options.waitUntilReady) return server;
    const auto deadline = std::chrono::steady_clock::now() + options.readyTimeout;
    while (!PortAccepts(port)) {
        if (!server->Running()) {
            return platform::Fail("server exited with status " + std::to_string(server->exit_.value_or(-1)) +
                                  " before accepting; stderr:\n" + server->Stderr() + "\nstdout:\n" + server->Stdout());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return platform::Fail("server did not accept on port " + std::to_string(port) + "; stderr:\n" +
                                  server->Stderr());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return server;
}

bool ServerProcess::Running() {
    if (exit_ || pid_ < 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exit_ = DecodeStatus(status);
        // The port is free once the process is gone: the next server may start while this
        // object still holds the logs.
        lock_.reset();
        return false;
    }
    return r == 0;
}

std::optional<int> ServerProcess::WaitExit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_;
}

int ServerProcess::Stop() {
    if (Running()) {
        ::kill(pid_, SIGTERM);
        if (!WaitExit(std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            if (::waitpid(pid_, &status, 0) == pid_) exit_ = DecodeStatus(status);
            lock_.reset();
        }
    }
    return exit_.value_or(-1);
}

ServerProcess::~ServerProcess() {
    Stop();
    if (!dir_.empty() && std::getenv("SD_KEEP_E2E_DIRS") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string ServerProcess::Stdout() const { return ReadFile(dir_ / "stdout.txt"); }
std::string ServerProcess::Stderr() const { return ReadFile(dir_ / "stderr.txt"); }

std::vector<std::string> ServerProcess::StderrLinesWith(const std::vector<std::string>& needles) const {
    std::vector<std::string> lines;
    std::istringstream in(Stderr());
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
        if (all) lines.push_back(line);
    }
    return lines;
}

}  // namespace showdial::testing
