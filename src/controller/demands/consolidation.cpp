/*
 * Serves the JSON calls that pick demands for a consolidation session on a gpz position and then
 * work on their specification lines. PickListRows and ConsolidationRows build the routes, and Bind
 * ties each handler to a shared Calls bundle of clients, id scrambler, form binder and log store.
 * The consolidation handlers decode the position id from the path, pass CheckPosition, read what
 * was posted and call the demands service. Failures come back as JSON whose keys depend on the
 * call, with the text chosen by Reason. Nothing is kept here between requests; the session belongs
 * to the service.
 */
#include "controller/demands/consolidation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "helper/decimal.h"
#include "lib/auth/user.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/demands/client.h"
#include "services/gpz/client/client.h"

namespace controller::demands::detail {

namespace {

namespace render = middleware::render;
using nlohmann::json;

// Asked of a single position in CheckPosition. It is separate from the right in the route table,
// which ConsolidationRows attaches to the calls as a whole, so a consolidation request has to
// satisfy both.
constexpr std::string_view kConsolidateRight = "gpz_consolidate";
constexpr std::string_view kNotAllowed = "NOT_ALLOWED";
constexpr std::string_view kPickListRight = "demands";
constexpr std::string_view kCanceled = "transition canceled with error: ";

// One const instance is shared by all handlers of a route table, so nothing specific to a request
// may be put here.
struct Calls {
  std::shared_ptr<const services::demands::Client> demands;
  std::shared_ptr<const services::gpz::client::Client> gpz;
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged
};

// What a failure shows: a refusal's reason as it is (the state machine's among them), an
// outage's plain message only; its details stay in the log.
std::string Reason(diverere::Context& c, const base::Error& e) {
  // The unavailable case goes through render::Public, which gets the context and the full error
  // and returns the one whose text is shown. Other codes pass their own text on.
  std::string text = e.code() == base::Code::kUnavailable ? std::string(render::Public(c, e).Text()) : e.Text();
  // The prefix can occur more than once when a failure is wrapped repeatedly, so the search runs
  // until none is left: the prefix twice followed by "no budget" ends as "no budget".
  for (auto at = text.find(kCanceled); at != std::string::npos; at = text.find(kCanceled))
    text.erase(at, kCanceled.size());
  return text;
}

void Answer(diverere::Context& c, const json& body) { render::JSON(c, body); }

// The error replies of the calls differ in their keys.
json ErrCid(std::string_view text) { return {{"err", text}, {"cid", nullptr}}; }
json ErrorCid(std::string_view text) { return {{"error", text}, {"cid", nullptr}}; }
// The key sets are not interchangeable, since a client reads the one its call uses. CheckPosition
// therefore takes these functions as parameters and lets each handler choose.
json EFalse(std::string_view text) { return {{"e", text}, {"s", false}}; }

std::uint64_t PositionId(const diverere::Context& c, const Calls& k, std::string_view param) {
  // An id that cannot be decrypted becomes 0 and is not reported here. Handlers that go on to
  // CheckPosition leave it to the position read to turn that down.
  return k.ids.DecryptURLUint(c.Request.Param(param)).value_or(0);
}

// The position check every call makes: the position read for the user, and the right to
// consolidate into it. The failure's reply when it does not pass.
std::optional<json> CheckPosition(diverere::Context& c, const lib::auth::User& user, const Calls& k, std::uint64_t id,
                                  json (*read_failed)(std::string_view), json (*not_allowed)(std::string_view)) {
  // The result is reversed from the usual sense: a value is the refusal to send, and nullopt means
  // go on. The two reply builders are separate because some calls, such as Single, use different
  // keys for a failed read and a missing right.
  auto position = k.gpz->GetObject(id, user.UserID);
  if (!position) return read_failed(Reason(c, position.error()));
  if (!position->HasAccess(kConsolidateRight)) return not_allowed(kNotAllowed);
  return std::nullopt;
}

// Called after the service has already done the work, so a failed log entry is only printed and
// the user still gets the successful answer.
void Mark(const Calls& k, const lib::auth::User& user, std::uint64_t id, std::string_view comment) {
  if (!k.log) return;
  if (auto logged = k.log->LogAddPointer(user.OrganizationID, user.UserID, "action", "gpz_item", id, comment,
                                         {"Консолидация"}, {});
      !logged)
    logger::Print(fmt::format("gpz_item {} log entry failed: {}", id, logged.error().Text()));
}

// A JSON array of line ids posted under the name.
base::Result<std::vector<std::uint64_t>> LineIds(const lib::vezede::Form& form, std::string_view name) {
  std::vector<std::uint64_t> ids;
  // The field holds JSON text, for example [12,15], and not repeated form values. Text that does
  // not decode into unsigned ids is returned as an error.
  if (auto read = record::Unmarshal(form.First(name), ids); !read) return std::unexpected(read.error());
  // The limit is inclusive: exactly kMaxLines ids are accepted and one more is refused before the
  // service is called.
  if (ids.size() > services::demands::kMaxLines)
    return base::Fail(base::Code::kInvalid, fmt::format("more than {} lines", services::demands::kMaxLines));
  return ids;
}

// The position is checked before the session is opened, and the log entry is written only if the
// opening succeeded. On success "cid" carries the value the service returned; on failure it is
// null and "err" holds the reason.
void Start(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  const std::uint64_t id = PositionId(c, k, "GpzItemID");
  if (auto refused = CheckPosition(c, user, k, id, ErrCid, ErrCid)) return Answer(c, *refused);
  auto started = k.demands->ConsolidationStart(user, id);
  if (!started) return Answer(c, ErrCid(Reason(c, started.error())));
  Mark(k, user, id, "Начата сессия консолидации");
  Answer(c, {{"err", nullptr}, {"cid", *started}});
}

void Stop(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  const std::uint64_t id = PositionId(c, k, "GpzItemID");
  if (auto refused = CheckPosition(c, user, k, id, ErrCid, ErrCid)) return Answer(c, *refused);
  auto stopped = k.demands->ConsolidationStop(user, id);
  if (!stopped) return Answer(c, ErrCid(Reason(c, stopped.error())));
  Mark(k, user, id, "Завершена сессия консолидации");
  // Success is reported with "cid" 0, where a failure has null, and "active" is the text "False",
  // not a JSON boolean.
  Answer(c, {{"err", nullptr}, {"cid", 0}, {"active", "False"}});
}

// The quantity form's one field.
struct Quant {
  std::string Quantity;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Quant;
    // The "form" tag maps the member to the field name "q". Single passes the same tag to the form
    // and uses the same name in Map, so the three must be changed together.
    return record::Describe(TOLM_FIELD(Quantity).With("form", "q"));
  }
};

// A quantity as people type it: blanks left out, a decimal comma taken as a point.
base::Result<helper::Decimal> ReadQuantity(std::string_view text) {
  // "1 250,5" becomes "1250.5". Only spaces and tabs are dropped and every comma becomes a point,
  // so "1,250.5" turns into "1.250.5", and it is left to Decimal::Parse to judge such text.
  std::string plain;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t') continue;
    plain += ch == ',' ? '.' : ch;
  }
  return helper::Decimal::Parse(plain);
}

