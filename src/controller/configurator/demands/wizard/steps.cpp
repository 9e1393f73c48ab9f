// The pages of the demand-type wizard. A page that saves redirects to its own address with
// the type's scrambled id.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/procedure/numbering/numbering.h"
#include "controller/configurator/demands/wizard/wizard.h"
#include "diverere/tools/tools.h"
#include "lib/demands/item.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/vezede/form.h"
#include "lib/vezede/mappers/mappers.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"

namespace controller::configurator::demands::wizard {

namespace {

namespace render = middleware::render;
namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;
using lib::demands::Template;

// The longest texts page 1 stores, in characters.
constexpr std::size_t kMaxName = 500;
constexpr std::size_t kMaxDescription = 5000;
// The longest restriction model page 3 stores, in bytes.
constexpr std::size_t kMaxModel = 100;

using contracts::RightView;

// An option of the restriction pickers, marked when the type holds it.
struct Choice {
  std::string ID;
  std::string Name;
  bool Selected = false;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ID", &Choice::ID), F("Name", &Choice::Name), F("Selected", &Choice::Selected));
  }
};

// The models offered, with the stored one kept even when the list does not name it.
std::vector<Choice> Models(std::initializer_list<std::pair<std::string_view, std::string_view>> offered,
                           std::string_view stored) {
  std::vector<Choice> out;
  bool found = false;
  for (const auto& [id, name] : offered) {
    out.push_back({std::string(id), std::string(name), id == stored});
    found = found || id == stored;
  }
  if (!found && !stored.empty()) out.push_back({std::string(stored), std::string(stored), true});
  return out;
}

std::size_t Chars(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string PagePath(const lib::crypto::url::Scrambler& ids, std::uint64_t id, std::string_view key) {
  return fmt::format("/configurator/demands/item/edit/{}/{}/", ids.EncryptURLUint(id), key);
}

void Stop(diverere::Context& c, int status, std::string_view text) {
  c.WriteHeader(status);
  render::HTML(c, "errors/500.html", {{"error", tmpl::Value(std::string(text))}, {"status", tmpl::Value(status)}});
}

class Step : public WizardStep {
 public:
  Step(std::string_view key, std::string_view title, std::string_view render, std::shared_ptr<const Services> s)
      : key_(key), title_(title), render_(render), s_(std::move(s)) {}

  std::vector<element::Element> MakeForm(const lib::auth::User&) const override { return {}; }
  void SetTemplate(Template t) override { template_ = std::move(t); }
  std::string_view Title() const override { return title_; }
  std::string_view Render() const override { return render_; }

 protected:
  void SaveAndReturn(const lib::auth::User& user, diverere::Context& c) {
    auto saved = s_->configurator->SaveDemandTemplate(user, template_);
    if (!saved) return render::Error(c, saved.error());
    diverere::tools::Redirect(c, PagePath(s_->ids, *saved, key_), 302);
  }

  std::string key_;
  std::string title_;
  std::string render_;
  std::shared_ptr<const Services> s_;
  Template template_;
};

template <class D>
class Cloned : public Step {
 public:
  using Step::Step;
  std::unique_ptr<WizardStep> Clone() const override { return std::make_unique<D>(static_cast<const D&>(*this)); }
};

// Page 1: name, description, numbering and its pattern.
class StepFirst final : public Cloned<StepFirst> {
 public:
  using Cloned::Cloned;

  std::vector<element::Element> MakeForm(const lib::auth::User&) const override {
    const auto& n = template_.MetaInfo.Numbering;
    std::vector<element::Element> out(4);
    out[0].Name = "name";
    out[0].Label = "Наименование";
    out[0].Type = 2;
    out[0].Value = {template_.Name};
    element::VBox required;
    required.Type = 1;
    required.Context.Set("message", std::string(kNameRequired));
    out[0].VBoxes = {required};
    out[1].Name = "description";
    out[1].Label = "Описание типа потребности";
    out[1].Type = 3;
    out[1].Value = {template_.Description};
    out[2].Name = "numbering";
    out[2].Label = "Нумератор";
    out[2].Type = 4;
    out[2].Required = true;
    out[2].Value = {std::to_string(n ? n->Id : 0)};
    out[2].OptionsLoader = 1;
    for (const auto& [label, id] : components::procedure::numbering::OptList()) out[2].OptionsLoaderContext[label] = id;
    out[3].Name = "numbering_pattern";
    out[3].Label = "Шаблон нумератора";
    out[3].Type = 3;
    out[3].Value = {n ? n->Pattern : ""};
    return out;
  }

  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto f = form::New(template_.Name, user.SessionID, s_->loader_hooks);
    form::ElementList elements;
    for (auto& e : MakeForm(user)) elements.push_back(std::make_shared<element::Element>(std::move(e)));
    f.Fields(elements);
    if (c.Request.IsPost()) {
      (void)f.ParseForm(c.Request.HTTP);
      const bool valid = f.IsValid();
      auto numbering = Numbering(f.GetValue("numbering"));
      if (!numbering) elements[2]->Error = std::string(kUnknownNumbering);
      if (valid && numbering && Bounded(elements)) {
        template_.Name = f.GetValue("name");
        template_.Description = f.GetValue("description");
        auto& n = template_.MetaInfo.Numbering;
        if (!n) n.emplace();
        n->Id = *numbering;
        n->Pattern = f.GetValue("numbering_pattern");
        SaveAndReturn(user, c);
        return std::nullopt;
      }
    }
    return tmpl::Context{{"contractTitle", tmpl::Value(template_.Name)},
                         {"form", tmpl::Value::From(f.Context())},
                         {"template", tmpl::Value::From(template_)}};
  }

 private:
  // A text that is no number is 0; a number must name a numbering (or be 0).
  static std::optional<std::uint64_t> Numbering(std::string_view text) {
    auto id = lib::vezede::mappers::ParseInteger<std::uint64_t>(text, true);
    if (!id) {
      if (Digits(text)) return std::nullopt;  // too large to be any numbering
      return 0;
    }
    if (*id == 0) return 0;
    for (const auto& [label, known] : components::procedure::numbering::OptList())
      if (known == *id) return *id;
    return std::nullopt;
  }

  // Texts past their bound get a message; true when every one fits.
  static bool Bounded(const form::ElementList& elements) {
    bool ok = true;
    for (const auto& [e, max] : {std::pair{elements[0], kMaxName}, std::pair{elements[1], kMaxDescription},
                                 std::pair{elements[3], components::procedure::numbering::kPatternLimit}}) {
      if (Chars(e->GetValue()) <= max) continue;
      e->Error = fmt::format("Не более {} символов", max);
      ok = false;
    }
    return ok;
  }
};

// Page 2: the library fields placed in the type's form and those still available.
class StepFields final : public Cloned<StepFields> {
 public:
  using Cloned::Cloned;

  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    std::vector<services::elements::types::Field> library;
    auto found = s_->elements->GetFiledsByTags(user.OrganizationID, {std::string(kTag)}, {std::string(kArea)});
    if (found) {
      library = std::move(*found);
    } else if (found.error().Text() != "NOT_FOUND") {
      // A library without such fields answers NOT_FOUND: an empty list, not a failure.
      render::Error(c, found.error());
      return std::nullopt;
    }
    auto& form = template_.MetaInfo.Form;
    if (!form) form.emplace();
    std::vector<bool> placed(library.size(), false);
    for (auto& [alias, entry] : *form) {
      for (std::size_t i = 0; i < library.size(); ++i) {
        if (library[i].Name != alias) continue;
        if (entry.Element) entry.Element->IsSystem = library[i].IsSystem;
        placed[i] = true;
        break;
      }
    }
    std::vector<services::elements::types::Field> offered;
    for (std::size_t i = 0; i < library.size(); ++i)
      if (!placed[i]) offered.push_back(std::move(library[i]));
    return tmpl::Context{{"contractTitle", tmpl::Value(template_.Name)},
                         {"elementsList", tmpl::Value::From(std::move(offered))},
                         {"selectedElems", tmpl::Value::From(*form)},
                         {"template", tmpl::Value::From(template_)}};
  }
};

