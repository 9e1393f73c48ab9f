// Engine internals shared by the parser, the nodes and the filters.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tmpl/template.h"

namespace tmpl::internal {

struct Token {
  enum Kind { kText, kVar, kTag };
  Kind kind;
  std::string_view content;  // text, or the inside of {{ }} / {% %} trimmed
  std::size_t offset;        // of the content in the source
};

struct ArgToken {
  enum Kind { kIdent, kInt, kFloat, kString, kSymbol };
  Kind kind;
  std::string text;  // identifier, symbol, or the decoded string
  std::int64_t i = 0;
  double f = 0;
  std::size_t offset = 0;
  bool spaced = false;  // whitespace before it
};

class ExprNode {
 public:
  virtual ~ExprNode() = default;
  virtual base::Result<Value> Eval(Renderer& r) const = 0;
  // The value printed as {{ }} prints it, and its truth; nodes that reach their value
  // without building a copy of it answer these themselves.
  virtual base::Result<> Write(Renderer& r) const;
  virtual base::Result<bool> Truth(Renderer& r) const;
  // The value when it is the same at every rendering (a literal), else nullptr.
  virtual const Value* Constant() const { return nullptr; }
  Pos pos;
};

struct ParseState {
  const Set* set = nullptr;
  Parser* parser = nullptr;
  std::shared_ptr<const std::string> name;
  std::string source;
  std::vector<std::size_t> line_starts;
  std::vector<Token> tokens;
  std::size_t next = 0;
  // The tag being parsed and its arguments.
  std::string tag_name;
  std::size_t tag_offset = 0;
  std::vector<ArgToken> args;
  std::size_t arg = 0;
  std::size_t args_end = 0;  // offset just past the arguments
  int depth = 0;
  std::vector<std::string>* loading = nullptr;
  Template* tmpl = nullptr;
  bool saw_block_var = false;
  bool top_level = true;

  Pos PosAt(std::size_t offset) const;
  base::Error ErrorAt(std::size_t offset, std::string_view message) const;
  base::Result<> Lex();
  base::Result<> SetArgs(std::string_view content, std::size_t offset);
  // Parses nodes until one of ends (or the end of input when ends is empty).
  base::Result<NodeList> ParseNodes(std::initializer_list<std::string_view> ends, std::string* found);
  base::Result<std::unique_ptr<Node>> ParseTag(const Token& t);
  void SetParent(std::shared_ptr<const Template> parent);
  bool HasParent() const;
  bool AddBlock(const BlockNode* block);  // false when the name is taken

  // Expressions (expr.cpp).
  base::Result<std::unique_ptr<ExprNode>> ParseExpression(int depth = 0);
  base::Result<std::unique_ptr<ExprNode>> ParseOr(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseAnd(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseNot(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseComparison(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseAdditive(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseTerm(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParsePower(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseUnary(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseFiltered(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParsePrimary(int depth);
  base::Result<std::unique_ptr<ExprNode>> ParseFilterArg(int depth);
  base::Result<std::unique_ptr<ExprNode>> WrapFilter(std::unique_ptr<ExprNode> in, int depth);

  const ArgToken* Peek(std::size_t ahead = 0) const { return arg + ahead < args.size() ? &args[arg + ahead] : nullptr; }
  bool PeekIs(std::string_view s, std::size_t ahead = 0) const {
    const ArgToken* t = Peek(ahead);
    return t != nullptr && (t->kind == ArgToken::kIdent || t->kind == ArgToken::kSymbol) && t->text == s;
  }
  std::size_t CurrentOffset() const { return arg < args.size() ? args[arg].offset : args_end; }
};

// Applies one filter, with Django's rule on safe input, naming pos in errors.
base::Result<Value> ApplyFilter(const FilterEntry& f, const Value& in, const Value& param, bool autoescape,
                                const Pos& pos);

// Writes a built-in filter's result straight into out, as Renderer::Write would write the text the
// filter returns (escaped when escape is set); false when it cannot for this input, and nothing is
// written. For filters that never fail and return unmarked text.
using FilterWriter = bool (*)(const Value& in, const Value& param, bool escape, std::string& out);
// The writer of a built-in filter as registered, nullptr for every other.
FilterWriter WriterOf(const FilterEntry& f);

class TextNode final : public Node {
 public:
  explicit TextNode(std::string text) : text_(std::move(text)) {}
  base::Result<> Render(Renderer& r) const override {
    r.Out() += text_;
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class OutputNode final : public Node {
 public:
  explicit OutputNode(Expr e) : expr_(std::move(e)) {}
  base::Result<> Render(Renderer& r) const override;

 private:
  Expr expr_;
};

class BlockNode final : public Node {
 public:
  BlockNode(std::string name, NodeList body, bool uses_super)
      : name_(std::move(name)), body_(std::move(body)), uses_super_(uses_super) {}
  base::Result<> Render(Renderer& r) const override;
  const std::string& name() const { return name_; }
  const NodeList& body() const { return body_; }

 private:
  base::Result<> RenderFrom(Renderer& r, std::size_t level) const;
  std::string name_;
  NodeList body_;
  bool uses_super_;
};

// The entity that stands for c in escaped text; empty when c stands for itself.
inline std::string_view HtmlEntity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

}  // namespace tmpl::internal