// Asks how much of one line to take and changes nothing in the session. Its reply carries a
// quantity and an id list under the names that Consolidate reads from its own post.
void Single(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  std::uint64_t line = 0;
  const std::string line_text = c.Request.Param("DemandItemId");
  // The line id is a plain decimal number, unlike the scrambled position id. The whole text must
  // be digits: "15x" stops before the "x" and is refused, as is an id too large for 64 bits.
  if (auto [end, ec] = std::from_chars(line_text.data(), line_text.data() + line_text.size(), line);
      ec != std::errc() || end != line_text.data() + line_text.size() || line_text.empty())
    return Answer(c, EFalse("Не могу разобрать id позиции спецификации"));
  const std::uint64_t id = PositionId(c, k, "GpzItemID");
  if (auto refused = CheckPosition(c, user, k, id, ErrCid, ErrorCid)) return Answer(c, *refused);
  // The undistributed amount is read on the POST as well, so it serves both as the suggested value
  // in the form and as a fresh upper limit for the posted one.
  auto rest = k.demands->GetUndistributedAmount(user, id, line);
  if (!rest) return Answer(c, ErrCid(Reason(c, rest.error())));
  Quant quant{.Quantity = rest->Text()};
  auto form = lib::jvezede::New(quant, k.binder, user.SessionID, "form");
  form.Map("Укажите количество", "Готово", {{.Label = "Количество", .Type = "text", .Name = "q"}});
  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return Answer(c, EFalse(parsed.error().Text()));
  if (!form.IsValid()) return Answer(c, EFalse("Не могу разобрать количество"));
  auto quantity = ReadQuantity(quant.Quantity);
  if (!quantity) return Answer(c, EFalse("Не могу разобрать количество"));
  // Taking everything that is left is allowed. With 10 remaining, "10" passes and "10,5", read as
  // 10.5, is refused.
  if (*quantity > *rest) return Answer(c, EFalse("Указанное количество больше возможного объема для распределения"));
  std::string answer = R"({"e":null,"event":true,"quantity":)" + quantity->Text() + R"(,"idList":")" +
                       fmt::format("[{}]", line) + R"("})";
  render::NoCache(c);
  c.Header().Set("Content-Type", "application/json; charset=utf-8");
  c.Write(answer);
}

