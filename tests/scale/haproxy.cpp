/*
 * Runs HAProxy as a child process for a test and takes it down again. Start makes a temporary
 * directory, forks, and execs the binary with its output going to a log file there; the object
 * then owns both process and directory. Log rereads that file on request, and the destructor reaps
 * the child before deleting the directory. FreePort stands apart from the class and gets an unused
 * loopback port from the kernel.
 */
#include "tests/scale/haproxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/server/server_harness.hpp"

namespace scaletest {

unsigned short FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    unsigned short port = 0;
    // The port in addr is still 0, so bind lets the kernel choose one and getsockname reads it
    // back; a failed step leaves the result 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

platform::Result<std::unique_ptr<Haproxy>> Haproxy::Start(
    const std::filesystem::path& config, const std::vector<std::pair<std::string, std::string>>& env) {
    if (::access(kHaproxyBinary, X_OK) != 0) {
        return platform::Fail(std::string("no ") + kHaproxyBinary + ": scripts/install-deps test installs haproxy");
    }
    std::unique_ptr<Haproxy> h(new Haproxy());
    std::string pattern = (std::filesystem::temp_directory_path() / "showdial-haproxy-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return platform::Fail("mkdtemp: " + std::string(std::strerror(errno)));
    h->dir_ = pattern;
    // The strings and arrays are built before the fork, so the child has nothing left to allocate.
    // envp points into envText, which must not change while envp is in use.
    std::vector<std::string> envText = showdial::testing::ChildEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = kHaproxyBinary;
    std::string db = "-db";
    std::string f = "-f";
    std::string cfg = config.string();
    char* argv[] = {bin.data(), db.data(), f.data(), cfg.data(), nullptr};
    const std::string logPath = (h->dir_ / "haproxy.log").string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return platform::Fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // If the parent died before prctl took effect, no signal would come; the changed parent
        // pid reveals that.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (log < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) ::_exit(126);
        ::execve(bin.c_str(), argv, envp.data());
        ::_exit(127);
    }
    // A returned object means the fork worked, not that HAProxy is already listening.
    h->pid_ = pid;
    return h;
}

Haproxy::~Haproxy() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string Haproxy::Log() const {
    std::ifstream in(dir_ / "haproxy.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace scaletest
