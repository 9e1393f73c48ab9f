// The configurator pages of rights groups and roles: paged lists, JSON forms to add
// and edit, and delete links. Every page works on the signed-in user's organisation
// and records that user as the changer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "diverere/app.h"
#include "diverere/context.h"
#include "services/auth/user.h"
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

// The routes, in their order; the client talks to the rights service.
void Routes(diverere::App& app, std::shared_ptr<const services::rights::Client> client);
// The same with the client built at start-up.
void Routes(diverere::App& app);

// Helpers of the group and role pages.
namespace detail {

// The signed-in user; the guards let no request without one through (an empty
// record otherwise).
std::shared_ptr<const services::auth::User> User(const diverere::Context& c);

// The id in a route parameter; 0 when it does not unscramble.
std::uint64_t ID(const diverere::Context& c, std::string_view param);

// The JSON error of a form whose record could not be loaded.
void LoadFailed(diverere::Context& c, const base::Error& e);

// "errors/500.html" with the failure's text.
void ServerError(diverere::Context& c, std::string text);

// Whether the browser says the request comes from another site. Delete links change
// data on GET, so such a request must not reach them.
bool CrossSite(const http::Request& r);

// Answers 403 and returns true for a cross-site request.
bool RefuseCrossSite(diverere::Context& c);

}  // namespace detail

}  // namespace controller::configurator::rights
