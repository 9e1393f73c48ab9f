/*
 * Keeps the switched-on currencies and their dated rates in two PostgreSQL tables and answers the
 * currency service's methods from them. Each handler runs a single SQL statement with bound
 * arguments and lets the lib::sql helpers turn the outcome into a result or an error. The handlers
 * share no state but the pool. Currency details come from the compiled table and not from the
 * database, which supplies just the ids.
 */
#include "services/currency/server.h"

#include <string>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/record/json_decode.h"
#include "services/serve.h"

namespace services::currency {

namespace response {

base::Result<> Courses::Scan(std::optional<std::string_view> source) {
  return lib::sql::Json(source, "Incompatible type for Courses", Items);
}
// The list is written as its bare items, with no object around them, and JsonDecode reads the same
// shape, so the two must change together.
void JsonEncode(json::Writer& w, const Courses& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, Courses& v) { return record::Decode(j, v.Items, "Courses"); }

}  // namespace response

namespace {

// The switched-on currencies' ids, ascending.
base::Result<std::vector<std::uint16_t>> ActiveIds(db::Pool pool) {
  // The order makes the answers of ExcludeCurrency and GetCurrencies stable from call to call.
  auto rows = pool.Exec("SELECT currency_id FROM currency.currencies WHERE is_active ORDER BY currency_id");
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::vector<std::uint16_t> ids;
  ids.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    std::uint16_t id = 0;
    // One unreadable id fails the whole list, so a caller never gets a shortened one.
    if (auto read = lib::sql::Column(row["currency_id"], id); !read) return std::unexpected(read.error());
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

// One statement, so a rate written twice for a date keeps one row; a currency that is not
// switched on is refused by the table's reference.
base::Result<lib::rpc::NoResult> Server::AddCourse(const types::Course& p) const {
  // The last writer wins: if changer 7 stores 90.5 for a date and the import later stores 91 as
  // changer 1, one row remains with 91 and changer 1. The conflict target needs a unique key on
  // currency and date in the table.
  return lib::sql::Done(
      Db().Exec("INSERT INTO currency.courses (currency_id, currency_code, course_date, course_value, changer_id)"
                " VALUES ($1, $2, $3::date, $4::real, $5)"
                " ON CONFLICT (currency_id, course_date) DO UPDATE SET course_value = EXCLUDED.course_value,"
                " currency_code = EXCLUDED.currency_code, changer_id = EXCLUDED.changer_id, updated_at = now()",
                db::Args(p.CurrencyID, p.CurrencyCode, p.CourseDate, p.CourseValue.Text(), p.ChangerID)));
}

// There is no conflict clause here, unlike in AddCourse, so a row that breaks a unique key makes
// the statement fail and leaves the existing row unchanged.
base::Result<lib::rpc::NoResult> Server::AddCurrency(const request::AddCurrency& p) const {
  return lib::sql::Done(
      Db().Exec("INSERT INTO currency.currencies (currency_id, currency_code, is_active, changer_id)"
                " VALUES ($1, $2, true, $3)",
                db::Args(p.CurrencyID, p.CurrencyCode, p.ChangerID)));
}

base::Result<lib::rpc::NoResult> Server::DeleteCourse(const request::DeleteCourse& p) const {
  return lib::sql::Done(Db().Exec("DELETE FROM currency.courses WHERE currency_id = $1 AND course_date = $2::date",
                                  db::Args(p.CurrencyID, p.CourseDate)));
}

base::Result<std::vector<std::uint16_t>> Server::ExcludeCurrency(const lib::rpc::EmptyParams&) const {
  return ActiveIds(Db());
}

base::Result<std::vector<types::Currency>> Server::GetCurrencies(const lib::rpc::EmptyParams&) const {
  auto ids = ActiveIds(Db());
  if (!ids) return std::unexpected(ids.error());
  std::vector<types::Currency> out;
  // An id the compiled table does not know is skipped silently, so this list can be shorter than
  // that of ExcludeCurrency.
  for (std::uint16_t id : *ids)
    if (const types::Currency* known = types::FindCurrency(id)) out.push_back(*known);
  return out;
}

base::Result<types::Course> Server::GetCurrencyCourseOnDate(const request::GetCurrencyCourseOnDate& p) const {
  // The date is formatted in SQL, so the record gets "yyyy-mm-dd" whatever date style the session
  // uses.
  return lib::sql::One<types::Course>(
      Db().Exec("SELECT currency_id, to_char(course_date, 'YYYY-MM-DD') AS course_date, course_value"
                " FROM currency.courses WHERE currency_id = $1 AND course_date = $2::date",
                db::Args(p.CurrencyID, p.Date)));
}

base::Result<response::CurrencyCourses> Server::GetCurrencyCourses(const request::GetCurrencyCourses& p) const {
  // The inner ORDER BY decides which rows fall on the page, the outer one the order inside the
  // JSON array; both are needed. The total ignores the page: with 45 rates, LIMIT 20 and OFFSET 40
  // give 5 rows and a total of 45. Past the end json_agg yields NULL, which coalesce turns into an
  // empty array. The keys 'i', 'd' and 'v' must match what types::Course decodes.
  return lib::sql::One<response::CurrencyCourses>(Db().Exec(
      "SELECT (SELECT count(*) FROM currency.courses WHERE currency_id = $1) AS total,"
      " coalesce((SELECT json_agg(json_build_object('i', C.currency_id, 'd', to_char(C.course_date, 'YYYY-MM-DD'),"
      " 'v', C.course_value) ORDER BY C.course_date DESC) FROM (SELECT currency_id, course_date, course_value"
      " FROM currency.courses WHERE currency_id = $1 ORDER BY course_date DESC LIMIT $2 OFFSET $3) C), '[]')"
      " AS courses",
      db::Args(p.CurrencyID, p.Limiter.Limit(), p.Limiter.Offset())));
}

base::Result<types::Course> Server::GetCurrentCurrencyCourse(const request::GetCurrentCurrencyCourse& p) const {
  // Nothing compares the date with today, so a rate stored for a future date is already the
  // current one.
  return lib::sql::One<types::Course>(
      Db().Exec("SELECT currency_id, to_char(course_date, 'YYYY-MM-DD') AS course_date, course_value"
                " FROM currency.courses WHERE currency_id = $1 ORDER BY course_date DESC LIMIT 1",
                db::Args(p.CurrencyID)));
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {
      Bind<api::AddCourse>(*this, &Server::AddCourse),
      Bind<api::AddCurrency>(*this, &Server::AddCurrency),
      Bind<api::DeleteCourse>(*this, &Server::DeleteCourse),
      Bind<api::ExcludeCurrency>(*this, &Server::ExcludeCurrency),
      Bind<api::GetCurrencies>(*this, &Server::GetCurrencies),
      Bind<api::GetCurrencyCourseOnDate>(*this, &Server::GetCurrencyCourseOnDate),
      Bind<api::GetCurrencyCourses>(*this, &Server::GetCurrencyCourses),
      Bind<api::GetCurrentCurrencyCourse>(*this, &Server::GetCurrentCurrencyCourse),
  };
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The service is a local that lives until Serve returns, so the handlers bound to it stay valid
  // for as long as requests are served.
  Server service(std::move(pool));
  Serve(service, listener, options);
}

}  // namespace services::currency
