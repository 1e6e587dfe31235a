// Deep copies of the parse tree and its printing back to template source, which execution
// errors quote as their "<...>" context.
#include "platform/tmpl/detail/ast.hpp"

#include "platform/tmpl/detail/builtins.hpp"

namespace platform::tmpl {
namespace {

// For the names a and b this writes "a.b", or ".a.b" with leading_dot, the form used for fields
// that follow a dot or another node.
void WriteIdents(std::string& out, const std::vector<std::string>& ident, bool leading_dot) {
    for (size_t i = 0; i < ident.size(); ++i) {
        if (i > 0 || leading_dot) out += '.';
        out += ident[i];
    }
}

// For children held by their concrete type: it copies through T's own copy constructor and keeps
// null as null, which optional parts such as else_list rely on. Children held as Node need the
// virtual Clone instead, which knows their real type.
template <class T>
std::unique_ptr<T> CloneOf(const std::unique_ptr<T>& p) {
    return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

// Nested nodes all append to this one string through the virtual Write, so no intermediate strings
// are built for subtrees.
std::string Node::String() const {
    std::string out;
    Write(out);
    return out;
}

// Written by hand because a vector of unique_ptr cannot be copied. The elements are dereferenced
// without a test, so the list must hold no null.
ListNode::ListNode(const ListNode& o) : Node(o) {
    nodes.reserve(o.nodes.size());
    for (const auto& n : o.nodes) nodes.push_back(n->Clone());
}
std::unique_ptr<Node> ListNode::Clone() const { return std::make_unique<ListNode>(*this); }
// Returns the concrete type, which Tree::Clone needs for its root; Clone can only return a Node.
std::unique_ptr<ListNode> ListNode::CloneList() const { return std::make_unique<ListNode>(*this); }
void ListNode::Write(std::string& out) const {
    for (const auto& n : nodes) n->Write(out);
}

std::unique_ptr<Node> TextNode::Clone() const { return std::make_unique<TextNode>(*this); }
void TextNode::Write(std::string& out) const { out += text; }

std::unique_ptr<Node> VariableNode::Clone() const { return std::make_unique<VariableNode>(*this); }
void VariableNode::Write(std::string& out) const { WriteIdents(out, ident, false); }

CommandNode::CommandNode(const CommandNode& o) : Node(o) {
    args.reserve(o.args.size());
    for (const auto& a : o.args) args.push_back(a->Clone());
}
std::unique_ptr<Node> CommandNode::Clone() const { return std::make_unique<CommandNode>(*this); }
void CommandNode::Write(std::string& out) const {
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        // Parentheses keep the grouping. An argument b | c after the argument a prints as "a (b |
        // c)"; without them it would read as the command "a b" piped into c.
        if (args[i]->type == NodeType::Pipe) {
            out += '(';
            args[i]->Write(out);
            out += ')';
        } else {
            args[i]->Write(out);
        }
    }
}

// The base copy covers only Node's own fields, so each field of the derived class, is_assign
// included, has to be copied here. A new field must be added to this constructor too.
PipeNode::PipeNode(const PipeNode& o) : Node(o), is_assign(o.is_assign) {
    for (const auto& d : o.decl) decl.push_back(CloneOf(d));
    for (const auto& c : o.cmds) cmds.push_back(CloneOf(c));
}
std::unique_ptr<Node> PipeNode::Clone() const { return std::make_unique<PipeNode>(*this); }
// Two declarations and two commands print as "x, y := a | b", with " = " in place of " := " when
// is_assign is set. Without declarations only the commands appear.
void PipeNode::Write(std::string& out) const {
    for (size_t i = 0; i < decl.size(); ++i) {
        if (i > 0) out += ", ";
        decl[i]->Write(out);
    }
    if (!decl.empty()) out += is_assign ? " = " : " := ";
    for (size_t i = 0; i < cmds.size(); ++i) {
        if (i > 0) out += " | ";
        cmds[i]->Write(out);
    }
}

ActionNode::ActionNode(const ActionNode& o) : Node(o), pipe(CloneOf(o.pipe)) {}
std::unique_ptr<Node> ActionNode::Clone() const { return std::make_unique<ActionNode>(*this); }
// Copying accepts a null pipe, but printing dereferences it, so an action must have its pipe
// before Write or String is called.
void ActionNode::Write(std::string& out) const {
    out += "{{";
    pipe->Write(out);
    out += "}}";
}

std::unique_ptr<Node> FieldNode::Clone() const { return std::make_unique<FieldNode>(*this); }
void FieldNode::Write(std::string& out) const { WriteIdents(out, ident, true); }

ChainNode::ChainNode(const ChainNode& o) : Node(o), node(o.node ? o.node->Clone() : nullptr), field(o.field) {}
std::unique_ptr<Node> ChainNode::Clone() const { return std::make_unique<ChainNode>(*this); }
// The fields apply to the result of the whole inner node. A pipe a | b with the field Name must
// print as "(a | b).Name", because "a | b.Name" would attach the field to b alone.
void ChainNode::Write(std::string& out) const {
    if (node->type == NodeType::Pipe) {
        out += '(';
        node->Write(out);
        out += ')';
    } else {
        node->Write(out);
    }
    WriteIdents(out, field, true);
}

// The lookup reads ident and not id, which has been moved from by then. Members are initialised in
// declaration order, so ident must stay declared before builtin.
IdentifierNode::IdentifierNode(Pos p, std::string id)
    : Node(NodeType::Identifier, p), ident(std::move(id)), builtin(static_cast<int>(FindBuiltin(ident))) {}
std::unique_ptr<Node> IdentifierNode::Clone() const { return std::make_unique<IdentifierNode>(*this); }
void IdentifierNode::Write(std::string& out) const { out += ident; }

std::unique_ptr<Node> DotNode::Clone() const { return std::make_unique<DotNode>(*this); }
void DotNode::Write(std::string& out) const { out += '.'; }

std::unique_ptr<Node> NilNode::Clone() const { return std::make_unique<NilNode>(*this); }
void NilNode::Write(std::string& out) const { out += "nil"; }

std::unique_ptr<Node> BoolNode::Clone() const { return std::make_unique<BoolNode>(*this); }
void BoolNode::Write(std::string& out) const { out += value ? "true" : "false"; }

std::unique_ptr<Node> NumberNode::Clone() const { return std::make_unique<NumberNode>(*this); }
void NumberNode::Write(std::string& out) const { out += text; }

std::unique_ptr<Node> StringNode::Clone() const { return std::make_unique<StringNode>(*this); }
// No escaping happens here, so quoted must already hold the literal as it stands in source, with
// its quotes.
void StringNode::Write(std::string& out) const { out += quoted; }

BranchNode::BranchNode(const BranchNode& o)
    : Node(o), pipe(CloneOf(o.pipe)), list(CloneOf(o.list)), else_list(CloneOf(o.else_list)) {}
std::unique_ptr<Node> BranchNode::Clone() const { return std::make_unique<BranchNode>(*this); }
// The three branch kinds share this class and differ only in the opening keyword; a type other
// than If or Range prints as "with". An else list that holds another if prints nested, as
// "{{else}}{{if b}}...{{end}}{{end}}", and an else list that is empty but not null still prints
// its "{{else}}".
void BranchNode::Write(std::string& out) const {
    out += type == NodeType::If ? "{{if " : type == NodeType::Range ? "{{range " : "{{with ";
    pipe->Write(out);
    out += "}}";
    list->Write(out);
    if (else_list) {
        out += "{{else}}";
        else_list->Write(out);
    }
    out += "{{end}}";
}

// The pipe is cloned because this node owns it, while tree is copied as it is and not through
// CloneOf.
TemplateNode::TemplateNode(const TemplateNode& o) : Node(o), name(o.name), pipe(CloneOf(o.pipe)), tree(o.tree) {}
std::unique_ptr<Node> TemplateNode::Clone() const { return std::make_unique<TemplateNode>(*this); }
void TemplateNode::Write(std::string& out) const {
    out += "{{template \"";
    out += name;
    out += '"';
    // A null pipe is valid here, unlike in ActionNode, and prints just the name.
    if (pipe) {
        out += ' ';
        pipe->Write(out);
    }
    out += "}}";
}

std::unique_ptr<Node> LoopControlNode::Clone() const { return std::make_unique<LoopControlNode>(*this); }
void LoopControlNode::Write(std::string& out) const { out += type == NodeType::Break ? "{{break}}" : "{{continue}}"; }

// The root is copied deeply, so later changes to the nodes of one tree do not show in the other.
// The copy gets the new name but keeps parse_name, and a tree without a root gives a copy without
// one.
std::unique_ptr<Tree> Tree::Clone(std::string new_name) const {
    auto t = std::make_unique<Tree>();
    t->name = std::move(new_name);
    t->parse_name = parse_name;
    t->root = root ? root->CloneList() : nullptr;
    return t;
}

}  // namespace platform::tmpl
