/*
 * Runs the dialogs that place a library field on a document type's form, change its settings and
 * default value, or take it off. Add, Edit and Delete are written once against Store and Kind;
 * ContractRows and DemandRows supply the pair for their document kind. Each request makes its own
 * store, loads the type into it, changes one entry under the field's alias and saves the whole
 * type back. Load must succeed and HasSection must be true before a store's other methods are
 * called.
 */
#include "controller/configurator/contracts/field_lib.h"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "lib/auth/user.h"
#include "lib/contract/states.h"
#include "lib/contract/template.h"
#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/values.h"
#include "lib/vezede/form.h"
#include "lib/vezede/mappers/mappers.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "services/configurator/client.h"
#include "services/elements/client.h"

namespace controller::configurator::field_lib {

namespace {

namespace render = middleware::render;
namespace element = lib::procedure::meta::element;
namespace form = lib::procedure::meta::form;
using lib::jvezede::Options;

inline constexpr std::string_view kUnknownState = "Нет такого состояния документа";
inline constexpr std::string_view kUnknownGroup = "Нет такой группы полей";

// What the dialogs call.
struct Services {
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::elements::Client> elements;
  std::shared_ptr<const form::options_loaders::Hooks> loader_hooks;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  std::string salt;

  // 0 when the id does not unscramble; no type has it.
  std::uint64_t TypeID(const diverere::Context& c) const {
    return ids.DecryptURLUint(c.Request.Param("tmplId")).value_or(0);
  }
};

// A placed field of either document kind, as the dialogs handle it.
struct Placed {
  // The dialog's form is bound to this record, so parsing a post overwrites it in place.
  Settings settings;
  // Unset until a library field has been chosen, as when Add first shows its dialog; Rendered then
  // gives an empty string.
  std::optional<element::Element> element;
  // Unset means the field has no default, which is how ReadDefault records an empty post.
  std::optional<lib::procedure::MetaValue> default_value;
};

// One request's view of the type it loaded.
class Store {
 public:
  virtual ~Store() = default;
  // Comes first: the other calls work on the type it loaded. A failure is answered with the kind's
  // no_type message.
  virtual base::Result<> Load(const lib::auth::User& user, std::uint64_t id) = 0;
  // False when the route names no form of the type.
  virtual bool HasSection() const = 0;
  // Gives a copy, so changes to it reach the type only through Put; none when the section has no
  // such alias.
  virtual std::optional<Placed> Get(std::string_view alias) const = 0;
  // An entry under the alias is replaced whole.
  virtual void Put(const std::string& alias, Placed p) = 0;
  virtual void Remove(std::string_view alias) = 0;
  // Writes the whole loaded type, not just the changed field. Until it is called, Put and Remove
  // have touched only this request's copy.
  virtual base::Result<> Save(const lib::auth::User& user) const = 0;
};

// What differs between the document kinds.
struct Kind {
  // The message for a type that could not be loaded.
  std::string_view no_type;
  bool contract = false;
  // Offered for both visibility and access, and checked again by Offered after a post.
  std::vector<Options> states;
  std::vector<Options> groups;  // contract forms only
};

// Copies an entry of either kind into the common shape. Edit sends an entry through here and back
// through ToElement, so a member of FE left out of either function returns to its default on the
// next save.
template <class FE>
Placed FromElement(const FE& fe) {
  Placed p;
  p.settings.FieldId = fe.FieldId;
  p.settings.Visibility = fe.Visibility;
  p.settings.Access = fe.Access;
  p.settings.Order = fe.Order;
  p.settings.Required = fe.Required;
  // Decided at compile time by whether FE has UseLists. A type without it skips the group as well,
  // and both settings keep the defaults of Settings.
  if constexpr (requires { fe.UseLists; }) {
    p.settings.Group = fe.Group;
    p.settings.UseLists = fe.UseLists;
  }
  p.element = fe.Element;
  p.default_value = fe.DefaultValue;
  return p;
}

// The reverse of FromElement. It takes the record by value so that the lists, the element and the
// default value can be moved rather than copied.
template <class FE>
FE ToElement(Placed p) {
  FE fe;
  fe.FieldId = p.settings.FieldId;
  fe.Visibility = std::move(p.settings.Visibility);
  fe.Access = std::move(p.settings.Access);
  fe.Order = p.settings.Order;
  fe.Required = p.settings.Required;
  if constexpr (requires { fe.UseLists; }) {
    fe.Group = p.settings.Group;
    fe.UseLists = p.settings.UseLists;
  }
  fe.Element = std::move(p.element);
  fe.DefaultValue = std::move(p.default_value);
  return fe;
}

// A section map of a loaded type: find, replace and remove by alias.
template <class FE>
std::optional<Placed> Find(const std::map<std::string, FE>& section, std::string_view alias) {
  // The map has the default comparator, which cannot look up a string_view, hence the temporary
  // string.
  auto it = section.find(std::string(alias));
  if (it == section.end()) return std::nullopt;
  return FromElement(it->second);
}

// A contract type: the section is the one the wizard page of ":section" edits, taken from
// this request's own copy of that page.
class ContractStore final : public Store {
 public:
  ContractStore(const Services& s, const contracts::Steps& steps, std::string_view section) : s_(s) {
    // The step table is shared by all requests, so this one works on a clone. An unknown section
    // leaves step_ null, which HasSection reports.
    if (auto found = steps.find(section); found != steps.end()) step_ = found->second->Clone();
  }
  base::Result<> Load(const lib::auth::User& user, std::uint64_t id) override {
    auto t = s_.configurator->ContractTemplate(user, id);
    if (!t) return std::unexpected(t.error());
    // With no step the loaded type is dropped and Load still succeeds; the handlers then stop at
    // HasSection, before Get, Put, Remove or Save would dereference the null step.
    if (step_) step_->SetTemplate(std::move(*t));
    return {};
  }
  bool HasSection() const override { return step_ != nullptr; }
  std::optional<Placed> Get(std::string_view alias) const override { return Find(step_->FormSection(), alias); }
  void Put(const std::string& alias, Placed p) override {
    step_->FormSection().insert_or_assign(alias, ToElement<lib::contract::FormElement>(std::move(p)));
  }
  void Remove(std::string_view alias) override { step_->FormSection().erase(std::string(alias)); }
  base::Result<> Save(const lib::auth::User& user) const override {
    // Put and Remove change the step's section, and Bound returns the type that holds it, so the
    // change is saved without being copied back.
    auto saved = s_.configurator->SaveContractTemplate(user, step_->Bound());
    if (!saved) return std::unexpected(saved.error());
    return {};
  }

