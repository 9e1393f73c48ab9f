// Rendering: the per-rendering state, output, scopes and inheritance.
#include <charconv>

#include "platform/tmpl/internal.h"
#include "platform/tmpl/text.h"

namespace tmpl {

// Renders a parsed template by walking its nodes with a single Renderer, which holds the output,
// the scopes, the autoescape flag and the limits. Template::ExecuteTo makes the Renderer,
// RenderInto sets up the inheritance chain and starts at the root template's nodes, and each node
// calls back into Renderer::Render for its body. Blocks met on the way are looked up in the chain
// from the most derived template upwards. out_start_ keeps text already in the caller's string
// from counting as output, and the constructor opens the one scope that SetLocal relies on.
Renderer::Renderer(const Set& set, const Context& ctx, std::string& out)
    : set_(set),
      ctx_(ctx),
      out_(&out),
      out_start_(out.size()),
      autoescape_(set.options().autoescape),
      max_steps_(set.options().max_steps),
      max_output_(set.options().max_output),
      max_depth_(set.options().max_depth) {
  PushScope();
}

const Options& Renderer::options() const { return set_.options(); }

void Renderer::Write(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      if (!autoescape_ || v.IsSafe())
        *out_ += v.Str();
      else
        AppendEscaped(*out_, v.Str());
      return;
    case Value::Kind::kNil:
      return;
    case Value::Kind::kInt: {
      // The longest 64-bit integer, with its sign, takes 20 characters, so the conversion cannot
      // run out of room.
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, v.Int());
      out_->append(buf, res.ptr);
      return;
    }
    case Value::Kind::kBool:
    case Value::Kind::kFloat:
      v.AppendString(*out_);
      return;
    default:
      if (autoescape_)
        AppendEscaped(*out_, v.String());
      else
        v.AppendString(*out_);
  }
}

base::Result<> Renderer::StepsExceeded() const {
  return base::Fail("template rendering exceeds " + std::to_string(max_steps_) + " steps");
}

// Steps are counted before a node runs and the output size is tested after it, so a single node
// may overshoot the size limit before rendering stops. Each exit after a successful Enter has to
// call Leave.
base::Result<> Renderer::Render(const NodeList& nodes) {
  if (auto e = Enter(); !e) return e;
  for (const auto& n : nodes) {
    if (++steps_ > max_steps_) {
      Leave();
      return StepsExceeded();
    }
    if (auto res = n->Render(*this); !res) {
      Leave();
      return res;
    }
    if (out_->size() - out_start_ > max_output_) {
      Leave();
      return base::Fail("template output exceeds " + std::to_string(max_output_) + " bytes");
    }
  }
  Leave();
  return {};
}

// Gives a node a value that lasts for one run of the innermost loop. When the stored run number
// differs from the current one the value is reset to nil; outside loops the number is 0.
Value& Renderer::LoopRunState(const void* node) {
  const std::uint64_t run = loop_runs_.empty() ? 0 : loop_runs_.back();
  auto& [owner, value] = loop_run_state_[node];
  if (owner != run) {
    owner = run;
    value = Value();
  }
  return value;
}

// Lowers depth_ itself, so a refused entry must not be followed by Leave.
base::Result<> Renderer::TooDeep() {
  --depth_;
  return base::Fail("template nesting exceeds " + std::to_string(set_.options().max_depth) + " levels");
}

// Searches from the innermost scope outwards. An isolated scope ends the walk and also hides the
// rendering's globals and the context, while the set's globals stay visible. The pointer refers to
// the stored variable, so copy the value before changing variables.
const Value* Renderer::Find(std::string_view name) const {
  bool isolated = false;
  for (std::size_t i = open_scopes_; i-- > 0;) {
    const Scope& s = scopes_[i];
    for (const auto& v : s.vars)
      if (v.name == name) return &v.value;
    if (s.isolated) {
      isolated = true;
      break;
    }
  }
  if (!isolated) {
    if (!globals_.empty()) {
      if (auto it = globals_.find(name); it != globals_.end()) return &it->second;
    }
    if (auto it = ctx_.find(name); it != ctx_.end()) return &it->second;
  }
  const Map& g = set_.Globals();
  if (auto it = g.find(name); it != g.end()) return &it->second;
  return nullptr;
}

