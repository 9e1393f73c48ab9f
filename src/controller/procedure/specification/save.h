// The save of one line from an editor page's POST, shared by every owner: the edit right, the
// form read and checked, the posted line id, the line's owner, the mapping and the service.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "controller/procedure/specification/pages.h"
#include "diverere/context.h"
#include "lib/form/form.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/base/error.h"

namespace controller::procedure::specification::detail {

// The text of a form's own refusal; a fault or an outage behind it only by its public text.
inline std::string Shown(const diverere::Context& c, const base::Error& e) { return middleware::render::Reason(c, e); }

template <class Line>
struct SaveSteps {
  bool can_edit = false;
  std::string_view entity;
  std::uint64_t owner = 0;
  // The answer for a form whose checks fail.
  std::function<std::string(const lib::form::Form&)> invalid;
  // The stored line of an id, for its owner.
  std::function<base::Result<Line>(std::uint64_t)> read;
  std::function<base::Result<>(const lib::form::Form&, Line&)> map;
  std::function<base::Result<std::uint64_t>(const Line&)> save;
};

template <class Line>
void SaveLine(diverere::Context& c, lib::form::Form& form, const SaveSteps<Line>& s) {
  if (!s.can_edit) return Fail(c, kNotAllowed);
  auto values = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!values) return Fail(c, Shown(c, values.error()));
  if (auto parsed = form.ParseForm(*values); !parsed) return Fail(c, Shown(c, parsed.error()));
  if (!form.IsValid()) return Fail(c, s.invalid(form));
  auto id = ParseLineID(values->First("id"));
  if (!id) return Fail(c, id.error().Text());
  if (*id != 0) {
    auto stored = s.read(*id);
    if (!stored) return FailWith(c, stored.error());
    if (!OwnedBy(*stored, s.entity, s.owner)) return Fail(c, kNotAllowed);
  }
  Line line;
  line.SpecID = *id;
  // A number the line cannot hold exactly is refused rather than saved rounded.
  if (auto mapped = s.map(form, line); !mapped) return Fail(c, Shown(c, mapped.error()));
  auto saved = s.save(line);
  if (!saved) return FailWith(c, saved.error());
  middleware::render::JSON(c, Reply{.Error = "", .Result = *saved});
}

// The answer of a form with failing checks on the lot, proposal and plan-position pages.
inline std::string PlainInvalid(const lib::form::Form&) { return std::string(kInvalidForm); }

}  // namespace controller::procedure::specification::detail
