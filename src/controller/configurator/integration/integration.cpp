#include "controller/configurator/integration/integration.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/text.h"
#include "diverere/tools/tools.h"
#include "lib/vezede/form.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/tmpl/value.h"

namespace controller::configurator::integration {

namespace {

namespace render = middleware::render;
using diverere::Methods;

const base::Error& Unserved() {
  static const base::Error e(base::Code::kUnavailable, "integration service is not served");
  return e;
}

// The posted text of the field, spaces removed, must read as an unsigned whole number the
// column can hold; an empty one does not.
class NumberText final : public lib::vezede::Validator {
 public:
  NumberText(std::string message, std::shared_ptr<const lib::vezede::Form> form)
      : message_(std::move(message)), form_(std::move(form)) {}

  bool IsValid(const lib::vezede::Field& f) const override {
    if (!form_) return true;
    std::string digits;
    for (char ch : form_->BodyFirst(f.HashName))
      if (ch != ' ') digits.push_back(ch);
    if (digits.empty() || digits.size() > 19) return false;
    std::uint64_t v = 0;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  std::string Error() const override { return message_; }

 private:
  std::string message_;
  std::shared_ptr<const lib::vezede::Form> form_;
};

// The id text as it came, with anything that is not plainly safe in a path percent-encoded.
std::string PathSegment(std::string_view raw) { return helper::PercentEncode(raw, "="); }

struct Pages {
  std::optional<components::gpz::Eis> eis;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  Handles handles;
};

void Settings(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.eis) return render::Error(c, base::Error(base::Code::kUnavailable, "database is not set"));
  const std::string raw = c.Request.Param("GpzID");
  // An id that does not decode is plan 0: the form opens empty and stores nothing.
  const std::uint64_t plan = p.ids.DecryptURLUint(raw).value_or(0);
  auto conf = p.eis->GetEisConf(plan);
  if (!conf) return render::Error(c, conf.error());
  if (conf->OrganizationID != 0 && conf->OrganizationID != user.OrganizationID)
    return render::Error(c, base::Error(base::Code::kForbidden, std::string(base::kForbidden)));
  auto form = lib::vezede::New(*conf, p.binder, user.SessionID, "db");
  // Shown, never taken from the post.
  form.ExcludeNames({"use_in_eis", "organization_id"});
  std::shared_ptr<const lib::vezede::Form> posted;
  if (c.Request.IsPost()) {
    auto parsed = lib::vezede::ParseRequest(c.Request.HTTP);
    if (parsed) posted = std::make_shared<const lib::vezede::Form>(std::move(*parsed));
  }
  const auto not_empty = lib::vezede::NotEmpty(std::string(kNotEmpty));
  form.SetValidators({{"title", {not_empty}},
                      {"plan_type", {not_empty}},
                      {"begin_at", {not_empty}},
                      {"end_at", {not_empty}},
                      {"eis_ord_number", {std::make_shared<NumberText>(std::string(kNotNumber), posted)}}});
  if (posted && form.ParseForm(*posted) && form.IsValid()) {
    if (auto saved = p.eis->UpdateEisConf(plan, user.OrganizationID, *conf); !saved)
      return render::Error(c, saved.error());
    return diverere::tools::Redirect(c, "/configurator/integration/gpz/" + PathSegment(raw) + "/", 302);
  }
  render::HTML(c, "configurator/integration/gpz.html",
               {{"fields", tmpl::Value::Ref(form.Fields())}, {"gpzId", tmpl::Value(plan)}});
}

void List(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.handles.GetOrganizationSchemas) return render::Error(c, Unserved());
  auto schemas = p.handles.GetOrganizationSchemas(user.OrganizationID);
  if (!schemas) return render::Error(c, schemas.error());
  render::HTML(c, "configurator/integration/schemas.html", {{"schemas", tmpl::Value::From(std::move(*schemas))}});
}

void Fetch(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.handles.FetchSchema || !p.handles.StoreSchemas) return render::Error(c, Unserved());
  if (!p.subdivisions) return render::Error(c, base::Error(base::Code::kUnavailable, "subdivisions client is not set"));
  auto token = p.subdivisions->GetSubdivisionToken(user.OrganizationID, user.OrganizationID);
  if (!token) return render::Error(c, token.error());
  auto fetched = FetchSchemas(p.handles, user.OrganizationID, *token);
  if (!fetched) return render::Error(c, fetched.error());
  if (auto stored = p.handles.StoreSchemas(*fetched, user.OrganizationID); !stored)
    return render::Error(c, stored.error());
  diverere::tools::Redirect(c, "/configurator/integration/schemas/", 302);
}

void Index(diverere::Context& c, const lib::auth::User&, const Pages&) {
  render::HTML(c, "configurator/integration/index.html");
}

}  // namespace

const std::vector<std::string>& SchemaNames() {
  static const std::vector<std::string> names{"PurchasePlanRequest",
                                              "PurchaseRequest",
                                              "ProtocolRequest",
                                              "ContractRequest",
                                              "PurchaseContractRequest",
                                              "ContractCancellationRequest",
                                              "ContractPerformanceRequest",
                                              "SBPurchase",
                                              "SBGenericProtocol",
                                              "SBPurchaseSO"};
  return names;
}

base::Result<Fetched> FetchSchemas(const Handles& h, std::uint64_t organization_id, std::string_view token) {
  if (!h.FetchSchema) return std::unexpected(Unserved());
  Fetched out;
  for (const auto& name : SchemaNames()) {
    auto schema = h.FetchSchema(organization_id, token, name);
    if (!schema) {
      std::string text = schema.error().Text();
      // A peer may echo the request back; the token is a secret.
      for (auto at = token.empty() ? std::string::npos : text.find(token); at != std::string::npos;
           at = text.find(token, at))
        text.replace(at, token.size(), "***");
      logger::Printf("integration: schema {} not fetched: {}", name, text);
      return base::Fail(schema.error().code(), text);
    }
    out.emplace(name, std::move(*schema));
  }
  return out;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Handles handles) {
  auto pages = std::make_shared<const Pages>(
      Pages{.eis = deps.pool ? std::optional<components::gpz::Eis>(components::gpz::Eis(*deps.pool)) : std::nullopt,
            .subdivisions = deps.clients.subdivisions,
            .ids = deps.ids,
            .binder = deps.binder,
            .handles = std::move(handles)});
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto page = [&](Methods m, std::string pattern, Fn fn) {
    return middleware::authentication::Page(
        m, std::move(pattern), std::string(kRight),
        [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); });
  };
  return {
      page(Methods::kForm, "/configurator/integration/gpz/:GpzID/", Settings),
      page(Methods::kGet, "/configurator/integration/schemas/", List),
      page(Methods::kGet, "/configurator/integration/", Index),
      // Replaces the organisation's current schemas.
      page(Methods::kGet, "/configurator/integration/schemas/fetch/", Fetch).OneClick(),
  };
}

}  // namespace controller::configurator::integration
