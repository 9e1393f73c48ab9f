/*
 * Serves the report list, the rebuild of the reporting copy and the two statutory reports, each as
 * a page or a CSV download. Route makes one shared, constant set of clients and binds the handlers
 * to it. Summary and Annual take the same path: they seed a form from the clock, load the user's
 * units and give Posted a callback that checks the organiser, asks for the report and answers with
 * rows or a page. When Posted reports no answer, the handler draws the form without a result. The
 * row builders and the pages take labels and amounts from the same helpers.
 */
#include "controller/reports/reports.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "components/reports/reports.h"
#include "controller/reports/flow.h"
#include "controller/reports/inside.h"
#include "diverere/tools/tools.h"
#include "lib/auth/user.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/deps/deps.h"
#include "middleware/render/render.h"
#include "platform/db/db.h"
#include "platform/tmpl/value.h"
#include "services/report/client.h"
#include "services/report/labels.h"
#include "services/report/response.h"
#include "services/report/server/months.h"
#include "services/subdivisions/client.h"

namespace controller::reports {

namespace {

namespace render = middleware::render;
namespace auth = middleware::authentication;
namespace rr = services::report::response;
using services::subdivisions::types::Subdivision;

constexpr std::string_view kEmpty = kEmptyField;
constexpr std::string_view kIndex = "reports/index.html";
constexpr std::string_view kSummaryPage = "reports/fz223/1.html";
constexpr std::string_view kAnnualPage = "reports/fz223/2.html";

// Built once in Route and only read afterwards, because the bound handlers share it through a
// pointer to const.
struct Pages {
  std::shared_ptr<const services::report::Client> reports;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  // Empty when the dependencies carry no pool; Update then answers kUnavailable, and the other
  // handlers here do not touch it.
  std::optional<db::Pool> pool;
  lib::vezede::Binder binder;
  Clock clock;
};

// One report line as the pages show it.
struct Line {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Label;
  std::uint64_t Count = 0;
  // Both amounts are finished texts made from the same Total() in View: Money stands under roubles
  // in the downloads, Thousands under thousands of roubles.
  std::string Money;
  std::string Thousands;

  // The fields are listed by hand, so a member added to the struct but not here stays undescribed.
  // As a template the body is instantiated only on use, when Line is already complete.
  template <class = void>
  static constexpr auto Fields() {
    using Self = Line;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name), TOLM_FIELD(Label), TOLM_FIELD(Count), TOLM_FIELD(Money),
                            TOLM_FIELD(Thousands));
  }
};

// The header as the pages show it.
struct HeaderView {
  std::string OrganizerName;
  std::string OrganizerFullName;
  std::string INN;
  std::string KPP;
  std::string Phone;
  std::string Email;
  std::string OnTime;
  std::string Address;
  std::string LegalForm;

  template <class = void>
  static constexpr auto Fields() {
    using Self = HeaderView;
    return record::Describe(TOLM_FIELD(OrganizerName), TOLM_FIELD(OrganizerFullName), TOLM_FIELD(INN), TOLM_FIELD(KPP),
                            TOLM_FIELD(Phone), TOLM_FIELD(Email), TOLM_FIELD(OnTime), TOLM_FIELD(Address),
                            TOLM_FIELD(LegalForm));
  }
};

// The caller supplies the label because its source differs: a label table for the summary and for
// Part35, the line's own name for Part1, and an empty text for the single lines Part0, Part2 and
// Part6.
Line View(const rr::ContractsCommon& l, std::string label) {
  return Line{.ID = l.ID,
              .Name = l.Name,
              .Label = std::move(label),
              .Count = l.Count,
              .Money = rr::Money(l.Total()),
              .Thousands = rr::Thousands(l.Total())};
}

// An unset OnTime becomes an empty text instead of a formatted zero date. A set one is written as
// day, month, year, then hours and minutes. Of the legal form only its text is kept.
HeaderView View(const rr::Header& h) {
  return HeaderView{.OrganizerName = h.OrganizerName,
                    .OrganizerFullName = h.OrganizerFullName,
                    .INN = h.INN,
                    .KPP = h.KPP,
                    .Phone = h.Phone,
                    .Email = h.Email,
                    .OnTime = h.OnTime.IsZero() ? std::string() : h.OnTime.Format("02.01.2006 15:04"),
                    .Address = h.Address,
                    .LegalForm = h.LegalForm.Text};
}

