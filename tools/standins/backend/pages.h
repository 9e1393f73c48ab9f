// The outside back end's pages where the system sends a person: the plans of an organisation,
// a plan position, a procedure made from approved positions with its type's form, its lots and
// their proposals.
// They are served on a listener of their own behind nginx, never on the envelope's, and only
// to a signed-in user: the session comes from the auth service through the same cookies the
// system reads. Every read and write is scoped to the user's organisation and to the user's
// rights on the record (a record of another organisation reads as missing); forms that change
// data are POSTs refused when the browser says they come from another site.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/meta/form/options_loaders/options_loaders.h"
#include "lib/procedure/meta/render/render.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/http/http.h"
#include "platform/tmpl/template.h"
#include "tools/standins/backend/standin.h"

namespace standins::backend {

// The session's user from the request's cookies; an error when nobody is signed in.
using SessionReader = std::function<base::Result<lib::auth::User>(const http::Request&, http::Response&)>;

struct PageHandles {
  db::Pool pool;
  lib::crypto::url::Scrambler ids;
  std::shared_ptr<const Standin> standin;  // moves go through its calls
  SessionReader session;
  std::shared_ptr<const tmpl::Set> templates;
  std::size_t list_limit = 500;  // rows a page lists at most
  // The services the forms' pickers read (units, list classifiers); null offers no choice.
  std::shared_ptr<const lib::procedure::meta::form::options_loaders::Hooks> loaders;
  // A picked list classifier item's data, which the form value keeps a copy of; none keeps none.
  lib::procedure::meta::render::ListItemReader list_items;
};

// Names under "backend/" from the stand-in's folder, every other name (the base layout and its
// parts) from the system's template folder.
std::shared_ptr<tmpl::Set> PageTemplates(const std::string& own_dir, const std::string& system_dir);

class Pages {
 public:
  explicit Pages(PageHandles handles) : h_(std::move(handles)) {}
  void Serve(http::Response& w, const http::Request& r) const;

 private:
  PageHandles h_;
};

}  // namespace standins::backend
