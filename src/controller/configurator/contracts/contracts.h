// The contract-type designer: the list of types, the seven wizard pages that create and edit
// one, and the push of a type's form sections into its contracts. Types are read and saved
// through the configurator service within the signed-in user's organisation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "diverere/context.h"
#include "diverere/route.h"
#include "controller/configurator/wizard/wizard.h"
#include "lib/auth/user.h"
#include "lib/contract/template.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/element/element.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "services/configurator/client.h"
#include "services/elements/client.h"

namespace lib::procedure::meta::form::options_loaders {
struct Hooks;
}

namespace controller::configurator::contracts {

inline constexpr std::string_view kRight = "configurator/contracts";
inline constexpr std::string_view kTabMissing = "Tab doesn't exist";
inline constexpr std::string_view kNewName = "Новый тип договора";
inline constexpr std::string_view kNameRequired = "Необходимо указать название типа договора";
inline constexpr std::string_view kNoGroup = "Без группы";
inline constexpr std::string_view kUnknownState = "Неизвестное состояние договора";

// One field of an export message schema.
struct SchemaItem {
  std::string Label;
  bool Required = false;
  std::string Type;
  bool Export = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SchemaItem;
    return record::Describe(TOLM_FIELD(Label), TOLM_FIELD(Required), TOLM_FIELD(Type), TOLM_FIELD(Export));
  }
};

// One entry of a stored schema: its fields by name.
struct SchemaEntry {
  std::string SchemaType;
  std::string Version;
  std::string Title;
  std::map<std::string, SchemaItem> Schema;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SchemaEntry;
    return record::Describe(TOLM_FIELD(SchemaType), TOLM_FIELD(Version), TOLM_FIELD(Title), TOLM_FIELD(Schema));
  }
};

// An organisation's stored message schema: entries by name.
struct Schema {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Version;
  std::map<std::string, SchemaEntry> Schema;
};

// What page 6 needs of the integration service.
struct Integration {
  std::function<base::Result<contracts::Schema>(std::uint64_t organization_id, std::string_view name)> GetSchema;
};

// The services the steps call.
struct Services {
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::elements::Client> elements;
  std::shared_ptr<const lib::procedure::meta::form::options_loaders::Hooks> loader_hooks;
  lib::crypto::url::Scrambler ids;
  Integration integration;
};

// A type as the designers' lists show it.
struct ListItem {
  std::uint64_t Id = 0;
  std::string Name;
  std::string Date_update;  // "02.01.2006 15:04"

  template <class = void>
  static constexpr auto Fields() {
    using Self = ListItem;
    return record::Describe(TOLM_FIELD(Id), TOLM_FIELD(Name), TOLM_FIELD(Date_update));
  }
};

// One page of a designer's wizard as its templates link it.
struct Tab {
  std::string Key;
  std::string Title;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Tab;
    return record::Describe(TOLM_FIELD(Key), TOLM_FIELD(Title));
  }
};

// One right as a designer's rights page lists it.
using RightView = wizard::RightView;

// Page 7's view of one state's rights keys: templates tick a box when its name is held.
using Helper = wizard::Helper;

// One wizard page. The step table keeps one made at start-up per page; a request works on a
// copy of its own (Clone), bound to the type that request loaded, so no request sees another's.
class WizardStep {
 public:
  virtual ~WizardStep() = default;
  // The section of the bound type this page edits; for pages that edit none, a fresh empty
  // section that is not part of the type.
  virtual lib::contract::DFS& FormSection() = 0;
  // The elements of the page's own form; empty for every page but the first.
  virtual std::vector<lib::procedure::meta::element::Element> MakeForm(const lib::auth::User& user) const = 0;
  // The page's template.
  virtual std::string PT() const = 0;
  // Handles one GET or POST; none when the step answered the request itself.
  virtual std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) = 0;
  virtual void SetTemplate(lib::contract::Template t) = 0;
  // The bound type.
  virtual const lib::contract::Template& Bound() const = 0;
  virtual std::string_view Title() const = 0;
  virtual std::unique_ptr<WizardStep> Clone() const = 0;
};

using Steps = std::map<std::string, std::unique_ptr<const WizardStep>, std::less<>>;

std::unique_ptr<WizardStep> NewFirst(std::shared_ptr<const Services> s);
std::unique_ptr<WizardStep> NewFields(std::shared_ptr<const Services> s);
std::unique_ptr<WizardStep> NewPaymentsFields(std::shared_ptr<const Services> s);
std::unique_ptr<WizardStep> NewShipmentsFields(std::shared_ptr<const Services> s);
std::unique_ptr<WizardStep> NewClDocsFields(std::shared_ptr<const Services> s);
std::unique_ptr<WizardStep> NewIntegration(std::shared_ptr<const Services> s);
std::unique_ptr<WizardStep> NewRights(std::shared_ptr<const Services> s);

// The seven pages by key "1" to "7".
std::shared_ptr<const Steps> NewSteps(std::shared_ptr<const Services> s);

// The rows in their order.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps, Integration integration);

}  // namespace controller::configurator::contracts