// The first letter of a name and a point, nothing for an empty name.
std::string Initial(std::string_view name) {
  if (name.empty()) return {};
  // Names are UTF-8, so the first letter may take several bytes, and the lead byte tells how many.
  // A Cyrillic "И" is D0 98: D0 is at least C0 but below E0, so n is 2 and the result is "И. ".
  // Cutting one byte would leave half a letter.
  std::size_t n = 1;
  // Without the cast a signed char would make every byte from 80 up negative, and none of the
  // comparisons below would hold.
  const auto lead = static_cast<unsigned char>(name.front());
  if (lead >= 0xF0)
    n = 4;
  else if (lead >= 0xE0)
    n = 3;
  else if (lead >= 0xC0)
    n = 2;
  // The minimum keeps a name cut off in the middle of a letter from asking for more bytes than it
  // has. The trailing space separates the initial from what follows it in Signature.
  return std::string(name.substr(0, std::min(n, name.size()))) + ". ";
}

// "____________________ И. О. Фамилия"; an empty first or middle name leaves its initial out.
std::string Signature(const services::subdivisions::response::User& head) {
  return "____________________ " + Initial(head.UserFirstname) + Initial(head.UserMiddlename) + head.UserLastname;
}

// Keeps the order and the repeats of the given months: {1, 3} gives two names with ", " between
// them, one month gives a bare name, and no months give an empty text.
std::string MonthNames(const std::vector<std::int64_t>& months) {
  std::string out;
  for (std::size_t i = 0; i < months.size(); ++i) {
    if (i > 0) out += ", ";
    out += services::report::server::RuMonth(months[i]);
  }
  return out;
}

// The table's transparent comparator makes it a different map type, so its entries are copied into
// a plain map, which is then moved into the template value.
tmpl::Value Labels(const std::map<std::string, std::string, std::less<>>& table) {
  std::map<std::string, std::string> copy(table.begin(), table.end());
  return tmpl::Value::From(std::move(copy));
}

// The organiser list offered; a failure leaves it empty.
std::vector<Subdivision> Organizers(const Pages& p, const lib::auth::User& user) {
  // An empty list is also the strict outcome for a submitted form: OwnUnit then finds no id, and
  // the report is refused as a foreign organiser.
  auto list = p.subdivisions->GetSubdivisions(user.OrganizationID);
  return list ? std::move(*list) : std::vector<Subdivision>();
}

// The organiser must be a unit of the user's own organisation.
bool OwnUnit(const std::vector<Subdivision>& units, std::uint64_t id) {
  return std::any_of(units.begin(), units.end(), [id](const Subdivision& s) { return s.SubdivisionID == id; });
}

// One answer for both statutory reports, given when OwnUnit does not find the submitted organiser.
base::Error ForeignOrganizer() {
  return base::Error(base::Code::kForbidden, "Организатор не относится к организации пользователя");
}

// The keys are the form names given in reportForm::Fields and must change together with them. The
// months are not checked here, since Summary puts in the current one when none are left.
lib::vezede::Validators StatutoryValidators() {
  return {{"year", {lib::vezede::NotEmpty(std::string(kEmpty))}},
          {"organizer_id", {lib::vezede::NotEmpty(std::string(kEmpty), true)}}};
}

}  // namespace

Rows SummaryRows(const rr::SummaryReportOnContractsUnder223FZ& result, const reportForm& form,
                 const services::subdivisions::response::User& head, const Today& today) {
  // The approval block sits in the third column, so its first two cells are left empty. An empty
  // row parts it from the title, and the table after that has three columns.
  Rows rows = {
      {"", "", "УТВЕРЖДАЮ"},
      {"", "", head.UserJobTitle + " " + head.SubdivisionName},
      {"", "", Signature(head)},
      {"", "", today.Text()},
      {},
      {fmt::format("Сведения о результатах закупок товаров, работ, услуг {} за {} {} года", result.Header.OrganizerName,
                   MonthNames(form.Monthes), form.Year)},
      {"Наименование", "Количество заключенных договоров", "Общая стоимость, руб."},
  };
  // Lines keep the order of the report, and their labels come from the same function that Summary
  // uses for the page.
  for (const auto& line : result.Report)
    rows.push_back({services::report::SummaryReportOnContractsUnder223FZLabel(line.Name), std::to_string(line.Count),
                    rr::Money(line.Total())});
  return rows;
}