void CheckCombinations(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  if (!c.Request.IsPost()) return Answer(c, EFalse("Request must be POST"));
  const std::uint64_t id = PositionId(c, k, "GpzItemID");
  if (auto refused = CheckPosition(c, user, k, id, ErrorCid, ErrorCid)) return Answer(c, *refused);
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return Answer(c, EFalse(form.error().Text()));
  // The ids are posted under "i" here, while Consolidate uses "idList" and Exterminate "ids".
  auto lines = LineIds(*form, "i");
  if (!lines) return Answer(c, EFalse(lines.error().Text()));
  auto combinable = k.demands->CheckCombinations(user, id, *lines);
  if (!combinable) return Answer(c, EFalse(Reason(c, combinable.error())));
  // The service's result is marshalled by its record description and placed in the reply as a JSON
  // value. Because the body bypasses render::JSON, the cache and content type headers are set
  // explicitly.
  std::string out = R"({"e":null,"canCombine":)" + record::MarshalString(*combinable) + "}";
  render::NoCache(c);
  c.Header().Set("Content-Type", "application/json; charset=utf-8");
  c.Write(out);
}

void Consolidate(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  if (!c.Request.IsPost()) return Answer(c, EFalse("Request must be POST"));
  const std::uint64_t id = PositionId(c, k, "GpzItemID");
  if (auto refused = CheckPosition(c, user, k, id, ErrorCid, ErrorCid)) return Answer(c, *refused);
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return Answer(c, EFalse(form.error().Text()));
  auto lines = LineIds(*form, "idList");
  if (!lines) return Answer(c, EFalse(lines.error().Text()));
  // Only the exact text "true" switches this on; an absent field or any other spelling counts as
  // false.
  const bool silent = form->First("silence") == "true";
  helper::Decimal quantity;
  bool combine = false;
  // In silent mode the posted quantity and combine flag are ignored and their initial values go to
  // the service along with the flag. Otherwise the quantity must parse, and a decimal comma is not
  // converted here as it is in ReadQuantity.
  if (!silent) {
    auto read = helper::Decimal::Parse(form->First("quantity"));
    if (!read) return Answer(c, EFalse(read.error().Text()));
    quantity = *read;
    combine = form->First("combine") == "true";
  }
  auto done = k.demands->Consolidate(user, id, *lines, quantity, combine, silent);
  if (!done) return Answer(c, EFalse(Reason(c, done.error())));
  Answer(c, {{"e", nullptr}, {"event", true}});
}

// Follows the same steps as Consolidate with a list of ids alone, and reports success under "s"
// where Consolidate uses "event".
void Exterminate(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  if (!c.Request.IsPost()) return Answer(c, EFalse("Request must be POST"));
  const std::uint64_t id = PositionId(c, k, "GpzItemID");
  logger::Print(fmt::format("exterminate items of gpz_item {}", id));
  if (auto refused = CheckPosition(c, user, k, id, ErrorCid, ErrorCid)) return Answer(c, *refused);
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return Answer(c, EFalse(form.error().Text()));
  auto lines = LineIds(*form, "ids");
  if (!lines) return Answer(c, EFalse(lines.error().Text()));
  auto done = k.demands->ExterminateItems(user, id, *lines);
  if (!done) return Answer(c, EFalse(Reason(c, done.error())));
  Answer(c, {{"e", nullptr}, {"s", true}});
}

// One row of the pick list.
struct JSONList {
  std::uint64_t ID = 0;
  std::string Link;
  std::string Href;
  std::string Descr;
  std::string Division;
  std::string Date;
  bool Checked = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = JSONList;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(Link).Json("link"), TOLM_FIELD(Href).Json("href"),
                            TOLM_FIELD(Descr).Json("descr"), TOLM_FIELD(Division).Json("division"),
                            TOLM_FIELD(Date).Json("date"), TOLM_FIELD(Checked).Json("checked"));
  }
};

