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
#include "controller/configurator/wizard/wizard.h"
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
namespace shared = configurator::wizard;
using lib::demands::Template;

// The longest texts page 1 stores, in characters.
constexpr std::size_t kMaxName = 500;
// Counted in characters like kMaxName, whereas kMaxModel below is compared with a byte size.
constexpr std::size_t kMaxDescription = 5000;
// The longest restriction model page 3 stores, in bytes.
constexpr std::size_t kMaxModel = 100;

// The pages' addresses: "<pages><scrambled id>/<key>/".
constexpr std::string_view kPages = "/configurator/demands/item/edit/";

// An option of the restriction pickers, marked when the type holds it.
struct Choice {
  std::string ID;
  std::string Name;
  bool Selected = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Choice;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Selected));
  }
};

// The models offered, with the stored one kept even when the list does not name it.
std::vector<Choice> Models(std::initializer_list<std::pair<std::string_view, std::string_view>> offered,
                           std::string_view stored) {
  // Options keep the order they are offered in; the one equal to the stored id is marked selected.
  std::vector<Choice> out;
  bool found = false;
  for (const auto& [id, name] : offered) {
    out.push_back({std::string(id), std::string(name), id == stored});
    found = found || id == stored;
  }
  // With "none" and "subdivision_up" offered and "custom" stored, a third option "custom" follows,
  // labelled by its own id and selected, so opening and saving the page does not switch the type
  // to another model. An empty stored id adds nothing.
  if (!found && !stored.empty()) out.push_back({std::string(stored), std::string(stored), true});
  return out;
}

// Tells a number too large to parse from plain text. Empty text, "-1" and "+5" are not all digits
// and give false.
bool Digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Each page below works on the template_ of its own copy and reaches the services through s_, the
// table that all steps share.
class Step : public shared::Step<WizardStep, Template, Services> {
 public:
  using shared::Step<WizardStep, Template, Services>::Step;

  std::string_view Render() const override { return render_; }

 protected:
  // The save runs first, as an argument, and its result goes to ReturnTo unexamined, so success
  // and failure are both answered there. The request is then finished: a caller must return no
  // page after this.
  void SaveAndReturn(const lib::auth::User& user, diverere::Context& c) {
    shared::ReturnTo(c, s_->configurator->SaveDemandTemplate(user, template_), s_->ids, kPages, key_);
  }
};

template <class D>
using Cloned = shared::Cloned<D, Step>;

// Page 1: name, description, numbering and its pattern.
class StepFirst final : public Cloned<StepFirst> {
 public:
  using Cloned::Cloned;

  // The order is a contract with Run, which reaches the elements by index: 0 name, 1 description,
  // 2 numbering, 3 pattern. A new element belongs at the end, or the indexes in Run must change
  // with it.
  std::vector<element::Element> MakeForm(const lib::auth::User&) const override {
    const auto& n = template_.MetaInfo.Numbering;
    auto out =
        shared::GeneralElements(4, template_.Name, kNameRequired, "Описание типа потребности", template_.Description);
    out[2].Name = "numbering";
    out[2].Label = "Нумератор";
    out[2].Type = 4;
    out[2].Required = true;
    // A type without numbering preselects 0, a value that Numbering below also accepts when it is
    // posted back.
    out[2].Value = {std::to_string(n ? n->Id : 0)};
    out[2].OptionsLoader = 1;
    // Options are keyed by label, so two numberings under one label would leave just the later one
    // to choose.
    for (const auto& [label, id] : components::procedure::numbering::OptList()) out[2].OptionsLoaderContext[label] = id;
    out[3].Name = "numbering_pattern";
    out[3].Label = "Шаблон нумератора";
    out[3].Type = 3;
    out[3].Value = {n ? n->Pattern : ""};
    return out;
  }

  // A GET and a refused POST both fall through to the page at the end, the latter with the posted
  // form and its errors. Only a POST that passes the checks is saved and returns no page.
  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto [f, elements] = shared::NewForm(template_.Name, user, s_->loader_hooks, MakeForm(user));
    if (c.Request.IsPost()) {
      (void)f.ParseForm(c.Request.HTTP);
      // The form's own check and the numbering check both run before either result is used, so a
      // missing name and an unknown numbering can be reported in one answer. The length checks
      // come after, once both have passed.
      const bool valid = f.IsValid();
      auto numbering = Numbering(f.GetValue("numbering"));
      if (!numbering) elements[2]->Error = std::string(kUnknownNumbering);
      if (valid && numbering &&
          shared::Bounded({{elements[0], kMaxName},
                           {elements[1], kMaxDescription},
                           {elements[3], components::procedure::numbering::kPatternLimit}})) {
        // The template is touched only from here on, so a refused POST leaves it as it was loaded.
        template_.Name = f.GetValue("name");
        template_.Description = f.GetValue("description");
        auto& n = template_.MetaInfo.Numbering;
        // Numbering is optional in the stored type. An existing one is updated in place, and a
        // missing one is created before its members are set.
        if (!n) n.emplace();
        n->Id = *numbering;
        n->Pattern = f.GetValue("numbering_pattern");
        SaveAndReturn(user, c);
        return std::nullopt;
      }
    }
    return shared::GeneralPage(template_, f);
  }

 private:
  // A text that is no number is 0; a number must name a numbering (or be 0).
  static std::optional<std::uint64_t> Numbering(std::string_view text) {
    // "" and "abc" give 0; "7" gives 7 if a numbering has that id and is refused otherwise;
    // "99999999999999999999" does not fit 64 bits but is all digits, so it is refused and not
    // taken for 0.
    auto id = lib::vezede::mappers::ParseInteger<std::uint64_t>(text, true);
    if (!id) {
      if (Digits(text)) return std::nullopt;  // too large to be any numbering
      return 0;
    }
    // 0 stands for no numbering and need not be in the list, so it is answered before the lookup.
    if (*id == 0) return 0;
    for (const auto& [label, known] : components::procedure::numbering::OptList())
      if (known == *id) return *id;
    return std::nullopt;
  }
};

