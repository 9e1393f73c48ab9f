// A Django-syntax template engine (in the manner of pongo2): {{ value|filter:arg }},
// {% tags %}, inheritance, includes and HTML autoescaping.
//
//   tmpl::Set set(std::make_shared<tmpl::FileLoader>("web/templates"));
//   auto page = set.FromFile("users/index.html");        // parsed once, cached
//   auto html = (*page)->Execute({{"users", users}});     // any number of threads
//
// Parsed templates are immutable; every rendering keeps its state on its own
// stack, so one template renders from many threads at once without locks. A Set
// must outlive the templates it made. Filters and tags are registered before
// templates are parsed (start-up), never while rendering.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/tmpl/value.h"

namespace tmpl {

class Set;
class Template;
class Renderer;
class Parser;

namespace internal {
class ExprNode;
class BlockNode;
struct ParseState;
struct FilterEntry;
}  // namespace internal

struct Options {
  bool autoescape = true;
  std::size_t max_output = std::size_t{64} << 20;        // bytes one rendering may write
  std::size_t max_template_size = std::size_t{8} << 20;  // bytes of one template's source
  int max_depth = 200;                                   // nesting of tags, includes and expressions
  std::uint64_t max_steps = 100'000'000;                 // nodes and loop turns one rendering may run
  std::function<Time()> now;                             // clock of {% now %}; local time when empty
};

// Where a piece of a template stands, for error texts "name:line:col: message".
struct Pos {
  const std::string* name = nullptr;
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  base::Error Error(std::string_view message) const;
};

// The filter function: (input, parameter) to output; the parameter is nil when
// the template gives none. An error stops the rendering.
using FilterFunc = std::function<base::Result<Value>(const Value& in, const Value& param)>;

// A parsed expression: literal, variable path, operators and filters.
class Expr {
 public:
  Expr();
  explicit Expr(std::unique_ptr<const internal::ExprNode> node);
  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;
  ~Expr();
  explicit operator bool() const { return node_ != nullptr; }
  base::Result<Value> Evaluate(Renderer& r) const;
  const internal::ExprNode* node() const { return node_.get(); }

 private:
  std::unique_ptr<const internal::ExprNode> node_;
};

// A piece of a parsed template. Nodes are immutable once parsed.
class Node {
 public:
  virtual ~Node() = default;
  virtual base::Result<> Render(Renderer& r) const = 0;
};
using NodeList = std::vector<std::unique_ptr<Node>>;

// Parses one tag: reads its arguments from the parser, and its body when it has one.
using TagFunc = std::function<base::Result<std::unique_ptr<Node>>(Parser& p)>;

// What a tag parser sees: the tag's argument tokens and the rest of the template.
class Parser {
 public:
  ~Parser();
  std::string_view TagName() const;
  Pos TagPos() const;
  const Set& set() const;

  bool AtEnd() const;
  // True when the next argument is this symbol or word; Match consumes it.
  bool Peek(std::string_view symbol) const;
  bool Match(std::string_view symbol);
  std::optional<std::string> Identifier();
  std::optional<std::string> StringLiteral();
  base::Result<Expr> Expression();
  // A filter chain without input, as {% filter upper|cut:" " %} has it.
  base::Result<std::vector<std::pair<const internal::FilterEntry*, Expr>>> FilterChain();
  // An error unless every argument was read.
  base::Result<> ExpectEnd();
  base::Error Error(std::string_view message) const;

  struct Body {
    NodeList nodes;
    std::string end;  // the tag that ended the body; its arguments are now the parser's
  };
  // Parses nodes up to one of the given tags.
  base::Result<Body> ParseBody(std::initializer_list<std::string_view> ends);
  // Skips everything up to the given tag without parsing it ({% comment %}).
  base::Result<> SkipTo(std::string_view end);
  // Loads another template at parse time (include, extends); cycles are errors.
  base::Result<std::shared_ptr<const Template>> Load(std::string_view name);

  internal::ParseState& state() { return *state_; }

 private:
  friend struct internal::ParseState;
  friend class Set;
  explicit Parser(std::unique_ptr<internal::ParseState> state);
  std::unique_ptr<internal::ParseState> state_;
};

// A compiled template.
class Template {
 public:
  Template() = default;  // empty; made by Set
  ~Template();
  const std::string& Name() const { return *name_; }
  base::Result<std::string> Execute(const Context& ctx) const;
  // Appends the output to out; on error what was written so far stays.
  base::Result<> ExecuteTo(const Context& ctx, std::string& out) const;

