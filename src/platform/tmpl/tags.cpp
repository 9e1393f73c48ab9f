// The built-in tags, registered through the same interface as custom ones.
#include <algorithm>
#include <cmath>

#include "platform/tmpl/gotime.h"
#include "platform/tmpl/internal.h"
#include "platform/tmpl/text.h"

namespace tmpl::internal {

namespace {

using NodePtr = std::unique_ptr<Node>;
using NodeResult = base::Result<NodePtr>;

// Passes an error on from one result type to another. The result must have failed, as there is no
// error to read otherwise.
template <class T>
std::unexpected<base::Error> Err(const base::Result<T>& r) {
  return std::unexpected(r.error());
}

// A pair "name=value" list as "with" and "include ... with" take it.
using Pairs = std::vector<std::pair<std::string, Expr>>;

// Reads pairs until the arguments end or a stop word comes up, and takes nothing from the stop
// word. The list may come back empty.
base::Result<Pairs> ParsePairs(Parser& p, std::initializer_list<std::string_view> stop) {
  Pairs pairs;
  while (!p.AtEnd()) {
    bool stopped = false;
    for (auto s : stop) stopped = stopped || p.Peek(s);
    if (stopped) break;
    auto name = p.Identifier();
    if (!name) return std::unexpected(p.Error("variable name expected"));
    if (!p.Match("=")) return std::unexpected(p.Error("'=' expected"));
    auto e = p.Expression();
    if (!e) return Err(e);
    pairs.emplace_back(std::move(*name), std::move(*e));
  }
  return pairs;
}

// The values line up with pairs by index. Callers evaluate them all before opening a scope, so a=b
// b=a swaps the two and an isolated include can still read outer variables.
base::Result<std::vector<Value>> EvalPairs(Renderer& r, const Pairs& pairs) {
  std::vector<Value> values;
  values.reserve(pairs.size());
  for (const auto& [name, e] : pairs) {
    auto v = e.Evaluate(r);
    if (!v) return Err(v);
    values.push_back(std::move(*v));
  }
  return values;
}

// The nodes up to the closing tag, which takes no arguments.
base::Result<NodeList> ParseUntil(Parser& p, std::string_view end) {
  auto body = p.ParseBody({end});
  if (!body) return Err(body);
  // After ParseBody the current arguments are those of the closing tag, so this checks that tag
  // and not the opener.
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  return std::move(body->nodes);
}

// A body with an optional second part after "{% middle %}" ("else", "empty"), both up to
// the closing tag; neither middle nor closing tag takes arguments.
base::Result<> ParseBranches(Parser& p, std::string_view middle, std::string_view end, NodeList& first,
                             NodeList& second) {
  auto body = p.ParseBody({middle, end});
  if (!body) return Err(body);
  // Checks whichever tag ended the first part, the middle or the closing one.
  if (auto e = p.ExpectEnd(); !e) return e;
  first = std::move(body->nodes);
  if (body->end != middle) return {};
  // Only the closing word ends the second part, so another middle tag there is looked up as an
  // ordinary tag.
  auto rest = ParseUntil(p, end);
  if (!rest) return Err(rest);
  second = std::move(*rest);
  return {};
}

// An optional "as name" ending a tag: the name, "" without one.
base::Result<std::string> ParseAs(Parser& p) {
  if (!p.Match("as")) return std::string();
  auto name = p.Identifier();
  if (!name) return std::unexpected(p.Error("variable name expected"));
  return std::move(*name);
}

// A tag's result: into the variable named by "as", else into the output.
void Emit(Renderer& r, const std::string& as, Value v) {
  if (!as.empty())
    r.SetLocal(as, std::move(v));
  else
    r.Write(v);
}

class SequenceNode final : public Node {
 public:
  explicit SequenceNode(NodeList nodes) : nodes_(std::move(nodes)) {}
  base::Result<> Render(Renderer& r) const override { return r.Render(nodes_); }

