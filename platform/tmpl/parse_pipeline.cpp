// Pipelines: declarations, commands joined by "|", and their operands (fields, variables,
// literals, function names, parenthesised pipelines and field chains on them).
#include "platform/tmpl/detail/parser.hpp"

namespace platform::tmpl::detail {

// Parses what stands between delimiters or parentheses. Pipeline reads optional declarations and
// then commands up to its end item, Command gathers operands separated by spaces, and Operand
// joins trailing fields to what Term read. A parenthesis makes Term call Pipeline again. They
// share one read position and step back an item when the caller has to see it. UseVar adds a
// declared name to vars_ or checks a used one against it; names leave the list when Control or
// ParseBody closes their scope.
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

// Reads up to and including the end item, a right delimiter or a right parenthesis. The context is
// used in messages and also decides how many variables may be declared.
std::unique_ptr<PipeNode> Parser::Pipeline(std::string_view context, ItemType end) {
    auto pipe = std::make_unique<PipeNode>(PeekNonSpace().pos);
    // Declarations: "$x :=", "$x =", and in range "$i, $e :=".
    if (PeekNonSpace().type == ItemType::Variable) {
        // Whether {{$x}} is a declaration shows only after the variable, so the position is kept
        // for reading it again as an operand.
        size_t mark = i_;
        std::vector<const Item*> names;
        while (true) {
            // Names are held back until := or = appears, because that decides whether UseVar adds
            // them or requires them to exist.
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
            // The second comma is the one refused in a range: names holds one entry at the first
            // comma and two at the next.
            if (context != "range" || names.size() >= 2) Fail("too many declarations in " + std::string(context));
            if (PeekNonSpace().type != ItemType::Variable) Fail("range can only initialize variables");
        }
    }
    bool after_pipe = false;
    while (true) {
        const Item& token = NextNonSpace();
        // Only the matching closer ends the pipeline; a stray right parenthesis in a plain action
        // falls to the default case below.
        if (token.type == end) {
            if (pipe->cmds.empty()) Fail("missing value for " + std::string(context));
            if (after_pipe) Fail("missing command after |");
            // The first stage may be a plain value, but later ones receive a piped result, which a
            // literal cannot take. In {{.A | 5}}, k is 1 and the message names stage 2. Reading
            // args[0] relies on Command refusing an empty command.
            for (size_t k = 1; k < pipe->cmds.size(); ++k) {
                switch (pipe->cmds[k]->args[0]->type) {
                    case NodeType::Bool:
                    case NodeType::Dot:
                    case NodeType::Nil:
                    case NodeType::Number:
                    case NodeType::String:
                        Fail("non executable command in pipeline stage " + std::to_string(k + 1));
                    default:
                        break;
                }
            }
            return pipe;
        }
        switch (token.type) {
            case ItemType::Bool:
            case ItemType::Char:
            case ItemType::Dot:
            case ItemType::Field:
            case ItemType::Identifier:
            case ItemType::Number:
            case ItemType::Nil:
            case ItemType::RawString:
            case ItemType::String:
            case ItemType::Variable:
            case ItemType::LeftParen:
                Backup();
                pipe->cmds.push_back(Command());
                // Command consumed the "|" that ended it, if any: a command must follow.
                after_pipe = lex_.items[std::min(i_, lex_.items.size()) - 1].type == ItemType::Pipe;
                break;
            default:
                Unexpected(token, context);
        }
    }
}

// Reads one command. It consumes a closing "|" but hands a delimiter or parenthesis back for
// Pipeline to compare with its end.
std::unique_ptr<CommandNode> Parser::Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
    while (true) {
        PeekNonSpace();
        // At a closing item Operand returns null, so a space before the delimiter adds no
        // argument.
        if (NodePtr operand = Operand()) cmd->args.push_back(std::move(operand));
        const Item& token = Next();
        if (token.type == ItemType::Space) continue;
        if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
            Backup();
        } else if (token.type != ItemType::Pipe) {
            // Operands need a space between them, so "a""b" fails at the second string.
            Unexpected(token, "operand");
        }
        break;
    }
    if (cmd->args.empty()) Fail("empty command");
    return cmd;
}

// Fields join only when they follow without a space: .A.B is one operand, .A .B are two.
NodePtr Parser::Operand() {
    NodePtr node = Term();
    if (!node || Peek().type != ItemType::Field) return node;
    std::vector<std::string> fields;
    Pos chain_pos = Peek().pos;
    while (Peek().type == ItemType::Field) fields.emplace_back(Next().val.substr(1));
    switch (node->type) {
        // Field paths are kept flat: .A.B.C becomes one node with A, B and C.
        case NodeType::Field: {
            auto* f = static_cast<FieldNode*>(node.get());
            for (auto& s : fields) f->ident.push_back(std::move(s));
            return node;
        }
        // The variable's name stays first in ident, so $x.A holds $x and then A.
        case NodeType::Variable: {
            auto* v = static_cast<VariableNode*>(node.get());
            for (auto& s : fields) v->ident.push_back(std::move(s));
            return node;
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot:
            Fail("unexpected . after term " + Quote(node->String()));
        // A parenthesised pipeline or a function name has no path of its own to extend, so a chain
        // node wraps it.
        default: {
            auto chain = std::make_unique<ChainNode>(chain_pos);
            chain->node = std::move(node);
            chain->field = std::move(fields);
            return chain;
        }
    }
}

// Reads a single operand without trailing fields. Null means the next item starts no operand; it
// is put back, and Command decides whether it is legal there.
NodePtr Parser::Term() {
    const Item& token = NextNonSpace();
    switch (token.type) {
        case ItemType::Identifier:
            // An unknown function fails while parsing, before any output is produced.
            if (!has_function_(token.val)) Fail("function " + Quote(token.val) + " not defined");
            return std::make_unique<IdentifierNode>(token.pos, std::string(token.val));
        case ItemType::Dot:
            return std::make_unique<DotNode>(token.pos);
        case ItemType::Nil:
            return std::make_unique<NilNode>(token.pos);
        case ItemType::Variable:
            return UseVar(token, false);
        case ItemType::Field: {
            auto f = std::make_unique<FieldNode>(token.pos);
            // The token includes its leading dot, which is cut off here.
            f->ident.emplace_back(token.val.substr(1));
            return f;
        }
        case ItemType::Bool:
            return std::make_unique<BoolNode>(token.pos, token.val == "true");
        // A character literal is a number, its code point: 'a' becomes 97. The source text is kept
        // beside the value.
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
            // Parentheses nest without passing through TextOrAction, so they are counted here.
            DepthGuard guard(*this);
            return Pipeline("parenthesized pipeline", ItemType::RightParen);
        }
        case ItemType::String:
        case ItemType::RawString: {
            auto s = UnquoteString(token.val);
            if (!s) Fail(s.error().message);
            return std::make_unique<StringNode>(token.pos, std::string(token.val), std::move(*s));
        }
        default:
            Backup();
            return nullptr;
    }
}

}  // namespace platform::tmpl::detail
