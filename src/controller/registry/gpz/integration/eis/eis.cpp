/*
 * Builds the portal pages of a plan around one constant Pages object, which Route fills once and
 * the bound handlers share. A request with a plan id first passes Allowed; the handler then fills
 * a single cg::Gpz in steps, where later steps use what earlier ones stored. Send takes GET and
 * POST through the same path: it maps the plan to a message and validates it each time, and an
 * accepted post with a valid message goes on to submission, file deletion and event rows. The
 * three renderings start from Rows. A helper that reports failure to its handler by false or an
 * empty optional has already written the response, so the handler just returns.
 */
#include "controller/registry/gpz/integration/eis/eis.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "components/event_log/event_log.h"
#include "components/gpz/eis.h"
#include "components/gpz/plan.h"
#include "components/integration/formatter/any.h"
#include "components/integration/log.h"
#include "components/integration/polls.h"
#include "components/integration/sender.h"
#include "components/integration/validator/validator.h"
#include "components/xls/xls.h"
#include "controller/registry/integration/messages.h"
#include "controller/registry/integration/pages.h"
#include "controller/vezede/mappers.h"
#include "diverere/tools/tools.h"
#include "helper/text.h"
#include "lib/files/file.h"
#include "lib/rpc/protocol.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/http/disposition.h"
#include "platform/logger/log.h"
#include "platform/record/record.h"
#include "platform/tmpl/value.h"
#include "services/gpz/client/client.h"
#include "services/integration/client.h"
#include "services/storage/client.h"
#include "services/subdivisions/client.h"

namespace controller::registry::gpz::integration::eis {

namespace {

namespace render = middleware::render;
namespace ci = ::components::integration;
namespace cg = ::components::gpz;
namespace cf = ::components::integration::formatter;
namespace shared = ::controller::registry::integration;

// The two values a user enters on the send page.
struct SendForm {
  std::string UpdateReason;
  lib::sql::Date ConfirmedAt;

  template <class = void>
  static constexpr auto Fields() {
    using Self = SendForm;
    // The second names are the ones Send uses to attach validators and to look fields up, so a
    // renamed field has to be renamed there as well.
    return record::Describe(TOLM_FIELD(UpdateReason).With("vezede", "update_reason"),
                            TOLM_FIELD(ConfirmedAt).With("vezede", "confirmed_at"));
  }
};

// Holds what the handlers need between requests. The parts that depend on the database are
// optional because the pool may be absent, and a handler gets the object as const, so per-request
// data belongs in locals and not here.
struct Pages : shared::Served {
  std::shared_ptr<const services::gpz::client::Client> plans_backend;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  std::optional<cg::Eis> eis;
  std::optional<cg::Plans> plans;
  std::optional<db::Pool> pool;
  lib::vezede::Binder binder;
  SchemaReader schemas;
  std::string upload_dir;
  std::string xlsx_template;

  // The handlers dereference these members without checking them, so a new member used that way
  // has to be added here. The event store is not part of this condition: Send tests `events`
  // itself and works without it.
  bool Ready() const { return Served::Ready() && plans_backend && subdivisions && eis && plans && pool && schemas; }

