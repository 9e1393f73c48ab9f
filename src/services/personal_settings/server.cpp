/*
 * Carries out the service's calls on a PostgreSQL database. Methods ties each call of the API to a
 * member function, which checks its limits, runs its queries through Db and turns the rows into
 * answer records. Object numbers are scrambled on their way out in GetFlags and unscrambled on
 * their way in by SetFlag, both with h_.ids. Saving a filter set and setting widget rights use
 * transactions, as their checks must still hold at the write. RenderWidget finds the widget in the
 * user's list, then lets the data method named by its Widget_call read the data.
 */
#include "services/personal_settings/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/tmpl/text.h"

namespace services::personal_settings {

namespace {

// One text and code for the limits this server checks itself, whichever of them was broken.
std::unexpected<base::Error> NotValid() { return base::Fail(base::Code::kInvalid, std::string(kNotValid)); }

// A database failure as the service answers it.
std::unexpected<base::Error> DbError(const base::Error& e) { return std::unexpected(lib::sql::Error(e)); }

// The error with a text before its own, keeping its code.
std::unexpected<base::Error> Wrapped(std::string_view before, const base::Error& e) {
  // Keeping the code lets a caller still tell, say, a missing row from an invalid request after
  // the text has changed.
  return base::Fail(e.code(), std::string(before) + e.Text());
}

// Turns each pair of hex digits into one byte, in either letter case: "4a4B" gives "JK". An odd
// number of digits or a character that is no hex digit gives nullopt, and an empty text gives an
// empty string.
std::optional<std::string> HexBytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // "4g" would be read as 4 with no error, so the end has to be compared too: both characters
    // must have been used.
    if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

// One value of a widget row by its column's type: numbers and flags as such, JSON as JSON,
// bytes as the same bytes in text, anything else (exact decimals, dates) as its text.
base::Result<nlohmann::json> WidgetValue(std::optional<std::string_view> v, std::string_view type) {
  // Comes before everything else, since the branches below read *v. A database NULL becomes a JSON
  // null whatever the column's type.
  if (!v) return nlohmann::json(nullptr);
  if (type == "bigint" || type == "integer" || type == "smallint") {
    std::int64_t n = 0;
    if (auto read = lib::sql::Column(v, n); !read) return std::unexpected(read.error());
    return nlohmann::json(n);
  }
  // PostgreSQL writes a boolean as t or f in its text form; whatever is not t or true counts as
  // false.
  if (type == "boolean") return nlohmann::json(*v == "t" || *v == "true");
  if (type == "double precision" || type == "real") {
    double d = 0;
    if (!tmpl::text::ParseFloat(*v, d))
      return base::Fail(fmt::format("converting column value \"{}\" to a number", *v));
    return nlohmann::json(d);
  }
  if (type == "json" || type == "jsonb") {
    // With the last argument false, parse does not throw on bad text but returns a discarded
    // value, which the next line turns into an error.
    auto parsed = nlohmann::json::parse(*v, nullptr, false);
    if (parsed.is_discarded()) return base::Fail("converting a JSON column value");
    return parsed;
  }
  if (type == "bytea") {
    // PostgreSQL's hex form starts with \x, so \x4a4b becomes "JK". A value in another form is
    // refused rather than passed on as its raw text.
    auto bytes = v->starts_with("\\x") ? HexBytes(v->substr(2)) : std::nullopt;
    if (!bytes) return base::Fail("converting a bytea column value");
    return nlohmann::json(std::move(*bytes));
  }
  // Columns whose type was not found come here as well, since their type is empty.
  return nlohmann::json(std::string(*v));
}

// The plan-approval widget: the filters of its entity and the rows of
// counters.gpz_approval_counters for the user and the chosen filter.
base::Result<response::RenderedWidget> GpzPlan(db::Pool& pool, response::Widget& widget,
                                               const request::RenderWidgetRequest& p) {
  response::RenderedWidget out{.Template = std::string(kGpzPlanTemplate)};
  auto filters = lib::sql::All<response::Filters>(pool.Exec(
      "SELECT id, title FROM counters.filters WHERE entity = $1 ORDER BY id", db::Args(kGpzPlanFilterEntity)));
  if (!filters) {
    logger::Printf("Db err getting widget filters {}", filters.error().Text());
    return std::unexpected(filters.error());
  }
  // The filters go into the caller's widget, not into out.Widget, which stays at its defaults
  // here; RenderWidget moves the finished widget into the answer.
  widget.Filters = std::move(*filters);
  // The column types, as the function declares its result.
  auto types = pool.Exec(
      "SELECT a.name, format_type(a.type, NULL) AS type"
      " FROM pg_proc p, unnest(p.proargnames, p.proallargtypes, p.proargmodes::text[]) AS a(name, type, mode)"
      " WHERE p.oid = 'counters.gpz_approval_counters(bigint, bigint)'::regprocedure AND a.mode = 't'");
  // The data is asked for only when the types could be read; otherwise their error takes the place
  // of the rows. The single check below then covers both queries, and *types may be read after it.
  // Mode 't' in the query above picks the columns of a RETURNS TABLE and leaves out the function's
  // arguments.
  auto rows =
      types ? pool.Exec("SELECT * FROM counters.gpz_approval_counters($1, $2)", db::Args(p.User->UserID, p.FilterId))
            : db::Result<db::Rows>(std::unexpected(types.error()));
  if (!rows) {
    logger::Printf("Db err getting widget GpzPlan {}", rows.error().Text());
    return DbError(rows.error());
  }
  std::map<std::string, std::string, std::less<>> type_of;
  for (const db::Row& t : *types) type_of.emplace(t.Text("name"), t.Text("type"));
  const auto& columns = rows->Columns();
  // Holds one type per result column, in the columns' order. The views point into the strings of
  // type_of, so that map must stay unchanged while the rows are converted.
  std::vector<std::string_view> column_types;
  for (const auto& c : columns) {
    auto it = type_of.find(c);
    // A column that the function does not declare gets an empty type and is sent as text instead
    // of failing the widget.
    column_types.push_back(it == type_of.end() ? std::string_view() : std::string_view(it->second));
  }
  out.Context.reserve(rows->Size());
  for (const db::Row& row : *rows) {
    response::WidgetRow values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto value = WidgetValue(row[i], column_types[i]);
      // One value that cannot be converted fails the whole widget; rows already converted are not
      // sent as a partial answer.
      if (!value) {
        logger::Printf("Db err getting recordset GpzPlan {}", value.error().Text());
        return std::unexpected(value.error());
      }
      values.emplace(columns[i], std::move(*value));
    }
    out.Context.push_back(std::move(values));
  }
  return out;
}

}  // namespace

