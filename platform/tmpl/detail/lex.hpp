// The lexer: cuts a template text into items (text, delimiters, and the words of actions). It runs
// over the whole text at once and stops at the first error, which it reports as an Error item;
// it never loops on malformed input because every step consumes at least one byte or ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/detail/ast.hpp"

namespace platform::tmpl {

enum class ItemType {
    Error,
    Eof,
    Text,
    LeftDelim,
    RightDelim,
    Space,
    Comment,
    Identifier,
    Field,
    Variable,
    String,
    RawString,
    Char,
    Number,
    Bool,
    Nil,
    Dot,
    Pipe,
    LeftParen,
    RightParen,
    Declare,
    Assign,
    Comma,
    Punct,
    // keywords
    Block,
    Break,
    Continue,
    Define,
    Else,
    End,
    If,
    Range,
    Template,
    With,
};

struct Item {
    ItemType type = ItemType::Eof;
    std::string_view val;  // points into the template text (for Error: into Lexer's messages)
    Pos pos;
};

// Lex returns the items of `text`; the last item is Eof or Error. Error items carry their message
// in `message`.
struct LexResult {
    std::vector<Item> items;
    std::string message;  // set when the last item is Error
};
LexResult Lex(std::string_view text);

// Describe gives an item as parse errors quote it: "EOF", "<if>", "\"}\"".
std::string Describe(const Item& item);

}  // namespace platform::tmpl
