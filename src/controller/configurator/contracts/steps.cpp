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
constexpr std::size_t kMaxDescription = 5000;
constexpr std::size_t kMaxActionsType = 100;

// A system field offered for mapping on page 6.
struct Uf {
  std::string Alias;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Alias", &Uf::Alias), record::F("Label", &Uf::Label));
  }
};

std::size_t Chars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::string PagePath(const lib::crypto::url::Scrambler& ids, std::uint64_t id, std::string_view key) {
  return fmt::format("/configurator/contracts/edit/{}/{}/", ids.EncryptURLUint(id), key);
}

class Step : public WizardStep {
 public:
  Step(std::string_view key, std::string_view title, std::string_view render, std::shared_ptr<const Services> s)
      : key_(key), title_(title), render_(render), s_(std::move(s)) {}

  DFS& FormSection() override {
    scratch_.clear();
    return scratch_;
  }
  std::vector<element::Element> MakeForm(const lib::auth::User&) const override { return {}; }
  std::string PT() const override { return render_; }
  void SetTemplate(Template t) override { template_ = std::move(t); }
  const Template& Bound() const override { return template_; }
  std::string_view Title() const override { return title_; }

 protected:
  // Saves the bound type and redirects to this page of it; the error page on a failure.
  void SaveAndReturn(const lib::auth::User& user, diverere::Context& c) {
    auto saved = s_->configurator->SaveContractTemplate(user, template_);
    if (!saved) return render::Error(c, saved.error());
    diverere::tools::Redirect(c, PagePath(s_->ids, *saved, key_), 302);
  }

  std::string key_;
  std::string title_;
  std::string render_;
  std::shared_ptr<const Services> s_;
  Template template_;
  DFS scratch_;
};

template <class D>
class Cloned : public Step {
 public:
  using Step::Step;
  std::unique_ptr<WizardStep> Clone() const override { return std::make_unique<D>(static_cast<const D&>(*this)); }
};

// Page 1: name, description and the action set.
class StepFirst final : public Cloned<StepFirst> {
 public:
  using Cloned::Cloned;

  std::vector<element::Element> MakeForm(const lib::auth::User&) const override {
    std::vector<element::Element> out(3);
    out[0].Name = "name";
    out[0].Label = "Наименование";
    out[0].Type = 2;
    out[0].Value = {template_.Name};
    element::VBox required;
    required.Type = 1;
    required.Context.Set("message", std::string(kNameRequired));
    out[0].VBoxes = {required};
    out[1].Name = "description";
    out[1].Label = "Описание типа договора";
    out[1].Type = 3;
    out[1].Value = {template_.Description};
    std::string sets;
    for (const auto& [name, actions] : lib::contract::Actions()) sets += (sets.empty() ? "" : ", ") + name;
    out[2].Name = "actionsType";
    out[2].Label = fmt::format("Матрица переходов (один из {})", sets);
    out[2].Type = 2;
    out[2].Value = {template_.MetaInfo.ActionsType};
    return out;
  }

  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto f = form::New(template_.Name, user.SessionID, s_->loader_hooks);
    form::ElementList elements;
    for (auto& e : MakeForm(user)) elements.push_back(std::make_shared<element::Element>(std::move(e)));
    f.Fields(elements);
    if (c.Request.IsPost()) {
      const bool parsed = f.ParseForm(c.Request.HTTP);
      if (!parsed) elements[0]->Error = "Не удалось прочитать форму";
      if (parsed && f.IsValid() && Bounded(elements)) {
        template_.Name = f.GetValue("name");
        template_.Description = f.GetValue("description");
        template_.MetaInfo.ActionsType = f.GetValue("actionsType");
        // Every save of this page discards the rights of all states.
        template_.MetaInfo.Rights = lib::contract::StateRights{};
        SaveAndReturn(user, c);
        return std::nullopt;
      }
    }
    return tmpl::Context{{"contractTitle", tmpl::Value(template_.Name)},
                         {"form", tmpl::Value::From(f.Context())},
                         {"template", tmpl::Value::From(template_)}};
  }

 private:
  // Texts past their bound get a message; true when every one fits.
  static bool Bounded(const form::ElementList& elements) {
    bool ok = true;
    for (const auto& [e, max] : {std::pair{elements[0], kMaxName}, std::pair{elements[1], kMaxDescription},
                                 std::pair{elements[2], kMaxActionsType}}) {
      if (Chars(e->GetValue()) <= max) continue;
      e->Error = fmt::format("Не более {} символов", max);
      ok = false;
    }
    return ok;
  }
};

