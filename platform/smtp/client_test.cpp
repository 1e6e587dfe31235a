/*
 * Runs SendMail against a fake server and checks both the returned error and the lines that
 * reached the server. A test changes a few replies in a Behaviour, ScriptFor turns it into the
 * server's script, and SendMail talks to it over a real socket. Lines, Data and Connected wait for
 * the server thread to end, so they are called after SendMail has returned. SplitHostPort is
 * tested on its own, without a server.
 */
#include "platform/smtp/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/smtp/fake_smtp_server.hpp"

namespace platform::smtp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FakeSmtpServer;

// Behaviour is how the fake answers each command; the defaults accept everything.
struct Behaviour {
    std::string greeting = "220 fake.example ESMTP\r\n";
    // AUTH is offered but STARTTLS is not, so the default dialogue stays unencrypted.
    std::string ehlo = "250-fake.example\r\n250 AUTH PLAIN\r\n";
    std::string helo = "250 fake.example\r\n";
    // Reached only when a test's ehlo offers STARTTLS.
    std::string starttls = "454 4.7.0 TLS not available\r\n";
    std::string auth = "235 2.7.0 Authentication successful\r\n";
    std::string star = "501 5.7.0 cancelled\r\n";
    std::string mail = "250 2.1.0 Ok\r\n";
    // Keys are bare addresses without angle brackets; values are complete reply lines with their
    // CRLF.
    std::map<std::string, std::string> rcpt;  // by address; others get 250
    std::string data = "354 End data with <CR><LF>.<CR><LF>\r\n";
    std::string dataEnd = "250 2.0.0 queued\r\n";
    std::string quit = "221 2.0.0 Bye\r\n";
};

// The lambda holds its own copy of b, so the script stays valid on the server thread after the
// caller's Behaviour is gone. An empty reply tells the fake to close the connection.
FakeSmtpServer::Script ScriptFor(Behaviour b) {
    return [b](const std::string& line) -> std::string {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
        if (starts("EHLO ")) return b.ehlo;
        if (starts("HELO ")) return b.helo;
        if (line == "STARTTLS") return b.starttls;
        if (starts("AUTH ")) return b.auth;
        if (line == "*") return b.star;
        if (starts("MAIL FROM:")) return b.mail;
        if (starts("RCPT TO:<")) {
            // The prefix "RCPT TO:<" has 9 characters and the closing ">" is one more: "RCPT
            // TO:<a@x>" has 13, so 3 are taken from index 9, "a@x".
            std::string address = line.substr(9, line.size() - 10);
            auto it = b.rcpt.find(address);
            return it == b.rcpt.end() ? "250 2.1.5 Ok\r\n" : it->second;
        }
        if (line == "DATA") return b.data;
        // The client never sends this text: the fake passes it to the script once the message body
        // is complete, and doesn't record it in Lines.
        if (line == "<end of data>") return b.dataEnd;
        if (line == "QUIT") return b.quit;
        return "500 unknown command\r\n";
    };
}

const std::string kAuthLine = "AUTH PLAIN " + std::string("dUG8FMVPeFCxOPQoGLO=");  // u@x NUL u@x NUL secret

// Only the host varies between tests, since it is what the client compares with the server name.
PlainAuth AuthFor(std::string host) { return PlainAuth{"u@x", "u@x", "secret", std::move(host)}; }

TEST(SendMail, DeliversWithPlainAuthOnLocalhostAndTransparency) {
    FakeSmtpServer server(Behaviour{}.greeting, ScriptFor(Behaviour{}));
    // The host has to equal the name in the address below, which is why that address is built with
    // "localhost" by hand.
    PlainAuth auth = AuthFor("localhost");
    std::vector<std::string> to{"a@example.com", "b@example.com"};
    auto sent = SendMail("localhost:" + std::to_string(server.port()), &auth, "u@x", to,
                         "Subject: hi\n\nline one\n.\n..two\nend");
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_THAT(server.Lines(), ElementsAre("EHLO localhost", kAuthLine, "MAIL FROM:<u@x>", "RCPT TO:<a@example.com>",
                                            "RCPT TO:<b@example.com>", "DATA", "QUIT"));
    // Bare LF becomes CRLF, lines starting with a dot gain one more ("." to "..", "..two" to
    // "...two"), and the unfinished last line is ended before the closing dot.
    EXPECT_EQ(server.Data(), "Subject: hi\r\n\r\nline one\r\n..\r\n...two\r\nend\r\n.\r\n");
}

