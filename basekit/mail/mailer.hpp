// The SMTP settings of the toolkit's mailer. The four settings are private to the mail package and
// set only through New; the sending operation lives beside them.
#pragma once

#include <string>

namespace basekit::mail {

class Mailer {
public:
    Mailer() = default;

    friend Mailer New(std::string smtpHost, std::string smtpPort, std::string smtpUser, std::string smtpPass);

private:
    std::string smtpHost;
    std::string smtpPort;
    std::string smtpUser;
    std::string smtpPass;
};

// New builds a Mailer from the four settings, in this order.
inline Mailer New(std::string smtpHost, std::string smtpPort, std::string smtpUser, std::string smtpPass) {
    Mailer m;
    m.smtpHost = std::move(smtpHost);
    m.smtpPort = std::move(smtpPort);
    m.smtpUser = std::move(smtpUser);
    m.smtpPass = std::move(smtpPass);
    return m;
}

}  // namespace basekit::mail
