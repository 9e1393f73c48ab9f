// Lexing of template text and parsing of nodes; expressions are in expr.cpp.
#include <algorithm>

#include "platform/tmpl/internal.h"

namespace tmpl {

// Turns template source into a node tree in two passes. ParseState::Lex cuts the source into text,
// variable and tag tokens, and ParseNodes then walks them through the shared cursor next, building
// nodes for text and variables and handing tags to registered functions through ParseTag. Those
// functions work on a Parser, a thin front over the same ParseState, and may call ParseBody, which
// comes back into ParseNodes for nested content. SetArgs overwrites args, so a tag function has to
// read its own arguments before it parses a body. PosAt converts source offsets to line and column
// for errors.
base::Error Pos::Error(std::string_view message) const {
  std::string text = name != nullptr ? *name : std::string("<template>");
  text += ':';
  text += std::to_string(line);
  text += ':';
  text += std::to_string(col);
  text += ": ";
  text += message;
  return base::Error(std::move(text));
}

namespace internal {

namespace {

// Plain byte comparisons, so the result depends on no locale; the bytes of a multi-byte character
// are neither space nor identifier.
bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpaceChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceChar(s.back())) s.remove_suffix(1);
  return s;
}

// Finds the closing delimiter, stepping over quoted strings.
std::size_t FindClose(std::string_view s, std::size_t from, std::string_view close, bool quotes) {
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    // A delimiter inside quotes does not close the tag: in {{ "}}" }} the search passes the quoted
    // pair and returns the last one.
    if (quotes && (c == '"' || c == '\'')) {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') j += (s[j] == '\\') ? 2 : 1;
      // Only a quote that finds its partner before the line ends is skipped; otherwise, as with a
      // lone apostrophe, it counts as an ordinary character and the scan goes on right behind it.
      if (j < s.size() && s[j] == c) {
        i = j;
        continue;
      }
    }
    if (s.substr(i, close.size()) == close) return i;
  }
  return std::string_view::npos;
}

std::string_view TagWord(std::string_view content) {
  std::size_t n = 0;
  while (n < content.size() && IsIdentChar(content[n])) ++n;
  return content.substr(0, n);
}