// Makes the annual download in the order of the printed form. It can fail only on the total of
// position 1, which is worked out before any row is built; the other amounts are taken as ready
// texts.
base::Result<Rows> AnnualRows(const rr::AnnualReportOfProcurementEntitiesHaveSMP& r, const reportForm& form) {
  auto part1 = r.Parts1();
  auto thousands = part1.Thousands();
  if (!thousands) return std::unexpected(thousands.error());
  Rows rows = {
      {fmt::format("Годовой отчет о закупке товаров, работ, услуг отдельными видами юридических лиц у субъектов "
                   "малого и среднего предпринимательства за {} год",
                   form.Year)},
      {"Раздел I. Информация об организации"},
      {"Полное наименование организации", r.Header.OrganizerFullName},
      {"ИНН", r.Header.INN},
      {"КПП", r.Header.KPP},
      {"Телефон", r.Header.Phone},
      {"Эл. почта", r.Header.Email},
      {"I. Сведения о закупке у субъектов малого и среднего предпринимательства по итогам года"},
      {"№", "Наименование показателя", "Стоимостный объем (тыс. рублей)", "Количество (единиц)"},
      {"1", "Всего заключено договоров по результатам закупок", *thousands, std::to_string(part1.Count())},
  };
  // The breakdown of position 1 has no numbers of its own and shows each line's stored name, not
  // one from the label table.
  for (const auto& line : r.Part1) rows.push_back({"", line.Name, line.Thousands(), std::to_string(line.Count)});
  rows.push_back({"2",
                  "Всего заключено договоров исходя из стоимостного объема закупок, подлежащих исполнению в отчетном "
                  "календарном году, за вычетом договоров, заключенных по результатам закупок, указанных в позиции 1 "
                  "настоящей формы, не включающих договоры, заключенные поставщиками (исполнителями, подрядчиками) "
                  "непосредственно с субъектами малого и среднего предпринимательства в целях исполнения договоров, "
                  "заключенных с заказчиком по результатам проведения торгов, иных способов закупки, "
                  "предусмотренных положением о закупке, в отношении участников которых заказчиком устанавливается "
                  "требование о привлечении к исполнению договора субподрядчиков (соисполнителей) из числа "
                  "субъектов малого и среднего предпринимательства",
                  r.Part2.Thousands(), std::to_string(r.Part2.Count)});
  // The numbers follow the order of Part35, which is relied on to hold three lines: they become 3,
  // 4 and 5, and the fixed position 6 comes next.
  int position = 3;
  for (const auto& line : r.Part35)
    rows.push_back({std::to_string(position++),
                    services::report::AnnualReportOfProcurementEntitiesHaveSMPLabel(line.Name), line.Thousands(),
                    std::to_string(line.Count)});
  rows.push_back({"6",
                  "Всего договоров (с учетом объемов оплаты в отчетном году по договорам, срок исполнения которых "
                  "превышает один календарный год), заключенных поставщиками (исполнителями, подрядчиками) "
                  "непосредственно с субъектами малого и среднего предпринимательства в целях исполнения договоров, "
                  "заключенных с заказчиком по результатам проведения торгов, иных способов закупки, "
                  "предусмотренных положением о закупке, в отношении участников которых заказчиком устанавливается "
                  "требование о привлечении к исполнению договора субподрядчиков (соисполнителей) из числа "
                  "субъектов малого и среднего предпринимательства (по результатам закупок, указанных в абзаце "
                  "двадцать седьмом позиции 1 настоящей формы)",
                  r.Part6.Thousands(), std::to_string(r.Part6.Count)});
  rows.push_back({"II. Сведения о годовом объеме закупки у субъектов малого и среднего предпринимательства"});
  // From here the table has three columns, because the shares have no count beside them.
  rows.push_back({"№ п/п", "Наименование показателя", "Доля (процент)"});
  // The cell text describes the formula, but the share arrives ready in Part7 and is only
  // formatted here, with the two-purpose Money formatter rather than one for percentages.
  rows.push_back({"7",
                  "Годовой объем закупок у субъектов малого и среднего предпринимательства (рассчитывается как "
                  "отношение суммы показателей, предусмотренных позициями 3 - 6 настоящей формы, к показателю, "
                  "предусмотренному позицией 2 настоящей формы)",
                  rr::Money(r.Part7)});
  // Part8 is likewise taken as delivered; by its text it compares position 4 with position 2,
  // where position 7 sums positions 3 to 6.
  rows.push_back({"8",
                  "Годовой объем закупок у субъектов малого и среднего предпринимательства по результатам проведения "
                  "торгов, иных способов закупки, предусмотренных положением о закупке, в которых участниками закупок "
                  "являются только субъекты малого и среднего предпринимательства (рассчитывается как отношение "
                  "показателя, предусмотренного позицией 4 настоящей формы, к показателю, предусмотренному позицией 2 "
                  "настоящей формы)",
                  rr::Money(r.Part8)});
  return rows;
}

