// What the contract-type and demand-type wizards share: the page base, page 1's name and
// description, the field library's offer, and the rights page's state and keys. Each wizard
// keeps its own interface, texts and services; these pieces take them as parameters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/element/element.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "services/configurator/types.h"
#include "services/elements/types/field.h"

namespace controller::configurator::wizard {

// One right as a rights page lists it.
struct RightView {
  std::string Label;
  std::string Alias;

  template <class = void>
  static constexpr auto Fields() {
    using Self = RightView;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Alias));
  }
};

// A rights page's view of one state's keys: templates tick a box when its name is held.
class Helper {
 public:
  Helper() = default;
  explicit Helper(std::vector<std::string> data);

  std::vector<std::string> Data;

  // Whether the key is held, compared exactly.
  bool GetActiveRight(std::string_view key) const;
  tmpl::Value ActiveRight(const tmpl::List& args) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Helper;
    return record::Describe(TOLM_FIELD(Data));
  }
  // make_tuple: a one-pair braced tuple would be deduced from the pair's two members.
  static constexpr auto ArgMethods() { return std::make_tuple(std::pair{"GetActiveRight", &Helper::ActiveRight}); }

 private:
  std::vector<std::string> sorted_;
};

// The length of a UTF-8 text in characters.
std::size_t Chars(std::string_view text);

// The error page with the status and the text.
void Stop(diverere::Context& c, int status, std::string_view text);

// Page `key` of the type `id` below `pages` ("/configurator/<wizard>/edit/").
std::string PagePath(const lib::crypto::url::Scrambler& ids, std::string_view pages, std::uint64_t id,
                     std::string_view key);

// Redirects to page `key` of the type just saved; the error page when the save failed.
void ReturnTo(diverere::Context& c, const base::Result<std::uint64_t>& saved, const lib::crypto::url::Scrambler& ids,
              std::string_view pages, std::string_view key);

// A wizard page: its key, title and template, the services it calls and the type the request
// loaded. I is the wizard's step interface.
template <class I, class Template, class Services>
class Step : public I {
 public:
  using Interface = I;

  Step(std::string_view key, std::string_view title, std::string_view render, std::shared_ptr<const Services> s)
      : key_(key), title_(title), render_(render), s_(std::move(s)) {}

  std::vector<lib::procedure::meta::element::Element> MakeForm(const lib::auth::User&) const override { return {}; }
  void SetTemplate(Template t) override { template_ = std::move(t); }
  std::string_view Title() const override { return title_; }

 protected:
  std::string key_;
  std::string title_;
  std::string render_;
  std::shared_ptr<const Services> s_;
  Template template_;
};

// A page that copies itself as D.
template <class D, class Base>
class Cloned : public Base {
 public:
  using Base::Base;
  std::unique_ptr<typename Base::Interface> Clone() const override {
    return std::make_unique<D>(static_cast<const D&>(*this));
  }
};

// Runs the request's own copy of the page, bound to the type, and renders the page's template
// (name(step)) with the wizard's tabs unless the page answered the request itself.
template <class Interface, class Template, class Name>
void RunStep(diverere::Context& c, const lib::auth::User& user, const tmpl::Value& wizard, const Interface& shared,
             std::string_view key, Template t, Name name) {
  auto step = shared.Clone();
  step->SetTemplate(std::move(t));
  auto data = step->Run(user, c);
  if (!data) return;
  data->insert_or_assign("wizard", wizard);
  data->insert_or_assign("activetab", tmpl::Value(std::string(key)));
  middleware::render::HTML(c, std::invoke(name, *step), std::move(*data));
}

// Page 1's elements: the required name and the description first, then `size - 2` left for
// the wizard's own.
std::vector<lib::procedure::meta::element::Element> GeneralElements(std::size_t size, const std::string& name,
                                                                    std::string_view name_required,
                                                                    std::string_view description_label,
                                                                    const std::string& description);

// A page's form of the elements, titled by the type's name and salted by the session.
struct PageForm {
  lib::procedure::meta::form::Form form;
  lib::procedure::meta::form::ElementList elements;
};
PageForm NewForm(std::string title, const lib::auth::User& user, lib::procedure::meta::form::LoaderHooks hooks,
                 std::vector<lib::procedure::meta::element::Element> made);

