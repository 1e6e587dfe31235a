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

#include "platform/tmpl/builtins.hpp"
#include "platform/tmpl/exec.hpp"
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
    size_t frame_ = 0;  // first variable of the template now running
    int depth_ = 0;
    ExecLimits limits_;
    std::uint64_t steps_ = 0;
    size_t out_start_ = 0;
};

// ArgList holds evaluated call arguments; the first few live inline, so a call allocates nothing.
class ArgList {
public:
    void Push(Value v) {
        if (spill_.empty() && n_ < inline_.size()) {
            inline_[n_++] = std::move(v);
            return;
        }
        if (spill_.empty()) {
            spill_.reserve(n_ * 2);
            for (size_t i = 0; i < n_; ++i) spill_.push_back(std::move(inline_[i]));
        }
        spill_.push_back(std::move(v));
    }
    std::span<const Value> Span() const {
        return spill_.empty() ? std::span<const Value>(inline_.data(), n_) : std::span<const Value>(spill_);
    }

private:
    std::array<Value, 6> inline_;
    size_t n_ = 0;
    std::vector<Value> spill_;
};

}  // namespace platform::tmpl
