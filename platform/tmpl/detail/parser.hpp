// The parser's internals, shared by parse.cpp (texts, definitions, control structures) and
// parse_pipeline.cpp (pipelines, commands, operands). Errors are thrown as ParseError inside the
// parser and returned as values by ParseTrees.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/detail/ast.hpp"
#include "platform/tmpl/detail/lex.hpp"
#include "platform/tmpl/detail/literal.hpp"
#include "platform/tmpl/detail/parse.hpp"
#include "platform/unicode/unicode.hpp"

namespace platform::tmpl::detail {

// It does not derive from std::exception, so a handler must name this type or catch everything.
// The message already carries the template name and line.
struct ParseError {
    std::string message;
};

enum class Stop { None, End, Else };

struct Parsed {
    NodePtr node;
    Stop term = Stop::None;
};

inline std::string Quote(std::string_view s) {
    std::string out;
    unicode::AppendQuoted(out, s);
    return out;
}

class Parser {
public:
    // The whole text is lexed here, before any parsing, yet a lexing error does not surface until
    // Next reaches the Error item. The name is held as a view and has_function as a reference, so
    // both must outlive the parser, and so must the text that the items point into.
    Parser(std::string_view name, std::string_view text, const std::function<bool(std::string_view)>& has_function)
        : name_(name), lex_(Lex(text)), has_function_(has_function) {}

    std::vector<std::unique_ptr<Tree>> Run();

    // line_ is the line of the last item taken by Next; items merely peeked at do not move it.
    [[noreturn]] void Fail(const std::string& message) {
        throw ParseError{"template: " + std::string(name_) + ":" + std::to_string(line_) + ": " + message};
    }

private:
    // --- items ---
    // The item list always ends in Eof or Error; reading past the end keeps returning it.
    const Item& Peek() const { return lex_.items[std::min(i_, lex_.items.size() - 1)]; }
    // The line is recorded before the Error check so that the message names the line of the
    // failing item. i_ advances even on the last item, which keeps one Backup the exact undo of
    // one Next.
    const Item& Next() {
        const Item& it = Peek();
        ++i_;
        line_ = it.pos.line;
        if (it.type == ItemType::Error) Fail(lex_.message);
        return it;
    }
    const Item& NextNonSpace() {
        while (Peek().type == ItemType::Space) Next();
        return Next();
    }
    // An Error item is handed to Next so that it throws here; callers do not get one back. The
    // spaces skipped are consumed, not just looked past.
    const Item& PeekNonSpace() {
        while (Peek().type == ItemType::Space) Next();
        if (Peek().type == ItemType::Error) Next();
        return Peek();
    }
    // Steps back one item, spaces included, and leaves line_ as it was.
    void Backup() {
        if (i_ > 0) --i_;
    }
    [[noreturn]] void Unexpected(const Item& item, std::string_view context) {
        Fail("unexpected " + Describe(item) + " in " + std::string(context));
    }
    void Expect(ItemType type, std::string_view context) {
        const Item& it = NextNonSpace();
        if (it.type != type) Unexpected(it, context);
    }

    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            // With the limit of 1000, the 1001st guard alive at once fails. A throw here skips the
            // destructor, so depth_ stays raised and the parser must not be used further.
            if (++p.depth_ > kMaxParseDepth) p.Fail("max expression depth exceeded");
        }
        ~DepthGuard() { --p.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    };

    // --- trees ---
    void AddTree(std::unique_ptr<Tree> tree, bool is_main);
    std::string TemplateName(const Item& token, std::string_view context);
    // ParseBody parses a define or block body as its own tree, with its own variables.
    void ParseBody(std::string name, std::string_view context);

    void ParseDefinition();
    // --- lists and actions ---
    std::pair<std::unique_ptr<ListNode>, Stop> ItemList();
    Parsed TextOrAction();
    Parsed Action();
    Parsed ElseControl();
    NodePtr LoopControl(NodeType type, Pos pos);
    std::string_view ContextOf(NodeType type);
    NodePtr Control(NodeType type, Pos pos);
    NodePtr TemplateControl();
    NodePtr BlockControl();

    // --- pipelines ---
    std::unique_ptr<PipeNode> Pipeline(std::string_view context, ItemType end);
    std::unique_ptr<CommandNode> Command();
    NodePtr Operand();
    NodePtr Term();
    std::unique_ptr<VariableNode> UseVar(const Item& token, bool declare);

    std::string_view name_;
    LexResult lex_;
    const std::function<bool(std::string_view)>& has_function_;
    size_t i_ = 0;
    int line_ = 1;
    int depth_ = 0;
    int range_depth_ = 0;
    std::vector<std::string> vars_;
    std::vector<std::unique_ptr<Tree>> trees_;
};

}  // namespace platform::tmpl::detail
