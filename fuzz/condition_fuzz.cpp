// The condition lines of configurable forms: the lexer, the reader that stacks a line's items
// into blocks, and the application of a line to a form's fields and values. The first piece
// is the line; the rest give the fields' values. Properties: the lexer ends with one end or
// error item at a place within the line; a line read whole prints back to a line that reads
// to the same items and makes the same fields required.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/lexer/lexer.h"
#include "lib/procedure/meta/form/validator/conditions.h"
#include "lib/procedure/values.h"
#include "support/target.h"

namespace fuzz::condition_fuzz {

namespace element = lib::procedure::meta::element;
namespace lexer = lib::procedure::meta::form::lexer;
namespace validator = lib::procedure::meta::form::validator;

// A text field, a reference, a date, a number and two targets, as the tests' forms have.
struct Form {
  std::vector<element::Element> elements;
  std::vector<element::Element*> all;

  Form() {
    for (auto [name, kind] : std::vector<std::pair<std::string, element::Type>>{
             {"a", 2}, {"r", 1000}, {"d", 8}, {"n", 15}, {"b", 2}, {"c", 37}}) {
      element::Element e;
      e.Name = name;
      e.Type = kind;
      elements.push_back(std::move(e));
    }
    for (auto& e : elements) all.push_back(&e);
  }
  // Which fields the line made required, by their count of descriptors.
  std::vector<std::size_t> Required() const {
    std::vector<std::size_t> out;
    for (const auto& e : elements) out.push_back(e.VBoxes.size());
    return out;
  }
};

std::vector<lexer::Item> Items(const std::string& line) {
  lexer::Lexer l("v1", line);
  std::vector<lexer::Item> out;
  while (true) {
    lexer::Item it = l.Next();
    fuzz::Check(it.Begin >= 0 && static_cast<std::size_t>(it.Begin) <= line.size(), "an item outside its line");
    out.push_back(it);
    if (it.Typ == lexer::kEOF || it.Typ == lexer::kError) break;
    fuzz::Check(out.size() <= line.size(), "more items than bytes in the line");
  }
  const lexer::Item after = l.Next();
  fuzz::Check(after.Typ == lexer::kEOF, "an item after the end");
  return out;
}

bool SameItems(const std::vector<lexer::Item>& a, const std::vector<lexer::Item>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].Typ != b[i].Typ || a[i].Val != b[i].Val) return false;
  return true;
}

validator::Stack Read(const std::string& line) {
  lexer::Lexer l("v1", line);
  lexer::Item first = l.Next();
  return validator::StackUp(l, std::move(first), lexer::kEOF);
}

TOLM_FUZZ_TARGET(condition, fuzz::Bound{1 << 20, 256}) {
  fuzz::Input in(data, size);
  const std::string line(in.Piece());
  lib::procedure::EntityValues values;
  for (const char* alias : {"a", "r", "d", "n", "b", "c"}) {
    if (in.Empty()) break;
    values[alias] = lib::procedure::MetaValue{std::string(in.Piece(256)), nullptr, nullptr};
  }

  (void)Items(line);
  Form applied;
  validator::ApplyLine(line, values, applied.all);

  const validator::Stack stack = Read(line);
  if (!stack.complete || stack.t != lexer::kIf || !stack.d) return;
  // Only the last "if" of a level keeps its block: a block holding another "if" has lost it.
  for (const auto& item : stack.d->l)
    if (item.Typ == lexer::kIf) return;
  std::string printed = "if";
  for (const auto& item : stack.d->l) printed += " " + item.Val;
  printed += " end";
  const validator::Stack again = Read(printed);
  fuzz::Check(again.complete && again.t == lexer::kIf && again.d && SameItems(again.d->l, stack.d->l),
              "a condition printed back reads to another condition");
  Form reapplied;
  validator::ApplyLine(printed, values, reapplied.all);
  fuzz::Check(reapplied.Required() == applied.Required(), "a condition printed back requires other fields");
}

}  // namespace fuzz::condition_fuzz
