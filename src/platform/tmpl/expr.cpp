// Expressions: parsing (with bounded nesting) and evaluation.
#include <cmath>
#include <limits>

#include "platform/tmpl/internal.h"

namespace tmpl {

Expr::Expr() = default;
Expr::Expr(std::unique_ptr<const internal::ExprNode> node) : node_(std::move(node)) {}
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;
Expr::~Expr() = default;

base::Result<Value> Expr::Evaluate(Renderer& r) const {
  if (!node_) return Value();
  return node_->Eval(r);
}

namespace internal {

base::Result<> ExprNode::Write(Renderer& r) const {
  auto v = Eval(r);
  if (!v) return std::unexpected(v.error());
  r.Write(*v);
  return {};
}

base::Result<bool> ExprNode::Truth(Renderer& r) const {
  auto v = Eval(r);
  if (!v) return std::unexpected(v.error());
  return v->Truth();
}

namespace {

using ExprPtr = std::unique_ptr<ExprNode>;
using ExprResult = base::Result<ExprPtr>;

class LiteralNode final : public ExprNode {
 public:
  explicit LiteralNode(Value v) : value_(std::move(v)) {}
  base::Result<Value> Eval(Renderer&) const override { return value_; }
  base::Result<> Write(Renderer& r) const override {
    r.Write(value_);
    return {};
  }
  base::Result<bool> Truth(Renderer&) const override { return value_.Truth(); }
  const Value* Constant() const override { return &value_; }

 private:
  Value value_;
};

class VarNode final : public ExprNode {
 public:
  struct Part {
    enum Kind { kName, kSubscript, kCall, kMethod };
    Kind kind;
    std::string name;
    ExprPtr sub;
    std::vector<ExprPtr> args;  // kMethod: a record's method called with these
  };
  VarNode(std::string root, std::vector<Part> parts) : root_(std::move(root)), parts_(std::move(parts)) {}

  base::Result<Value> Eval(Renderer& r) const override {
    Value held;
    auto v = Reach(r, held);
    if (!v) return std::unexpected(v.error());
    if (*v == &held) return held;
    return **v;
  }
  base::Result<> Write(Renderer& r) const override {
    Value held;
    auto v = Reach(r, held);
    if (!v) return std::unexpected(v.error());
    r.Write(**v);
    return {};
  }
  base::Result<bool> Truth(Renderer& r) const override {
    Value held;
    auto v = Reach(r, held);
    if (!v) return std::unexpected(v.error());
    return (*v)->Truth();
  }

 private:
  inline static const Value kNil;

  // The value the path reaches: where it is when the root is, else in held.
  base::Result<const Value*> Reach(Renderer& r, Value& held) const {
    const Value* root = r.Find(root_);
    if (root == nullptr) return &kNil;
    const Value* cur = root;
    for (const auto& part : parts_) {
      if (cur->IsCallable()) {
        auto v = Call(*cur);
        if (!v) return std::unexpected(v.error());
        held = std::move(*v);
        cur = &held;
      }
      if (cur->IsNil()) return &kNil;
      // A field of a record held elsewhere is read straight into held, still nil here.
      if (part.kind == Part::kName && cur != &held) {
        if (const RecordRef* rec = cur->AsRecord()) {
          auto found = rec->type->get(rec->ptr, rec->owner, part.name, held);
          if (!found) return std::unexpected(pos.Error(found.error().Text()));
          cur = &held;
          continue;
        }
      }
      base::Result<Value> next;
      switch (part.kind) {
        case Part::kName:
          next = cur->Member(part.name);
          break;
        case Part::kSubscript: {
          auto key = part.sub->Eval(r);
          if (!key) return std::unexpected(key.error());
          if (key->IsNumber() && !cur->IsMap())
            next = cur->Index(key->Int());
          else
            next = cur->Member(key->String());
          break;
        }
        case Part::kCall:
          continue;
        case Part::kMethod: {
          List args;
          args.reserve(part.args.size());
          for (const auto& a : part.args) {
            auto v = a->Eval(r);
            if (!v) return std::unexpected(v.error());
            args.push_back(std::move(*v));
          }
          next = cur->CallMember(part.name, args);
          break;
        }
      }
      if (!next) return std::unexpected(pos.Error(next.error().Text()));
      held = std::move(*next);
      cur = &held;
    }
    if (cur->IsCallable()) {
      auto v = Call(*cur);
      if (!v) return std::unexpected(v.error());
      held = std::move(*v);
      return &held;
    }
    return cur;
  }

  base::Result<Value> Call(const Value& v) const {
    auto res = v.Resolve();
    if (!res) return std::unexpected(pos.Error(res.error().Text()));
    return res;
  }

