/*
 * Splits condition text into items, one for each call of Next. Next calls Scan, which skips space
 * and comments and then picks a branch by the first characters: number, quoted string, long
 * bracket, known token or identifier. Token numbers index the Kinds table and are the values of
 * TokenMap, so the two tables have to agree. pos_ is the reading position and start_ the beginning
 * of the current item; Emit cuts out the item's text and Error reports at start_. After the end or
 * an error, Next gives only the end item.
 */
#include "lib/procedure/meta/form/lexer/lexer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "lib/procedure/text.h"

namespace lib::procedure::meta::form::lexer {

namespace {

constexpr Token kMaxToken = 55;

struct Kind {
  std::string_view name;
  Type cls;
};

// A token's number is its position: "if" stands at index 8, as TokenMap says. A row inserted in
// the middle would shift the name and class of each token after it.
const std::array<Kind, kMaxToken + 1>& Kinds() {
  static const std::array<Kind, kMaxToken + 1> table = {{
      {"EOF", 1},
      {"", 1},
      {"space", 46},
      {"function name", 32},
      {"table begin", 8},
      {"table end", 8},
      {"comma", 8},
      {";", 8},
      {"if", 2},
      {"else", 2},
      {"elseif", 2},
      {"for", 2},
      {"function", 2},
      {"end", 2},
      {"while", 2},
      {"break", 2},
      {"do", 2},
      {"goto", 2},
      {"in", 2},
      {"local", 2},
      {"until", 2},
      {"then", 2},
      {"repeat", 2},
      {"return", 2},
      {"open-paren", 8},
      {"close-paren", 8},
      {"comment", 46},
      {"nil", 32},
      {"string-literal", 4},
      {"number-literal", 4},
      {"bool-literal", 4},
      {"identifier", 32},
      {"=", 16},
      {"+", 16},
      {"-", 16},
      {"/|//", 16},
      {"*%", 16},
      {"..", 16},
      {"...", 16},
      {"#", 16},
      {".", 16},
      {":", 16},
      {"", 16},
      {"==", 16},
      {"~=", 16},
      {"not", 16},
      {"and", 16},
      {"or", 16},
      {"[", 8},
      {"]", 8},
      {"<<>>", 16},
      {"&", 16},
      {"^", 16},
      {"|", 16},
      {"~", 16},
      {"require", 2},
  }};
  return table;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Go's %q of a text.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t width = RuneWidth(s, i);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (b < 0x20 || b == 0x7F)
            out += fmt::format("\\x{:02x}", b);
          else
            out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    if (width == 1) {  // a byte that begins no character
      out += fmt::format("\\x{:02x}", b);
      ++i;
      continue;
    }
    // Joins the payload bits of the UTF-8 bytes: D0 96 gives 0x10 << 6 | 0x16 = 0x416.
    char32_t r = 0;
    if (width == 2) r = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
    if (width == 3) r = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    if (width == 4) r = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    // Controls, format characters and white space other than the blank are escaped.
    const bool hidden = r < 0xA0 || r == 0xA0 || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
                        (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x2064) || r == 0x3000 || r == 0xFEFF;
    if (hidden)
      out += r < 0x10000 ? fmt::format("\\u{:04x}", static_cast<unsigned>(r))
                         : fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    else
      out.append(s.substr(i, width));
    i += width;
  }
  out += '"';
  return out;
}

}  // namespace

std::string TokenString(Token t) {
  // A kind without a name prints as its number, so the comparison token gives "42". The range is
  // checked first because a number outside the table would index past the array.
  if (t < 0 || t > kMaxToken || Kinds()[t].name.empty()) return std::to_string(t);
  return std::string(Kinds()[t].name);
}

Type TokenType(Token t) { return t < 0 || t > kMaxToken ? 0 : Kinds()[t].cls; }

// Classes are bits: token 8 has class 2, so asking for 2 or for 2|4 holds and asking for 4 does
// not. A token outside the table has class 0 and matches nothing.
bool IsType(Token t, Type cls) { return (TokenType(t) & cls) != 0; }

