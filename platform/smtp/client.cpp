#include "platform/smtp/client.hpp"

#include <exception>
#include <memory>
#include <optional>

#include "platform/smtp/protocol.hpp"
#include "platform/smtp/transport.hpp"

namespace platform::smtp {
namespace {

// Session speaks commands over a connected transport and turns unexpected replies into errors.
class Session {
public:
    Session(Transport& transport, const Limits& limits) : transport_(transport), limits_(limits) {}

    // The limit applies to each line, so a reply of several lines may take longer than limit in
    // total.
    platform::Result<Reply> Read(std::chrono::milliseconds limit) {
        ReplyParser parser;
        while (!parser.Done()) {
            auto line = transport_.ReadLine(limit);
            if (!line) return std::unexpected(line.error());
            if (auto fed = parser.Feed(*line); !fed) return std::unexpected(fed.error());
        }
        return parser.Get();
    }

    // Expect checks a reply: a three-digit expectation must match exactly, a two-digit one the
    // first two digits (25 accepts 250-259), and 0 accepts any code.
    static platform::Result<Reply> Expect(platform::Result<Reply> reply, int expected) {
        if (!reply) return reply;
        // Integer division drops the last digit: 251 / 10 is 25, so an expected 25 accepts 251,
        // while an expected 250 refuses it.
        bool ok = expected == 0 || (expected < 100 ? reply->code / 10 == expected : reply->code == expected);
        if (!ok) return platform::Fail(reply->ErrorText());
        return reply;
    }

    platform::Result<Reply> Command(int expected, std::string_view line) {
        return Command(expected, line, limits_.reply);
    }

    platform::Result<Reply> Command(int expected, std::string_view line, std::chrono::milliseconds limit) {
        std::string wire(line);
        wire += "\r\n";
        // Writing is bounded by the reply limit; the limit parameter covers only the wait for the
        // answer.
        if (auto sent = transport_.Write(wire, limits_.reply); !sent) return std::unexpected(sent.error());
        return Expect(Read(limit), expected);
    }

