// The tokens of condition lines: a small Lua-like token set (keywords,
// operators, brackets, comments, long strings). The lexer is a pull iterator:
// each Next reads the line up to the next item. It ends with one end item or
// one error item and answers the end item after that.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lib::procedure::meta::form::lexer {

// The token kind, 0 to 55.
using Token = int;
// A byte offset in the line.
using Pos = int;
// The kind's class, a bit set: 1 end or error, 2 keyword, 4 literal, 8 bracket
// or separator, 16 operator, 32 name; 46 space or comment.
using Type = int;

inline constexpr Token kEOF = 0;
inline constexpr Token kError = 1;
inline constexpr Token kIf = 8;
inline constexpr Token kEnd = 13;
inline constexpr Token kThen = 21;
inline constexpr Token kString = 28;
inline constexpr Token kNumber = 29;
inline constexpr Token kIdentifier = 31;
inline constexpr Token kNotEqual = 44;  // "~="
inline constexpr Token kAnd = 46;
inline constexpr Token kOr = 47;

inline constexpr Type kClassEnd = 1;
inline constexpr Type kClassKeyword = 2;
inline constexpr Type kClassLiteral = 4;
inline constexpr Type kClassBracket = 8;
inline constexpr Type kClassOperator = 16;
inline constexpr Type kClassName = 32;

struct Item {
  Token Typ = kEOF;
  Pos Begin = 0;
  std::string Val;  // the source text as written; an error item's message

  // "EOF" for the end, the message for an error, else `name:"text"`.
  std::string String() const;
  Pos Position() const { return Begin; }
};

// The kind's name; its number when it has none.
std::string TokenString(Token t);
Type TokenType(Token t);
// Whether the kind's class shares a bit with the class.
bool IsType(Token t, Type cls);
// A kind whose text begins with a letter, given a text that holds a letter or digit.
bool IsKeyword(Token t, std::string_view text);

// The 58 source texts of tokens and their kinds.
const std::map<std::string, Token, std::less<>>& TokenMap();
// The same texts in descending byte order: a longer text before its prefix.
const std::vector<std::string>& TokenList();

class Stream {
 public:
  virtual ~Stream() = default;
  virtual Item Next() = 0;
};

class Lexer final : public Stream {
 public:
  Lexer(std::string name, std::string input) : name_(std::move(name)), input_(std::move(input)) {}
  Item Next() override;

 private:
  Item Scan();
  Item Emit(Token t, std::size_t from, std::size_t to);
  Item Error(std::string message);
  Item Number();
  Item Quoted(char quote);
  Item LongBracket();
  // Reads "[", a run of "=" and "["; the run's length, or an error message.
  bool OpenLevel(std::size_t& level);
  // Reads up to "]", the level's "=" run and "]"; false at a wrong or missing close.
  bool CloseLevel(std::size_t level);

  std::string name_;
  std::string input_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  Pos last_pos_ = 0;
  bool done_ = false;
};

std::unique_ptr<Stream> NewLexer(std::string name, std::string input);

}  // namespace lib::procedure::meta::form::lexer
