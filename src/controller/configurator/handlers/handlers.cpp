#include "controller/configurator/handlers/handlers.h"

#include <string>

#include "controller/configurator/checks/checks.h"
#include "middleware/render/render.h"

namespace controller::configurator::handlers {

void Fail(diverere::Context& c, std::string_view message, const base::Error& e) {
  middleware::render::JSON(
      c, lib::jvezede::ErrorReply{.Error = std::string(message), .Debug = middleware::render::Public(c, e).Text()});
}

void Serve(diverere::Context& c, lib::jvezede::JVezede& form, const std::function<base::Result<>()>& save) {
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
    auto reply = form.Form();
    if (checks::MarkInputs(reply, checks::NulInputs(c.Request.HTTP), checks::kNulMessage))
      return middleware::render::JSON(c, reply);
    return Fail(c, kParseFailed, parsed.error());
  }
  if (!form.IsValid()) return middleware::render::JSON(c, form.Form());
  if (auto saved = save(); !saved) return Fail(c, kSaveFailed, saved.error());
  middleware::render::JSON(c, lib::jvezede::Redirect(""));
}

}  // namespace controller::configurator::handlers
