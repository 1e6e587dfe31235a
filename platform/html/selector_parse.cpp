// The selector parser: a hand-written recursive descent over the selector text, following the
// CSS grammar for identifiers, strings and escapes. It accepts only what the matcher supports and
// refuses everything else, so a selector either means what it says or matches nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/html/detail/selector_ast.hpp"
#include "platform/unicode/unicode.hpp"

namespace platform::html {

namespace {

// Just the five blanks CSS knows, tested by value so that no locale can change the answer.
bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes from 0x80 up count as name characters, so a UTF-8 name such as é passes through byte by
// byte without being decoded. The cast matters where char is signed, since such bytes would
// otherwise compare as negative.
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool isNameChar(char c) { return isNameStart(c) || isDigit(c) || c == '-'; }

// Changes A to Z alone; bytes of multi-byte characters stay as they are, so lower-casing cannot
// break UTF-8.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowerAscii(std::string s) {
    for (char& c : s) c = lowerAscii(c);
    return s;
}

// A cursor, pos_, that only moves forward over the text; each choice is made by peeking ahead, not
// by backing up. The parse methods return false at the first thing they cannot accept and may
// leave pos_ and their output half done, so a failure has to end the whole parse. One object
// serves one text.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Reads complex selectors separated by commas until the text ends. Empty text and a trailing
    // comma, as in "h4 ,", both fail because parseComplex is then asked for a selector where none
    // is left.
    bool Group(SelectorGroup& out) {
        skipWhitespace();
        while (true) {
            Complex complex;
            if (!parseComplex(complex)) return false;
            out.alternatives.push_back(std::move(complex));
            skipWhitespace();
            if (atEnd()) return true;
            if (peek() != ',') return false;
            ++pos_;
            skipWhitespace();
        }
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    // Past the end this gives '\0', which spares most callers a bounds check. A real NUL in the
    // text looks the same, so code that must tell the two apart asks has() or atEnd().
    char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
    bool has(size_t ahead) const { return pos_ + ahead < s_.size(); }

    // The result tells whether a blank was passed, which parseComplex needs because a blank may
    // itself be the descendant combinator.
    bool skipWhitespace() {
        const size_t start = pos_;
        while (!atEnd() && isWhitespace(s_[pos_])) ++pos_;
        return pos_ != start;
    }

    // A backslash that starts an escape: not followed by a line break or the end of the text.
    bool validEscape(size_t ahead) const {
        // The has() test is needed because peek() past the end gives '\0', which would pass the
        // three line break tests.
        return peek(ahead) == '\\' && has(ahead + 1) && peek(ahead + 1) != '\n' && peek(ahead + 1) != '\r' &&
               peek(ahead + 1) != '\f';
    }

    // A leading hyphen needs a second hyphen, a name start or an escape after it, so "-x" and
    // "--y" begin a name while "-" and "-1" do not. A digit never begins one, which is why "#1a"
    // is refused.
    bool startsIdent() const {
        if (peek() == '-') {
            return (has(1) && (peek(1) == '-' || isNameStart(peek(1)))) || validEscape(1);
        }
        return (has(0) && isNameStart(peek())) || validEscape(0);
    }

    // Called with pos_ on the backslash of a valid escape.
    void consumeEscape(std::string& out) {
        ++pos_;
        if (isHex(peek())) {
            std::uint32_t cp = 0;
            // At most six hex digits are taken, so the value stays within 0xFFFFFF and cannot
            // overflow. In "\000073 2" the six digits give 0x73, the letter s, and the 2 is left
            // for the caller.
            for (int i = 0; i < 6 && !atEnd() && isHex(peek()); ++i, ++pos_) {
                const char c = lowerAscii(peek());
                cp = cp * 16 + static_cast<std::uint32_t>(isDigit(c) ? c - '0' : c - 'a' + 10);
            }
            // One blank after the digits belongs to the escape and is dropped, with CR LF counting
            // as one. Thus "\73 2" reads as "s2"; a second blank would stay in the text.
            if (peek() == '\r' && peek(1) == '\n') {
                pos_ += 2;
            } else if (!atEnd() && isWhitespace(peek())) {
                ++pos_;
            }
            // CSS reads an escaped NUL as U+FFFD, as it does a surrogate or a value beyond Unicode.
            unicode::AppendRune(out, cp == 0 ? 0xFFFD : cp);
            return;
        }
        // Any other character stands for itself. Only one byte is copied here; the later bytes of
        // a multi-byte character are 0x80 or above, so the loops of parseIdent and parseString
        // pick them up as ordinary characters.
        out.push_back(s_[pos_++]);
    }

    // Appends to out and consumes nothing when it returns false. The stricter rule for the first
    // characters is checked once by startsIdent; after that digits and hyphens are welcome
    // anywhere.
    bool parseIdent(std::string& out) {
        if (!startsIdent()) return false;
        while (!atEnd()) {
            if (validEscape(0)) {
                consumeEscape(out);
            } else if (isNameChar(peek())) {
                out.push_back(s_[pos_++]);
            } else {
                break;
            }
        }
        return true;
    }

    // Called with pos_ on the opening quote, which also decides the closing one, so the other kind
    // of quote may appear inside. Text that ends or breaks the line before the closing quote
    // fails.
    bool parseString(std::string& out) {
        const char quote = s_[pos_++];
        while (true) {
            if (atEnd()) return false;
            const char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return true;
            }
            if (c == '\n' || c == '\r' || c == '\f') return false;
            if (c == '\\') {
                if (!has(1)) return false;
                const char next = peek(1);
                // An escaped line break continues the string on the next line and adds nothing to
                // the value. CR LF is a single break, hence three characters with the backslash.
                if (next == '\n' || next == '\f') {
                    pos_ += 2;
                } else if (next == '\r') {
                    pos_ += peek(2) == '\n' ? 3 : 2;
                } else {
                    consumeEscape(out);
                }
                continue;
            }
            out.push_back(c);
            ++pos_;
        }
    }