TEST(SendMail, MailParametersFollowTheOfferedExtensions) {
    Behaviour b;
    // SMTPUTF8 is offered first, yet BODY=8BITMIME must come first in MAIL: the client's order is
    // fixed and doesn't follow the server's.
    b.ehlo = "250-fake\r\n250-SMTPUTF8\r\n250-8BITMIME\r\n250 SIZE 1000\r\n";
    FakeSmtpServer server(b.greeting, ScriptFor(b));
    std::vector<std::string> to{"a@example.com"};
    ASSERT_TRUE(SendMail(server.address(), nullptr, "u@x", to, "x\n"));
    EXPECT_EQ(server.Lines().at(1), "MAIL FROM:<u@x> BODY=8BITMIME SMTPUTF8");
}

TEST(SendMail, HeloFallbackSendsWithoutAuthentication) {
    Behaviour b;
    b.ehlo = "502 5.5.2 EHLO not supported\r\n";
    FakeSmtpServer server(b.greeting, ScriptFor(b));
    // Credentials are passed on purpose: the expected lines hold no AUTH, because a server reached
    // through HELO is taken to offer no extensions.
    PlainAuth auth = AuthFor("127.0.0.1");
    std::vector<std::string> to{"a@example.com"};
    auto sent = SendMail(server.address(), &auth, "u@x", to, "x\n");
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_THAT(server.Lines(), ElementsAre("EHLO localhost", "HELO localhost", "MAIL FROM:<u@x>",
                                            "RCPT TO:<a@example.com>", "DATA", "QUIT"));
}

TEST(SendMail, FailuresAndWhatReachedTheServer) {
    struct Case {
        const char* name;
        Behaviour behaviour;
        std::string authHost;  // empty: no authentication
        const char* bind;
        std::string expectedError;
        std::vector<std::string> expectedLines;
    };
    // Starts from the accepting defaults, so a case spells out only the replies that differ.
    auto with = [](auto change) {
        Behaviour b;
        change(b);
        return b;
    };
    const std::vector<std::string> to{"a@x", "b@x", "c@x"};
    // The cases roughly follow the dialogue, and expectedLines shows how far each one got. QUIT is
    // expected where the failure arises inside Authenticate and where QUIT itself is refused;
    // elsewhere the client just closes the connection.
    const Case cases[] = {
        {"greeting not 220", with([](Behaviour& b) { b.greeting = "554 5.3.2 busy\r\n"; }), "", "127.0.0.1",
         "554 5.3.2 busy", {}},
        {"helo refused too", with([](Behaviour& b) {
             // Both greetings need refusing: with the default helo the delivery would go on after
             // the failed EHLO.
             b.ehlo = "500 no\r\n";
             b.helo = "501 5.5.4 go away\r\n";
         }),
         "", "127.0.0.1", "501 5.5.4 go away", {"EHLO localhost", "HELO localhost"}},
        {"server without AUTH", with([](Behaviour& b) { b.ehlo = "250-fake\r\n250 8BITMIME\r\n"; }), "127.0.0.1",
         "127.0.0.1", "smtp: server doesn't support AUTH", {"EHLO localhost"}},
        {"remote server without STARTTLS", Behaviour{}, "127.0.0.2", "127.0.0.2", "unencrypted connection",
         {"EHLO localhost", "QUIT"}},
        {"wrong host name", Behaviour{}, "mail.example.com", "127.0.0.1", "wrong host name",
         {"EHLO localhost", "QUIT"}},
        {"server challenge", with([](Behaviour& b) { b.auth = "334 \r\n"; }), "127.0.0.1", "127.0.0.1",
         "unexpected server challenge", {"EHLO localhost", kAuthLine, "*", "QUIT"}},
        {"authentication refused", with([](Behaviour& b) { b.auth = "535 5.7.8 bad credentials\r\n"; }), "127.0.0.1",
         "127.0.0.1", "535 5.7.8 bad credentials", {"EHLO localhost", kAuthLine, "*", "QUIT"}},
        {"starttls refused", with([](Behaviour& b) { b.ehlo = "250-fake\r\n250 STARTTLS\r\n"; }), "", "127.0.0.1",
         "454 4.7.0 TLS not available", {"EHLO localhost", "STARTTLS"}},
        {"sender refused", with([](Behaviour& b) { b.mail = "553 5.1.8 bad sender\r\n"; }), "", "127.0.0.1",
         "553 5.1.8 bad sender", {"EHLO localhost", "MAIL FROM:<u@x>"}},
        {"second of three recipients refused", with([](Behaviour& b) { b.rcpt["b@x"] = "550 5.1.1 no such user\r\n"; }),
         "", "127.0.0.1", "550 5.1.1 no such user", {"EHLO localhost", "MAIL FROM:<u@x>", "RCPT TO:<a@x>",
                                                     "RCPT TO:<b@x>"}},
        {"data refused", with([](Behaviour& b) { b.data = "554 5.5.1 no valid recipients\r\n"; }), "", "127.0.0.1",
         "554 5.5.1 no valid recipients", {"EHLO localhost", "MAIL FROM:<u@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>",
                                           "RCPT TO:<c@x>", "DATA"}},
        {"message refused, multi-line text",
         with([](Behaviour& b) { b.dataEnd = "552-5.3.4 too big\r\n552 sorry\r\n"; }), "", "127.0.0.1",
         "552 5.3.4 too big\nsorry",
         {"EHLO localhost", "MAIL FROM:<u@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>", "RCPT TO:<c@x>", "DATA"}},
        {"quit refused", with([](Behaviour& b) { b.quit = "500 what\r\n"; }), "", "127.0.0.1", "500 what",
         {"EHLO localhost", "MAIL FROM:<u@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>", "RCPT TO:<c@x>", "DATA", "QUIT"}},
        {"connection dropped after EHLO", with([](Behaviour& b) { b.mail = ""; }), "", "127.0.0.1",
         "smtp: connection closed by server", {"EHLO localhost", "MAIL FROM:<u@x>"}},
    };
    for (const Case& c : cases) {
        // Each case needs its own server, because a fake accepts a single connection.
        FakeSmtpServer server(c.behaviour.greeting, ScriptFor(c.behaviour), c.bind);
        PlainAuth auth = AuthFor(c.authHost);
        auto sent = SendMail(server.address(), c.authHost.empty() ? nullptr : &auth, "u@x", to, "x\n");
        ASSERT_FALSE(sent.has_value()) << c.name;
        EXPECT_EQ(sent.error().message, c.expectedError) << c.name;
        EXPECT_THAT(server.Lines(), ElementsAreArray(c.expectedLines)) << c.name;
    }
}