 private:
  NodeList nodes_;
};

// ---- if ----

class IfNode final : public Node {
 public:
  std::vector<std::pair<Expr, NodeList>> branches;
  NodeList otherwise;
  // The first true condition wins and later ones are not evaluated. No scope is opened, so a
  // variable set in the body lands in the surrounding scope.
  base::Result<> Render(Renderer& r) const override {
    for (const auto& [cond, body] : branches) {
      if (cond.node() == nullptr) continue;
      auto v = cond.node()->Truth(r);
      if (!v) return Err(v);
      if (*v) return r.Render(body);
    }
    return r.Render(otherwise);
  }
};

// cond doubles as the parser's state: it holds an expression while an if or elif part is read and
// an error once else has been seen. For if a, elif b, else, endif the loop runs three times,
// storing two branches and then otherwise.
NodeResult ParseIf(Parser& p) {
  auto node = std::make_unique<IfNode>();
  auto cond = p.Expression();
  if (!cond) return Err(cond);
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  while (true) {
    auto body = p.ParseBody({"elif", "else", "endif"});
    if (!body) return Err(body);
    // Moving the expression out leaves cond holding a moved-from value, so it still tests true
    // further down.
    if (cond) {
      node->branches.emplace_back(std::move(*cond), std::move(body->nodes));
    } else {
      node->otherwise = std::move(body->nodes);
    }
    if (body->end == "endif") break;
    // The word ended a part that was itself the else part, so an elif or a second else is refused.
    // TagPos already points at that word.
    if (!cond) return std::unexpected(p.TagPos().Error("'" + body->end + "' after 'else'"));
    if (body->end == "elif") {
      cond = p.Expression();
      if (!cond) return Err(cond);
    } else {
      // Any error will do here; it only marks that the coming body belongs to else and is never
      // reported.
      cond = std::unexpected(base::Error());
    }
    if (auto e = p.ExpectEnd(); !e) return Err(e);
  }
  // The loop is left before its own check, so the arguments of endif are checked here.
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  return node;
}

class IfEqualNode final : public Node {
 public:
  Expr a, b;
  bool negate = false;
  NodeList body, otherwise;
  base::Result<> Render(Renderer& r) const override {
    auto x = a.Evaluate(r);
    if (!x) return Err(x);
    auto y = b.Evaluate(r);
    if (!y) return Err(y);
    // The comparison with negate flips the outcome: equal values with negate set give true !=
    // true, so the else part is rendered.
    return r.Render(x->Equals(*y) != negate ? body : otherwise);
  }
};

// Builds the function for either tag; negate also picks the closing word, so the two pairs cannot
// be mixed.
TagFunc IfEqual(bool negate) {
  return [negate](Parser& p) -> NodeResult {
    auto node = std::make_unique<IfEqualNode>();
    node->negate = negate;
    const std::string end = negate ? "endifnotequal" : "endifequal";
    auto a = p.Expression();
    if (!a) return Err(a);
    auto b = p.Expression();
    if (!b) return Err(b);
    if (auto e = p.ExpectEnd(); !e) return Err(e);
    node->a = std::move(*a);
    node->b = std::move(*b);
    if (auto e = ParseBranches(p, "else", end, node->body, node->otherwise); !e) return Err(e);
    return node;
  };
}

// ---- for ----

struct ForLoop {
  std::int64_t Counter = 0;
  std::int64_t Counter0 = 0;
  std::int64_t Revcounter = 0;
  std::int64_t Revcounter0 = 0;
  bool First = false;
  bool Last = false;
  Value Parentloop;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ForLoop;
    return record::Describe(TOLM_FIELD(Counter), TOLM_FIELD(Counter0), TOLM_FIELD(Revcounter), TOLM_FIELD(Revcounter0),
                            TOLM_FIELD(First), TOLM_FIELD(Last), TOLM_FIELD(Parentloop));
  }
};

// Strings compare bytewise, so capitals come before small letters. Two integers are not compared
// as doubles, which cannot tell neighbours apart above 2^53.
bool Less(const Value& a, const Value& b) {
  if (a.IsString() && b.IsString()) return a.Str() < b.Str();
  if (a.IsInteger() && b.IsInteger()) return a.Int() < b.Int();
  return a.Float() < b.Float();
}

class ForNode final : public Node {
 public:
  std::string key, value;  // value empty: one loop variable
  Expr seq;
  bool reversed = false;
  bool sorted = false;
  NodeList body, empty;

