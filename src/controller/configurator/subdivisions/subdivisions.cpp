#include "controller/configurator/subdivisions/subdivisions.h"

#include <string>
#include <utility>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/subdivisions/pages.h"
#include "lib/static/static.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::configurator::subdivisions {

namespace detail {

std::uint64_t Pages::ID(const diverere::Context& c, std::string_view param) const {
  return ids.DecryptURLUint(c.Request.Param(param)).value_or(0);
}

lib::vezede::ValidatorPtr NotEmpty() { return lib::vezede::NotEmpty(std::string(kEmptyField)); }

lib::vezede::ValidatorPtr AtMostBytes(std::size_t max) {
  return std::make_shared<const MaxBytes>("Не более " + std::to_string(max), max);
}

void Fail(diverere::Context& c, std::string_view message, const base::Error& e) {
  middleware::render::JSON(
      c, lib::jvezede::ErrorReply{
             .Success = false, .Error = std::string(message), .Debug = middleware::render::Public(c, e).Text()});
}

void Serve(diverere::Context& c, lib::jvezede::JVezede& form, const Cycle& cycle,
           const std::function<base::Result<>()>& save, const std::function<void(lib::jvezede::Form&)>& shape) {
  auto answer_form = [&] {
    auto reply = form.Form();
    if (shape) shape(reply);
    middleware::render::JSON(c, reply);
  };
  if (!c.Request.IsPost()) return answer_form();
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
    // A value holding U+0000 stops the reader: its field gets the message.
    if (const auto nul = checks::NulInputs(c.Request.HTTP); !nul.empty()) {
      auto reply = form.Form();
      if (shape) shape(reply);
      if (checks::MarkInputs(reply, nul, checks::kNulMessage)) return middleware::render::JSON(c, reply);
    }
    if (cycle.form_on_parse_failure) return answer_form();
    return Fail(c, kParseFailed, parsed.error());
  }
  if (!form.IsValid()) return answer_form();
  if (auto saved = save(); !saved) return Fail(c, kSaveFailed, saved.error());
  middleware::render::JSON(c, lib::jvezede::Redirect(cycle.redirect));
}

namespace {

std::vector<lib::jvezede::OptionsGroup> Groups(const std::vector<lib::static_::Group>& groups) {
  std::vector<lib::jvezede::OptionsGroup> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    lib::jvezede::OptionsGroup group{.Name = g.Name, .Options = {}};
    for (const auto& item : g.Items) group.Options.push_back({.Name = item.Name, .Value = item.ID});
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace

std::vector<lib::jvezede::OptionsGroup> LegalFormGroups() { return Groups(lib::static_::LegalForms()); }
std::vector<lib::jvezede::OptionsGroup> OwnershipGroups() { return Groups(lib::static_::ConfigurationsProperty()); }

std::vector<lib::jvezede::Options> BusinessOptions() {
  return {{.Name = "Малый бизнес", .Value = 1},
          {.Name = "Средний бизнес", .Value = 2},
          {.Name = "Не субъект МСП", .Value = 3}};
}

std::string UserLabel(std::string_view first, std::string_view middle, std::string_view last) {
  std::string out(first);
  out += ' ';
  out += middle;
  out += ' ';
  out += last;
  return out;
}

}  // namespace detail

namespace {

class Unavailable final : public Catalogs {
 public:
  base::Result<std::vector<PurchaseMethod>> PurchaseMethods(const BridgeParty&) const override { return Down(); }
  base::Result<std::vector<ProtocolType>> ProtocolTypes(const BridgeParty&) const override { return Down(); }
  base::Result<std::vector<CatalogRow>> ContractDocumentTypes(const BridgeParty&) const override { return Down(); }
  base::Result<std::vector<CatalogRow>> SBPurchaseGroups(const BridgeParty&) const override { return Down(); }
  base::Result<> UpdatePurchaseMethodsClassifier(std::uint64_t, std::uint64_t,
                                                 const std::vector<PurchaseMethod>&) const override {
    return Down();
  }
  base::Result<> UpdateProtocolTypesClassifier(std::uint64_t, std::uint64_t,
                                               const std::vector<ProtocolType>&) const override {
    return Down();
  }
  base::Result<> UpdateContractDocumentTypes(std::uint64_t, std::uint64_t,
                                             const std::vector<CatalogRow>&) const override {
    return Down();
  }
  base::Result<> UpdatesbPurchaseGroups(std::uint64_t, std::uint64_t, const std::vector<CatalogRow>&) const override {
    return Down();
  }

