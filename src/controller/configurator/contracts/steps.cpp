// The seven wizard pages of a contract type. Each request runs a copy of the page's step bound
// to the type it loaded; a page that saves redirects to its own address with the type's
// scrambled id.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/contracts/contracts.h"
#include "controller/configurator/wizard/wizard.h"
#include "diverere/tools/tools.h"
#include "lib/contract/menu.h"
#include "lib/contract/states.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"

namespace controller::configurator::contracts {

namespace {

namespace render = middleware::render;
namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;
using lib::contract::DFS;
using lib::contract::Template;
using lib::contract::TemplateMeta;

// The longest texts page 1 stores, in characters.
constexpr std::size_t kMaxName = 500;
// Run passes this limit to wizard::Bounded for the second form element, the description.
constexpr std::size_t kMaxDescription = 5000;
constexpr std::size_t kMaxActionsType = 100;

// The pages' addresses: "<pages><scrambled id>/<key>/".
constexpr std::string_view kPages = "/configurator/contracts/edit/";

// A system field offered for mapping on page 6.
struct Uf {
  // Alias carries its source as a prefix: a field named "price" is "contract.price" when it comes
  // from the type's own form and "procedure.price" when it comes from the library.
  std::string Alias;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Uf;
    return record::Describe(TOLM_FIELD(Alias), TOLM_FIELD(Label));
  }
};

class Step : public wizard::Step<WizardStep, Template, Services> {
 public:
  using wizard::Step<WizardStep, Template, Services>::Step;

  // For pages that own no section. The scratch is emptied on every call and is no part of
  // template_, so whatever is written through it is not saved with the type. StepSection overrides
  // this to hand out a real section.
  DFS& FormSection() override {
    scratch_.clear();
    return scratch_;
  }
  std::string PT() const override { return render_; }
  const Template& Bound() const override { return template_; }

 protected:
  // Saves the bound type and redirects to this page of it; the error page on a failure.
  void SaveAndReturn(const lib::auth::User& user, diverere::Context& c) {
    // key_ closes the address: page "3" returns to "/configurator/contracts/edit/<scrambled
    // id>/3/".
    wizard::ReturnTo(c, s_->configurator->SaveContractTemplate(user, template_), s_->ids, kPages, key_);
  }

  DFS scratch_;
};

template <class D>
using Cloned = wizard::Cloned<D, Step>;

// Page 1: name, description and the action set.
class StepFirst final : public Cloned<StepFirst> {
 public:
  using Cloned::Cloned;

  // The order of the elements matters: Run reaches them by index, 0 for the name, 1 for the
  // description and 2 for the action set. The third one is filled in below by hand, so the count
  // passed to GeneralElements must stay at least 3.
  std::vector<element::Element> MakeForm(const lib::auth::User&) const override {
    auto out =
        wizard::GeneralElements(3, template_.Name, kNameRequired, "Описание типа договора", template_.Description);
    std::string sets;
    // The separator is skipped while the list is empty, so names "a" and "b" give "a, b" in the
    // label.
    for (const auto& [name, actions] : lib::contract::Actions()) sets += (sets.empty() ? "" : ", ") + name;
    out[2].Name = "actionsType";
    out[2].Label = fmt::format("Матрица переходов (один из {})", sets);
    out[2].Type = 2;
    out[2].Value = {template_.MetaInfo.ActionsType};
    return out;
  }

  // An empty result means the request is already answered, by a redirect or an error page; a
  // returned context is the data for showing the page. The other pages' Run methods follow the
  // same rule.
  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto [f, elements] = wizard::NewForm(template_.Name, user, s_->loader_hooks, MakeForm(user));
    if (c.Request.IsPost()) {
      const bool parsed = f.ParseForm(c.Request.HTTP);
      if (!parsed) elements[0]->Error = "Не удалось прочитать форму";
      // Parsing is tested first, so a form that could not be read is neither validated nor
      // measured. Template_ is changed only after every check has passed, which leaves the bound
      // type as loaded when a post is rejected.
      if (parsed && f.IsValid() &&
          wizard::Bounded({{elements[0], kMaxName}, {elements[1], kMaxDescription}, {elements[2], kMaxActionsType}})) {
        template_.Name = f.GetValue("name");
        template_.Description = f.GetValue("description");
        template_.MetaInfo.ActionsType = f.GetValue("actionsType");
        // Every save of this page discards the rights of all states.
        template_.MetaInfo.Rights = lib::contract::StateRights{};
        SaveAndReturn(user, c);
        return std::nullopt;
      }
    }
    // Reached on GET and by a rejected post; the latter shows the same form object again, with the
    // message set above if reading failed.
    return wizard::GeneralPage(template_, f);
  }
};

// Pages 2 to 5: the library fields placed in one section of the type.
class StepSection final : public Cloned<StepSection> {
 public:
  // One class serves four pages. The member pointer selects which section of the type is edited
  // and the area selects which library fields are offered, so the two must be changed together:
  // page 3 pairs PaymentsForm with "contract_payments".
  StepSection(std::string_view key, std::string_view title, std::shared_ptr<const Services> s,
              std::optional<DFS> TemplateMeta::*section, std::string_view area)
      : Cloned(key, title, "configurator/contracts/field_lib.html", std::move(s)), section_(section), area_(area) {}