  // An unsorted list is read in place and leaves items empty; other kinds, and sorted lists, are
  // first copied into items. A value that yields no items renders the empty part. v must live to
  // the end, because list points into it.
  base::Result<> Render(Renderer& r) const override {
    auto v = seq.Evaluate(r);
    if (!v) return Err(v);
    // Items as (key, value); lists and texts give (element, nil).
    std::vector<std::pair<Value, Value>> items;
    const List* list = v->AsList();
    if (list == nullptr || sorted) {
      if (list != nullptr) {
        for (const auto& e : *list) items.emplace_back(e, Value());
      } else if (const Map* m = v->AsMap()) {
        for (const auto& [k, e] : *m) items.emplace_back(Value(k), e);
      } else if (v->IsString()) {
        const std::string_view s = v->Str();
        for (std::size_t i = 0; i < s.size();) {
          const std::size_t start = i;
          // DecodeRune moves i past one character, which both ends the loop and marks the end of
          // the slice, so multi-byte characters stay whole.
          text::DecodeRune(s, i);
          items.emplace_back(Value(std::string(s.substr(start, i - start))), Value());
        }
      } else if (const auto* j = v->AsJson()) {
        if (j->is_object()) {
          for (const auto& [k, e] : j->items()) {
            auto member = v->Member(k);
            items.emplace_back(Value(k), member ? std::move(*member) : Value());
          }
        } else {
          for (std::size_t i = 0; i < j->size(); ++i)
            items.emplace_back(v->Index(static_cast<std::int64_t>(i)), Value());
        }
      }
      // Sorting works on the copy, by element or by key for maps; equal entries keep their order.
      if (sorted)
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return Less(a.first, b.first); });
    }
    // Empty items mean either nothing to loop over or a list read in place, and only the second
    // takes its size from the list.
    const std::size_t n = items.empty() && list != nullptr && !sorted ? list->size() : items.size();
    if (n == 0) return r.Render(empty);

    // One scope serves the whole loop, so a variable set in one pass is still there in the next
    // and vanishes after endfor. The empty part above is rendered outside of it.
    r.PushScope();
    Renderer::ScopeGuard guard{r};
    // Begins a new run, so that state kept through LoopRunState, as by ifchanged, does not carry
    // over from an earlier run of this loop.
    Renderer::LoopRunGuard run{r};
    auto loop = std::make_shared<ForLoop>();
    // Has to be looked up before this loop's own forloop is set, or the loop would become its own
    // parent.
    if (const Value* parent = r.Find("forloop")) loop->Parentloop = *parent;
    r.SetLocal("forloop", Value::FromRef(*loop, std::shared_ptr<const void>(loop)));
    for (std::size_t i = 0; i < n; ++i) {
      // Render counts steps per node, and an empty body has none, so each pass is accounted for
      // separately.
      if (auto s = r.Step(); !s) return s;
      // Only the index is turned round; the counters still run upwards. With three items the order
      // is 2, 1, 0 while Counter goes 1, 2, 3.
      const std::size_t at = reversed ? n - 1 - i : i;
      // The fields change in place. The variable set before the loop refers to this object, so it
      // needs no new SetLocal.
      loop->Counter = static_cast<std::int64_t>(i + 1);
      loop->Counter0 = static_cast<std::int64_t>(i);
      loop->Revcounter = static_cast<std::int64_t>(n - i);
      loop->Revcounter0 = static_cast<std::int64_t>(n - i - 1);
      loop->First = i == 0;
      loop->Last = i + 1 == n;
      const Value& k = items.empty() ? (*list)[at] : items[at].first;
      // With one variable a map gives its keys. With two, maps and JSON objects give key and
      // value, and other sequences have each element split into its first two parts.
      if (value.empty()) {
        r.SetLocal(key, k);
      } else if (!items.empty() && (v->IsMap() || (v->IsJson() && v->AsJson()->is_object()))) {
        r.SetLocal(key, k);
        r.SetLocal(value, items[at].second);
      } else {
        // Pairs unpack: {% for a, b in pairs %}.
        r.SetLocal(key, k.Index(0));
        r.SetLocal(value, k.Index(1));
      }
      if (auto res = r.Render(body); !res) return res;
    }
    return {};
  }
};

NodeResult ParseFor(Parser& p) {
  auto node = std::make_unique<ForNode>();
  auto key = p.Identifier();
  if (!key) return std::unexpected(p.Error("loop variable expected"));
  node->key = *key;
  if (p.Match(",")) {
    auto value = p.Identifier();
    if (!value) return std::unexpected(p.Error("second loop variable expected"));
    node->value = *value;
  }
  if (!p.Match("in")) return std::unexpected(p.Error("'in' expected"));
  auto seq = p.Expression();
  if (!seq) return Err(seq);
  node->seq = std::move(*seq);
  // The two words may come in either order. Anything else reaches ExpectEnd, which must fail there
  // because arguments are left, and so supplies the error.
  while (!p.AtEnd()) {
    if (p.Match("reversed"))
      node->reversed = true;
    else if (p.Match("sorted"))
      node->sorted = true;
    else
      return Err(p.ExpectEnd());
  }
  if (auto e = ParseBranches(p, "empty", "endfor", node->body, node->empty); !e) return Err(e);
  return node;
}

// ---- include, extends, block ----

