// The configurator pages of rights groups and roles: paged lists, JSON forms to add
// and edit, and delete links. Every page works on the signed-in user's organisation
// and records that user as the changer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <vector>

#include "diverere/context.h"
#include "diverere/route.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/vezede/vezede.h"
#include "middleware/deps/deps.h"
#include "services/rights/client.h"

namespace controller::configurator::rights {

// The right every route but the start page asks for.
inline constexpr std::string_view kEditRight = "configurator/rights/edit";
// Rows of one list page.
inline constexpr std::uint64_t kRowsLimit = 10;

// Texts shared by the group and role pages.
inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
inline constexpr std::string_view kMax255 = "Не более 255";
inline constexpr std::string_view kMax512 = "Не более 512";
inline constexpr std::string_view kLoadFailed = "Ошибка получения данных";
inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";

// The routes, in their order; the rights client talks to the rights service.
std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps);

// Helpers of the group and role pages.
namespace detail {

// What the group and role handlers work with besides the request and its user.
struct Pages {
  std::shared_ptr<const services::rights::Client> client;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;  // of the forms

  // The id in a route parameter; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view param) const;
};

// The JSON error of a form whose record could not be loaded.
void LoadFailed(diverere::Context& c, const base::Error& e);

}  // namespace detail

}  // namespace controller::configurator::rights
