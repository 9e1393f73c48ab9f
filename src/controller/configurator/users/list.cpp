// The user list, a user's activity and the user options of select fields.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "controller/configurator/users/pages.h"
#include "lib/paginator/paginator.h"
#include "lib/sql/sqltypes.h"
#include "middleware/render/render.h"

namespace controller::configurator::users::detail::list {

namespace {

// One user as a select option of the configurable forms.
struct UserOption {
  std::string Label;
  std::string Value;

  template <class = void>
  static constexpr auto Fields() {
    using Self = UserOption;
    // The JSON keys are "k" for the shown name and "v" for the id, so renaming the C++ members
    // does not change the answer.
    return record::Describe(TOLM_FIELD(Label).Json("k"), TOLM_FIELD(Value).Json("v"));
  }
};

// An unsigned decimal number; nullopt for anything else, a value too large included.
std::optional<std::uint64_t> Decimal(std::string_view text) {
  // Without this test an empty text would come out of the loop as 0, a number nobody typed.
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : text) {
    // Tests n before multiplying, with room for the largest digit, so the next line cannot wrap
    // around. The bound is slightly strict: the largest number accepted is 18446744073709551609,
    // six below the type's maximum.
    if (ch < '0' || ch > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return n;
}

// The server's local date moved back by days, as "dd.mm.yyyy".
std::string LocalDate(int days_back) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // The day may drop to zero or below; mktime carries it into the month before. 10 March less 15
  // gives day -5, which becomes 23 February in a year of 28 days.
  local.tm_mday -= days_back;
  local.tm_hour = 12;  // clear of a daylight-saving shift when normalised
  std::mktime(&local);
  // std::tm counts years from 1900 and months from 0, hence the two corrections.
  return lib::sql::Date::Civil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday))
      .Format("02.01.2006");
}

// The date the query value names; else the fallback day, whose text replaces the value.
lib::sql::Date DateOr(std::string& text, int days_back) {
  // An empty text is not scanned at all, and one that does not parse is treated like it. The
  // caller's string is changed in place, so the page and the pager links show the date that was
  // really used.
  lib::sql::Date date;
  if (!text.empty() && date.Scan(text)) return date;
  text = LocalDate(days_back);
  (void)date.Scan(text);
  return date;
}

}  // namespace

// Shows present or deleted users, searched by q and filtered by s. The service is given the
// actor's own subdivision besides the filter.
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  const std::string q = c.Request.Get("q");
  const std::string s = c.Request.Get("s");
  const std::string d = c.Request.Get("d");
  // Any non-empty d selects the deleted users, "0" included.
  const bool deleted = !d.empty();
  // Text that is not a number counts as no filter, the same as 0, so only a real id goes through
  // the check below.
  const std::uint64_t filter = Decimal(s).value_or(0);
  if (filter != 0 && !user.HoldsSubdivision(filter)) return PageForbidden(c);
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  auto list =
      pages.users->GetPersonalUsersList(user.OrganizationID, user.SubdivisionID, deleted, q, filter, kRowsLimit, page);
  if (!list) return middleware::render::Error(c, list.error());
  // Carries the query values on as they came, so turning a page keeps the search. The page size
  // must be the one given to the service above.
  auto pager =
      lib::paginator::NewPaginator(page, list->Total, kRowsLimit, kBasePath, {{"q", {q}}, {"s", {s}}, {"d", {d}}});
  middleware::render::HTML(c, "configurator/users/index.html",
                           {{"users", tmpl::Value(std::move(list->Users.Items))},
                            {"subdivisions", tmpl::Value(std::move(list->Subdivisions.Items))},
                            {"query", tmpl::Value(q)},
                            {"subdivisionIDFilter", tmpl::Value(filter)},
                            {"SubdivisionID", tmpl::Value(user.SubdivisionID)},
                            {"IsDeleted", tmpl::Value(deleted)},
                            {"paginator", tmpl::Value(std::move(pager))}});
}

// The period defaults to the last 15 days up to today, each end on its own when its value is
// missing or unreadable.
void Activity(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  std::string from_text = c.Request.Get("from");
  std::string to_text = c.Request.Get("to");
  const lib::sql::Date from = DateOr(from_text, 15);
  const lib::sql::Date to = DateOr(to_text, 0);
  const std::uint64_t page = lib::paginator::CurrentPage(c);
  // The raw segment is kept for the pager's links, so they lead back to the same route; the id
  // read next serves the lookups.
  const std::string segment = c.Request.Param("UserID");
  const std::uint64_t viewed = pages.ID(c, "UserID");
  // Only the log of a user of one's own subtree.
  auto account = pages.accounts.Find(user.OrganizationID, viewed);
  if (!account) {
    // An unknown user and one out of reach get the same page, so the answer does not reveal which
    // ids exist.
    if (account.error().code() == base::Code::kNotFound) return PageForbidden(c);
    return middleware::render::Error(c, account.error());
  }
  if (!user.HoldsSubdivision(account->SubdivisionID)) return PageForbidden(c);
  auto logs = pages.access_logs->UserLogs(user.OrganizationID, viewed, from, to, page);
  if (!logs) return middleware::render::Error(c, logs.error());
  // UserLogs is given no page size, so its pages must hold kRowsLimit rows for the page count here
  // to be right.
  auto pager =
      lib::paginator::NewPaginator(page, logs->Total, kRowsLimit, fmt::format("{}activity/{}/", kBasePath, segment),
                                   {{"from", {from_text}}, {"to", {to_text}}});
  middleware::render::HTML(c, "configurator/users/activity.html",
                           {{"logs", tmpl::Value(std::move(logs->Logs))},
                            {"from", tmpl::Value(from_text)},
                            {"to", tmpl::Value(to_text)},
                            {"userID", tmpl::Value(viewed)},
                            {"paginator", tmpl::Value(std::move(pager))}});
}

// Answers with a bare JSON array, one object per user, such as a "v" of "42" for user 42: the id
// is sent as text.
void ElementOptions(diverere::Context& c, const lib::auth::User& user, const Pages& pages) {
  auto users = UserChoices(user, pages, "element options");
  if (!users) return Fail(c, kLoadFailed, users.error());
  std::vector<UserOption> out;
  out.reserve(users->size());
  for (const auto& u : *users) out.push_back({.Label = FullName(u), .Value = std::to_string(u.UserID)});
  middleware::render::JSON(c, out);
}

}  // namespace controller::configurator::users::detail::list
