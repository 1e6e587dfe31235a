// A scripted SMTP server for tests: it listens on a loopback port, sends a greeting, answers each
// command line with what the test's script returns, and records every line it received. After
// DATA it collects the message up to the closing "." line.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::smtp::testing {

class FakeSmtpServer {
public:
    // Script maps a received command line to the reply to send (with CR LF line ends); an empty
    // reply closes the connection.
    using Script = std::function<std::string(const std::string& line)>;

    FakeSmtpServer(std::string greeting, Script script, const char* bindAddress = "127.0.0.1");
    ~FakeSmtpServer();

    int port() const { return port_; }
    // The address the server listens on, as SendMail takes it.
    std::string address() const { return bindAddress_ + ":" + std::to_string(port_); }

    // Waits for the session to end (the client closed or the script closed), then returns what
    // arrived: command lines, and the raw DATA bytes.
    std::vector<std::string> Lines();
    std::string Data();
    bool Connected();

private:
    void Serve();
    void Finish();

    std::string greeting_;
    Script script_;
    std::string bindAddress_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> lines_;
    std::string data_;
    bool connected_ = false;
};

}  // namespace platform::smtp::testing
