/*
 * Serves the five internal report pages of the user's organisation and builds their downloads.
 * Each handler fills a form with defaults from the clock and hands it to Posted with a lambda that
 * asks the report service and answers; when Posted returns false, the handler renders the bare
 * form page instead. Service results take one of two paths: into view structs of ready texts for
 * the templates, or into rows of cells for a CSV file. The handlers keep no state between requests
 * and share one constant InsidePages, which the route closures own together. The bank download
 * differs by pulling pages and sending each row as it is built.
 */
#include "controller/reports/inside.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "controller/reports/flow.h"
#include "diverere/tools/tools.h"
#include "lib/vezede/vezede.h"
#include "middleware/authentication/authentication.h"
#include "middleware/deps/deps.h"
#include "middleware/render/render.h"
#include "platform/tmpl/value.h"
#include "services/docx/getters.h"
#include "services/report/client.h"
#include "services/report/response.h"
#include "services/report/server/months.h"
#include "services/subdivisions/client.h"

namespace controller::reports {

namespace {

namespace render = middleware::render;
namespace auth = middleware::authentication;
namespace rr = services::report::response;
using services::subdivisions::response::Option;

constexpr std::string_view kBankPage = "reports/inside/1.html";
constexpr std::string_view kTypesPage = "reports/inside/2.html";
constexpr std::string_view kDetailedPage = "reports/inside/3.html";
constexpr std::string_view kDealsPage = "reports/inside/4.html";
// Rendered to text and sent as a .doc file by Deals, not shown as a page.
constexpr std::string_view kDealsDoc = "reports/inside/4_docx.html";
constexpr std::string_view kWorkTimePage = "reports/inside/5.html";
constexpr std::string_view kNothingFound = "Не найдено записей";
constexpr std::string_view kCompany = "АО «ЖВЗ»";
// The most users of a chosen subdivision the reports filter by.
constexpr std::uint64_t kSubdivisionUsers = 999;

// What the handlers need besides the request. The clock is passed in, so the default year, month
// and quarter of the forms follow it and not a direct call to the system time.
struct InsidePages {
  std::shared_ptr<const services::report::Client> reports;
  std::shared_ptr<const services::subdivisions::Client> subdivisions;
  lib::vezede::Binder binder;
  Clock clock;
};

// Has no branch for a zero date, unlike Time; the deal lines test for one before they call it.
std::string Date(const lib::sql::Date& d) { return d.Format("02.01.2006"); }
std::string Time(const lib::sql::Date& d) { return d.IsZero() ? std::string() : d.Format("02.01.2006 15:04"); }
std::string YesNo(bool v) { return v ? "Да" : "Нет"; }

// The report lines and headers as the templates show them: texts ready to print.
struct BankLine {
  // The line's place in the whole report, counted from 1. The caller supplies it, since a line
  // does not know its position.
  std::uint64_t N = 0;
  std::string ContractSubject;
  std::string SMPLot;
  std::string TRUCategory;
  std::string ContractDate;
  std::string ContractPrice;
  std::string Counteragent;
  std::string ApprovedByBank;
  std::string BankTermsRegulated;
  std::string Economy;

  // Being a template, the body is compiled only when used, at which point the struct is complete.
  // A member added to the struct is not described until it is listed here too.
  template <class = void>
  static constexpr auto Fields() {
    using Self = BankLine;
    return record::Describe(TOLM_FIELD(N), TOLM_FIELD(ContractSubject), TOLM_FIELD(SMPLot), TOLM_FIELD(TRUCategory),
                            TOLM_FIELD(ContractDate), TOLM_FIELD(ContractPrice), TOLM_FIELD(Counteragent),
                            TOLM_FIELD(ApprovedByBank), TOLM_FIELD(BankTermsRegulated), TOLM_FIELD(Economy));
  }
};

// The bank page fills OnTime alone and leaves ReportTime empty; the deals and work time pages fill
// both from their header.
struct OnTimeView {
  std::string OnTime;
  std::string ReportTime;

  template <class = void>
  static constexpr auto Fields() {
    using Self = OnTimeView;
    return record::Describe(TOLM_FIELD(OnTime), TOLM_FIELD(ReportTime));
  }
};

// Ties a month's name to its own days, so a template can walk the months without indexing two
// lists in step.
struct MonthColumns {
  std::string Name;
  std::vector<std::uint64_t> Days;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MonthColumns;
    return record::Describe(TOLM_FIELD(Name), TOLM_FIELD(Days));
  }
};

// Month and Days are parallel lists: entry i of each belongs to the same month. Columns holds the
// same data already paired.
struct TypesHeaderView {
  std::string OnTime;
  std::vector<std::string> Month;
  std::uint16_t Year = 0;
  std::vector<std::uint64_t> DaysInMonth;
  std::vector<std::vector<std::uint64_t>> Days;
  std::vector<MonthColumns> Columns;  // each month with its days