// The offset of "{% endverbatim %}" from pos, or npos.
std::size_t FindEndVerbatim(std::string_view s, std::size_t from, std::size_t& after) {
  // A hit that turns out not to be the end tag is passed by two bytes, so the raw text may hold
  // other {% sequences.
  for (std::size_t i = s.find("{%", from); i != std::string_view::npos; i = s.find("{%", i + 2)) {
    std::size_t j = i + 2;
    if (j < s.size() && s[j] == '-') ++j;
    while (j < s.size() && IsSpaceChar(s[j])) ++j;
    if (s.substr(j, 11) != "endverbatim") continue;
    j += 11;
    while (j < s.size() && IsSpaceChar(s[j])) ++j;
    if (j < s.size() && s[j] == '-') ++j;
    if (s.substr(j, 2) == "%}") {
      after = j + 2;
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

Pos ParseState::PosAt(std::size_t offset) const {
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - line_starts.begin());
  const std::size_t start = line_starts[line - 1];
  return Pos{name.get(), static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(offset - start + 1)};
}

base::Error ParseState::ErrorAt(std::size_t offset, std::string_view message) const {
  return PosAt(offset).Error(message);
}

base::Result<> ParseState::Lex() {
  line_starts.push_back(0);
  for (std::size_t i = 0; i < source.size(); ++i)
    if (source[i] == '\n') line_starts.push_back(i + 1);
  // Tokens hold views into source, so source must not change while they are in use.
  const std::string_view s = source;
  std::size_t text_start = 0;
  std::size_t i = 0;
  // Carries the closing dash of one tag over to the text that follows it, which is emitted only
  // when the next tag or the end is reached.
  bool trim_next = false;
  auto emit_text = [&](std::size_t from, std::size_t to, bool trim_right) {
    std::string_view t = s.substr(from, to - from);
    // from moves along with the trimmed front, so the token's offset still points at its first
    // remaining character.
    if (trim_next)
      while (!t.empty() && IsSpaceChar(t.front())) t.remove_prefix(1), ++from;
    if (trim_right)
      while (!t.empty() && IsSpaceChar(t.back())) t.remove_suffix(1);
    if (!t.empty()) tokens.push_back(Token{Token::kText, t, from});
    trim_next = false;
  };
  while (i < s.size()) {
    const std::size_t open = s.find('{', i);
    if (open == std::string_view::npos || open + 1 >= s.size()) break;
    const char kind = s[open + 1];
    // text_start stays put, so a lone brace joins the surrounding text: a{b{{c}} gives the text
    // a{b and then the variable c.
    if (kind != '{' && kind != '%' && kind != '#') {
      i = open + 1;
      continue;
    }
    const std::string_view close = kind == '{' ? "}}" : kind == '%' ? "%}" : "#}";
    std::size_t content_start = open + 2;
    const bool trim_prev = kind != '#' && content_start < s.size() && s[content_start] == '-';
    if (trim_prev) ++content_start;
    const std::size_t end = FindClose(s, content_start, close, kind != '#');
    if (end == std::string_view::npos) {
      return std::unexpected(ErrorAt(open, kind == '{'   ? "unclosed variable tag, expected '}}'"
                                           : kind == '%' ? "unclosed tag, expected '%}'"
                                                         : "unclosed comment, expected '#}'"));
    }
    std::size_t content_end = end;
    // The length test keeps one dash from counting for both sides: in {{-}} the opening side has
    // taken it and no content is left.
    const bool trim_after = kind != '#' && content_end > content_start && s[content_end - 1] == '-';
    if (trim_after) --content_end;
    emit_text(text_start, open, trim_prev);
    std::string_view content = s.substr(content_start, content_end - content_start);
    // Trim loses how much it cut from the front, so the lead is counted first; error columns
    // depend on it.
    std::size_t lead = 0;
    while (lead < content.size() && IsSpaceChar(content[lead])) ++lead;
    const std::size_t content_offset = content_start + lead;
    content = Trim(content);
    i = end + 2;
    text_start = i;
    trim_next = trim_after;
    if (kind == '#') continue;
    tokens.push_back(Token{kind == '{' ? Token::kVar : Token::kTag, content, content_offset});
    // The body has to be taken from the source here, before the loop goes on, or its braces would
    // be lexed as tags. It becomes a single text token.
    if (kind == '%' && TagWord(content) == "verbatim") {
      std::size_t after = 0;
      const std::size_t stop = FindEndVerbatim(s, i, after);
      if (stop == std::string_view::npos) return std::unexpected(ErrorAt(content_offset, "verbatim tag is not closed"));
      if (stop > i) tokens.push_back(Token{Token::kText, s.substr(i, stop - i), i});
      // Raw text keeps its white space, so a dash at the end of the opening tag has no effect on
      // it.
      trim_next = false;
      // The end tag itself is lexed as an ordinary tag.
      i = stop;
      text_start = stop;
    }
  }
  emit_text(text_start, s.size(), false);
  return {};
}

// offset is where content starts in the source, so each token can report its own position. The
// previous arguments are dropped, and pointers into args do not survive this call.
base::Result<> ParseState::SetArgs(std::string_view content, std::size_t offset) {
  args.clear();
  arg = 0;
  args_end = offset + content.size();
  std::size_t i = 0;
  bool spaced = true;
  while (i < content.size()) {
    const char c = content[i];
    if (IsSpaceChar(c)) {
      spaced = true;
      ++i;
      continue;
    }
    ArgToken t{ArgToken::kSymbol, {}, 0, 0, offset + i, spaced};
    spaced = false;
    if (IsIdentStart(c)) {
      std::size_t j = i;
      while (j < content.size() && IsIdentChar(content[j])) ++j;
      t.kind = ArgToken::kIdent;
      t.text = std::string(content.substr(i, j - i));
      i = j;
    } else if (IsDigit(c)) {
      std::size_t j = i;
      while (j < content.size() && IsDigit(content[j])) ++j;
      // Digits after a dot are taken as an index, so a.1.2 yields 1 and 2 as two integers and not
      // the float 1.2.
      const bool after_dot = !args.empty() && args.back().kind == ArgToken::kSymbol && args.back().text == ".";
      bool is_float = false;
      if (!after_dot && j + 1 < content.size() && content[j] == '.' && IsDigit(content[j + 1])) {
        is_float = true;
        ++j;
        while (j < content.size() && IsDigit(content[j])) ++j;
      }
      t.text = std::string(content.substr(i, j - i));
      if (is_float) {
        t.kind = ArgToken::kFloat;
        t.f = std::strtod(t.text.c_str(), nullptr);
      } else {
        t.kind = ArgToken::kInt;
        std::uint64_t v = 0;
        for (char d : t.text) {
          // Checks before multiplying, so v never overflows. With v = 922337203685477580 a next
          // digit 7 just fits INT64_MAX, while for 8 the bound drops to 922337203685477579 and the
          // number is refused. A minus sign is a separate symbol and plays no part here.
          if (v > (static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(d - '0')) / 10) {
            return std::unexpected(ErrorAt(offset + i, "number out of range"));
          }
          v = v * 10 + static_cast<std::uint64_t>(d - '0');
        }
        t.i = static_cast<std::int64_t>(v);
      }
      i = j;
    } else if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      std::string decoded;
      bool closed = false;
      while (j < content.size()) {
        const char d = content[j];
        if (d == c) {
          closed = true;
          ++j;
          break;
        }
        // n, t and r become control characters; after a backslash, other characters stand for
        // themselves, which is how a quote or a backslash gets into a string.
        if (d == '\\' && j + 1 < content.size()) {
          const char e = content[j + 1];
          decoded += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          j += 2;
          continue;
        }
        decoded += d;
        ++j;
      }
      if (!closed) return std::unexpected(ErrorAt(offset + i, "unterminated string"));
      t.kind = ArgToken::kString;
      t.text = std::move(decoded);
      i = j;
    } else {
      // Two-character symbols are tried first, else <= would fall apart into < and =. A single &
      // is in neither list and is refused.
      static constexpr std::string_view kTwo[] = {"==", "!=", "<>", "<=", ">=", "&&", "||"};
      std::string_view two = content.substr(i, 2);
      bool matched = false;
      for (auto sym : kTwo) {
        if (two == sym) {
          t.text = std::string(sym);
          i += 2;
          matched = true;
          break;
        }
      }
      if (!matched) {
        if (std::string_view("+-*/%^()[].,|:=<>!").find(c) == std::string_view::npos) {
          return std::unexpected(ErrorAt(offset + i, std::string("unexpected character '") + c + "'"));
        }
        t.text = std::string(1, c);
        ++i;
      }
    }
    args.push_back(std::move(t));
  }
  return {};
}

// Stops at the first tag whose word is in ends and stores that word in found. When the tokens run
// out first, found keeps its old value, which is how ParseBody notices an unclosed tag. With an
// empty ends, found is not touched and may be null.
base::Result<NodeList> ParseState::ParseNodes(std::initializer_list<std::string_view> ends, std::string* found) {
  NodeList nodes;
  while (next < tokens.size()) {
    // The cursor moves before the token is handled, so a nested ParseNodes call starts behind the
    // tag that led to it.
    const Token& t = tokens[next++];
    switch (t.kind) {
      case Token::kText:
        // The text is copied because the token's view refers to source, which belongs to the parse
        // state and not to the node.
        nodes.push_back(std::make_unique<TextNode>(std::string(t.content)));
        break;
      case Token::kVar: {
        if (t.content.empty()) return std::unexpected(ErrorAt(t.offset, "empty variable tag"));
        if (auto r = SetArgs(t.content, t.offset); !r) return std::unexpected(r.error());
        tag_name.clear();
        tag_offset = t.offset;
        auto e = ParseExpression();
        if (!e) return std::unexpected(e.error());
        // ParseExpression stops where it can go no further, so leftover arguments mean two values
        // without an operator or a stray symbol.
        if (arg < args.size()) {
          return std::unexpected(ErrorAt(args[arg].offset, "unexpected '" + args[arg].text + "' in variable tag"));
        }
        nodes.push_back(std::make_unique<OutputNode>(Expr(std::move(*e))));
        break;
      }
      case Token::kTag: {
        const std::string_view word = TagWord(t.content);
        // End words are tested before registered tags. Their arguments are only split here; the
        // caller checks them, usually with ExpectEnd.
        if (std::find(ends.begin(), ends.end(), word) != ends.end()) {
          *found = std::string(word);
          tag_name = std::string(word);
          tag_offset = t.offset;
          if (auto r = SetArgs(t.content.substr(word.size()), t.offset + word.size()); !r) {
            return std::unexpected(r.error());
          }
          return nodes;
        }
        auto node = ParseTag(t);
        if (!node) return std::unexpected(node.error());
        // Tags that leave nothing to render, such as comment and extends, return a null node.
        if (*node) nodes.push_back(std::move(*node));
        break;
      }
    }
  }
  return nodes;
}

base::Result<std::unique_ptr<Node>> ParseState::ParseTag(const Token& t) {
  const std::string_view word = TagWord(t.content);
  if (word.empty()) return std::unexpected(ErrorAt(t.offset, "malformed tag"));
  const TagFunc* fn = set->FindTag(word);
  if (fn == nullptr) return std::unexpected(ErrorAt(t.offset, "unknown tag '" + std::string(word) + "'"));
  tag_name = std::string(word);
  tag_offset = t.offset;
  if (auto r = SetArgs(t.content.substr(word.size()), t.offset + word.size()); !r) return std::unexpected(r.error());
  return (*fn)(*parser);
}

}  // namespace internal

