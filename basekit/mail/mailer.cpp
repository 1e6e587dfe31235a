#include "basekit/mail/mailer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/tmpl/template.hpp"

namespace basekit::mail {

Mailer New(std::string smtpHost, std::string smtpPort, std::string smtpUser, std::string smtpPass) {
    Mailer m;
    m.smtpHost = std::move(smtpHost);
    m.smtpPort = std::move(smtpPort);
    m.smtpUser = std::move(smtpUser);
    m.smtpPass = std::move(smtpPass);
    return m;
}

namespace {

// File owns a descriptor for the length of one read.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// ReadFile reads a whole file; the error names the operation and the path.
platform::Result<std::string> ReadFile(const std::string& path) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return platform::Fail("open " + path + ": " + std::strerror(errno));
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::Fail("read " + path + ": " + std::strerror(errno));
        if (n == 0) return text;
        text.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace

std::string Mailer::getTemplate(std::string_view templateName) {
    auto text = ReadFile("templates/" + std::string(templateName) + ".gotmpl");
    if (!text) {
        std::cout << "Error leyendo plantilla: " << text.error().message << std::endl;
        return "";
    }
    return std::move(*text);
}

platform::Status Mailer::SendMail(std::span<const std::string> to, std::string_view templateName,
                                  const nlohmann::json& data) const {
    std::string text = getTemplate(templateName);
    if (text.empty()) return platform::Fail("template " + std::string(templateName) + " not found");

    auto parsed = platform::tmpl::TemplateSet::ParseOne(platform::tmpl::Mode::Text, "email", text);
    if (!parsed) return std::unexpected(parsed.error());
    std::string message;
    if (auto done = parsed->Execute(message, data); !done) return done;

    platform::smtp::PlainAuth auth{smtpUser, smtpUser, smtpPass, smtpHost};
    return platform::smtp::SendMail(smtpHost + ":" + smtpPort, &auth, smtpUser, to, message, limits);
}

}  // namespace basekit::mail
