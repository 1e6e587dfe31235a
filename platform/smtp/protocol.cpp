#include "platform/smtp/protocol.hpp"

#include <cctype>

namespace platform::smtp {

std::string Reply::ErrorText() const {
    char code3[8];
    std::snprintf(code3, sizeof code3, "%03d", code);
    return std::string(code3) + " " + text;
}

platform::Status ReplyParser::Feed(std::string_view line) {
    if (done_) return platform::Fail("smtp: reply already complete");
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        return platform::Fail(platform::Code::invalid, "smtp: malformed reply line: " + std::string(line));
    }
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (started_ && code != reply_.code) {
        return platform::Fail(platform::Code::invalid, "smtp: reply lines with different codes: " + std::string(line));
    }
    std::string_view text = line.size() > 4 ? line.substr(4) : std::string_view();
    if (started_) reply_.text += '\n';
    reply_.text.append(text);
    reply_.code = code;
    started_ = true;
    done_ = line.size() <= 3 || line[3] == ' ';
    return {};
}

Extensions ParseExtensions(const Reply& ehlo) {
    Extensions out;
    std::string_view rest = ehlo.text;
    bool first = true;
    // The test on first lets the greeting line be consumed even when it is empty; it is never
    // recorded as an extension.
    while (!rest.empty() || first) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!first) {
            size_t sp = line.find(' ');
            std::string keyword(line.substr(0, sp));
            for (char& c : keyword) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // Assignment means that a keyword listed twice keeps the parameters of its last line.
            out[keyword] = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
        }
        first = false;
        if (nl == std::string_view::npos) break;
    }
    return out;
}

std::string DotStuff(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 5);
    bool lineStart = true;
    char previous = 0;
    for (char c : message) {
        if (lineStart && c == '.') out.push_back('.');
        // Checking the previous input character keeps an existing CR LF from becoming CR CR LF.
        // For "a\n.\nb" the loop gives "a\r\n..\r\nb", and the lines below add the final line end
        // and the closing dot.
        if (c == '\n' && previous != '\r') out.push_back('\r');
        out.push_back(c);
        lineStart = c == '\n';
        previous = c;
    }
    if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Going through unsigned char stops a byte such as 0xff from sign-extending and spilling ones
    // into the neighbouring bytes of v.
    auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    // Written as i + 2 < size because size - 2 would wrap for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned v = at(i) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // The missing third byte counts as zero bits: "fo" gives the indexes 25, 38 and 60, hence
        // "Zm8" plus one "=".
        unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string PlainResponse(std::string_view identity, std::string_view user, std::string_view password) {
    std::string raw;
    // The NULs are pushed as characters, since appending a "\0" literal would stop at its
    // terminator and add nothing.
    raw.append(identity).push_back('\0');
    raw.append(user).push_back('\0');
    raw.append(password);
    return Base64(raw);
}

}  // namespace platform::smtp