// ParseTag hands *parser to the tag functions, so this object must stay at its address while
// parsing runs.
Parser::Parser(std::unique_ptr<internal::ParseState> state) : state_(std::move(state)) { state_->parser = this; }
Parser::~Parser() = default;

// The view refers to tag_name, which is overwritten by the next tag parsed; ParseBody therefore
// copies the name it needs.
std::string_view Parser::TagName() const { return state_->tag_name; }
Pos Parser::TagPos() const { return state_->PosAt(state_->tag_offset); }
const Set& Parser::set() const { return *state_->set; }
bool Parser::AtEnd() const { return state_->arg >= state_->args.size(); }
bool Parser::Peek(std::string_view symbol) const { return state_->PeekIs(symbol); }

bool Parser::Match(std::string_view symbol) {
  if (!state_->PeekIs(symbol)) return false;
  ++state_->arg;
  return true;
}

std::optional<std::string> Parser::Identifier() {
  const auto* t = state_->Peek();
  if (t == nullptr || t->kind != internal::ArgToken::kIdent) return std::nullopt;
  ++state_->arg;
  return t->text;
}

// Consumes nothing unless the next argument is a string, so a caller can go on to try another
// form, as ParseInclude does.
std::optional<std::string> Parser::StringLiteral() {
  const auto* t = state_->Peek();
  if (t == nullptr || t->kind != internal::ArgToken::kString) return std::nullopt;
  ++state_->arg;
  return t->text;
}

