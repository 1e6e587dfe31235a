// A TCP connection to an SMTP server that can switch to TLS in place (STARTTLS). Every operation
// has a deadline, so a server that stops answering costs the caller a bounded wait. The socket and
// TLS state are released when the Transport is destroyed, on every way out of an exchange.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::smtp {

class Transport {
public:
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Connect resolves host and port and opens a TCP connection within the time limit.
    static platform::Result<std::unique_ptr<Transport>> Connect(std::string_view host, std::string_view port,
                                                                std::chrono::milliseconds limit);

    platform::Status Write(std::string_view bytes, std::chrono::milliseconds limit);
    // ReadLine returns the next line without its CR LF (or bare LF).
    platform::Result<std::string> ReadLine(std::chrono::milliseconds limit);
    // StartTls runs the client handshake, verifying the server's certificate for serverName against
    // the system's trusted authorities (OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR).
    platform::Status StartTls(std::string_view serverName, std::chrono::milliseconds limit);
    bool Tls() const;

private:
    struct Impl;

public:
    // Use Connect; Impl is private, so only Connect can make the argument.
    explicit Transport(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::smtp
