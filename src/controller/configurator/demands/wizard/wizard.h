// The three wizard pages of a demand type: general information with numbering, the library
// fields of its form, and the rights of each demand state with their restrictions. The table
// keeps one step per page made at start-up; each request runs a copy of its own bound to the
// type it loaded, so no request sees or saves another's type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/configurator/wizard/wizard.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/demands/demands.h"
#include "lib/procedure/meta/element/element.h"
#include "platform/tmpl/value.h"
#include "services/configurator/client.h"
#include "services/elements/client.h"
#include "services/subdivisions/client.h"
#include "services/users/client.h"

namespace lib::procedure::meta::form::options_loaders {
struct Hooks;
}

namespace controller::configurator::demands::wizard {

inline constexpr std::string_view kNameRequired = "Необходимо указать название типа потребности";
inline constexpr std::string_view kUnknownNumbering = "Нет такого нумератора";
inline constexpr std::string_view kUnknownState = "Неизвестное состояние потребности";
inline constexpr std::string_view kWrongRestriction = "Недопустимое значение ограничения прав";
inline constexpr std::string_view kForeignUser = "Пользователь не найден в организации";
inline constexpr std::string_view kForeignSubdivision = "Подразделение не найдено в организации";
// The field library's tag and area of demand fields.
inline constexpr std::string_view kTag = "use_in_demands";
inline constexpr std::string_view kArea = "demand";

// The services the steps call.
struct Services {
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::elements::Client> elements;
  std::shared_ptr<const services::users::Client> users;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  std::shared_ptr<const lib::procedure::meta::form::options_loaders::Hooks> loader_hooks;
  lib::crypto::url::Scrambler ids;
  std::size_t user_options_limit = 10'000;
};

// Ticks the rights page's boxes: whether a "<role id>.<right alias>" entry is held.
using Helper = configurator::wizard::Helper;

class WizardStep {
 public:
  virtual ~WizardStep() = default;
  // The elements of the page's own form; none on pages 2 and 3.
  virtual std::vector<lib::procedure::meta::element::Element> MakeForm(const lib::auth::User& user) const = 0;
  // Handles one GET or POST; none when the step answered the request itself.
  virtual std::optional<tmpl::Context> Run(const lib::auth::User& user, diverere::Context& c) = 0;
  virtual void SetTemplate(lib::demands::Template t) = 0;
  virtual std::string_view Title() const = 0;
  // The page's template.
  virtual std::string_view Render() const = 0;
  virtual std::unique_ptr<WizardStep> Clone() const = 0;
};

using Steps = std::map<std::string, std::unique_ptr<const WizardStep>, std::less<>>;

// The three pages by key "1" to "3".
std::shared_ptr<const Steps> NewSteps(std::shared_ptr<const Services> s);

}  // namespace controller::configurator::demands::wizard
