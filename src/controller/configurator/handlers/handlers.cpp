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
  ServeTo(c, form, [&]() -> base::Result<std::string> {
    if (auto saved = save(); !saved) return std::unexpected(saved.error());
    return std::string();
  });
}

void ServeTo(diverere::Context& c, lib::jvezede::JVezede& form, const std::function<base::Result<std::string>()>& save,
             const std::function<checks::Messages()>& check) {
  if (!c.Request.IsPost()) return middleware::render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
    auto reply = form.Form();
    if (checks::MarkInputs(reply, checks::NulInputs(c.Request.HTTP), checks::kNulMessage))
      return middleware::render::JSON(c, reply);
    return Fail(c, kParseFailed, parsed.error());
  }
  if (!form.IsValid()) return middleware::render::JSON(c, form.Form());
  if (check) {
    if (auto messages = check(); !messages.empty()) {
      auto reply = form.Form();
      checks::SetMessages(reply, form, messages);
      return middleware::render::JSON(c, reply);
    }
  }
  auto next = save();
  if (!next) return Fail(c, kSaveFailed, next.error());
  middleware::render::JSON(c, lib::jvezede::Redirect(std::move(*next)));
}

}  // namespace controller::configurator::handlers
