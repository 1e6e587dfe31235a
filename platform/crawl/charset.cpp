/*
 * Reads the charset parameter out of a Content-Type value and converts bodies to UTF-8 through
 * iconv. A caller asks NeedsConversion first, which rests on CharsetOf, then hands the name
 * CharsetOf finds to ToUtf8. There the name is lowered only to spot the windows-1252 family, and a
 * Converter holds the iconv descriptor for the length of one call, so calls share no state.
 */
#include "platform/crawl/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace platform::crawl {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

std::string_view TrimAscii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Labels that browsers decode as windows-1252.
bool IsWindows1252(std::string_view lower) {
    // The lookup is exact, so callers pass the label already lowered. The array size must match
    // the list: a shorter list would leave empty entries that match an empty label.
    static constexpr std::array<std::string_view, 17> kLabels = {
        "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
        "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
        "us-ascii",       "windows-1252", "x-cp1252"};
    return std::find(kLabels.begin(), kLabels.end(), lower) != kLabels.end();
}

bool IsCp1252Hole(unsigned char c) { return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D; }

// Converter owns one iconv descriptor.
class Converter {
public:
    explicit Converter(const char* from) : cd_(iconv_open("UTF-8", from)) {}
    ~Converter() {
        // iconv_open reports failure as -1, which must not reach iconv_close.
        if (ok()) iconv_close(cd_);
    }
    // A copy would close the same descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

std::string CharsetOf(std::string_view contentType) {
    size_t pos = 0;
    while ((pos = contentType.find(';', pos)) != std::string_view::npos) {
        ++pos;
        size_t end = contentType.find(';', pos);
        // With no further ';' end is npos, and substr clamps the huge length to the rest of the
        // text.
        std::string_view param = TrimAscii(contentType.substr(pos, end - pos));
        size_t eq = param.find('=');
        if (eq != std::string_view::npos && Lower(TrimAscii(param.substr(0, eq))) == "charset") {
            std::string_view value = TrimAscii(param.substr(eq + 1));
            // The size check keeps a lone quote from counting as both ends.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return std::string(value);
        }
    }
    return {};
}

bool NeedsConversion(std::string_view contentType) {
    if (CharsetOf(contentType).empty()) return false;
    std::string lower = Lower(contentType);
    return lower.find("utf-8") == std::string::npos && lower.find("utf8") == std::string::npos;
}

Result<std::string> ToUtf8(std::string_view body, std::string_view charset) {
    std::string lower = Lower(charset);
    bool cp1252 = IsWindows1252(lower);
    std::string source = cp1252 ? "WINDOWS-1252" : std::string(charset);
    Converter converter(source.c_str());
    if (!converter.ok()) return Fail(Code::invalid, "unsupported charset " + std::string(charset));

    std::string out;
    out.resize(body.size() + body.size() / 2 + 16);
    char* in = const_cast<char*>(body.data());  // iconv's interface is not const-correct
    size_t inLeft = body.size();
    size_t written = 0;
    while (inLeft > 0) {
        // Taken anew each turn, because a resize may move the buffer.
        char* outPtr = out.data() + written;
        size_t outLeft = out.size() - written;
        size_t rc = iconv(converter.get(), &in, &inLeft, &outPtr, &outLeft);
        written = out.size() - outLeft;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // iconv has advanced in and inLeft past what it converted, so the next turn resumes
            // there.
            out.resize(out.size() * 2 + 16);
        } else if (errno == EILSEQ && cp1252 && IsCp1252Hole(static_cast<unsigned char>(*in))) {
            if (out.size() - written < 2) out.resize(out.size() * 2 + 16);
            // U+0080 to U+00BF encode as 0xC2 and then the byte itself: 0x81 becomes C2 81.
            out[written++] = static_cast<char>(0xC2);
            out[written++] = *in;
            ++in;
            --inLeft;
        } else if (errno == EINVAL) {
            break;  // incomplete sequence at the very end
        } else {
            return Fail(Code::invalid,
                        "invalid " + std::string(charset) + " text at byte " + std::to_string(body.size() - inLeft));
        }
    }
    out.resize(written);
    return out;
}

}  // namespace platform::crawl
