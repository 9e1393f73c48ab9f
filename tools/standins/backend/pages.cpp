#include "tools/standins/backend/pages.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "diverere/route.h"
#include "lib/demands/demands.h"
#include "lib/gpz/gpz.h"
#include "lib/procedure/meta/render/render.h"
#include "lib/procedure/states/states.h"
#include "lib/procedure/values.h"
#include "lib/rights/rights.h"
#include "lib/vezede/form.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace standins::backend {
namespace page {
namespace {

using nlohmann::json;
namespace form = lib::procedure::meta::form;
namespace render = lib::procedure::meta::render;

constexpr std::string_view kManual = "demand_item_event_manual";
// The key under which a proposal's form values hold its number. AddProposal writes it and
// ProposalView reads it, so changing it would hide the numbers of proposals already stored.
constexpr std::string_view kProposalNumber = "q52TCw6yP1E5k5sZyVX7";
// Counted by Characters, not in bytes: a name of 200 Cyrillic letters takes 400 bytes in UTF-8 and
// still passes.
constexpr std::size_t kMaxName = 200;        // characters of a plan's name
constexpr std::size_t kMaxSubject = 2000;    // characters of a procedure's subject
// Compared with the posted keys before repeats are dropped, so 101 posted keys are refused even
// when some of them name the same position.
constexpr std::size_t kMaxPositions = 100;   // positions one procedure is made from
constexpr std::size_t kMaxFormValues = 300;  // values of one posted form
// Passed to the SQL copy functions on each call, so it bounds the lines of one lot or one
// proposal, not those of a whole procedure.
constexpr std::size_t kMaxLines = 10'000;    // specification lines copied into one document
// The validator type that FieldsOf attaches to required fields when it prepares a form for reading
// a post; the message travels in the validator's context.
constexpr lib::procedure::meta::element::Validator kRequiredCheck = 1;

// The texts given to these four helpers reach the page word for word through Said, so they must be
// sentences meant for the user. Other codes are for faults whose text belongs in the log.
base::Error Invalid(std::string text) { return base::Error(base::Code::kInvalid, std::move(text)); }
base::Error Missing(std::string text) { return base::Error(base::Code::kNotFound, std::move(text)); }
base::Error Refused(std::string text) { return base::Error(base::Code::kForbidden, std::move(text)); }
base::Error Conflict(std::string text) { return base::Error(base::Code::kConflict, std::move(text)); }

// The codes with a status of their own here are the same four whose text Said shows. Keep the two
// switches in step: a code added to one alone would give a 500 with a detailed text, or a 4xx with
// the internal fault message.
int StatusOf(base::Code code) {
  switch (code) {
    case base::Code::kNotFound:
      return 404;
    case base::Code::kForbidden:
      return 403;
    case base::Code::kInvalid:
      return 400;
    case base::Code::kConflict:
      return 409;
    default:
      return 500;
  }
}

// What a person reads of a failure: the refusal's own text; an internal fault is logged.
std::string Said(const base::Error& e) {
  switch (e.code()) {
    case base::Code::kNotFound:
    case base::Code::kForbidden:
    case base::Code::kInvalid:
    case base::Code::kConflict:
      return e.Text();
    default:
      logger::Print("backend pages: " + e.Text());
      return "Внутренняя ошибка";
  }
}

// Counts the bytes that are not UTF-8 continuation bytes, which have the bit form 10xxxxxx, so
// each code point counts once. "План" has 8 bytes, 4 of them continuation bytes, and gives 4.
std::size_t Characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Empty and all-blank text both end here as an empty string. Past this line there is at least
  // one other character, so the search from the end must find one too and needs no check.
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Accepts the whole text or nothing. There is no room for a sign, a blank or a tail: "12a" fails
// because reading stops before the end, "-5" fails because the type is unsigned, and a number
// beyond 64 bits fails through the error code. Leading zeros are accepted, so "007" gives 7.
std::optional<std::uint64_t> Decimal(std::string_view text) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A price as a person types it: digits, at most two after a point or a comma, above zero.
base::Result<std::string> Price(std::string_view typed) {
  // The price is handled as text from start to end, so no binary rounding can change the kopecks.
  std::string text = Trimmed(typed);
  std::replace(text.begin(), text.end(), ',', '.');
  const auto point = text.find('.');
  // Without a point the position is npos and substr takes the whole text. Only the first separator
  // splits: "1,234.50" becomes "1.234.50", its part is "234.50", and the length check below
  // refuses it. Thousands separators are thus refused, not misread.
  const std::string whole = text.substr(0, point);
  const std::string part = point == std::string::npos ? "" : text.substr(point + 1);
  auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The digit test is true for an empty string, so emptiness is tested on its own: ".5" fails on
  // an empty whole part and "5." on a point with nothing after it, while "5" passes because it has
  // no point at all.
  if (whole.empty() || whole.size() > 15 || !digits(whole) || (point != std::string::npos && part.empty()) ||
      part.size() > 2 || !digits(part))
    return std::unexpected(Invalid("Цена: число, не более 15 цифр до запятой и двух после"));
  std::string out = whole;
  // Drops leading zeros but keeps the last digit: "007" becomes "7". For "000" the search returns
  // npos, the minimum limits the erasure to two characters and "0" stays, so "0.50" keeps its zero
  // before the point.
  out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  if (!part.empty()) out += "." + part;
  // Zero is recognised in the text itself: "0", "0.0" and "0.00" hold nothing but zeros and a
  // point, whereas "0.01" has another digit and passes.
  if (std::all_of(out.begin(), out.end(), [](char c) { return c == '0' || c == '.'; }))
    return std::unexpected(Invalid("Цена: должна быть больше нуля"));
  return out;
}

// A date of an <input type="date">: YYYY-MM-DD, a day that exists.
base::Result<std::chrono::year_month_day> DateOf(std::string_view typed) {
  const std::string text = Trimmed(typed);
  const base::Error bad = Invalid("Дата: укажите день в виде ГГГГ-ММ-ДД");
  // The fixed length and the two dashes must be checked before the parts are cut by position. A
  // day typed without padding, such as 2024-3-5, has 8 characters and is refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::unexpected(bad);
  auto y = Decimal(std::string_view(text).substr(0, 4));
  auto m = Decimal(std::string_view(text).substr(5, 2));
  auto d = Decimal(std::string_view(text).substr(8, 2));
  if (!y || !m || !d) return std::unexpected(bad);
  // Building the value does not check it: 2023-02-30 is constructed without complaint, and ok()
  // below finds that there is no such day. The parts have at most four and two digits, so the
  // casts lose nothing.
  const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(*y)),
                                        std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok() || *y < 2000 || *y > 2100)
    return std::unexpected(Invalid("Дата: такого дня нет или он вне 2000-2100 годов"));
  return day;
}

// A state missing from the names is shown by its alias, and an empty one as a dash, so the page
// always has something to print in the state's place.
std::string StateTitle(const lib::procedure::states::Names& names, const std::string& alias) {
  const auto it = names.find(alias);
  if (it != names.end()) return it->second;
  return alias.empty() ? "—" : alias;
}

// Same fallbacks as StateTitle, but plan positions take their titles from the table of states in
// lib::gpz, whose entries are structures and not plain names.
std::string PositionStateTitle(const std::string& alias) {
  const auto& states = lib::gpz::States();
  const auto it = states.find(alias);
  return it != states.end() ? it->second.Title : (alias.empty() ? "—" : alias);
}

// Any other value, an empty one included, reads as never having been put up for approval. A new
// approval state needs its own line here or it will be shown that way.
std::string ApprovalTitle(std::string_view state) {
  if (state == "approving") return "На согласовании";
  if (state == "approved") return "Согласовано";
  return "Не согласовывалось";
}

