/*
 * Turns a named template and its JSON data into a finished mail and hands it to the SMTP client,
 * stopping at the first step that fails. New, a friend of Mailer, fills the private settings that
 * SendMail later reads.
 */
#include "basekit/mail/mailer.hpp"

#include <iostream>

#include "platform/fs/read_file.hpp"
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

std::string Mailer::getTemplate(std::string_view templateName) {
    auto text = platform::fs::ReadFile("templates/" + std::string(templateName) + ".gotmpl");
    if (!text) {
        std::cout << "Error leyendo plantilla: " << text.error().message << std::endl;
        return "";
    }
    // The text lives inside the result object, so without the move the return would copy it.
    return std::move(*text);
}

platform::Status Mailer::SendMail(std::span<const std::string> to, std::string_view templateName,
                                  const nlohmann::json& data) const {
    std::string text = getTemplate(templateName);
    // getTemplate reports a failed read as an empty text, so a missing file and an empty one both
    // end here as not_found.
    if (text.empty())
        return platform::Fail(platform::Code::not_found, "template " + std::string(templateName) + " not found");

    auto parsed = platform::tmpl::TemplateSet::ParseOne(platform::tmpl::Mode::Text, "email", text);
    if (!parsed) return std::unexpected(parsed.error());
    std::string message;
    if (auto done = parsed->Execute(message, data); !done) return done;

    // auth is passed by address, and this local outlives the call that uses it.
    platform::smtp::PlainAuth auth{smtpUser, smtpUser, smtpPass, smtpHost};
    return platform::smtp::SendMail(smtpHost + ":" + smtpPort, &auth, smtpUser, to, message, limits);
}

}  // namespace basekit::mail