// Page 3: the "<role id>.<right alias>" entries of one state and the restrictions.
class StepRights final : public Cloned<StepRights> {
 public:
  using Cloned::Cloned;

  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto roles = s_->configurator->RolesAll(user.OrganizationID);
    if (!roles) return Failed(c, roles.error());
    auto users = s_->users->GetElementOptions(user.OrganizationID, s_->user_options_limit, true);
    if (!users) return Failed(c, users.error());
    auto subdivisions = s_->subdivisions->GetElementOptions(user.OrganizationID);
    if (!subdivisions) return Failed(c, subdivisions.error());
    const auto rights = lib::demands::Rights();
    // Every box of every role and every user and unit may be posted at once.
    const lib::vezede::Limits limits{.max_values =
                                         std::max<std::size_t>(4096, roles->Roles.size() * rights.size() +
                                                                         users->size() + subdivisions->size() + 16)};
    auto values = lib::vezede::ParseRequest(c.Request.HTTP, limits);
    if (!values) return Failed(c, values.error());
    std::string state = values->First("state-container");
    if (state.empty()) state = std::string(lib::demands::kInitial);
    // Only states a demand can be in: anything else would grow the type's map unbounded.
    if (!lib::demands::States().contains(state)) {
      Stop(c, 400, kUnknownState);
      return std::nullopt;
    }
    auto& map = template_.MetaInfo.Rights;
    if (!map) map.emplace();
    auto& list = (*map)[state];

