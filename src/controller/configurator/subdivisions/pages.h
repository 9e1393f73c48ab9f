// What the handlers of the subdivision pages share: their dependencies, the form cycle, the
// validators and option lists of the unit forms.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/configurator/subdivisions/catalogs.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/vezede.h"
#include "services/passport/client.h"
#include "services/subdivisions/client.h"
#include "services/users/client.h"

namespace controller::configurator::subdivisions::detail {

inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";
inline constexpr std::string_view kBasePath = "/configurator/subdivisions/";
inline constexpr std::string_view kTypesPath = "/configurator/subdivisions/types/";
inline constexpr std::uint64_t kUsersPerPage = 10;

struct Pages {
  std::shared_ptr<const services::subdivisions::Client> units;
  std::shared_ptr<const services::passport::Client> passport;
  std::shared_ptr<const services::users::Client> users;
  std::shared_ptr<const Catalogs> catalogs;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;  // start-up's, with the address and phone list readers added

  // The id in a route parameter; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view param) const;
};

using Handler = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);

// At most max bytes of the value's text; the unit and type forms count bytes.
using MaxBytes = checks::MaxBytes;

lib::vezede::ValidatorPtr NotEmpty();
lib::vezede::ValidatorPtr AtMostBytes(std::size_t max);  // "Не более <max>"

// The error reply with the public text of e.
void Fail(diverere::Context& c, std::string_view message, const base::Error& e);

// How a form answers besides the common steps.
struct Cycle {
  std::string redirect;        // of the success reply
  bool form_on_parse_failure;  // a body that does not parse gets the form again, not an error
};

// The POST half of the form cycle on a form whose elements are set: parse, validate, save.
// GET answers the form.
void Serve(diverere::Context& c, lib::jvezede::JVezede& form, const Cycle& cycle,
           const std::function<base::Result<>()>& save,
           const std::function<void(lib::jvezede::Form&)>& shape = nullptr);

// Option lists of the unit forms.
std::vector<lib::jvezede::OptionsGroup> LegalFormGroups();
std::vector<lib::jvezede::OptionsGroup> OwnershipGroups();
std::vector<lib::jvezede::Options> BusinessOptions();
// First, middle and last name joined by single spaces.
std::string UserLabel(std::string_view first, std::string_view middle, std::string_view last);

// Handlers, by page group.
namespace tree {
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Child(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void EditHead(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
}  // namespace tree

namespace types {
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
}  // namespace types

namespace passport {
void Codes(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void BankingInfo(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Addresses(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void Phones(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void AddPhone(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void DeletePhone(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
// Adds the readers of the posted address and phone lists to a binder.
void RegisterMappers(lib::vezede::Binder& binder);
}  // namespace passport

namespace users {
void List(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void ElementOptions(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
void UpdateClassifiers(diverere::Context& c, const lib::auth::User& user, const Pages& pages);
}  // namespace users

}  // namespace controller::configurator::subdivisions::detail