 private:
  // Held by reference: the services must outlive the store. The route's lambda owns them and the
  // store lives only for one call of it.
  const Services& s_;
  std::unique_ptr<contracts::WizardStep> step_;
};

// A demand type: its one form.
class DemandStore final : public Store {
 public:
  explicit DemandStore(const Services& s) : s_(s) {}
  base::Result<> Load(const lib::auth::User& user, std::uint64_t id) override {
    auto t = s_.configurator->DemandsTemplate(user, id);
    if (!t) return std::unexpected(t.error());
    t_ = std::move(*t);
    // A type stored without a form gets an empty one, because Get, Put and Remove dereference it
    // unchecked. A first field can therefore be added to such a type.
    if (!t_.MetaInfo.Form) t_.MetaInfo.Form.emplace();
    return {};
  }
  bool HasSection() const override { return true; }
  std::optional<Placed> Get(std::string_view alias) const override { return Find(*t_.MetaInfo.Form, alias); }
  void Put(const std::string& alias, Placed p) override {
    t_.MetaInfo.Form->insert_or_assign(alias, ToElement<lib::demands::FormElement>(std::move(p)));
  }
  void Remove(std::string_view alias) override { t_.MetaInfo.Form->erase(std::string(alias)); }
  base::Result<> Save(const lib::auth::User& user) const override {
    auto saved = s_.configurator->SaveDemandTemplate(user, t_);
    if (!saved) return std::unexpected(saved.error());
    return {};
  }