std::optional<DataMethod> FindDataMethod(std::string_view widget_call) {
  // Built once, on the first call. A widget gets its data only if its Widget_call is a key here,
  // so a new data method needs an entry. std::less<> allows the lookup by string_view without
  // making a string.
  static const std::map<std::string, DataMethod, std::less<>> kMethods = {{"GpzPlan", &GpzPlan}};
  auto it = kMethods.find(widget_call);
  if (it == kMethods.end()) return std::nullopt;
  return it->second;
}

base::Result<response::FlagsResult> Server::GetFlags(const request::GetFlagRequestParams& p) const {
  // Selects by user and object kind only, so one answer covers all flagged objects of that kind.
  auto rows =
      Db().Exec("SELECT object_id, color AS flag FROM personal_settings.flags WHERE object = $1 AND user_id = $2",
                db::Args(p.Object, p.UserId));
  if (!rows) {
    logger::Printf("Db err getting flags {}", rows.error().Text());
    return DbError(rows.error());
  }
  response::FlagsResult out;
  for (const db::Row& row : *rows) {
    std::uint64_t id = 0;
    // Columns are read by position, so the order in the SELECT matters: the number first, then the
    // colour. The explicit std::size_t picks the access by position rather than by name.
    if (auto read = lib::sql::Column(row[std::size_t{0}], id); !read) {
      logger::Printf("Db err scanning flags {}", read.error().Text());
      return std::unexpected(read.error());
    }
    // The key is the scrambled number, the form in which SetFlag reads a number back from ItemId.
    // A NULL colour becomes an empty text.
    out.Flags.insert_or_assign(h_.ids.EncryptURL(std::to_string(id)), std::string(row[std::size_t{1}].value_or("")));
  }
  return out;
}