TEST(SendMail, LineBreaksInAddressesFailBeforeConnecting) {
    FakeSmtpServer server(Behaviour{}.greeting, ScriptFor(Behaviour{}));
    // The bad address comes second, so the test also shows that checking doesn't stop at the first
    // recipient.
    std::vector<std::string> bad{"a@x", "b@x\nRCPT TO:<evil@x>"};
    auto sent = SendMail(server.address(), nullptr, "u@x", bad, "x");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message, "smtp: A line must not contain CR or LF");
    std::vector<std::string> good{"a@x"};
    EXPECT_EQ(SendMail(server.address(), nullptr, "u@x\r", good, "x").error().message,
              "smtp: A line must not contain CR or LF");
    // Asked last because it ends the server; it covers both calls above.
    EXPECT_FALSE(server.Connected());
}

TEST(SendMail, EmptyPortAndMissingServerFailToConnect) {
    std::vector<std::string> to{"a@x"};
    // SplitHostPort accepts the empty port, so this fails in connecting. The double colon in the
    // message is the address's own colon followed by the separator.
    auto empty = SendMail("127.0.0.1:", nullptr, "u@x", to, "x");
    ASSERT_FALSE(empty.has_value());
    EXPECT_THAT(empty.error().message, ::testing::StartsWith("dial tcp 127.0.0.1:: "));
    // With no colon at all, the address is refused before any connection is tried.
    EXPECT_FALSE(SendMail("127.0.0.1", nullptr, "u@x", to, "x").has_value());
}

TEST(SendMail, SilentServerHitsTheReplyLimit) {
    // The client sends nothing until it has read a greeting, so this script is never asked and the
    // wait for the greeting is what runs out.
    FakeSmtpServer server("", [](const std::string&) { return std::string("250 ok\r\n"); });
    std::vector<std::string> to{"a@x"};
    Limits limits;
    // Replaces the default of five minutes to keep the test short.
    limits.reply = std::chrono::milliseconds(200);
    auto sent = SendMail(server.address(), nullptr, "u@x", to, "x", limits);
    ASSERT_FALSE(sent.has_value());
    EXPECT_THAT(sent.error().message, ::testing::HasSubstr("timed out"));
}

TEST(SplitHostPort, Forms) {
    using HostPort = std::pair<std::string, std::string>;
    EXPECT_EQ(SplitHostPort("mail.example.com:587").value(), HostPort("mail.example.com", "587"));
    EXPECT_EQ(SplitHostPort("[::1]:25").value(), HostPort("::1", "25"));
    EXPECT_EQ(SplitHostPort("host:").value(), HostPort("host", ""));
    EXPECT_FALSE(SplitHostPort("host").has_value());
    // An IPv6 address needs brackets; otherwise the colons before the last one are an error.
    EXPECT_FALSE(SplitHostPort("::1:25").has_value());
}

}  // namespace
}  // namespace platform::smtp