    // Keeps compounds one longer than combinators: combinators[i] stands between compounds[i] and
    // compounds[i + 1]. "div > h4" gives two compounds and one Child.
    bool parseComplex(Complex& out) {
        Compound first;
        if (!parseCompound(first, false)) return false;
        out.compounds.push_back(std::move(first));
        while (true) {
            // The blank is only remembered at first. Before a comma, the end or a symbol such as
            // '>' it means nothing; it is a descendant combinator only if another compound follows
            // directly.
            const bool blank = skipWhitespace();
            if (atEnd() || peek() == ',') return true;
            Combinator combinator = Combinator::Descendant;
            switch (peek()) {
                case '>':
                    combinator = Combinator::Child;
                    break;
                case '+':
                    combinator = Combinator::Adjacent;
                    break;
                case '~':
                    combinator = Combinator::Sibling;
                    break;
                default:
                    // Without a blank, leftover text such as the parenthesis in "h4)" cannot start
                    // a new compound.
                    if (!blank) return false;
            }
            if (combinator != Combinator::Descendant) {
                ++pos_;
                skipWhitespace();
            }
            Compound next;
            // A combinator must have a right-hand side, so "h4 >" and "div > > h4" fail here. Both
            // lists are extended only after this succeeds, which keeps their lengths in step.
            if (!parseCompound(next, false)) return false;
            out.combinators.push_back(combinator);
            out.compounds.push_back(std::move(next));
        }
    }