// Pages 2 to 5: the library fields placed in one section of the type.
class StepSection final : public Cloned<StepSection> {
 public:
  StepSection(std::string_view key, std::string_view title, std::shared_ptr<const Services> s,
              std::optional<DFS> TemplateMeta::*section, std::string_view area)
      : Cloned(key, title, "configurator/contracts/field_lib.html", std::move(s)), section_(section), area_(area) {}

  DFS& FormSection() override {
    auto& section = template_.MetaInfo.*section_;
    if (!section) section.emplace();
    return *section;
  }

  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto library = s_->elements->GetFiledsByTags(user.OrganizationID, {"use_in_contract"}, {area_});
    if (!library) {
      render::Error(c, library.error());
      return std::nullopt;
    }
    auto& section = FormSection();
    std::vector<bool> placed(library->size(), false);
    for (auto& [alias, entry] : section) {
      if (!entry.Element) continue;
      for (std::size_t i = 0; i < library->size(); ++i) {
        if ((*library)[i].Name != alias) continue;
        entry.Element->IsSystem = (*library)[i].IsSystem;
        placed[i] = true;
        break;
      }
    }
    std::vector<services::elements::types::Field> offered;
    for (std::size_t i = 0; i < library->size(); ++i)
      if (!placed[i]) offered.push_back(std::move((*library)[i]));
    auto groups = s_->configurator->GetFormGroups();
    if (!groups) {
      render::Error(c, groups.error());
      return std::nullopt;
    }
    std::vector<form::Group> shown{{.GroupID = 0, .Name = std::string(kNoGroup), .Order = 0}};
    shown.insert(shown.end(), groups->begin(), groups->end());
    return tmpl::Context{{"contractTitle", tmpl::Value(template_.Name)},
                         {"elementsList", tmpl::Value::From(std::move(offered))},
                         {"groups", tmpl::Value::From(std::move(shown))},
                         {"selectedElems", tmpl::Value::From(section)},
                         {"template", tmpl::Value::From(template_)}};
  }

 private:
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
    if (!s_->integration.GetSchema) {
      render::Error(c, base::Error(base::Code::kUnavailable, "integration service is not served"));
      return std::nullopt;
    }
    std::string name = c.Request.Get("s");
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
    if (template_.MetaInfo.Form)
      for (const auto& [alias, entry] : *template_.MetaInfo.Form)
        if (entry.Element) card.push_back({"contract." + entry.Element->Name, entry.Element->Label});
    for (const auto& field : *library) procedure.push_back({"procedure." + field.Name, field.Label});
    for (const auto& list : {&card, &procedure})
      for (const auto& u : *list) known.emplace(u.Alias, u.Label);
    std::map<std::string, SchemaItem> fields;
    if (auto entry = schema->Schema.find(name); entry != schema->Schema.end()) fields = entry->second.Schema;

    if (c.Request.IsPost()) {
      if (auto posted = lib::vezede::ParseRequest(c.Request.HTTP)) {
        // A schema the type keeps no map for changes nothing.
        if (name == lib::contract::kPortalSchema || name == lib::contract::kOnecSchema) {
          std::map<std::string, std::vector<std::string>> values;
          for (const auto& [field, value] : posted->body.Items())
            if (fields.contains(field)) values[field].push_back(value);
          template_.SetIntegrationMap(name, values, known);
          SaveAndReturn(user, c);
        } else {
          diverere::tools::Redirect(c, PagePath(s_->ids, template_.TemplateID, key_), 302);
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
    std::string state = values->First("state-container");
    if (state.empty()) state = std::string(lib::contract::kStateInitial);
    // Only states a contract can be in: anything else would grow the type's map unbounded.
    if (!lib::contract::ContractStates().contains(state)) {
      c.WriteHeader(400);
      render::HTML(c, "errors/500.html",
                   {{"error", tmpl::Value(std::string(kUnknownState))}, {"status", tmpl::Value(400)}});
      return std::nullopt;
    }
    auto& map = template_.MetaInfo.Rights;
    if (!map) map.emplace();
    auto& list = (*map)[state];

    if (!c.Request.IsPost()) {
      std::vector<RightView> shown;
      for (const auto& r : rights) shown.push_back({std::string(r.Label), std::string(r.Alias)});
      return tmpl::Context{{"contractTitle", tmpl::Value(template_.Name)},
                           {"template", tmpl::Value::From(template_)},
                           {"roles", tmpl::Value::From(roles->Roles)},
                           {"rights", tmpl::Value::From(std::move(shown))},
                           {"states", tmpl::Value::From(lib::contract::ContractStatesSorted())},
                           {"selectedState", tmpl::Value(state)},
                           {"data", tmpl::Value::From(list)},
                           {"helper", tmpl::Value::From(Helper(list))}};
    }

    std::set<std::uint64_t> role_ids;
    for (const auto& r : roles->Roles) role_ids.insert(r.RoleID);
    std::set<std::string, std::less<>> aliases;
    for (const auto& r : rights) aliases.emplace(r.Alias);
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> kept;
    for (const auto& [name, value] : values->body.Items()) {
      if (name == "state-container" || seen.contains(name)) continue;
      const auto dot = name.find('.');
      if (dot == std::string::npos || dot == 0 || dot > 19) continue;
      const std::string_view digits = std::string_view(name).substr(0, dot);
      if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
      std::uint64_t role = 0;
      bool fits = true;
      for (char ch : digits) {
        if (role > (UINT64_MAX - static_cast<std::uint64_t>(ch - '0')) / 10) fits = false;
        role = role * 10 + static_cast<std::uint64_t>(ch - '0');
      }
      if (!fits || std::to_string(role) != digits || !role_ids.contains(role)) continue;
      if (!aliases.contains(std::string_view(name).substr(dot + 1))) continue;
      seen.insert(name);
      kept.push_back(name);
    }
    list = std::move(kept);
    SaveAndReturn(user, c);
    return std::nullopt;
  }
};

}  // namespace

Helper::Helper(std::vector<std::string> data) : Data(std::move(data)), sorted_(Data) {
  std::sort(sorted_.begin(), sorted_.end());
}

bool Helper::GetActiveRight(std::string_view key) const {
  if (sorted_.size() != Data.size()) return std::find(Data.begin(), Data.end(), key) != Data.end();
  return std::binary_search(sorted_.begin(), sorted_.end(), key, std::less<>());
}

tmpl::Value Helper::ActiveRight(const tmpl::List& args) const {
  return tmpl::Value(!args.empty() && GetActiveRight(args.front().String()));
}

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

std::shared_ptr<const Steps> NewSteps(std::shared_ptr<const Services> s) {
  auto steps = std::make_shared<Steps>();
  steps->emplace("1", NewFirst(s));
  steps->emplace("2", NewFields(s));
  steps->emplace("3", NewPaymentsFields(s));
  steps->emplace("4", NewShipmentsFields(s));
  steps->emplace("5", NewClDocsFields(s));
  steps->emplace("6", NewIntegration(s));
  steps->emplace("7", NewRights(s));
  return steps;
}

}  // namespace controller::configurator::contracts