// Several spellings share a token: ">=", ">", "<=" and "<" are all 42. The item's Val tells them
// apart.
const std::map<std::string, Token, std::less<>>& TokenMap() {
  static const std::map<std::string, Token, std::less<>> table = {
      {"{", 4},    {"}", 5},         {",", 6},      {";", 7},      {"if", 8},      {"else", 9},    {"elseif", 10},
      {"for", 11}, {"function", 12}, {"end", 13},   {"while", 14}, {"break", 15},  {"do", 16},     {"goto", 17},
      {"in", 18},  {"local", 19},    {"until", 20}, {"then", 21},  {"repeat", 22}, {"return", 23}, {"(", 24},
      {")", 25},   {"--", 26},       {"--[[", 26},  {"--]]", 26},  {"nil", 27},    {"true", 30},   {"false", 30},
      {"=", 32},   {"+", 33},        {"-", 34},     {"/", 35},     {"//", 35},     {"*", 36},      {"%", 36},
      {"..", 37},  {"...", 38},      {"#", 39},     {".", 40},     {":", 41},      {">=", 42},     {">", 42},
      {"<=", 42},  {"<", 42},        {"==", 43},    {"~=", 44},    {"not", 45},    {"and", 46},    {"or", 47},
      {"[", 48},   {"]", 49},        {"<<", 50},    {">>", 50},    {"&", 51},      {"^", 52},      {"|", 53},
      {"~", 54},   {"require", 55},
  };
  return table;
}

const std::vector<std::string>& TokenList() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const auto& [text, kind] : TokenMap()) out.push_back(text);
    // Descending order puts a longer text before its own prefix: "..." before ".." before ".",
    // "elseif" before "else". Scan takes the first match, so ascending order would read ".." as
    // two single dots.
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
  }();
  return list;
}

bool IsKeyword(Token t, std::string_view text) {
  static const std::set<Token> keywords = [] {
    std::set<Token> out;
    // A token counts as a keyword when its spelling begins with a letter, so "and", "not", "nil"
    // and "true" are among them.
    for (const auto& [source, kind] : TokenMap())
      if (IsLetter(source.front())) out.insert(kind);
    return out;
  }();
  const bool nonalpha = std::none_of(text.begin(), text.end(), [](char c) { return IsLetter(c) || IsDigit(c); });
  return keywords.contains(t) && !nonalpha;
}

std::string Item::String() const {
  if (Typ == kEOF) return "EOF";
  if (Typ == kError) return Val;
  // Gives, for example, 42:">=" for a comparison and if:"IF" for a keyword typed in capitals.
  return TokenString(Typ) + ":" + Quote(Val);
}

std::unique_ptr<Stream> NewLexer(std::string name, std::string input) {
  return std::make_unique<Lexer>(std::move(name), std::move(input));
}

Item Lexer::Next() {
  // Once finished, each call gives the end item at the input's length, so a reader that goes on
  // after an error still comes to a stop.
  if (done_) return Item{kEOF, static_cast<Pos>(input_.size()), {}};
  Item item = Scan();
  if (item.Typ == kEOF || item.Typ == kError) done_ = true;
  last_pos_ = item.Begin;
  return item;
}

Item Lexer::Emit(Token t, std::size_t from, std::size_t to) {
  Item item{t, static_cast<Pos>(from), input_.substr(from, to - from)};
  // The text is cut by the bounds passed in, but the next start comes from pos_, so pos_ must
  // already stand behind the item.
  start_ = pos_;
  return item;
}

Item Lexer::Error(std::string message) { return Item{kError, static_cast<Pos>(start_), std::move(message)}; }

Item Lexer::Scan() {
  const std::string_view in = input_;
  while (true) {
    while (std::size_t w = SpaceWidth(in, pos_)) pos_ += w;
    start_ = pos_;
    if (pos_ >= in.size()) return Emit(kEOF, start_, pos_);
    const char c = in[pos_];
    // Tested before the token list, otherwise ".5" would be read as "." and 5.
    if (IsDigit(c) || (c == '.' && pos_ + 1 < in.size() && IsDigit(in[pos_ + 1]))) return Number();
    // Must precede the "--" test, which would also match and end the comment at the line feed,
    // while a long comment may run past it. Nothing is emitted; the loop goes on behind the
    // comment.
    if (in.substr(pos_).starts_with("--[")) {
      pos_ += 2;
      while (pos_ < in.size() && in[pos_] == '-') ++pos_;
      std::size_t level = 0;
      if (!OpenLevel(level)) return Error("didn't find another opening bracket");
      if (!CloseLevel(level)) return Error("didn't find closing bracket");
      continue;
    }
    if (in.substr(pos_).starts_with("--")) {
      std::size_t eol = in.find('\n', pos_);
      pos_ = eol == std::string_view::npos ? in.size() : eol;
      continue;
    }
    if (c == '\'' || c == '"') return Quoted(c);
    if (c == '[') return LongBracket();
    for (const std::string& text : TokenList()) {
      const std::size_t n = text.size();
      if (in.size() - pos_ < n) continue;
      bool same = true;
      for (std::size_t i = 0; i < n && same; ++i) {
        char b = in[pos_ + i];
        // Only the compared byte is lowered, so "IF" matches "if" while the item keeps "IF".
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        same = b == text[i];
      }
      if (!same) continue;
      const Token kind = TokenMap().find(text)->second;
      // "ifa" and "end_date" are names, not a keyword with text after it.
      if (IsKeyword(kind, text) && pos_ + n < in.size() && IsNameChar(in[pos_ + n])) break;
      pos_ += n;
      return Emit(kind, start_, pos_);
    }
    // Reached when no token matched or a keyword turned out to be the start of a name. A digit
    // cannot come first, since Number took it, while an underscore can.
    std::size_t end = pos_;
    while (end < in.size() && IsNameChar(in[end])) ++end;
    if (end == pos_) {
      // "!", "$", "?" or a Cyrillic letter begins no item: the line cannot be read on.
      return Error("unexpected character " + Quote(in.substr(pos_, RuneWidth(in, pos_))));
    }
    pos_ = end;
    return Emit(kIdentifier, start_, pos_);
  }
}