  // For the engine's own nodes.
  base::Result<> RenderInto(Renderer& r) const;
  const internal::BlockNode* FindBlock(std::string_view name) const;

 private:
  friend struct internal::ParseState;
  friend class Set;

  std::shared_ptr<const std::string> name_;
  const Set* set_ = nullptr;
  NodeList nodes_;
  std::shared_ptr<const Template> parent_;
  std::map<std::string, const internal::BlockNode*, std::less<>> blocks_;
};

// Per-rendering state handed to nodes.
class Renderer {
 public:
  Renderer(const Set& set, const Context& ctx, std::string& out);

  std::string& Out() { return *out_; }
  const Set& set() const { return set_; }
  const Options& options() const;
  bool Autoescape() const { return autoescape_; }
  void SetAutoescape(bool on) { autoescape_ = on; }

  // Writes a value: texts escaped unless safe or autoescaping is off.
  void Write(const Value& v);
  // Renders nodes within the depth, step and output bounds.
  base::Result<> Render(const NodeList& nodes);
  // Counts one step of the rendering; an error past max_steps.
  base::Result<> Step() {
    if (++steps_ > max_steps_) return StepsExceeded();
    return {};
  }
  // Renders into a text of its own instead of the output (spaceless, filter, block.Super).
  base::Result<std::string> Capture(const NodeList& nodes) {
    return CaptureOutput([&] { return Render(nodes); });
  }
  template <class F>
  base::Result<std::string> CaptureOutput(F&& fn) {
    std::string buffer;
    std::string* saved = out_;
    const std::size_t saved_start = out_start_;
    out_ = &buffer;
    out_start_ = 0;
    base::Result<> res = fn();
    out_ = saved;
    out_start_ = saved_start;
    if (!res) return std::unexpected(res.error());
    return buffer;
  }

  // A name as the template sees it: inner scopes first, then the rendering's
  // globals, the context and the set's globals; nullptr when absent.
  const Value* Find(std::string_view name) const;
  // Sets a name in the innermost scope (the engine's "set").
  void SetLocal(std::string_view name, Value v);
  // Sets a name for the rest of the rendering, across scopes and includes.
  void SetGlobal(std::string_view name, Value v);

  // Scopes: an isolated one sees neither outer scopes nor the context (include "only").
  void PushScope(bool isolated = false);
  void PopScope();
  struct ScopeGuard {
    Renderer& r;
    ~ScopeGuard() { r.PopScope(); }
  };

  // Per-rendering state of a node (cycle counters).
  Value& NodeState(const void* node) { return node_state_[node]; }
  // State of a node that starts afresh each time the loop holding it starts (ifchanged).
  Value& LoopRunState(const void* node);
  struct LoopRunGuard {
    explicit LoopRunGuard(Renderer& renderer) : r(renderer) { r.loop_runs_.push_back(++r.last_loop_run_); }
    ~LoopRunGuard() { r.loop_runs_.pop_back(); }
    LoopRunGuard(const LoopRunGuard&) = delete;
    LoopRunGuard& operator=(const LoopRunGuard&) = delete;
    Renderer& r;
  };

  // Inheritance: the chain of templates from the one rendered up to its root.
  std::vector<const Template*>& Chain() { return chain_; }
  // One level deeper (include, nested body); an error past max_depth.
  base::Result<> Enter() {
    if (++depth_ > max_depth_) return TooDeep();
    return {};
  }
  void Leave() { --depth_; }

 private:
  struct Var {
    std::string name;
    Value value;
  };
  struct Scope {
    std::vector<Var> vars;
    bool isolated = false;
  };

  base::Result<> StepsExceeded() const;
  base::Result<> TooDeep();

