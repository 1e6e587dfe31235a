#include "platform/smtp/transport.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <optional>

namespace platform::smtp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Member order matters: stream is built from io and tls, so both must be declared before it, and
// they are destroyed after it.
struct Transport::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_client};
    asio::ssl::stream<tcp::socket> stream{io, tls};
    bool secure = false;
    std::string buffer;

    // Run drives one asynchronous operation to its end or to the deadline; on the deadline the
    // socket is closed, which completes the operation with an error.
    template <class Start>
    error_code Run(Start start, std::chrono::milliseconds limit) {
        std::optional<error_code> result;
        start([&](error_code ec, auto&&...) { result = ec; });
        // An io_context that ran out of work stays stopped, and run_for would return at once
        // without this restart.
        io.restart();
        io.run_for(limit);
        if (!result) {
            error_code ignored;
            // Closing the socket makes a pending read or write finish with an error. The second
            // run then lets its handler fire before Run returns, because the handlers refer to
            // locals here and in the callers. The late result is dropped in favour of timed_out,
            // and the connection cannot be used afterwards.
            stream.next_layer().close(ignored);
            io.restart();
            io.run();
            return asio::error::timed_out;
        }
        return *result;
    }

    template <class Buffer>
    void ReadSome(Buffer buf, std::size_t& got, error_code& ec, std::chrono::milliseconds limit) {
        ec = Run(
            [&](auto done) {
                auto handler = [&got, done](error_code e, std::size_t n) mutable {
                    got = n;
                    done(e);
                };
                if (secure) {
                    stream.async_read_some(buf, handler);
                } else {
                    stream.next_layer().async_read_some(buf, handler);
                }
            },
            limit);
    }
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Transport::~Transport() {
    if (impl_) {
        // The overload taking an error_code is used so that a failing close does not throw out of
        // the destructor.
        error_code ignored;
        impl_->stream.next_layer().close(ignored);
    }
}

platform::Result<std::unique_ptr<Transport>> Transport::Connect(std::string_view host, std::string_view port,
                                                                std::chrono::milliseconds limit) {
    auto impl = std::make_unique<Impl>();
    tcp::resolver resolver(impl->io);
    tcp::resolver::results_type endpoints;
    error_code ec = impl->Run(
        [&](auto done) {
            resolver.async_resolve(std::string(host), std::string(port),
                                   [&endpoints, done](error_code e, tcp::resolver::results_type r) mutable {
                                       endpoints = std::move(r);
                                       done(e);
                                   });
        },
        limit);
    std::string address = std::string(host) + ":" + std::string(port);
    if (ec) return platform::Fail(platform::Code::unavailable, "dial tcp " + address + ": " + ec.message());
    ec = impl->Run(
        [&](auto done) {
            asio::async_connect(impl->stream.next_layer(), endpoints,
                                [done](error_code e, const tcp::endpoint&) mutable { done(e); });
        },
        limit);
    if (ec) return platform::Fail(platform::Code::unavailable, "dial tcp " + address + ": " + ec.message());
    return std::make_unique<Transport>(std::move(impl));
}

platform::Status Transport::Write(std::string_view bytes, std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    error_code ec = s.Run(
        [&](auto done) {
            auto handler = [done](error_code e, std::size_t) mutable { done(e); };
            if (s.secure) {
                asio::async_write(s.stream, asio::buffer(bytes.data(), bytes.size()), handler);
            } else {
                asio::async_write(s.stream.next_layer(), asio::buffer(bytes.data(), bytes.size()), handler);
            }
        },
        limit);
    if (ec) return platform::Fail(platform::Code::unavailable, "smtp: write: " + ec.message());
    return {};
}

platform::Result<std::string> Transport::ReadLine(std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t nl = s.buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = s.buffer.substr(0, nl);
            s.buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (s.buffer.size() > 64 * 1024) return platform::Fail(platform::Code::invalid, "smtp: reply line too long");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return platform::Fail(platform::Code::deadline,
                                  "smtp: read: " + error_code(asio::error::timed_out).message());
        char chunk[4096];
        std::size_t got = 0;
        error_code ec;
        s.ReadSome(asio::buffer(chunk), got, ec, left);
        s.buffer.append(chunk, got);
        if (ec && got == 0) {
            if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
                return platform::Fail(platform::Code::unavailable, "smtp: connection closed by server");
            }
            return platform::Fail(platform::Code::unavailable, "smtp: read: " + ec.message());
        }
    }
}

platform::Status Transport::StartTls(std::string_view serverName, std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    error_code ec;
    s.tls.set_default_verify_paths(ec);
    if (ec) return platform::Fail("tls: cannot load trusted authorities: " + ec.message());
    s.stream.set_verify_mode(asio::ssl::verify_peer);
    std::string name(serverName);
    s.stream.set_verify_callback(asio::ssl::host_name_verification(name));
    // Name the server for SNI only when it is a host name, as TLS allows.
    error_code parse;
    asio::ip::make_address(name, parse);
    if (parse && !SSL_set_tlsext_host_name(s.stream.native_handle(), name.c_str())) {
        return platform::Fail("tls: cannot set server name");
    }
    ec = s.Run([&](auto done) { s.stream.async_handshake(asio::ssl::stream_base::client, done); }, limit);
    if (ec) return platform::Fail(platform::Code::unavailable, "tls: handshake with " + name + ": " + ec.message());
    s.secure = true;
    s.buffer.clear();
    return {};
}

bool Transport::Tls() const { return impl_->secure; }

}  // namespace platform::smtp