  template <class = void>
  static constexpr auto Fields() {
    using Self = TypesHeaderView;
    return record::Describe(TOLM_FIELD(OnTime), TOLM_FIELD(Month), TOLM_FIELD(Year), TOLM_FIELD(DaysInMonth),
                            TOLM_FIELD(Days), TOLM_FIELD(Columns));
  }
};

struct DetailedHeaderView {
  std::string OnTime;
  std::vector<rr::Pt> PurchaseTypes;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DetailedHeaderView;
    return record::Describe(TOLM_FIELD(OnTime), TOLM_FIELD(PurchaseTypes));
  }
};

// A detailed line with one pair of cells per purchase type and the last pair for SMB.
struct DetailedLine {
  // Six fixed cells, then two per purchase type, then two for SMB: with 3 types that is 6 + 6 + 2
  // = 14. The order must match the header the page gets along with the lines.
  std::vector<std::string> Cells;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DetailedLine;
    return record::Describe(TOLM_FIELD(Cells));
  }
};

struct FileView {
  std::uint64_t ID = 0;
  std::string Name;

  template <class = void>
  static constexpr auto Fields() {
    using Self = FileView;
    return record::Describe(TOLM_FIELD(ID), TOLM_FIELD(Name));
  }
};

struct DocView {
  std::string Title;
  std::string Entity;
  std::vector<FileView> Files;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DocView;
    return record::Describe(TOLM_FIELD(Title), TOLM_FIELD(Entity), TOLM_FIELD(Files));
  }
};

struct DealLine {
  std::string ContractDate;
  std::string ContractSubject;
  std::string ProcNumber;
  std::string ProcType;
  std::string LotNumber;
  std::string Price;
  std::string CurrencyName;
  std::uint64_t Colspan = 0;
  std::vector<DocView> DocContainers;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DealLine;
    return record::Describe(TOLM_FIELD(ContractDate), TOLM_FIELD(ContractSubject), TOLM_FIELD(ProcNumber),
                            TOLM_FIELD(ProcType), TOLM_FIELD(LotNumber), TOLM_FIELD(Price), TOLM_FIELD(CurrencyName),
                            TOLM_FIELD(Colspan), TOLM_FIELD(DocContainers));
  }
};

// Takes the number from outside so that the paged download can go on counting across pages, where
// a position within one page would start again at 1.
BankLine View(const rr::BR& l, std::uint64_t n) {
  return {.N = n,
          .ContractSubject = l.ContractSubject,
          .SMPLot = rr::Money(l.SMPLot),
          .TRUCategory = l.TRUCategory,
          .ContractDate = Date(l.ContractDate),
          .ContractPrice = rr::Money(l.ContractPrice),
          .Counteragent = l.Counteragent,
          .ApprovedByBank = YesNo(l.ApprovedByBank),
          .BankTermsRegulated = YesNo(l.BankTermsRegulated),
          .Economy = rr::Money(l.Economy)};
}

std::vector<BankLine> View(const std::vector<rr::BR>& lines) {
  std::vector<BankLine> out;
  out.reserve(lines.size());
  // The number is computed before the push, so the first line sees size 0 and gets 1.
  for (const auto& l : lines) out.push_back(View(l, out.size() + 1));
  return out;
}

TypesHeaderView View(const rr::Header2& h) {
  TypesHeaderView v{
      .OnTime = Time(h.OnTime), .Month = h.Month, .Year = h.Year, .DaysInMonth = h.DaysInMonth, .Days = h.Days};
  // Stops at the shorter list, so a month without a day list, or the reverse, yields no column and
  // no read past the end. gr and ProcedureTypesRows use the same bound, which keeps page and file
  // columns alike.
  for (std::size_t i = 0; i < h.Month.size() && i < h.Days.size(); ++i) v.Columns.push_back({h.Month[i], h.Days[i]});
  return v;
}

DetailedHeaderView View(const rr::Header3& h) {
  return {.OnTime = Time(h.OnTime), .PurchaseTypes = h.PurchaseTypes.Items};
}

OnTimeView View(const rr::Header4& h) { return {.OnTime = Time(h.OnTime), .ReportTime = Time(h.ReportTime)}; }

