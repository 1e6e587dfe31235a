#include "basekit/mail/mailer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/smtp/fake_smtp_server.hpp"

namespace basekit::mail {
namespace {

namespace fs = std::filesystem;
using platform::smtp::testing::FakeSmtpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test runs in a fresh working directory holding templates/.
class MailerTest : public testing::Test {
protected:
    void SetUp() override {
        // Saved before the change of directory, since TearDown needs it to get back.
        previous_ = fs::current_path();
        // The process id keeps test processes running at the same time apart. Tests within one
        // process reuse the same path, which works because TearDown removes it each time.
        dir_ = fs::temp_directory_path() / ("mailer-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "templates");
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Leave the directory before deleting it, so that the process is not left in a working
        // directory that no longer exists.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    void WriteTemplate(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / "templates" / (name + ".gotmpl"), std::ios::binary) << text;
    }

    fs::path previous_;
    fs::path dir_;
};

// Builds a script that agrees to every command, so a test using it fails only through the mailer's
// input or behaviour.
FakeSmtpServer::Script Accepting() {
    return [](const std::string& line) -> std::string {
        // In a multi-line SMTP reply "250-" announces another line and "250 " marks the last one.
        // The second line offers AUTH PLAIN, the mechanism the mailer uses.
        if (line.starts_with("EHLO")) return "250-fake\r\n250 AUTH PLAIN\r\n";
        if (line == "DATA") return "354 go ahead\r\n";
        if (line.starts_with("AUTH")) return "235 ok\r\n";
        if (line == "QUIT") return "221 bye\r\n";
        // The fallback also answers MAIL FROM and RCPT TO.
        return "250 ok\r\n";
    };
}

TEST_F(MailerTest, RendersTheTemplateAndDeliversItUnchanged) {
    // The lone "." line is deliberate: in SMTP it would end the message early if sent as it
    // stands. The "&" and "<friends>" would show up any HTML escaping.
    WriteTemplate("welcome",
                  "From: showdial <noreply@example.com>\n"
                  "To: {{index .To 0}}\n"
                  "Subject: Welcome, {{.Name}}\n"
                  "\n"
                  "Hello {{.Name}} & <friends>,\n"
                  "{{range .Shows}}- {{.}}\n{{end}}"
                  ".\n"
                  "bye\n");
    FakeSmtpServer server("220 fake ESMTP\r\n", Accepting());
    Mailer mailer = New("127.0.0.1", std::to_string(server.port()), "noreply@example.com", "secret");
    std::vector<std::string> to{"ana@example.com"};
    nlohmann::json data = {{"Name", "Ana"}, {"To", to}, {"Shows", {"Severance", "The Wire"}}};

    auto sent = mailer.SendMail(to, "welcome", data);
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    // Only the start of the AUTH line is compared, because the rest carries the encoded
    // credentials.
    EXPECT_THAT(server.Lines(),
                ElementsAre("EHLO localhost", StartsWith("AUTH PLAIN "), "MAIL FROM:<noreply@example.com>",
                            "RCPT TO:<ana@example.com>", "DATA", "QUIT"));
    // The recorded data is the wire form: each "\n" has become "\r\n", the template's "." line is
    // doubled to "..", and the final "." is the end-of-data mark, not part of the template.
    EXPECT_EQ(server.Data(),
              "From: showdial <noreply@example.com>\r\n"
              "To: ana@example.com\r\n"
              "Subject: Welcome, Ana\r\n"
              "\r\n"
              "Hello Ana & <friends>,\r\n"
              "- Severance\r\n"
              "- The Wire\r\n"
              "..\r\n"
              "bye\r\n"
              ".\r\n");
}

TEST_F(MailerTest, TemplateProblemsSendNothing) {
    FakeSmtpServer server("220 fake ESMTP\r\n", Accepting());
    Mailer mailer = New("127.0.0.1", std::to_string(server.port()), "u@example.com", "secret");
    std::vector<std::string> to{"a@example.com"};

    // A template that is empty or cannot be read is "not found"; why it could not be read is
    // printed, not returned.
    WriteTemplate("empty", "");
    fs::create_directory(dir_ / "templates" / "folder.gotmpl");  // opens, but cannot be read
    struct Unusable {
        std::string name, printed;
    };
    // Each row pairs a template name with the exact text expected on standard output. The empty
    // file prints nothing because reading it succeeds; only the emptiness check in SendMail
    // rejects it.
    const Unusable unusable[] = {
        {"empty", ""},
        {"missing", "Error leyendo plantilla: open templates/missing.gotmpl: No such file or directory\n"},
        {"folder", "Error leyendo plantilla: read templates/folder.gotmpl: Is a directory\n"},
    };
    for (const Unusable& c : unusable) {
        testing::internal::CaptureStdout();
        auto sent = mailer.SendMail(to, c.name, nlohmann::json::object());
        // The capture is ended here, before the ASSERT below can leave the test, so standard
        // output is restored either way.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        ASSERT_FALSE(sent.has_value()) << c.name;
        EXPECT_EQ(sent.error().message, "template " + c.name + " not found");
    }

    // The unclosed "if" fails at parsing. The "email" in the error is the fixed name SendMail
    // gives each template, not the file name "broken".
    WriteTemplate("broken", "Subject: x\n\n{{if .A}}never closed\n");
    auto broken = mailer.SendMail(to, "broken", nlohmann::json::object());
    ASSERT_FALSE(broken.has_value());
    EXPECT_THAT(broken.error().message, StartsWith("template: email:"));

    // This one parses, but index 5 is outside the two-element list, so it fails while executing,
    // after the Subject line has already been passed.
    WriteTemplate("failing", "Subject: x\n\n{{index .List 5}}\n");
    auto failing = mailer.SendMail(to, "failing", nlohmann::json{{"List", {1, 2}}});
    ASSERT_FALSE(failing.has_value());
    EXPECT_THAT(failing.error().message, HasSubstr("executing \"email\""));

    // One server is shared by all the cases above, so this single check covers every failed send.
    EXPECT_FALSE(server.Connected());
}

TEST_F(MailerTest, EditsTakeEffectAtTheNextSend) {
    std::vector<std::string> to{"a@example.com"};
    WriteTemplate("note", "Subject: one\n\nfirst\n");
    {
        // The inner scope destroys the first server before the second is created, so each Data()
        // check sees one message only.
        FakeSmtpServer server("220 fake ESMTP\r\n", Accepting());
        Mailer mailer = New("127.0.0.1", std::to_string(server.port()), "u@example.com", "secret");
        ASSERT_TRUE(mailer.SendMail(to, "note", nullptr));
        EXPECT_EQ(server.Data(), "Subject: one\r\n\r\nfirst\r\n.\r\n");
    }
    // Opening the file for writing truncates it, so none of the first text is left over.
    WriteTemplate("note", "Subject: two\n\nsecond\n");
    FakeSmtpServer server("220 fake ESMTP\r\n", Accepting());
    Mailer mailer = New("127.0.0.1", std::to_string(server.port()), "u@example.com", "secret");
    ASSERT_TRUE(mailer.SendMail(to, "note", nullptr));
    EXPECT_EQ(server.Data(), "Subject: two\r\n\r\nsecond\r\n.\r\n");
}

TEST_F(MailerTest, EmptyPortFailsToConnect) {
    WriteTemplate("note", "Subject: x\n\nbody\n");
    Mailer mailer = New("127.0.0.1", "", "u@example.com", "secret");
    std::vector<std::string> to{"a@example.com"};
    auto sent = mailer.SendMail(to, "note", nullptr);
    ASSERT_FALSE(sent.has_value());
    EXPECT_THAT(sent.error().message, StartsWith("dial tcp 127.0.0.1:: "));
}

}  // namespace
}  // namespace basekit::mail
