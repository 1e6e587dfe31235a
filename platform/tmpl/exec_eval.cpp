// Evaluation of pipelines, commands, fields and function calls. Field access walks the data by
// reference (Value::Part), never copying JSON; call arguments live on one stack per execution.
#include <exception>

#include "platform/tmpl/detail/exec_state.hpp"

namespace platform::tmpl {

// Computes the values that the tree walk prints, tests or loops over. EvalPipeline runs its
// commands in order and hands each result to the next as final, an extra last argument.
// EvalCommand chooses the evaluator by the type of the first word, and EvalArg does the same for
// operands. Field, chain and variable access meet in EvalFieldChain, while function names go
// through EvalFunction to EvalCall. Because Errorf takes its position from at_, that is set before
// a step that can fail and set again after nested evaluation has moved it.
Value ExecState::EvalPipeline(const Value& dot, const PipeNode* pipe) {
    DepthGuard guard(*this);
    at_ = pipe;
    Value value;
    // Tells the first command from one that follows a null result, which is still passed on as an
    // argument.
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
        // Kept apart from value because the command may read value through the pointer while it
        // runs.
        Value next = EvalCommand(dot, cmd.get(), have ? &value : nullptr);
        value = std::move(next);
        have = true;
    }
    for (const auto& var : pipe->decl) {
        if (pipe->is_assign) {
            SetVar(var->ident[0], value);
        } else {
            // Stays on the stack after the return; the enclosing if, with, range or template call
            // pops it to its own mark.
            vars_.push_back(Var{var->ident[0], value});
        }
    }
    return value;
}

void ExecState::NotAFunction(Args args, const Value* final) {
    // args[0] is the word itself, so more than one entry means it was given arguments. When final
    // is set args must not be empty, since args[0] is read for the message.
    if (args.size() > 1 || final != nullptr) Errorf("can't give argument to non-function " + args[0]->String());
}

Value ExecState::EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
    const NodePtr& first = cmd->args[0];
    Args args(cmd->args);
    switch (first->type) {
        case NodeType::Field:
            return EvalFieldNode(dot, static_cast<const FieldNode*>(first.get()), args, final);
        case NodeType::Chain:
            return EvalChainNode(dot, static_cast<const ChainNode*>(first.get()), args, final);
        case NodeType::Identifier:
            return EvalFunction(dot, static_cast<const IdentifierNode*>(first.get()), cmd, args, final);
        case NodeType::Pipe:
            at_ = first.get();
            NotAFunction(args, final);
            return EvalPipeline(dot, static_cast<const PipeNode*>(first.get()));
        case NodeType::Variable:
            return EvalVariableNode(dot, static_cast<const VariableNode*>(first.get()), args, final);
        default:
            break;
    }
    at_ = first.get();
    NotAFunction(args, final);
    switch (first->type) {
        case NodeType::Bool:
            return Value(nlohmann::json(static_cast<const BoolNode*>(first.get())->value));
        case NodeType::Dot:
            return dot;
        case NodeType::Nil:
            // Errorf throws, so this case does not run on into Number.
            Errorf("nil is not a command");
        case NodeType::Number:
            return Value::Ref(static_cast<const NumberNode*>(first.get())->value);
        case NodeType::String:
            return Value::Ref(static_cast<const StringNode*>(first.get())->value);
        default:
            Errorf("can't evaluate command " + first->String());
    }
}

Value ExecState::EvalArg(const Value& dot, const NodePtr& node) {
    at_ = node.get();
    switch (node->type) {
        case NodeType::Dot:
            return dot;
        // As an argument nil is a plain null, though as a command it is an error.
        case NodeType::Nil:
            return Value();
        case NodeType::Field:
            return EvalFieldNode(dot, static_cast<const FieldNode*>(node.get()), {}, nullptr);
        case NodeType::Variable:
            return EvalVariableNode(dot, static_cast<const VariableNode*>(node.get()), {}, nullptr);
        case NodeType::Pipe:
            return EvalPipeline(dot, static_cast<const PipeNode*>(node.get()));
        case NodeType::Identifier:
            // A bare function name used as an argument is called without arguments; the
            // one-element span holds just the name, which EvalCall expects in args[0].
            return EvalFunction(dot, static_cast<const IdentifierNode*>(node.get()), node.get(), Args(&node, 1),
                                nullptr);
        case NodeType::Chain:
            return EvalChainNode(dot, static_cast<const ChainNode*>(node.get()), {}, nullptr);
        case NodeType::Bool:
            return Value(nlohmann::json(static_cast<const BoolNode*>(node.get())->value));
        case NodeType::Number:
            return Value::Ref(static_cast<const NumberNode*>(node.get())->value);
        case NodeType::String:
            return Value::Ref(static_cast<const StringNode*>(node.get())->value);
        default:
            Errorf("can't handle " + node->String() + " for arg");
    }
}

Value ExecState::EvalFieldNode(const Value& dot, const FieldNode* field, Args args, const Value* final) {
    at_ = field;
    return EvalFieldChain(dot, field, field->ident, args, final);
}

Value ExecState::EvalChainNode(const Value& dot, const ChainNode* chain, Args args, const Value* final) {
    at_ = chain;
    if (chain->field.empty()) Errorf("internal error: no fields in chain");
    if (chain->node->type == NodeType::Nil) Errorf("indirection through explicit nil in " + chain->String());
    Value receiver = EvalArg(dot, chain->node);
    // EvalArg has moved at_ to the inner node, so it is set back for errors about the fields.
    at_ = chain;
    return EvalFieldChain(receiver, chain, chain->field, args, final);
}