    if (!c.Request.IsPost()) {
      std::vector<RightView> shown;
      for (const auto& r : rights) shown.push_back({std::string(r.Label), std::string(r.Alias)});
      const auto& rr = template_.MetaInfo.RightsRestrictions;
      const std::string model = rr && !rr->Model.empty() ? rr->Model : "none";
      const std::string model_up = rr && !rr->ModelUp.empty() ? rr->ModelUp : "none";
      std::set<std::uint64_t> held_users, held_units;
      if (rr) {
        held_users.insert(rr->Users.begin(), rr->Users.end());
        held_units.insert(rr->Subdivisions.begin(), rr->Subdivisions.end());
      }
      std::vector<Choice> user_picks, unit_picks;
      for (const auto& u : *users)
        user_picks.push_back({std::to_string(u.UserID),
                              fmt::format("{} {} {}", u.UserLastname, u.UserFirstname, u.UserMiddlename),
                              held_users.contains(u.UserID)});
      for (const auto& s : *subdivisions)
        unit_picks.push_back({std::to_string(s.SubdivisionID), s.Name, held_units.contains(s.SubdivisionID)});
      return tmpl::Context{
          {"models", tmpl::Value::From(Models({{"none", "Без ограничений"},
                                               {"subdivision", "Подразделение автора"},
                                               {"subdivision_down", "Подразделение автора и нижестоящие"}},
                                              model))},
          {"modelsUp", tmpl::Value::From(Models(
                           {{"none", "Без ограничений"}, {"subdivision_up", "Вышестоящие подразделения"}}, model_up))},
          {"userPicks", tmpl::Value::From(std::move(user_picks))},
          {"unitPicks", tmpl::Value::From(std::move(unit_picks))},
          {"contractTitle", tmpl::Value(template_.Name)},
          {"template", tmpl::Value::From(template_)},
          {"roles", tmpl::Value::From(roles->Roles)},
          {"rights", tmpl::Value::From(std::move(shown))},
          {"states", tmpl::Value::From(lib::demands::StatesSorted())},
          {"selectedState", tmpl::Value(state)},
          {"data", tmpl::Value::From(list)},
          {"users", tmpl::Value::From(*users)},
          {"subdivisions", tmpl::Value::From(*subdivisions)},
          {"helper", tmpl::Value::From(Helper(list))}};
    }

