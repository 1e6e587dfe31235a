// The toolkit's template mailer. A Mailer holds the SMTP settings (private, set only through New)
// and sends messages whose whole text, header lines and body, is rendered from the template file
// "templates/<name>.gotmpl" (relative to the working directory, read anew at every send) in the
// template language's text mode, with no escaping.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.hpp"
#include "platform/smtp/client.hpp"

namespace basekit::mail {

class Mailer {
public:
    Mailer() = default;

    // SendMail renders the template with data and delivers it to smtpHost:smtpPort, from smtpUser
    // to every address of `to`, authenticating with PLAIN as smtpUser. Nothing is sent when the
    // template is missing, empty, does not parse or fails while executing.
    platform::Status SendMail(std::span<const std::string> to, std::string_view templateName,
                              const nlohmann::json& data) const;

    // Limits of the SMTP exchange; tests shorten them.
    platform::smtp::Limits limits;

    friend Mailer New(std::string smtpHost, std::string smtpPort, std::string smtpUser, std::string smtpPass);

private:
    // getTemplate returns the file's text, or "" after printing the read error on standard output.
    static std::string getTemplate(std::string_view templateName);

    std::string smtpHost;
    std::string smtpPort;
    std::string smtpUser;
    std::string smtpPass;
};

// New builds a Mailer from the four settings, in this order.
Mailer New(std::string smtpHost, std::string smtpPort, std::string smtpUser, std::string smtpPass);

}  // namespace basekit::mail