class IncludeNode final : public Node {
 public:
  std::shared_ptr<const Template> tmpl;
  Expr name;
  Pairs with;
  bool only = false;
  bool if_exists = false;
  Pos pos;

  base::Result<> Render(Renderer& r) const override {
    // The local copy keeps a template loaded here alive until its rendering is over.
    std::shared_ptr<const Template> t = tmpl;
    if (!t && name) {
      auto n = name.Evaluate(r);
      if (!n) return Err(n);
      auto loaded = r.set().FromFile(n->String());
      if (!loaded) {
        if (if_exists) return {};
        return std::unexpected(pos.Error(loaded.error().Text()));
      }
      t = std::move(*loaded);
    }
    if (!t) return {};
    // Must precede PushScope, since with "only" the new scope would hide the variables these
    // expressions read.
    auto values = EvalPairs(r, with);
    if (!values) return Err(values);
    r.PushScope(only);
    Renderer::ScopeGuard guard{r};
    for (std::size_t i = 0; i < with.size(); ++i) r.SetLocal(with[i].first, std::move((*values)[i]));
    // The same Renderer goes on, so output, limits and the autoescape setting are shared with the
    // including template.
    return t->RenderInto(r);
  }
};

NodeResult ParseInclude(Parser& p) {
  auto node = std::make_unique<IncludeNode>();
  node->pos = p.TagPos();
  std::optional<std::string> literal;
  // A quoted name counts as such only if nothing but the known words follows; otherwise the tag is
  // refused below, not read as a longer expression.
  if (auto s = p.StringLiteral(); s && (p.AtEnd() || p.Peek("with") || p.Peek("only") || p.Peek("if_exists"))) {
    literal = std::move(s);
  } else if (s) {
    return std::unexpected(p.Error("unexpected argument after the template name"));
  } else {
    auto e = p.Expression();
    if (!e) return Err(e);
    node->name = std::move(*e);
  }
  // The order of the words is fixed: if_exists, then with and its pairs, then only. ParsePairs
  // stops at "only" and would take if_exists for a variable name.
  if (p.Match("if_exists")) node->if_exists = true;
  if (p.Match("with")) {
    auto pairs = ParsePairs(p, {"only"});
    if (!pairs) return Err(pairs);
    node->with = std::move(*pairs);
  }
  if (p.Match("only")) node->only = true;
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  // Loading waits until the arguments are read, because if_exists decides whether a failure
  // counts.
  if (literal) {
    auto t = p.Load(*literal);
    if (!t) {
      if (!node->if_exists) return Err(t);
    } else {
      node->tmpl = std::move(*t);
    }
  }
  return node;
}

// Loads the parent while parsing, so an inheritance cycle shows up in the loading list. The tag
// leaves no node; it only links the templates, and rendering then starts from the root's nodes, so
// this template contributes through its blocks.
NodeResult ParseExtends(Parser& p) {
  auto& s = p.state();
  if (!s.top_level) return std::unexpected(p.Error("'extends' must stand at the top level"));
  if (s.HasParent()) return std::unexpected(p.Error("'extends' given twice"));
  auto name = p.StringLiteral();
  if (!name) return std::unexpected(p.Error("'extends' takes the template name as a quoted text"));
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  auto parent = p.Load(*name);
  if (!parent) return Err(parent);
  s.SetParent(std::move(*parent));
  return NodePtr();
}

NodeResult ParseBlock(Parser& p) {
  auto name = p.Identifier();
  if (!name) return std::unexpected(p.Error("block name expected"));
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  auto& s = p.state();
  // The flag is saved and cleared so that it reports on this body alone; a nested block that uses
  // the parent's text does not mark the outer one. It must be read before it is restored.
  const bool outer_saw = s.saw_block_var;
  s.saw_block_var = false;
  auto body = p.ParseBody({"endblock"});
  const bool uses_super = s.saw_block_var;
  s.saw_block_var = outer_saw;
  if (!body) return Err(body);
  // The name after endblock is optional, but if given it must repeat the opening one.
  if (auto end_name = p.Identifier(); end_name && *end_name != *name) {
    return std::unexpected(p.Error("'endblock " + *end_name + "' closes block '" + *name + "'"));
  }
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  auto node = std::make_unique<BlockNode>(*name, std::move(body->nodes), uses_super);
  // Names must be unique within a template, nested blocks included. The bare pointer stays good
  // when node is returned, since moving a unique_ptr does not move the block.
  if (!s.AddBlock(node.get())) return std::unexpected(p.Error("block '" + *name + "' defined twice"));
  return node;
}

// ---- variables ----

