// The executor's state for one execution: the output, the variable stack and the node being
// evaluated (for error messages). It lives on the caller's stack and is never shared, which is
// what lets one immutable TemplateSet serve many threads at once.
//
// Errors are thrown as ExecError inside the executor and returned as values by ExecuteTree.
#pragma once

#include <array>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "platform/tmpl/detail/builtins.hpp"
#include "platform/tmpl/detail/exec.hpp"
#include "platform/tmpl/template.hpp"

namespace platform::tmpl {

struct ExecError {
    std::string message;
};

enum class Flow { Normal, Break, Continue };

class ExecState {
public:
    ExecState(const TemplateSet& set, const FuncMap* overrides, std::string& out, std::pmr::memory_resource* arena,
              ExecLimits limits);

    void Run(const Tree& tree, const Value& dot);

private:
    using Args = std::span<const NodePtr>;

    [[noreturn]] void Errorf(const std::string& message) const;

    Flow Walk(const Value& dot, const Node* node);
    Flow WalkIfOrWith(const Value& dot, const BranchNode* node);
    Flow WalkRange(const Value& dot, const BranchNode* node);
    void WalkTemplate(const Value& dot, const TemplateNode* node);
    void Print(const Value& v);
    void CheckLimits();

    Value EvalPipeline(const Value& dot, const PipeNode* pipe);
    Value EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final);
    Value EvalArg(const Value& dot, const NodePtr& node);
    Value EvalFieldNode(const Value& dot, const FieldNode* field, Args args, const Value* final);
    Value EvalChainNode(const Value& dot, const ChainNode* chain, Args args, const Value* final);
    Value EvalVariableNode(const Value& dot, const VariableNode* var, Args args, const Value* final);
    Value EvalFieldChain(const Value& receiver, const Node* node, std::span<const std::string> idents, Args args,
                         const Value* final);
    Value EvalField(const std::string& name, const Node* node, Args args, const Value* final, const Value& receiver);
    Value EvalFunction(const Value& dot, const IdentifierNode* ident, const Node* cmd, Args args, const Value* final);
    Value EvalCall(const Value& dot, const Func* fn, Builtin builtin, const Node* cmd, const std::string& name,
                   Args args, const Value* final);
    void NotAFunction(Args args, const Value* final);

    const Value& VarValue(std::string_view name) const;
    void SetVar(std::string_view name, const Value& value);
    void PopVars(size_t mark);

    struct Var {
        std::string_view name;
        Value value;
    };

    // Counts nested control structures and template calls, bounding native stack use.
    struct DepthGuard {
        ExecState& s;
        explicit DepthGuard(ExecState& state);
        ~DepthGuard() { --s.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    };

    const TemplateSet& set_;
    const FuncMap* overrides_;
    std::string& out_;
    const Tree* tree_ = nullptr;
    const Node* at_ = nullptr;
    std::pmr::vector<Var> vars_;
    std::pmr::vector<Value> arg_stack_;
    size_t frame_ = 0;  // first variable of the template now running
    int depth_ = 0;
    ExecLimits limits_;
    std::uint64_t steps_ = 0;
    size_t out_start_ = 0;
};

// ArgStackPop drops a call's arguments from the shared argument stack when the call ends, also
// when it ends by an error.
struct ArgStackPop {
    ArgStackPop(std::pmr::vector<Value>& s, size_t m) : stack(s), mark(m) {}
    std::pmr::vector<Value>& stack;
    size_t mark;
    ~ArgStackPop() {
        while (stack.size() > mark) stack.pop_back();
    }
    ArgStackPop(const ArgStackPop&) = delete;
    ArgStackPop& operator=(const ArgStackPop&) = delete;
};

}  // namespace platform::tmpl
