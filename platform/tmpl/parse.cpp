// A recursive-descent parser over the lexer's items. Errors are thrown as ParseError inside this
// file and returned as values from ParseTrees; each names the template and the line of the item
// last read. Nesting is bounded (kMaxParseDepth) and every loop consumes an item, so malformed
// input ends in an error, never a crash or a hang.
#include "platform/tmpl/parse.hpp"

#include <algorithm>
#include <string>

#include "platform/tmpl/lex.hpp"
#include "platform/tmpl/literal.hpp"

namespace platform::tmpl {
namespace {

struct ParseError {
    std::string message;
};

enum class Stop { None, End, Else };

struct Parsed {
    NodePtr node;
    Stop term = Stop::None;
};

std::string Quote(std::string_view s) {
    std::string out;
    AppendQuoted(out, s);
    return out;
}

class Parser {
public:
    Parser(std::string_view name, std::string_view text, const std::function<bool(std::string_view)>& has_function)
        : name_(name), lex_(Lex(text)), has_function_(has_function) {}

    std::vector<std::unique_ptr<Tree>> Run() {
        auto main = std::make_unique<Tree>();
        main->name = std::string(name_);
        main->parse_name = std::string(name_);
        main->root = std::make_unique<ListNode>(Pos{});
        vars_ = {"$"};
        while (Peek().type != ItemType::Eof) {
            if (Peek().type == ItemType::LeftDelim) {
                size_t mark = i_;
                Next();
                if (NextNonSpace().type == ItemType::Define) {
                    ParseDefinition();
                    continue;
                }
                i_ = mark;
            }
            Parsed p = TextOrAction();
            if (p.term != Stop::None) Fail(p.term == Stop::End ? "unexpected {{end}}" : "unexpected {{else}}");
            if (p.node) main->root->nodes.push_back(std::move(p.node));
        }
        AddTree(std::move(main), true);
        return std::move(trees_);
    }

    [[noreturn]] void Fail(const std::string& message) {
        throw ParseError{"template: " + std::string(name_) + ":" + std::to_string(line_) + ": " + message};
    }

private:
    // --- items ---
    // The item list always ends in Eof or Error; reading past the end keeps returning it.
    const Item& Peek() const { return lex_.items[std::min(i_, lex_.items.size() - 1)]; }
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
    const Item& PeekNonSpace() {
        while (Peek().type == ItemType::Space) Next();
        if (Peek().type == ItemType::Error) Next();
        return Peek();
    }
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
            if (++p.depth_ > kMaxParseDepth) p.Fail("max expression depth exceeded");
        }
        ~DepthGuard() { --p.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    };

    // --- trees ---
    void AddTree(std::unique_ptr<Tree> tree, bool is_main) {
        for (auto& t : trees_) {
            if (t->name != tree->name) continue;
            if (IsEmptyTree(t->root.get())) {
                t = std::move(tree);
            } else if (!IsEmptyTree(tree->root.get())) {
                Fail("template: multiple definition of template " + Quote(tree->name));
            }
            return;
        }
        if (is_main) {
            trees_.insert(trees_.begin(), std::move(tree));
        } else {
            trees_.push_back(std::move(tree));
        }
    }

    std::string TemplateName(const Item& token, std::string_view context) {
        if (token.type != ItemType::String && token.type != ItemType::RawString) Unexpected(token, context);
        auto s = UnquoteString(token.val);
        if (!s) Fail(s.error().message);
        return *s;
    }

    // ParseBody parses a define or block body as its own tree, with its own variables.
    void ParseBody(std::string name, std::string_view context) {
        auto saved_vars = std::move(vars_);
        int saved_range = range_depth_;
        vars_ = {"$"};
        range_depth_ = 0;
        auto tree = std::make_unique<Tree>();
        tree->name = std::move(name);
        tree->parse_name = std::string(name_);
        auto [list, term] = ItemList();
        if (term != Stop::End) Fail("unexpected {{else}} in " + std::string(context));
        tree->root = std::move(list);
        vars_ = std::move(saved_vars);
        range_depth_ = saved_range;
        AddTree(std::move(tree), false);
    }