// Texts past their bound get a message; true when every one fits.
bool Bounded(std::initializer_list<std::pair<lib::procedure::meta::form::ElementRef, std::size_t>> limits);

// Page 1's values: the type and its form.
template <class Template>
tmpl::Context GeneralPage(const Template& t, lib::procedure::meta::form::Form& f) {
  return tmpl::Context{{"contractTitle", tmpl::Value(t.Name)},
                       {"form", tmpl::Value::From(f.Context())},
                       {"template", tmpl::Value::From(t)}};
}

// The library's fields that the section does not place yet. An entry without an element
// places nothing, so its field stays on offer; a placed field takes the library's IsSystem.
template <class Section>
std::vector<services::elements::types::Field> Offered(std::vector<services::elements::types::Field> library,
                                                      Section& section) {
  std::vector<bool> placed(library.size(), false);
  for (auto& [alias, entry] : section) {
    if (!entry.Element) continue;
    for (std::size_t i = 0; i < library.size(); ++i) {
      if (library[i].Name != alias) continue;
      entry.Element->IsSystem = library[i].IsSystem;
      placed[i] = true;
      break;
    }
  }
  std::vector<services::elements::types::Field> offered;
  for (std::size_t i = 0; i < library.size(); ++i)
    if (!placed[i]) offered.push_back(std::move(library[i]));
  return offered;
}

// The rights page's state: the posted "state-container" or `initial`. None, after a 400 page
// with `unknown`, for a state the type's objects cannot be in: it would grow the map unbounded.
template <class States>
std::optional<std::string> PostedState(diverere::Context& c, const lib::vezede::Form& values, std::string_view initial,
                                       const States& states, std::string_view unknown) {
  std::string state = values.First("state-container");
  if (state.empty()) state = std::string(initial);
  if (!states.contains(state)) {
    Stop(c, 400, unknown);
    return std::nullopt;
  }
  return state;
}

// The keys of a state in the type's rights map, made when missing.
template <class Map>
std::vector<std::string>& StateKeys(std::optional<Map>& rights, const std::string& state) {
  if (!rights) rights.emplace();
  return (*rights)[state];
}

// The rights as the page lists them.
template <class Rows>
std::vector<RightView> RightViews(const Rows& rights) {
  std::vector<RightView> shown;
  for (const auto& r : rights) shown.push_back({std::string(r.Label), std::string(r.Alias)});
  return shown;
}

// What every rights page shows: the type, the roles and rights, the states, the chosen state
// and its keys.
template <class Template, class Rows, class States>
tmpl::Context RightsPage(const Template& t, const std::vector<services::configurator::Role>& roles, const Rows& rights,
                         States states, const std::string& state, const std::vector<std::string>& keys) {
  return tmpl::Context{{"contractTitle", tmpl::Value(t.Name)},
                       {"template", tmpl::Value::From(t)},
                       {"roles", tmpl::Value::From(roles)},
                       {"rights", tmpl::Value::From(RightViews(rights))},
                       {"states", tmpl::Value::From(std::move(states))},
                       {"selectedState", tmpl::Value(state)},
                       {"data", tmpl::Value::From(keys)},
                       {"helper", tmpl::Value::From(Helper(keys))}};
}

// The "<role id>.<right alias>" keys a rights page keeps from what was posted: those of the
// organisation's roles and the wizard's rights, each once, in the order posted.
class RightKeys {
 public:
  template <class Rows>
  RightKeys(const std::vector<services::configurator::Role>& roles, const Rows& rights) {
    for (const auto& r : roles) roles_.insert(r.RoleID);
    for (const auto& r : rights) aliases_.emplace(r.Alias);
  }

  // Keeps the posted name when it is such a key; the state field is none.
  void Take(const std::string& name);
  std::vector<std::string> Kept() && { return std::move(kept_); }

 private:
  std::set<std::uint64_t> roles_;
  std::set<std::string, std::less<>> aliases_;
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> kept_;
};

}  // namespace controller::configurator::wizard