class SetNode final : public Node {
 public:
  std::string name;
  Expr e;
  base::Result<> Render(Renderer& r) const override {
    auto v = e.Evaluate(r);
    if (!v) return Err(v);
    r.SetLocal(name, std::move(*v));
    return {};
  }
};

NodeResult ParseSet(Parser& p) {
  auto node = std::make_unique<SetNode>();
  auto name = p.Identifier();
  if (!name) return std::unexpected(p.Error("variable name expected"));
  if (!p.Match("=")) return std::unexpected(p.Error("'=' expected"));
  auto e = p.Expression();
  if (!e) return Err(e);
  if (auto end = p.ExpectEnd(); !end) return Err(end);
  node->name = std::move(*name);
  node->e = std::move(*e);
  return node;
}

class WithNode final : public Node {
 public:
  Pairs pairs;
  NodeList body;
  // Evaluates first and opens the scope second, so no pair sees another one of the same tag.
  base::Result<> Render(Renderer& r) const override {
    auto values = EvalPairs(r, pairs);
    if (!values) return Err(values);
    r.PushScope();
    Renderer::ScopeGuard guard{r};
    for (std::size_t i = 0; i < pairs.size(); ++i) r.SetLocal(pairs[i].first, std::move((*values)[i]));
    return r.Render(body);
  }
};

NodeResult ParseWith(Parser& p) {
  auto node = std::make_unique<WithNode>();
  auto& s = p.state();
  // "with expr as name" or "with a=b c=d".
  if (s.Peek(1) != nullptr && s.PeekIs("=", 1)) {
    auto pairs = ParsePairs(p, {});
    if (!pairs) return Err(pairs);
    node->pairs = std::move(*pairs);
  } else {
    auto e = p.Expression();
    if (!e) return Err(e);
    if (!p.Match("as")) return std::unexpected(p.Error("'as' expected"));
    auto name = p.Identifier();
    if (!name) return std::unexpected(p.Error("variable name expected"));
    node->pairs.emplace_back(std::move(*name), std::move(*e));
    if (auto end = p.ExpectEnd(); !end) return Err(end);
  }
  if (node->pairs.empty()) return std::unexpected(p.Error("'with' needs at least one variable"));
  auto body = ParseUntil(p, "endwith");
  if (!body) return Err(body);
  node->body = std::move(*body);
  return node;
}

// ---- output control ----

class AutoescapeNode final : public Node {
 public:
  bool on = true;
  NodeList body;
  base::Result<> Render(Renderer& r) const override {
    const bool saved = r.Autoescape();
    r.SetAutoescape(on);
    // The result is held back until the old setting is restored, so a failing body does not leave
    // the flag changed.
    auto res = r.Render(body);
    r.SetAutoescape(saved);
    return res;
  }
};

NodeResult ParseAutoescape(Parser& p) {
  auto node = std::make_unique<AutoescapeNode>();
  if (p.Match("on"))
    node->on = true;
  else if (p.Match("off"))
    node->on = false;
  else
    return std::unexpected(p.Error("'autoescape' takes 'on' or 'off'"));
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  auto body = ParseUntil(p, "endautoescape");
  if (!body) return Err(body);
  node->body = std::move(*body);
  return node;
}

NodeResult ParseComment(Parser& p) {
  if (auto e = p.SkipTo("endcomment"); !e) return Err(e);
  return NodePtr();
}

class SpacelessNode final : public Node {
 public:
  NodeList body;
  // The body goes to a separate string first, because white space can only be judged once the text
  // on both sides is known.
  base::Result<> Render(Renderer& r) const override {
    auto text = r.Capture(body);
    if (!text) return Err(text);
    std::string_view s = *text;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    std::string& out = r.Out();
    for (std::size_t i = 0; i < s.size(); ++i) {
      out += s[i];
      if (s[i] != '>') continue;
      std::size_t j = i + 1;
      while (j < s.size() && is_space(s[j])) ++j;
      // Jumps to the last space, and the loop's own step then lands on the next tag. In "<b> </b>"
      // the > is at 2 and the < at 4, so i becomes 3 and then 4. Space before other text is kept.
      if (j < s.size() && s[j] == '<') i = j - 1;
    }
    return {};
  }
};

NodeResult ParseSpaceless(Parser& p) {
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  auto node = std::make_unique<SpacelessNode>();
  auto body = ParseUntil(p, "endspaceless");
  if (!body) return Err(body);
  node->body = std::move(*body);
  return node;
}