Value ExecState::EvalVariableNode(const Value& dot, const VariableNode* var, Args args, const Value* final) {
    (void)dot;
    at_ = var;
    const Value& value = VarValue(var->ident[0]);
    if (var->ident.size() == 1) {
        NotAFunction(args.empty() ? Args() : args, final);
        return value;
    }
    // The first name is the variable and the rest are fields: $x.a.b finds $x, then a, then b. The
    // reference from VarValue stays valid because nothing is pushed on vars_ in between.
    return EvalFieldChain(value, var, std::span<const std::string>(var->ident).subspan(1), args, final);
}

Value ExecState::EvalFieldChain(const Value& receiver, const Node* node, std::span<const std::string> idents, Args args,
                                const Value* final) {
    Value current = receiver;
    // Only the last name may be given arguments. idents must not be empty, because back() is read.
    for (size_t i = 0; i + 1 < idents.size(); ++i) current = EvalField(idents[i], node, {}, nullptr, current);
    return EvalField(idents.back(), node, args, final, current);
}

Value ExecState::EvalField(const std::string& name, const Node* node, Args args, const Value* final,
                           const Value& receiver) {
    at_ = node;
    // A missing value has no fields, and asking for one gives a missing value again.
    if (receiver.IsNull()) return Value();
    const auto& j = receiver.Json();
    if (!receiver.IsHtml() && j.is_object()) {
        if (args.size() > 1 || final != nullptr) Errorf(name + " is not a method but has arguments");
        auto it = j.find(name);
        // A missing key gives null and not an error, so optional data can be tested with if.
        return it == j.end() ? Value() : receiver.Part(*it);
    }
    Errorf("can't evaluate field " + name + " in type " + TypeName(receiver));
}

Value ExecState::EvalFunction(const Value& dot, const IdentifierNode* ident, const Node* cmd, Args args,
                              const Value* final) {
    at_ = ident;
    const std::string& name = ident->ident;
    const Func* fn = nullptr;
    // Overrides come first, then the set's own functions, then the builtins, so an override named
    // printf replaces the builtin for this execution.
    if (overrides_ != nullptr) {
        if (auto it = overrides_->find(name); it != overrides_->end()) fn = &it->second;
    }
    if (fn == nullptr) {
        if (set_.finished()) {
            fn = ident->func;
        } else if (auto it = set_.Funcs().find(name); it != set_.Funcs().end()) {
            fn = &it->second;
        }
    }
    Builtin builtin = fn == nullptr ? static_cast<Builtin>(ident->builtin) : Builtin::None;
    if (fn == nullptr && builtin == Builtin::None) Errorf("\"" + name + "\" is not a defined function");
    return EvalCall(dot, fn, builtin, cmd, name, args, final);
}

Value ExecState::EvalCall(const Value& dot, const Func* fn, Builtin builtin, const Node* cmd, const std::string& name,
                          Args args, const Value* final) {
    // args[0] is the function name, and a piped value counts as one more argument: .x | printf
    // "%d" has two entries in args plus final, so given is 2.
    int given = static_cast<int>(args.size()) - 1 + (final != nullptr ? 1 : 0);
    if (builtin != Builtin::None) {
        Arity arity = BuiltinArity(builtin);
        if (given < arity.min || (arity.max >= 0 && given > arity.max)) {
            at_ = cmd;
            Errorf("wrong number of args for " + name + ": want " + (arity.max < 0 ? "at least " : "") +
                   std::to_string(arity.min) + " got " + std::to_string(given));
        }
    }
    // An override named and or or arrives with Builtin::None, so it skips this path and has all
    // its arguments evaluated.
    if (builtin == Builtin::And || builtin == Builtin::Or) {
        // Short-circuit: stop at the first argument that decides, and return it.
        bool stop_on = builtin == Builtin::Or;
        Value v;
        // For and .a .b with .a null, the first round returns that null and .b is not evaluated.
        for (size_t i = 1; i < args.size(); ++i) {
            v = EvalArg(dot, args[i]);
            if (Truth(v) == stop_on) return v;
        }
        // No earlier argument decided, so the last one is the result, and a piped value is the
        // last.
        return final != nullptr ? *final : v;
    }
    // Arguments go on one stack shared by the whole execution; nested calls made while evaluating
    // an argument push above it and pop back before it is pushed.
    size_t mark = arg_stack_.size();
    for (size_t i = 1; i < args.size(); ++i) {
        Value v = EvalArg(dot, args[i]);
        arg_stack_.push_back(std::move(v));
    }
    if (final != nullptr) arg_stack_.push_back(*final);
    ArgStackPop pop(arg_stack_, mark);
    // Taken after the last push, since a push may move the storage and leave the span dangling.
    std::span<const Value> call_args(arg_stack_.data() + mark, arg_stack_.size() - mark);
    platform::Result<Value> result = platform::Fail("");
    try {
        result = fn != nullptr ? (*fn)(call_args) : CallBuiltin(builtin, call_args);
    } catch (const ExecError&) {
        // It already carries its position text, so it is not wrapped in a second message.
        throw;
    } catch (const std::exception& e) {
        result = platform::Fail(e.what());
    }
    if (!result) {
        at_ = cmd;
        Errorf("error calling " + name + ": " + result.error().message);
    }
    // Stops a single oversized string result here, before it is stored in a variable or appended
    // to out.
    if (limits_.max_output != 0 && result->Json().is_string() &&
        result->Json().get_ref<const std::string&>().size() > limits_.max_output) {
        at_ = cmd;
        Errorf("output limit exceeded");
    }
    return std::move(*result);
}

}  // namespace platform::tmpl
