// The page flow every report form shares: the form is parsed on POST, an unreadable form ends
// the request with the error page, a valid one runs the report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diverere/context.h"
#include "diverere/tools/tools.h"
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

// The rows as a streamed download; a client that leaves half-way gets a cut answer.
inline void SendCsv(diverere::Context& c, const std::vector<std::vector<std::string>>& rows,
                    std::string_view file_name) {
  diverere::tools::CsvStream out(c, file_name);
  if (auto sent = out.Rows(rows); !sent) return;
  (void)out.Finish();
}

}  // namespace controller::reports