// One row of the session list: a pick-list row with the demand's consolidation figures.
struct JSONListExtended : JSONList {
  std::string LinkedTo;
  std::string ConsolidationState;
  std::string DemandsSpecItems;
  std::string UsedCurrent;
  std::string CryptId;
  bool HasForeignDistributions = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = JSONListExtended;
    // The inherited fields are joined in explicitly because this description replaces the one of
    // JSONList; without the join a session row would lose its id, link and the rest.
    return record::Join(JSONList::Fields(),
                        record::Describe(TOLM_FIELD(LinkedTo), TOLM_FIELD(ConsolidationState),
                                         TOLM_FIELD(DemandsSpecItems), TOLM_FIELD(UsedCurrent),
                                         TOLM_FIELD(CryptId).Json("cryptId"), TOLM_FIELD(HasForeignDistributions)));
  }
};

// A stored value as text: a text as it is, a list as its items between square brackets.
std::string Printed(const json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array()) {
    std::string out = "[";
    // Items are separated by one space and printed recursively: ["a","b"] gives [a b], without
    // quotes or commas. A null inside a list prints as nothing, though its separating space
    // remains.
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ' ';
      out += Printed(v[i]);
    }
    return out + "]";
  }
  return v.dump();
}

JSONList Row(const lib::demands::DemandItem& d, const Calls& k) {
  const auto& values = d.MetaInfo.FormValues;
  // The link uses the scrambled id, while the row's ID stays plain. List posts rely on that, since
  // they parse a plain decimal number.
  JSONList row{.ID = d.Id, .Link = d.MetaInfo.Number, .Href = "/demand_item/view/" + k.ids.EncryptURLUint(d.Id)};
  // Each value is optional: a missing field, or a subject or date that is not a string, leaves the
  // member empty and the row is still listed.
  if (auto it = values.find("tender_object"); it != values.end() && it->second.Value.is_string())
    row.Descr = it->second.Value.get<std::string>();
  // The division is taken from the field's label, not its value, and goes through Printed because
  // a label may be a list.
  if (auto it = values.find("kLSJiLE2aD6D7q4OlTG6"); it != values.end()) row.Division = Printed(it->second.Label);
  if (auto it = values.find("sQdCckuzbW8Lgy2uV9qv"); it != values.end() && it->second.Value.is_string())
    row.Date = it->second.Value.get<std::string>();
  return row;
}

// The pick form's record: the chosen demand and the search.
struct Pick {
  // Used to build the form on a GET. The POST branch of List does not parse into this record; it
  // reads the field "id" directly.
  std::uint64_t ID = 0;
  std::string Substr;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Pick;
    return record::Describe(TOLM_FIELD(ID).With("form", "demand"), TOLM_FIELD(Substr).With("form", "q"));
  }
};

// A GET returns the form with the demands to choose from, and a POST appends the chosen demand to
// the position's session.
void List(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  const std::uint64_t id = PositionId(c, k, "EntityID");
  const std::string search = c.Request.Get("q");
  if (c.Request.IsPost()) {
    auto form = lib::vezede::ParseRequest(c.Request.HTTP);
    std::uint64_t demand = 0;
    // A post that could not be parsed gives an empty text, so it ends in the same reply as a
    // missing or malformed id.
    const std::string text = form ? form->First("id") : std::string();
    if (auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), demand);
        !form || text.empty() || ec != std::errc() || end != text.data() + text.size())
      return Answer(c, EFalse("Не удалось разобрать идентификатор потребности"));
    // The demand id is checked before the position, so a malformed choice costs no call to the
    // position service.
    if (auto refused = CheckPosition(c, user, k, id, EFalse, EFalse)) return Answer(c, *refused);
    auto appended = k.demands->AppendItemToConsolidationSession(demand, id, user);
    if (!appended) return Answer(c, EFalse(Reason(c, appended.error())));
    return Answer(c, {{"event", true}, {"context", false}});
  }
  // size() counts bytes, and UTF-8 takes at most four per character, so no search of up to
  // kMaxSearch characters is turned away here. One-byte text can be up to four times that long and
  // still pass.
  if (search.size() > services::demands::kMaxSearch * 4) return Answer(c, EFalse("Слишком длинная строка поиска"));
  // Both guards of the list (lines there, each filled in) are judged by the service in its query.
  auto demands = k.demands->ListItemsSelection(user, search, true);
  if (!demands) {
    logger::Print("demand pick list: " + demands.error().Text());
    return Answer(c, EFalse(Reason(c, demands.error())));
  }
  std::vector<JSONList> rows;
  rows.reserve(demands->size());
  for (const auto& d : *demands) rows.push_back(Row(d, k));
  Pick pick{.ID = 0, .Substr = search};
  auto form = lib::jvezede::New(pick, k.binder, user.SessionID, "form");
  form.Map("Выбор потребности", "Выбрать",
           {{.Label = "Выбор потребности", .Type = "consolidation", .Name = "demand"},
            {.Label = "", .Type = "hidden", .Name = "q"}});
  form.Large();
  lib::jvezede::Form reply = form.Form();
  // Element 0 is the "demand" entry because it comes first in Map; reordering that list would put
  // the rows on the hidden search field. With no rows the element gets an empty value and not an
  // empty list.
  reply.Elements[0].Value = rows.empty() ? lib::vezede::Value() : lib::vezede::Value::Of(std::move(rows));
  render::JSON(c, reply);
}