namespace {

void Index(diverere::Context& c, const lib::auth::User&, const Pages&) { render::HTML(c, kIndex, {}); }

void Update(diverere::Context& c, const lib::auth::User&, const Pages& p) {
  if (!p.pool) return render::Error(c, base::Error(base::Code::kUnavailable, "no database"));
  // The shared Pages is constant, so the rebuild gets a local copy of the pool.
  db::Pool pool = *p.pool;
  // The rebuild runs inside the request: the list page is drawn only once the call has returned
  // without an error.
  if (auto done = components::reports::ReportsFromDataSource(pool); !done) return render::Error(c, done.error());
  render::HTML(c, kIndex, {});
}

void Summary(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The clock is read once, so the default year and month, the fallback month and the date in the
  // download agree even when the request crosses midnight.
  const Today today = p.clock();
  reportForm form{.Year = static_cast<std::uint16_t>(today.year),
                  .Monthes = {static_cast<std::int64_t>(today.month)},
                  .Date = today.Text()};
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  // Loaded before Posted because both the callback and the empty form below need the list.
  const auto units = Organizers(p, user);
  f.SetValidators(StatutoryValidators());
  // The callback reads the same form object that f was made over. Each of its paths ends in
  // exactly one answer, which is what lets the handler stop when Posted returns true.
  const bool answered = Posted(c, f, [&] {
    // The organiser id comes from the form, so it is compared with the user's own units before a
    // report is requested for it.
    if (!OwnUnit(units, form.OrganizerID)) return render::Error(c, ForeignOrganizer());
    // The submitted form may leave no month chosen. The current one is then used, for example {3}
    // in March, so that the query and the title both have a month.
    if (form.Monthes.empty()) form.Monthes = {static_cast<std::int64_t>(today.month)};
    auto result =
        p.reports->SummaryReportOnContractsUnder223FZ(user.OrganizationID, form.OrganizerID, form.Year, form.Monthes);
    if (!result) return render::Refusal(c, result.error());
    // Both arguments are the user's organisation, so the head shown and signed for does not depend
    // on the organiser chosen in the form.
    auto head = p.subdivisions->GetShef(user.OrganizationID, user.OrganizationID);
    if (!head) return render::Error(c, head.error());
    // The download branch comes after the head is loaded, since the approval block names him.
    if (form.ToCSV)
      return SendCsv(c, SummaryRows(*result, form, *head, today), "Сводный отчет по договорам по 223-ФЗ.csv");
    std::vector<Line> lines;
    for (const auto& l : result->Report)
      lines.push_back(View(l, services::report::SummaryReportOnContractsUnder223FZLabel(l.Name)));
    // The fields are passed by reference to f, so f has to outlive the rendering; it does, as a
    // local of the handler. The months are shown as names, after the fallback above.
    render::HTML(c, kSummaryPage,
                 {{"summerForm", tmpl::Value::From(form)},
                  {"subdivisions", tmpl::Value::From(units)},
                  {"header", tmpl::Value::From(View(result->Header))},
                  {"reports", tmpl::Value::From(std::move(lines))},
                  {"Label", Labels(services::report::SummaryLabels())},
                  {"fields", tmpl::Value::Ref(f.Fields())},
                  {"shef", tmpl::Value::From(*head)},
                  {"months", tmpl::Value::From(MonthNames(form.Monthes))}});
  });
  // An answer has already been written, and a second rendering would be added to it.
  if (answered) return;
  render::HTML(c, kSummaryPage,
               {{"subdivisions", tmpl::Value::From(units)},
                {"Label", Labels(services::report::SummaryLabels())},
                {"fields", tmpl::Value::Ref(f.Fields())}});
}

void Annual(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const Today today = p.clock();
  // No months are seeded, because this report is asked for by year alone.
  reportForm form{.Year = static_cast<std::uint16_t>(today.year), .Date = today.Text()};
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  const auto units = Organizers(p, user);
  // Read before Posted, so a failure here ends the request even for the empty form. Summary reads
  // the head only after its report has been made.
  auto head = p.subdivisions->GetShef(user.OrganizationID, user.OrganizationID);
  if (!head) return render::Error(c, head.error());
  f.SetValidators(StatutoryValidators());
  const bool answered = Posted(c, f, [&] {
    if (!OwnUnit(units, form.OrganizerID)) return render::Error(c, ForeignOrganizer());
    auto result = p.reports->AnnualReportOfProcurementEntitiesHaveSMP(user.OrganizationID, form.OrganizerID, form.Year);
    if (!result) return render::Refusal(c, result.error());
    if (form.ToCSV) {
      // The rows are finished and checked before SendCsv, while an error page can still be given
      // instead of a file.
      auto rows = AnnualRows(*result, form);
      if (!rows) return render::Error(c, rows.error());
      return SendCsv(c, *rows, "Годовой отчет о закупках.csv");
    }
    std::vector<Line> part1;
    // Part1 lines are labelled with their own names, as in the download, while Part35 below goes
    // through the label table.
    for (const auto& l : result->Part1) part1.push_back(View(l, l.Name));
    std::vector<Line> part35;
    for (const auto& l : result->Part35)
      part35.push_back(View(l, services::report::AnnualReportOfProcurementEntitiesHaveSMPLabel(l.Name)));
    // The page and the download treat a failed total differently: here it turns into an empty text
    // and the rest of the report is still shown, while AnnualRows refuses the whole file.
    const auto parts1 = result->Parts1();
    render::HTML(c, kAnnualPage,
                 {{"summerForm", tmpl::Value::From(form)},
                  {"subdivisions", tmpl::Value::From(units)},
                  {"header", tmpl::Value::From(View(result->Header))},
                  {"part0", tmpl::Value::From(View(result->Part0, ""))},
                  {"part1", tmpl::Value::From(std::move(part1))},
                  {"part1_count", tmpl::Value::From(parts1.Count())},
                  {"part1_thousands", tmpl::Value::From(parts1.Thousands().value_or(""))},
                  {"part2", tmpl::Value::From(View(result->Part2, ""))},
                  {"part35", tmpl::Value::From(std::move(part35))},
                  {"part6", tmpl::Value::From(View(result->Part6, ""))},
                  {"part7", tmpl::Value::From(rr::Money(result->Part7))},
                  {"part8", tmpl::Value::From(rr::Money(result->Part8))},
                  {"Label", Labels(services::report::AnnualLabels())},
                  {"fields", tmpl::Value::Ref(f.Fields())},
                  {"shef", tmpl::Value::From(*head)}});
  });
  if (answered) return;
  render::HTML(c, kAnnualPage,
               {{"summerForm", tmpl::Value::From(form)},
                {"subdivisions", tmpl::Value::From(units)},
                {"fields", tmpl::Value::Ref(f.Fields())}});
}

}  // namespace

