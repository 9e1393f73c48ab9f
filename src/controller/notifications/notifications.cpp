#include "controller/notifications/notifications.h"

#include <map>
#include <string>

#include "diverere/render/render.h"
#include "middleware/authentication/authentication.h"

namespace controller::notifications {

std::vector<diverere::Route> Routes(const middleware::deps::Deps&) {
  auto handler = [](diverere::Context& c, const lib::auth::User&) {
    // The framework's writer alone: this answer carries no no-cache headers.
    const std::map<std::string, std::string> answer{{"a", "A"}, {"b", "B"}};
    (void)diverere::render::JSON(c.Writer(), answer);
  };
  return {middleware::authentication::SignedIn(diverere::Methods::kGet, "/notifications/", handler)};
}

}  // namespace controller::notifications
