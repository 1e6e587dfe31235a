// The mailer against a real SMTP server: aiosmtpd requiring STARTTLS before AUTH PLAIN, with a
// certificate from an authority made for the test and trusted through SSL_CERT_FILE.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "basekit/mail/mailer.hpp"

namespace basekit::mail {
namespace {

namespace fs = std::filesystem;

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AiosmtpdTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("aiosmtpd-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "templates");
        std::string d = dir_.string();
        // A throwaway authority and a server certificate for localhost signed by it.
        std::string script =
            "set -e; cd " + d +
            "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca "
            ">/dev/null 2>&1; openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "
            "/CN=localhost >/dev/null 2>&1; printf 'subjectAltName=DNS:localhost\\n' > san.ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile san.ext >/dev/null 2>&1";
        ASSERT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0);

        port_ = FreePort();
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string server = std::string(SD_SOURCE_DIR) + "/basekit/mail/testdata/smtpd_server.py";
            std::string port = std::to_string(port_);
            std::string cert = d + "/server.pem", key = d + "/server.key", out = d + "/out";
            ::execl("/usr/bin/python3", "python3", server.c_str(), port.c_str(), cert.c_str(), key.c_str(), "mailer",
                    "s3cret pass", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(Accepts(port_)) << "aiosmtpd did not start";
        ::setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    }

    static void TearDownTestSuite() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override { fs::current_path(previous_); }

    static inline fs::path dir_;
    static inline int port_ = 0;
    static inline pid_t pid_ = -1;
    fs::path previous_;
};

TEST_F(AiosmtpdTest, MailArrivesOverTlsAuthenticatedAndByteForByte) {
    std::ofstream(dir_ / "templates" / "report.gotmpl", std::ios::binary)
        << "From: showdial <mailer>\nTo: {{.To}}\nSubject: {{.Subject}}\n\nBest episode: {{.Best}}\n.\nEnd\n";
    Mailer mailer = New("localhost", std::to_string(port_), "mailer", "s3cret pass");
    std::vector<std::string> to{"viewer@example.com"};
    auto sent = mailer.SendMail(to, "report",
                                {{"To", "viewer@example.com"}, {"Subject", "Your show"}, {"Best", "Ozymandias 10"}});
    ASSERT_TRUE(sent.has_value()) << sent.error().message;

    fs::path record = dir_ / "out" / "message-1.json";
    for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(record));
    auto got = nlohmann::json::parse(ReadAll(record));
    EXPECT_TRUE(got["tls"].get<bool>());
    EXPECT_TRUE(got["authenticated"].get<bool>());
    EXPECT_EQ(got["login"], "mailer");
    EXPECT_EQ(got["mail_from"], "mailer");
    EXPECT_EQ(got["rcpt_tos"], nlohmann::json::array({"viewer@example.com"}));
    EXPECT_EQ(got["content"],
              "From: showdial <mailer>\r\nTo: viewer@example.com\r\nSubject: Your show\r\n\r\n"
              "Best episode: Ozymandias 10\r\n.\r\nEnd\r\n");
}

TEST_F(AiosmtpdTest, WrongPasswordGivesTheServersText) {
    std::ofstream(dir_ / "templates" / "plain.gotmpl", std::ios::binary) << "Subject: x\n\nbody\n";
    Mailer mailer = New("localhost", std::to_string(port_), "mailer", "wrong");
    std::vector<std::string> to{"viewer@example.com"};
    auto sent = mailer.SendMail(to, "plain", nullptr);
    ASSERT_FALSE(sent.has_value());
    EXPECT_THAT(sent.error().message, ::testing::StartsWith("535 "));
}

TEST_F(AiosmtpdTest, CertificateForAnotherNameIsRefused) {
    std::ofstream(dir_ / "templates" / "plain.gotmpl", std::ios::binary) << "Subject: x\n\nbody\n";
    // 127.0.0.1 reaches the same server, but the certificate names only localhost.
    Mailer mailer = New("127.0.0.1", std::to_string(port_), "mailer", "s3cret pass");
    std::vector<std::string> to{"viewer@example.com"};
    auto sent = mailer.SendMail(to, "plain", nullptr);
    ASSERT_FALSE(sent.has_value());
    EXPECT_THAT(sent.error().message, ::testing::HasSubstr("tls: handshake"));
}

}  // namespace
}  // namespace basekit::mail