  std::string root_;
  std::vector<Part> parts_;
};

class FilterNode final : public ExprNode {
 public:
  inline static const Value kNoParam;
  FilterNode(ExprPtr in, const FilterEntry* f, ExprPtr arg)
      : in_(std::move(in)), f_(f), arg_(std::move(arg)), writer_(WriterOf(*f)) {}
  base::Result<Value> Eval(Renderer& r) const override {
    auto in = in_->Eval(r);
    if (!in) return in;
    if (!arg_) return ApplyFilter(*f_, *in, kNoParam, r.Autoescape(), pos);
    auto param = arg_->Eval(r);
    if (!param) return param;
    return ApplyFilter(*f_, *in, *param, r.Autoescape(), pos);
  }
  base::Result<> Write(Renderer& r) const override {
    if (writer_ == nullptr) return ExprNode::Write(r);
    auto in = in_->Eval(r);
    if (!in) return std::unexpected(in.error());
    const Value* param = &kNoParam;
    base::Result<Value> held;
    if (arg_) {
      param = arg_->Constant();
      if (param == nullptr) {
        held = arg_->Eval(r);
        if (!held) return std::unexpected(held.error());
        param = &*held;
      }
    }
    // The result is unmarked text, marked safe only by a filter that keeps a safe input safe.
    const bool escape = r.Autoescape() && !(f_->keeps_safe && in->IsSafe());
    if (writer_(*in, *param, escape, r.Out())) return {};
    auto v = ApplyFilter(*f_, *in, *param, r.Autoescape(), pos);
    if (!v) return std::unexpected(v.error());
    r.Write(*v);
    return {};
  }

 private:
  ExprPtr in_;
  const FilterEntry* f_;
  ExprPtr arg_;
  FilterWriter writer_;
};

class NotNode final : public ExprNode {
 public:
  explicit NotNode(ExprPtr e) : e_(std::move(e)) {}
  base::Result<Value> Eval(Renderer& r) const override {
    auto v = e_->Eval(r);
    if (!v) return v;
    return Value(!v->Truth());
  }

 private:
  ExprPtr e_;
};

class NegNode final : public ExprNode {
 public:
  explicit NegNode(ExprPtr e) : e_(std::move(e)) {}
  base::Result<Value> Eval(Renderer& r) const override {
    auto v = e_->Eval(r);
    if (!v) return v;
    if (v->IsFloat()) return Value(-v->Float());
    return Value(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(v->Int())));
  }