 private:
  const Services& s_;
  lib::demands::Template t_;
};

// Fails an empty list, which NotEmpty passes as "[]".
class ListNotEmpty final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override {
    // A value that cannot be read as a list fails too.
    auto items = f.Value.Elements();
    return items && !items->empty();
  }
  std::string Error() const override { return std::string(kEmptyField); }
};

// Builds the rows of the dialog. The names are the keys that the validators, the excluded names
// and the messages from Offered refer to, so renaming one means changing it there as well.
std::vector<lib::jvezede::Element> Table(const Kind& kind) {
  std::vector<lib::jvezede::Element> out{
      {.Label = "", .Type = "hidden", .Name = "field_id"},
      {.Label = "Видимость", .Type = "select[]", .Name = "visibility", .Multiple = true, .Options = kind.states},
      {.Label = "Доступ", .Type = "select[]", .Name = "access", .Multiple = true, .Options = kind.states},
      {.Label = "Порядок", .Type = "text", .Name = "order"},
  };
  if (kind.contract) {
    out.push_back({.Label = "Группа полей", .Type = "select", .Name = "group", .Options = kind.groups});
    out.push_back({.Label = "Обязательное поле", .Type = "checkbox", .Name = "required"});
    out.push_back({.Label = "Показывать в списках (если применимо)", .Type = "checkbox", .Name = "use_lists"});
  } else {
    out.push_back({.Label = "Обязательное поле", .Type = "checkbox", .Name = "required"});
    // Shown as the consolidation page offers it; what is posted for it is kept nowhere.
    out.push_back(
        {.Label = "Показывать в списке консолидации", .Type = "checkbox", .Name = "show_in_consolidation_interface"});
  }
  return out;
}

// The dialog over one record: bound, validated and answered with the field's own input.
class Dialog {
 public:
  // The settings, the kind and the services have to outlive the dialog: the form writes the parsed
  // post into the settings, and Offered reads the kind later.
  Dialog(const Services& s, const Kind& kind, const lib::auth::User& user, Settings& settings, std::string title)
      : kind_(kind), form_(lib::jvezede::New(settings, s.binder, user.SessionID)) {
    // A demand field has neither setting, and Table offers no row for them, so they are taken out
    // of the binding too.
    if (!kind.contract) form_.ExcludeNames({"group", "use_lists"});
    // Access has no validator here and Offered accepts an empty list, so a field may be saved with
    // no access states; visibility needs at least one.
    form_.SetValidators(
        {{"visibility", {lib::vezede::NotEmpty(std::string(kEmptyField)), std::make_shared<const ListNotEmpty>()}}});
    form_.Map(std::move(title), "Сохранить", Table(kind));
  }

  lib::jvezede::JVezede& Form() { return form_; }

  // Sends the form in its current state together with the rendered input. The extra messages come
  // from Offered, whose checks run outside the form's own validators and have to be laid over the
  // reply.
  void Answer(diverere::Context& c, std::string renderd, const checks::Messages& messages = {}) {
    auto reply = form_.Form();
    if (!messages.empty()) checks::SetMessages(reply, form_, messages);
    render::JSON(c, FormAnswer{.Form = std::move(reply), .Renderd = std::move(renderd)});
  }

  // Answers with an error form. An underlying error is passed through render::Public first and is
  // not put into the reply as it stands.
  void Fail(diverere::Context& c, std::string_view message, const std::optional<base::Error>& e = std::nullopt) {
    render::JSON(
        c, form_.Error(std::string(message), e ? std::optional<base::Error>(render::Public(c, *e)) : std::nullopt));
  }