class FilterTagNode final : public Node {
 public:
  std::vector<std::pair<const FilterEntry*, Expr>> chain;
  NodeList body;
  Pos pos;
  base::Result<> Render(Renderer& r) const override {
    auto text = r.Capture(body);
    if (!text) return Err(text);
    // The body was escaped while it was rendered; marking it safe keeps the filters from treating
    // it as raw text.
    Value v = Value::Safe(std::move(*text));
    // Filters run from left to right, each taking the result of the one before.
    for (const auto& [f, arg] : chain) {
      auto param = arg.Evaluate(r);
      if (!param) return Err(param);
      auto next = ApplyFilter(*f, v, *param, r.Autoescape(), pos);
      if (!next) return Err(next);
      v = std::move(*next);
    }
    v.AppendString(r.Out());
    return {};
  }
};

NodeResult ParseFilterTag(Parser& p) {
  auto node = std::make_unique<FilterTagNode>();
  node->pos = p.TagPos();
  auto chain = p.FilterChain();
  if (!chain) return Err(chain);
  if (chain->empty()) return std::unexpected(p.Error("filter name expected"));
  node->chain = std::move(*chain);
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  auto body = ParseUntil(p, "endfilter");
  if (!body) return Err(body);
  node->body = std::move(*body);
  return node;
}

class VerbatimNode final : public Node {
 public:
  std::string text;
  base::Result<> Render(Renderer& r) const override {
    r.Out() += text;
    return {};
  }
};

NodeResult ParseVerbatim(Parser& p) {
  auto body = p.ParseBody({"endverbatim"});
  if (!body) return Err(body);
  auto node = std::make_unique<VerbatimNode>();
  // Lex has already put the raw body into a text token, so there are only text nodes to join.
  for (const auto& n : body->nodes)
    if (const auto* t = dynamic_cast<const TextNode*>(n.get())) node->text += t->text();
  return node;
}

NodeResult ParseTemplateTag(Parser& p) {
  static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
      {"openblock", "{%"}, {"closeblock", "%}"}, {"openvariable", "{{"}, {"closevariable", "}}"},
      {"openbrace", "{"},  {"closebrace", "}"},  {"opencomment", "{#"},  {"closecomment", "#}"}};
  auto word = p.Identifier();
  if (!word) return std::unexpected(p.Error("'templatetag' takes a name such as openblock"));
  // The delimiters are written out as plain text through VerbatimNode, so they are not lexed
  // again. Arguments are checked only once the name is known.
  for (const auto& [name, text] : kTags) {
    if (*word == name) {
      if (auto e = p.ExpectEnd(); !e) return Err(e);
      auto node = std::make_unique<VerbatimNode>();
      node->text = std::string(text);
      return node;
    }
  }
  return std::unexpected(p.Error("unknown templatetag '" + *word + "'"));
}

// ---- small output tags ----

base::Result<std::vector<Expr>> ParseExprList(Parser& p, std::string_view stop) {
  std::vector<Expr> exprs;
  while (!p.AtEnd() && !p.Peek(stop)) {
    auto e = p.Expression();
    if (!e) return Err(e);
    exprs.push_back(std::move(*e));
  }
  return exprs;
}

class FirstofNode final : public Node {
 public:
  std::vector<Expr> exprs;
  // Evaluation stops at the first true value, so errors in later expressions do not show. If none
  // is true nothing is written.
  base::Result<> Render(Renderer& r) const override {
    for (const auto& e : exprs) {
      auto v = e.Evaluate(r);
      if (!v) return Err(v);
      if (v->Truth()) {
        r.Write(*v);
        return {};
      }
    }
    return {};
  }
};

NodeResult ParseFirstof(Parser& p) {
  auto node = std::make_unique<FirstofNode>();
  auto exprs = ParseExprList(p, "");
  if (!exprs) return Err(exprs);
  if (exprs->empty()) return std::unexpected(p.Error("'firstof' needs at least one value"));
  node->exprs = std::move(*exprs);
  return node;
}

class CycleNode final : public Node {
 public:
  std::vector<Expr> exprs;
  std::string as;
  bool silent = false;
  base::Result<> Render(Renderer& r) const override {
    // The count is kept in the renderer under this node's address, as the node itself is const and
    // may be shared between renderings.
    Value& state = r.NodeState(this);
    const std::int64_t i = state.Int();
    // Stored before the value is evaluated, so the next call moves on in any case.
    state = Value(i + 1);
    // With three values the calls pick 0, 1, 2 and then 0 again. ParseCycle refuses an empty list,
    // which keeps the divisor above zero.
    const Expr& e = exprs[static_cast<std::size_t>(i) % exprs.size()];
    if (as.empty() && e.node() != nullptr) return e.node()->Write(r);
    auto v = e.Evaluate(r);
    if (!v) return Err(v);
    // With a name the value is both stored and written, unless silent is set, which ParseCycle
    // accepts only after "as".
    if (!as.empty()) r.SetLocal(as, *v);
    if (!silent) r.Write(*v);
    return {};
  }
};

