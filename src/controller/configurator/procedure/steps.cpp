// The procedure-type list and the two-step wizard on typed forms.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "controller/configurator/procedure/pages.h"
#include "controller/configurator/procedure/procedure.h"
#include "diverere/tools/tools.h"
#include "lib/form/context.h"
#include "lib/form/validator/validator.h"
#include "lib/procedure/components/components.h"
#include "lib/hdates/hdates.h"
#include "middleware/render/render.h"

namespace controller::configurator::procedure {

namespace {

namespace render = middleware::render;
using lib::procedure::Ptemplate;

// One type of the list.
struct ListItem {
  // ListTypes fills the fields by position, so their order here must match the braces there.
  std::uint64_t Id = 0;
  std::string Name;
  std::string Date_update;  // "02.01.2006 15:04"
  bool IsGPZ = false;

  // As a template the body is instantiated only on use, when the type is already complete.
  template <class = void>
  static constexpr auto Fields() {
    using Self = ListItem;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Name), TOLM_FIELD(Date_update), TOLM_FIELD(IsGPZ));
  }
};

// The bound type as the step page shows it.
struct TypeView {
  std::uint64_t Id = 0;
  std::string Name;
  std::string Description;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TypeView;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Name), TOLM_FIELD(Description));
  }
};

// A step of the table as the page's step list links it.
struct StepView {
  // StepList fills these by position, in this order.
  std::string Title;
  std::string Number;
  bool IsBlocked = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = StepView;
    return record::Describe(TOLM_FIELD(Title), TOLM_FIELD(Number), TOLM_FIELD(IsBlocked));
  }
};

// The stored meta as an object; a meta that is not one starts afresh.
nlohmann::json Meta(const Ptemplate& t) {
  // The last argument turns exceptions off, so malformed text gives a discarded value instead of a
  // throw. Text such as [1] parses but is an array, and it too is replaced by an empty object,
  // because the steps set keys by name.
  auto meta = nlohmann::json::parse(t.Meta_info, nullptr, false);
  if (meta.is_discarded() || !meta.is_object()) return nlohmann::json::object();
  return meta;
}