base::Result<response::SetResult> Server::SetFlag(const request::RequestParams& p) const {
  // The number must be readable before the limits are looked at, so a bad ItemId is reported
  // first, with its own text.
  auto id = p.DecryptObjectId(h_.ids);
  if (!id) return std::unexpected(id.error());
  // Lengths are counted in characters, not bytes: a Cyrillic word of five letters counts 5, though
  // it takes ten bytes in UTF-8. The sign is checked here because the request's own check only
  // rules out 0.
  if (p.UserId < 0 || tmpl::text::RuneCount(p.Flag) > kMaxFlagChars || tmpl::text::RuneCount(p.Object) > kMaxFlagChars)
    return NotValid();
  auto done = Db().Exec("SELECT personal_settings.set_flag($1, $2, $3, $4)", db::Args(p.UserId, p.Object, *id, p.Flag));
  if (!done) return DbError(done.error());
  return response::SetResult{.Result = true};
}

base::Result<response::RSResponse> Server::SaveRegistrySettings(const request::SaveRegistrySettingsParams& p) const {
  if (p.Settings.size() > kMaxColumns) return NotValid();
  // The function is called for its effect; the constant true gives the row from which Result is
  // filled. The settings travel as one text that the cast to text[] splits, hence the quoting in
  // SettingsToString.
  return lib::sql::One<response::RSResponse>(
      Db().Exec("SELECT true AS result FROM personal_settings.save_registry_settings($1, $2, $3::text[])",
                db::Args(p.UserID, p.Entity, p.SettingsToString())));
}

base::Result<std::vector<std::string>> Server::RegistrySettings(const request::RegistrySettingsParams& p) const {
  auto row = lib::sql::One(Db().Exec("SELECT personal_settings.get_registry_settings($1, $2)::text AS settings",
                                     db::Args(p.UserID, p.Entity)));
  if (!row) return DbError(row.error());
  std::vector<std::string> out;
  // A NULL means that nothing is stored and gives an empty list, not an error. Any other value is
  // read as JSON text.
  if (auto text = (*row)["settings"]) {
    if (auto read = record::Unmarshal(*text, out); !read) return std::unexpected(read.error());
  }
  return out;
}

base::Result<lib::rpc::NoResult> Server::SaveUserFilters(const filters2::FilterParams& p) const {
  // A copy, because prepare changes the record and p is const. From here on q is the one to use,
  // as p still holds what the caller sent.
  filters2::FilterParams q = p;
  if (h_.prepare) {
    if (auto prepared = h_.prepare(q); !prepared) return std::unexpected(prepared.error());
  }
  // Read after prepare, so these checks see the record as it will be stored. A missing User counts
  // as 0 and is refused.
  const std::uint64_t user = q.User ? q.User->UserID : 0;
  if (user == 0 || !request::IsRegistryEntity(q.Object)) return NotValid();
  auto filters = record::Marshal(q.Values);
  if (!filters) return std::unexpected(filters.error());
  std::string name;
  // The set's name is taken from the filter values themselves and also stays among them. Without
  // such a value the name is empty, which passes the check below.
  if (auto it = q.Values.find("filterName"); it != q.Values.end()) name = it->second.GetValue();
  // The name is measured in characters, the filters in bytes of their JSON text.
  if (tmpl::text::RuneCount(name) > kMaxFilterNameChars || filters->size() > kMaxFilterBytes) return NotValid();
  auto saved = Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    // One save at a time per user and registry, so the count below stays true until the insert.
    auto locked = conn.Exec(
        "SELECT pg_advisory_xact_lock(hashtext('personal_settings.registry_filters'), hashtext($1::text || '/' || $2))",
        db::Args(user, q.Object));
    // The lock belongs to the transaction, so PostgreSQL releases it at commit or rollback and
    // nothing here unlocks it. User 5 saving for "contract" locks on the hash of "5/contract";
    // should two such texts share a hash, one save merely waits for the other.
    if (!locked) return DbError(locked.error());
    auto count = lib::sql::One(
        conn.Exec("SELECT count(*) AS n FROM personal_settings.registry_filters WHERE user_id = $1 AND entity = $2",
                  db::Args(user, q.Object)));
    if (!count) return DbError(count.error());
    std::uint64_t n = 0;
    if (auto read = lib::sql::Column((*count)["n"], n); !read) return std::unexpected(read.error());
    // The count is taken before the insert, so a user who already has kMaxFilterSets sets is
    // refused, while one with a single set fewer may still add the last.
    if (n >= kMaxFilterSets) return NotValid();
    return lib::sql::Done(conn.Exec(
        "INSERT INTO personal_settings.registry_filters (name, user_id, entity, filters) VALUES ($1, $2, $3, $4)",
        db::Args(name, user, q.Object, *filters)));
  });
  if (!saved) return DbError(saved.error());
  return *saved;
}

