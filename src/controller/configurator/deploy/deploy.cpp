/*
 * Serves the deploy page and the configuration download. Routes builds one shared, constant Pages
 * whose exporter exists only with a database pool, and each handler borrows it. A request passes
 * the route's right first and then the administrator check inside the handler.
 */
#include "controller/configurator/deploy/deploy.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/configurator/deploy/deploy.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::configurator::deploy {

namespace {

namespace render = middleware::render;
using diverere::Methods;

struct Pages {
  std::optional<components::configurator::deploy::Export> exporter;
};

// On false the error page is already written, so a caller must return at once.
bool Admitted(diverere::Context& c, const lib::auth::User& user) {
  if (user.IsAdmin) return true;
  render::Error(c, base::Error(base::Code::kForbidden, std::string(base::kForbidden)));
  return false;
}

void Index(diverere::Context& c, const lib::auth::User& user, const Pages&) {
  if (!Admitted(c, user)) return;
  render::HTML(c, "configurator/deploy/index.html", {{"u", tmpl::Value::From(user)}});
}

void GetConf(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!Admitted(c, user)) return;
  // Without a pool the index page still works; only the download answers that it is unavailable.
  if (!p.exporter) return render::Error(c, base::Error(base::Code::kUnavailable, "database is not set"));
  auto archive = p.exporter->GetConf(user.OrganizationID);
  // The whole archive is in memory before any download header is set, so a failed export can still
  // be answered as an error page, and the length is known.
  if (!archive) return render::Error(c, archive.error());
  http::Headers& h = c.Header();
  h.Set("Content-Type", "application/zip");
  h.Set("Content-Disposition", "attachment; filename=\"" + std::string(kArchiveName) + "\"");
  h.Set("Content-Length", std::to_string(archive->size()));
  h.Set("Cache-Control", "no-cache, no-store, must-revalidate");
  c.Write(*archive);
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  auto pages = std::make_shared<const Pages>(Pages{
      .exporter = deps.pool ? std::optional<components::configurator::deploy::Export>(
                                  components::configurator::deploy::Export(*deps.pool, deps.settings.export_max_size))
                            : std::nullopt});
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  // The lambda holds a share of pages, which keeps it alive as long as the route.
  auto page = [&](Methods m, std::string pattern, Fn fn) {
    return middleware::authentication::Page(
        m, std::move(pattern), std::string(kRight),
        [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); });
  };
  return {page(Methods::kForm, "/configurator/deploy/", Index),
          page(Methods::kGet, "/configurator/deploy/get/", GetConf)};
}

}  // namespace controller::configurator::deploy