// Page 2: the library fields placed in the type's form and those still available.
class StepFields final : public Cloned<StepFields> {
 public:
  using Cloned::Cloned;

  // Builds the same page for a GET and a POST and saves nothing; changes to the form made here
  // live only in this request's copy of the type.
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
    // A type that has no form yet gets an empty one, since the values below dereference it. It
    // must exist before the template is turned into a page value, so that "template" and
    // "selectedElems" agree.
    if (!form) form.emplace();
    // The library list is moved away here and must not be read afterwards.
    auto offered = shared::Offered(std::move(library), *form);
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

  // The roles, users and units are loaded for a GET and a POST alike: the page lists them, while a
  // POST needs them to size the parser's limit and to check each posted id. That is why they come
  // before the request is parsed.
  std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto roles = s_->configurator->RolesAll(user.OrganizationID);
    if (!roles) return Failed(c, roles.error());
    auto users = s_->users->GetElementOptions(user.OrganizationID, s_->user_options_limit, true);
    // A POST is checked against this same list, so a user it does not contain can be neither
    // picked nor posted.
    if (!users) return Failed(c, users.error());
    auto subdivisions = s_->subdivisions->GetElementOptions(user.OrganizationID);
    if (!subdivisions) return Failed(c, subdivisions.error());
    // The number of rights enters the limit below: 20 roles with 8 rights, 6,000 users and 100
    // units allow 160 + 6,000 + 100 + 16 = 6,276 values, while a small organisation gets the floor
    // of 4,096.
    const auto rights = lib::demands::Rights();
    // Every box of every role and every user and unit may be posted at once.
    const lib::vezede::Limits limits{.max_values =
                                         std::max<std::size_t>(4096, roles->Roles.size() * rights.size() +
                                                                         users->size() + subdivisions->size() + 16)};
    auto values = lib::vezede::ParseRequest(c.Request.HTTP, limits);
    if (!values) return Failed(c, values.error());
    auto state = shared::PostedState(c, *values, lib::demands::kInitial, lib::demands::States(), kUnknownState);
    // Without a state the request has already been answered, so there is nothing to render.
    if (!state) return std::nullopt;
    // A reference into the template, so the assignment near the end replaces the entries of this
    // state and leaves those of the other states alone.
    auto& list = shared::StateKeys(template_.MetaInfo.Rights, *state);

    if (!c.Request.IsPost()) {
      const auto& rr = template_.MetaInfo.RightsRestrictions;
      // Missing restrictions and an empty model are both shown as "none", the value a POST without
      // a model stores.
      const std::string model = rr && !rr->Model.empty() ? rr->Model : "none";
      const std::string model_up = rr && !rr->ModelUp.empty() ? rr->ModelUp : "none";
      std::set<std::uint64_t> held_users, held_units;
      if (rr) {
        held_users.insert(rr->Users.begin(), rr->Users.end());
        held_units.insert(rr->Subdivisions.begin(), rr->Subdivisions.end());
      }
      std::vector<Choice> user_picks, unit_picks;
      // Options come from the loaded list and not from the held ids: a held user who is no longer
      // in it gets no option here, and the same goes for the units.
      for (const auto& u : *users)
        user_picks.push_back({std::to_string(u.UserID),
                              fmt::format("{} {} {}", u.UserLastname, u.UserFirstname, u.UserMiddlename),
                              held_users.contains(u.UserID)});
      for (const auto& s : *subdivisions)
        unit_picks.push_back({std::to_string(s.SubdivisionID), s.Name, held_units.contains(s.SubdivisionID)});
      auto page = shared::RightsPage(template_, roles->Roles, rights, lib::demands::StatesSorted(), *state, list);
      page.emplace("models", tmpl::Value::From(Models({{"none", "Без ограничений"},
                                                       {"subdivision", "Подразделение автора"},
                                                       {"subdivision_down", "Подразделение автора и нижестоящие"}},
                                                      model)));
      page.emplace("modelsUp",
                   tmpl::Value::From(Models(
                       {{"none", "Без ограничений"}, {"subdivision_up", "Вышестоящие подразделения"}}, model_up)));
      page.emplace("userPicks", tmpl::Value::From(std::move(user_picks)));
      page.emplace("unitPicks", tmpl::Value::From(std::move(unit_picks)));
      page.emplace("users", tmpl::Value::From(*users));
      page.emplace("subdivisions", tmpl::Value::From(*subdivisions));
      return page;
    }