base::Result<std::vector<response::UserFilterList>> Server::UserFiltersList(
    const request::UserFilterListParams& p) const {
  // Ordered by id, so the list keeps the same order from call to call; without it the database
  // could return the rows in any order.
  return lib::sql::All<response::UserFilterList>(Db().Exec(
      "SELECT id, name FROM personal_settings.registry_filters WHERE user_id = $1 AND entity = $2 ORDER BY id",
      db::Args(p.UserID, p.Entity)));
}

base::Result<filters2::FilterValues> Server::UserFilter(const request::UserFilterParams& p) const {
  // The row must match both the set's number and the user, so knowing a number is not enough to
  // read another user's set.
  auto row =
      lib::sql::One(Db().Exec("SELECT filters FROM personal_settings.registry_filters WHERE id = $1 AND user_id = $2",
                              db::Args(p.ID, p.UserID)));
  if (!row) return DbError(row.error());
  filters2::FilterValues out;
  // A NULL column is decoded as the JSON null, so the decoder gets valid JSON in that case too.
  if (auto read = record::Unmarshal((*row)["filters"].value_or("null"), out); !read)
    return std::unexpected(read.error());
  return out;
}

base::Result<lib::rpc::NoResult> Server::DeleteUserFilter(const request::DeleteUserFilterParams& p) const {
  // Limited to the user's own sets, as in UserFilter.
  return lib::sql::Done(Db().Exec("DELETE FROM personal_settings.registry_filters WHERE id = $1 AND user_id = $2",
                                  db::Args(p.ID, p.UserID)));
}

base::Result<std::vector<response::Widget>> Server::GetUserWidgets(const request::WidgetRequest& p) const {
  auto widgets = lib::sql::All<response::Widget>(
      Db().Exec("SELECT id, widget_name, favorite, widget_group, widget_call FROM personal_settings.get_widgets($1)",
                db::Args(p.UserId)));
  // Logged here and still returned as an error; the client is what turns it into an empty list.
  if (!widgets) logger::Printf("Get user widgets error {}", widgets.error().Text());
  return widgets;
}

base::Result<std::vector<response::Widget>> Server::GetWidgets(const request::WidgetRequest&) const {
  // The catalogue belongs to no user, so the request is not read. The constant false stands in for
  // favorite, which keeps the columns the same as in GetUserWidgets.
  auto widgets = lib::sql::All<response::Widget>(
      Db().Exec("SELECT id, widget_name, false AS favorite, widget_group, widget_call FROM personal_settings.widgets"
                " WHERE active ORDER BY id"));
  if (!widgets) logger::Print(widgets.error().Text());
  return widgets;
}