// Lists the demands already in the session of the position, each row extending the pick-list row
// with its consolidation figures.
void SelectedList(diverere::Context& c, const lib::auth::User& user, const Calls& k) {
  const std::uint64_t id = PositionId(c, k, "EntityID");
  auto demands = k.demands->ListItemsSelected(user, id);
  if (!demands) {
    logger::Print("consolidation session list: " + demands.error().Text());
    return Answer(c, EFalse(Reason(c, demands.error())));
  }
  std::vector<JSONListExtended> rows;
  rows.reserve(demands->size());
  for (const auto& d : *demands) {
    JSONListExtended row;
    // The assignment through the base reference fills just the inherited part, so Row serves both
    // lists. The extended members are set one by one after it.
    static_cast<JSONList&>(row) = Row(d, k);
    row.LinkedTo = d.LinkedTo;
    row.ConsolidationState = d.ConsolidationState;
    row.DemandsSpecItems = d.DemandsSpecItems;
    row.UsedCurrent = d.UsedCurrent;
    // The scrambled id is sent next to the plain one, so the client has both forms at hand.
    row.CryptId = k.ids.EncryptURLUint(d.Id);
    row.HasForeignDistributions = d.HasForeignDistributions;
    rows.push_back(std::move(row));
  }
  // An empty session is answered with JSON null and not with [], so a client has to handle null
  // before it iterates.
  if (rows.empty()) return render::JSON(c, json());
  render::JSON(c, rows);
}

// The event log store exists only when there is a database pool. Without one the pointer stays
// null and Mark skips logging, while the calls themselves work as before.
std::shared_ptr<const Calls> MakeCalls(const middleware::deps::Deps& deps) {
  return std::make_shared<const Calls>(
      Calls{.demands = deps.clients.demands,
            .gpz = deps.clients.gpz,
            .ids = deps.ids,
            .binder = deps.binder,
            .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr});
}

using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Calls&);

// The lambda owns a share of the bundle, so Calls lives as long as any route made from it, even
// after the function that built the routes has returned.
auto Bind(std::shared_ptr<const Calls> calls, Fn fn) {
  return [calls = std::move(calls), fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *calls); };
}

}  // namespace

// Both handlers share one bundle and one right. The path parameter is called EntityID here, and
// the handlers must ask for it by that name, unlike the GpzItemID of the consolidation routes.
std::vector<diverere::Route> PickListRows(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using middleware::authentication::JSON;
  auto calls = MakeCalls(deps);
  const std::string right(kPickListRight);
  return {
      JSON(Methods::kForm, "/demand_item/list_json/:EntityID/", right, Bind(calls, List)),
      JSON(Methods::kForm, "/demand_item/selected_list_json/:EntityID/", right, Bind(calls, SelectedList)),
  };
}

// The parameter names in the paths must match those the handlers pass to Param. Single is
// registered with kForm since it both shows and accepts its form; the three calls after it are
// POST only and test the method again themselves.
std::vector<diverere::Route> ConsolidationRows(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using middleware::authentication::JSON;
  auto calls = MakeCalls(deps);
  const std::string right(kConsolidationRight);
  return {
      JSON(Methods::kGet, "/consolidation/init/:GpzItemID/", right, Bind(calls, Start)).OneClick(),
      JSON(Methods::kGet, "/consolidation/stop/:GpzItemID/", right, Bind(calls, Stop)).OneClick(),
      JSON(Methods::kForm, "/consolidation/single/:GpzItemID/:DemandItemId", right, Bind(calls, Single)),
      JSON(Methods::kPost, "/consolidation/check_combinations/:GpzItemID", right, Bind(calls, CheckCombinations)),
      JSON(Methods::kPost, "/consolidation/consolidate/:GpzItemID", right, Bind(calls, Consolidate)),
      JSON(Methods::kPost, "/consolidation/exterminate_items/:GpzItemID", right, Bind(calls, Exterminate)),
  };
}

}  // namespace controller::demands::detail
