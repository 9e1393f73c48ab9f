// The page flow every report form shares: the form is parsed on POST, an unreadable form ends
// the request with the error page, a valid one runs the report.
#pragma once

#include <string_view>

#include "diverere/context.h"
#include "lib/vezede/vezede.h"
#include "middleware/render/render.h"

namespace controller::reports {

inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";

// On a valid POST runs the report and answers true; false leaves the form page to the caller.
template <class Run>
bool Posted(diverere::Context& c, lib::vezede::Vezede& f, Run&& run) {
  if (!c.Request.IsPost()) return false;
  if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed) {
    middleware::render::Error(c, parsed.error());
    return true;
  }
  if (!f.IsValid()) return false;
  run();
  return true;
}

}  // namespace controller::reports