  const Set& set_;
  const Context& ctx_;
  std::string* out_;
  std::size_t out_start_;
  bool autoescape_;
  // The set's bounds, read once: every node is checked against them.
  std::uint64_t max_steps_;
  std::size_t max_output_;
  int max_depth_;
  int depth_ = 0;
  std::uint64_t steps_ = 0;
  std::vector<Scope> scopes_;
  std::size_t open_scopes_ = 0;
  Map globals_;
  std::vector<const Template*> chain_;
  std::unordered_map<const void*, Value> node_state_;
  // Each start of a loop is a new run; 0 outside every loop.
  std::vector<std::uint64_t> loop_runs_;
  std::uint64_t last_loop_run_ = 0;
  std::unordered_map<const void*, std::pair<std::uint64_t, Value>> loop_run_state_;
};

// Where template sources come from. Names are relative paths with "/" between folders.
class Loader {
 public:
  virtual ~Loader() = default;
  virtual base::Result<std::string> Load(std::string_view name) const = 0;
  // Names of the templates below a folder ("" for all), in lexical order.
  virtual base::Result<std::vector<std::string>> List(std::string_view dir) const = 0;
};

// An error unless name is a plain relative path: no "/" at the start, no "..",
// no backslash, no NUL, no empty part.
base::Result<> CheckName(std::string_view name);

// Templates in a folder; nothing outside it is read, through symlinks neither.
class FileLoader : public Loader {
 public:
  explicit FileLoader(std::string base, std::size_t max_size = std::size_t{8} << 20);
  base::Result<std::string> Load(std::string_view name) const override;
  base::Result<std::vector<std::string>> List(std::string_view dir) const override;

 private:
  std::string base_;
  std::size_t max_size_;
};

// Templates held in memory, for tests and for documents made from uploaded files.
class MemoryLoader : public Loader {
 public:
  MemoryLoader() = default;
  MemoryLoader(std::initializer_list<std::pair<const std::string, std::string>> sources) : sources_(sources) {}
  void Add(std::string name, std::string source) { sources_[std::move(name)] = std::move(source); }
  base::Result<std::string> Load(std::string_view name) const override;
  base::Result<std::vector<std::string>> List(std::string_view dir) const override;

 private:
  std::map<std::string, std::string, std::less<>> sources_;
};

namespace internal {
struct FilterEnv {
  bool autoescape = true;
};
using FilterImpl = std::function<base::Result<Value>(const Value& in, const Value& param, const FilterEnv& env)>;
struct FilterEntry {
  std::string name;
  FilterImpl fn;
  bool keeps_safe = false;  // a safe input gives a safe output (the filter adds no mark-up)
};
void RegisterBuiltinFilters(Set& set);
void RegisterBuiltinTags(Set& set);
}  // namespace internal

// A set of templates sharing a loader, options, filters, tags and globals.
class Set {
 public:
  explicit Set(std::shared_ptr<const Loader> loader, Options options = {});
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;
  ~Set();

  void RegisterFilter(std::string name, FilterFunc fn);
  void RegisterTag(std::string name, TagFunc fn);
  void SetGlobal(std::string name, Value v);

  // A template by name through the loader, parsed once and cached.
  base::Result<std::shared_ptr<const Template>> FromFile(std::string_view name) const;
  // A template from text (not cached: the caller keeps it). Its includes go through the loader.
  base::Result<std::shared_ptr<const Template>> FromString(std::string_view source,
                                                           std::string name = "<string>") const;
  // Parses every template below a folder whose name ends with the extension
  // ("" for all); returns the names, or the first error.
  base::Result<std::vector<std::string>> Preload(std::string_view dir = "", std::string_view extension = ".html") const;

  const Options& options() const { return options_; }
  const Map& Globals() const { return globals_; }
  const internal::FilterEntry* FindFilter(std::string_view name) const;
  const TagFunc* FindTag(std::string_view name) const;
  void RegisterFilterImpl(std::string name, internal::FilterImpl fn, bool keeps_safe);

  // Parses with a chain of names being loaded (for cycle detection).
  base::Result<std::shared_ptr<const Template>> Load(std::string_view name, std::vector<std::string>& loading) const;

 private:
  base::Result<std::shared_ptr<const Template>> Parse(std::string_view source, std::string name,
                                                      std::vector<std::string>& loading) const;

  std::shared_ptr<const Loader> loader_;
  Options options_;
  std::map<std::string, std::unique_ptr<internal::FilterEntry>, std::less<>> filters_;
  std::map<std::string, TagFunc, std::less<>> tags_;
  Map globals_;
  mutable std::mutex mu_;
  mutable std::map<std::string, std::shared_ptr<const Template>, std::less<>> cache_;
};

}  // namespace tmpl