    void ParseDefinition() {
        constexpr std::string_view context = "define clause";
        std::string name = TemplateName(NextNonSpace(), context);
        Expect(ItemType::RightDelim, context);
        ParseBody(std::move(name), context);
    }

    // --- lists and actions ---
    std::pair<std::unique_ptr<ListNode>, Stop> ItemList() {
        auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
        while (PeekNonSpace().type != ItemType::Eof) {
            Parsed p = TextOrAction();
            if (p.term != Stop::None) return {std::move(list), p.term};
            if (p.node) list->nodes.push_back(std::move(p.node));
        }
        Fail("unexpected EOF");
    }

    Parsed TextOrAction() {
        const Item& token = NextNonSpace();
        switch (token.type) {
            case ItemType::Text: return {std::make_unique<TextNode>(token.pos, std::string(token.val))};
            case ItemType::Comment: return {};
            case ItemType::LeftDelim: {
                DepthGuard guard(*this);
                return Action();
            }
            default: Unexpected(token, "input");
        }
    }

    Parsed Action() {
        const Item& token = NextNonSpace();
        switch (token.type) {
            case ItemType::Block: return {BlockControl()};
            case ItemType::Break: return {LoopControl(NodeType::Break, token.pos)};
            case ItemType::Continue: return {LoopControl(NodeType::Continue, token.pos)};
            case ItemType::Else: return ElseControl();
            case ItemType::End:
                Expect(ItemType::RightDelim, "end");
                return {nullptr, Stop::End};
            case ItemType::If: return {Control(NodeType::If, token.pos)};
            case ItemType::Range: return {Control(NodeType::Range, token.pos)};
            case ItemType::With: return {Control(NodeType::With, token.pos)};
            case ItemType::Template: return {TemplateControl()};
            default: break;
        }
        Backup();
        Pos pos = token.pos;
        return {std::make_unique<ActionNode>(pos, Pipeline("command", ItemType::RightDelim))};
    }

    Parsed ElseControl() {
        const Item& peek = PeekNonSpace();
        // "else if" and "else with" continue a chain: the keyword stays for Control to read.
        if (peek.type == ItemType::If || peek.type == ItemType::With) return {nullptr, Stop::Else};
        Expect(ItemType::RightDelim, "else");
        return {nullptr, Stop::Else};
    }

    NodePtr LoopControl(NodeType type, Pos pos) {
        std::string_view word = type == NodeType::Break ? "{{break}}" : "{{continue}}";
        const Item& it = NextNonSpace();
        if (it.type != ItemType::RightDelim) Unexpected(it, word);
        if (range_depth_ == 0) Fail(std::string(word) + " outside {{range}}");
        return std::make_unique<LoopControlNode>(type, pos);
    }

    std::string_view ContextOf(NodeType type) {
        return type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
    }

    NodePtr Control(NodeType type, Pos pos) {
        std::string_view context = ContextOf(type);
        size_t vars_mark = vars_.size();
        auto node = std::make_unique<BranchNode>(type, pos);
        node->pipe = Pipeline(context, ItemType::RightDelim);
        if (type == NodeType::Range) ++range_depth_;
        size_t body_mark = vars_.size();
        auto [list, term] = ItemList();
        if (type == NodeType::Range) --range_depth_;
        vars_.resize(body_mark);
        node->list = std::move(list);
        if (term == Stop::Else) {
            const Item& peek = Peek();
            bool chain = (type == NodeType::If && peek.type == ItemType::If) ||
                         (type == NodeType::With && peek.type == ItemType::With);
            if (chain) {
                const Item& kw = Next();
                node->else_list = std::make_unique<ListNode>(kw.pos);
                DepthGuard guard(*this);
                node->else_list->nodes.push_back(Control(type, kw.pos));
            } else {
                auto [else_list, else_term] = ItemList();
                if (else_term != Stop::End) Fail("expected end; found {{else}}");
                node->else_list = std::move(else_list);
            }
        }
        vars_.resize(vars_mark);
        return node;
    }