// A value that holds no string reads as empty text rather than throwing.
std::string Text(const lib::form::elements::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

// A box counts as ticked only when the value holds a bool and that bool is true.
bool Ticked(const lib::form::elements::Value& v) {
  const auto* b = std::get_if<bool>(&v);
  return b != nullptr && *b;
}

// The part both steps share: the services, the bound type, the page data and the save. SetTemplate
// has to come before Run, since the form and the save both read the bound type.
class StepBase : public WizardStep {
 public:
  StepBase(std::shared_ptr<const Services> s, std::string title, std::string number)
      : s_(std::move(s)),
        step_{.Title = std::move(title),
              .Number = std::move(number),
              .Render = "configurator/procedure/general.html",
              .Template = {},
              .IsBlocked = false} {}

  void SetTemplate(Ptemplate t) override { step_.Template = std::move(t); }
  const procedure::Step& Step() const override { return step_; }

 protected:
  // The form with the bound type, for the page.
  tmpl::Context Shown(lib::form::Form& form) const {
    // Run changes the bound type only after validation, so a rejected post shows the loaded name
    // and description in "template", next to the form's own context.
    const Ptemplate& t = step_.Template;
    return {{"context", tmpl::Value::From(form.Context())},
            {"template", tmpl::Value::From(TypeView{t.Id, t.Name, t.MetaInfo.Description})}};
  }

  // Saves the bound type with the meta and redirects to the step of the saved type.
  base::Result<std::optional<tmpl::Context>> Save(const lib::auth::User& user, diverere::Context& c,
                                                  const nlohmann::json& meta) {
    // Only the stored text changes here. MetaInfo, which the forms are filled from, keeps the
    // loaded values; the redirect makes the next request load the type again.
    step_.Template.Meta_info = meta.dump();
    auto id = s_->configurator->SaveTemplate(user, step_.Template);
    if (!id) return std::unexpected(id.error());
    // The id comes from the save and not from the bound type, because a type just being added had
    // none to load. A post on step 2 leads back to /edit/, the scrambled id and /2/.
    diverere::tools::Redirect(
        c, "/configurator/procedure/edit/" + s_->ids.EncryptURLUint(*id) + "/" + step_.Number + "/", 302);
    // The empty optional tells RunStep that the response is already written and nothing is to be
    // rendered.
    return std::optional<tmpl::Context>();
  }

  // A clone copies this pointer but has its own step_, so requests share the clients and not the
  // bound type.
  std::shared_ptr<const Services> s_;
  procedure::Step step_;
};

// The name and the description.
class StepFirst final : public StepBase {
 public:
  explicit StepFirst(std::shared_ptr<const Services> s) : StepBase(std::move(s), "Общая информация", "1") {}

  lib::form::Form MakeForm(const lib::auth::User& user) const override {
    const Ptemplate& t = step_.Template;
    lib::form::Form form(t.Name, user.SessionID);
    form.Text(t.Name, {.Name = "name", .Label = "Наименование", .Order = 1, .Required = true},
              {lib::form::validator::Empty(std::string(kEmpty))});
    // The description has neither a validator nor the required mark, unlike the name.
    form.Textarea(t.MetaInfo.Description, {.Name = "description", .Label = "Описание типа процедуры", .Order = 2});
    return form;
  }

  base::Result<std::optional<tmpl::Context>> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto form = MakeForm(user);
    if (!c.Request.IsPost()) return Shown(form);
    // A body that does not parse leaves the fields as read so far; validation decides.
    (void)form.ParseForm(c.Request.HTTP);
    if (!form.IsValid()) return Shown(form);
    auto name = form.GetValue("name");
    if (!name) return std::unexpected(name.error());
    auto description = form.GetValue("description");
    if (!description) return std::unexpected(description.error());
    // The name is a field of the type itself, while the description is kept in the meta under its
    // own key.
    step_.Template.Name = Text(*name);
    // Starting from the stored meta keeps the keys of the other step: {"components":["a"]} becomes
    // {"components":["a"],"template_description":"x"}.
    auto meta = Meta(step_.Template);
    meta["template_description"] = Text(*description);
    return Save(user, c, meta);
  }

  std::unique_ptr<WizardStep> Clone() const override { return std::make_unique<StepFirst>(*this); }
};

// The procedure components in use.
class StepComponents final : public StepBase {
 public:
  explicit StepComponents(std::shared_ptr<const Services> s)
      : StepBase(std::move(s), "Этапы/компоненты процедуры", "2") {}

  lib::form::Form MakeForm(const lib::auth::User& user) const override {
    const Ptemplate& t = step_.Template;
    lib::form::Form form(t.Name, user.SessionID);
    const auto& used = t.MetaInfo.Components;
    // Each available component gives one checkbox named by its alias, ticked when the type already
    // uses it. The component id sets the order on the page.
    for (const auto& component : lib::procedure::components::AvailableComponents())
      form.Checkbox(
          std::ranges::find(used, component.Alias) != used.end(),
          {.Name = component.Alias, .Label = component.Name, .Order = static_cast<std::int16_t>(component.Id)});
    return form;
  }

  base::Result<std::optional<tmpl::Context>> Run(const lib::auth::User& user, diverere::Context& c) override {
    auto form = MakeForm(user);
    if (!c.Request.IsPost()) return Shown(form);
    (void)form.ParseForm(c.Request.HTTP);
    if (!form.IsValid()) return Shown(form);
    // The list is built anew in the order of the available components: with a, b and c on offer
    // and c and a ticked, it is ["a","c"]. A stored alias that is no longer on offer drops out at
    // this save, and no ticks store an empty array.
    auto components = nlohmann::json::array();
    for (const auto& component : lib::procedure::components::AvailableComponents()) {
      auto ticked = form.GetValue(component.Alias);
      if (!ticked) return std::unexpected(ticked.error());
      if (Ticked(*ticked)) components.push_back(component.Alias);
    }
    auto meta = Meta(step_.Template);
    meta["components"] = std::move(components);
    return Save(user, c, meta);
  }