    platform::Status Quit() {
        auto reply = Command(221, "QUIT");
        if (!reply) return std::unexpected(reply.error());
        return {};
    }

private:
    // Both references are borrowed: the transport and the limits must outlive the session.
    Transport& transport_;
    const Limits& limits_;
};

bool IsLocalhost(std::string_view name) { return name == "localhost" || name == "127.0.0.1" || name == "::1"; }

// Both checks come before AUTH, so on a mismatch the password is never written. The results of
// QUIT are ignored to keep the first error as the one returned.
platform::Status Authenticate(Session& session, const PlainAuth& auth, std::string_view serverName, bool tls) {
    if (!tls && !IsLocalhost(serverName)) {
        (void)session.Quit();
        return platform::Fail("unencrypted connection");
    }
    if (serverName != auth.host) {
        (void)session.Quit();
        return platform::Fail("wrong host name");
    }
    // Any code is accepted here because 235, 334 and the refusals are told apart below.
    auto reply = session.Command(0, "AUTH PLAIN " + PlainResponse(auth.identity, auth.username, auth.password));
    if (!reply) return std::unexpected(reply.error());
    if (reply->code == 235) return {};
    // The error is fixed before the exchange is cancelled, so the replies to "*" and QUIT can't
    // replace it.
    platform::Error failure(reply->code == 334 ? std::string("unexpected server challenge") : reply->ErrorText());
    (void)session.Command(501, "*");
    (void)session.Quit();
    return std::unexpected(failure);
}

}  // namespace

platform::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
    if (!address.empty() && address.front() == '[') {
        size_t close = address.find(']');
        if (close == std::string_view::npos)
            return platform::Fail(platform::Code::invalid, "address " + std::string(address) + ": missing ']'");
        if (close + 1 >= address.size() || address[close + 1] != ':') {
            return platform::Fail(platform::Code::invalid,
                                  "address " + std::string(address) + ": missing port in address");
        }
        return std::pair{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
    }
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return platform::Fail(platform::Code::invalid, "address " + std::string(address) + ": missing port in address");
    }
    if (address.substr(0, colon).find(':') != std::string_view::npos) {
        return platform::Fail(platform::Code::invalid,
                              "address " + std::string(address) + ": too many colons in address");
    }
    return std::pair{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

namespace {

platform::Status Deliver(std::string_view address, const PlainAuth* auth, std::string_view from,
                         std::span<const std::string> to, std::string_view message, const Limits& limits) {
    if (HasCrOrLf(from)) return platform::Fail(platform::Code::invalid, "smtp: A line must not contain CR or LF");
    for (const std::string& recipient : to) {
        if (HasCrOrLf(recipient))
            return platform::Fail(platform::Code::invalid, "smtp: A line must not contain CR or LF");
    }
    auto hostPort = SplitHostPort(address);
    if (!hostPort) return std::unexpected(hostPort.error());
    const std::string& serverName = hostPort->first;

    auto connected = Transport::Connect(hostPort->first, hostPort->second, limits.connect);
    if (!connected) return std::unexpected(connected.error());
    Transport& transport = **connected;
    Session session(transport, limits);

    if (auto greeting = Session::Expect(session.Read(limits.reply), 220); !greeting) {
        return std::unexpected(greeting.error());
    }

    // After HELO the server is taken to offer no extensions at all.
    std::optional<Extensions> extensions;
    if (auto ehlo = session.Command(250, "EHLO localhost")) {
        extensions = ParseExtensions(*ehlo);
    } else if (auto helo = session.Command(250, "HELO localhost"); !helo) {
        return std::unexpected(helo.error());
    }

    if (extensions && extensions->contains("STARTTLS")) {
        if (auto ready = session.Command(220, "STARTTLS"); !ready) return std::unexpected(ready.error());
        if (auto tls = transport.StartTls(serverName, limits.reply); !tls) return tls;
        auto ehlo = session.Command(250, "EHLO localhost");
        if (!ehlo) return std::unexpected(ehlo.error());
        extensions = ParseExtensions(*ehlo);
    }

    if (auth != nullptr && extensions) {
        if (!extensions->contains("AUTH")) return platform::Fail("smtp: server doesn't support AUTH");
        if (auto authed = Authenticate(session, *auth, serverName, transport.Tls()); !authed) return authed;
    }

    std::string mail = "MAIL FROM:<" + std::string(from) + ">";
    if (extensions && extensions->contains("8BITMIME")) mail += " BODY=8BITMIME";
    if (extensions && extensions->contains("SMTPUTF8")) mail += " SMTPUTF8";
    if (auto sent = session.Command(250, mail); !sent) return std::unexpected(sent.error());

    for (const std::string& recipient : to) {
        if (auto sent = session.Command(25, "RCPT TO:<" + recipient + ">"); !sent) return std::unexpected(sent.error());
    }

    if (auto ready = session.Command(354, "DATA"); !ready) return std::unexpected(ready.error());
    if (auto sent = transport.Write(DotStuff(message), limits.dataEnd); !sent) return sent;
    if (auto accepted = Session::Expect(session.Read(limits.dataEnd), 250); !accepted) {
        return std::unexpected(accepted.error());
    }
    return session.Quit();
}

}  // namespace

platform::Status SendMail(std::string_view address, const PlainAuth* auth, std::string_view from,
                          std::span<const std::string> to, std::string_view message, const Limits& limits) {
    // Asio and its TLS layer report a failure to set up OpenSSL (context, verification settings)
    // by throwing; it leaves this package as an error value like any other.
    try {
        return Deliver(address, auth, from, to, message, limits);
    } catch (const std::exception& e) {
        return platform::Fail(std::string("smtp: ") + e.what());
    }
}

}  // namespace platform::smtp
