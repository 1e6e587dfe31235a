// The parse tree of a template. The parser builds it; the HTML escaper rewrites it after parsing
// (it appends escaping functions to each action's pipeline, rewrites text nodes to drop HTML
// comments, and copies templates under new names), so nodes are plain mutable structs. Once a
// TemplateSet is finished the trees are never changed again and executions only read them.
//
// Every node knows where it came from (line, 0-based byte column on that line) for error messages,
// can print itself back as template source (the "<...>" part of an execution error), and can be
// deep-copied.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/tmpl/func.hpp"

namespace platform::tmpl {

enum class NodeType {
    List,
    Text,
    Action,
    Pipe,
    Command,
    Field,
    Variable,
    Chain,
    Identifier,
    Dot,
    Nil,
    Bool,
    Number,
    String,
    If,
    Range,
    With,
    Template,
    Break,
    Continue,
};

struct Pos {
    int line = 1;
    int col = 0;  // bytes after the last line feed before the node
};

struct Node {
    explicit Node(NodeType t, Pos p) : type(t), pos(p) {}
    virtual ~Node() = default;
    Node(const Node&) = default;
    Node& operator=(const Node&) = delete;

    virtual std::unique_ptr<Node> Clone() const = 0;
    // Write appends the node as template source, the way error messages quote it.
    virtual void Write(std::string& out) const = 0;
    std::string String() const;

    NodeType type;
    Pos pos;
};
using NodePtr = std::unique_ptr<Node>;

struct ListNode final : Node {
    explicit ListNode(Pos p) : Node(NodeType::List, p) {}
    ListNode(const ListNode& o);
    std::unique_ptr<Node> Clone() const override;
    std::unique_ptr<ListNode> CloneList() const;
    void Write(std::string& out) const override;
    std::vector<NodePtr> nodes;
};

// Plain text copied to the output (the escaper may rewrite it).
struct TextNode final : Node {
    TextNode(Pos p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::string text;
};

// $x, or $x.Field.Field; ident[0] is the variable name with its "$".
struct VariableNode final : Node {
    explicit VariableNode(Pos p) : Node(NodeType::Variable, p) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::vector<std::string> ident;
};

// One command of a pipeline: a function name with arguments, or a single operand.
struct CommandNode final : Node {
    explicit CommandNode(Pos p) : Node(NodeType::Command, p) {}
    CommandNode(const CommandNode& o);
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::vector<NodePtr> args;
};

// A pipeline, with its optional declaration ($x := / $x, $y := in range) or assignment ($x =).
// The escaper appends commands (each a CommandNode holding one IdentifierNode) to `cmds`; the
// result of one command becomes the last argument of the next.
struct PipeNode final : Node {
    explicit PipeNode(Pos p) : Node(NodeType::Pipe, p) {}
    PipeNode(const PipeNode& o);
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    bool is_assign = false;
    std::vector<std::unique_ptr<VariableNode>> decl;
    std::vector<std::unique_ptr<CommandNode>> cmds;
};

// {{pipeline}}: its value is printed unless the pipeline declares or assigns variables.
struct ActionNode final : Node {
    ActionNode(Pos p, std::unique_ptr<PipeNode> pl) : Node(NodeType::Action, p), pipe(std::move(pl)) {}
    ActionNode(const ActionNode& o);
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::unique_ptr<PipeNode> pipe;
};

// .Field.Field
struct FieldNode final : Node {
    explicit FieldNode(Pos p) : Node(NodeType::Field, p) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::vector<std::string> ident;
};

// (pipeline).Field.Field
struct ChainNode final : Node {
    explicit ChainNode(Pos p) : Node(NodeType::Chain, p) {}
    ChainNode(const ChainNode& o);
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    NodePtr node;
    std::vector<std::string> field;
};

// A function name. `builtin` (the built-in of that name, 0 for none) is set on construction and
// `func` (the registered function) when the set is finished, so that executions look nothing up.
struct IdentifierNode final : Node {
    IdentifierNode(Pos p, std::string id);
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::string ident;
    int builtin = 0;
    const Func* func = nullptr;
};

struct DotNode final : Node {
    explicit DotNode(Pos p) : Node(NodeType::Dot, p) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
};

struct NilNode final : Node {
    explicit NilNode(Pos p) : Node(NodeType::Nil, p) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
};

struct BoolNode final : Node {
    BoolNode(Pos p, bool v) : Node(NodeType::Bool, p), value(v) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    bool value;
};

// A number literal; `value` is a JSON integer or float, `text` the literal as written.
struct NumberNode final : Node {
    NumberNode(Pos p, std::string t, nlohmann::json v)
        : Node(NodeType::Number, p), text(std::move(t)), value(std::move(v)) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::string text;
    nlohmann::json value;
};

// A string literal; `quoted` as written (with its quotes), `value` the decoded JSON string.
struct StringNode final : Node {
    StringNode(Pos p, std::string q, std::string v)
        : Node(NodeType::String, p), quoted(std::move(q)), value(std::move(v)) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::string quoted;
    nlohmann::json value;  // always a string
};

// if / range / with: `list` runs when the pipeline is true (range: once per element), else_list
// (may be null) otherwise. `else if` and `else with` are parsed as an else_list holding one node.
struct BranchNode final : Node {
    BranchNode(NodeType t, Pos p) : Node(t, p) {}
    BranchNode(const BranchNode& o);
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::unique_ptr<PipeNode> pipe;
    std::unique_ptr<ListNode> list;
    std::unique_ptr<ListNode> else_list;
};

struct Tree;

// {{template "name" pipeline}} (pipe may be null: the template then runs with null data).
// `tree` is bound to the called template when the set is finished (null if there is none).
struct TemplateNode final : Node {
    TemplateNode(Pos p, std::string n) : Node(NodeType::Template, p), name(std::move(n)) {}
    TemplateNode(const TemplateNode& o);
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
    std::string name;
    std::unique_ptr<PipeNode> pipe;
    const Tree* tree = nullptr;
};

// {{break}} / {{continue}}, only inside range.
struct LoopControlNode final : Node {
    LoopControlNode(NodeType t, Pos p) : Node(t, p) {}
    std::unique_ptr<Node> Clone() const override;
    void Write(std::string& out) const override;
};

// One named template: `name` is how it is called, `parse_name` the text it was parsed from (the
// file of a define), which error messages name first.
struct Tree {
    std::string name;
    std::string parse_name;
    std::unique_ptr<ListNode> root;

    std::unique_ptr<Tree> Clone(std::string new_name) const;
};

}  // namespace platform::tmpl