  DFS& FormSection() override {
    auto& section = template_.MetaInfo.*section_;
    // A type may have no such section yet, and dereferencing an empty optional is undefined, so an
    // empty section is created first. The result refers into template_, so a caller's changes to
    // it go out when the type is saved; creating it here saves nothing by itself.
    if (!section) section.emplace();
    return *section;
  }

  // Only shows the page: there is no POST branch and nothing is saved here.
  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto library = s_->elements->GetFiledsByTags(user.OrganizationID, {"use_in_contract"}, {area_});
    if (!library) {
      render::Error(c, library.error());
      return std::nullopt;
    }
    auto& section = FormSection();
    auto offered = wizard::Offered(std::move(*library), section);
    auto groups = s_->configurator->GetFormGroups();
    if (!groups) {
      render::Error(c, groups.error());
      return std::nullopt;
    }
    // Group 0 is put ahead of the configured groups because a placed field's group number defaults
    // to 0, and the page needs an entry to show for it.
    std::vector<form::Group> shown{{.GroupID = 0, .Name = std::string(kNoGroup), .Order = 0}};
    shown.insert(shown.end(), groups->begin(), groups->end());
    return tmpl::Context{{"contractTitle", tmpl::Value(template_.Name)},
                         {"elementsList", tmpl::Value::From(std::move(offered))},
                         {"groups", tmpl::Value::From(std::move(shown))},
                         {"selectedElems", tmpl::Value::From(section)},
                         {"template", tmpl::Value::From(template_)}};
  }

 private:
  // Holds which member to use, not an address inside one type, so a copied step resolves it
  // against its own template_.
  std::optional<DFS> TemplateMeta::*section_;
  std::string area_;
};

// Page 6: the type's fields mapped to the fields of an export message schema.
class StepIntegration final : public Cloned<StepIntegration> {
 public:
  using Cloned::Cloned;

  // The stored map of the schema, which the page shows chosen; none for another schema.
  lib::contract::IMEIS Mapped(std::string_view name) const {
    if (name == lib::contract::kPortalSchema) return template_.MetaInfo.IntegrationMap;
    if (name == lib::contract::kOnecSchema) return template_.MetaInfo.OnecMap;
    return {};
  }

  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    // The integration service is optional. Its callable is tested before use, and an unset one
    // ends the request with an error page.
    if (!s_->integration.GetSchema) {
      render::Error(c, base::Error(base::Code::kUnavailable, "integration service is not served"));
      return std::nullopt;
    }
    std::string name = c.Request.Get("s");
    // A missing or empty "s" selects the portal schema. The chosen name decides which schema is
    // loaded, which stored map is shown and which map a post replaces.
    if (name.empty()) name = std::string(lib::contract::kPortalSchema);
    auto schema = s_->integration.GetSchema(user.OrganizationID, name);
    if (!schema) {
      render::Error(c, schema.error());
      return std::nullopt;
    }
    auto library = s_->elements->GetFiledsByTags(user.OrganizationID, {"use_in_procedure"});
    if (!library) {
      render::Error(c, library.error());
      return std::nullopt;
    }
    std::vector<Uf> card, procedure;
    std::map<std::string, std::string> known;
    // Only the main form of the type is offered, not the payment, shipment or closing document
    // sections. Both the form and the element of an entry may be absent, and such entries are
    // skipped.
    if (template_.MetaInfo.Form)
      for (const auto& [alias, entry] : *template_.MetaInfo.Form)
        if (entry.Element) card.push_back({"contract." + entry.Element->Name, entry.Element->Label});
    for (const auto& field : *library) procedure.push_back({"procedure." + field.Name, field.Label});
    // Labels by alias for both lists, built while the lists are still intact, since they are moved
    // into the page at the end. For a repeated alias emplace keeps the first label.
    for (const auto& list : {&card, &procedure})
      for (const auto& u : *list) known.emplace(u.Alias, u.Label);
    std::map<std::string, SchemaItem> fields;
    // If the answer has no entry under the requested name, fields stays empty: the page lists no
    // schema fields and a post has all of its values filtered out.
    if (auto entry = schema->Schema.find(name); entry != schema->Schema.end()) fields = entry->second.Schema;

