// The lexer walks the text once. Between actions it looks for "{{"; inside an action it emits
// one item per word. Trim markers ("{{- " and " -}}") are applied here by shortening the text
// items beside them, so the parser never sees them.
#include "platform/tmpl/detail/lex.hpp"

#include <cstdio>

namespace platform::tmpl {
namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Letters, digits and underscore; any byte of a multi-byte UTF-8 sequence counts as a letter so
// that non-ASCII names lex as one word.
bool IsAlnum(char c) {
    // Plain char may be signed, in which case bytes from 0x80 up are negative and the last test
    // would never hold without this cast.
    auto u = static_cast<unsigned char>(c);
    return c == '_' || IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || u >= 0x80;
}

// Matches the whole word, so "iffy" stays an Identifier. true and false share the type Bool; only
// the item's text tells them apart.
ItemType Keyword(std::string_view w) {
    struct Entry {
        std::string_view word;
        ItemType type;
    };
    static constexpr Entry kKeywords[] = {
        {"block", ItemType::Block},   {"break", ItemType::Break}, {"continue", ItemType::Continue},
        {"define", ItemType::Define}, {"else", ItemType::Else},   {"end", ItemType::End},
        {"if", ItemType::If},         {"range", ItemType::Range}, {"template", ItemType::Template},
        {"with", ItemType::With},     {"true", ItemType::Bool},   {"false", ItemType::Bool},
        {"nil", ItemType::Nil},
    };
    for (const auto& e : kKeywords) {
        if (e.word == w) return e.type;
    }
    return ItemType::Identifier;
}

// Formats one byte for an error message: '%' gives U+0025 '%', and a control character gives the
// number alone. Both callers pass a byte that IsAlnum refused, hence one below 0x80, so the byte
// is a whole character.
std::string CodePoint(char c) {
    char buf[32];
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
        std::snprintf(buf, sizeof buf, "U+%04X '%c'", u, c);
    } else {
        std::snprintf(buf, sizeof buf, "U+%04X", u);
    }
    return buf;
}

// Good for a single text: Run moves the items and the message out, and the position never goes
// back.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Each LexText call takes the text up to the next "{{" and the action or comment after it. The
    // list ends with one Eof or one Error item, and the message is set only in the second case.
    LexResult Run() {
        while (!done_) LexText();
        return LexResult{std::move(items_), std::move(message_)};
    }

