/*
 * Applies one condition line to a form: when its comparisons hold for the entity's values, the
 * element named after the last keyword has its validators rebuilt, with a not-empty check added if
 * the line asks for it. ApplyLine feeds the lexer to StackUp, where Fill gathers the items and
 * puts the contents of an if block into the child d. AppendValidators walks that child, turns it
 * into terms, lets Met evaluate them and then picks the target by its position. A line that breaks
 * off, nests too deep or fails in the lexer is marked incomplete and has no effect.
 */
#include "lib/procedure/meta/form/validator/conditions.h"

#include <optional>
#include <string>

#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/procedure/meta/form/validator/value_check.h"
#include "platform/logger/log.h"

namespace lib::procedure::meta::form::validator {

namespace {

// Deeper blocks are cut short, which bounds the reader's recursion.
constexpr int kMaxDepth = 32;

// Stores items until the closing token, which is consumed but not stored. The caller passes the
// first item in because the stream cannot be rewound. All levels share one complete flag, so a
// failure inside a block stops the outer ones too.
void Fill(Stack& s, lexer::Stream& stream, lexer::Item current, lexer::Token closing, int depth, bool& complete) {
  while (current.Typ != closing) {
    // When the closing token is the end item itself, the loop condition has already stopped;
    // reaching the end here means that a block was left open.
    if (current.Typ == lexer::kEOF || current.Typ == lexer::kError) {
      complete = false;
      return;
    }
    s.l.push_back(current);
    if (current.Typ == lexer::kIf) {
      // The outermost call has depth 0, so 32 nested blocks are read and the 33rd "if" makes the
      // line incomplete.
      if (depth >= kMaxDepth) {
        complete = false;
        return;
      }
      s.t = lexer::kIf;
      auto block = std::make_unique<Stack>();
      Fill(*block, stream, stream.Next(), lexer::kEnd, depth + 1, complete);
      // A later "if" on the same level replaces the block of an earlier one, though the items of
      // both keywords remain in l.
      s.d = std::move(block);
      if (!complete) return;
    }
    current = stream.Next();
  }
}

struct Comparison {
  std::string Ph;
  std::string Eq;
  FieldRef Fel;
  std::string Val;
};

// A comparison with the connective written before it (none for the first).
struct Term {
  bool after_or = false;
  Comparison c;
};

// A comparison that does not hold arrives as an error from ValueCheck; it is logged and counts as
// false.
bool Holds(const Comparison& c, const EntityValues& values) {
  auto checked = ValueCheck(c.Fel, values, c.Eq, c.Ph, c.Val);
  if (checked) return true;
  logger::Stdout("Validate error: " + checked.error().Text());
  return false;
}

// Groups joined by "or", each of comparisons joined by "and": met when every
// comparison of some group holds.
bool Met(const std::vector<Term>& terms, const EntityValues& values) {
  // For "a and b or c" the terms carry after_or false, false, true. If a fails, b is skipped
  // without being checked and i moves to c, which alone can then meet the condition. An empty list
  // is never met.
  std::size_t i = 0;
  while (i < terms.size()) {
    bool group = true;
    std::size_t j = i;
    do {
      group = group && Holds(terms[j].c, values);
      ++j;
    } while (group && j < terms.size() && !terms[j].after_or);
    if (group) return true;
    while (j < terms.size() && !terms[j].after_or) ++j;
    i = j;
  }
  return false;
}

// Strips every double quote at both ends, so "10" in quotes compares as 10 and a pair of quotes
// alone as empty text.
std::string Unquoted(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

Stack StackUp(lexer::Stream& stream, lexer::Item first, lexer::Token closing) {
  Stack s;
  bool complete = true;
  Fill(s, stream, std::move(first), closing, 0, complete);
  // Only the outermost Stack receives the flag, which is the one AppendValidators is called on.
  s.complete = complete;
  return s;
}

void Stack::AppendValidators(const EntityValues& values, std::span<element::Element* const> elements) const {
  if (!complete || t != lexer::kIf || !d) return;
  const std::vector<lexer::Item>& items = d->l;
  std::string field;
  std::string op;
  std::size_t last_keyword = 0;
  std::vector<Term> terms;
  // The pending connective. Not an optional<bool>: GCC 12 at -O2 takes its flag for uninitialised.
  enum class Pending { kNone, kAnd, kOr } connective = Pending::kNone;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const lexer::Item& item = items[i];
    // The classes are bits, but each case needs an exact match; brackets and separators fall
    // through to the default and are passed over.
    switch (lexer::TokenType(item.Typ)) {
      case lexer::kClassKeyword:
        last_keyword = i;
        break;
      case lexer::kClassName:
        field = item.Val;
        break;
      case lexer::kClassOperator:
        if (item.Typ == lexer::kNotEqual) {
          op = "!=";
        } else if (item.Typ == lexer::kAnd || item.Typ == lexer::kOr) {
          connective = item.Typ == lexer::kOr ? Pending::kOr : Pending::kAnd;
          // Cleared so that the next comparison cannot borrow the field or operator of the
          // previous one.
          field.clear();
          op.clear();
        } else {
          op = item.Val;
        }
        break;
      // The literal completes a comparison, so the field and operator have to come before it.
      case lexer::kClassLiteral: {
        element::Element* found = nullptr;
        for (element::Element* e : elements)
          if (e != nullptr && e->Name == field) found = e;
        if (found == nullptr) {
          logger::Stdout("Element " + field + " not found in form's elements");
          // An unknown field drops the whole line, not just this comparison.
          return;
        }
        Comparison c{field, op, FieldRef{found->Type, found->Name, found->Label}, Unquoted(item.Val)};
        // A comparison without a connective of its own changes nothing.
        if (terms.empty()) {
          terms.push_back({false, std::move(c)});
        } else if (connective != Pending::kNone) {
          terms.push_back({connective == Pending::kOr, std::move(c)});
          connective = Pending::kNone;
        }
        break;
      }
      default:
        break;
    }
  }
  if (!Met(terms, values)) return;
  if (last_keyword + 1 >= items.size()) return;
  // The instruction is read three items after the last keyword, so that index must exist. In "then
  // price:ValidateNotEmpty" the keyword is followed by the target, the separator and the
  // instruction.
  if (last_keyword + 3 >= items.size()) {
    logger::Stdout("Cannot find instruction");
    return;
  }
  const lexer::Item& target = items[last_keyword + 1];
  const lexer::Item& instruction = items[last_keyword + 3];
  element::Element* e = nullptr;
  for (element::Element* candidate : elements) {
    if (candidate != nullptr && candidate->Name == target.Val) {
      e = candidate;
      break;
    }
  }
  if (e == nullptr) return;
  if (instruction.Val == "ValidateNotEmpty") {
    element::ValidatorContext context;
    context.Set("message", "Поле не должно быть пустым при заданных условиях");
    e->VBoxes.push_back(element::VBox{1, std::move(context)});
  }
  // Rebuilt from the full list of boxes, so the validators the element had from its earlier boxes
  // are made again along with the new one.
  e->Validators = Make(e->VBoxes);
}

void ApplyLine(std::string_view line, const EntityValues& values, std::span<element::Element* const> elements) {
  lexer::Lexer stream("v1", std::string(line));
  // Pulled in a statement of its own because StackUp expects the first item separately from the
  // stream that yields the rest.
  lexer::Item first = stream.Next();
  StackUp(stream, std::move(first), lexer::kEOF).AppendValidators(values, elements);
}

}  // namespace lib::procedure::meta::form::validator