// The form values of a record as a person reads them: the label, else the value.
// A stored part as text: a list of labels joined, a number in digits; "" for none.
std::string PartText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  // Booleans, nulls and objects have no text here, and the empty result tells ShownValue to try
  // the next part.
  if (!v.is_array()) return "";
  std::string out;
  // Calls itself for each element, so nested lists are flattened: ["a", ["b", "c"]] gives "a, b,
  // c". Elements without text are skipped before the separator is added, which keeps doubled
  // commas out.
  for (const json& e : v) {
    const std::string t = PartText(e);
    if (t.empty()) continue;
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

// A value as a person reads it: its label, else the value.
std::string ShownValue(const json& v) {
  // A bare value stands for itself. In an object the label "l" wins over the value "v", but only
  // when it has text: {"l": "", "v": 5} is shown as "5", and an object with neither part as an
  // empty string.
  if (!v.is_object()) return PartText(v);
  for (const char* part : {"l", "v"})
    if (auto it = v.find(part); it != v.end())
      if (std::string t = PartText(*it); !t.empty()) return t;
  return "";
}

// Turns the object into a list of key and text pairs, in the order of the object's keys, which
// nlohmann::json keeps sorted. Anything that is not an object, null included, gives an empty list.
json ValuesList(const json& values) {
  json out = json::array();
  if (!values.is_object()) return out;
  for (const auto& [key, v] : values.items()) out.push_back({{"key", key}, {"value", ShownValue(v)}});
  return out;
}

// Stricter than ValuesList: the value must be an object with its parts. From {"price": 5} this
// returns an empty string, while ValuesList would show 5.
std::string Shown(const json& values, std::string_view key) {
  if (!values.is_object()) return "";
  const auto it = values.find(std::string(key));
  if (it == values.end() || !it->is_object()) return "";
  return ShownValue(*it);
}

json Parse(std::string_view text) {
  // The false argument turns exceptions off, so malformed text comes back as a discarded value and
  // leaves as null. Holds finds no right in a null, and a loop over it makes no pass.
  auto v = json::parse(text, nullptr, false);
  return v.is_discarded() ? json() : v;
}

// Denies by default: a null, an object or an empty list holds no right, and elements that are not
// strings are passed over. The name must match in full; there are no wildcards and no right that
// implies another.
bool Holds(const json& rights, std::string_view right) {
  if (!rights.is_array()) return false;
  return std::any_of(rights.begin(), rights.end(),
                     [&](const json& r) { return r.is_string() && r.get<std::string>() == right; });
}

// Gives the library a test backed by the user's own access check. Render hands the resulting
// labels to the templates as CurrentRights; the handlers here do not decide by them but by the
// rights stored on the record.
std::vector<std::string> HeldLabels(const lib::auth::User& user) {
  return lib::rights::HeldLabels(
      [&](std::string_view label) { return user.HasAccess(lib::rights::AccessChecker, label); });
}

// Names under "backend/" from the stand-in's folder, the rest from the system's.
class PageLoader : public tmpl::Loader {
 public:
  PageLoader(const std::string& own, const std::string& system) : own_(own), system_(system) {}
  base::Result<std::string> Load(std::string_view name) const override {
    // The name is passed on whole, prefix included, so the prefix is both the switch between the
    // two folders and part of the path looked up in the chosen one.
    return name.starts_with("backend/") ? own_.Load(name) : system_.Load(name);
  }
  base::Result<std::vector<std::string>> List(std::string_view dir) const override {
    // The prefix is tested without its slash here, because the directory itself may be asked for
    // as "backend".
    return dir.starts_with("backend") ? own_.List(dir) : system_.List(dir);
  }

 private:
  tmpl::FileLoader own_;
  tmpl::FileLoader system_;
};

// The path's parts between slashes and whether it ends with one.
struct Path {
  std::vector<std::string> parts;
  // Serve redirects a GET or HEAD whose path lacks the closing slash; the routes themselves look
  // only at the parts.
  bool slash = false;
};

Path Split(std::string_view path) {
  Path out;
  out.slash = path.ends_with('/');
  std::size_t start = 0;
  while (start < path.size()) {
    // When no further slash is found, the minimum turns npos into the end of the path and the last
    // part is taken whole. Zero-length parts are dropped, so "/gpz//plans/" gives the parts "gpz"
    // and "plans", and "/" gives none.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// One request: the user, the parsed form and the answer.
struct Exchange {
  // The request and the response are borrowed and must outlive the exchange; the user and the form
  // are owned by it. For a request that is not a POST the form stays empty, and the page methods
  // rely on this when they read fields from it.
  const http::Request& r;
  http::Response& w;
  lib::auth::User user;
  lib::vezede::Form form;
};

// The work of one request. Methods ending in Page draw and take a Problem where a refused post may
// lead back to them; the posting methods run their steps in a local function that returns at the
// first failure, so one place after it chooses between the page with the message and the redirect.
class Handler {
 public:
  // The handles are kept by reference and must live as long as the handler, while the pool handle
  // is copied.
  explicit Handler(const PageHandles& h) : h_(h), pool_(h.pool) {}

  void Serve(http::Response& w, const http::Request& r) const {
    const Path path = Split(r.path);
    // HEAD takes the same route as GET from here on; Render leaves out the body for it.
    const bool post = r.method == "POST";
    if (!post && r.method != "GET" && r.method != "HEAD") {
      w.Header().Set("Allow", "GET, POST");
      return Plain(w, 405, "Метод не поддерживается");
    }
    // The raw target, never the decoded path: a decoded line break must not reach a header.
    if (!post && !path.slash) {
      const std::string raw = r.target.substr(0, r.target.find('?'));
      // Browsers read a Location that begins with two slashes as the address of another host, so a
      // target such as "//host/x" ends here and is not sent back as a redirect.
      if (!raw.starts_with('/') || raw.starts_with("//")) return Plain(w, 404, "Страница не найдена");
      // The slash goes before the query: "/gpz/plans?a=1" becomes "/gpz/plans/?a=1". A POST is not
      // redirected, since browsers may repeat a 301 as a GET and drop the body; it is routed by
      // the same parts with or without the slash.
      return Redirect(w, raw + "/" + (r.raw_query.empty() ? "" : "?" + r.raw_query), 301);
    }
    // With no session handle the user counts as not logged in and takes the branch below, so a
    // missing handle closes the pages.
    auto user = h_.session ? h_.session(r, w) : base::Result<lib::auth::User>(std::unexpected(Refused("")));
    if (!user || !user->IsAuth()) {
      // A post cannot be taken up again after a login, as the redirect would lose its body, so it
      // gets a plain refusal. A reading request goes to the login page with its own target,
      // escaped, in the url parameter.
      if (post) return Plain(w, 403, "Войдите в систему");
      return Redirect(w, "/login/?url=" + lib::vezede::QueryEscape(r.target), 302);
    }
    // Asked before the body is parsed and before any handler runs, so every posting route is
    // covered by this one line and a new route needs no check of its own.
    if (post && diverere::CrossSite(r)) return Plain(w, 403, "Запрос с другого сайта отклонён");
    lib::vezede::Form form;
    if (post) {
      // None of these forms takes files, so the limit is zero. A post beyond the limits, or one
      // that cannot be read, is answered 400 here and never reaches a route.
      auto parsed = lib::vezede::ParseRequest(r, {.max_values = kMaxFormValues, .max_files = 0});
      if (!parsed) return Plain(w, 400, "Форма не разобрана: " + parsed.error().Text());
      form = std::move(*parsed);
    }
    Exchange x{r, w, std::move(*user), std::move(form)};
    Route(x, path.parts, post);
  }

 private:
  // Matches the number of parts, the fixed words and the method together. A known path with the
  // wrong method falls through to the last line and gives 404, not 405. The number of parts is
  // tested before any part is read by index, and new routes must keep that order.
  void Route(Exchange& x, const std::vector<std::string>& p, bool post) const {
    const std::size_t n = p.size();
    if (n == 1 && p[0] == "gpz" && !post) return Redirect(x.w, "/gpz/plans/", 302);
    // Redirects name ids as this stand-in writes them, never the decoded path.
    if (n == 3 && p[0] == "procedure" && p[1] == "lots" && !post) {
      auto proc = Key(p[2]);
      return proc ? Redirect(x.w, "/procedure/view/" + S(*proc) + "/", 302) : NotFound(x);
    }
    if (n >= 2 && p[0] == "gpz" && p[1] == "plans") {
      if (n == 2) return post ? AddPlan(x) : PlansPage(x, {});
      // There are at least three parts here, because the path of two has returned on the line
      // before. The key is decrypted once for the three routes below, and each of them tests it.
      auto plan = Key(p[2]);
      if (n == 3 && !post) return plan ? PlanPage(x, *plan, {}) : NotFound(x);
      if (n == 4 && p[3] == "procedure" && post) return plan ? MakeProcedure(x, *plan) : NotFound(x);
      if (n == 4 && p[3] == "eis" && post) return plan ? MarkPlan(x, *plan) : NotFound(x);
    }
    if (n == 3 && p[0] == "gpz" && p[1] == "item_edit" && !post) {
      auto id = Key(p[2]);
      // The id is decrypted and encrypted again, so the address in the header is built from a
      // checked number and not from the text that came in.
      return id ? Redirect(x.w, "/gpz/edit_item/" + S(*id) + "/", 301) : NotFound(x);
    }
    if (n >= 3 && p[0] == "gpz" && p[1] == "edit_item") {
      auto id = Key(p[2]);
      if (!id) return NotFound(x);
      if (n == 3 && !post) return PositionPage(x, *id, {});
      if (n == 4 && p[3] == "move" && post) return MovePosition(x, *id);
      if (n == 4 && p[3] == "form" && post) return SavePositionForm(x, *id);
    }
    if (n >= 3 && p[0] == "procedure" && p[1] == "view") {
      auto id = Key(p[2]);
      if (!id) return NotFound(x);
      if (n == 3 && !post) return ProcedurePage(x, *id, {});
      if (n == 4 && p[3] == "move" && post) return MoveProcedure(x, *id);
      if (n == 4 && p[3] == "form" && post) return SaveProcedureForm(x, *id);
    }
    if (n >= 5 && p[0] == "procedure" && p[1] == "lots" && p[3] == "view") {
      // Both keys must decrypt. That the lot belongs to the procedure is not known yet; the
      // handlers learn it from Lots, which asks for the two together.
      auto proc = Key(p[2]);
      auto lot = Key(p[4]);
      if (!proc || !lot) return NotFound(x);
      if (n == 5 && !post) return LotPage(x, *proc, *lot, {});
      if (n == 6 && p[5] == "move" && post) return MoveLot(x, *proc, *lot);
      if (n == 6 && p[5] == "proposal" && post) return AddProposal(x, *proc, *lot);
    }
    if (n == 6 && p[0] == "procedure" && p[1] == "proposal" && p[3] == "view" && p[5] == "decide" && post) {
      auto proc = Key(p[2]);
      auto proposal = Key(p[4]);
      // A key that cannot be read gives a null or empty result before any query runs, so a spoilt
      // address costs no database work.
      return proc && proposal ? DecideProposal(x, *proc, *proposal) : NotFound(x);
    }
    if (n >= 3 && p[0] == "procedure" && p[1] == "proposal" && !post) {
      auto proc = Key(p[2]);
      if (!proc) return NotFound(x);
      // The list of proposals has no page of its own: it is a section of the procedure's page,
      // reached by the fragment.
      if (n == 3) return Redirect(x.w, "/procedure/view/" + S(*proc) + "/#proposals", 302);
      if (n == 5 && p[3] == "view") {
        auto proposal = Key(p[4]);
        return proposal ? ProposalPage(x, *proc, *proposal) : NotFound(x);
      }
      if (n == 5 && p[3] == "lot") {
        auto lot = Key(p[4]);
        return lot ? Redirect(x.w, "/procedure/lots/" + S(*proc) + "/view/" + S(*lot) + "/", 302) : NotFound(x);
      }
    }
    NotFound(x);
  }

  // ---- answers ----

  std::optional<std::uint64_t> Key(const std::string& text) const {
    auto id = h_.ids.DecryptURLUint(text);
    // Zero is refused like text that does not decrypt, because zero means "no id" inside: Lots
    // takes a lot of 0 as a request for all lots of the procedure.
    if (!id || *id == 0) return std::nullopt;
    return *id;
  }
  // The reverse of Key. Links, form values and redirects carry this form, so a raw number in an
  // address would not be understood when it comes back.
  std::string S(std::uint64_t id) const { return h_.ids.EncryptURLUint(id); }

  // The answer that needs no template: for refusals made before there is a user, and for the case
  // where drawing a page has itself failed. Headers are set before WriteHeader, which sends them
  // off with the status.
  static void Plain(http::Response& w, int status, std::string_view text) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("Cache-Control", "no-store");
    w.WriteHeader(status);
    w.Write(text);
  }

  // The target goes into the header as it stands, so the caller must pass text without line
  // breaks. After a successful post the status is 303: the browser then fetches the page with GET,
  // and reloading it does not post again.
  static void Redirect(http::Response& w, const std::string& to, int status) {
    w.Header().Set("Location", to);
    w.WriteHeader(status);
  }

  void Render(Exchange& x, int status, std::string_view name, json data, tmpl::Context ctx = {}) const {
    // Replaces any "page" entry already in the context, while the two lines below only add theirs
    // when absent. The page methods use the extra context for the drawn form.
    ctx.insert_or_assign("page", tmpl::Value::From(std::move(data)));
    // The template gets a copy of the user held by a shared pointer, so the value does not depend
    // on the lifetime of the exchange.
    ctx.emplace("CurrentUser", tmpl::Value::From(std::make_shared<const lib::auth::User>(x.user)));
    ctx.emplace("CurrentRights", tmpl::Value::From(HeldLabels(x.user)));
    auto page = h_.templates ? h_.templates->FromFile(name)
                             : base::Result<std::shared_ptr<const tmpl::Template>>(
                                   std::unexpected(base::Error(base::Code::kUnavailable, "no templates")));
    // The page is produced in full before the first header is set. A template that fails halfway
    // can therefore still be answered with a clean 500 and not with half a page under status 200.
    base::Result<std::string> html =
        page ? (*page)->Execute(ctx) : base::Result<std::string>(std::unexpected(page.error()));
    if (!html) {
      logger::Print(fmt::format("backend pages: {}: {}", name, html.error().Text()));
      // Answers in plain text and not through Fail, because Fail draws a template too: a broken
      // error template would otherwise call itself without end.
      return Plain(x.w, 500, "Внутренняя ошибка");
    }
    x.w.Header().Set("Content-Type", "text/html; charset=utf-8");
    x.w.Header().Set("Cache-Control", "no-cache, no-store, must-revalidate");
    x.w.WriteHeader(status);
    if (x.r.method != "HEAD") x.w.Write(*html);
  }

  void Fail(Exchange& x, const base::Error& e) const {
    // The status is sent with the answer and also given to the template. Said writes internal
    // faults to the log as a side effect, so it is called once.
    Render(x, StatusOf(e.code()), "backend/error.html", {{"message", Said(e)}, {"status", StatusOf(e.code())}});
  }
  void NotFound(Exchange& x) const { Fail(x, Missing("Страница не найдена")); }

  // A form's failure: its page again with the message, under the failure's status.
  struct Problem {
    // The defaults describe a page that is simply opened: Route passes an empty Problem for a GET,
    // which draws the page under 200 with an empty message.
    int status = 200;
    std::string message;
  };
  // Turns a refusal into what the redrawn page needs: a taken plan name, for example, becomes
  // status 409 with its own text above the form.
  static Problem ProblemOf(const base::Error& e) { return {StatusOf(e.code()), Said(e)}; }

  // ---- reads ----

  // The rights the user holds on a record of the organisation; missing when the record is
  // not the organisation's.
  base::Result<json> RightsOn(std::string_view table, std::uint64_t id, const lib::auth::User& u,
                              std::string_view missing) const {
    // The table name is put in by formatting, since SQL parameters cannot stand for names; it must
    // be a constant of this code and never come from a request. The rights are an object keyed by
    // the user's id as text, and a user without an entry gets an empty list, which is a success
    // without rights.
    auto rows = pool_.Exec(fmt::format("SELECT coalesce(current_rights -> $2::text, '[]'::jsonb)::text AS r FROM {}"
                                       " WHERE id = $1 AND organization_id = $3 AND NOT deleted",
                                       table),
                           db::Args(id, std::to_string(u.UserID), u.OrganizationID));
    if (!rows) return std::unexpected(rows.error());
    // An unknown id, a deleted record and a record of another organisation give the same answer,
    // so the reply does not tell whether a foreign record exists.
    if (rows->Empty()) return std::unexpected(Missing(std::string(missing)));
    return Parse((*rows)[0].Text("r"));
  }

  // The form values with the titles of their fields: the few the back end names itself, the
  // rest from the organisation's field library, else the alias.
  json Titled(const json& values, const lib::auth::User& u, const json& form = json::object()) const {
    json list = ValuesList(values);
    static const std::map<std::string, std::string, std::less<>> own = {
        {"tender_object", "Предмет закупки"},
        {"procedure_type_name", "Тип процедуры"},
        {"date_procedure_create", "Дата создания"},
    };
    // The keys are collected into one JSON array, so that a single query with a single parameter
    // finds the titles of all fields, however many the record has.
    json names = json::array();
    for (const json& v : list) names.push_back(v["key"]);
    std::map<std::string, std::string> library;
    auto rows = pool_.Exec(
        "SELECT field_name, field_label FROM elements.fields WHERE organization_id = $1"
        " AND field_name IN (SELECT jsonb_array_elements_text($2::jsonb))",
        db::Args(u.OrganizationID, names.dump()));
    // Titles are a help, not a condition: when this query fails the fault is logged and the page
    // goes on with labels from the form and with bare aliases.
    if (rows)
      for (const db::Row& row : *rows) library[row.Text("field_name")] = row.Text("field_label");
    else
      logger::Print("backend pages: field titles: " + rows.error().Text());
    // The type's form names its own fields.
    if (form.is_object())
      for (const auto& [alias, field] : form.items())
        if (const json* e = field.is_object() && field.contains("e") ? &field["e"] : nullptr;
            e != nullptr && e->is_object() && e->contains("l") && (*e)["l"].is_string())
          library.insert_or_assign(alias, (*e)["l"].get<std::string>());
    // The order of preference is the fixed titles, then the label in the type's form, then the
    // library, then the alias. The form beats the library because its labels were written over the
    // library's in the same map, so that loop has to run after the query.
    for (json& v : list) {
      const std::string key = v["key"];
      auto mine = own.find(key);
      auto theirs = library.find(key);
      v["title"] = mine != own.end() ? mine->second : theirs != library.end() ? theirs->second : key;
    }
    return list;
  }

  // Whether some procedure type of the organisation lets the user create plan positions.
  base::Result<bool> MayCreatePositions(const lib::auth::User& u) const {
    // A type names its creators as role id plus suffix in the list for the initial state: a user
    // with role 7 matches the item "7_gpz_create". The CASE gives an empty array when the setting
    // is absent or of another kind, because expanding a value that is not an array would fail the
    // whole query.
    auto rows = pool_.Exec(
        "SELECT EXISTS (SELECT 1 FROM configurator.procedure_templates T"
        " CROSS JOIN jsonb_array_elements_text(CASE WHEN jsonb_typeof(T.meta_info #> '{access_gpz,state_initial}')"
        " = 'array' THEN T.meta_info #> '{access_gpz,state_initial}' ELSE '[]'::jsonb END) I(item)"
        " JOIN configurator.user_roles U ON U.user_id = $2 AND U.organization_id = $1"
        " WHERE T.organization_id = $1 AND EXISTS (SELECT 1 FROM unnest(U.roles) R(id)"
        " WHERE I.item = R.id::text || '_gpz_create'))::text AS may",
        db::Args(u.OrganizationID, u.UserID));
    if (!rows) return std::unexpected(rows.error());
    // EXISTS gives exactly one row, so there is no test for an empty result. The value is cast to
    // text in the query and compared as such.
    return (*rows)[0].Text("may") == "true";
  }

  // The live specification lines of a document, in their order.
  base::Result<json> Lines(std::string_view entity, std::uint64_t id, const lib::auth::User& u) const {
    // Works for plan positions, lots and proposals alike: the entity name and the id are resolved
    // to a specification object first. Trailing zeros are trimmed, so a quantity of 10.500 is
    // shown as 10.5. The limit is applied in the inner query, which means that the lines with the
    // lowest ids are the ones kept.
    auto rows = pool_.Exec(
        "SELECT coalesce(jsonb_agg(jsonb_build_object('name', i.stock_list_label, 'quantity', "
        "trim_scale(i.quantity)::text,"
        " 'unit', coalesce(i.okei_meta ->> 'name', ''), 'price', trim_scale(i.price_vat)::text,"
        " 'cost', trim_scale(i.cost_vat)::text)"
        " ORDER BY i.item_id), '[]'::jsonb)::text AS j FROM (SELECT * FROM specification.items"
        " WHERE object = specification.working_object($1, $2, $3) AND NOT deleted ORDER BY item_id LIMIT $4) i",
        db::Args(entity, id, u.OrganizationID, h_.list_limit));
    if (!rows) return std::unexpected(rows.error());
    return Parse((*rows)[0].Text("j"));
  }

  // Finds a live plan of the user's organisation and adds its encrypted key and the title of its
  // type. The join to gpz.eis is a left one, so a plan without a row there is still found, with an
  // empty type. The rights of a user are asked later, on the positions.
  base::Result<json> Plan(std::uint64_t id, const lib::auth::User& u) const {
    auto rows = pool_.Exec(
        "SELECT jsonb_build_object('id', g.id, 'year', g.year, 'number', g.number, 'title', g.title,"
        " 'type', coalesce(e.plan_type, ''), 'use_in_eis', g.use_in_eis)::text AS j"
        " FROM gpz.gpz g LEFT JOIN gpz.eis e ON e.gpz_id = g.id"
        " WHERE g.id = $1 AND g.organization_id = $2 AND NOT g.deleted",
        db::Args(id, u.OrganizationID));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return std::unexpected(Missing("План не найден"));
    json plan = Parse((*rows)[0].Text("j"));
    plan["key"] = S(id);
    plan["type_title"] = PlanTypeTitle(plan.value("type", ""));
    return plan;
  }

  // The aliases are what AddPlan accepts and stores in gpz.eis, and the vector keeps the order in
  // which the form offers them. Renaming an alias would leave stored plans showing the bare old
  // one.
  static const std::vector<std::pair<std::string, std::string>>& PlanTypes() {
    static const std::vector<std::pair<std::string, std::string>> types = {
        {"commodity", "План закупки товаров, работ, услуг"},
        {"innovative", "План закупки инновационной продукции, высокотехнологичной продукции"},
    };
    return types;
  }
  static std::string PlanTypeTitle(const std::string& type) {
    for (const auto& [alias, title] : PlanTypes())
      if (alias == type) return title;
    // An alias outside the list, or an empty one, is returned unchanged, so such a plan still has
    // its page.
    return type;
  }

  // The portal mark as a checkbox posts it: "on" when ticked, nothing when not.
  static base::Result<bool> PortalMark(const lib::vezede::Form& form) {
    // An absent field is a valid "no", because browsers send nothing for a box that is not ticked.
    // A repeated field, or any value but "on", is refused and not read as either answer.
    const std::vector<std::string> posted = form.BodyAll("use_in_eis");
    if (posted.empty()) return false;
    if (posted.size() == 1 && posted[0] == "on") return true;
    return std::unexpected(Invalid("Публикация в ЕИС: отметка передана неверно"));
  }

  // ---- plans ----

  void PlansPage(Exchange& x, const Problem& problem, const json& posted = json::object()) const {
    // The limit is applied before the join and the counting, so positions are counted only for the
    // plans that will be shown, the latest years first. The order is stated again inside the
    // aggregate, since a join does not promise to keep that of the inner query.
    auto rows = pool_.Exec(
        "SELECT coalesce(jsonb_agg(jsonb_build_object('id', g.id, 'year', g.year, 'number', g.number,"
        " 'type', coalesce(e.plan_type, ''), 'positions', (SELECT count(*) FROM gpz.gpz_items i"
        " WHERE i.gpz_id = g.id AND NOT i.deleted)) ORDER BY g.year DESC, g.id DESC), '[]'::jsonb)::text AS j"
        " FROM (SELECT * FROM gpz.gpz WHERE organization_id = $1 AND NOT deleted ORDER BY year DESC, id DESC"
        " LIMIT $2) g LEFT JOIN gpz.eis e ON e.gpz_id = g.id",
        db::Args(x.user.OrganizationID, h_.list_limit));
    if (!rows) return Fail(x, rows.error());
    json plans = Parse((*rows)[0].Text("j"));
    for (json& plan : plans) {
      plan["key"] = S(plan.value("id", std::uint64_t{0}));
      plan["type_title"] = PlanTypeTitle(plan.value("type", ""));
    }
    // Tells the template whether the user may add a plan. It is no protection by itself; AddPlan
    // asks the same question again when the form arrives.
    auto may = MayCreatePositions(x.user);
    if (!may) return Fail(x, may.error());
    json types = json::array();
    for (const auto& [alias, title] : PlanTypes()) types.push_back({{"alias", alias}, {"title", title}});
    Render(x, problem.status, "backend/plans.html",
           {{"plans", std::move(plans)},
            {"may_add", *may},
            {"types", std::move(types)},
            {"error", problem.message},
            {"posted", posted}});
  }

  void AddPlan(Exchange& x) const {
    // Kept as typed, before trimming or checking, so that a refused form comes back with the
    // user's own text in its fields.
    const json posted = {{"year", x.form.BodyFirst("year")},
                         {"name", x.form.BodyFirst("name")},
                         {"type", x.form.BodyFirst("type")},
                         {"use_in_eis", x.form.BodyFirst("use_in_eis") == "on"}};
    // The local function is called on the spot; its result is either the new plan's id or the
    // first failure. Rights are asked before the fields, so a user who may not add plans reads
    // that and not a remark on the year.
    auto added = [&]() -> base::Result<std::uint64_t> {
      auto may = MayCreatePositions(x.user);
      if (!may) return std::unexpected(may.error());
      if (!*may) return std::unexpected(Refused("План добавляет тот, кто может создавать позиции плана"));
      auto year = Decimal(Trimmed(x.form.BodyFirst("year")));
      if (!year || *year < 2000 || *year > 2100) return std::unexpected(Invalid("Год: число от 2000 до 2100"));
      const std::string name = Trimmed(x.form.BodyFirst("name"));
      if (name.empty()) return std::unexpected(Invalid("Наименование: поле не должно быть пустым"));
      if (Characters(name) > kMaxName)
        return std::unexpected(Invalid(fmt::format("Наименование: не длиннее {} знаков", kMaxName)));
      const std::string type = x.form.BodyFirst("type");
      // The posted type is compared with the list because a select field in the page does not
      // limit what a request can carry.
      if (std::none_of(PlanTypes().begin(), PlanTypes().end(), [&](const auto& t) { return t.first == type; }))
        return std::unexpected(Invalid("Тип плана: выберите тип из списка"));
      auto portal = PortalMark(x.form);
      if (!portal) return std::unexpected(portal.error());
      // The plan and its row in gpz.eis are written in one transaction, since the type lives only
      // in the second row and a plan without it would be listed with no type.
      return pool_.Transaction([&](db::Conn& tx) -> base::Result<std::uint64_t> {
        // One name a year per organisation: the plan list tells plans apart by them. The
        // organisation's lock keeps two adds of one name from passing the check together.
        auto locked = tx.Exec("SELECT pg_advisory_xact_lock(hashtext('gpz.gpz'), hashtext($1::text))",
                              db::Args(x.user.OrganizationID));
        if (!locked) return std::unexpected(locked.error());
        // Runs after the lock, in a statement of its own, so it sees a plan that another request
        // has just committed. The name was trimmed earlier: " Plan A " and "Plan A" count as the
        // same name, but a difference in letter case makes another.
        auto taken =
            tx.Exec("SELECT 1 FROM gpz.gpz WHERE organization_id = $1 AND year = $2 AND number = $3 AND NOT deleted",
                    db::Args(x.user.OrganizationID, *year, name));
        if (!taken) return std::unexpected(taken.error());
        if (!taken->Empty()) return std::unexpected(Conflict("План с таким наименованием на этот год уже есть"));
        // The one name fills both number and title through the repeated fourth parameter.
        auto inserted = tx.Exec(
            "INSERT INTO gpz.gpz (organization_id, subdivision_id, user_id, number, title, year, use_in_eis)"
            " VALUES ($1, $2, $3, $4, $4, $5, $6) RETURNING id",
            db::Args(x.user.OrganizationID, x.user.SubdivisionID, x.user.UserID, name, *year, *portal));
        if (!inserted) return std::unexpected(inserted.error());
        const std::string id = (*inserted)[0].Text("id");
        auto eis =
            tx.Exec("INSERT INTO gpz.eis (gpz_id, title, plan_type) VALUES ($1, $2, $3)", db::Args(id, name, type));
        if (!eis) return std::unexpected(eis.error());
        return std::stoull(id);
      });
    }();
    // The page is drawn under the status of the failure, so a taken name gives 409 and a bad year
    // 400, both with the form filled as it was.
    if (!added) return PlansPage(x, ProblemOf(added.error()), posted);
    Redirect(x.w, "/gpz/plans/" + S(*added) + "/", 303);
  }

  // Whether the plan is published on the portal: set by those who may add plans.
  void MarkPlan(Exchange& x, std::uint64_t id) const {
    auto marked = [&]() -> base::Result<void> {
      // The plan is looked up first, so an unknown plan gives 404 even to a user who could not
      // mark it anyway.
      auto found = Plan(id, x.user);
      if (!found) return std::unexpected(found.error());
      auto may = MayCreatePositions(x.user);
      if (!may) return std::unexpected(may.error());
      if (!*may)
        return std::unexpected(Refused("Публикацию плана в ЕИС задаёт тот, кто может создавать позиции плана"));
      auto portal = PortalMark(x.form);
      if (!portal) return std::unexpected(portal.error());
      auto updated =
          pool_.Exec("UPDATE gpz.gpz SET use_in_eis = $3 WHERE id = $1 AND organization_id = $2 AND NOT deleted",
                     db::Args(id, x.user.OrganizationID, *portal));
      if (!updated) return std::unexpected(updated.error());
      // No row changes when the plan was deleted between the lookup and this statement; without
      // the test the user would be told that the mark was stored.
      if (updated->Affected() == 0) return std::unexpected(Missing("План не найден"));
      return {};
    }();
    // If the plan is gone, PlanPage meets the same missing plan, and its own failure page is what
    // the user sees.
    if (!marked) return PlanPage(x, id, ProblemOf(marked.error()));
    Redirect(x.w, "/gpz/plans/" + S(id) + "/", 303);
  }

  // Approved: the approval ended in success, or the position went on to be planned.
  static bool Approved(const std::string& state, const std::string& approval) {
    // PlanPage uses this to offer a position and Create to accept it, so both follow one rule. For
    // example, a position in state_planned qualifies even with an empty approval state.
    return approval == "approved" || state == "state_planned" || state == "state_progress";
  }

  void PlanPage(Exchange& x, std::uint64_t id, const Problem& problem) const {
    auto plan = Plan(id, x.user);
    if (!plan) return Fail(x, plan.error());
    // The question mark operator keeps the positions where the user has an entry in the rights,
    // whatever it holds; such a position is listed even without gpz_view and is then marked as not
    // viewable. The subquery names the live procedure with the lowest id, or null when there is
    // none.
    auto rows = pool_.Exec(
        "SELECT coalesce(jsonb_agg(jsonb_build_object('id', i.id, 'number', i.pos_number,"
        " 'state', coalesce(i.meta_info ->> 'state', ''), 'approval', coalesce(i.current_approval_state, ''),"
        " 'values', coalesce(i.meta_info -> 'form_values', '{}'::jsonb),"
        " 'rights', coalesce(i.current_rights -> $3::text, '[]'::jsonb),"
        " 'procedure', (SELECT p.id FROM refs.\"gpz_item/procedure\" r JOIN procedure_1.procedures p"
        " ON p.id = r.right_id AND NOT p.deleted WHERE r.left_id = i.id ORDER BY p.id LIMIT 1))"
        " ORDER BY i.pos_number, i.id), '[]'::jsonb)::text AS j FROM (SELECT * FROM gpz.gpz_items"
        " WHERE gpz_id = $1 AND organization_id = $2 AND NOT deleted AND current_rights ? $3::text"
        " ORDER BY pos_number, id LIMIT $4) i",
        db::Args(id, x.user.OrganizationID, std::to_string(x.user.UserID), h_.list_limit));
    if (!rows) return Fail(x, rows.error());
    json positions = json::array();
    bool any_ready = false;
    for (json& row : Parse((*rows)[0].Text("j"))) {
      const std::string state = row.value("state", "");
      const std::string approval = row.value("approval", "");
      const bool viewable = Holds(row["rights"], "gpz_view");
      // The subquery's null fails this test, while an id is parsed as an unsigned number. The key
      // of the procedure is added below only when there is one.
      const bool in_procedure = row["procedure"].is_number_unsigned();
      // What the page offers for a new procedure: viewable, approved and free. The state may
      // change before the form is posted, so Create asks all of this again with the rows locked.
      const bool ready = viewable && Approved(state, approval) && !in_procedure;
      any_ready = any_ready || ready;
      json out = {{"key", S(row.value("id", std::uint64_t{0}))},
                  {"number", row["number"]},
                  {"subject", Shown(row["values"], "tender_object")},
                  {"state", PositionStateTitle(state)},
                  {"approval", ApprovalTitle(approval)},
                  {"viewable", viewable},
                  {"ready", ready}};
      if (in_procedure) out["procedure_key"] = S(row["procedure"].get<std::uint64_t>());
      positions.push_back(std::move(out));
    }
    auto may = MayCreatePositions(x.user);
    if (!may) return Fail(x, may.error());
    // The subject is read from the posted form, so it is empty on a plain visit and holds the
    // user's text after MakeProcedure has refused.
    Render(x, problem.status, "backend/plan.html",
           {{"plan", std::move(*plan)},
            {"may_mark", *may},
            {"positions", std::move(positions)},
            {"any_ready", any_ready},
            {"error", problem.message},
            {"subject", x.form.BodyFirst("tender_object")}});
  }

  // ---- procedures from positions ----

  struct Chosen {
    std::uint64_t id = 0;
    // The position's number within its plan. It is named in the refusals and sets the order of the
    // lots.
    std::uint64_t number = 0;
    // Zero when the position names no procedure type; Create refuses such a position before the
    // value is used to look up a type.
    std::uint64_t template_id = 0;
    std::string state;
    // Empty when the position has no subject; its lot is then titled by the position's number.
    std::string subject;
  };

  // Checks what can be checked without a lock, that is the keys, their count and the subject, and
  // leaves the state of the positions to Create, inside the transaction.
  void MakeProcedure(Exchange& x, std::uint64_t plan) const {
    auto made = [&]() -> base::Result<std::uint64_t> {
      auto found = Plan(plan, x.user);
      if (!found) return std::unexpected(found.error());
      const std::vector<std::string> keys = x.form.BodyAll("position");
      if (keys.empty()) return std::unexpected(Invalid("Отметьте хотя бы одну утверждённую позицию плана"));
      if (keys.size() > kMaxPositions)
        return std::unexpected(Invalid(fmt::format("Не больше {} позиций в одной процедуре", kMaxPositions)));
      std::vector<std::uint64_t> ids;
      for (const std::string& k : keys) {
        auto id = Key(k);
        if (!id) return std::unexpected(Invalid("Позиция плана указана неверно"));
        // A key posted twice counts once, otherwise the position would be walked twice and end up
        // in two lots of the same procedure. The order of first appearance is kept.
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
      }
      const std::string subject = Trimmed(x.form.BodyFirst("tender_object"));
      if (subject.empty()) return std::unexpected(Invalid("Предмет процедуры: поле не должно быть пустым"));
      if (Characters(subject) > kMaxSubject)
        return std::unexpected(Invalid(fmt::format("Предмет процедуры: не длиннее {} знаков", kMaxSubject)));
      return pool_.Transaction(
          [&](db::Conn& tx) -> base::Result<std::uint64_t> { return Create(tx, x.user, plan, ids, subject); });
    }();
    if (!made) return PlanPage(x, plan, ProblemOf(made.error()));
    // Runs after the transaction, when the procedure is already stored. A position that does not
    // move is only logged and does not turn the finished procedure into a failure.
    Advance(x.user, *made);
    Redirect(x.w, "/procedure/view/" + S(*made) + "/", 303);
  }

  // Makes the procedure, one lot for each position, the copies of their lines and the links, all
  // on the given connection so that they stand or fall together. The list of ids must not be empty
  // and must hold no repeats, which MakeProcedure sees to.
  base::Result<std::uint64_t> Create(db::Conn& tx, const lib::auth::User& u, std::uint64_t plan,
                                     const std::vector<std::uint64_t>& ids, const std::string& subject) const {
    // The positions are locked first, in one order, so that a second procedure from them waits
    // and then reads the first one's links in a statement of its own.
    json listed = json::array();
    for (std::uint64_t id : ids) listed.push_back(id);
    // The sort matters for deadlocks: without it, requests for positions 5, 9 and 9, 5 could each
    // lock one row and wait for the other. An id that finds no row is no error here; the reading
    // of each position below reports it.
    auto locked = tx.Exec(
        "SELECT id FROM gpz.gpz_items WHERE id IN (SELECT jsonb_array_elements_text($1::jsonb)::bigint)"
        " AND organization_id = $2 ORDER BY id FOR UPDATE",
        db::Args(listed.dump(), u.OrganizationID));
    if (!locked) return std::unexpected(locked.error());
    std::vector<Chosen> chosen;
    // Walks the positions in the order they were posted and stops at the first that fails, so the
    // message names one position and its reason.
    for (std::uint64_t id : ids) {
      // The plan id is part of the condition, so a valid key of a position from another plan is
      // reported as not found. The number of lines and the number of a live procedure holding the
      // position come along in the same row.
      auto row = tx.Exec(
          "SELECT i.pos_number, coalesce(i.meta_info ->> 'state', '') AS state,"
          " coalesce(i.current_approval_state, '') AS approval, gpz.item_template(coalesce(i.meta_info, '{}')) AS t,"
          " coalesce(i.current_rights -> $3::text, '[]'::jsonb)::text AS r,"
          " coalesce(i.meta_info -> 'form_values', '{}'::jsonb)::text AS v,"
          " (SELECT count(*) FROM specification.items s WHERE NOT s.deleted"
          "   AND s.object = specification.working_object('gpz', i.id, i.organization_id)) AS lines,"
          " (SELECT p.number FROM refs.\"gpz_item/procedure\" l JOIN procedure_1.procedures p ON p.id = l.right_id"
          "   AND NOT p.deleted WHERE l.left_id = i.id ORDER BY p.id LIMIT 1) AS taken"
          " FROM gpz.gpz_items i WHERE i.id = $1 AND i.gpz_id = $4 AND i.organization_id = $2 AND NOT i.deleted",
          db::Args(id, u.OrganizationID, std::to_string(u.UserID), plan));
      if (!row) return std::unexpected(row.error());
      if (row->Empty()) return std::unexpected(Missing("Позиция плана не найдена в этом плане"));
      const db::Row r = (*row)[0];
      Chosen c{.id = id,
               .number = std::stoull(r.Text("pos_number")),
               .template_id = std::stoull(r.Text("t")),
               .state = r.Text("state"),
               .subject = Shown(Parse(r.Text("v")), "tender_object")};
      // The right is asked before the rest, so the refusals below, which tell of approval, of
      // another procedure or of lines, reach only a user who may view the position.
      if (!Holds(Parse(r.Text("r")), "gpz_view"))
        return std::unexpected(Refused(fmt::format("Нет права на просмотр позиции №{}", c.number)));
      if (!Approved(c.state, r.Text("approval")))
        return std::unexpected(Conflict(fmt::format("Позиция №{} не утверждена", c.number)));
      // Null means that no live procedure holds the position. Deleted procedures are left out by
      // the query, so deleting one frees its positions.
      if (!r.IsNull("taken"))
        return std::unexpected(Conflict(fmt::format("Позиция №{} уже в процедуре №{}", c.number, r.Text("taken"))));
      if (r.Text("lines") == "0")
        return std::unexpected(Invalid(fmt::format("У позиции №{} нет строк спецификации", c.number)));
      if (c.template_id == 0)
        return std::unexpected(Invalid(fmt::format("У позиции №{} нет типа процедуры", c.number)));
      // Comparing each position with the first is enough to prove them all equal. The procedure
      // has a single template_id, and positions of two types could not share it.
      if (!chosen.empty() && chosen.front().template_id != c.template_id)
        return std::unexpected(Invalid("Позиции одной процедуры должны быть одного типа процедуры"));
      chosen.push_back(std::move(c));
    }
    // Lots follow the numbers of the positions and not the order of the post: with positions 7 and
    // 3 chosen, lot 1 comes from 3 and lot 2 from 7.
    std::sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) { return a.number < b.number; });
    // The type is searched within the organisation. Its name is needed twice: as a form value of
    // the new procedure and in the refusal at the end.
    auto type =
        tx.Exec("SELECT template_name FROM configurator.procedure_templates WHERE id = $1 AND organization_id = $2",
                db::Args(chosen.front().template_id, u.OrganizationID));
    if (!type) return std::unexpected(type.error());
    if (type->Empty()) return std::unexpected(Invalid("Тип процедуры позиций не найден в организации"));
    const std::string type_name = (*type)[0].Text("template_name");
    // Form values are stored as objects with a value "v" and a label "l"; Shown returns nothing
    // for a value stored bare, so the procedure would appear without a subject.
    const json values = {{"tender_object", {{"v", subject}, {"l", subject}}},
                         {"procedure_type_name", {{"v", type_name}, {"l", type_name}}}};
    const json meta = {{"state", "state_initial"}, {"form_values", values}};
    // The gpz_item_id column takes the first position only, the one with the lowest number. The
    // full set is in the link table filled below, which is what the reading queries of these pages
    // use.
    auto inserted = tx.Exec(
        "INSERT INTO procedure_1.procedures (organization_id, subdivision_id, user_id, template_id, gpz_item_id,"
        " meta_info) VALUES ($1, $2, $3, $4, $5, $6::jsonb) RETURNING id",
        db::Args(u.OrganizationID, u.SubdivisionID, u.UserID, chosen.front().template_id, chosen.front().id,
                 meta.dump()));
    if (!inserted) return std::unexpected(inserted.error());
    const std::uint64_t proc = std::stoull((*inserted)[0].Text("id"));
    // The number is the id itself, known only once the row exists, hence the second statement.
    auto numbered = tx.Exec("UPDATE procedure_1.procedures SET number = id::text WHERE id = $1", db::Args(proc));
    if (!numbered) return std::unexpected(numbered.error());
    std::uint64_t lot_number = 0;
    for (const Chosen& c : chosen) {
      auto linked =
          tx.Exec("INSERT INTO refs.\"gpz_item/procedure\" (left_id, right_id) VALUES ($1, $2)", db::Args(c.id, proc));
      if (!linked) return std::unexpected(linked.error());
      // Lots are numbered from 1, since the counter is raised before it is used.
      const std::string number = std::to_string(++lot_number);
      const std::string title = c.subject.empty() ? fmt::format("Позиция плана №{}", c.number) : c.subject;
      const json lot_meta = {{"state", "state_lot_initial"},
                             {"lot_number", {{"v", number}, {"l", number}}},
                             {"lot_title", {{"v", title}, {"l", title}}}};
      // The lot goes in before its lines, since the copy and both links of the position need an id
      // to point at.
      auto lot = tx.Exec("INSERT INTO procedure_1.lots (procedure_id, meta_info) VALUES ($1, $2::jsonb) RETURNING id",
                         db::Args(proc, lot_meta.dump()));
      if (!lot) return std::unexpected(lot.error());
      const std::string lot_id = (*lot)[0].Text("id");
      auto lines = tx.Exec("SELECT specification.gpz_item_to_lot_copy($1, $2, $3, $4, $5)",
                           db::Args(c.id, lot_id, u.OrganizationID, u.UserID, kMaxLines));
      if (!lines) return std::unexpected(lines.error());
      auto lot_link = tx.Exec("INSERT INTO refs.\"gpz_item/procedure_lot\" (left_id, right_id) VALUES ($1, $2)",
                              db::Args(c.id, lot_id));
      if (!lot_link) return std::unexpected(lot_link.error());
      // Called when the lot has its state, its lines and its links. AddProposal and DecideProposal
      // later look for proposal_add in the rights of the lot, not in those of the procedure.
      auto lot_rights = tx.Exec("SELECT procedure_1.refresh_lot_rights($1)", db::Args(lot_id));
      if (!lot_rights) return std::unexpected(lot_rights.error());
    }
    auto rights = tx.Exec("SELECT procedure_1.refresh_rights($1)", db::Args(proc));
    if (!rights) return std::unexpected(rights.error());
    // A procedure its maker could not open would be lost to him: the type must give him a view.
    auto held = tx.Exec(
        "SELECT coalesce(current_rights -> $2::text, '[]'::jsonb)::text AS r FROM procedure_1.procedures WHERE id = $1",
        db::Args(proc, std::to_string(u.UserID)));
    if (!held) return std::unexpected(held.error());
    // Asked inside the transaction, while the procedure is not yet committed, and by the same
    // right that ReadProcedure demands, so a procedure that passes can be opened by the redirect
    // that follows.
    if (!Holds(Parse((*held)[0].Text("r")), "view_procedure"))
      return std::unexpected(Refused(fmt::format(
          "Тип процедуры «{}» не даёт вам права view_procedure в состоянии «Проект процедуры»", type_name)));
    return proc;
  }

  // The positions whose lots now exist go on to "Реализация плана" when their moves allow it;
  // a refusal leaves them where they are.
  void Advance(const lib::auth::User& u, std::uint64_t proc) const {
    if (!h_.standin) return;
    // Takes only positions in state_planned. One that was accepted through its approval alone and
    // stands in another state is not moved.
    auto rows = pool_.Exec(
        "SELECT i.id FROM refs.\"gpz_item/procedure\" r JOIN gpz.gpz_items i ON i.id = r.left_id"
        " WHERE r.right_id = $1 AND i.meta_info ->> 'state' = 'state_planned'",
        db::Args(proc));
    if (!rows) return logger::Print("backend pages: " + rows.error().Text());
    // Each position is moved by a call of its own, and a refusal is logged before the next is
    // tried, so one stubborn position does not hold back the others.
    for (const db::Row& row : *rows) {
      auto moved =
          h_.standin->Call("Gpz\\Front.GpzMoveState",
                           {{"user", u.UserID}, {"id", std::stoull(row.Text("id"))}, {"action", "lot_created_by_gpz"}});
      if (!moved) logger::Print("backend pages: position " + row.Text("id") + " stays: " + moved.error().Text());
    }
  }

  // ---- positions ----

  // A position with its type's position form "gpz" and the type's portal mapping of positions.
  base::Result<json> ReadPosition(std::uint64_t id, const lib::auth::User& u) const {
    // The CASE expressions replace anything that is not an object by an empty one, so the code
    // after this may index the values, the form and the mapping without testing their kind. The
    // type is joined on the left: a position without one still has its page, with an empty form.
    auto rows = pool_.Exec(
        "SELECT jsonb_build_object('number', i.pos_number, 'plan', i.gpz_id,"
        " 'state', coalesce(i.meta_info ->> 'state', ''), 'approval', coalesce(i.current_approval_state, ''),"
        " 'values', CASE WHEN jsonb_typeof(i.meta_info -> 'form_values') = 'object' THEN i.meta_info -> 'form_values'"
        "   ELSE '{}'::jsonb END, 'template', gpz.item_template(coalesce(i.meta_info, '{}')),"
        " 'rights', coalesce(i.current_rights -> $3::text, '[]'::jsonb),"
        " 'plan_number', coalesce(g.number, ''), 'plan_year', coalesce(g.year, 0),"
        " 'type_name', coalesce(t.template_name, ''),"
        " 'form', CASE WHEN jsonb_typeof(t.meta_info -> 'forms' -> 'gpz') = 'object'"
        "   THEN t.meta_info -> 'forms' -> 'gpz' ELSE '{}'::jsonb END,"
        " 'mapping', CASE WHEN jsonb_typeof(t.meta_info -> 'integration' -> 'gpz') = 'object'"
        "   THEN t.meta_info -> 'integration' -> 'gpz' ELSE '{}'::jsonb END,"
        " 'procedures', (SELECT coalesce(jsonb_agg(jsonb_build_object('id', p.id, 'number', p.number) ORDER BY p.id),"
        "   '[]'::jsonb) FROM refs.\"gpz_item/procedure\" r JOIN procedure_1.procedures p ON p.id = r.right_id"
        "   AND NOT p.deleted AND p.organization_id = i.organization_id WHERE r.left_id = i.id))::text AS j"
        " FROM gpz.gpz_items i LEFT JOIN gpz.gpz g ON g.id = i.gpz_id"
        " LEFT JOIN configurator.procedure_templates t ON t.id = gpz.item_template(coalesce(i.meta_info, '{}'))"
        " AND t.organization_id = i.organization_id"
        " WHERE i.id = $1 AND i.organization_id = $2 AND NOT i.deleted",
        db::Args(id, u.OrganizationID, std::to_string(u.UserID)));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return std::unexpected(Missing("Позиция плана не найдена"));
    json item = Parse((*rows)[0].Text("j"));
    // The view right is asked here and not by the callers, so neither the page nor the save can
    // read a position without it. The save asks for gpz_edit on top.
    if (!Holds(item["rights"], "gpz_view"))
      return std::unexpected(Refused("Нет права на просмотр позиции плана (gpz_view)"));
    return item;
  }

  // With posted, the values of a refused save are shown over the stored ones.
  void PositionPage(Exchange& x, std::uint64_t id, const Problem& problem,
                    const lib::procedure::EntityValues* posted = nullptr) const {
    auto read = ReadPosition(id, x.user);
    if (!read) return Fail(x, read.error());
    // Refers to the object inside the result above, which lives to the end of the method.
    json& item = *read;
    tmpl::Context extra;
    bool editable = false;
    // The form is prepared only for a user with gpz_edit; everyone else who may view the position
    // gets the list of values alone.
    if (Holds(item["rights"], "gpz_edit")) {
      // Finds in the type's mapping the fields that the portal message needs, so that FormFor can
      // mark them. An error here ends the page, since a form without the marks would mislead.
      auto portal = render::EisRequiredAliases(item["mapping"].dump(), "");
      if (!portal) return Fail(x, portal.error());
      auto shown = FormFor(item["form"], item.value("state", ""), item["values"], posted, x.user, *portal);
      if (!shown) return Fail(x, shown.error());
      editable = shown->editable;
      if (shown->form) extra.emplace("form", std::move(*shown->form));
    }
    auto lines = Lines("gpz", id, x.user);
    if (!lines) return Fail(x, lines.error());
    const std::string state = item.value("state", "");
    json moves = json::array();
    std::set<std::string> offered;
    for (const lib::gpz::Action& a : lib::gpz::Actions()) {
      if (a.OnEvent != kManual || a.Title.empty()) continue;
      if (std::find(a.Event.Src.begin(), a.Event.Src.end(), state) == a.Event.Src.end()) continue;
      // Several rows may carry the same event. The set lets the first one through, so each event
      // gives one button, titled by its first suitable row.
      if (!offered.insert(a.Event.Name).second) continue;
      moves.push_back({{"event", a.Event.Name}, {"title", a.Title}});
    }
    const std::uint64_t plan = item.value("plan", std::uint64_t{0});
    json procedures = json::array();
    for (const json& p : item["procedures"])
      procedures.push_back({{"key", S(p.value("id", std::uint64_t{0}))}, {"number", p.value("number", "")}});
    const std::string key = S(id);
    const std::string plan_key = S(plan);
    Render(
        x, problem.status, "backend/position.html",
        {{"key", key},
         {"number", item["number"]},
         {"plan", {{"key", plan_key}, {"number", item["plan_number"]}, {"year", item["plan_year"]}}},
         {"state", PositionStateTitle(state)},
         {"approval", ApprovalTitle(item.value("approval", ""))},
         {"type_name", item["type_name"]},
         {"subject", Shown(item["values"], "tender_object")},
         {"values", Titled(item["values"], x.user, item["form"])},
         {"lines", std::move(*lines)},
         {"moves", std::move(moves)},
         {"procedures", std::move(procedures)},
         {"has_form", extra.contains("form")},
         {"form_block",
          {{"title", "Поля позиции"}, {"action", "/gpz/edit_item/" + key + "/form/"}, {"test", "position-form"}}},
         {"editable", editable},
         {"error", problem.message},
         {"links", json::array({
                       {{"title", "Спецификация"}, {"href", "/specification/list/gpz/" + key}},
                       {{"title", "Лист согласования"}, {"href", "/object_approval/gpz/" + plan_key + "/" + key + "/"}},
                       {{"title", "Контейнеры документов"}, {"href", "/doc_containers/list/gpz_item/" + key + "/"}},
                       {{"title", "Журнал событий"}, {"href", "/business_logs/gpz/" + plan_key + "/" + key + "/"}},
                       {{"title", "Публикация плана на портале"},
                        {"href", "/registry/gpz/integration/eis/view/" + plan_key + "/"}},
                   })}},
        std::move(extra));
  }

  // Stores the posted values of the fields the position's state opens; the others keep theirs.
  void SavePositionForm(Exchange& x, std::uint64_t id) const {
    // Lives outside the local function because the page needs it after a failure. It stays empty
    // when the save fails before the form is read, and then only the stored values are shown.
    lib::procedure::EntityValues posted;
    auto saved = [&]() -> base::Result<> {
      auto item = ReadPosition(id, x.user);
      if (!item) return std::unexpected(item.error());
      if (!Holds((*item)["rights"], "gpz_edit"))
        return std::unexpected(Refused("Нет права на редактирование позиции плана (gpz_edit)"));
      const std::string state = item->value("state", "");
      // Reads the fields with the state just fetched, not one named by the form: if the position
      // has moved on since the page was opened, closed fields are not stored. The ready-made text
      // is for the case where no field is open.
      auto values =
          Posted(x, (*item)["form"], state,
                 fmt::format("В состоянии «{}» поля позиции не редактируются", PositionStateTitle(state)), posted);
      if (!values) return std::unexpected(values.error());
      return MergeValues("gpz.gpz_items", id, x.user, *values, "Позиция плана не найдена");
    }();
    if (!saved) return PositionPage(x, id, ProblemOf(saved.error()), &posted);
    Redirect(x.w, "/gpz/edit_item/" + S(id) + "/", 303);
  }

  void MovePosition(Exchange& x, std::uint64_t id) const {
    const std::string event = x.form.BodyFirst("event");
    auto moved = [&]() -> base::Result<> {
      // Only the rights are needed here, so this takes the short query and not the whole record
      // with its form.
      auto rights = RightsOn("gpz.gpz_items", id, x.user, "Позиция плана не найдена");
      if (!rights) return std::unexpected(rights.error());
      if (!Holds(*rights, "gpz_view"))
        return std::unexpected(Refused("Нет права на просмотр позиции плана (gpz_view)"));
      const auto& rows = lib::gpz::Actions();
      if (std::none_of(rows.begin(), rows.end(),
                       [&](const lib::gpz::Action& a) { return a.OnEvent == kManual && a.Event.Name == event; }))
        return std::unexpected(Invalid("Действие не найдено"));
      if (!h_.standin) return std::unexpected(base::Error(base::Code::kUnavailable, "no stand-in"));
      // The outer action says that a person has acted; which event he chose is the inner action in
      // the event data. Putting the event in the outer place would name a different action.
      auto done = h_.standin->Call(
          "Gpz\\Front.GpzMoveState",
          {{"user", x.user.UserID}, {"id", id}, {"action", kManual}, {"e", {{"EventData", {{"action", event}}}}}});
      if (!done) return std::unexpected(done.error());
      return {};
    }();
    if (!moved) return PositionPage(x, id, ProblemOf(moved.error()));
    Redirect(x.w, "/gpz/edit_item/" + S(id) + "/", 303);
  }

  // ---- procedures ----

  struct Procedure {
    // The record as the query built it. The two members after it repeat its rights and state,
    // because nearly every user of the structure asks for them.
    json record;
    json rights;
    std::string state;
  };

  base::Result<Procedure> ReadProcedure(std::uint64_t id, const lib::auth::User& u) const {
    auto rows = pool_.Exec(
        "SELECT jsonb_build_object('number', p.number, 'state', coalesce(p.meta_info ->> 'state', ''),"
        " 'approval', p.current_approval_state,"
        " 'values', CASE WHEN jsonb_typeof(p.meta_info -> 'form_values') = 'object' THEN p.meta_info -> 'form_values'"
        "   ELSE '{}'::jsonb END,"
        " 'rights', coalesce(p.current_rights -> $3::text, '[]'::jsonb),"
        " 'type_name', coalesce(t.template_name, ''),"
        " 'form', CASE WHEN jsonb_typeof(t.meta_info -> 'forms' -> 'form') = 'object'"
        "   THEN t.meta_info -> 'forms' -> 'form' ELSE '{}'::jsonb END,"
        " 'positions', (SELECT coalesce(jsonb_agg(jsonb_build_object('id', i.id, 'number', i.pos_number,"
        "   'plan', coalesce(g.number, '')) ORDER BY i.pos_number), '[]'::jsonb) FROM refs.\"gpz_item/procedure\" r"
        "   JOIN gpz.gpz_items i ON i.id = r.left_id AND i.organization_id = p.organization_id AND NOT i.deleted"
        "   LEFT JOIN gpz.gpz g ON g.id = i.gpz_id WHERE r.right_id = p.id))::text AS j"
        " FROM procedure_1.procedures p LEFT JOIN configurator.procedure_templates t ON t.id = p.template_id"
        " WHERE p.id = $1 AND p.organization_id = $2 AND NOT p.deleted",
        db::Args(id, u.OrganizationID, std::to_string(u.UserID)));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty()) return std::unexpected(Missing("Процедура не найдена"));
    Procedure p;
    p.record = Parse((*rows)[0].Text("j"));
    p.rights = p.record["rights"];
    p.state = p.record.value("state", "");
    // The gate for the whole branch: the lot and proposal methods call ReadProcedure first as
    // well, so none of them works for a user without view_procedure, whatever rights he holds on
    // the lot.
    if (!Holds(p.rights, "view_procedure"))
      return std::unexpected(Refused("Нет права на просмотр процедуры (view_procedure)"));
    return p;
  }

  // The lots of a procedure (one when lot is not 0) with their proposals.
  base::Result<json> Lots(std::uint64_t proc, std::uint64_t lot, const lib::auth::User& u) const {
    // The join to the procedure limits the lots to the organisation, and a lot that is not of this
    // procedure gives an empty list, which the callers treat as missing. The same limit counts
    // twice: for the lots, and for the proposals of each lot.
    auto rows = pool_.Exec(
        "SELECT coalesce(jsonb_agg(jsonb_build_object('id', l.id, 'state', coalesce(l.meta_info ->> 'state', ''),"
        " 'meta', l.meta_info, 'rights', coalesce(l.current_rights -> $4::text, '[]'::jsonb),"
        " 'proposals', (SELECT coalesce(jsonb_agg(jsonb_build_object('id', r.id, 'rank', r.rank,"
        "   'state', coalesce(r.meta_info ->> 'state', ''), 'form', coalesce(r.meta_info -> 'form', '{}'::jsonb),"
        "   'platform', r.sbast_id <> '') ORDER BY r.id), '[]'::jsonb)"
        "   FROM (SELECT * FROM procedure_1.proposals WHERE lot_id = l.id AND NOT deleted ORDER BY id LIMIT $5) r))"
        " ORDER BY l.id), '[]'::jsonb)::text AS j FROM (SELECT * FROM procedure_1.lots WHERE procedure_id = $1"
        " AND NOT deleted AND ($2 = 0 OR id = $2) ORDER BY id LIMIT $5) l"
        " JOIN procedure_1.procedures p ON p.id = l.procedure_id AND p.organization_id = $3",
        db::Args(proc, lot, u.OrganizationID, std::to_string(u.UserID), h_.list_limit));
    if (!rows) return std::unexpected(rows.error());
    namespace st = lib::procedure::states;
    json out = json::array();
    for (json& l : Parse((*rows)[0].Text("j"))) {
      const std::uint64_t lot_id = l.value("id", std::uint64_t{0});
      json proposals = json::array();
      for (json& r : l["proposals"]) proposals.push_back(ProposalView(proc, lot_id, r));
      // The state goes out in two forms: the alias for decisions in code, such as which moves
      // apply, and the title for people. Comparing the title would break as soon as a name
      // changes.
      out.push_back({{"key", S(lot_id)},
                     {"number", Shown(l["meta"], "lot_number")},
                     {"title", Shown(l["meta"], "lot_title")},
                     {"state_alias", l.value("state", "")},
                     {"state", StateTitle(st::LotStatesNames(), l.value("state", ""))},
                     {"rights", l["rights"]},
                     {"proposals", std::move(proposals)}});
    }
    return out;
  }

  // One shape for a proposal, used in the list of a lot and on its own page. The row must bring
  // id, rank, state, form and platform; the procedure's id comes from the caller because the link
  // needs it.
  json ProposalView(std::uint64_t proc, std::uint64_t lot, const json& r) const {
    const std::uint64_t id = r.value("id", std::uint64_t{0});
    const json& form = r["form"];
    return {{"key", S(id)},
            {"lot_key", S(lot)},
            {"number", Shown(form, kProposalNumber)},
            {"counteragent", Shown(form, "counteragent")},
            {"price", Shown(form, "price")},
            {"date", Shown(form, "proposal_date")},
            {"rank", r["rank"]},
            {"platform", r.value("platform", false)},
            {"state", StateTitle(lib::procedure::states::ProposalStateNames(), r.value("state", ""))},
            {"state_alias", r.value("state", "")},
            {"href", "/procedure/proposal/" + S(proc) + "/view/" + S(id) + "/"}};
  }

  // Lists the moves whose sources include the state. A button is titled by the state it leads to,
  // so two moves to the same destination would read alike although their actions differ.
  static json Moves(const std::vector<Move>& table, const std::string& state,
                    const lib::procedure::states::Names& names) {
    json out = json::array();
    for (const Move& m : table) {
      if (std::find(m.sources.begin(), m.sources.end(), state) == m.sources.end()) continue;
      out.push_back({{"action", m.action}, {"title", StateTitle(names, std::string(m.destination))}});
    }
    return out;
  }

  // Takes the key in its encrypted form and puts it into the addresses as it is. The differing use
  // of a closing slash belongs to the addresses.
  json ProcedureLinks(const std::string& key) const {
    return json::array({
        {{"title", "Комиссия: заседания"}, {"href", "/sessions/" + key + "/"}},
        {{"title", "Критерии оценки"}, {"href", "/criteria/procedure/" + key + "/"}},
        {{"title", "Ранжирование заявок"}, {"href", "/ranking/" + key}},
        {{"title", "Лист согласования"}, {"href", "/object_approval/procedure/" + key + "/"}},
        {{"title", "Контейнеры документов"}, {"href", "/doc_containers/list/procedure/" + key + "/"}},
        {{"title", "Публикация на портале"}, {"href", "/registry/procedure/integration/eis/" + key + "/"}},
        {{"title", "Публикация на торговой площадке"}, {"href", "/registry/procedure/integration/sb/" + key + "/"}},
        {{"title", "Задачи"}, {"href", "/tasks/documenttasks/procedure/" + key + "/"}},
        {{"title", "Журнал событий"}, {"href", "/business_logs/procedure/" + key + "/"}},
    });
  }

  // The part that the pages of a procedure, its lots and its proposals share. It works on a record
  // already read and checked, and runs no query.
  json ProcedureHeader(std::uint64_t id, const Procedure& p) const {
    namespace st = lib::procedure::states;
    json positions = json::array();
    for (const json& i : p.record["positions"])
      positions.push_back(
          {{"key", S(i.value("id", std::uint64_t{0}))}, {"number", i["number"]}, {"plan", i.value("plan", "")}});
    return {{"key", S(id)},
            {"number", p.record.value("number", "")},
            {"subject", Shown(p.record["values"], "tender_object")},
            {"type_name", p.record.value("type_name", "")},
            {"state", StateTitle(st::ProcedureStatesNames(), p.state)},
            {"approval", ApprovalTitle(p.record.value("approval", ""))},
            {"positions", std::move(positions)}};
  }

  // The fields of a type's form that the document's state shows; those the state does not open
  // are disabled, or left out when only the editable ones are asked for. Fields the portal
  // message needs are marked.
  struct ShownForm {
    // The elements are in the order of their aliases, which is not the order on the page; that is
    // given by the numbers in orders, stored under the names of the elements.
    form::ElementList elements;
    render::Orders orders;
  };
  static base::Result<ShownForm> FieldsOf(const json& form, const std::string& state, bool editable,
                                          const std::set<std::string>& portal = {}) {
    lib::demands::DFS fields;
    if (auto read = record::Decode(form, fields, "form"); !read) return std::unexpected(read.error());
    // Visibility and access are both lists of states, so the same test serves for each. A field
    // with an empty list is never visible or never open.
    auto listed = [&](const std::vector<std::string>& states) {
      return std::find(states.begin(), states.end(), state) != states.end();
    };
    ShownForm out;
    for (const auto& [alias, field] : fields) {
      // Visibility is asked first, so a field that is open in a state but not visible there is
      // left out altogether and cannot be posted either.
      if (!field.Element || !listed(field.Visibility)) continue;
      const bool open = listed(field.Access);
      if (editable && !open) continue;
      // The flags below depend on the state, so they are set on a fresh element made from the one
      // decoded; ParseForm later leaves its messages on the same objects.
      auto e = std::make_shared<lib::procedure::meta::element::Element>(*field.Element);
      e->Disabled = !open;
      e->Required = field.Required;
      e->EisRequired = portal.contains(e->Name);
      // The check for a value is attached only when a post is read. On the display pass, Required
      // alone marks the field and no validator is added.
      if (editable && field.Required)
        e->VBoxes.push_back({.Type = kRequiredCheck,
                             .Context = lib::procedure::meta::element::ValidatorContext(
                                 json{{"message", "Поле не должно быть пустым"}})});
      // The limit must come before the cast: an order of 70000 would wrap to 4464 in 16 bits,
      // whereas 1000 fits. Fields numbered above 1000 share the last place.
      out.orders[e->Name] = static_cast<std::int16_t>(std::min<std::uint64_t>(field.Order, 1000));
      out.elements.push_back(std::move(e));
    }
    return out;
  }

  // The form of a document for the page: its stored values, with a refused save's posted ones
  // over them; none when the state shows no field.
  struct PageForm {
    std::optional<tmpl::Value> form;
    bool editable = false;
  };
  base::Result<PageForm> FormFor(const json& form, const std::string& state, const json& stored,
                                 const lib::procedure::EntityValues* posted, const lib::auth::User& u,
                                 const std::set<std::string>& portal = {}) const {
    // Asks for all visible fields, the closed ones too, which then appear disabled. Posted asks
    // for the open ones alone.
    auto shown = FieldsOf(form, state, false, portal);
    if (!shown) return std::unexpected(shown.error());
    lib::procedure::EntityValues values;
    if (auto read = lib::procedure::JsonDecode(stored, values); !read) return std::unexpected(read.error());
    // Goes over the stored values one field at a time: with a stored price of 10 and a posted 12
    // the form shows 12, and a field that was not posted keeps its stored value.
    if (posted != nullptr)
      for (const auto& [alias, v] : *posted) values.insert_or_assign(alias, v);
    PageForm out;
    // One open field is enough for the form to count as editable. When every field is disabled the
    // page still shows the form but can leave out saving.
    out.editable =
        std::any_of(shown->elements.begin(), shown->elements.end(), [](const auto& e) { return !e->Disabled; });
    if (!shown->elements.empty())
      out.form = tmpl::Value::From(render::Render(shown->elements, values, shown->orders, u.SessionID, {}, FormEnv(u)));
    return out;
  }

  // Merges saved values into a document's form values in one statement, so a save beside this one
  // keeps its own fields.
  base::Result<> MergeValues(std::string_view table, std::uint64_t id, const lib::auth::User& u,
                             const lib::procedure::EntityValues& values, std::string_view missing) const {
    // The concatenation replaces whole fields and leaves the others: {"a": 1, "b": 2} joined with
    // {"b": 3} gives {"a": 1, "b": 3}. A field is never merged inside. The doubled braces are for
    // fmt, which turns them into single ones, and the table must be a constant of this code.
    auto updated = pool_.Exec(
        fmt::format("UPDATE {} SET meta_info = jsonb_set(coalesce(meta_info, '{{}}'::jsonb), '{{form_values}}',"
                    " CASE WHEN jsonb_typeof(meta_info -> 'form_values') = 'object' THEN meta_info -> 'form_values'"
                    "   ELSE '{{}}'::jsonb END || $3::jsonb)"
                    " WHERE id = $1 AND organization_id = $2 AND NOT deleted RETURNING id",
                    table),
        db::Args(id, u.OrganizationID, record::MarshalString(values)));
    if (!updated) return std::unexpected(updated.error());
    // RETURNING gives no row when the record was deleted or is not of the organisation, and that
    // is reported, since an UPDATE that touches nothing is no error in SQL.
    if (updated->Empty()) return std::unexpected(Missing(std::string(missing)));
    return {};
  }

  // The posted values of the fields the state opens; a refusal names the first field at fault.
  base::Result<lib::procedure::EntityValues> Posted(Exchange& x, const json& form, const std::string& state,
                                                    std::string_view closed,
                                                    lib::procedure::EntityValues& posted) const {
    auto shown = FieldsOf(form, state, true);
    if (!shown) return std::unexpected(shown.error());
    // No open field means that the state closes the whole form, which is a conflict with the
    // record's state and not a fault in the input.
    if (shown->elements.empty()) return std::unexpected(Conflict(std::string(closed)));
    const render::User user{.UserID = x.user.UserID,
                            .OrganizationID = x.user.OrganizationID,
                            .SubdivisionID = x.user.SubdivisionID,
                            .SessionID = x.user.SessionID};
    // Gets the open fields only, so a value posted under the name of a closed or hidden field has
    // no element to be read by and does not reach MergeValues.
    render::Parsed parsed = render::ParseForm(shown->elements, x.r, user, nullptr, h_.list_items, h_.loaders);
    // Copied before the validity test, so that the caller has the user's input to show again when
    // the form is refused. The parsed values are moved out only at the end.
    posted = parsed.Values;
    if (!parsed.Valid) {
      // Reports the first element that has a message, with its label in front. The general text
      // below covers a refusal that left no message on any element.
      for (const auto& e : shown->elements)
        if (!e->Error.empty()) return std::unexpected(Invalid(e->Label + ": " + e->Error));
      return std::unexpected(Invalid("Форма не разобрана"));
    }
    return std::move(parsed.Values);
  }

  render::Env FormEnv(const lib::auth::User& u) const {
    return {.OrganizationID = u.OrganizationID, .Loaders = h_.loaders};
  }

  // With posted, the values of a refused save are shown over the stored ones.
  void ProcedurePage(Exchange& x, std::uint64_t id, const Problem& problem,
                     const lib::procedure::EntityValues* posted = nullptr) const {
    auto p = ReadProcedure(id, x.user);
    if (!p) return Fail(x, p.error());
    // Zero asks for all lots of the procedure.
    auto lots = Lots(id, 0, x.user);
    if (!lots) return Fail(x, lots.error());
    tmpl::Context extra;
    bool editable = false;
    // Viewing was settled in ReadProcedure; this right decides only whether the form is drawn. A
    // user without it still sees the values as a list.
    if (Holds(p->rights, "procedure_edit")) {
      auto shown = FormFor(p->record["form"], p->state, p->record["values"], posted, x.user);
      if (!shown) return Fail(x, shown.error());
      editable = shown->editable;
      if (shown->form) extra.emplace("form", std::move(*shown->form));
    }
    namespace st = lib::procedure::states;
    Render(
        x, problem.status, "backend/procedure.html",
        {{"procedure", ProcedureHeader(id, *p)},
         {"values", Titled(p->record["values"], x.user, p->record["form"])},
         {"lots", std::move(*lots)},
         {"moves", Moves(ProcedureMoves(), p->state, st::ProcedureStatesNames())},
         {"links", ProcedureLinks(S(id))},
         {"has_form", extra.contains("form")},
         {"form_block",
          {{"title", "Поля процедуры"}, {"action", "/procedure/view/" + S(id) + "/form/"}, {"test", "procedure-form"}}},
         {"editable", editable},
         {"error", problem.message}},
        std::move(extra));
  }

  // Stores the posted values of the fields the procedure's state opens; the others keep theirs.
  void SaveProcedureForm(Exchange& x, std::uint64_t id) const {
    lib::procedure::EntityValues posted;
    auto saved = [&]() -> base::Result<> {
      auto p = ReadProcedure(id, x.user);
      if (!p) return std::unexpected(p.error());
      // Asked again on saving, because a request can be posted without the page ever having shown
      // the form.
      if (!Holds(p->rights, "procedure_edit"))
        return std::unexpected(Refused("Нет права на редактирование процедуры (procedure_edit)"));
      // The state comes from the record just read, so a form opened before a move is judged by the
      // rules of the state after it.
      auto values = Posted(x, p->record["form"], p->state,
                           fmt::format("В состоянии «{}» поля процедуры не редактируются",
                                       StateTitle(lib::procedure::states::ProcedureStatesNames(), p->state)),
                           posted);
      if (!values) return std::unexpected(values.error());
      return MergeValues("procedure_1.procedures", id, x.user, *values, "Процедура не найдена");
    }();
    if (!saved) return ProcedurePage(x, id, ProblemOf(saved.error()), &posted);
    Redirect(x.w, "/procedure/view/" + S(id) + "/", 303);
  }

  void MoveProcedure(Exchange& x, std::uint64_t id) const {
    const std::string action = x.form.BodyFirst("action");
    auto moved = [&]() -> base::Result<> {
      auto p = ReadProcedure(id, x.user);
      if (!p) return std::unexpected(p.error());
      const auto& table = ProcedureMoves();
      // Separates two refusals: an action that the table does not know gives 400, and a known one
      // that the present state does not allow gives 409 with the state's title.
      auto it = std::find_if(table.begin(), table.end(), [&](const Move& m) { return m.action == action; });
      if (it == table.end()) return std::unexpected(Invalid("Действие не найдено"));
      if (!FindIn(table, action, p->state))
        return std::unexpected(
            Conflict(fmt::format("Из состояния «{}» так перейти нельзя",
                                 StateTitle(lib::procedure::states::ProcedureStatesNames(), p->state))));
      auto done = h_.standin
                      ? h_.standin->Call("Procedure\\Front.moveProcedureState",
                                         {{"user", x.user.UserID}, {"id", id}, {"action", action}})
                      : base::Result<json>(std::unexpected(base::Error(base::Code::kUnavailable, "no stand-in")));
      if (!done) return std::unexpected(done.error());
      return {};
    }();
    if (!moved) return ProcedurePage(x, id, ProblemOf(moved.error()));
    Redirect(x.w, "/procedure/view/" + S(id) + "/", 303);
  }

  // Both conditions must hold in the same row. Testing them apart would accept an action from one
  // row with the source state of another.
  static bool FindIn(const std::vector<Move>& table, std::string_view action, const std::string& state) {
    return std::any_of(table.begin(), table.end(), [&](const Move& m) {
      return m.action == action && std::find(m.sources.begin(), m.sources.end(), state) != m.sources.end();
    });
  }

  // ---- lots and proposals ----

  void LotPage(Exchange& x, std::uint64_t proc, std::uint64_t lot, const Problem& problem,
               const json& posted = json::object()) const {
    auto p = ReadProcedure(proc, x.user);
    if (!p) return Fail(x, p.error());
    auto lots = Lots(proc, lot, x.user);
    if (!lots) return Fail(x, lots.error());
    // Covers a lot of another procedure as well as a deleted or unknown one, since all of them
    // give an empty list.
    if (lots->empty()) return Fail(x, Missing("Лот не найден в этой процедуре"));
    json& found = (*lots)[0];
    const bool may_add = Holds(found["rights"], "proposal_add");
    json counteragents = json::array();
    // The register of counterparties is read only for a user who may add a proposal; others are
    // spared the query and get an empty list.
    if (may_add) {
      auto rows = pool_.Exec(
          "SELECT coalesce(jsonb_agg(jsonb_build_object('id', counteragent_id::text, 'name', counteragent_name)"
          " ORDER BY counteragent_name, counteragent_id), '[]'::jsonb)::text AS j FROM (SELECT * FROM"
          " counteragent.counteragents WHERE organization_id = $1 AND NOT is_deleted"
          " ORDER BY counteragent_name, counteragent_id LIMIT $2) c",
          db::Args(x.user.OrganizationID, h_.list_limit));
      if (!rows) return Fail(x, rows.error());
      counteragents = Parse((*rows)[0].Text("j"));
    }
    auto lines = Lines("procedure_lot", lot, x.user);
    if (!lines) return Fail(x, lines.error());
    const std::string key = S(proc);
    const std::string lot_key = S(lot);
    namespace st = lib::procedure::states;
    Render(x, problem.status, "backend/lot.html",
           {{"procedure", ProcedureHeader(proc, *p)},
            {"lot", found},
            {"lines", std::move(*lines)},
            {"moves", Moves(LotMoves(), found.value("state_alias", ""), st::LotStatesNames())},
            {"may_add", may_add},
            {"counteragents", std::move(counteragents)},
            {"posted", posted},
            {"error", problem.message},
            {"links",
             json::array({
                 {{"title", "Спецификация лота"}, {"href", "/specification/procedure_lot/list/" + key + "/" + lot_key}},
                 {{"title", "Контейнеры документов лота"},
                  {"href", "/doc_containers/list/procedure_lot/" + lot_key + "/"}},
                 {{"title", "Ранжирование заявок"}, {"href", "/ranking/" + key}},
                 {{"title", "Договор по лоту"}, {"href", "/contract/add/" + key + "/" + lot_key}},
                 {{"title", "Задачи лота"}, {"href", "/tasks/documenttasks/procedure_lot/" + lot_key + "/"}},
             })}});
  }

  void MoveLot(Exchange& x, std::uint64_t proc, std::uint64_t lot) const {
    const std::string action = x.form.BodyFirst("action");
    auto moved = [&]() -> base::Result<> {
      auto p = ReadProcedure(proc, x.user);
      if (!p) return std::unexpected(p.error());
      // Besides the state this proves that the lot belongs to the procedure and the organisation,
      // which the two keys in the address do not show.
      auto lots = Lots(proc, lot, x.user);
      if (!lots) return std::unexpected(lots.error());
      if (lots->empty()) return std::unexpected(Missing("Лот не найден в этой процедуре"));
      const std::string state = (*lots)[0].value("state_alias", "");
      const auto& table = LotMoves();
      if (std::none_of(table.begin(), table.end(), [&](const Move& m) { return m.action == action; }))
        return std::unexpected(Invalid("Действие не найдено"));
      // The same two steps as for a procedure, but against the table of lot moves: first whether
      // the action exists, then whether it starts from this state.
      if (!FindIn(table, action, state))
        return std::unexpected(Conflict(fmt::format("Из состояния «{}» так перейти нельзя",
                                                    StateTitle(lib::procedure::states::LotStatesNames(), state))));
      auto done =
          h_.standin
              ? h_.standin->Call("Procedure\\Lots.moveLotState",
                                 {{"user", x.user.UserID}, {"id", lot}, {"procedure_id", proc}, {"action", action}})
              : base::Result<json>(std::unexpected(base::Error(base::Code::kUnavailable, "no stand-in")));
      if (!done) return std::unexpected(done.error());
      return {};
    }();
    if (!moved) return LotPage(x, proc, lot, ProblemOf(moved.error()));
    Redirect(x.w, "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/", 303);
  }

  void AddProposal(Exchange& x, std::uint64_t proc, std::uint64_t lot) const {
    // The raw input, given back to the lot's page when the proposal is refused, so the user need
    // not type it again.
    const json posted = {{"counteragent", x.form.BodyFirst("counteragent")},
                         {"price", x.form.BodyFirst("price")},
                         {"date", x.form.BodyFirst("date")}};
    auto added = [&]() -> base::Result<> {
      auto p = ReadProcedure(proc, x.user);
      if (!p) return std::unexpected(p.error());
      auto lots = Lots(proc, lot, x.user);
      if (!lots) return std::unexpected(lots.error());
      if (lots->empty()) return std::unexpected(Missing("Лот не найден в этой процедуре"));
      const json& found = (*lots)[0];
      if (!Holds(found["rights"], "proposal_add"))
        return std::unexpected(Refused("Недостаточно прав для добавления заявки в указанный лот"));
      const std::string state = found.value("state_alias", "");
      // Goes by a part of the alias, so each state whose alias contains either word takes no more
      // proposals. A closing state named otherwise would have to be added here.
      if (state.find("finished") != std::string::npos || state.find("canceled") != std::string::npos)
        return std::unexpected(
            Conflict(fmt::format("Лот в состоянии «{}» заявок не принимает", found.value("state", ""))));
      // The field holds the plain number of a register entry, not an encrypted key, so it is read
      // by Decimal and looked up within the organisation below.
      auto counteragent = Decimal(x.form.BodyFirst("counteragent"));
      if (!counteragent || *counteragent == 0) return std::unexpected(Invalid("Контрагент: выберите из реестра"));
      auto price = Price(x.form.BodyFirst("price"));
      if (!price) return std::unexpected(price.error());
      auto day = DateOf(x.form.BodyFirst("date"));
      if (!day) return std::unexpected(day.error());
      // The day is kept twice: 2024-03-05 as the value, which sorts as text, and 05.03.2024 as the
      // label for people.
      const std::string iso = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day->year()),
                                          static_cast<unsigned>(day->month()), static_cast<unsigned>(day->day()));
      const std::string shown = fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(day->day()),
                                            static_cast<unsigned>(day->month()), static_cast<int>(day->year()));
      return pool_.Transaction([&](db::Conn& tx) -> base::Result<> {
        // The name is taken from the register and not from the form, and stored with the proposal
        // as the label of the counterparty.
        auto agent = tx.Exec(
            "SELECT counteragent_name FROM counteragent.counteragents WHERE counteragent_id = $1"
            " AND organization_id = $2 AND NOT is_deleted",
            db::Args(*counteragent, x.user.OrganizationID));
        if (!agent) return std::unexpected(agent.error());
        if (agent->Empty()) return std::unexpected(Invalid("Контрагент не найден в реестре организации"));
        const std::string name = (*agent)[0].Text("counteragent_name");
        // The lot's row lock numbers its proposals one at a time; the count is read after it.
        auto locked =
            tx.Exec("SELECT id FROM procedure_1.lots WHERE id = $1 AND procedure_id = $2 AND NOT deleted FOR UPDATE",
                    db::Args(lot, proc));
        if (!locked) return std::unexpected(locked.error());
        if (locked->Empty()) return std::unexpected(Missing("Лот не найден в этой процедуре"));
        // Deleted proposals are counted too, as there is no condition on them, so a deletion does
        // not lead to a number being given out twice: with three rows, one of them deleted, the
        // next number is 4.
        auto counted = tx.Exec("SELECT count(*) + 1 AS n FROM procedure_1.proposals WHERE lot_id = $1", db::Args(lot));
        if (!counted) return std::unexpected(counted.error());
        const std::string number = (*counted)[0].Text("n");
        // The keys are the ones ProposalView reads back. The price stays the text that Price
        // returned, for value and label alike, so "10.50" keeps its last zero.
        const json form = {{"counteragent", {{"v", *counteragent}, {"l", name}}},
                           {"price", {{"v", *price}, {"l", *price}}},
                           {"proposal_date", {{"v", iso}, {"l", shown}}},
                           {std::string(kProposalNumber), {{"v", number}, {"l", number}}}};
        const json meta = {{"form", form}, {"state", "state_proposal_sent"}};
        auto saved = tx.Exec(
            "INSERT INTO procedure_1.proposals (lot_id, procedure_id, meta_info) VALUES ($1, $2, $3::jsonb)"
            " RETURNING id",
            db::Args(lot, proc, meta.dump()));
        if (!saved) return std::unexpected(saved.error());
        // A participant bids on the lot's lines: the proposal starts with a copy of them.
        auto copied = tx.Exec(
            "SELECT specification.copy_lines('procedure_lot', $1, 'proposal', $2, $3, $4)"
            " WHERE specification.working_object('procedure_lot', $1, $3) IS NOT NULL",
            db::Args(lot, (*saved)[0].Text("id"), x.user.OrganizationID, kMaxLines));
        // When the lot has no specification object the condition gives no row and the copy is not
        // called. That is a success, and the proposal starts without lines.
        if (!copied) return std::unexpected(copied.error());
        return {};
      });
    }();
    if (!added) return LotPage(x, proc, lot, ProblemOf(added.error()), posted);
    Redirect(x.w, "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/", 303);
  }

  // Admits or declines a proposal; whoever keeps the lot's proposals (its "proposal_add") decides.
  void DecideProposal(Exchange& x, std::uint64_t proc, std::uint64_t id) const {
    const std::string decision = x.form.BodyFirst("decision");
    // Zero until the lot has been found; the value decides after the failure which page can be
    // drawn.
    std::uint64_t lot = 0;
    auto decided = [&]() -> base::Result<> {
      auto p = ReadProcedure(proc, x.user);
      if (!p) return std::unexpected(p.error());
      // The procedure's id is part of the condition, so the proposal must belong to the procedure
      // whose view right was just checked.
      auto row =
          pool_.Exec("SELECT lot_id FROM procedure_1.proposals WHERE id = $1 AND procedure_id = $2 AND NOT deleted",
                     db::Args(id, proc));
      if (!row) return std::unexpected(row.error());
      if (row->Empty()) return std::unexpected(Missing("Заявка не найдена в этой процедуре"));
      const std::uint64_t of = std::stoull((*row)[0].Text("lot_id"));
      auto lots = Lots(proc, of, x.user);
      if (!lots) return std::unexpected(lots.error());
      if (lots->empty()) return std::unexpected(Missing("Лот не найден в этой процедуре"));
      // Set only after Lots has returned the lot, so the failure page can be that of the lot
      // without meeting the same missing record again.
      lot = of;
      if (!Holds((*lots)[0]["rights"], "proposal_add"))
        return std::unexpected(Refused("Недостаточно прав для решения по заявкам этого лота"));
      const std::string_view action = decision == "approve"   ? "proposalApprove"
                                      : decision == "decline" ? "proposalDecline"
                                                              : "";
      if (action.empty()) return std::unexpected(Invalid("Решение: допустить или отклонить"));
      if (!h_.standin) return std::unexpected(base::Error(base::Code::kUnavailable, "no stand-in"));
      // This call takes its arguments as a list, in the order user, procedure, proposal, action,
      // unlike the other calls here, which pass named fields. Changing the order changes the
      // meaning.
      auto done = h_.standin->Call("Procedure\\Proposals.updateProposal",
                                   json::array({x.user.UserID, proc, id, std::string(action)}));
      if (!done) return std::unexpected(done.error());
      return {};
    }();
    // Refusals after the lot is known, such as a missing right or an unclear decision, appear on
    // the lot's page; earlier ones have no lot to show and get the general error page.
    if (!decided && lot != 0) return LotPage(x, proc, lot, ProblemOf(decided.error()));
    if (!decided) return Fail(x, decided.error());
    Redirect(x.w, "/procedure/lots/" + S(proc) + "/view/" + S(lot) + "/", 303);
  }

  void ProposalPage(Exchange& x, std::uint64_t proc, std::uint64_t id) const {
    auto p = ReadProcedure(proc, x.user);
    if (!p) return Fail(x, p.error());
    // The query has no condition on the organisation, because ReadProcedure has already tied the
    // procedure to it and the proposal must be of that procedure.
    auto rows = pool_.Exec(
        "SELECT jsonb_build_object('id', r.id, 'lot', r.lot_id, 'rank', r.rank, 'state',"
        " coalesce(r.meta_info ->> 'state', ''), 'form', coalesce(r.meta_info -> 'form', '{}'::jsonb),"
        " 'platform', r.sbast_id <> '', 'score', r.criterial_rank::text)::text AS j"
        " FROM procedure_1.proposals r WHERE r.id = $1 AND r.procedure_id = $2 AND NOT r.deleted",
        db::Args(id, proc));
    if (!rows) return Fail(x, rows.error());
    if (rows->Empty()) return Fail(x, Missing("Заявка не найдена в этой процедуре"));
    json r = Parse((*rows)[0].Text("j"));
    const std::uint64_t lot = r.value("lot", std::uint64_t{0});
    auto lines = Lines("proposal", id, x.user);
    if (!lines) return Fail(x, lines.error());
    json view = ProposalView(proc, lot, r);
    // Added to the shared view here alone; the lists of proposals do not read the score.
    view["score"] = r["score"];
    const std::string key = S(proc);
    const std::string proposal_key = S(id);
    // The status is fixed at 200 because no form leads back to this page with an error: a refused
    // decision is shown on the lot's page or the error page.
    Render(
        x, 200, "backend/proposal.html",
        {{"procedure", ProcedureHeader(proc, *p)},
         {"proposal", std::move(view)},
         {"values", Titled(r["form"], x.user)},
         {"lines", std::move(*lines)},
         {"lot_href", "/procedure/lots/" + key + "/view/" + S(lot) + "/"},
         {"links",
          json::array({
              {{"title", "Спецификация заявки"}, {"href", "/specification/proposal/list/" + key + "/" + proposal_key}},
              {{"title", "Оценки по критериям"}, {"href", "/criteria/proposal/" + key + "/" + proposal_key + "/"}},
          })}});
  }

  // Refers to the handles of the Pages object, which outlives the handler made for a single
  // request.
  const PageHandles& h_;
  // Mutable because the page methods are const and still have to run queries through it.
  mutable db::Pool pool_;  // a handle: copies share the pool
};

}  // namespace
}  // namespace page

// The order of the two folders matters: the first serves the names under "backend/", the second
// all others, so templates of the system can be used beside those of the pages.
std::shared_ptr<tmpl::Set> PageTemplates(const std::string& own_dir, const std::string& system_dir) {
  return std::make_shared<tmpl::Set>(std::make_shared<const page::PageLoader>(own_dir, system_dir));
}

// The handler lives for this one call, so nothing of one request, neither user nor form, is
// carried over to the next.
void Pages::Serve(http::Response& w, const http::Request& r) const { page::Handler(h_).Serve(w, r); }

}  // namespace standins::backend
