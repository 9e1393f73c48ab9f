// The value checks of configurable forms: validators built from stored descriptors (JSON, the
// first piece) run on posted values (the other pieces), the strict readers of dates, times and
// numbers, and the comparison of a value with a control value. Properties: a date or time that
// reads writes back to its own text; a number that reads is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "lib/procedure/meta/form/validator/value_check.h"
#include "lib/procedure/values.h"
#include "platform/record/json_decode.h"
#include "support/target.h"

namespace fuzz::form_values_fuzz {

namespace element = lib::procedure::meta::element;
namespace validator = lib::procedure::meta::form::validator;

void Readers(std::string_view text) {
  if (auto day = validator::ParseDate(text))
    fuzz::Check(fmt::format("{:02}.{:02}.{:04}", day->day, day->month, day->year) == text,
                "a date reads to another date");
  for (bool seconds : {false, true}) {
    auto t = validator::ParseDateTime(text, seconds);
    if (!t) continue;
    const bool short_hour = text.size() > 12 && text[12] == ':';
    std::string back = fmt::format("{:02}.{:02}.{:04} {:0{}}:{:02}", t->day, t->month, t->year, t->hour,
                                   short_hour ? 1 : 2, t->minute);
    if (back.size() < text.size()) back += fmt::format(":{:02}", t->second);
    fuzz::Check(back == text, "a date and time reads to another");
  }
  if (auto n = validator::ParseNumber(text)) fuzz::Check(std::isfinite(*n), "a number that is not finite");
}

TOLM_FUZZ_TARGET(form_values, fuzz::Bound{1 << 20, 64}) {
  fuzz::Input in(data, size);
  std::vector<element::VBox> boxes;
  if (!record::Unmarshal(in.Piece(4096), boxes)) boxes.clear();
  if (boxes.size() > 16) boxes.resize(16);
  element::Element e;
  e.Name = "f";
  while (!in.Empty() && e.Value.size() < 8) e.Value.emplace_back(in.Piece(1024));
  for (const auto& v : e.Value) Readers(v);

  std::vector<element::Element*> all{&e};
  for (const auto& check : validator::Make(boxes)) (void)check->IsValid(e, all);

  // The comparison of the field's first value with the second, by kind and relation.
  lib::procedure::EntityValues values;
  values["f"] = lib::procedure::MetaValue{e.Value.empty() ? std::string() : e.Value[0], nullptr, nullptr};
  const std::string control = e.Value.size() > 1 ? e.Value[1] : "now";
  for (element::Type kind : {2, 4, 8, 9, 15, 37, 1000}) {
    for (std::string_view eq : {"==", "!=", "<", "<=", ">", ">="}) {
      const validator::FieldRef field{kind, "f", "F"};
      auto checked = validator::ValueCheck(field, values, eq, "f", control);
      (void)checked;
    }
  }
}

}  // namespace fuzz::form_values_fuzz