  std::unique_ptr<WizardStep> Clone() const override { return std::make_unique<StepComponents>(*this); }
};

// Reads the table's own steps and not the request's copy, so the list is the same whatever type is
// open.
std::vector<StepView> StepList(const Steps& steps) {
  std::vector<StepView> out;
  for (std::size_t i = 0; i < steps.Size(); ++i) {
    const auto& s = steps.At(i).Step();
    out.push_back({s.Title, s.Number, s.IsBlocked});
  }
  return out;
}

// Runs the request's own copy of the step bound to the type and renders its page unless the
// step answered itself.
void RunStep(diverere::Context& c, const lib::auth::User& user, const Pages& p, std::size_t index, Ptemplate t,
             std::string current) {
  // Read before the type is moved into the step below.
  const std::uint64_t id = t.Id;
  // The table is shared and constant, so the type must be bound to a copy; binding it to the
  // shared step would mix the types of different requests.
  auto step = p.steps->At(index).Clone();
  step->SetTemplate(std::move(t));
  auto data = step->Run(user, c);
  // Three outcomes in turn: an error is rendered, an empty optional means the step has redirected,
  // and data goes on to the page.
  if (!data) return render::Error(c, data.error());
  if (!data->has_value()) return;
  tmpl::Context& page = **data;
  page.insert_or_assign("steps", tmpl::Value::From(StepList(*p.steps)));
  page.insert_or_assign("templateId", tmpl::Value(static_cast<std::int64_t>(id)));
  page.insert_or_assign("currentStep", tmpl::Value(std::move(current)));
  render::HTML(c, step->Step().Render, std::move(page));
}

}  // namespace

// Position matters: AddType opens index 0 and IndexByNumber falls back to it, so the general step
// has to stay first.
Steps::Steps(std::shared_ptr<const Services> s) {
  steps_.push_back(std::make_unique<StepFirst>(s));
  steps_.push_back(std::make_unique<StepComponents>(s));
}

// With the two steps above, "2" gives 1, and a text that matches no number gives 0, so the result
// is a valid index for At as long as the table is not empty.
std::size_t Steps::IndexByNumber(std::string_view number) const {
  for (std::size_t i = 0; i < steps_.size(); ++i)
    if (steps_[i]->Step().Number == number) return i;
  return 0;
}

void ListTypes(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto types = p.services->configurator->ListTemplates(user.OrganizationID, user.UserID, {});
  if (!types) return render::Error(c, types.error());
  std::vector<ListItem> items;
  items.reserve(types->size());
  // The zone is looked up once, as every date of the list is shown in the same user's time.
  const auto zone = lib::hdates::UserZone(user.TimezoneID);
  for (const auto& t : *types) items.push_back({t.Id, t.Name, lib::hdates::Format(t.Date_update, zone), t.IsGPZ});
  render::HTML(c, "configurator/procedure/index.html", {{"items", tmpl::Value::From(std::move(items))}});
}

// A GET stores nothing: the type lives only in this request, with a preset name in the form. The
// first valid post saves it and redirects to the edit page under the id the service returned.
void AddType(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  Ptemplate t;
  t.Name = std::string(kNewName);
  RunStep(c, user, p, 0, std::move(t), "1");
}

void EditType(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string page = c.Request.Param("page");
  const std::size_t index = p.steps->IndexByNumber(page);
  // A parameter that does not unscramble becomes id 0, and the service's answer for 0 decides what
  // happens.
  auto t = p.services->configurator->ProcedureTemplate(user, p.Id(c, "tmplId"));
  if (!t) return render::Error(c, t.error());
  // The service reads any organisation's type by id.
  if (t->Organization_id != user.OrganizationID)
    return render::Error(c, base::Error(base::Code::kNotFound, "NOT_FOUND"));
  RunStep(c, user, p, index, std::move(*t), page);
}

}  // namespace controller::configurator::procedure