Item Lexer::Number() {
  const std::string_view in = input_;
  auto run = [&](auto accept) {
    while (pos_ < in.size() && accept(in[pos_])) ++pos_;
  };
  if (in[pos_] == '0' && pos_ + 1 < in.size() && (in[pos_ + 1] == 'x' || in[pos_ + 1] == 'X')) {
    pos_ += 2;
    run(IsHex);
  } else {
    // May take no digits at all: for ".5" the point follows at once. In "1.5e3" the three runs
    // read 1, 5 and 3.
    run(IsDigit);
    if (pos_ < in.size() && in[pos_] == '.') {
      ++pos_;
      run(IsDigit);
    }
    if (pos_ < in.size() && (in[pos_] == 'e' || in[pos_] == 'E')) {
      ++pos_;
      run(IsDigit);
    }
  }
  return Emit(kNumber, start_, pos_);
}

Item Lexer::Quoted(char quote) {
  const std::string_view in = input_;
  ++pos_;
  while (true) {
    if (pos_ >= in.size()) return Error("unterminated string");
    const char c = in[pos_++];
    // A backslash takes the next character with it, so \" does not close the string. Escapes are
    // not decoded: the item's text keeps them and both quotes.
    if (c == '\\') {
      if (pos_ >= in.size()) return Error("unterminated string");
      ++pos_;
    } else if (c == quote) {
      return Emit(kString, start_, pos_);
    }
  }
}

// Reads "[", a run of "=" that may be empty, and "[" again; "[==[" gives level 2. On failure pos_
// has already moved, and both callers then return an error, which is placed at start_.
bool Lexer::OpenLevel(std::size_t& level) {
  const std::string_view in = input_;
  if (pos_ >= in.size() || in[pos_] != '[') return false;
  ++pos_;
  level = 0;
  while (pos_ < in.size() && in[pos_] == '=') {
    ++pos_;
    ++level;
  }
  if (pos_ >= in.size() || in[pos_] != '[') return false;
  ++pos_;
  if (pos_ < in.size() && in[pos_] == '\n') ++pos_;
  return true;
}

bool Lexer::CloseLevel(std::size_t level) {
  const std::string_view in = input_;
  while (pos_ < in.size()) {
    const char c = in[pos_++];
    // A backslash hides the character after it, so "\]" does not begin a closing bracket.
    if (c == '\\') {
      if (pos_ < in.size()) ++pos_;
      continue;
    }
    if (c != ']') continue;
    // With level 1 the text "a]]b]=]" closes at its last three characters: the first two brackets
    // have no "=" behind them and are passed.
    std::size_t run = 0;
    while (pos_ < in.size() && in[pos_] == '=') {
      ++pos_;
      ++run;
    }
    // "]" with another number of "=" belongs to the text.
    if (run != level) continue;
    if (pos_ < in.size() && in[pos_] == ']') {
      ++pos_;
      return true;
    }
    return false;
  }
  return false;  // still open at the end of the line
}

Item Lexer::LongBracket() {
  std::size_t level = 0;
  if (!OpenLevel(level)) return Error("didn't find another opening bracket");
  if (!CloseLevel(level)) return Error("didn't find closing bracket");
  // The item's text includes the brackets themselves: "[[a]]" stays five characters long.
  return Emit(kString, start_, pos_);
}

}  // namespace lib::procedure::meta::form::lexer