private:
    bool At(std::string_view s) const { return text_.substr(pos_).starts_with(s); }
    // Past the end this gives a NUL, which matches none of the characters the callers compare
    // with, so they need no length check of their own.
    char Peek(size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
    bool AtEnd() const { return pos_ >= text_.size(); }

    // PosOf turns an offset into line and column. Offsets only grow, so a cursor suffices.
    Pos PosOf(size_t offset) {
        // Each byte is counted once over the whole run, which keeps this linear. Items must
        // therefore be emitted in text order: an offset behind the cursor would get the line of a
        // later place.
        while (cursor_ < offset && cursor_ < text_.size()) {
            if (text_[cursor_] == '\n') {
                ++line_;
                line_start_ = cursor_ + 1;
            }
            ++cursor_;
        }
        return Pos{line_, static_cast<int>(offset - line_start_)};
    }

    void Emit(ItemType type, size_t start, size_t end) {
        items_.push_back(Item{type, text_.substr(start, end - start), PosOf(start)});
    }

    // The Error item carries only the position, the words go into message_. Setting done_ ends
    // both the loop in Run and the one in LexInsideAction, so nothing follows the Error item.
    void Fail(std::string message, size_t at) {
        message_ = std::move(message);
        items_.push_back(Item{ItemType::Error, {}, PosOf(at)});
        done_ = true;
    }

    // The right delimiter here, with its trim marker if any: returns the length to skip, or 0.
    size_t RightDelimHere(bool& trim) const {
        // The length test also keeps pos_ + 2 within the text, as substr throws when it starts
        // past the end. The trimmed form is one blank, a minus and "}}", 4 bytes to skip against 2
        // for the plain one.
        if (pos_ + 1 < text_.size() && IsSpace(text_[pos_]) && text_[pos_ + 1] == '-' &&
            text_.substr(pos_ + 2).starts_with(kRightDelim)) {
            trim = true;
            return 2 + kRightDelim.size();
        }
        trim = false;
        return At(kRightDelim) ? kRightDelim.size() : 0;
    }

    void SkipSpaces() {
        while (!AtEnd() && IsSpace(text_[pos_])) ++pos_;
    }

    void LexText() {
        size_t x = text_.find(kLeftDelim, pos_);
        if (x == std::string_view::npos) {
            if (pos_ < text_.size()) Emit(ItemType::Text, pos_, text_.size());
            Emit(ItemType::Eof, text_.size(), text_.size());
            done_ = true;
            return;
        }
        size_t after = x + kLeftDelim.size();
        // The blank after the minus is required; without it "{{-1}}" would lose its sign.
        bool trim = after + 1 < text_.size() && text_[after] == '-' && IsSpace(text_[after + 1]);
        size_t text_end = x;
        // Trimming stops at pos_, the start of this text. If only blanks were there, text_end
        // meets pos_ and no Text item is emitted.
        if (trim) {
            while (text_end > pos_ && IsSpace(text_[text_end - 1])) --text_end;
        }
        if (text_end > pos_) Emit(ItemType::Text, pos_, text_end);
        pos_ = after + (trim ? 2 : 0);
        // Tested before LeftDelim is emitted, so a comment leaves no delimiter items behind.
        if (At("/*")) {
            // A comment is one item without delimiters: the parser drops it.
            LexComment();
        } else {
            Emit(ItemType::LeftDelim, x, after);
            LexInsideAction();
        }
    }

    void LexComment() {
        size_t start = pos_;
        size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return Fail("unclosed comment", start);
        pos_ = end + 2;
        bool trim = false;
        size_t delim = RightDelimHere(trim);
        if (delim == 0) return Fail("comment ends before closing delimiter", start);
        Emit(ItemType::Comment, start, pos_);
        pos_ += delim;
        if (trim) SkipSpaces();
    }

    // The item covers only the braces: for " -}}" at offset 10 it spans 12 to 14, and lexing goes
    // on from 14. Blanks after a trimming delimiter are skipped now, before LexText can make them
    // part of a Text item.
    void CloseAction(size_t delim, bool trim) {
        size_t delim_start = pos_ + (trim ? 2 : 0);
        Emit(ItemType::RightDelim, delim_start, delim_start + kRightDelim.size());
        pos_ += delim;
        if (trim) SkipSpaces();
    }

    void LexInsideAction() {
        int parens = 0;
        while (!done_) {
            bool trim = false;
            // The closing delimiter is tried first in each round, before blanks and punctuation,
            // since its trimmed form begins with a blank and a lone "}" would otherwise come out
            // as Punct.
            if (size_t delim = RightDelimHere(trim); delim != 0) {
                if (parens > 0) return Fail("unclosed left paren", pos_);
                return CloseAction(delim, trim);
            }
            if (AtEnd()) return Fail("unclosed action", pos_);
            size_t start = pos_;
            char c = text_[pos_];
            if (IsSpace(c)) {
                // Stop before a " -}}" so that its blank stays part of the trim marker.
                while (!AtEnd() && IsSpace(text_[pos_])) {
                    // In "x  -}}" the first blank becomes a Space item and the second is left for
                    // RightDelimHere. The break cannot happen on the first blank, because
                    // RightDelimHere has just refused that position, so each round moves forward.
                    if (Peek(1) == '-' && text_.substr(pos_ + 2).starts_with(kRightDelim)) break;
                    ++pos_;
                }
                if (pos_ > start) Emit(ItemType::Space, start, pos_);
                continue;
            }
            switch (c) {
                case '=':
                    ++pos_;
                    Emit(ItemType::Assign, start, pos_);
                    break;
                case ':':
                    if (Peek(1) != '=') return Fail("expected :=", start);
                    pos_ += 2;
                    Emit(ItemType::Declare, start, pos_);
                    break;
                case '|':
                    ++pos_;
                    Emit(ItemType::Pipe, start, pos_);
                    break;
                case ',':
                    ++pos_;
                    Emit(ItemType::Comma, start, pos_);
                    break;
                case '(':
                    ++pos_;
                    ++parens;
                    Emit(ItemType::LeftParen, start, pos_);
                    break;
                case ')':
                    // The count drops before the test, so a ")" with no open "(" fails right here,
                    // while one left open is reported at the closing delimiter.
                    if (--parens < 0) return Fail("unexpected right paren", start);
                    ++pos_;
                    Emit(ItemType::RightParen, start, pos_);
                    break;
                case '"':
                    LexQuoted('"', ItemType::String, "unterminated quoted string");
                    break;
                case '`':
                    LexRaw();
                    break;
                case '\'':
                    LexQuoted('\'', ItemType::Char, "unterminated character constant");
                    break;
                case '$':
                    ++pos_;
                    LexWord(ItemType::Variable, start);
                    break;
                case '.':
                    // A digit after the dot makes it a number, as in ".5"; otherwise it starts a
                    // field or is the bare dot.
                    if (IsDigit(Peek(1))) {
                        LexNumber();
                    } else {
                        ++pos_;
                        LexWord(ItemType::Field, start);
                    }
                    break;
                default:
                    if (c == '+' || c == '-' || IsDigit(c)) {
                        LexNumber();
                    } else if (IsAlnum(c)) {
                        LexWord(ItemType::Identifier, start);
                    } else if (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f) {
                        // Other punctuation is left for the parser to reject with its context.
                        ++pos_;
                        Emit(ItemType::Punct, start, pos_);
                    } else {
                        return Fail("unrecognized character in action: " + CodePoint(c), start);
                    }
            }
        }
    }

    // Tells whether a word may end here. A colon counts but "=" does not, so "$x:=1" lexes without
    // blanks while "$x=1" fails at the "=". A single "}" is no end either, only the full delimiter
    // is.
    bool AtTerminator() const {
        if (AtEnd()) return true;
        char c = text_[pos_];
        if (IsSpace(c)) return true;
        switch (c) {
            case '.':
            case ',':
            case '|':
            case ':':
            case ')':
            case '(':
                return true;
            default:
                return At(kRightDelim);
        }
    }

    // A field (".Name" or "."), a variable ("$name" or "$") or an identifier/keyword; `start`
    // is where its sigil began.
    void LexWord(ItemType type, size_t start) {
        // The sigil is already consumed, so a terminator here means it stands alone: "." becomes
        // Dot and "$" a Variable. Since a dot is itself a terminator, ".A.B" comes out as two
        // Field items.
        if (type != ItemType::Identifier && AtTerminator()) {
            Emit(type == ItemType::Field ? ItemType::Dot : ItemType::Variable, start, pos_);
            return;
        }
        while (!AtEnd() && IsAlnum(text_[pos_])) ++pos_;
        if (!AtTerminator()) return Fail("bad character " + CodePoint(text_[pos_]), pos_);
        // Keywords are looked up for bare words only, so ".end" stays a field and "$if" a
        // variable.
        if (type == ItemType::Identifier) type = Keyword(text_.substr(start, pos_ - start));
        Emit(type, start, pos_);
    }

    // Finds where the number ends and emits its text; no value is computed here. The prefix picks
    // the digit set, and a plain leading zero as in "017" keeps the decimal set.
    void LexNumber() {
        size_t start = pos_;
        auto accept = [&](std::string_view set) {
            if (!AtEnd() && set.find(text_[pos_]) != std::string_view::npos) {
                ++pos_;
                return true;
            }
            return false;
        };
        auto run = [&](std::string_view set) {
            while (accept(set)) {
            }
        };
        accept("+-");
        std::string_view digits = "0123456789_";
        if (accept("0")) {
            if (accept("xX"))
                digits = "0123456789abcdefABCDEF_";
            else if (accept("oO"))
                digits = "01234567_";
            else if (accept("bB"))
                digits = "01_";
        }
        run(digits);
        if (accept(".")) run(digits);
        // The size of the set stands for the base: 11 characters is decimal, 23 is hexadecimal.
        // Changing either set's length breaks these tests. In hexadecimal an e is a digit, so the
        // exponent letter there is p.
        if (digits.size() == 11 && accept("eE")) {
            accept("+-");
            run("0123456789_");
        }
        if (digits.size() == 23 && accept("pP")) {
            accept("+-");
            run("0123456789_");
        }
        accept("i");
        // A letter or digit left over means the word is not a number. One more byte is taken so
        // that the message shows the culprit: "12ab" is reported as "12a" and "0o8" in full.
        if (!AtEnd() && IsAlnum(text_[pos_])) {
            ++pos_;
            return Fail("bad number syntax: \"" + std::string(text_.substr(start, pos_ - start)) + "\"", start);
        }
        Emit(ItemType::Number, start, pos_);
    }

    // LexQuoted reads a "..." string or a '...' character constant up to its closing quote; a
    // backslash escapes the next byte, and neither may span lines. The escapes are decoded later.
    void LexQuoted(char quote, ItemType type, std::string_view unterminated) {
        size_t start = pos_++;
        while (true) {
            if (AtEnd() || text_[pos_] == '\n') return Fail(std::string(unterminated), start);
            char c = text_[pos_++];
            // Skipping the byte after a backslash keeps an escaped quote from ending the literal.
            // A newline there still counts as unterminated.
            if (c == '\\') {
                if (AtEnd() || text_[pos_] == '\n') return Fail(std::string(unterminated), start);
                ++pos_;
            } else if (c == quote) {
                break;
            }
        }
        Emit(type, start, pos_);
    }

    // A backslash means nothing here and newlines are allowed, so the next backquote ends the
    // string. The item keeps both backquotes.
    void LexRaw() {
        size_t start = pos_;
        size_t end = text_.find('`', pos_ + 1);
        if (end == std::string_view::npos) return Fail("unterminated raw quoted string", start);
        pos_ = end + 1;
        Emit(ItemType::RawString, start, pos_);
    }

    std::string_view text_;
    size_t pos_ = 0;
    // How far PosOf has counted; line_ and line_start_ belong to this offset, not to pos_, which
    // usually runs ahead.
    size_t cursor_ = 0;
    int line_ = 1;
    size_t line_start_ = 0;
    bool done_ = false;
    std::vector<Item> items_;
    std::string message_;
};

}  // namespace

LexResult Lex(std::string_view text) { return Lexer(text).Run(); }

// Renders an item for an error message. The keywords that form actions appear as <end>; everything
// else, true, false and nil included, is quoted and shortened.
std::string Describe(const Item& item) {
    switch (item.type) {
        case ItemType::Eof:
            return "EOF";
        case ItemType::Block:
        case ItemType::Break:
        case ItemType::Continue:
        case ItemType::Define:
        case ItemType::Else:
        case ItemType::End:
        case ItemType::If:
        case ItemType::Range:
        case ItemType::Template:
        case ItemType::With: {
            // Appending (not operator+ on temporaries) keeps g++ 12's -O3 -Wrestrict false alarm quiet.
            std::string out = "<";
            out.append(item.val);
            out += '>';
            return out;
        }
        default:
            break;
    }
    std::string out = "\"";
    // The cut is made at 10 bytes of the source text, before escaping, so the result can be
    // longer: abcdefghijkl shows as "abcdefghij"... with the dots outside the quotes.
    std::string_view v = item.val.size() > 10 ? item.val.substr(0, 10) : item.val;
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
    if (item.val.size() > 10) out += "...";
    return out;
}

}  // namespace platform::tmpl