  // Messages for states and groups the form does not offer.
  checks::Messages Offered(const Settings& s) const {
    checks::Messages out;
    std::set<std::string, std::less<>> states;
    // Posted states are strings, so option values are compared as strings: the text "draft" is
    // taken as it is, while a number 3 becomes "3". Dumping a string value would add quotes and it
    // would never match.
    for (const auto& o : kind_.states) states.insert(o.Value.is_string() ? o.Value.get<std::string>() : o.Value.dump());
    auto known = [&](const std::vector<std::string>& list) {
      for (const auto& v : list)
        if (!states.contains(v)) return false;
      return true;
    };
    if (!known(s.Visibility)) out.emplace("visibility", std::string(kUnknownState));
    if (!known(s.Access)) out.emplace("access", std::string(kUnknownState));
    // Group 0 skips the lookup and counts as no group. With groups 4 and 7 on offer, 0 and 7 pass
    // and 5 gets the message.
    if (kind_.contract && s.Group != 0) {
      bool found = false;
      for (const auto& o : kind_.groups)
        if (o.Value.is_number_unsigned() && o.Value.get<std::uint64_t>() == s.Group) found = true;
      if (!found) out.emplace("group", std::string(kUnknownGroup));
    }
    return out;
  }

 private:
  const Kind& kind_;
  lib::jvezede::JVezede form_;
};

// The field's input as the field library renders it, or the failure's text; nothing before a
// field is chosen (the service refuses an empty element).
std::string Rendered(const Services& s, const lib::auth::User& user, const std::optional<element::Element>& e,
                     const std::optional<lib::procedure::MetaValue>& value) {
  if (!e) return {};
  // A field without a default is rendered from an empty MetaValue.
  auto html = s.elements->RenderElement(user, *e, value.value_or(lib::procedure::MetaValue{}));
  return html ? *html : html.error().Text();
}

// Reads the default value posted under the field library's salt into the placed field; the
// element takes the values read.
void ReadDefault(const Services& s, const http::Request& request, element::Element& e,
                 std::optional<lib::procedure::MetaValue>& out) {
  auto f = form::New("", s.salt, s.loader_hooks);
  // The form works on a copy, so e keeps its state when the element cannot be read back below.
  auto shared = std::make_shared<element::Element>(e);
  f.Fields({shared});
  (void)f.ParseForm(request);
  // The element is looked up by name after the parse. When that fails, both e and the default
  // value stay as they were and the caller goes on to save.
  auto found = f.Element(e.Name);
  if (!found) {
    logger::Print(
        fmt::format("Cannot assign default value, element {} {} error: {}", e.Name, e.Label, found.error().Text()));
    return;
  }
  const element::Element& read = **found;
  // No value, or an empty first one, clears the default; an old default does not survive an
  // emptied input.
  if (read.Value.empty() || read.Value.front().empty()) {
    out.reset();
  } else {
    lib::procedure::MetaValue v;
    // Only the first entry of Value is kept as the default, while the labels are stored together
    // as one JSON value.
    v.Value = read.Value.front();
    v.Label = nlohmann::json(read.Labels);
    if (!read.Info.empty()) v.Info = nlohmann::json(read.Info);
    out = std::move(v);
  }
  // Hands the read values back to the caller: Add stores this element, while Edit passes a scratch
  // copy and drops it.
  e = read;
}

// Shows an empty dialog on GET. On POST the input is checked, the chosen field is fetched from the
// library and its default read, and only then is the type loaded, changed and saved; a failure on
// the way returns before Save.
void Add(diverere::Context& c, const lib::auth::User& user, const Services& s, Store& store, const Kind& kind) {
  Placed placed;
  Dialog dialog(s, kind, user, placed.settings, std::string(kTitle));
  const std::string renderd = Rendered(s, user, placed.element, placed.default_value);
  if (!c.Request.IsPost()) return dialog.Answer(c, renderd);
  if (auto parsed = dialog.Form().ParseForm(c.Request.HTTP); !parsed)
    return dialog.Fail(c, kParseFailed, parsed.error());
  if (!dialog.Form().IsValid()) return dialog.Answer(c, renderd);
  // Runs after IsValid, since it compares the parsed values with the options this kind offers.
  if (auto wrong = dialog.Offered(placed.settings); !wrong.empty()) return dialog.Answer(c, renderd, wrong);
  // Only the user's own library: a field of another organisation maps to nothing.
  auto mapped = s.elements->MapFields(user.OrganizationID, {placed.settings.FieldId});
  if (!mapped) return dialog.Fail(c, kParseFailed, mapped.error());
  // An empty result means the id matched no field, and front below would have nothing to return.
  if (mapped->empty()) return dialog.Fail(c, kNoElement);
  element::Element e = std::move(mapped->front());
  ReadDefault(s, c.Request.HTTP, e, placed.default_value);
  placed.element = std::move(e);
  if (auto loaded = store.Load(user, s.TypeID(c)); !loaded) return dialog.Fail(c, kind.no_type, loaded.error());
  if (!store.HasSection()) return dialog.Fail(c, kNoSection);
  // Copied before the record is moved into Put. The alias is the library element's name, so adding
  // a field whose name is already in the section replaces that entry.
  const std::string alias = placed.element->Name;
  store.Put(alias, std::move(placed));
  if (auto saved = store.Save(user); !saved) return dialog.Fail(c, kParseFailed, saved.error());
  render::JSON(c, lib::jvezede::Redirect(""));
}

// Unlike Add, it loads the type before building the dialog, because the form starts from the
// stored settings and the title carries the field's label.
void Edit(diverere::Context& c, const lib::auth::User& user, const Services& s, Store& store, const Kind& kind) {
  Placed placed;
  Settings unbound;
  auto refuse = [&](std::string_view message, const std::optional<base::Error>& e = std::nullopt) {
    // The real dialog cannot exist before the field is found, so early refusals are sent through a
    // temporary one bound to blank settings.
    Dialog(s, kind, user, unbound, std::string(kTitle)).Fail(c, message, e);
  };
  if (auto loaded = store.Load(user, s.TypeID(c)); !loaded) return refuse(kind.no_type, loaded.error());
  if (!store.HasSection()) return refuse(kNoSection);
  const std::string alias = c.Request.Param("fieldName");
  auto stored = store.Get(alias);
  if (!stored) return refuse(kNoField);
  placed = std::move(*stored);
  const std::string label = placed.element ? placed.element->Label : "";
  Dialog dialog(s, kind, user, placed.settings, fmt::format("{} {}", kTitle, label));
  // Rendered before the post is parsed, so a form sent back with messages shows the stored default
  // and not the one just posted.
  const std::string renderd = Rendered(s, user, placed.element, placed.default_value);
  if (!c.Request.IsPost()) return dialog.Answer(c, renderd);
  if (auto parsed = dialog.Form().ParseForm(c.Request.HTTP); !parsed)
    return dialog.Fail(c, kParseFailed, parsed.error());
  if (!dialog.Form().IsValid()) return dialog.Answer(c, renderd);
  if (auto wrong = dialog.Offered(placed.settings); !wrong.empty()) return dialog.Answer(c, renderd, wrong);
  // The stored element stays; only its default value is read again.
  if (placed.element) {
    // ReadDefault overwrites the element it is given; the scratch copy takes that, and only
    // default_value is carried into the saved field.
    element::Element scratch = *placed.element;
    ReadDefault(s, c.Request.HTTP, scratch, placed.default_value);
  }
  // Stored under the alias from the route, so the entry keeps its key whatever the form posted.
  store.Put(alias, std::move(placed));
  if (auto saved = store.Save(user); !saved) return dialog.Fail(c, kParseFailed, saved.error());
  render::JSON(c, lib::jvezede::Redirect(""));
}

// Answers with a bare JSON string, or with an empty body on success.
void Delete(diverere::Context& c, const lib::auth::User& user, const Services& s, Store& store, const Kind& kind) {
  auto say = [&](std::string_view text) { render::JSON(c, std::string(text)); };
  auto posted = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!posted) return say(kNothingToDelete);
  if (auto loaded = store.Load(user, s.TypeID(c)); !loaded) return say(kind.no_type);
  if (!store.HasSection()) return say(kNoSection);
  const std::string alias = posted->First("n");
  auto id = lib::vezede::mappers::ParseInteger<std::uint64_t>(posted->First("i"), true);
  auto stored = store.Get(alias);
  // Name and id must both point to the same entry. If "n" names a field stored with FieldId 12 and
  // "i" is 15, nothing is removed and the type is not saved.
  if (!id || !stored || stored->settings.FieldId != *id) return say(kNothingToDelete);
  store.Remove(alias);
  if (auto saved = store.Save(user); !saved) return say(kParseFailed);
  render::NoCache(c);
  c.WriteHeader(200);
}