    // A tag or '*' may come first only; ids, classes, attributes and pseudo-classes follow in any
    // order and number. '*' leaves out.tag untouched, so "*.card" and ".card" give the same
    // compound.
    bool parseCompound(Compound& out, bool insideNot) {
        bool any = false;
        if (peek() == '*') {
            ++pos_;
            any = true;
        } else if (startsIdent()) {
            std::string tag;
            parseIdent(tag);
            out.tag = lowerAscii(std::move(tag));
            any = true;
        }
        // A namespace prefix (ns|a, *|a, |a) is not supported.
        if (peek() == '|') return false;
        while (!atEnd()) {
            const char c = peek();
            if (c == '#' || c == '.') {
                ++pos_;
                std::string name;
                // Ids and classes keep their case, unlike tag and attribute names, so ".Card" does
                // not find class "card".
                if (!parseIdent(name)) return false;
                (c == '#' ? out.ids : out.classes).push_back(std::move(name));
            } else if (c == '[') {
                AttrTest test;
                if (!parseAttribute(test)) return false;
                out.attrs.push_back(std::move(test));
            } else if (c == ':') {
                if (!parsePseudo(out, insideNot)) return false;
            } else {
                break;
            }
            any = true;
        }
        // False when nothing was read, which is what refuses "", ":not()" and a combinator with no
        // compound after it.
        return any;
    }

    // Called with pos_ on the bracket. The name is lower-cased but the value keeps its case; a
    // bare name, as in "[title]", returns before any operator is set.
    bool parseAttribute(AttrTest& out) {
        ++pos_;  // [
        skipWhitespace();
        std::string name;
        if (!parseIdent(name)) return false;
        out.name = lowerAscii(std::move(name));
        skipWhitespace();
        const char c = peek();
        if (c == ']') {
            ++pos_;
            return true;
        }
        if (c == '=') {
            out.op = AttrOp::Equals;
            ++pos_;
        } else if (peek(1) == '=' && (c == '~' || c == '|' || c == '^' || c == '$' || c == '*')) {
            out.op = c == '~'   ? AttrOp::Includes
                     : c == '|' ? AttrOp::DashMatch
                     : c == '^' ? AttrOp::Prefix
                     : c == '$' ? AttrOp::Suffix
                                : AttrOp::Substring;
            pos_ += 2;
        } else {
            return false;
        }
        skipWhitespace();
        // An unquoted value must be an identifier, so "[a=1]" is refused while "[a='1']" is
        // accepted.
        if (peek() == '"' || peek() == '\'') {
            if (!parseString(out.value)) return false;
        } else if (!parseIdent(out.value)) {
            return false;
        }
        skipWhitespace();
        // An optional case flag: "i" sets ignoreCase, "s" is accepted and changes nothing, and any
        // other word fails. After an unquoted value a blank must come first, or the letter would
        // be read as part of the value.
        if (startsIdent()) {
            std::string flag;
            parseIdent(flag);
            flag = lowerAscii(std::move(flag));
            if (flag == "i") {
                out.ignoreCase = true;
            } else if (flag != "s") {
                return false;
            }
            skipWhitespace();
        }
        if (peek() != ']') return false;
        ++pos_;
        return true;
    }

    bool parsePseudo(Compound& out, bool insideNot) {
        ++pos_;  // :
        // Pseudo-elements (::before) select no element.
        std::string name;
        // In "::before" the second colon cannot start an identifier, so pseudo-elements fail here.
        if (!parseIdent(name)) return false;
        name = lowerAscii(std::move(name));
        if (peek() == '(') {
            ++pos_;
            skipWhitespace();
            if (name == "not") {
                // The flag comes down through parseCompound, so ":not(:not(p))" is refused and the
                // recursion goes no deeper than one level.
                if (insideNot) return false;
                Compound negated;
                // The argument is one compound, not a full selector: in ":not(div p)" the check
                // for the closing parenthesis meets the p and fails.
                if (!parseCompound(negated, true)) return false;
                skipWhitespace();
                if (peek() != ')') return false;
                ++pos_;
                out.negations.push_back(std::move(negated));
                return true;
            }
            PseudoTest test;
            if (name == "nth-child") {
                test.kind = PseudoKind::NthChild;
            } else if (name == "nth-last-child") {
                test.kind = PseudoKind::NthLastChild;
            } else if (name == "nth-of-type") {
                test.kind = PseudoKind::NthOfType;
            } else if (name == "nth-last-of-type") {
                test.kind = PseudoKind::NthLastOfType;
            } else {
                return false;
            }
            if (!parseNth(test)) return false;
            out.pseudos.push_back(test);
            return true;
        }
        static constexpr struct {
            std::string_view name;
            PseudoKind kind;
        } kPlain[] = {
            {"first-child", PseudoKind::FirstChild},
            {"last-child", PseudoKind::LastChild},
            {"only-child", PseudoKind::OnlyChild},
            {"first-of-type", PseudoKind::FirstOfType},
            {"last-of-type", PseudoKind::LastOfType},
            {"only-of-type", PseudoKind::OnlyOfType},
            {"empty", PseudoKind::Empty},
            {"root", PseudoKind::Root},
        };
        // Only names written without a parenthesis get here, so ":first-child()" has already
        // failed, and a bare ":nth-child" finds no entry and fails too.
        for (const auto& plain : kPlain) {
            if (plain.name == name) {
                out.pseudos.push_back({plain.kind, 0, 0});
                return true;
            }
        }
        return false;
    }

