// printf: the verbs people use with the language (%v %s %d %q %f %e %g %x %X %o %b %c %t %%),
// with flags "+-# 0", width and precision. A verb that does not fit its argument writes
// "%!d(string=abc)", a missing argument "%!d(MISSING)", and left-over arguments
// "%!(EXTRA type=value)", so a faulty format shows in the output instead of failing the page.
//
// Numbers are JSON numbers: %d takes integers and integral floats, the float verbs take both.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/tmpl/detail/builtins.hpp"
#include "platform/tmpl/detail/literal.hpp"
#include "platform/unicode/unicode.hpp"

namespace platform::tmpl {
namespace {

// Formats arguments by a printf-style string. AppendSprintf copies plain text, gathers the flags,
// width and precision after each percent sign into a Conversion, and passes it to FormatOne, which
// picks a formatter by verb and argument type. The formatters build the unpadded text and Pad
// brings it to the width. A verb that does not suit its argument ends in BadVerb. A width or
// precision of -1 means none was given, since 0 is a real precision.
struct Conversion {
    bool plus = false, minus = false, sharp = false, zero = false, space = false;
    int width = -1;
    int prec = -1;
    char verb = 0;
};

// A null has no value to show, so it prints as %!d(<nil>) without the equals sign.
void BadVerb(std::string& out, char verb, const Value& v) {
    out += "%!";
    out += verb;
    out += '(';
    std::string type = TypeName(v);
    out += type;
    if (type != "<nil>") {
        out += '=';
        AppendPrint(out, v);
    }
    out += ')';
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte é counts once.
size_t RuneCount(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Width is measured in characters, not bytes. It only ever adds fill; longer text is written
// whole.
void Pad(std::string& out, std::string_view body, const Conversion& conv, bool numeric) {
    size_t len = RuneCount(body);
    if (conv.width < 0 || len >= static_cast<size_t>(conv.width)) {
        out += body;
        return;
    }
    size_t fill = static_cast<size_t>(conv.width) - len;
    // Left alignment is tested first and so overrides the zero flag; zeros on the right would
    // change the number.
    if (conv.minus) {
        out += body;
        out.append(fill, ' ');
    } else if (conv.zero && numeric) {
        // Zeros go between the sign and the digits: -5 at width 5 becomes -0005.
        size_t sign = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ') ? 1 : 0;
        out += body.substr(0, sign);
        out.append(fill, '0');
        out += body.substr(sign);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

bool IsInteger(const nlohmann::json& j) { return j.is_number_integer(); }

// Writes at most one character: a minus sign first of all, then plus takes precedence over space.
void AppendSigned(std::string& body, const Conversion& conv, bool negative) {
    if (negative)
        body += '-';
    else if (conv.plus)
        body += '+';
    else if (conv.space)
        body += ' ';
}

// Produces the digits from last to first, then puts the sign and prefix in front of them in the
// right order.
void FormatInteger(std::string& out, const Conversion& conv, const nlohmann::json& j) {
    // An unsigned value can be above INT64_MAX and would look negative if read as int64, so it is
    // excluded first.
    bool negative = j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0;
    // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63 does
    // not fit in an int64.
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(j.get<std::int64_t>()) : j.get<std::uint64_t>();
    int base = conv.verb == 'x' || conv.verb == 'X' ? 16 : conv.verb == 'o' ? 8 : conv.verb == 'b' ? 2 : 10;
    const char* digits = conv.verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string rev;
    // The body runs at least once, so zero prints as "0".
    do {
        rev += digits[mag % base];
        mag /= base;
    } while (mag != 0);
    // Precision is a minimum number of digits. As rev is reversed, zeros appended here end up in
    // front: %.4d of 42 turns "24" into "2400" and prints 0042.
    if (conv.prec >= 0 && rev.size() < static_cast<size_t>(conv.prec)) rev.append(conv.prec - rev.size(), '0');
    std::string body;
    AppendSigned(body, conv, negative);
    // The prefix follows the sign, so %#x of -255 gives -0xff.
    if (conv.sharp && base == 16) body += conv.verb == 'X' ? "0X" : "0x";
    if (conv.sharp && base == 8) body += '0';
    body.append(rev.rbegin(), rev.rend());
    Pad(out, body, conv, true);
}

// The sign is written separately and the digits come from the absolute value. Using signbit lets
// negative zero keep its minus, which a comparison with 0 would lose.
void FormatFloat(std::string& out, const Conversion& conv, double d) {
    std::string body;
    bool negative = std::signbit(d) && !std::isnan(d);
    AppendSigned(body, conv, negative);
    double mag = std::fabs(d);
    if (std::isinf(d) || std::isnan(d)) {
        // An infinity always shows its sign; built by appending, which also keeps g++ 12's -O3
        // -Wrestrict false alarm quiet.
        if (std::isinf(d) && body.empty()) body += '+';
        body += std::isnan(d) ? "NaN" : "Inf";
        // Passing false makes the fill spaces even with the zero flag, since zeros before Inf or
        // NaN make no sense.
        Pad(out, body, conv, false);
        return;
    }
    char verb = conv.verb;
    // Without a precision, %g leaves the choice of digits to AppendFloat; with one, it uses the
    // general format below.
    if ((verb == 'g' || verb == 'G') && conv.prec < 0) {
        std::string s;
        AppendFloat(s, mag, 6);
        if (verb == 'G')
            for (char& c : s) c = c == 'e' ? 'E' : c;
        body += s;
    } else {
        // to_chars with a precision rounds exactly as printf does ("as if by printf").
        int prec = std::min(conv.prec >= 0 ? conv.prec : 6, 1000);
        auto format = verb == 'f' || verb == 'F'   ? std::chars_format::fixed
                      : verb == 'e' || verb == 'E' ? std::chars_format::scientific
                                                   : std::chars_format::general;
        // A double has at most 309 integer digits; the usual small precisions fit on the stack.
        char small[400];
        std::string big;
        char* first = small;
        char* last = small + sizeof small;
        // At precision 60 the longest fixed result is 309 digits, a point and 60 decimals, 370
        // characters in a buffer of 400. Beyond that the heap buffer grows with the precision: at
        // the cap of 1000 it has 1330 places for at most 1310. A new cap or limit has to keep this
        // room.
        if (prec > 60) {
            big.resize(static_cast<size_t>(prec) + 330);
            first = big.data();
            last = first + big.size();
        }
        auto r = std::to_chars(first, last, mag, format, prec);
        // Marks where the digits begin, so the upper-casing below leaves the sign alone.
        size_t start = body.size();
        body.append(first, r.ptr);
        if (verb == 'E' || verb == 'G') {
            for (size_t k = start; k < body.size(); ++k) body[k] = body[k] == 'e' ? 'E' : body[k];
        }
    }
    Pad(out, body, conv, true);
}

// Precision cuts the text to that many characters without splitting one: %.2s of "héllo" keeps
// "hé", which is three bytes.
void FormatString(std::string& out, const Conversion& conv, std::string_view s) {
    if (conv.prec >= 0) {
        size_t runes = 0, i = 0;
        while (i < s.size() && runes < static_cast<size_t>(conv.prec)) {
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            ++runes;
        }
        s = s.substr(0, i);
    }
    Pad(out, s, conv, false);
}

// Each case returns once it has written the argument. Leaving the switch by break means the verb
// does not fit, and BadVerb reports it.
void FormatOne(std::string& out, const Conversion& conv, const Value& v) {
    const auto& j = v.Json();
    // HTML values are handled like strings by the text verbs.
    bool text = v.IsHtml() || j.is_string();
    std::string_view str = v.IsHtml()      ? std::string_view(v.Html())
                           : j.is_string() ? std::string_view(j.get_ref<const std::string&>())
                                           : "";
    switch (conv.verb) {
        case 'v': {
            std::string body;
            AppendPrint(body, v);
            // Only numbers may be filled with zeros; other values get spaces.
            return Pad(out, body, conv, j.is_number());
        }
        case 's':
            if (text) return FormatString(out, conv, str);
            // Arrays and objects are printed as %v would print them, while numbers, booleans and
            // null do not fit %s.
            if (j.is_array() || j.is_object()) {
                std::string body;
                AppendPrint(body, v);
                return Pad(out, body, conv, false);
            }
            break;
        case 'q':
            if (text) {
                std::string body;
                unicode::AppendQuoted(body, str);
                return Pad(out, body, conv, false);
            }
            // An integer is taken as a code point and shown in single quotes: 65 gives 'A'.
            if (IsInteger(j)) {
                std::string body = "'";
                unicode::AppendRune(body, static_cast<std::uint32_t>(j.get<std::int64_t>()));
                body += '\'';
                return Pad(out, body, conv, false);
            }
            break;
        case 'd':
        case 'o':
        case 'b':
        case 'x':
        case 'X':
            if (IsInteger(j)) return FormatInteger(out, conv, j);
            if (conv.verb == 'd' && j.is_number_float()) {
                double d = j.get<double>();
                // 3.0 prints as 3, but 3.5 is reported as a bad verb. The limit lies just under
                // 2^63, about 9.223e18, so the cast to int64 stays in range.
                if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) {
                    return FormatInteger(out, conv, nlohmann::json(static_cast<std::int64_t>(d)));
                }
            }
            // Text is written as two hex digits per byte, so "hi" becomes 6869.
            if ((conv.verb == 'x' || conv.verb == 'X') && text) {
                const char* digits = conv.verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
                std::string body;
                for (char c : str) {
                    auto u = static_cast<unsigned char>(c);
                    body += digits[u >> 4];
                    body += digits[u & 15];
                }
                return Pad(out, body, conv, false);
            }
            break;
        case 'c':
            if (IsInteger(j)) {
                std::string body;
                unicode::AppendRune(body, static_cast<std::uint32_t>(j.get<std::int64_t>()));
                return Pad(out, body, conv, false);
            }
            break;
        case 't':
            if (j.is_boolean() && !v.IsHtml()) return Pad(out, j.get<bool>() ? "true" : "false", conv, false);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            // Integers are accepted too and converted, so %f of 3 gives 3.000000.
            if (j.is_number() && !v.IsHtml()) return FormatFloat(out, conv, j.get<double>());
            break;
        default:
            break;
    }
    BadVerb(out, conv.verb, v);
}

// Reads a run of digits and moves i past all of them. Once n reaches 100000 further digits are
// skipped, so n never exceeds 999999 and cannot overflow. With no digits the result is 0, which
// makes "%.f" mean precision 0.
int ReadNumber(std::string_view f, size_t& i) {
    int n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        if (n < 100000) n = n * 10 + (f[i] - '0');
        ++i;
    }
    return n;
}

}  // namespace

// Gives the Go-style type names that appear in error output. BadVerb and AppendSprintf compare the
// result with "<nil>", so that text must stay the same in all three places.
std::string TypeName(const Value& v) {
    if (v.IsHtml()) return "string";
    const auto& j = v.Json();
    switch (j.type()) {
        case nlohmann::json::value_t::null:
            return "<nil>";
        case nlohmann::json::value_t::boolean:
            return "bool";
        case nlohmann::json::value_t::number_integer:
            return "int";
        case nlohmann::json::value_t::number_unsigned:
            // The JSON library stores non-negative integers as unsigned when it parses them, so
            // only values too large for int64 are called uint64.
            return j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX) ? "uint64" : "int";
        case nlohmann::json::value_t::number_float:
            return "float64";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "[]interface {}";
        default:
            return "map[string]interface {}";
    }
}

void AppendSprintf(std::string& out, std::string_view f, std::span<const Value> args) {
    size_t next_arg = 0;
    for (size_t i = 0; i < f.size();) {
        size_t pct = f.find('%', i);
        if (pct == std::string_view::npos) {
            out += f.substr(i);
            break;
        }
        out += f.substr(i, pct - i);
        i = pct + 1;
        Conversion conv;
        // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so %05d
        // means zero fill and width 5.
        for (; i < f.size(); ++i) {
            char c = f[i];
            if (c == '+')
                conv.plus = true;
            else if (c == '-')
                conv.minus = true;
            else if (c == '#')
                conv.sharp = true;
            else if (c == '0')
                conv.zero = true;
            else if (c == ' ')
                conv.space = true;
            else
                break;
        }
        if (i < f.size() && f[i] == '*') {
            ++i;
            if (next_arg < args.size() && args[next_arg].Json().is_number_integer()) {
                // Clamping limits the fill and lets the negation below work for any argument. A
                // negative width means left alignment: -8 becomes width 8 with the minus flag.
                conv.width = static_cast<int>(
                    std::clamp<std::int64_t>(args[next_arg].Json().get<std::int64_t>(), -100000, 100000));
                if (conv.width < 0) {
                    conv.minus = true;
                    conv.width = -conv.width;
                }
            } else {
                out += "%!(BADWIDTH)";
            }
            // The star uses up its argument even when that was not an integer, so the verb takes
            // the one after it.
            ++next_arg;
        } else if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            conv.width = ReadNumber(f, i);
        }
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*') {
                ++i;
                if (next_arg < args.size() && args[next_arg].Json().is_number_integer()) {
                    // A negative precision from an argument is raised to 0 rather than treated as
                    // absent.
                    conv.prec = static_cast<int>(
                        std::clamp<std::int64_t>(args[next_arg].Json().get<std::int64_t>(), 0, 100000));
                } else {
                    out += "%!(BADPREC)";
                }
                ++next_arg;
            } else {
                conv.prec = ReadNumber(f, i);
            }
        }
        // The format ended before a verb, so "50%" prints as 50%!(NOVERB).
        if (i >= f.size()) {
            out += "%!(NOVERB)";
            break;
        }
        // The start is kept so that a verb without an argument is echoed with all its bytes, even
        // outside ASCII.
        size_t start = i;
        std::int32_t verb = DecodeUtf8(f, i);
        // %% takes no argument, and flags or width before the second sign have no effect.
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next_arg >= args.size()) {
            out += "%!";
            out += f.substr(start, i - start);
            out += "(MISSING)";
            continue;
        }
        // The verb field holds one char, so a non-ASCII verb becomes '?', which matches no case in
        // FormatOne and is reported as bad.
        conv.verb = verb > 0 && verb < 0x80 ? static_cast<char>(verb) : '?';
        FormatOne(out, conv, args[next_arg++]);
    }
    // Arguments left over are listed after the text: "%d" with 1 and "a" gives 1%!(EXTRA
    // string=a).
    if (next_arg < args.size()) {
        out += "%!(EXTRA ";
        for (size_t k = next_arg; k < args.size(); ++k) {
            if (k > next_arg) out += ", ";
            std::string type = TypeName(args[k]);
            out += type;
            if (type != "<nil>") {
                out += '=';
                AppendPrint(out, args[k]);
            }
        }
        out += ')';
    }
}

}  // namespace platform::tmpl