  // Whether the plan has its portal settings row; the settings read gives the plan row's
  // values without one.
  base::Result<bool> HasSettings(std::uint64_t plan_id) const {
    // The presence of a row is the whole answer, so a constant is selected. A failed query comes
    // back as an error and is not read as "no settings".
    auto rows = db::Pool(*pool).Exec("SELECT 1 FROM gpz.eis WHERE gpz_id = $1", db::Args(plan_id));
    if (!rows) return std::unexpected(rows.error());
    return !rows->Empty();
  }
};

// Ends a request with the 500 page. `text` is taken by value because a protocol refusal is
// replaced by the plain wording after the original has gone to the log. The caller must return
// right after, since the status and body are then written.
void Fail(diverere::Context& c, std::string text) {
  // The service protocol's refusals name types: they go to the log, the page says it plainly.
  if (lib::rpc::HoldsProtocolRefusal(text)) {
    logger::Printf("plan portal page: {}", text);
    text = std::string(render::kInvalidText);
  }
  c.WriteHeader(500);
  render::HTML(c, "errors/500.html", {{"error", tmpl::Value(std::move(text))}, {"status", tmpl::Value(500)}});
}

// Whether the back end lists the plan for the user; answered when not (or on failure).
bool Allowed(diverere::Context& c, const lib::auth::User& user, const Pages& p, std::uint64_t id) {
  // The list is asked for again on each call, so a plan withdrawn from the user is refused on the
  // next request even if its link is still open.
  auto plans = p.plans_backend->GetAllowedGpz(user);
  if (!plans) {
    render::Error(c, plans.error());
    return false;
  }
  // Served::ID gives 0 for a parameter it cannot decrypt, so 0 is refused before the search, with
  // the same answer as a plan that is not in the list.
  if (id != 0 && std::any_of(plans->begin(), plans->end(), [&](const auto& g) { return g.ID == id; })) return true;
  shared::Forbidden(c);
  return false;
}

// The number travels to the template as text, so no conversion to floating point takes place here.
tmpl::Value Decimal(const helper::Decimal& d) { return tmpl::Value(d.Text()); }

// Templates look values up by these keys, which repeat the field names letter for letter. Changing
// the spelling of a key means changing it in the templates that read it too.
tmpl::Value ItemValue(const cg::xlsxItem& i) {
  return tmpl::Value(tmpl::Map{
      {"ItemID", tmpl::Value(i.ItemID)},
      {"ItemState", tmpl::Value(i.ItemState)},
      {"WasRelevant", tmpl::Value(i.WasRelevant)},
      {"EverPublisehd", tmpl::Value(i.EverPublisehd)},
      {"EisMode", tmpl::Value(i.EisMode)},
      {"IsCanged", tmpl::Value(i.IsCanged)},
      {"PositionNumber", tmpl::Value(i.PositionNumber)},
      {"OkvedCode", tmpl::Value(i.OkvedCode)},
      {"OkdpCode", tmpl::Value(i.OkdpCode)},
      {"TenderObject", tmpl::Value(i.TenderObject)},
      {"Requirements", tmpl::Value(i.Requirements)},
      {"OkeiCode", tmpl::Value(i.OkeiCode)},
      {"OkeiLabel", tmpl::Value(i.OkeiLabel)},
      {"Quantity", Decimal(i.Quantity)},
      {"OkatoCode", tmpl::Value(i.OkatoCode)},
      {"OkatoLabel", tmpl::Value(i.OkatoLabel)},
      {"Price", tmpl::Value(i.Price)},
      {"CurrencyName", tmpl::Value(i.CurrencyName)},
      {"PriceCurrency", tmpl::Value(i.PriceCurrency)},
      {"CreataDate", tmpl::Value(i.CreataDate)},
      {"SignDate", tmpl::Value(i.SignDate)},
      {"PurchaseType", tmpl::Value(i.PurchaseType)},
      {"InElectronicForm", tmpl::Value(i.InElectronicForm)},
      {"Year", tmpl::Value(i.Year)},
  });
}

tmpl::Value Items(const std::vector<cg::xlsxItem>& items) {
  tmpl::List out;
  out.reserve(items.size());
  for (const auto& i : items) out.push_back(ItemValue(i));
  return tmpl::Value(std::move(out));
}

// A zero date becomes an empty string, so an unset period is shown blank and not as a made-up day.
// A set date is written day first: 5 March 2024 gives 05.03.2024.
tmpl::Value ConfValue(const cg::EisConf& conf) {
  const auto date = [](const lib::sql::Date& d) { return d.IsZero() ? std::string() : d.Format("02.01.2006"); };
  return tmpl::Value(tmpl::Map{{"UseInEis", tmpl::Value(conf.UseInEis)},
                               {"Title", tmpl::Value(conf.Title)},
                               {"PlanType", tmpl::Value(conf.PlanType)},
                               {"BeginAt", tmpl::Value(date(conf.BeginAt))},
                               {"EndAt", tmpl::Value(date(conf.EndAt))},
                               {"OrganizationID", tmpl::Value(conf.OrganizationID)}});
}

// Entries without texts are left out, so a position appears here only when there is something to
// read about it. ErrCount is passed on as stored, not derived from the number of texts.
tmpl::Value ErrorsValue(const cg::PlanErrors& errors) {
  tmpl::List out;
  for (const auto& [id, e] : errors) {
    if (e.Errs.empty()) continue;
    tmpl::List texts;
    for (const auto& t : e.Errs) texts.push_back(tmpl::Value(t));
    out.push_back(tmpl::Value(tmpl::Map{{"ID", tmpl::Value(id)},
                                        {"PosNumber", tmpl::Value(e.PosNumber)},
                                        {"Errs", tmpl::Value(std::move(texts))},
                                        {"ErrCount", tmpl::Value(e.ErrCount)}}));
  }
  return tmpl::Value(std::move(out));
}

// One failed read replaces the whole list with the error page, so a list that does appear is not
// missing plans because of an error.
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto allowed = p.plans_backend->GetAllowedGpz(user);
  if (!allowed) return Fail(c, fmt::format("Get allowed gpz error: {}", allowed.error().Text()));
  tmpl::List list;
  for (const auto& plan : *allowed) {
    auto conf = p.eis->GetEisConf(plan.ID);
    if (!conf) return Fail(c, fmt::format("Get eis conf error: {}", conf.error().Text()));
    // A plan without a settings row, or not for the portal, is left out.
    if (!conf->UseInEis || conf->OrganizationID != user.OrganizationID) continue;
    // GetEisConf alone cannot tell a stored row from the plan's own values, hence this second
    // query. It comes after the cheaper test above, so plans already left out cost no extra read.
    auto settings = p.HasSettings(plan.ID);
    if (!settings) return Fail(c, fmt::format("Get eis conf error: {}", settings.error().Text()));
    if (!*settings) continue;
    // For a plan that was never sent this is an empty row and not an error, so the plan is still
    // listed, with ID 0 and a blank time in its message.
    auto newest = registry::integration::NewestOnPortal(*p.log, plan.ID, cg::kPlanEntity);
    if (!newest) return Fail(c, newest.error().Text());
    list.push_back(tmpl::Value(tmpl::Map{{"ID", tmpl::Value(plan.ID)},
                                         {"Title", tmpl::Value(fmt::format("{} ({})", plan.Number, plan.Year))},
                                         {"Conf", ConfValue(*conf)},
                                         {"IntegrationMessage", registry::integration::MessageRow(*newest)}}));
  }
  render::HTML(c, "configurator/integration/eis/gpz.html", {{"gpzList", tmpl::Value(std::move(list))}});
}

// Nothing is sent, deleted or logged until the form is accepted and the message is valid. Before
// that point the method only reads and builds, which is why a GET can share the path and show the
// same message and findings that a POST would be judged by.
void Send(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.ID(c);
  if (!Allowed(c, user, p, id)) return;
  cg::Gpz g{.ID = id};
  SendForm form_values;
  // Prefills the reason field. If the head subdivision cannot be read, the field stays empty and
  // the page still opens, as this is a convenience and not a condition for sending.
  if (auto head = p.subdivisions->GetHead(user.OrganizationID); head)
    form_values.UpdateReason = fmt::format("Корректировка плана закупок товаров, работ и услуг {}", head->Name);
  // The result has two layers: an error means that the plan could not be read, while the value
  // holds the findings per position, which are shown on the page and do not stop it.
  auto errors = p.plans->GetPlanById(id, user.OrganizationID, user, g);
  if (!errors) return Fail(c, "get plan error " + errors.error().Text());
  auto conf = p.eis->GetEisConf(id);
  if (!conf) return Fail(c, "getconf " + conf.error().Text());
  // The settings have to be in `g` before the schema and the validators are made, because the
  // organisation id and the plan's dates are taken from them.
  g.Conf = std::move(*conf);

  auto form = lib::vezede::New(form_values, p.binder, user.SessionID, "vezede");
  form.SetValidators({{"update_reason", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
                      {"confirmed_at", {lib::vezede::NotEmpty(std::string(kEmptyField))}}});
  for (std::string_view name : {"update_reason", "confirmed_at"})
    if (auto* f = form.GetField(name)) f->Required = true;

  // No stored files is a normal outcome here: the optional is then empty, the message goes out
  // without files and the page gets no "documents" value.
  auto read_files = shared::StoredFiles(*p.storage, cg::kPlanEntity, id);
  if (!read_files) return Fail(c, read_files.error().Text());
  std::optional<lib::files::FilesList> stored = std::move(*read_files);
  // The schema of the plan's own organisation, which signs the message too.
  auto schema = p.schemas(g.Conf.OrganizationID, cg::kPlanNode);
  if (!schema) return Fail(c, schema.error().Text());
  // The four validators hold this one schema together. The variable has the same name as the
  // namespace alias, yet `shared::` below still means the namespace: a name before `::` is looked
  // up among namespaces and types, not variables.
  auto shared = std::make_shared<const cf::Schema>(std::move(*schema));
  // Rounds down to whole seconds, the precision PlanDates is given: 10:00:00.7 becomes 10:00:00.
  const auto at = [](const lib::sql::Date& d) { return std::chrono::floor<std::chrono::seconds>(d.At()); };
  g.Validators = {ci::validator::PlanNotEmpty(shared), ci::validator::NotEmpty(shared),
                  ci::validator::PlanDates(shared, at(g.Conf.BeginAt), at(g.Conf.EndAt)), ci::validator::CCS(shared)};

  // The conditions run left to right and stop at the first false one, so a GET is never parsed as
  // a form and validation sees only input that was parsed.
  const bool accepted = c.Request.IsPost() && form.ParseForm(c.Request.HTTP) && form.IsValid();
  // Copied whether or not the form was accepted, and before the message is mapped, so that `g`
  // carries the form's values into both the page and the submission.
  g.UpdateReason = form_values.UpdateReason;
  g.ConfirmedAt = form_values.ConfirmedAt;
  const cf::Record message = g.MapToPurchasePlanEis(*shared, p.plans->ContextOf(g.Conf.OrganizationID));
  // The verdict blocks a submission below, while a page that is merely being displayed opens with
  // an invalid message too.
  auto [valid, plan_entry] = g.Validate(cg::kPlanNode, message, *errors);

  if (accepted) {
    // A correctly filled form does not override the message check: the user gets the error page
    // and the stored files stay where they are.
    if (!valid) return Fail(c, std::string(kNotValid));
    std::vector<ci::FileToSend> files;
    if (stored)
      for (const auto& f : stored->Files) {
        // Links for the whole list are obtained before anything is submitted. If the second of
        // three files fails, nothing has gone out, and the user can send again without a partial
        // message on the portal.
        auto file = shared::ToSend(*p.storage, f, user);
        if (!file) return Fail(c, file.error().Text());
        files.push_back(std::move(*file));
      }
    ci::SendPlan plan{
        .operation = "SendPurchasePlan",
        .organization_id = g.Conf.OrganizationID,
        .files = std::move(files),
        .members = {{"ModificationDescription", g.UpdateReason}, {"ApproveDate", g.ConfirmedAt.Format("2006-01-02")}},
        .platform = false,
        .lists = {}};
    // Submission has to come before the deletions and the event rows. If it fails, the files are
    // still stored for another attempt and no position is recorded as sent.
    if (auto sent = shared::SubmitToPortal(*p.sender, cg::kPlanEntity, "plan", id, shared::MessageOf(message), plan);
        !sent)
      return Fail(c, sent.error().Text());
    // The sender holds the files' links; a deletion only marks them deleted.
    if (stored)
      for (const auto& f : stored->Files) (void)p.storage->DeleteFileById(f.ID, user);
    // The message has been submitted by now, so a failed deletion or event row is ignored: an
    // error page here would invite the user to send the plan a second time.
    if (p.events)
      for (const cf::Any& position : g.Plan) {
        const cf::Any* pid = position.Find("Id");
        // The event needs a numeric object id, so a position whose "Id" is absent or not an
        // unsigned number gets no event row and the loop goes on with the next one.
        if (pid == nullptr || pid->kind() != cf::Any::Kind::kUint) continue;
        (void)p.events->LogAdd(user.OrganizationID, user.UserID, "action", "gpz_item", pid->AsUint(),
                               "Позиция плана отправлена в ЕИС", {std::string(kLogTag)}, {});
      }
    // Redirecting after the post means that reloading the list page does not submit the plan
    // again.
    return diverere::tools::Redirect(c, kListPage, 302);
  }

  // Sums the stored counts over the positions: counts of 2, 0 and 3 give a total of 5.
  std::uint64_t total = 0;
  for (const auto& [_, e] : *errors) total += e.ErrCount;
  // PlanText comes from the same MessageOf call that feeds the submission, indented by two spaces,
  // so the page shows the content that would be sent and not a separate rendering of it.
  tmpl::Map gpz{{"ID", tmpl::Value(g.ID)},
                {"Conf", ConfValue(g.Conf)},
                {"TotalPurchaseValue", Decimal(g.TotalPurchaseValue)},
                {"SMBPurchaseValue", Decimal(g.SMBPurchaseValue)},
                {"TotalExcluded", Decimal(g.TotalExcluded)},
                {"SMBPercent", Decimal(g.SMBPercent)},
                {"UpdateReason", tmpl::Value(g.UpdateReason)},
                {"PlanText", tmpl::Value(shared::MessageOf(message).dump(2))},
                {"Positions", tmpl::Value(static_cast<std::uint64_t>(g.Plan.size()))}};
  tmpl::Context data{{"fields", tmpl::Value::From(form.Fields())},
                     {"gpz", tmpl::Value(std::move(gpz))},
                     {"planErrors", ErrorsValue(*errors)},
                     {"totalErrors", tmpl::Value(total)},
                     {"uploader", tmpl::Value(tmpl::Map{{"entity", tmpl::Value(std::string(cg::kPlanEntity))},
                                                        {"entityId", tmpl::Value(id)},
                                                        {"parentId", tmpl::Value(id)}})}};
  // This moves the list out of `stored`, so it has to remain the last use of it.
  if (stored) data.emplace("documents", tmpl::Value::From(std::move(*stored)));
  render::HTML(c, "configurator/integration/eis/gpz_item.html", std::move(data));
}

void UpdateStates(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The poll completes before the redirect, so the list page is requested after it has finished. A
  // failed poll gives the error page and no redirect.
  if (auto polled = p.polls->ObjectStatusGpz(user); !polled) return Fail(c, polled.error().Text());
  diverere::tools::Redirect(c, kListPage, 302);
}

// The first steps of the renderings: the plan's rows, and for the change document its message
// now and as last published. Answered on failure.
std::optional<cg::Gpz> Rows(diverere::Context& c, const lib::auth::User& user, const Pages& p, bool doc) {
  // With `doc` false the result holds the plan's rows and settings; with `doc` true it also holds
  // the two sets of positions that DocPlan compares. An empty result leaves the caller nothing to
  // do but return.
  const std::uint64_t id = p.ID(c);
  if (!Allowed(c, user, p, id)) return std::nullopt;
  cg::Gpz g{.ID = id};
  // Each read adds to the same `g`, so the calls below build on one object and do not replace it.
  if (auto read = p.plans->GetPlanItemsById(id, user.OrganizationID, user, g); !read) {
    Fail(c, "get plan error " + read.error().Text());
    return std::nullopt;
  }
  if (doc) {
    if (auto read = p.plans->GetPlanById(id, user.OrganizationID, user, g); !read) {
      Fail(c, "get plan error " + read.error().Text());
      return std::nullopt;
    }
    if (auto read = p.plans->GetLastIntegratedPlanItems(id, g); !read) {
      Fail(c, "get plan error " + read.error().Text());
      return std::nullopt;
    }
  }
  auto conf = p.eis->GetEisConf(id);
  if (!conf) {
    Fail(c, "getconf " + conf.error().Text());
    return std::nullopt;
  }
  // For the change document `g.Conf` stays as GetPlanById left it. The settings read itself is
  // made in both cases, and its failure ends both.
  if (!doc) g.Conf = std::move(*conf);
  return g;
}

// The day is that of the server's local time zone. The text takes ten characters, as in
// 2024-03-05, plus the terminating zero, which fits the buffer. localtime_r fills a local
// structure, so concurrent requests do not share one.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

void ViewPlan(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto g = Rows(c, user, p, false);
  if (!g) return;
  render::HTML(c, "reports/fz223/view.html",
               {{"reports", Items(g->ViewItems)}, {"year", tmpl::Value(g->Year)}, {"today", tmpl::Value(Today())}});
}

void XlsxPlan(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto g = Rows(c, user, p, false);
  if (!g) return;
  // The template is opened before anything is written to the response, so a failure can still be
  // answered with an error page.
  auto book = components::xls::OpenTmpl({.path = p.xlsx_template}, p.upload_dir);
  if (!book) return Fail(c, "Не удалось загрузить шаблон .xlsx");
  (void)book->AddRows(g->Year, g->XlsxRows);
  (void)book->WriteHTTP(c.Writer(), kSheetName);
}

void DocPlan(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto g = Rows(c, user, p, true);
  if (!g) return;
  // The current plan goes first and the last published one second; swapping them would turn added
  // positions into deleted ones. FillChanges has to run before the rendering, because the three
  // lists passed to the template are read from `g`.
  cg::FillChanges(*g, cg::Compare(g->Plan, g->LastPubPlan));
  // Rendered into a string first: if the template fails, no download headers have been set yet and
  // Fail can answer with an ordinary page.
  auto text = render::HTMLString(c, "reports/fz223/doc.html",
                                 {{"deleted", Items(g->DeletedItems)},
                                  {"changed", Items(g->ChangedItems)},
                                  {"added", Items(g->NewItems)},
                                  {"year", tmpl::Value(g->Year)}});
  if (!text) return Fail(c, text.error().Text());
  // The page is UTF-8 and says so: a word processor opens it as HTML.
  http::Headers& h = c.Header();
  h.Set("Content-Type", "application/msword; charset=utf-8");
  h.Set("Content-Disposition", http::AttachmentDisposition(kDocName));
  // The content depends on the plan at the moment of the request, so a cached copy could show
  // differences that no longer hold.
  h.Set("Cache-Control", "no-cache, no-store, must-revalidate");
  c.Write(*text);
}

}  // namespace

// Assembles the pages' dependencies once and binds the handlers to them. An absent pool or schema
// reader is tolerated here: the matching members stay empty and Ready reports it.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, SchemaReader schemas) {
  using diverere::Methods;
  // A schema the organisation lacks is named, wherever its read fails.
  if (schemas)
    schemas = [read = std::move(schemas)](std::uint64_t organization_id,
                                          std::string_view name) -> base::Result<cf::Schema> {
      // The wrapper is made only for a reader that exists. A lambda around an empty one would
      // itself count as present, and both the test before `plans` and Ready would then pass
      // without a way to read schemas.
      auto s = read(organization_id, name);
      if (!s) return std::unexpected(::controller::registry::integration::SchemaFailure(name, s.error()));
      return s;
    };
  // The approval date is a day as "02.01.2006".
  lib::vezede::Binder binder = deps.binder;
  // The mapper is registered on a local copy, not on the binder in `deps`.
  binder.Register<lib::sql::Date>(&controller::vezede::Date);
  std::optional<cg::Plans> plans;
  // Takes a copy of the reader, because the original is still needed for `pages` and is moved
  // there further down.
  if (deps.pool && schemas) plans.emplace(*deps.pool, schemas, shared::Directory(deps));
  Pages pages{shared::Served::From(deps, "portal plan pages")};
  pages.plans_backend = deps.clients.gpz;
  pages.subdivisions = deps.clients.subdivisions;
  pages.eis = deps.pool ? std::optional(cg::Eis(*deps.pool)) : std::nullopt;
  pages.plans = std::move(plans);
  pages.pool = deps.pool;
  pages.binder = std::move(binder);
  pages.schemas = std::move(schemas);
  pages.upload_dir = deps.settings.upload_dir;
  pages.xlsx_template = deps.settings.xlsx_template;
  // Everything has to be set on `pages` before this move; from here on the object is const and
  // shared by the handlers.
  auto bind = shared::Bind(std::make_shared<const Pages>(std::move(pages)), "portal plan pages are not served");
  namespace auth = middleware::authentication;
  const std::string right(kRight);
  // The refresh polls the bridge and writes states on GET, as its link does: a one-click row.
  return {
      auth::Page(Methods::kGet, "/registry/gpz/integration/eis/", right, bind(Index)),
      auth::Page(Methods::kForm, "/registry/gpz/integration/eis/send/:cryptId/", right, bind(Send)),
      auth::Page(Methods::kGet, "/registry/gpz/integration/eis/update_states/", right, bind(UpdateStates)).OneClick(),
      auth::Page(Methods::kGet, "/registry/gpz/integration/eis/xlsx/:cryptId/", right, bind(XlsxPlan)),
      auth::Page(Methods::kGet, "/registry/gpz/integration/eis/view/:cryptId/", right, bind(ViewPlan)),
      auth::Page(Methods::kGet, "/registry/gpz/integration/eis/doc/:cryptId/", right, bind(DocPlan)),
  };
}

}  // namespace controller::registry::gpz::integration::eis