 private:
  static std::unexpected<base::Error> Down() {
    return base::Fail(base::Code::kUnavailable, "the integration service is not available");
  }
};

}  // namespace

std::shared_ptr<const Catalogs> UnavailableCatalogs() { return std::make_shared<const Unavailable>(); }

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, std::shared_ptr<const Catalogs> catalogs) {
  using detail::Handler;
  using diverere::Methods;
  lib::vezede::Binder binder = deps.binder;
  detail::passport::RegisterMappers(binder);
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{.units = deps.clients.subdivisions,
                                                                   .passport = deps.clients.passport,
                                                                   .users = deps.clients.users,
                                                                   .catalogs = std::move(catalogs),
                                                                   .ids = deps.ids,
                                                                   .binder = std::move(binder)});
  auto bind = [pages](Handler fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
  const std::string edit(kEditRight);
  auto page = [&](std::string pattern, Handler fn, std::string_view right = kEditRight) {
    return middleware::authentication::Page(Methods::kGet, std::move(pattern), std::string(right), bind(fn));
  };
  auto form = [&](std::string pattern, Handler fn) {
    return middleware::authentication::JSON(Methods::kForm, std::move(pattern), edit, bind(fn));
  };
  namespace tree = detail::tree;
  namespace types = detail::types;
  namespace passport = detail::passport;
  namespace users = detail::users;

  return {
      page("/configurator/subdivisions/", tree::Index),
      page("/configurator/subdivisions/child/:SubdivisionID/", tree::Child),
      form("/configurator/subdivisions/add/", tree::Add),
      form("/configurator/subdivisions/edit/:SubdivisionID/", tree::Edit),
      form("/configurator/subdivisions/edit-head/", tree::EditHead),
      page("/configurator/subdivisions/delete/:SubdivisionID/", tree::Delete).OneClick(),
      form("/configurator/subdivisions/edit-banking-info/:SubdivisionID/", passport::BankingInfo),
      form("/configurator/subdivisions/edit-codes/:SubdivisionID/", passport::Codes),
      form("/configurator/subdivisions/edit-adresses/:SubdivisionID/", passport::Addresses),
      form("/configurator/subdivisions/edit-phones/:SubdivisionID/", passport::Phones),
      form("/configurator/subdivisions/phone/add/:SubdivisionID/", passport::AddPhone),
      page("/configurator/subdivisions/phone/delete/:PhoneID/:SubdivisionID/", passport::DeletePhone).OneClick(),
      page("/configurator/subdivisions/types/", types::Index),
      form("/configurator/subdivisions/types/add/", types::Add),
      form("/configurator/subdivisions/types/delete/:TypeID/", types::Delete).OneClick(),
      form("/configurator/subdivisions/types/edit/:TypeID/", types::Edit),
      page("/configurator/subdivisions/users/:SubdivisionID/", users::List),
      page("/configurator/subdivisions/users/:SubdivisionID/page/:page/", users::List),
      middleware::authentication::SignedIn(Methods::kGet, "/configurator/subdivisions/element-options/",
                                           bind(users::ElementOptions)),
      page("/configurator/subdivisions/eis_classifiers/:SubdivisionID/", users::UpdateClassifiers, kIntegrationRight)
          .OneClick(),
  };
}

}  // namespace controller::configurator::subdivisions