void Renderer::SetLocal(std::string_view name, Value v) {
  Scope& s = scopes_[open_scopes_ - 1];
  for (auto& var : s.vars) {
    if (var.name == name) {
      var.value = std::move(v);
      return;
    }
  }
  s.vars.push_back(Var{std::string(name), std::move(v)});
}

void Renderer::SetGlobal(std::string_view name, Value v) {
  auto it = globals_.find(name);
  if (it != globals_.end())
    it->second = std::move(v);
  else
    globals_.emplace(std::string(name), std::move(v));
}

void Renderer::PushScope(bool isolated) {
  if (open_scopes_ == scopes_.size()) scopes_.emplace_back();
  // Scope slots are reused after PopScope, so the flag must be written on each push or an old one
  // would linger.
  scopes_[open_scopes_].isolated = isolated;
  ++open_scopes_;
}

void Renderer::PopScope() {
  --open_scopes_;
  scopes_[open_scopes_].vars.clear();
}

Template::~Template() = default;

base::Result<std::string> Template::Execute(const Context& ctx) const {
  std::string out;
  auto res = ExecuteTo(ctx, out);
  if (!res) return std::unexpected(res.error());
  return out;
}

// Appends to out. After a failure, text written so far stays there, whereas Execute drops it.
base::Result<> Template::ExecuteTo(const Context& ctx, std::string& out) const {
  if (set_ == nullptr) return base::Fail("template is empty");
  Renderer r(*set_, ctx, out);
  return RenderInto(r);
}

// chain runs from this template to the root, for example page, section, base; only base's nodes
// are rendered. The swaps put the includer's chain aside and back again, so an included template
// resolves its blocks on its own. Without a parent the chain stays empty.
base::Result<> Template::RenderInto(Renderer& r) const {
  std::vector<const Template*> chain;
  const Template* root = this;
  if (parent_) {
    for (const Template* t = this; t != nullptr; t = t->parent_.get()) {
      chain.push_back(t);
      root = t;
    }
  }
  std::swap(chain, r.Chain());
  auto res = r.Render(root->nodes_);
  std::swap(chain, r.Chain());
  return res;
}

const internal::BlockNode* Template::FindBlock(std::string_view name) const {
  auto it = blocks_.find(name);
  return it == blocks_.end() ? nullptr : it->second;
}

namespace internal {

base::Result<> OutputNode::Render(Renderer& r) const {
  if (const ExprNode* e = expr_.node()) return e->Write(r);
  return {};
}

base::Result<> BlockNode::Render(Renderer& r) const {
  const auto& chain = r.Chain();
  for (std::size_t level = 0; level < chain.size(); ++level) {
    if (const BlockNode* b = chain[level]->FindBlock(name_)) return b->RenderFrom(r, level);
  }
  // No template in the chain has the block, so it renders itself, and a level equal to the chain's
  // size leaves no parent version to search.
  return RenderFrom(r, chain.size());
}

// The parent version is rendered before this block's scope is opened, so it does not see this
// scope's variables. It is captured only if the body refers to it, and marked safe because it was
// escaped while being rendered. The same search repeats in the parent, so a chain of several
// levels nests.
base::Result<> BlockNode::RenderFrom(Renderer& r, std::size_t level) const {
  std::string super;
  if (uses_super_) {
    const auto& chain = r.Chain();
    for (std::size_t up = level + 1; up < chain.size(); ++up) {
      if (const BlockNode* b = chain[up]->FindBlock(name_)) {
        auto text = r.CaptureOutput([&] { return b->RenderFrom(r, up); });
        if (!text) return std::unexpected(text.error());
        super = std::move(*text);
        break;
      }
    }
  }
  r.PushScope();
  Renderer::ScopeGuard guard{r};
  if (uses_super_) r.SetLocal("block", Value(Map{{"Super", Value::Safe(std::move(super))}}));
  return r.Render(body_);
}

}  // namespace internal
}  // namespace tmpl