base::Result<Expr> Parser::Expression() {
  if (AtEnd()) return std::unexpected(Error("expression expected"));
  auto e = state_->ParseExpression();
  if (!e) return std::unexpected(e.error());
  return Expr(std::move(*e));
}

base::Result<> Parser::ExpectEnd() {
  if (AtEnd()) return {};
  const auto* t = state_->Peek();
  return std::unexpected(Error("unexpected '" + t->text + "' in '" + state_->tag_name + "' tag"));
}

base::Error Parser::Error(std::string_view message) const { return state_->ErrorAt(state_->CurrentOffset(), message); }

// On success the current tag is the end tag: TagName, TagPos and the arguments all refer to it,
// and the opener's are gone.
base::Result<Parser::Body> Parser::ParseBody(std::initializer_list<std::string_view> ends) {
  auto& s = *state_;
  const std::string opener = s.tag_name;
  const std::size_t opener_offset = s.tag_offset;
  if (++s.depth > s.set->options().max_depth)
    return std::unexpected(s.ErrorAt(opener_offset, "tags nested too deeply"));
  // Cleared while the body is parsed, so that ParseExtends can refuse a tag inside another one,
  // and restored for the content behind it.
  const bool top = s.top_level;
  s.top_level = false;
  Body body;
  auto nodes = s.ParseNodes(ends, &body.end);
  s.top_level = top;
  --s.depth;
  if (!nodes) return std::unexpected(nodes.error());
  if (body.end.empty()) {
    std::string expected;
    for (auto e : ends) {
      if (!expected.empty()) expected += "' or '";
      expected += e;
    }
    return std::unexpected(s.ErrorAt(opener_offset, "'" + opener + "' tag is not closed, expected '" + expected + "'"));
  }
  body.nodes = std::move(*nodes);
  return body;
}

// Tags in between are neither looked up nor counted, so the first matching end tag wins. Until it
// is found tag_offset still belongs to the opener, and the error points there.
base::Result<> Parser::SkipTo(std::string_view end) {
  auto& s = *state_;
  while (s.next < s.tokens.size()) {
    const auto& t = s.tokens[s.next++];
    if (t.kind == internal::Token::kTag && internal::TagWord(t.content) == end) {
      s.tag_name = std::string(end);
      s.tag_offset = t.offset;
      return s.SetArgs(t.content.substr(end.size()), t.offset + end.size());
    }
  }
  return std::unexpected(
      s.ErrorAt(s.tag_offset, "'" + s.tag_name + "' tag is not closed, expected '" + std::string(end) + "'"));
}

base::Result<std::shared_ptr<const Template>> Parser::Load(std::string_view name) {
  auto& s = *state_;
  auto t = s.set->Load(name, *s.loading);
  // Puts the place of the loading tag in front of the inner message, so nested failures read from
  // the outer template to the inner.
  if (!t) return std::unexpected(TagPos().Error(t.error().Text()));
  return t;
}

}  // namespace tmpl