// Pads with zeros to two, two and four digits, so a default Today reads "00.00.0000".
std::string Today::Text() const { return fmt::format("{:02}.{:02}.{:04}", day, month, year); }

Today LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant call fills a local buffer; plain localtime hands out a shared one that parallel
  // requests could overwrite.
  localtime_r(&now, &local);
  // The C library counts years from 1900 and months from 0: 124 and 2 become 2024 and 3. The day
  // already starts at 1.
  return Today{.year = local.tm_year + 1900,
               .month = static_cast<unsigned>(local.tm_mon + 1),
               .day = static_cast<unsigned>(local.tm_mday)};
}

// Builds the routes of this section and adds the internal reports, so the caller registers a
// single list.
std::vector<diverere::Route> Route(const middleware::deps::Deps& deps, Clock clock) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto pages = std::make_shared<const Pages>(
      Pages{deps.clients.reports, deps.clients.subdivisions, deps.pool, deps.binder, std::move(clock)});
  // Each bound handler holds its own copy of the pointer, which keeps Pages alive for as long as
  // any route exists. Handlers are plain functions and get everything through their arguments.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
  const std::string right(kRight);
  // The two statutory pages use kForm because one handler both draws the form and answers its
  // submission.
  std::vector<diverere::Route> routes = {
      auth::Page(Methods::kGet, "/reports/", right, bind(Index)),
      // Rebuilds the whole copy: a one-click row, refused from another site and on HEAD.
      auth::Page(Methods::kGet, "/reports/update/", right, bind(Update)).OneClick(),
      auth::Page(Methods::kForm, "/reports/fz223/1/", right, bind(Summary)),
      auth::Page(Methods::kForm, "/reports/fz223/2/", right, bind(Annual)),
  };
  // The clock was moved into Pages above, so it is taken from there; the parameter can no longer
  // be relied on.
  for (auto& route : InsideRoutes(deps, pages->clock)) routes.push_back(std::move(route));
  return routes;
}

}  // namespace controller::reports
