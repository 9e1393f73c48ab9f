// Condition lines: "if a == "1" and b ~= "2" then c:ValidateNotEmpty() end"
// makes field c required when the comparisons hold ("and" binds tighter than
// "or"). Everything outside that shape is read and ignored; a line that cannot
// be applied adds nothing.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/lexer/lexer.h"
#include "lib/procedure/values.h"

namespace lib::procedure::meta::form::validator {

// The items of one level of a line; for the last "if" of the level, the block
// that follows it up to its "end".
struct Stack {
  std::vector<lexer::Item> l;
  lexer::Token t = 0;  // lexer::kIf when the level holds an "if"
  std::unique_ptr<Stack> d;
  // False when the line ended early: an error item, an "if" without "end", or
  // blocks nested too deep.
  bool complete = true;

  // When the block of the line's last top-level "if" holds, gives the field it
  // names a required-value validator, and rebuilds that field's validators.
  void AppendValidators(const EntityValues& values, std::span<element::Element* const> elements) const;
};

// Reads items from first on, up to the closing kind (lexer::kEOF for a line).
// Reading stops at the first end or error item at any depth.
Stack StackUp(lexer::Stream& stream, lexer::Item first, lexer::Token closing);

// Reads the line afresh (so a line may be applied again) and applies it.
void ApplyLine(std::string_view line, const EntityValues& values, std::span<element::Element* const> elements);

}  // namespace lib::procedure::meta::form::validator
