/*
 * Plays an SMTP server for one client on a thread of its own. The constructor listens and starts
 * Serve, which records each command line and answers with whatever script_ returns. The accessors
 * call Finish, which joins that thread before they copy the recorded state under mu_, so a test
 * should ask only when its client is done.
 */
#include "platform/smtp/fake_smtp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::smtp::testing {

FakeSmtpServer::FakeSmtpServer(std::string greeting, Script script, const char* bindAddress)
    : greeting_(std::move(greeting)), script_(std::move(script)), bindAddress_(bindAddress) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, bindAddress, &addr.sin_addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    // The port was left at 0, so the system picked a free one; it is read back here for clients to
    // use.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

FakeSmtpServer::~FakeSmtpServer() {
    // The thread uses listener_, so it must be joined before the socket is closed.
    Finish();
    ::close(listener_);
}

void FakeSmtpServer::Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0 || !(p.revents & POLLIN)) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
        std::lock_guard g(mu_);
        connected_ = true;
    }
    // MSG_NOSIGNAL turns a write to a client that has left into an error instead of a SIGPIPE that
    // would end the test process.
    auto send = [fd](const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) >= 0; };
    send(greeting_);
    // One read may bring half a line or several, so leftover bytes stay here between rounds.
    std::string buffer;
    bool inData = false;
    char chunk[4096];
    for (;;) {
        if (inData) {
            // The data ends with a line holding one ".", which may also be the very first line.
            size_t take = std::string::npos;
            if (buffer.starts_with(".\r\n")) {
                take = 3;
            } else if (size_t end = buffer.find("\r\n.\r\n"); end != std::string::npos) {
                // The 5 covers the terminator: for "a\r\n.\r\n" end is 1 and take is 6, so data_
                // keeps the closing dot.
                take = end + 5;
            }
            if (take != std::string::npos) {
                {
                    std::lock_guard g(mu_);
                    data_ = buffer.substr(0, take);
                }
                buffer.erase(0, take);
                inData = false;
                std::string reply = script_("<end of data>");
                if (reply.empty() || !send(reply)) break;
                continue;
            }
        } else if (size_t nl = buffer.find("\r\n"); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 2);
            {
                std::lock_guard g(mu_);
                lines_.push_back(line);
            }
            std::string reply = script_(line);
            if (reply.empty() || !send(reply)) break;
            // A refused DATA leaves the server reading commands.
            if (line == "DATA" && reply.starts_with("354")) inData = true;
            continue;
        }
        // Reached only when the buffer holds no complete line or message; ten silent seconds end
        // the session.
        pollfd c{fd, POLLIN, 0};
        if (::poll(&c, 1, 10000) <= 0) break;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
}

void FakeSmtpServer::Finish() {
    // The client is done when the test asks: stop waiting for a connection that never came.
    ::shutdown(listener_, SHUT_RDWR);
    // Finish runs again on later accessor calls and in the destructor, when the thread is already
    // joined.
    if (thread_.joinable()) thread_.join();
}

std::vector<std::string> FakeSmtpServer::Lines() {
    Finish();
    std::lock_guard g(mu_);
    return lines_;
}

std::string FakeSmtpServer::Data() {
    Finish();
    std::lock_guard g(mu_);
    return data_;
}

bool FakeSmtpServer::Connected() {
    Finish();
    std::lock_guard g(mu_);
    return connected_;
}

}  // namespace platform::smtp::testing