// The title is what the user sees; the alias is what is posted, checked by Offered and stored.
std::vector<Options> DemandStates() {
  std::vector<Options> out;
  for (const auto& st : lib::demands::StatesSorted()) out.push_back({.Name = st.Title, .Value = st.Alias});
  return out;
}

// Copies what the dialogs need out of deps into one shared object, so the routes do not depend on
// deps after start-up.
std::shared_ptr<const Services> MakeServices(const middleware::deps::Deps& deps) {
  return std::make_shared<const Services>(Services{.configurator = deps.clients.configurator,
                                                   .elements = deps.clients.elements,
                                                   .loader_hooks = deps.loader_hooks,
                                                   .ids = deps.ids,
                                                   .binder = deps.binder,
                                                   .salt = deps.settings.elements_salt});
}

using Handler = void (*)(diverere::Context&, const lib::auth::User&, const Services&, Store&, const Kind&);

}  // namespace

// The routes keep the step table alive through their own shared_ptr; each request clones a step
// from it.
std::vector<diverere::Route> ContractRows(const middleware::deps::Deps& deps,
                                          std::shared_ptr<const contracts::Steps> steps) {
  using diverere::Methods;
  auto s = MakeServices(deps);
  auto row = [&](Methods m, std::string pattern, Handler fn) {
    return middleware::authentication::Page(m, std::move(pattern), std::string(contracts::kRight),
                                            [s, steps, fn](diverere::Context& c, const lib::auth::User& u) {
                                              // Built anew for every request, so the groups are
                                              // asked of the configurator each time. It is a local
                                              // that outlives the handler call, as the dialog's
                                              // reference to it requires.
                                              const Kind kind{.no_type = kNoContractType,
                                                              .contract = true,
                                                              .states = lib::contract::ContractStatesVezedeOptions(),
                                                              .groups = s->configurator->FormGroupsOptions()};
                                              ContractStore store(*s, *steps, c.Request.Param("section"));
                                              fn(c, u, *s, store, kind);
                                            });
  };
  // The caller takes these rows by index 0 to 2, so their number and order are part of the
  // contract.
  return {
      row(Methods::kForm, "/configurator/contracts/add_lib_field/:tmplId/:section/", Add),
      row(Methods::kForm, "/configurator/contracts/lib_field/:tmplId/:section/:fieldName/", Edit),
      row(Methods::kPost, "/configurator/contracts/delete_lib_field/:tmplId/:section/", Delete),
  };
}