base::Result<response::SetResult> Server::SetWidgetRights(const request::SetWidgetRequest& p) const {
  // Each id once, in the order given.
  std::vector<std::uint64_t> ids;
  // Repeats must go because the number of ids is compared with a count of rows below: 3, 3, 5
  // becomes 3, 5 and matches two rows, where three ids would not.
  for (std::uint64_t id : p.WidgetIds)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  const std::uint64_t organization = p.User ? p.User->OrganizationID : 0;
  const std::string list = lib::sql::Ids(ids);
  auto saved = Db().Transaction([&](db::Conn& conn) -> base::Result<lib::rpc::NoResult> {
    // Only a user of the acting user's organisation, and only widgets of the catalogue.
    auto user = lib::sql::One(
        conn.Exec("SELECT user_id FROM passport.users WHERE user_id = $1 AND organization_id = $2 AND NOT is_deleted",
                  db::Args(p.UserId, organization)));
    if (!user) return DbError(user.error());
    auto known = lib::sql::One(
        conn.Exec("SELECT count(*) AS n FROM personal_settings.widgets WHERE id = ANY($1::bigint[])", db::Args(list)));
    if (!known) return DbError(known.error());
    std::uint64_t n = 0;
    if (auto read = lib::sql::Column((*known)["n"], n); !read) return std::unexpected(read.error());
    // A single unknown id refuses the whole list: for 3, 5 and 99, with 99 not in the catalogue, n
    // is 2 against 3 ids. This comes before the update, so the user's old list stays as it was.
    if (n != ids.size()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    // A user without a settings row gets none.
    return lib::sql::Done(
        conn.Exec("UPDATE personal_settings.widget_user_settings SET widgets = $2::bigint[] WHERE user_id = $1",
                  db::Args(p.UserId, list)));
  });
  // Errors from any step inside the transaction end up here and get the same text in front, with
  // their code kept.
  if (!saved) return Wrapped(kRightSaveError, lib::sql::Error(saved.error()));
  return response::SetResult{.Result = true};
}

base::Result<response::RenderedWidget> Server::RenderWidget(const request::RenderWidgetRequest& p) const {
  // The search runs over the user's own widgets, not the catalogue, so a number outside that list
  // yields no widget to draw.
  auto widget = lib::sql::One<response::Widget>(
      Db().Exec("SELECT id, widget_name, favorite, widget_group, widget_call FROM personal_settings.get_widgets($1)"
                " WHERE id = $2",
                db::Args(p.User->UserID, p.WidgetId)));
  if (!widget) {
    logger::Printf("RenderWidget: {}", widget.error().Text());
    return Wrapped(kNoWidget, widget.error());
  }
  // Widget_call is a value from the database; the fixed table in FindDataMethod decides which
  // function it may reach.
  auto method = FindDataMethod(widget->Widget_call);
  if (!method) {
    logger::Printf("Method not found {}", widget->Widget_call);
    return base::Fail(base::Code::kNotFound, std::string(kWidgetNotFound));
  }
  db::Pool pool = Db();
  auto data = (*method)(pool, *widget, p);
  if (!data) return Wrapped(kWidgetDataError, data.error());
  // Has to wait until the data method has run: that method reads the widget and puts the filters
  // into it. Moved earlier, the answer would lack them.
  data->Widget = std::move(*widget);
  return data;
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  // One line for each method of api::Api, in the same order. A method added there needs its
  // function bound here too.
  return {
      Bind<api::GetFlags>(*this, &Server::GetFlags),
      Bind<api::SetFlag>(*this, &Server::SetFlag),
      Bind<api::SaveRegistrySettings>(*this, &Server::SaveRegistrySettings),
      Bind<api::RegistrySettings>(*this, &Server::RegistrySettings),
      Bind<api::SaveUserFilters>(*this, &Server::SaveUserFilters),
      Bind<api::UserFiltersList>(*this, &Server::UserFiltersList),
      Bind<api::UserFilter>(*this, &Server::UserFilter),
      Bind<api::DeleteUserFilter>(*this, &Server::DeleteUserFilter),
      Bind<api::GetUserWidgets>(*this, &Server::GetUserWidgets),
      Bind<api::GetWidgets>(*this, &Server::GetWidgets),
      Bind<api::SetWidgetRights>(*this, &Server::SetWidgetRights),
      Bind<api::RenderWidget>(*this, &Server::RenderWidget),
  };
}

}  // namespace services::personal_settings
