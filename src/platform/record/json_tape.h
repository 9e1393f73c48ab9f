// JSON text checked in one pass and laid out flat (a "tape"), so that records are read
// straight from the text without building a tree of nlohmann::json values first.
//
// The scan accepts only what nlohmann::json::parse accepts and, to stay simple, refuses more:
// text holding U+0000, numbers beyond a double, nesting deeper than kMaxTapeDepth, a byte order
// mark. Whatever it refuses is read the slower way, which gives the exact error.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace record {

inline constexpr std::size_t kMaxTapeDepth = 512;

enum class TapeKind : std::uint8_t { kNull, kFalse, kTrue, kString, kUnsigned, kInteger, kFloat, kObject, kArray };

// One value. An object is followed by its keys and values in turn, an array by its elements.
struct TapeNode {
  std::uint32_t pos = 0;   // string: first byte after the quote; others: first byte
  std::uint32_t len = 0;   // string: raw bytes between the quotes; object, array: entries
  std::uint32_t next = 0;  // the node after this value and everything inside it
  TapeKind kind = TapeKind::kNull;
  bool escaped = false;  // a string holding backslash escapes
  union {
    std::uint64_t u;
    std::int64_t i;
    double d;
  } number{};
};

class Tape {
 public:
  // False when the text is not one JSON value the scan takes (see above).
  bool Scan(std::string_view text);

  std::string_view Text() const { return text_; }
  const TapeNode& operator[](std::uint32_t i) const { return nodes_[i]; }
  // Memory kept for the next scan is bounded: a tape grown by a very large text is let go.
  void Release();

 private:
  std::string_view text_;
  std::vector<TapeNode> nodes_;
};

// A value on a tape.
class TapeView {
 public:
  TapeView(const Tape& tape, std::uint32_t index) : tape_(&tape), index_(index) {}

  const TapeNode& Node() const { return (*tape_)[index_]; }
  TapeKind Kind() const { return Node().kind; }
  bool IsNull() const { return Kind() == TapeKind::kNull; }
  std::uint32_t Size() const { return Node().len; }
  // The raw text between the quotes of a string.
  std::string_view Raw() const { return tape_->Text().substr(Node().pos, Node().len); }
  // A string's text with its escapes resolved.
  void Text(std::string& out) const;
  // The first element, or key of an object; the value after a key; the next element or key.
  TapeView First() const { return {*tape_, index_ + 1}; }
  TapeView After() const { return {*tape_, Node().next}; }
  // The value as nlohmann::json, equal to what nlohmann::json::parse makes of its text.
  nlohmann::json Tree() const;

  const Tape& tape() const { return *tape_; }
  std::uint32_t index() const { return index_; }

 private:
  const Tape* tape_;
  std::uint32_t index_;
};

// The thread's tape, or a fresh one while it is in use (a decoder that reads other text
// inside a decode).
class TapeLease {
 public:
  TapeLease();
  ~TapeLease();
  TapeLease(const TapeLease&) = delete;
  TapeLease& operator=(const TapeLease&) = delete;
  Tape& operator*() { return *tape_; }
  Tape* operator->() { return tape_; }

 private:
  Tape* tape_;
  Tape own_;
  bool shared_ = false;
};

// What nlohmann::json::parse(text, nullptr, false) makes of the text (a discarded value when it
// does not read), read through the thread's tape, several times faster, whenever the tape takes it.
nlohmann::json TreeOf(std::string_view text);

}  // namespace record
