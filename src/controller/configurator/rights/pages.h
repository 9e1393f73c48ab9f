// The flow the group and role pages share: the paged list, the JSON form over a
// record with a name and a description, and the delete link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/rights/rights.h"
#include "lib/jvezede/jvezede.h"
#include "lib/paginator/paginator.h"
#include "middleware/render/render.h"

namespace controller::configurator::rights::detail {

// "configurator/rights/<name>.html" with one page of the organisation's records under
// <name> and its page links below base_path.
template <class Answer, class Records>
void ListPage(diverere::Context& c, const lib::auth::User& user, const services::rights::Client& client,
              base::Result<Answer> (services::rights::Client::*fetch)(std::uint64_t, std::uint64_t, std::uint64_t)
                  const,
              Records Answer::*records, const std::string& name, std::string_view base_path) {
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  auto answer = (client.*fetch)(user.OrganizationID, kRowsLimit, page);
  if (!answer) return middleware::render::Error(c, answer.error());
  auto pages = lib::paginator::NewPaginator(page, answer->Total, kRowsLimit, base_path);
  middleware::render::HTML(
      c, "configurator/rights/" + name + ".html",
      {{name, tmpl::Value(std::move(((*answer).*records).Items))}, {"paginator", tmpl::Value(std::move(pages))}});
}

// What tells one record's form from the other's.
struct FormView {
  std::string prefix;  // of the field names: <prefix>_id, <prefix>_name, <prefix>_description
  std::string title;
  std::string button_text;
  std::vector<lib::jvezede::Element> more;  // the elements after name and description
};

// Answers the form bound to the record; on POST parses and validates it and hands
// it to save. save runs only on a valid form.
void ServeForm(diverere::Context& c, lib::jvezede::JVezede& form, bool add, FormView view,
               const std::function<base::Result<>()>& save);

// The form over a group or role; an edited record gets the user as its changer.
template <class T>
void RecordForm(diverere::Context& c, const lib::auth::User& user, const lib::vezede::Binder& binder, T& record,
                bool add, FormView view, const std::function<base::Result<>(T&)>& save) {
  auto form = lib::jvezede::New(record, binder, user.SessionID, "db");
  ServeForm(c, form, add, std::move(view), [&]() -> base::Result<> {
    if (!add) record.ChangerID = user.UserID;
    return save(record);
  });
}

using DeleteFunc = base::Result<> (services::rights::Client::*)(std::uint64_t, std::uint64_t, std::uint64_t) const;

// Deletes the record named by the route parameter and goes back to the list. The row is
// one-click, so the framework has refused a cross-site request before this runs.
void DeleteRecord(diverere::Context& c, const lib::auth::User& user, const Pages& pages, DeleteFunc remove,
                  std::string_view param, std::string_view base_path);

}  // namespace controller::configurator::rights::detail