    if (c.Request.IsPost()) {
      // A post that cannot be parsed saves nothing and falls through to the page with the stored
      // map.
      if (auto posted = lib::vezede::ParseRequest(c.Request.HTTP)) {
        // A schema the type keeps no map for changes nothing.
        if (name == lib::contract::kPortalSchema || name == lib::contract::kOnecSchema) {
          std::map<std::string, std::vector<std::string>> values;
          // Inputs the schema does not name are dropped. A field posted several times collects all
          // its values: "a=x" and "a=y" become values["a"] = {x, y}.
          for (const auto& [field, value] : posted->body.Items())
            if (fields.contains(field)) values[field].push_back(value);
          template_.SetIntegrationMap(name, values, known);
          SaveAndReturn(user, c);
        } else {
          diverere::tools::Redirect(c, wizard::PagePath(s_->ids, kPages, template_.TemplateID, key_), 302);
        }
        return std::nullopt;
      }
    }
    return tmpl::Context{{"contractTitle", tmpl::Value(template_.Name)},
                         {"usedFieldsC", tmpl::Value::From(std::move(card))},
                         {"usedFieldsP", tmpl::Value::From(std::move(procedure))},
                         {"schema", tmpl::Value::From(std::move(fields))},
                         {"template", tmpl::Value::From(template_)},
                         {"sn", tmpl::Value(name)},
                         {"mapped", tmpl::Value::From(Mapped(name))}};
  }
};

// Page 7: the rights keys of one state, "<role id>.<right alias>".
class StepRights final : public Cloned<StepRights> {
 public:
  using Cloned::Cloned;

  // The roles are loaded before the request is parsed because the parsing limit depends on their
  // number. With 200 roles and 30 rights it is 200 * 30 + 16 = 6016 values; with 10 roles the
  // product is small and 4096 applies.
  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto roles = s_->configurator->RolesAll(user.OrganizationID);
    if (!roles) {
      render::Error(c, roles.error());
      return std::nullopt;
    }
    const auto rights = lib::contract::Rights();
    // Every box of every role may be ticked at once.
    const lib::vezede::Limits limits{.max_values =
                                         std::max<std::size_t>(4096, roles->Roles.size() * rights.size() + 16)};
    auto values = lib::vezede::ParseRequest(c.Request.HTTP, limits);
    if (!values) {
      render::Error(c, values.error());
      return std::nullopt;
    }
    auto state =
        wizard::PostedState(c, *values, lib::contract::kStateInitial, lib::contract::ContractStates(), kUnknownState);
    if (!state) return std::nullopt;
    // A reference into template_, not a copy: the assignment to list below is what changes the
    // type that gets saved. Only the keys of the chosen state are touched.
    auto& list = wizard::StateKeys(template_.MetaInfo.Rights, *state);

    if (!c.Request.IsPost())
      return wizard::RightsPage(template_, roles->Roles, rights, lib::contract::ContractStatesSorted(), *state, list);

    wizard::RightKeys keys(roles->Roles, rights);
    // A ticked box is recognised by its input name; the value is ignored. The kept keys then
    // replace the old list whole, so a right whose box was not posted is gone, and a post without
    // boxes leaves the state with none.
    for (const auto& [name, value] : values->body.Items()) keys.Take(name);
    list = std::move(keys).Kept();
    SaveAndReturn(user, c);
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<WizardStep> NewFirst(std::shared_ptr<const Services> s) {
  return std::make_unique<StepFirst>("1", "Общая информация", "configurator/contracts/general.html", std::move(s));
}

std::unique_ptr<WizardStep> NewFields(std::shared_ptr<const Services> s) {
  return std::make_unique<StepSection>("2", "Настройки полей данных", std::move(s), &TemplateMeta::Form, "contract");
}

std::unique_ptr<WizardStep> NewPaymentsFields(std::shared_ptr<const Services> s) {
  return std::make_unique<StepSection>("3", "Поля графика платежей", std::move(s), &TemplateMeta::PaymentsForm,
                                       "contract_payments");
}

std::unique_ptr<WizardStep> NewShipmentsFields(std::shared_ptr<const Services> s) {
  return std::make_unique<StepSection>("4", "Поля графика поставок", std::move(s), &TemplateMeta::ShipmentsForm,
                                       "contract_shipments");
}

std::unique_ptr<WizardStep> NewClDocsFields(std::shared_ptr<const Services> s) {
  return std::make_unique<StepSection>("5", "Поля закрывающих документов", std::move(s), &TemplateMeta::ClDocsForm,
                                       "contract_fulfilment");
}

std::unique_ptr<WizardStep> NewIntegration(std::shared_ptr<const Services> s) {
  return std::make_unique<StepIntegration>("6", "Интеграция с ЕИС", "configurator/contracts/eis_map.html",
                                           std::move(s));
}

std::unique_ptr<WizardStep> NewRights(std::shared_ptr<const Services> s) {
  return std::make_unique<StepRights>("7", "Права", "configurator/contracts/item_rights.html", std::move(s));
}

// The map key must equal the key given to the step's constructor, because a saving page redirects
// to an address built from its own key. All steps share one Services object.
std::shared_ptr<const Steps> NewSteps(std::shared_ptr<const Services> s) {
  auto steps = std::make_shared<Steps>();
  steps->emplace("1", NewFirst(s));
  steps->emplace("2", NewFields(s));
  steps->emplace("3", NewPaymentsFields(s));
  steps->emplace("4", NewShipmentsFields(s));
  steps->emplace("5", NewClDocsFields(s));
  steps->emplace("6", NewIntegration(s));
  steps->emplace("7", NewRights(s));
  // Handed out as pointer to const, since the set is shared and a request binds its type to a copy
  // of a step.
  return steps;
}

}  // namespace controller::configurator::contracts