NodeResult ParseCycle(Parser& p) {
  auto node = std::make_unique<CycleNode>();
  auto exprs = ParseExprList(p, "as");
  if (!exprs) return Err(exprs);
  if (exprs->empty()) return std::unexpected(p.Error("'cycle' needs at least one value"));
  node->exprs = std::move(*exprs);
  auto as = ParseAs(p);
  if (!as) return Err(as);
  node->as = std::move(*as);
  if (!node->as.empty() && p.Match("silent")) node->silent = true;
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  return node;
}

class NowNode final : public Node {
 public:
  std::string layout;
  std::string as;
  base::Result<> Render(Renderer& r) const override {
    // Options may supply the clock, which allows a fixed time; otherwise the local time is used.
    const Time now = r.options().now ? r.options().now() : LocalNow();
    Emit(r, as, Value(FormatTime(now, layout)));
    return {};
  }
};

NodeResult ParseNow(Parser& p) {
  auto node = std::make_unique<NowNode>();
  auto layout = p.StringLiteral();
  if (!layout) return std::unexpected(p.Error("'now' takes a layout as a quoted text"));
  node->layout = std::move(*layout);
  auto as = ParseAs(p);
  if (!as) return Err(as);
  node->as = std::move(*as);
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  return node;
}

class IfChangedNode final : public Node {
 public:
  std::vector<Expr> exprs;
  NodeList body, otherwise;
  // Without expressions the rendered text is compared, so the body runs on each pass even if its
  // output is then dropped. With expressions their values are compared and the body runs only
  // after a change. The first pass of a loop run finds nil and counts as changed.
  base::Result<> Render(Renderer& r) const override {
    if (exprs.empty()) {
      auto text = r.Capture(body);
      if (!text) return Err(text);
      Value now = Value(std::move(*text));
      Value& last = r.LoopRunState(this);
      if (!last.IsNil() && last.Str() == now.Str()) return r.Render(otherwise);
      // Goes straight to the output, because the body was escaped while it was captured; Write
      // would escape it again.
      r.Out() += now.Str();
      last = std::move(now);
      return {};
    }
    Value& last = r.LoopRunState(this);
    List values;
    for (const auto& e : exprs) {
      auto v = e.Evaluate(r);
      if (!v) return Err(v);
      values.push_back(std::move(*v));
    }
    Value now(std::move(values));
    if (!last.IsNil() && last.Equals(now)) return r.Render(otherwise);
    last = std::move(now);
    return r.Render(body);
  }
};

NodeResult ParseIfChanged(Parser& p) {
  auto node = std::make_unique<IfChangedNode>();
  auto exprs = ParseExprList(p, "");
  if (!exprs) return Err(exprs);
  node->exprs = std::move(*exprs);
  if (auto e = ParseBranches(p, "else", "endifchanged", node->body, node->otherwise); !e) return Err(e);
  return node;
}

class WidthRatioNode final : public Node {
 public:
  Expr value, max, width;
  std::string as;
  base::Result<> Render(Renderer& r) const override {
    auto v = value.Evaluate(r);
    if (!v) return Err(v);
    auto m = max.Evaluate(r);
    if (!m) return Err(m);
    auto w = width.Evaluate(r);
    if (!w) return Err(w);
    // A maximum of zero gives 0 instead of a division by zero. For 175 of 200 at width 100 the
    // quotient is 87.5, which rounds to 88. All three values are evaluated first, so their errors
    // show regardless.
    const double mv = m->Float();
    std::int64_t result = 0;
    if (mv != 0) result = text::Truncate(std::round(v->Float() / mv * w->Float()));
    Emit(r, as, Value(result));
    return {};
  }
};

NodeResult ParseWidthRatio(Parser& p) {
  auto node = std::make_unique<WidthRatioNode>();
  // The arguments are read in this order: value, maximum, width.
  Expr* parts[] = {&node->value, &node->max, &node->width};
  for (Expr* part : parts) {
    auto e = p.Expression();
    if (!e) return Err(e);
    *part = std::move(*e);
  }
  auto as = ParseAs(p);
  if (!as) return Err(as);
  node->as = std::move(*as);
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  return node;
}

constexpr std::string_view kLoremParagraph =
    "Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex "
    "ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat "
    "nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit "
    "anim id est laborum.";