    std::set<std::uint64_t> role_ids, user_ids, unit_ids;
    for (const auto& r : roles->Roles) role_ids.insert(r.RoleID);
    for (const auto& u : *users) user_ids.insert(u.UserID);
    for (const auto& s : *subdivisions) unit_ids.insert(s.SubdivisionID);
    std::set<std::string, std::less<>> aliases;
    for (const auto& r : rights) aliases.emplace(r.Alias);

    lib::demands::RR restrictions{.Model = "none", .ModelUp = "none", .Subdivisions = {}, .Users = {}};
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> kept;
    bool model = false, model_up = false;
    for (const auto& [name, value] : values->query.Items())
      if (!Take(c, name, value, restrictions, model, model_up, role_ids, user_ids, unit_ids, aliases, seen, kept))
        return std::nullopt;
    for (const auto& [name, value] : values->body.Items())
      if (!Take(c, name, value, restrictions, model, model_up, role_ids, user_ids, unit_ids, aliases, seen, kept))
        return std::nullopt;
    list = std::move(kept);
    template_.MetaInfo.RightsRestrictions = std::move(restrictions);
    SaveAndReturn(user, c);
    return std::nullopt;
  }

 private:
  static std::optional<tmpl::Context> Failed(diverere::Context& c, const base::Error& e) {
    render::Error(c, e);
    return std::nullopt;
  }

  // Applies one posted value; false when it stopped the request with the error page.
  static bool Take(diverere::Context& c, const std::string& name, const std::string& value, lib::demands::RR& r,
                   bool& model, bool& model_up, const std::set<std::uint64_t>& roles,
                   const std::set<std::uint64_t>& users, const std::set<std::uint64_t>& units,
                   const std::set<std::string, std::less<>>& aliases, std::set<std::string, std::less<>>& seen,
                   std::vector<std::string>& kept) {
    if (name == "add_user" || name == "add_subdivision") {
      auto id = lib::vezede::mappers::ParseInteger<std::uint64_t>(value, true);
      if (!id) {
        render::Error(c, base::Error(base::Code::kInvalid, id.error().Text()));
        return false;
      }
      const bool is_user = name == "add_user";
      if (!(is_user ? users : units).contains(*id)) {
        Stop(c, 400, is_user ? kForeignUser : kForeignSubdivision);
        return false;
      }
      auto& list = is_user ? r.Users : r.Subdivisions;
      if (std::find(list.begin(), list.end(), *id) == list.end()) list.push_back(*id);
      return true;
    }
    if (name == "model_rights" || name == "model_rights_up") {
      bool& done = name == "model_rights" ? model : model_up;
      if (done) return true;  // the first value counts
      if (value.size() > kMaxModel) {
        Stop(c, 400, kWrongRestriction);
        return false;
      }
      (name == "model_rights" ? r.Model : r.ModelUp) = value;
      done = true;
      return true;
    }
    if (name == "state-container" || seen.contains(name)) return true;
    // Only "<role id>.<right alias>" of the organisation's roles and the demand rights.
    const auto dot = name.find('.');
    if (dot == std::string::npos) return true;
    const std::string_view digits = std::string_view(name).substr(0, dot);
    if (!Digits(digits)) return true;
    auto role = lib::vezede::mappers::ParseInteger<std::uint64_t>(digits, true);
    if (!role || std::to_string(*role) != digits || !roles.contains(*role)) return true;
    if (!aliases.contains(std::string_view(name).substr(dot + 1))) return true;
    seen.insert(name);
    kept.push_back(name);
    return true;
  }
};

}  // namespace

std::shared_ptr<const Steps> NewSteps(std::shared_ptr<const Services> s) {
  auto steps = std::make_shared<Steps>();
  steps->emplace("1", std::make_unique<StepFirst>("1", "Общая информация", "configurator/demands/general.html", s));
  steps->emplace("2",
                 std::make_unique<StepFields>("2", "Настройки полей данных", "configurator/demands/field_lib.html", s));
  steps->emplace("3", std::make_unique<StepRights>("3", "Права", "configurator/demands/item_rights.html", s));
  return steps;
}

}  // namespace controller::configurator::demands::wizard
