// The rules of a search query, shared by the page, the JSON answer and both back ends: how the
// text a visitor typed is cleaned, when it is too short or too long to search, when it is a title
// id (typed, or inside a pasted address) that needs no search at all, and the words matched.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace showdial::search {

inline constexpr std::size_t kMinQueryChars = 2;
inline constexpr std::size_t kMaxQueryChars = 100;
// A query is logged with at most this many bytes of it.
inline constexpr std::size_t kLoggedQueryBytes = 100;

enum class QueryKind {
    Empty,     // nothing but blanks
    TooShort,  // fewer than kMinQueryChars characters
    TooLong,   // more than kMaxQueryChars characters
    TitleId,   // an id like tt0903747, or an address holding /title/tt…
    Words,     // something to search for
};

struct Query {
    QueryKind kind = QueryKind::Empty;
    std::string text;                // cleaned: valid UTF-8, no controls, blanks collapsed and trimmed
    std::string ttid;                // set for TitleId
    std::vector<std::string> words;  // set for Words: text split at blanks
};

// ParseQuery cleans a decoded query parameter and classifies it. Invalid UTF-8 becomes U+FFFD and
// control characters (NUL included) become blanks, so whatever arrives can be sent to the
// database and shown on a page.
Query ParseQuery(std::string_view raw);

// TitleIdIn finds the title id a text stands for: the whole text when it is "tt" and 7 to 10
// digits (any letter case), else the first "/title/tt" followed by 7 to 10 digits.
std::optional<std::string> TitleIdIn(std::string_view text);

// HasLetterOrDigit says whether the text holds a letter or a digit of some script (ASCII letters
// and digits, and the code point ranges of the world's scripts: Latin, Greek, Cyrillic, …, kana,
// CJK, Hangul). Punctuation, symbols, emoji and their joiners are none: a query made only of them
// matches nothing a title index can narrow, so it is answered without the database.
bool HasLetterOrDigit(std::string_view text);

// CountChars counts UTF-8 characters (an invalid byte counts as one).
std::size_t CountChars(std::string_view text);

// LoggedQuery is the text as a log line may carry it: at most kLoggedQueryBytes bytes, cut back
// to a character boundary.
std::string_view LoggedQuery(std::string_view text);

// EscapeLike puts a backslash before \, % and _, so a word matches itself inside a LIKE pattern.
std::string EscapeLike(std::string_view word);

// AsciiLower lower-cases the ASCII letters and leaves every other byte alone.
std::string AsciiLower(std::string_view text);

}  // namespace showdial::search