constexpr std::string_view kLoremWords[] = {
    "lorem",   "ipsum",  "dolor",      "sit", "amet",   "consectetur", "adipisicing", "elit",  "sed",   "do",
    "eiusmod", "tempor", "incididunt", "ut",  "labore", "et",          "dolore",      "magna", "aliqua"};

class LoremNode final : public Node {
 public:
  Expr count;
  char method = 'b';
  base::Result<> Render(Renderer& r) const override {
    std::int64_t n = 1;
    if (count) {
      auto v = count.Evaluate(r);
      if (!v) return Err(v);
      // Keeps a count from the template between 0 and 1000, so a negative one writes nothing and a
      // huge one stays bounded.
      n = std::clamp<std::int64_t>(v->Int(), 0, 1000);
    }
    std::string& out = r.Out();
    for (std::int64_t i = 0; i < n; ++i) {
      if (method == 'w') {
        if (i > 0) out += ' ';
        // The list of 19 words repeats, so word number 20 is "lorem" again.
        out += kLoremWords[static_cast<std::size_t>(i) % std::size(kLoremWords)];
      } else {
        if (i > 0) out += "\n\n";
        if (method == 'p') out += "<p>";
        out += kLoremParagraph;
        if (method == 'p') out += "</p>";
      }
    }
    return {};
  }
};

NodeResult ParseLorem(Parser& p) {
  auto node = std::make_unique<LoremNode>();
  // The method words are tested before an expression is tried, so a variable named w, p, b or
  // random cannot be the count on its own.
  if (!p.AtEnd() && !p.Peek("w") && !p.Peek("p") && !p.Peek("b") && !p.Peek("random")) {
    auto e = p.Expression();
    if (!e) return Err(e);
    node->count = std::move(*e);
  }
  if (p.Match("w"))
    node->method = 'w';
  else if (p.Match("p"))
    node->method = 'p';
  else if (p.Match("b"))
    node->method = 'b';
  p.Match("random");
  if (auto e = p.ExpectEnd(); !e) return Err(e);
  return node;
}

}  // namespace

// Middle and closing words such as else or endfor are not registered. They are recognised only
// through the ends of an open body, so a stray one is reported as an unknown tag.
void RegisterBuiltinTags(Set& set) {
  set.RegisterTag("if", ParseIf);
  set.RegisterTag("ifequal", IfEqual(false));
  set.RegisterTag("ifnotequal", IfEqual(true));
  set.RegisterTag("for", ParseFor);
  set.RegisterTag("include", ParseInclude);
  set.RegisterTag("extends", ParseExtends);
  set.RegisterTag("block", ParseBlock);
  set.RegisterTag("set", ParseSet);
  set.RegisterTag("with", ParseWith);
  set.RegisterTag("autoescape", ParseAutoescape);
  set.RegisterTag("comment", ParseComment);
  set.RegisterTag("spaceless", ParseSpaceless);
  set.RegisterTag("filter", ParseFilterTag);
  set.RegisterTag("verbatim", ParseVerbatim);
  set.RegisterTag("templatetag", ParseTemplateTag);
  set.RegisterTag("firstof", ParseFirstof);
  set.RegisterTag("cycle", ParseCycle);
  set.RegisterTag("now", ParseNow);
  set.RegisterTag("ifchanged", ParseIfChanged);
  set.RegisterTag("widthratio", ParseWidthRatio);
  set.RegisterTag("lorem", ParseLorem);
}

}  // namespace tmpl::internal

namespace tmpl {

// Reads one or more filters joined by |, so a|b:5 gives a with an empty argument and b with 5.
// Filters are looked up while parsing, and an unknown one fails before anything is rendered.
base::Result<std::vector<std::pair<const internal::FilterEntry*, Expr>>> Parser::FilterChain() {
  std::vector<std::pair<const internal::FilterEntry*, Expr>> chain;
  auto& s = *state_;
  do {
    const auto* t = s.Peek();
    if (t == nullptr || t->kind != internal::ArgToken::kIdent) return std::unexpected(Error("filter name expected"));
    const auto* f = s.set->FindFilter(t->text);
    // Reports at the name's own offset, which is why the cursor moves on only after the lookup.
    if (f == nullptr) return std::unexpected(s.ErrorAt(t->offset, "unknown filter '" + t->text + "'"));
    ++s.arg;
    Expr arg;
    if (Match(":")) {
      auto e = s.ParseFilterArg(0);
      if (!e) return std::unexpected(e.error());
      arg = Expr(std::move(*e));
    }
    chain.emplace_back(f, std::move(arg));
  } while (Match("|"));
  return chain;
}

}  // namespace tmpl
