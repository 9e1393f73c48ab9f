/*
 * Serves the contract-type designer's list, edit, add and push pages and adds the three field
 * dialog routes to them. Routes builds one Pages object at start-up, which these handlers share
 * through a shared_ptr and only read. A request names its type by a scrambled id and its wizard
 * page by key; Edit and Add hand a Template to the wizard, which runs the chosen step on it. Push
 * updates the contracts first and then answers with the list.
 */
#include "controller/configurator/contracts/contracts.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/contracts/field_lib.h"
#include "lib/contract/template.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "services/contract/client.h"

namespace controller::configurator::contracts {

namespace {

namespace render = middleware::render;

struct Pages {
  std::shared_ptr<const Services> services;
  std::shared_ptr<const Steps> steps;
  std::shared_ptr<const services::contract::Client> contracts;
  tmpl::Value wizard;

  // An id that does not unscramble gives 0 instead of an error; callers pass it on to the service
  // and answer with the error that comes back.
  std::uint64_t TypeID(const diverere::Context& c) const {
    return services->ids.DecryptURLUint(c.Request.Param("tmplId")).value_or(0);
  }
};

void RunStep(diverere::Context& c, const lib::auth::User& user, const Pages& p, const WizardStep& shared,
             std::string_view key, lib::contract::Template t) {
  wizard::RunStep(c, user, p.wizard, shared, key, std::move(t), &WizardStep::PT);
}

void List(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto types = p.services->configurator->ListContractTemplates(user.OrganizationID);
  if (!types) return render::Error(c, types.error());
  std::vector<ListItem> items;
  items.reserve(types->size());
  // The layout is written as a sample time, so 5 March 2024 at 9:07 shows as 05.03.2024 09:07.
  for (const auto& t : *types) items.push_back({t.Id, t.Name, t.Date_update.Format("02.01.2006 15:04")});
  render::HTML(c, "configurator/contracts/index.html", {{"items", tmpl::Value::From(std::move(items))}});
}

void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string key = c.Request.Param("page");
  const auto step = p.steps->find(key);
  // An unknown page key ends in a 404 before the service is asked for the type.
  if (step == p.steps->end()) return wizard::Stop(c, 404, kTabMissing);
  auto t = p.services->configurator->ContractTemplate(user, p.TypeID(c));
  if (!t) return render::Error(c, t.error());
  RunStep(c, user, p, *step->second, key, std::move(*t));
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  lib::contract::Template t;
  t.Name = std::string(kNewName);
  // These sections are optionals that start out unset; giving each an empty value means the first
  // step receives a type in which all four are present.
  auto& meta = t.MetaInfo;
  meta.Form.emplace();
  meta.PaymentsForm.emplace();
  meta.ShipmentsForm.emplace();
  meta.ClDocsForm.emplace();
  RunStep(c, user, p, *p.steps->at("1"), "1", std::move(t));
}

void Push(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (auto pushed = p.contracts->UpdateContractForms(p.TypeID(c), user); !pushed)
    return render::Error(c, pushed.error());
  List(c, user, p);
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Integration integration) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto services = std::make_shared<const Services>(Services{.configurator = deps.clients.configurator,
                                                            .elements = deps.clients.elements,
                                                            .loader_hooks = deps.loader_hooks,
                                                            .ids = deps.ids,
                                                            .integration = std::move(integration)});
  auto steps = NewSteps(services);
  std::vector<Tab> tabs;
  // The map sorts keys as text, which gives the page order for "1" to "7"; a key "10" would come
  // before "2".
  for (const auto& [key, step] : *steps) tabs.push_back({key, std::string(step->Title())});
  auto pages = std::make_shared<const Pages>(Pages{.services = services,
                                                   .steps = steps,
                                                   .contracts = deps.clients.contract,
                                                   .wizard = tmpl::Value::From(std::move(tabs))});
  // Each route's lambda holds its own copy of the pages pointer, which keeps the services and
  // steps alive after Routes returns.
  auto page = [&](Methods m, std::string pattern, Fn fn) {
    return middleware::authentication::Page(
        m, std::move(pattern), std::string(kRight),
        [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); });
  };
  // The rows are moved out by index below, so at least three must come back, in a fixed order.
  // Passing the same step table makes the dialogs edit the sections the wizard pages edit.
  auto fields = field_lib::ContractRows(deps, steps);
  return {
      page(Methods::kGet, "/configurator/contracts/", List),
      page(Methods::kForm, "/configurator/contracts/edit/:tmplId/:page/", Edit),
      page(Methods::kForm, "/configurator/contracts/add/", Add),
      std::move(fields[0]),
      std::move(fields[1]),
      std::move(fields[2]),
      // Rewrites every contract of the type.
      page(Methods::kGet, "/configurator/contracts/update_form_by_template/:tmplId/", Push).OneClick(),
  };
}

}  // namespace controller::configurator::contracts