    NodePtr TemplateControl() {
        constexpr std::string_view context = "template clause";
        const Item& token = NextNonSpace();
        Pos pos = token.pos;
        auto node = std::make_unique<TemplateNode>(pos, TemplateName(token, context));
        if (NextNonSpace().type != ItemType::RightDelim) {
            Backup();
            node->pipe = Pipeline(context, ItemType::RightDelim);
        }
        return node;
    }

    NodePtr BlockControl() {
        constexpr std::string_view context = "block clause";
        const Item& token = NextNonSpace();
        Pos pos = token.pos;
        auto node = std::make_unique<TemplateNode>(pos, TemplateName(token, context));
        node->pipe = Pipeline(context, ItemType::RightDelim);
        ParseBody(node->name, context);
        return node;
    }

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

std::unique_ptr<VariableNode> Parser::UseVar(const Item& token, bool declare) {
    auto v = std::make_unique<VariableNode>(token.pos);
    v->ident.emplace_back(token.val);
    if (declare) {
        vars_.emplace_back(token.val);
        return v;
    }
    for (const auto& name : vars_) {
        if (name == token.val) return v;
    }
    Fail("undefined variable " + Quote(token.val));
}

std::unique_ptr<PipeNode> Parser::Pipeline(std::string_view context, ItemType end) {
    auto pipe = std::make_unique<PipeNode>(PeekNonSpace().pos);
    // Declarations: "$x :=", "$x =", and in range "$i, $e :=".
    if (PeekNonSpace().type == ItemType::Variable) {
        size_t mark = i_;
        std::vector<const Item*> names;
        while (true) {
            names.push_back(&Next());
            const Item& next = PeekNonSpace();
            if (next.type == ItemType::Declare || next.type == ItemType::Assign) {
                pipe->is_assign = next.type == ItemType::Assign;
                NextNonSpace();
                for (const Item* v : names) pipe->decl.push_back(UseVar(*v, !pipe->is_assign));
                break;
            }
            if (next.type != ItemType::Comma) {
                if (names.size() > 1) Fail("range can only initialize variables");
                // Not a declaration: the variable is the first operand.
                i_ = mark;
                break;
            }
            NextNonSpace();
            if (context != "range" || names.size() >= 2) Fail("too many declarations in " + std::string(context));
            if (PeekNonSpace().type != ItemType::Variable) Fail("range can only initialize variables");
        }
    }
    bool after_pipe = false;
    while (true) {
        const Item& token = NextNonSpace();
        if (token.type == end) {
            if (pipe->cmds.empty()) Fail("missing value for " + std::string(context));
            if (after_pipe) Fail("missing command after |");
            for (size_t k = 1; k < pipe->cmds.size(); ++k) {
                switch (pipe->cmds[k]->args[0]->type) {
                    case NodeType::Bool: case NodeType::Dot: case NodeType::Nil:
                    case NodeType::Number: case NodeType::String:
                        Fail("non executable command in pipeline stage " + std::to_string(k + 1));
                    default: break;
                }
            }
            return pipe;
        }
        switch (token.type) {
            case ItemType::Bool: case ItemType::Char: case ItemType::Dot: case ItemType::Field:
            case ItemType::Identifier: case ItemType::Number: case ItemType::Nil: case ItemType::RawString:
            case ItemType::String: case ItemType::Variable: case ItemType::LeftParen:
                Backup();
                pipe->cmds.push_back(Command());
                // Command consumed the "|" that ended it, if any: a command must follow.
                after_pipe = lex_.items[std::min(i_, lex_.items.size()) - 1].type == ItemType::Pipe;
                break;
            default: Unexpected(token, context);
        }
    }
}

std::unique_ptr<CommandNode> Parser::Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
    while (true) {
        PeekNonSpace();
        if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
        const Item& token = Next();
        if (token.type == ItemType::Space) continue;
        if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
            Backup();
        } else if (token.type != ItemType::Pipe) {
            Unexpected(token, "operand");
        }
        break;
    }
    if (cmd->args.empty()) Fail("empty command");
    return cmd;
}