    // Reads an unsigned decimal; values are capped well above any element position, which keeps
    // the arithmetic of the matcher inside 64 bits.
    bool parseDigits(std::int64_t& out) {
        if (!isDigit(peek())) return false;
        std::int64_t value = 0;
        while (isDigit(peek())) {
            // Once value reaches 2^40, further digits are read but no longer counted, so the
            // result stays below 10 * 2^40. Twenty nines end up as thirteen, 9999999999999.
            if (value < (std::int64_t{1} << 40)) value = value * 10 + (peek() - '0');
            ++pos_;
        }
        out = value;
        return true;
    }

    // The an+b notation, with `odd` and `even`; pos_ is just after the opening parenthesis and
    // its blanks. Consumes the closing parenthesis.
    bool parseNth(PseudoTest& out) {
        // Only words starting with o or e are taken as keywords. "n+6" and "-n+3" also start an
        // identifier, but have to reach the numeric branch below.
        if (startsIdent() && (lowerAscii(peek()) == 'o' || lowerAscii(peek()) == 'e')) {
            std::string word;
            parseIdent(word);
            word = lowerAscii(std::move(word));
            if (word == "odd") {
                out.a = 2;
                out.b = 1;
            } else if (word == "even") {
                out.a = 2;
                out.b = 0;
            } else {
                return false;
            }
        } else {
            std::int64_t sign = 1;
            // No blank may follow this sign, so "+ 2" fails, while the sign before b may have
            // blanks on both sides.
            if (peek() == '+' || peek() == '-') {
                sign = peek() == '-' ? -1 : 1;
                ++pos_;
            }
            std::int64_t number = 0;
            const bool digits = parseDigits(number);
            if (lowerAscii(peek()) == 'n') {
                ++pos_;
                // A bare n counts as 1n: "-n+3" gives a = -1 and b = 3, which selects positions 3,
                // 2 and 1.
                out.a = sign * (digits ? number : 1);
                skipWhitespace();
                if (peek() == '+' || peek() == '-') {
                    const std::int64_t bSign = peek() == '-' ? -1 : 1;
                    ++pos_;
                    skipWhitespace();
                    std::int64_t b = 0;
                    if (!parseDigits(b)) return false;
                    out.b = bSign * b;
                }
            } else {
                // A number alone is a fixed position: "2" becomes a = 0, b = 2. With neither
                // digits nor n there is nothing to read, as in "nth-child()".
                if (!digits) return false;
                out.a = 0;
                out.b = sign * number;
            }
        }
        skipWhitespace();
        if (peek() != ')') return false;
        ++pos_;
        return true;
    }

    // A view, not a copy, so the text has to outlive the parser.
    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

// The output is cleared before parsing and again on failure, so old alternatives do not mix with
// new ones and a caller does not see the part read before an error.
bool ParseSelectorGroup(std::string_view text, SelectorGroup& out) {
    out.alternatives.clear();
    Parser parser(text);
    if (!parser.Group(out)) {
        out.alternatives.clear();
        return false;
    }
    return !out.alternatives.empty();
}

}  // namespace platform::html