// Deals calls this for each of the report's three lists, so a change of a cell here shows in all
// three, on the page and in the document.
std::vector<DealLine> View(const std::vector<rr::BSD>& lines) {
  std::vector<DealLine> out;
  out.reserve(lines.size());
  for (const auto& l : lines) {
    // A contract without a date gets an empty cell.
    DealLine line{.ContractDate = l.ContractDate.IsZero() ? std::string() : Date(l.ContractDate),
                  .ContractSubject = l.ContractSubject,
                  .ProcNumber = l.ProcNumber,
                  .ProcType = l.ProcType,
                  .LotNumber = l.LotNumber,
                  .Price = rr::Money(l.Price),
                  .CurrencyName = l.CurrencyName,
                  .Colspan = l.Colspan};
    for (const auto& d : l.DocContainers.Items) {
      DocView doc{.Title = d.Title, .Entity = d.Entity};
      for (const auto& f : d.Files) doc.Files.push_back({.ID = f.ID, .Name = f.Name});
      // The move comes last, after the document's files are in; doc is not used again.
      line.DocContainers.push_back(std::move(doc));
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The detailed report's cells after the six fixed ones: "1" and the price under the row's own
// purchase type, or under SMB for a purchase from small business.
std::vector<std::string> TypeCells(const rr::PDR& row, const std::vector<rr::Pt>& types) {
  std::vector<std::string> cells;
  for (const auto& t : types) {
    // The SMB flag wins over the type, so a purchase is shown under one heading only. With types 5
    // and 7, a row of type 7 gives "", "", "1", price, "", ""; the same row marked SMB gives four
    // empty cells, then "1" and price. A type not in the list and not SMB leaves all the pairs
    // empty.
    const bool own = t.TemplateID == row.TemplateID && !row.IsSMB;
    cells.push_back(own ? "1" : "");
    cells.push_back(own ? rr::Money(row.Price) : "");
  }
  cells.push_back(row.IsSMB ? "1" : "");
  cells.push_back(row.IsSMB ? rr::Money(row.Price) : "");
  return cells;
}

// Used by both the page and the CSV file, so the two show the same cells. The accountant and
// payment dates arrive as texts and go in unchanged; only the contract date is formatted here.
std::vector<std::string> DetailedCells(const rr::PDR& row, const std::vector<rr::Pt>& types) {
  std::vector<std::string> cells = {row.AccountantDate, row.PaymentDate,     Date(row.ContractDate),
                                    row.Counteragent,   row.ContractSubject, row.SubdivisionName};
  for (auto& cell : TypeCells(row, types)) cells.push_back(std::move(cell));
  return cells;
}

// The nine section rows of the procedure-types report.
Rows SectionRows(const rr::ProcedureTypesReport& result) {
  const auto& r = result.Report;
  // The order sets the printed number: the entry at index 0 becomes row "1". The pointers refer
  // into the result, which outlives this function's use of them. The array size and the loop bound
  // below have to change together.
  const std::pair<const char*, const std::vector<rr::PrSec>*> sections[9] = {
      {"Вовремя проведенные", &r.Sec1}, {"Просроченные", &r.Sec2},      {"Перенесенные", &r.Sec3},
      {"Удаленные", &r.Sec4},           {"Отклоненные", &r.Sec5},       {"Согласовано без замечаний", &r.Sec6},
      {"С замечаниями", &r.Sec7},       {"Всего согласовано", &r.Sec8}, {"Всего", &r.Sec9}};
  Rows rows;
  for (std::size_t i = 0; i < 9; ++i)
    rows.push_back(gr(result.Header, *sections[i].second, std::to_string(i + 1), sections[i].first));
  return rows;
}

tmpl::Value RuMonthes() {
  std::map<std::string, std::string> out;
  // The month numbers become text keys, so the map sorts "10" before "2"; a template should look a
  // month up by key and not rely on the order.
  for (const auto& [n, name] : services::report::server::RuMonthes()) out.emplace(std::to_string(n), name);
  return tmpl::Value::From(std::move(out));
}

// The result's errors on the page: "Не найдено записей" added when nothing was found.
std::vector<std::string> PageErrors(std::vector<std::string> errors, bool empty) {
  // Goes after the service's own messages. The list is a copy, so the result itself stays as it
  // was.
  if (empty) errors.emplace_back(kNothingFound);
  return errors;
}

void AppendErrors(Rows& rows, const std::vector<std::string>& errors) {
  // The empty row is added even when there are no messages, so a file ends with it in either case.
  rows.emplace_back();
  for (const auto& e : errors) rows.push_back({e});
}

lib::vezede::Validators YearOnly() { return {{"year", {lib::vezede::NotEmpty(std::string(kEmptyField))}}}; }

// The subdivision must be one of the organisation's.
bool Offered(const std::vector<Option>& options, std::uint64_t id) {
  // False for an empty list, so an organisation without subdivisions can have none chosen.
  return std::any_of(options.begin(), options.end(), [id](const Option& o) { return o.SubdivisionID == id; });
}

// The users whose own subdivision is the chosen one (the first 999); none for no choice.
base::Result<std::vector<std::uint64_t>> SubdivisionUsers(const InsidePages& p, const lib::auth::User& user,
                                                          const std::vector<Option>& options,
                                                          std::uint64_t subdivision) {
  // Zero is answered before the membership check; otherwise a report with no subdivision chosen
  // would be refused whenever the list has no entry 0.
  if (subdivision == 0) return std::vector<std::uint64_t>();
  // The id comes from the posted form, so it is matched against the organisation's own list before
  // any users are asked for.
  if (!Offered(options, subdivision))
    return base::Fail(base::Code::kForbidden, "Подразделение не относится к организации пользователя");
  auto list = p.subdivisions->GetSubdivisionUsers(user.OrganizationID, subdivision, "", kSubdivisionUsers, 1);
  if (!list) return std::unexpected(list.error());
  std::vector<std::uint64_t> ids;
  for (const auto& u : list->Users.Items) {
    // Keeps the limit even if the answer holds more users than were asked for.
    if (ids.size() == kSubdivisionUsers) break;
    ids.push_back(u.UserID);
  }
  return ids;
}

// In March 2025 this gives Year 2025 and Monthes {3}. These values stand until a POST is parsed
// over them.
reportForm Defaults(const Today& today) {
  return reportForm{.Year = static_cast<std::uint16_t>(today.year),
                    .Monthes = {static_cast<std::int64_t>(today.month)},
                    .Date = today.Text()};
}

void Bank(diverere::Context& c, const lib::auth::User& user, const InsidePages& p) {
  const Today today = p.clock();
  reportForm form{.Quarter = {QuarterOf(today.month)}, .Year = static_cast<std::uint16_t>(today.year)};
  // The form object is bound here and filled when Posted parses the request. The lambda captures
  // it by reference and so reads the posted values, not the defaults above; form must therefore
  // outlive f.
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  // Must be set before Posted, which parses and checks the form in one go.
  f.SetValidators({{"year", {lib::vezede::NotEmpty(std::string(kEmptyField))}},
                   {"quarter", {lib::vezede::NotEmpty(std::string(kEmptyField), true)}}});
  // True means the answer has been written, either by the lambda or as the error page for an
  // unreadable form; rendering after that would answer twice.
  const bool answered = Posted(c, f, [&] {
    if (form.ToCSV) {
      // A page at a time: a year of contracts is never held whole, here or in the service.
      std::optional<diverere::tools::CsvStream> out;
      // The lambda only forwards the request for a page, which leaves EachBankRowPaged free of the
      // service client and able to run on any source of pages.
      auto sent = EachBankRowPaged(
          [&](const services::report::request::BankPage& ask) { return p.reports->BankReportPage(ask); }, form, user,
          [&](std::span<const std::string> row) -> base::Result<> {
            // The download starts with the first row and not earlier, so a failure before it can
            // still be answered with an ordinary page. After a successful run the stream always
            // exists, because the heading rows are sent even when the report has no lines.
            if (!out) out.emplace(c, "Ежеквартальный отчет в банк.csv");
            return out->Row(row);
          });
      if (!sent) {
        // Once rows have gone out, the answer can't be turned into a refusal page; the file is
        // then left cut short, without Finish.
        if (!out) render::Refusal(c, sent.error());
        return;
      }
      (void)out->Finish();
      return;
    }
    // The page needs all lines at once for its template, so here the report is fetched whole.
    auto result = p.reports->BankReportInside(user.OrganizationID, form.Quarter, form.Year);
    if (!result) return render::Refusal(c, result.error());
    render::HTML(c, kBankPage,
                 {{"summerForm", tmpl::Value::From(form)},
                  {"header", tmpl::Value::From(OnTimeView{.OnTime = Time(result->Header.OnTime)})},
                  {"reports", tmpl::Value::From(View(result->Report))},
                  {"errors", tmpl::Value::From(PageErrors(result->Errors, result->Report.empty()))},
                  {"period", tmpl::Value::From(Period(form.Quarter, form.Year))},
                  {"fields", tmpl::Value::Ref(f.Fields())}});
  });
  if (answered) return;
  // Reached on a plain visit and on a POST that failed validation. No report has run, so the
  // header, lines and period are not passed.
  render::HTML(c, kBankPage, {{"summerForm", tmpl::Value::From(form)}, {"fields", tmpl::Value::Ref(f.Fields())}});
}

void ProcedureTypes(diverere::Context& c, const lib::auth::User& user, const InsidePages& p) {
  const Today today = p.clock();
  reportForm form = Defaults(today);
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  // Loaded before the form is handled because both outcomes need it: the page offers the list, and
  // the posted choice is checked against it.
  auto options = p.subdivisions->GetElementOptions(user.OrganizationID);
  if (!options) return render::Error(c, options.error());
  f.SetValidators(YearOnly());
  const bool answered = Posted(c, f, [&] {
    // A POST may clear every month; the report then covers the current one, for example {3} in
    // March. The change is made in the form itself, so the page shows the month that was used.
    if (form.Monthes.empty()) form.Monthes = {static_cast<std::int64_t>(today.month)};
    auto users = SubdivisionUsers(p, user, *options, form.SubdivisionID);
    if (!users) return render::Error(c, users.error());
    auto result = p.reports->ProcedureTypesInside(user.OrganizationID, form.Monthes, form.Year, *users);
    if (!result) return render::Refusal(c, result.error());
    // The query is the same for the page and the file; only the shape of the answer differs.
    if (form.ToCSV) return SendCsv(c, ProcedureTypesRows(*result), "Отчет по типам процедур.csv");
    render::HTML(c, kTypesPage,
                 {{"summerForm", tmpl::Value::From(form)},
                  {"header", tmpl::Value::From(View(result->Header))},
                  {"reports", tmpl::Value::From(result->Report)},
                  {"rows", tmpl::Value::From(SectionRows(*result))},
                  {"errors", tmpl::Value::From(result->Errors)},
                  {"sd", tmpl::Value::From(*options)},
                  {"ruMonthes", RuMonthes()},
                  {"fields", tmpl::Value::Ref(f.Fields())}});
  });
  if (answered) return;
  render::HTML(c, kTypesPage,
               {{"summerForm", tmpl::Value::From(form)},
                {"sd", tmpl::Value::From(*options)},
                {"fields", tmpl::Value::Ref(f.Fields())}});
}

void PurchaseDetailed(diverere::Context& c, const lib::auth::User& user, const InsidePages& p) {
  const Today today = p.clock();
  reportForm form = Defaults(today);
  form.TemplateID = {0};
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  auto options = p.subdivisions->GetElementOptions(user.OrganizationID);
  if (!options) return render::Error(c, options.error());
  // Asked with no months and year 1, for its header alone: the form page needs the list of
  // purchase types before any report has run. It is requested on a POST too, so its failure ends
  // either kind of request.
  auto preliminary = p.reports->PurchaseDetailedInside(user.OrganizationID, {}, 1, {}, {0});
  if (!preliminary) return render::Error(c, preliminary.error());
  f.SetValidators(YearOnly());
  const bool answered = Posted(c, f, [&] {
    auto users = SubdivisionUsers(p, user, *options, form.SubdivisionID);
    if (!users) return render::Error(c, users.error());
    auto result =
        p.reports->PurchaseDetailedInside(user.OrganizationID, form.Monthes, form.Year, form.TemplateID, *users);
    if (!result) return render::Refusal(c, result.error());
    if (form.ToCSV) return SendCsv(c, PurchaseDetailedRows(*result), "Детализированный отчет о закупках.csv");
    std::vector<DetailedLine> lines;
    // The cells are laid out by the purchase types of this same result, whose header goes to the
    // page below; taking the types from the preliminary answer could shift cells against their
    // headings.
    for (const auto& row : result->Report) lines.push_back({DetailedCells(row, result->Header.PurchaseTypes.Items)});
    render::HTML(c, kDetailedPage,
                 {{"summerForm", tmpl::Value::From(form)},
                  {"header", tmpl::Value::From(View(result->Header))},
                  {"reports", tmpl::Value::From(std::move(lines))},
                  {"errors", tmpl::Value::From(PageErrors(result->Errors, result->Report.empty()))},
                  {"sd", tmpl::Value::From(*options)},
                  {"ruMonthes", RuMonthes()},
                  {"fields", tmpl::Value::Ref(f.Fields())}});
  });
  if (answered) return;
  // With no report run, the purchase types come from the preliminary header.
  render::HTML(c, kDetailedPage,
               {{"summerForm", tmpl::Value::From(form)},
                {"sd", tmpl::Value::From(*options)},
                {"header", tmpl::Value::From(View(preliminary->Header))},
                {"fields", tmpl::Value::Ref(f.Fields())}});
}

// An empty document context: no object and no user; its embedding reads no file.
tmpl::Value EmptyEmbed() {
  services::docx::C embed;
  // The collector and the environment are set although there is no document, so the context holds
  // no null pointers in these two places.
  embed.collector = std::make_shared<services::docx::Collector>();
  embed.env = std::make_shared<const services::docx::GettersEnv>(
      services::docx::GettersEnv{.max_embedded_file = 0, .max_embedded_total = 0});
  return tmpl::Value::From(std::move(embed));
}

void Deals(diverere::Context& c, const lib::auth::User& user, const InsidePages& p) {
  const Today today = p.clock();
  reportForm form = Defaults(today);
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  // Only the header of this answer is used, for the form page; the lines shown come from the
  // second call, made with the posted months and year.
  auto preliminary = p.reports->BargainSD(user.OrganizationID, {}, 1);
  if (!preliminary) return render::Error(c, preliminary.error());
  f.SetValidators(YearOnly());
  const bool answered = Posted(c, f, [&] {
    auto result = p.reports->BargainSD(user.OrganizationID, form.Monthes, form.Year);
    if (!result) return render::Refusal(c, result.error());
    // the head of the user's own organisation
    auto head = p.subdivisions->GetShef(user.OrganizationID, user.OrganizationID);
    if (!head) return render::Error(c, head.error());
    // Holds what the page and the document share. The errors are added per branch, because the
    // document prints the service's messages as they are while the page may add the "nothing
    // found" one.
    tmpl::Context data = {{"summerForm", tmpl::Value::From(form)},
                          {"header", tmpl::Value::From(View(result->Header))},
                          {"reports", tmpl::Value::From(View(result->Report))},
                          {"reportsg", tmpl::Value::From(View(result->ReportG))},
                          {"reportsd", tmpl::Value::From(View(result->ReportD))},
                          {"ruMonthes", RuMonthes()},
                          {"shef", tmpl::Value::From(*head)},
                          {"fields", tmpl::Value::Ref(f.Fields())}};
    // The same flag as on the other reports, but here it produces a .doc file from an HTML
    // template.
    if (form.ToCSV) {
      data.emplace("errors", tmpl::Value::From(result->Errors));
      data.emplace("embed", EmptyEmbed());
      // Rendered to a string first, so a template failure can still be answered with the error
      // page and not with half a file.
      auto text = render::HTMLString(c, kDealsDoc, std::move(data));
      if (!text) return render::Error(c, text.error());
      return diverere::tools::DocFile(c, *text, "сделки.doc");
    }
    data.emplace("errors", tmpl::Value::From(PageErrors(result->Errors, result->Report.empty())));
    render::HTML(c, kDealsPage, std::move(data));
  });
  if (answered) return;
  render::HTML(c, kDealsPage,
               {{"summerForm", tmpl::Value::From(form)},
                {"header", tmpl::Value::From(View(preliminary->Header))},
                {"fields", tmpl::Value::Ref(f.Fields())}});
}

// A "dd.mm.yyyy" text of the form; an empty one leaves the period open on that side.
base::Result<lib::sql::Date> FormDate(const std::string& text) {
  // Starts as the zero date, which is what an empty field returns.
  lib::sql::Date d;
  if (text.empty()) return d;
  // A text that reads as the zero date is refused as well, since the result could not be told from
  // an empty field and would silently open the period.
  if (auto ok = d.Scan(text); !ok || d.IsZero())
    return base::Fail(base::Code::kInvalid, "Дата должна быть в виде ДД.ММ.ГГГГ");
  return d;
}

void WorkTime(diverere::Context& c, const lib::auth::User& user, const InsidePages& p) {
  const Today today = p.clock();
  reportForm form{.Date = today.Text()};
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  auto preliminary = p.reports->BargainSD(user.OrganizationID, {}, 1);
  if (!preliminary) return render::Error(c, preliminary.error());
  // No validators are set for this form; the two dates are checked inside the lambda, and a bad
  // one ends the request with the error page.
  const bool answered = Posted(c, f, [&] {
    auto begin = FormDate(form.DateBegin);
    if (!begin) return render::Error(c, begin.error());
    auto end = FormDate(form.DateEnd);
    if (!end) return render::Error(c, end.error());
    auto result = p.reports->WorkTime(user.OrganizationID, *begin, *end);
    if (!result) return render::Refusal(c, result.error());
    render::HTML(c, kWorkTimePage,
                 {{"summerForm", tmpl::Value::From(form)},
                  {"header", tmpl::Value::From(View(result->Header))},
                  {"fields", tmpl::Value::Ref(f.Fields())}});
  });
  if (answered) return;
  // This page takes its header from the preliminary deals report, which has the same header type
  // as the work time report.
  render::HTML(c, kWorkTimePage,
               {{"summerForm", tmpl::Value::From(form)},
                {"header", tmpl::Value::From(View(preliminary->Header))},
                {"fields", tmpl::Value::Ref(f.Fields())}});
}

// The bank download's rows before the lines: the title, the period and the user, the column
// names and numbers.
Rows BankHead(const reportForm& form, const lib::auth::User& user) {
  // Six rows, one of them empty. The names and the numbers each have 11 entries and must stay in
  // the order of the cells that BankCells returns.
  return {
      {"Ежеквартальный отчет АО «ЖВЗ» в ПАО Сбербанк"},
      {"Наименование заказчика"},
      {Period(form.Quarter, form.Year),
       fmt::format("{} {} {}", user.UserFirstname, user.UserMiddlename, user.UserLastname), user.Phone, user.Email},
      {},
      {"Порядковый номер", "Наименование Компании", "Предмет договора",
       "Начальная (максимальная) цена договора (цена лота), включая НДС (руб.)", "Категория товара/услуги",
       "Дата заключения договора (число, месяц, год)",
       "Цена договора, включая НДС (руб.), если договор в валюте, то указывать в рублях по курсу ЦБ на дату "
       "заключения",
       "Наименование контрагента", "Закупка согласована с ЦС ПАО Сбербанк (да/нет)",
       "Закупка с применением условий договоров ПАО Сбербанка (да/нет)",
       "Экономия от закупочной процедуры, руб (НМЦ-Цена договора)"},
      {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
  };
}

// The row of the n-th line.
std::vector<std::string> BankCells(const rr::BR& line, std::uint64_t n) {
  // Goes through the page's view, so the file and the page format money, dates and yes/no alike.
  // The company name is put in second, which makes 11 cells of the view's 10 fields.
  auto l = View(line, n);
  return {std::to_string(l.N),          std::string(kCompany),
          std::move(l.ContractSubject), std::move(l.SMPLot),
          std::move(l.TRUCategory),     std::move(l.ContractDate),
          std::move(l.ContractPrice),   std::move(l.Counteragent),
          std::move(l.ApprovedByBank),  std::move(l.BankTermsRegulated),
          std::move(l.Economy)};
}

// The rows after the lines: an empty one, then a row per message.
Rows BankTail(const std::vector<std::string>& errors) {
  Rows tail;
  AppendErrors(tail, errors);
  return tail;
}

}  // namespace

// Integer division rounds the month up to its quarter: 3 gives 5 / 3 = 1, 4 gives 6 / 3 = 2, 12
// gives 14 / 3 = 4. Expects a month from 1 to 12.
std::int64_t QuarterOf(unsigned month) { return (static_cast<std::int64_t>(month) + 2) / 3; }

// Quarters {1, 2} of 2025 give "1, 2 квартал 2025". An empty list leaves nothing before the word.
std::string Period(const std::vector<std::int64_t>& quarters, std::uint16_t year) {
  return fmt::format("{} квартал {}", fmt::join(quarters, ", "), year);
}

// Sends a report already held in memory: heading, numbered lines, messages. The first failure of
// the sink stops it and is returned, so no row follows a failed one.
base::Result<> EachBankRow(const rr::BankReport& result, const reportForm& form, const lib::auth::User& user,
                           const RowSink& row) {
  for (const auto& fixed : BankHead(form, user))
    if (auto sent = row(fixed); !sent) return sent;
  std::uint64_t n = 0;
  for (const auto& line : result.Report)
    if (auto sent = row(BankCells(line, ++n)); !sent) return sent;
  for (const auto& end : BankTail(result.Errors))
    if (auto sent = row(end); !sent) return sent;
  return {};
}

base::Result<> EachBankRowPaged(const BankPages& pages, const reportForm& form, const lib::auth::User& user,
                                const RowSink& row, std::uint64_t lines) {
  services::report::request::BankPage ask{
      .Year = form.Year, .OrganizationID = user.OrganizationID, .Quarter = form.Quarter, .Lines = lines};
  // The first page is fetched before any row is sent, so if it fails the sink has not been called
  // and the caller can still choose another answer.
  auto page = pages(ask);
  if (!page) return std::unexpected(page.error());
  // A copy, since page is overwritten in the loop while every later page is compared with the
  // first one.
  const lib::sql::Date on_time = page->Header.OnTime;
  for (const auto& fixed : BankHead(form, user))
    if (auto sent = row(fixed); !sent) return sent;
  std::vector<std::string> errors;
  // Declared outside the loop so the numbering runs on: with 100 lines a page, the second page
  // starts at 101.
  std::uint64_t n = 0;
  while (true) {
    for (const auto& line : page->Report)
      if (auto sent = row(BankCells(line, ++n)); !sent) return sent;
    // Messages belong after the last line, so those of each page are kept until the end. Moving
    // them is fine because this page is about to be replaced.
    errors.insert(errors.end(), std::make_move_iterator(page->Errors.begin()),
                  std::make_move_iterator(page->Errors.end()));
    // A page shorter than asked for is the last. When the total is an exact multiple, one more,
    // empty page ends the loop: 200 lines at 100 a page take three requests. lines must be at
    // least 1, as no page is shorter than zero.
    if (page->Report.size() < lines) break;
    // Has to be read before page is reassigned; it tells the service where the next page begins.
    ask.After = page->Last;
    page = pages(ask);
    // Earlier rows have already reached the sink by now, so the caller gets the error with a
    // partly sent report.
    if (!page) return std::unexpected(page.error());
    // pages of two refreshes of the copy would miss or repeat lines
    if (page->Header.OnTime != on_time)
      return base::Fail(base::Code::kConflict, "Данные отчета обновились во время выгрузки");
  }
  for (const auto& end : BankTail(errors))
    if (auto sent = row(end); !sent) return sent;
  return {};
}

Rows BankRows(const rr::BankReport& result, const reportForm& form, const lib::auth::User& user) {
  // Collects the same rows that a download would send. The sink below always succeeds, which is
  // why the returned result can be dropped.
  Rows rows;
  (void)EachBankRow(result, form, user, [&](std::span<const std::string> cells) -> base::Result<> {
    // The span is only lent for the call, and the cells behind it are temporary, so they are
    // copied.
    rows.emplace_back(cells.begin(), cells.end());
    return {};
  });
  return rows;
}

// Builds one section row: number, label, then a total for each day of each month in header order.
// With days 9 and 10 in the header and a single entry for day 10 of that month with total 4, the
// cells after the label are "0" and "4".
std::vector<std::string> gr(const rr::Header2& header, const std::vector<rr::PrSec>& section, std::string number,
                            std::string label) {
  std::vector<std::string> row = {std::move(number), std::move(label)};
  for (std::size_t i = 0; i < header.Month.size() && i < header.Days.size(); ++i)
    for (const auto day : header.Days[i]) {
      // Stays 0 for a day without an entry. Months are compared by name, because the header has
      // names and the entries have numbers. Totals are not summed: if two entries match the same
      // day, the later one counts.
      std::uint64_t total = 0;
      for (const auto& entry : section)
        if (entry.Pday == day &&
            services::report::server::RuMonth(static_cast<long long>(entry.Pmonth)) == header.Month[i])
          total = entry.Total;
      row.push_back(std::to_string(total));
    }
  return row;
}

Rows ProcedureTypesRows(const rr::ProcedureTypesReport& result) {
  const auto& h = result.Header;
  Rows rows = {{"Отчет по типам процедур"}, {}};
  // The two leading cells here and in the day row stand over the number and label that open each
  // section row.
  std::vector<std::string> months = {"Показатель/дата", ""};
  std::vector<std::string> days = {"", ""};
  for (std::size_t i = 0; i < h.Month.size() && i < h.Days.size(); ++i) {
    months.push_back(h.Month[i]);
    const std::uint64_t length = i < h.DaysInMonth.size() ? h.DaysInMonth[i] : 0;
    // Pads the month's name with blanks so it spans its days. With 3 days listed and a length of
    // 3, k = 3 is skipped, and the name plus two blanks stand over three day cells. The columns
    // line up as long as the length lies between 1 and the number of days listed.
    for (std::size_t k = 1; k <= h.Days[i].size(); ++k)
      if (k != length) months.emplace_back();
    for (const auto d : h.Days[i]) days.push_back(std::to_string(d));
  }
  rows.push_back(std::move(months));
  rows.push_back(std::move(days));
  for (auto& row : SectionRows(result)) rows.push_back(std::move(row));
  AppendErrors(rows, result.Errors);
  return rows;
}

Rows PurchaseDetailedRows(const rr::PurchaseDetailed& result) {
  const auto& types = result.Header.PurchaseTypes.Items;
  // The headings follow the order of DetailedCells: six fixed, a pair per purchase type, the SMB
  // pair last. A column added in one place has to be added in the other.
  std::vector<std::string> head = {"Дата заказа/подачи документов в бухгалтерию",
                                   "Дата оплаты",
                                   "Дата заключения договора",
                                   "Наименование контрагента",
                                   "Предмет договора",
                                   "Отдел"};
  for (const auto& t : types) {
    head.emplace_back("шт.");
    head.push_back(t.Title);
  }
  head.emplace_back("шт.");
  head.emplace_back("СМП");
  std::vector<std::string> numbers;
  // Numbers the finished heading, so it must run after the last column is added and before head is
  // moved away; 3 types give "1" to "14".
  for (std::size_t i = 1; i <= head.size(); ++i) numbers.push_back(std::to_string(i));
  Rows rows = {{"Детализированный отчет о закупках"}, {}, std::move(head), std::move(numbers)};
  for (const auto& row : result.Report) rows.push_back(DetailedCells(row, types));
  AppendErrors(rows, result.Errors);
  return rows;
}

std::vector<diverere::Route> InsideRoutes(const middleware::deps::Deps& deps, Clock clock) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const InsidePages&);
  // One constant object for all the routes. Each closure below holds a shared pointer to it, so it
  // lives as long as any route does.
  auto pages = std::make_shared<const InsidePages>(
      InsidePages{deps.clients.reports, deps.clients.subdivisions, deps.binder, std::move(clock)});
  // Turns a handler into the two-argument form that a page route takes. The handlers are plain
  // function pointers, so a new one must have exactly the Fn signature.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) { fn(c, u, *pages); };
  };
  // The same right guards all five pages.
  const std::string right(kInsideRight);
  return {
      auth::Page(Methods::kForm, "/reports/inside/1/", right, bind(Bank)),
      auth::Page(Methods::kForm, "/reports/inside/2/", right, bind(ProcedureTypes)),
      auth::Page(Methods::kForm, "/reports/inside/3/", right, bind(PurchaseDetailed)),
      auth::Page(Methods::kForm, "/reports/inside/4/", right, bind(Deals)),
      auth::Page(Methods::kForm, "/reports/inside/5/", right, bind(WorkTime)),
  };
}

}  // namespace controller::reports
