// What the catalog controllers share in their handlers: binding route rows to the one pages
// record, and answering a JSON dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "controller/configurator/checks/checks.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/jvezede/jvezede.h"
#include "platform/base/error.h"

namespace controller::configurator::handlers {

inline constexpr std::string_view kParseFailed = "Ошибка обработки данных";
inline constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";

// Turns fn(c, user, pages) into a route handler that passes the controller's one pages record.
template <class Pages>
auto Bind(std::shared_ptr<const Pages> pages) {
  return [pages](void (*fn)(diverere::Context&, const lib::auth::User&, const Pages&)) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
}

// The dialog's error reply: the message, and the error as the person may see it.
void Fail(diverere::Context& c, std::string_view message, const base::Error& e);

// Answers a dialog: the form on GET or after a failed validation, else the outcome of save (a
// redirect to the page the dialog was opened on). A posted value holding U+0000 stops the
// reader, so its field gets the message from the posted names.
void Serve(diverere::Context& c, lib::jvezede::JVezede& form, const std::function<base::Result<>()>& save);
// As Serve, when save answers the address to go to; check, when given, may refuse fields by their
// names once the form is valid, before anything is saved.
void ServeTo(diverere::Context& c, lib::jvezede::JVezede& form, const std::function<base::Result<std::string>()>& save,
             const std::function<checks::Messages()>& check = nullptr);

}  // namespace controller::configurator::handlers
