/*
 * Sets up the routes of the event log pages and holds the helpers that read dates, page numbers
 * and filter texts from a request. Route gathers the clients, the id codec and the log store into
 * one constant Pages value, which the log handlers share. Requests reach a handler through bind
 * when a user is signed in and through generic when the page is public; both answer with an error
 * first when there is no log store. The helpers report bad input by an empty optional or an error,
 * and Fail turns such an error into a page.
 */
#include "controller/business_logs/business_logs.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/text.h"
#include "controller/business_logs/pages.h"
#include "controller/procedure/journal.h"
#include "diverere/tools/tools.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"

namespace controller::business_logs {

namespace detail {

namespace {

// Decimal digits only, at least one.
bool Digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  out = 0;
  // There is no overflow test, so the text must be short enough for an int. ReadTime passes four
  // characters at most, which keeps the value within 9999.
  for (char ch : s) out = out * 10 + (ch - '0');
  return true;
}

// Whether the bytes are well-formed UTF-8.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // n counts the continuation bytes that follow, and cp collects the character from the payload
    // bits. For the bytes D0 9F, n is 1 and cp starts as 0x10; the second byte adds 0x1F, giving
    // U+041F.
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07;
    } else {
      // A continuation byte, or one from F8 up, cannot start a character.
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // The text ends in the middle of a character.
      if (i + k >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::uint64_t Pages::ID(const diverere::Context& c, std::string_view name) const {
  // A parameter that does not decrypt gives 0, the same as an encrypted zero, so 0 stands for no
  // valid id.
  return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
}

void Pages::LogView(const lib::auth::User& user, std::string_view object, std::uint64_t id) const {
  // The store is null when there is no pool; bind and generic answer that case before they call a
  // handler.
  controller::procedure::LogEntry(log.get(), user, "view", object, id, kViewComment, {std::string(kViewTag)}, {});
}

std::optional<lib::sql::Date> ReadTime(std::string_view text) {
  // "02.01.2006 15:04": the hour may have one digit, the rest their full width.
  if (text.size() < 15 || text.size() > 16 || text[2] != '.' || text[5] != '.' || text[10] != ' ') return std::nullopt;
  // The length test above has to come first, since it keeps the fixed positions and this cut in
  // range: "02.01.2006 9:04" has 15 characters, "02.01.2006 15:04" has 16.
  const std::string_view clock = text.substr(11);
  const auto colon = clock.find(':');
  // Exactly two characters must follow the colon: in "9:04" the size is 4 and the colon stands at
  // 1, which leaves 2.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || clock.size() - colon - 1 != 2) return std::nullopt;
  int day = 0, month = 0, year = 0, hour = 0, minute = 0;
  if (!Digits(text.substr(0, 2), day) || !Digits(text.substr(3, 2), month) || !Digits(text.substr(6, 4), year) ||
      !Digits(clock.substr(0, colon), hour) || !Digits(clock.substr(colon + 1), minute))
    return std::nullopt;
  // The calendar check below covers the date alone, so the clock is bounded here; 24:00 is
  // refused.
  if (hour > 23 || minute > 59) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // Refuses days a month does not have. Without it 31.02.2024 would roll over to 2 March in the
  // conversion below.
  if (!ymd.ok()) return std::nullopt;
  // No time zone offset is applied: the date and clock are placed on the system clock as written.
  const lib::sql::Micros at = std::chrono::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute);
  return lib::sql::Date(at);
}

base::Result<std::uint64_t> Offset(std::uint64_t page) {
  // Pages 0 and 1 are both the first one. This also keeps page - 1 from wrapping around for 0.
  if (page <= 1) return 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Compares by division, because the product itself could overflow. A page that passes has an
  // offset within a signed 64-bit integer.
  if (page - 1 > kMax / kRowsPerPage) return base::Fail(base::Code::kInvalid, "PAGE_OUT_OF_RANGE");
  return (page - 1) * kRowsPerPage;
}

base::Result<> CheckText(std::string_view key, std::string_view text) {
  // The limit is in bytes, so a Cyrillic letter takes two of it. NUL needs its own test, since
  // ValidUtf8 accepts it as a one-byte character.
  if (text.size() > kMaxFilterText || text.find('\0') != std::string_view::npos || !ValidUtf8(text))
    return base::Fail(base::Code::kInvalid, fmt::format("INVALID_FILTER_{}", key));
  return {};
}

std::string PathEscape(std::string_view segment) { return helper::PercentEncode(segment); }

std::vector<std::string> Types(const diverere::Context& c, const std::vector<std::string_view>& words) {
  std::vector<std::string> out;
  // A word counts as chosen when its parameter has any non-empty value, even "0". The result
  // follows the order of words, not that of the request.
  for (std::string_view w : words)
    if (!c.Request.Get(w).empty()) out.emplace_back(w);
  return out;
}

lib::paginator::Values Query(const diverere::Context& c, const std::vector<std::string_view>& keys) {
  lib::paginator::Values out;
  // Each key gets an entry even when its parameter is empty, and parameters not listed in keys are
  // left out.
  for (std::string_view k : keys) out[std::string(k)] = {c.Request.Get(k)};
  return out;
}

std::vector<std::string> All(const diverere::Context& c, std::string_view key) {
  std::vector<std::string> out;
  // Keeps every value of a repeated parameter, empty ones included, in the order they are given.
  for (auto& [name, value] : c.Request.HTTP.QueryValues())
    if (name == key) out.push_back(std::move(value));
  return out;
}

void Fail(diverere::Context& c, const base::Error& e, std::string_view key) {
  namespace render = middleware::render;
  // The key "error" takes the common error page. Any other key gets the page and status chosen for
  // the code, with the public text stored under that key.
  if (key == "error") return render::Error(c, e);
  const render::ErrorAnswer answer = render::ErrorFor(e.code());
  // The status has to go out before the page, as it cannot change once the body has begun.
  c.WriteHeader(answer.status);
  render::HTML(c, answer.page,
               {{std::string(key), tmpl::Value(render::Public(c, e).Text())}, {"status", tmpl::Value(answer.status)}});
}

}  // namespace detail

std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Sources sources) {
  using diverere::Methods;
  namespace auth = middleware::authentication;
  // The closures below copy this pointer, so the value lives as long as any route that uses it,
  // and being const it can be shared by concurrent requests without a handler assigning to its
  // fields.
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .contracts = deps.clients.contract,
      .demands = deps.clients.demands,
      .gpz = deps.clients.gpz,
      .procedures = deps.clients.procedure,
      .documents = deps.clients.document_entity_clients,
      .ids = deps.ids,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .header = std::move(sources.header),
      .contract_menu = std::move(sources.contract_menu),
      .demand_menu = std::move(sources.demand_menu),
      .guards = auth::Guards({.checker = deps.rights, .ids = deps.ids}),
  });
  // Adapts a plain handler function to the signature a signed-in page needs. The missing log is
  // tested on each request, so the routes exist even without a database.
  auto bind = [pages](void (*fn)(diverere::Context&, const lib::auth::User&, const detail::Pages&)) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->log)
        return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "business logs: no event log"));
      fn(c, u, *pages);
    };
  };
  // A public page has no signed-in user to hand on, so bind does not fit and its log test is
  // repeated here.
  auto generic = [pages](diverere::Context& c) {
    if (!pages->log)
      return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "business logs: no event log"));
    detail::GenericIndex(c, *pages);
  };
  // Old links to a plan position's log lead to its page now.
  auto moved = [](diverere::Context& c, const lib::auth::User&) {
    // Both parameters are escaped again, so that a slash or percent sign in one stays inside its
    // own path segment. The redirect reads no log and therefore works without a store.
    diverere::tools::Redirect(c,
                              fmt::format("/business_logs/gpz/{}/{}/", detail::PathEscape(c.Request.Param("ObjectID")),
                                          detail::PathEscape(c.Request.Param("ExtraID"))),
                              302);
  };
  // Each index has two rows leading to the same handler, one without and one with a page number.
  return {
      auth::Page(Methods::kGet, "/business_logs/gpz/:ObjectID/:ExtraID/", "GPZ", bind(detail::GpzIndex)),
      auth::Page(Methods::kGet, "/business_logs/gpz/:ObjectID/:ExtraID/page/:page/", "GPZ", bind(detail::GpzIndex)),
      auth::Page(Methods::kGet, "/business_logs/procedure/:ObjectID/", "procedure", bind(detail::ProcedureIndex)),
      auth::Page(Methods::kGet, "/business_logs/procedure/:ObjectID/page/:page/", "procedure",
                 bind(detail::ProcedureIndex)),
      auth::Page(Methods::kGet, "/business_logs/2/:ObjectID/:ExtraID/", "", moved),
      auth::Page(Methods::kGet, "/business_logs/contract/:ObjectID/", "contracts", bind(detail::ContractIndex)),
      auth::Page(Methods::kGet, "/business_logs/contract/:ObjectID/page/:page/", "contracts",
                 bind(detail::ContractIndex)),
      auth::Page(Methods::kGet, "/business_logs/demand_item/:ObjectID/", "demands", bind(detail::DemandsIndex)),
      auth::Page(Methods::kGet, "/business_logs/demand_item/:ObjectID/page/:page/", "demands",
                 bind(detail::DemandsIndex)),
      auth::Public(Methods::kGet, "/bl/:ObjectName/:ObjectID/", generic),
      auth::Public(Methods::kGet, "/bl/:ObjectName/:ObjectID/page/:page/", generic),
  };
}

}  // namespace controller::business_logs