NodePtr Parser::Operand() {
    NodePtr node = Term();
    if (!node || Peek().type != ItemType::Field) return node;
    std::vector<std::string> fields;
    Pos chain_pos = Peek().pos;
    while (Peek().type == ItemType::Field) fields.emplace_back(Next().val.substr(1));
    switch (node->type) {
        case NodeType::Field: {
            auto* f = static_cast<FieldNode*>(node.get());
            for (auto& s : fields) f->ident.push_back(std::move(s));
            return node;
        }
        case NodeType::Variable: {
            auto* v = static_cast<VariableNode*>(node.get());
            for (auto& s : fields) v->ident.push_back(std::move(s));
            return node;
        }
        case NodeType::Bool: case NodeType::String: case NodeType::Number: case NodeType::Nil:
        case NodeType::Dot:
            Fail("unexpected . after term " + Quote(node->String()));
        default: {
            auto chain = std::make_unique<ChainNode>(chain_pos);
            chain->node = std::move(node);
            chain->field = std::move(fields);
            return chain;
        }
    }
}

NodePtr Parser::Term() {
    const Item& token = NextNonSpace();
    switch (token.type) {
        case ItemType::Identifier:
            if (!has_function_(token.val)) Fail("function " + Quote(token.val) + " not defined");
            return std::make_unique<IdentifierNode>(token.pos, std::string(token.val));
        case ItemType::Dot: return std::make_unique<DotNode>(token.pos);
        case ItemType::Nil: return std::make_unique<NilNode>(token.pos);
        case ItemType::Variable: return UseVar(token, false);
        case ItemType::Field: {
            auto f = std::make_unique<FieldNode>(token.pos);
            f->ident.emplace_back(token.val.substr(1));
            return f;
        }
        case ItemType::Bool: return std::make_unique<BoolNode>(token.pos, token.val == "true");
        case ItemType::Char: {
            auto c = UnquoteChar(token.val);
            if (!c) Fail(c.error().message);
            return std::make_unique<NumberNode>(token.pos, std::string(token.val), nlohmann::json(*c));
        }
        case ItemType::Number: {
            auto n = ParseNumber(token.val);
            if (!n) Fail(n.error().message);
            return std::make_unique<NumberNode>(token.pos, std::string(token.val), std::move(*n));
        }
        case ItemType::LeftParen: {
            DepthGuard guard(*this);
            return Pipeline("parenthesized pipeline", ItemType::RightParen);
        }
        case ItemType::String: case ItemType::RawString: {
            auto s = UnquoteString(token.val);
            if (!s) Fail(s.error().message);
            return std::make_unique<StringNode>(token.pos, std::string(token.val), std::move(*s));
        }
        default:
            Backup();
            return nullptr;
    }
}

}  // namespace

bool IsEmptyTree(const Node* node) {
    if (node == nullptr) return true;
    if (node->type == NodeType::List) {
        for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
            if (!IsEmptyTree(n.get())) return false;
        }
        return true;
    }
    if (node->type == NodeType::Text) {
        for (char c : static_cast<const TextNode*>(node)->text) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
        }
        return true;
    }
    return false;
}

platform::Result<std::vector<std::unique_ptr<Tree>>> ParseTrees(
    std::string_view name, std::string_view text, const std::function<bool(std::string_view)>& has_function) {
    try {
        Parser parser(name, text, has_function);
        return parser.Run();
    } catch (const ParseError& e) {
        return platform::Fail(e.message);
    }
}

}  // namespace platform::tmpl