 private:
  ExprPtr e_;
};

enum class Op { kOr, kAnd, kEq, kNe, kLt, kGt, kLe, kGe, kIn, kNotIn, kAdd, kSub, kMul, kDiv, kMod, kPow };

int Compare(const Value& a, const Value& b) {
  if (a.IsString() && b.IsString()) {
    const int c = a.Str().compare(b.Str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.IsFloat() || b.IsFloat()) {
    const double x = a.Float();
    const double y = b.Float();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const std::int64_t x = a.Int();
  const std::int64_t y = b.Int();
  return x < y ? -1 : x > y ? 1 : 0;
}

class BinaryNode final : public ExprNode {
 public:
  BinaryNode(Op op, ExprPtr l, ExprPtr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {}

  base::Result<Value> Eval(Renderer& r) const override {
    auto a = l_->Eval(r);
    if (!a) return a;
    if (op_ == Op::kOr && a->Truth()) return Value(true);
    if (op_ == Op::kAnd && !a->Truth()) return Value(false);
    auto b = r_->Eval(r);
    if (!b) return b;
    switch (op_) {
      case Op::kOr:
      case Op::kAnd:
        return Value(b->Truth());
      case Op::kEq:
        return Value(a->Equals(*b));
      case Op::kNe:
        return Value(!a->Equals(*b));
      case Op::kLt:
        return Value(Compare(*a, *b) < 0);
      case Op::kGt:
        return Value(Compare(*a, *b) > 0);
      case Op::kLe:
        return Value(Compare(*a, *b) <= 0);
      case Op::kGe:
        return Value(Compare(*a, *b) >= 0);
      case Op::kIn:
        return Value(b->Contains(*a));
      case Op::kNotIn:
        return Value(!b->Contains(*a));
      default:
        return Arithmetic(*a, *b);
    }
  }

 private:
  base::Result<Value> Arithmetic(const Value& a, const Value& b) const {
    if (op_ == Op::kPow) return Value(std::pow(a.Float(), b.Float()));
    if ((a.IsFloat() || b.IsFloat()) && op_ != Op::kMod) {
      const double x = a.Float();
      const double y = b.Float();
      switch (op_) {
        case Op::kAdd:
          return Value(x + y);
        case Op::kSub:
          return Value(x - y);
        case Op::kMul:
          return Value(x * y);
        default:
          return Value(x / y);
      }
    }
    // Integer arithmetic wraps around as Go's does, without undefined behaviour.
    const std::int64_t x = a.Int();
    const std::int64_t y = b.Int();
    const auto ux = static_cast<std::uint64_t>(x);
    const auto uy = static_cast<std::uint64_t>(y);
    switch (op_) {
      case Op::kAdd:
        return Value(static_cast<std::int64_t>(ux + uy));
      case Op::kSub:
        return Value(static_cast<std::int64_t>(ux - uy));
      case Op::kMul:
        return Value(static_cast<std::int64_t>(ux * uy));
      case Op::kDiv:
        if (y == 0) return std::unexpected(pos.Error("division by zero"));
        if (y == -1) return Value(static_cast<std::int64_t>(0 - ux));
        return Value(x / y);
      default:
        if (y == 0) return std::unexpected(pos.Error("division by zero"));
        if (y == -1) return Value(std::int64_t{0});
        return Value(x % y);
    }
  }

  Op op_;
  ExprPtr l_;
  ExprPtr r_;
};

template <class T, class... A>
ExprPtr Make(const Pos& pos, A&&... a) {
  auto n = std::make_unique<T>(std::forward<A>(a)...);
  n->pos = pos;
  return n;
}

}  // namespace

base::Result<Value> ApplyFilter(const FilterEntry& f, const Value& in, const Value& param, bool autoescape,
                                const Pos& pos) {
  auto out = f.fn(in, param, FilterEnv{autoescape});
  if (!out) return std::unexpected(pos.Error(out.error().Text()));
  if (f.keeps_safe && in.IsSafe() && out->IsString() && !out->IsSafe()) return out->WithSafe(true);
  return out;
}

ExprResult ParseState::ParseExpression(int depth) { return ParseOr(depth); }

#define TMPL_CHECK_DEPTH(d) \
  if ((d) > set->options().max_depth) return std::unexpected(ErrorAt(CurrentOffset(), "expression nested too deeply"))

ExprResult ParseState::ParseOr(int depth) {
  TMPL_CHECK_DEPTH(depth);
  auto l = ParseAnd(depth + 1);
  if (!l) return l;
  while (PeekIs("or") || PeekIs("||")) {
    const Pos p = PosAt(CurrentOffset());
    ++arg;
    TMPL_CHECK_DEPTH(++depth);
    auto r = ParseAnd(depth + 1);
    if (!r) return r;
    l = Make<BinaryNode>(p, Op::kOr, std::move(*l), std::move(*r));
  }
  return l;
}

ExprResult ParseState::ParseAnd(int depth) {
  TMPL_CHECK_DEPTH(depth);
  auto l = ParseNot(depth + 1);
  if (!l) return l;
  while (PeekIs("and") || PeekIs("&&")) {
    const Pos p = PosAt(CurrentOffset());
    ++arg;
    TMPL_CHECK_DEPTH(++depth);
    auto r = ParseNot(depth + 1);
    if (!r) return r;
    l = Make<BinaryNode>(p, Op::kAnd, std::move(*l), std::move(*r));
  }
  return l;
}

ExprResult ParseState::ParseNot(int depth) {
  TMPL_CHECK_DEPTH(depth);
  if (PeekIs("not") || PeekIs("!")) {
    const Pos p = PosAt(CurrentOffset());
    ++arg;
    auto e = ParseNot(depth + 1);
    if (!e) return e;
    return Make<NotNode>(p, std::move(*e));
  }
  return ParseComparison(depth + 1);
}

ExprResult ParseState::ParseComparison(int depth) {
  TMPL_CHECK_DEPTH(depth);
  auto l = ParseAdditive(depth + 1);
  if (!l) return l;
  static constexpr std::pair<std::string_view, Op> kOps[] = {{"==", Op::kEq}, {"!=", Op::kNe}, {"<>", Op::kNe},
                                                             {"<=", Op::kLe}, {">=", Op::kGe}, {"<", Op::kLt},
                                                             {">", Op::kGt},  {"in", Op::kIn}};
  while (true) {
    const Pos p = PosAt(CurrentOffset());
    std::optional<Op> op;
    if (PeekIs("not") && PeekIs("in", 1)) {
      arg += 2;
      op = Op::kNotIn;
    } else {
      for (const auto& [text, o] : kOps) {
        if (PeekIs(text)) {
          ++arg;
          op = o;
          break;
        }
      }
    }
    if (!op) return l;
    TMPL_CHECK_DEPTH(++depth);
    auto r = ParseAdditive(depth + 1);
    if (!r) return r;
    l = Make<BinaryNode>(p, *op, std::move(*l), std::move(*r));
  }
}

ExprResult ParseState::ParseAdditive(int depth) {
  TMPL_CHECK_DEPTH(depth);
  auto l = ParseTerm(depth + 1);
  if (!l) return l;
  while (PeekIs("+") || PeekIs("-")) {
    const Pos p = PosAt(CurrentOffset());
    const Op op = Peek()->text == "+" ? Op::kAdd : Op::kSub;
    ++arg;
    TMPL_CHECK_DEPTH(++depth);
    auto r = ParseTerm(depth + 1);
    if (!r) return r;
    l = Make<BinaryNode>(p, op, std::move(*l), std::move(*r));
  }
  return l;
}

ExprResult ParseState::ParseTerm(int depth) {
  TMPL_CHECK_DEPTH(depth);
  auto l = ParsePower(depth + 1);
  if (!l) return l;
  while (PeekIs("*") || PeekIs("/") || PeekIs("%")) {
    const Pos p = PosAt(CurrentOffset());
    const Op op = Peek()->text == "*" ? Op::kMul : Peek()->text == "/" ? Op::kDiv : Op::kMod;
    ++arg;
    TMPL_CHECK_DEPTH(++depth);
    auto r = ParsePower(depth + 1);
    if (!r) return r;
    l = Make<BinaryNode>(p, op, std::move(*l), std::move(*r));
  }
  return l;
}

ExprResult ParseState::ParsePower(int depth) {
  TMPL_CHECK_DEPTH(depth);
  auto l = ParseUnary(depth + 1);
  if (!l) return l;
  while (PeekIs("^")) {
    const Pos p = PosAt(CurrentOffset());
    ++arg;
    TMPL_CHECK_DEPTH(++depth);
    auto r = ParseUnary(depth + 1);
    if (!r) return r;
    l = Make<BinaryNode>(p, Op::kPow, std::move(*l), std::move(*r));
  }
  return l;
}

ExprResult ParseState::ParseUnary(int depth) {
  TMPL_CHECK_DEPTH(depth);
  if (PeekIs("-") && Peek(1) != nullptr && !Peek(1)->spaced &&
      (Peek(1)->kind == ArgToken::kInt || Peek(1)->kind == ArgToken::kFloat)) {
    // A negative number literal takes filters itself: -0.5|floatformat.
    auto literal = ParseFilterArg(depth + 1);
    if (!literal) return literal;
    return WrapFilter(std::move(*literal), depth + 1);
  }
  if (PeekIs("-") || PeekIs("+")) {
    const Pos p = PosAt(CurrentOffset());
    const bool neg = Peek()->text == "-";
    ++arg;
    auto e = ParseUnary(depth + 1);
    if (!e) return e;
    if (!neg) return e;
    return Make<NegNode>(p, std::move(*e));
  }
  return ParseFiltered(depth + 1);
}

ExprResult ParseState::ParseFiltered(int depth) {
  TMPL_CHECK_DEPTH(depth);
  auto e = ParsePrimary(depth + 1);
  if (!e) return e;
  return WrapFilter(std::move(*e), depth + 1);
}

ExprResult ParseState::WrapFilter(ExprPtr in, int depth) {
  while (PeekIs("|")) {
    TMPL_CHECK_DEPTH(++depth);
    ++arg;
    const ArgToken* t = Peek();
    if (t == nullptr || t->kind != ArgToken::kIdent)
      return std::unexpected(ErrorAt(CurrentOffset(), "filter name expected"));
    const Pos p = PosAt(t->offset);
    const FilterEntry* f = set->FindFilter(t->text);
    if (f == nullptr) return std::unexpected(ErrorAt(t->offset, "unknown filter '" + t->text + "'"));
    ++arg;
    ExprPtr param;
    if (PeekIs(":")) {
      ++arg;
      auto a = ParseFilterArg(depth + 1);
      if (!a) return a;
      param = std::move(*a);
    }
    in = Make<FilterNode>(p, std::move(in), f, std::move(param));
  }
  return in;
}

ExprResult ParseState::ParseFilterArg(int depth) {
  TMPL_CHECK_DEPTH(depth);
  if (PeekIs("-") && Peek(1) != nullptr && (Peek(1)->kind == ArgToken::kInt || Peek(1)->kind == ArgToken::kFloat)) {
    ++arg;
    const ArgToken& t = args[arg++];
    const Pos p = PosAt(t.offset);
    if (t.kind == ArgToken::kFloat) return Make<LiteralNode>(p, Value(-t.f));
    return Make<LiteralNode>(p, Value(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(t.i))));
  }
  return ParsePrimary(depth + 1);
}

ExprResult ParseState::ParsePrimary(int depth) {
  TMPL_CHECK_DEPTH(depth);
  const ArgToken* t = Peek();
  if (t == nullptr) return std::unexpected(ErrorAt(CurrentOffset(), "expression expected"));
  const Pos p = PosAt(t->offset);
  switch (t->kind) {
    case ArgToken::kInt:
      ++arg;
      return Make<LiteralNode>(p, Value(t->i));
    case ArgToken::kFloat:
      ++arg;
      return Make<LiteralNode>(p, Value(t->f));
    // Literal texts are the template author's own and print as they are.
    case ArgToken::kString:
      ++arg;
      return Make<LiteralNode>(p, Value::Safe(t->text));
    case ArgToken::kSymbol: {
      if (t->text != "(") return std::unexpected(ErrorAt(t->offset, "unexpected '" + t->text + "'"));
      ++arg;
      auto e = ParseExpression(depth + 1);
      if (!e) return e;
      if (!PeekIs(")")) return std::unexpected(ErrorAt(CurrentOffset(), "')' expected"));
      ++arg;
      return e;
    }
    case ArgToken::kIdent:
      break;
  }
  const std::string& word = t->text;
  if (word == "true" || word == "True") {
    ++arg;
    return Make<LiteralNode>(p, Value(true));
  }
  if (word == "false" || word == "False") {
    ++arg;
    return Make<LiteralNode>(p, Value(false));
  }
  if (word == "nil" || word == "None" || word == "none") {
    ++arg;
    return Make<LiteralNode>(p, Value());
  }
  static constexpr std::string_view kReserved[] = {"and", "or", "not", "in"};
  for (auto r : kReserved)
    if (word == r) return std::unexpected(ErrorAt(t->offset, "unexpected '" + word + "'"));
  ++arg;
  std::string root = word;
  if (root == "block") saw_block_var = true;
  std::vector<VarNode::Part> parts;
  while (true) {
    if (PeekIs(".") && Peek(1) != nullptr && (Peek(1)->kind == ArgToken::kIdent || Peek(1)->kind == ArgToken::kInt) &&
        !Peek(1)->spaced) {
      const ArgToken& n = args[arg + 1];
      arg += 2;
      parts.push_back(
          VarNode::Part{VarNode::Part::kName, n.kind == ArgToken::kInt ? std::to_string(n.i) : n.text, {}, {}});
    } else if (PeekIs("[")) {
      ++arg;
      auto sub = ParseExpression(depth + 1 + static_cast<int>(parts.size()));
      if (!sub) return sub;
      if (!PeekIs("]")) return std::unexpected(ErrorAt(CurrentOffset(), "']' expected"));
      ++arg;
      parts.push_back(VarNode::Part{VarNode::Part::kSubscript, {}, std::move(*sub), {}});
    } else if (PeekIs("(") && !Peek()->spaced) {
      if (PeekIs(")", 1)) {
        arg += 2;
        parts.push_back(VarNode::Part{VarNode::Part::kCall, {}, {}, {}});
      } else {
        // Arguments go to a named method of the value before it: a.Method(x, y).
        if (parts.empty() || parts.back().kind != VarNode::Part::kName)
          return std::unexpected(ErrorAt(CurrentOffset(), "calls take no arguments"));
        ++arg;
        std::vector<ExprPtr> call_args;
        while (true) {
          if (call_args.size() >= 64) return std::unexpected(ErrorAt(CurrentOffset(), "too many arguments"));
          auto a = ParseExpression(depth + 1 + static_cast<int>(parts.size()));
          if (!a) return a;
          call_args.push_back(std::move(*a));
          if (PeekIs(",")) {
            ++arg;
            continue;
          }
          if (!PeekIs(")")) return std::unexpected(ErrorAt(CurrentOffset(), "')' expected"));
          ++arg;
          break;
        }
        parts.back().kind = VarNode::Part::kMethod;
        parts.back().args = std::move(call_args);
      }
    } else {
      break;
    }
    if (static_cast<int>(parts.size()) > set->options().max_depth) {
      return std::unexpected(ErrorAt(CurrentOffset(), "variable path too long"));
    }
  }
  return Make<VarNode>(p, std::move(root), std::move(parts));
}

}  // namespace internal
}  // namespace tmpl