// The right comes from the caller, where ContractRows uses its own constant; the same handlers
// serve both.
std::vector<diverere::Route> DemandRows(const middleware::deps::Deps& deps, std::string_view right) {
  using diverere::Methods;
  auto s = MakeServices(deps);
  // Demand states come without a service call and there are no groups, so one Kind is made at
  // start-up and shared by the three routes.
  auto kind = std::make_shared<const Kind>(Kind{.no_type = kNoDemandType, .states = DemandStates()});
  auto row = [&](Methods m, std::string pattern, Handler fn) {
    return middleware::authentication::Page(m, std::move(pattern), std::string(right),
                                            [s, kind, fn](diverere::Context& c, const lib::auth::User& u) {
                                              // A fresh store for each request, so changes left by
                                              // a failed save vanish with it.
                                              DemandStore store(*s);
                                              fn(c, u, *s, store, *kind);
                                            });
  };
  return {
      row(Methods::kForm, "/configurator/demands/item/add_lib_field/:tmplId/", Add),
      row(Methods::kForm, "/configurator/demands/item/lib_field/:tmplId/:fieldName/", Edit),
      row(Methods::kPost, "/configurator/demands/item/delete_lib_field/:tmplId/", Delete),
  };
}

}  // namespace controller::configurator::field_lib