    std::set<std::uint64_t> user_ids, unit_ids;
    for (const auto& u : *users) user_ids.insert(u.UserID);
    for (const auto& s : *subdivisions) unit_ids.insert(s.SubdivisionID);

    // Starts from no restrictions and not from the stored ones, so a user or unit that is left out
    // of the POST is thereby removed.
    lib::demands::RR restrictions{.Model = "none", .ModelUp = "none", .Subdivisions = {}, .Users = {}};
    shared::RightKeys keys(roles->Roles, rights);
    bool model = false, model_up = false;
    // The query is applied before the body. As the first model value counts, a model_rights in the
    // address wins over one in the body. Any refused value ends the request before the template is
    // changed or saved.
    for (const auto& [name, value] : values->query.Items())
      if (!Take(c, name, value, restrictions, model, model_up, user_ids, unit_ids, keys)) return std::nullopt;
    for (const auto& [name, value] : values->body.Items())
      if (!Take(c, name, value, restrictions, model, model_up, user_ids, unit_ids, keys)) return std::nullopt;
    list = std::move(keys).Kept();
    // The restrictions belong to the type and not to one state, so saving from any state's page
    // replaces them for all states.
    template_.MetaInfo.RightsRestrictions = std::move(restrictions);
    SaveAndReturn(user, c);
    return std::nullopt;
  }

 private:
  // Lets a caller answer an error and leave Run in one statement; the empty result says that the
  // request is answered.
  static std::optional<tmpl::Context> Failed(diverere::Context& c, const base::Error& e) {
    render::Error(c, e);
    return std::nullopt;
  }

  // Applies one posted value; false when it stopped the request with the error page.
  static bool Take(diverere::Context& c, const std::string& name, const std::string& value, lib::demands::RR& r,
                   bool& model, bool& model_up, const std::set<std::uint64_t>& users,
                   const std::set<std::uint64_t>& units, shared::RightKeys& keys) {
    // One branch serves both names; is_user then picks the set to check against, the message and
    // the list to extend.
    if (name == "add_user" || name == "add_subdivision") {
      auto id = lib::vezede::mappers::ParseInteger<std::uint64_t>(value, true);
      if (!id) {
        render::Error(c, base::Error(base::Code::kInvalid, id.error().Text()));
        return false;
      }
      const bool is_user = name == "add_user";
      // An id outside the organisation refuses the whole request with 400 instead of being
      // skipped.
      if (!(is_user ? users : units).contains(*id)) {
        shared::Stop(c, 400, is_user ? kForeignUser : kForeignSubdivision);
        return false;
      }
      auto& list = is_user ? r.Users : r.Subdivisions;
      // A repeated id is stored once, at its first place: 7, 3, 7 gives 7, 3.
      if (std::find(list.begin(), list.end(), *id) == list.end()) list.push_back(*id);
      return true;
    }
    if (name == "model_rights" || name == "model_rights_up") {
      // A flag is needed because the text cannot show whether a value was seen: the default is
      // already "none", and an empty first value counts too.
      bool& done = name == "model_rights" ? model : model_up;
      if (done) return true;  // the first value counts
      if (value.size() > kMaxModel) {
        shared::Stop(c, 400, kWrongRestriction);
        return false;
      }
      (name == "model_rights" ? r.Model : r.ModelUp) = value;
      done = true;
      return true;
    }
    // Only "<role id>.<right alias>" of the organisation's roles and the demand rights.
    keys.Take(name);
    // Names outside that set do not stop the request, so other inputs of the page can be posted
    // along with the boxes.
    return true;
  }
};

}  // namespace

// The steps hold no type yet: a request clones one and calls SetTemplate before Run. The page key
// is given twice, as the table's key and to the step, which redirects to it after a save; the two
// must match or a save would lead to another page.
std::shared_ptr<const Steps> NewSteps(std::shared_ptr<const Services> s) {
  auto steps = std::make_shared<Steps>();
  steps->emplace("1", std::make_unique<StepFirst>("1", "Общая информация", "configurator/demands/general.html", s));
  steps->emplace("2",
                 std::make_unique<StepFields>("2", "Настройки полей данных", "configurator/demands/field_lib.html", s));
  steps->emplace("3", std::make_unique<StepRights>("3", "Права", "configurator/demands/item_rights.html", s));
  return steps;
}

}  // namespace controller::configurator::demands::wizard
