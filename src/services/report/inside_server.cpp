// The internal reports of the reports service. Each reads only the request's organisation.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/sql/pq.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "services/report/inside.h"
#include "services/report/server/months.h"
#include "services/report/server/server.h"

namespace services::report::server {

namespace {

namespace r = response;

constexpr std::string_view kOnTime = "SELECT max(update_dt) AS on_time FROM report.checkpoints";

// A price in roubles: unchanged for the rouble (643), else times the currency's course of the
// day, 0 without one. {0} the price, {1} the currency, {2} the joined course row.
#define TOLM_ROUBLES(price, currency, course) \
  "CASE WHEN " currency " = 643 THEN " price " ELSE " price " * coalesce(" course ".course_value::numeric, 0) END"
#define TOLM_COURSE_FOUND(currency, course) "coalesce(" currency " = 643 OR " course ".course_value IS NOT NULL, false)"

// Approved contracts signed in the quarters ($1) of the year ($2), each once however often the
// copy repeats it, with their lot and the courses of the signing day. $3 the organisation.
constexpr std::string_view kBank =
    "WITH c AS (SELECT DISTINCT ON (contract_id) * FROM report.contracts WHERE organization_id = $3"
    " AND current_approval_state = 'approved' AND extract(year FROM sign_date) = $2"
    " AND extract(quarter FROM sign_date)::bigint = ANY ($1::bigint[]) ORDER BY contract_id)"
    " SELECT c.contract_object, c.tru_category, c.sign_date, c.counteragent_name, c.bank_terms_regulated,"
    " " TOLM_ROUBLES("c.price", "c.currency", "cc") " AS contract_price,"
    " " TOLM_COURSE_FOUND("c.currency", "cc") " AS found_contract_course,"
    " " TOLM_ROUBLES("l.price", "l.currency", "lc") " AS lot_smp,"
    " " TOLM_COURSE_FOUND("l.currency", "lc") " AS found_lot_course,"
    " EXISTS (SELECT 1 FROM report.approvals a WHERE a.id = c.last_approval_id AND a.organization_id = $3"
    " AND a.entity = 'ev_role' AND 8 = ANY (a.involved_objects)) AS approved_by_bank,"
    " c.currency_name AS contract_currency_name, coalesce(l.currency_name, '') AS lot_currency_name"
    " FROM c LEFT JOIN LATERAL (SELECT * FROM report.lots WHERE lot_id = c.lot_id AND organization_id = $3 LIMIT 1)"
    " l ON true"
    " LEFT JOIN currency.courses cc ON cc.currency_id = c.currency AND cc.course_date = c.sign_date"
    " LEFT JOIN currency.courses lc ON lc.currency_id = l.currency AND lc.course_date = c.sign_date"
    " ORDER BY c.sign_date, c.contract_id";

// Lots counted per day of a section's event date. $1 the months, $2 the year, $3 the users
// ("{}": all), $4 the organisation; {0} further joins, {1} conditions, {2} the event date.
constexpr std::string_view kSection =
    "SELECT count(l.lot_id) AS total, extract(day FROM {2})::bigint AS pday, extract(month FROM {2})::bigint AS pmonth"
    " FROM report.lots l LEFT JOIN report.procedures p ON p.procedure_id = l.procedure_id AND p.organization_id = $4"
    " {0} WHERE l.organization_id = $4 AND ($3::bigint[] = '{{}}' OR p.wg && $3::bigint[]) AND {1}"
    " GROUP BY 2, 3";

constexpr std::string_view kPlan = "JOIN report.gpz_items g ON g.id = l.gpz_item_id AND g.organization_id = $4";
constexpr std::string_view kPlanDocs =
    "JOIN report.gpz_items g ON g.id = l.gpz_item_id AND g.organization_id = $4"
    " JOIN report.doc_containers d ON d.entity_id = g.id AND d.entity = 'gpz_item' AND d.organization_id = $4";
// A lot whose plan position has no container still counts once.
constexpr std::string_view kPlanAnyDocs =
    "LEFT JOIN report.gpz_items g ON g.id = l.gpz_item_id AND g.organization_id = $4"
    " LEFT JOIN report.doc_containers d ON d.entity_id = g.id AND d.entity = 'gpz_item' AND d.organization_id = $4";

#define TOLM_IN_PERIOD(date) \
  "extract(month FROM " date ")::bigint = ANY ($1::bigint[]) AND extract(year FROM " date ") = $2"
#define TOLM_PLANNED                                                                                         \
  "extract(month FROM g.purchase_plan_start)::bigint = ANY ($1::bigint[])"                                   \
  " AND extract(year FROM g.purchase_plan_start) = $2 AND extract(year FROM p.eis_integration_dt) = $2 AND " \
  "extract(month FROM p.eis_integration_dt) "

struct Section {
  std::string_view joins;
  std::string_view condition;
  std::string_view event;
};

const Section kSections[9] = {
    {kPlan, TOLM_PLANNED "= extract(month FROM g.purchase_plan_start)", "p.eis_integration_dt"},
    {kPlan, TOLM_PLANNED "<> extract(month FROM g.purchase_plan_start)", "p.eis_integration_dt"},
    {"", "l.dates_changes_made AND " TOLM_IN_PERIOD("p.eis_integration_dt"), "p.eis_integration_dt"},
    {"",
     "l.state = 'state_lot_finished_not_conducted' AND extract(year FROM l.refuse_date) > 1"
     " AND " TOLM_IN_PERIOD("l.refuse_date"),
     "l.refuse_date"},
    {"", "l.state = 'state_lot_canceled' AND extract(year FROM l.cancel_date) > 1 AND " TOLM_IN_PERIOD("l.cancel_date"),
     "l.cancel_date"},
    {kPlanDocs, "NOT d.was_ever_declined AND " TOLM_IN_PERIOD("p.eis_integration_dt"), "p.eis_integration_dt"},
    {kPlanDocs, "d.was_ever_declined AND " TOLM_IN_PERIOD("p.eis_integration_dt"), "p.eis_integration_dt"},
    {kPlanAnyDocs, TOLM_IN_PERIOD("p.eis_integration_dt"), "p.eis_integration_dt"},
    {"",
     "l.state IN ('state_lot_bidding', 'state_lot_summingup', 'state_lot_comparison', 'state_lot_review',"
     " 'state_lot_review_and_comparison', 'state_lot_finished_fail_planing_contract',"
     " 'state_lot_finished_fail_no_planing_contract', 'state_lot_finished_success', 'state_lot_canceled')"
     " AND " TOLM_IN_PERIOD("p.eis_integration_dt"),
     "p.eis_integration_dt"},
};

#undef TOLM_PLANNED

// The data-as-of time and the organisation's procedure templates (not the plan ones). $1 the
// organisation.
constexpr std::string_view kDetailedHeader =
    "SELECT (SELECT max(update_dt) FROM report.checkpoints) AS on_time,"
    " (SELECT json_agg(json_build_object('i', id, 't', template_name) ORDER BY id)"
    " FROM configurator.procedure_templates WHERE organization_id = $1 AND meta_info ->> 'is_gpz' = 'false') AS pts";

// Approved contracts signed in the months ($1) of the year ($2) with the subdivisions of their
// work group; $3 the users ("{}": all), $4 the templates ("{}": all), $5 the organisation.
constexpr std::string_view kDetailed =
    "WITH c AS (SELECT DISTINCT ON (contract_id) * FROM report.contracts WHERE organization_id = $5"
    " AND current_approval_state = 'approved' AND extract(year FROM sign_date) = $2"
    " AND extract(month FROM sign_date)::bigint = ANY ($1::bigint[]) ORDER BY contract_id)"
    " SELECT c.contract_object, c.accountant_date, c.sign_date, c.counteragent_name, c.payment_date,"
    " p.template_id, l.purchase_from_msp_2 AS purchase_from_msp, c.price,"
    " coalesce((SELECT string_agg(DISTINCT s.subdivision_name, ', ') FROM passport.users u"
    " JOIN subdivisions.subdivisions s ON s.subdivision_id = u.subdivision_id"
    " WHERE u.user_id = ANY (c.wg) AND u.organization_id = $5), '') AS subdivision_name"
    " FROM c LEFT JOIN report.procedures p ON p.procedure_id = c.procedure_id AND p.organization_id = $5"
    " LEFT JOIN LATERAL (SELECT * FROM report.lots WHERE lot_id = c.lot_id AND organization_id = $5 LIMIT 1)"
    " l ON true"
    " WHERE ($3::bigint[] = '{}' OR p.wg && $3::bigint[]) AND ($4::bigint[] = '{}' OR p.template_id = ANY "
    "($4::bigint[]))"
    " ORDER BY c.sign_date, c.contract_id";

#define TOLM_TODAY "date_trunc('day', current_timestamp)::date"

// Lots of procedures not confirmed by the board above 2,000,000 roubles today. $1 the organisation.
constexpr std::string_view kDealLots =
    "SELECT p.proc_number, p.procedure_type_name, l.tender_object, l.price, l.currency_name, l.lot_number,"
    " coalesce(g.contract_end_date, date '0001-01-01') AS contract_date,"
    " (SELECT count(*) FROM report.lots n WHERE n.procedure_id = p.procedure_id AND n.organization_id = $1)"
    " AS numlots,"
    // the procedure's and the lot's containers looked up apart, each through the entity index
    " (SELECT json_agg(DISTINCT jsonb_build_object('title', d.title, 'entity', d.entity, 'files',"
    " coalesce(d.files, '[]'::jsonb))) FROM (SELECT * FROM report.doc_containers WHERE organization_id = $1"
    " AND current_approval_state = 'approved' AND entity = 'procedure' AND entity_id = p.procedure_id"
    " AND type_id IN (5, 21, 42, 64, 50, 27, 34) UNION ALL SELECT * FROM report.doc_containers"
    " WHERE organization_id = $1 AND current_approval_state = 'approved' AND entity = 'procedure_lot'"
    " AND entity_id = l.lot_id AND type_id IN (37, 45, 8, 30, 66, 24)) d) AS dcc"
    " FROM report.procedures p LEFT JOIN report.lots l ON l.procedure_id = p.procedure_id AND l.organization_id = $1"
    " LEFT JOIN report.gpz_items g ON g.id = l.gpz_item_id AND g.organization_id = $1"
    " LEFT JOIN currency.courses k ON k.currency_id = l.currency AND k.course_date = " TOLM_TODAY
    " WHERE p.organization_id = $1 AND NOT p.is_sd_confirmed AND " TOLM_ROUBLES("l.price", "l.currency", "k")
    " > 2000000 AND g.state <> 'state_irrelevant'"
    " ORDER BY p.procedure_id, l.lot_id";

// Demand items without references, above 2,000,000 roubles today, with their files.
constexpr std::string_view kDealDemands =
    "SELECT coalesce(d.item_number, '') AS proc_number, '' AS procedure_type_name, '' AS lot_number,"
    " d.tender_object, d.price, d.currency_name, date '0001-01-01' AS contract_date, 1 AS numlots,"
    " json_build_array(json_build_object('title', '', 'entity', 'demand_item', 'files', coalesce((SELECT"
    " json_agg(json_build_object('i', f.file_id, 'fn', coalesce(f.file_name, ''), 'sa', coalesce(f.server_address,"
    " ''), 'fm', '', 'fc', '', 'm5', '', 'fp', '', 'ac', '', 'fs', 0, 'c', 0, 'user_meta', '{}'::json)"
    " ORDER BY f.file_id) FROM report.files f WHERE f.object_name = 'demand' AND f.object_value = d.demand_item_id"
    " AND f.organization_id = $1), '[]'::json))) AS dcc"
    " FROM report.demand_items d"
    " LEFT JOIN currency.courses k ON k.currency_id = d.currency AND k.course_date = " TOLM_TODAY
    " WHERE d.organization_id = $1 AND NOT EXISTS (SELECT 1 FROM report.refs r WHERE r.left_type = 'demand_item'"
    " AND r.left_id = d.demand_item_id) AND d.current_approval_state = 'approved'"
    " AND d.state_alias <> 'state_not_actual' AND NOT d.is_sd_confirmed"
    " AND " TOLM_ROUBLES("d.price", "d.currency", "k") " > 2000000"
    " ORDER BY d.item_number";

// Plan positions not yet in a procedure, above 2,000,000 roubles today.
constexpr std::string_view kDealPlans =
    "SELECT coalesce(d.gpz_name, '') || '/' || coalesce(d.number::text, '') AS proc_number,"
    " d.plan_type_name AS procedure_type_name, '' AS lot_number, d.tender_object, d.price, d.currency_name,"
    " coalesce(d.contract_end_date, date '0001-01-01') AS contract_date, 1 AS numlots,"
    " json_build_array(json_build_object('title', '', 'entity', 'gpz_item', 'files', '[]'::json)) AS dcc"
    " FROM report.gpz_items d"
    " LEFT JOIN currency.courses k ON k.currency_id = d.currency AND k.course_date = " TOLM_TODAY
    " WHERE d.organization_id = $1 AND NOT EXISTS (SELECT 1 FROM report.refs r WHERE r.left_type = 'gpz_item'"
    " AND r.left_id = d.id AND r.right_type = 'procedure.lot') AND d.state <> 'state_irrelevant'"
    " AND NOT d.is_sd_confirmed AND " TOLM_ROUBLES("d.price", "d.currency", "k") " > 2000000"
    " ORDER BY d.gpz_name, d.number";

#undef TOLM_TODAY
#undef TOLM_IN_PERIOD
#undef TOLM_ROUBLES
#undef TOLM_COURSE_FOUND

std::unexpected<base::Error> SqlFail(const base::Error& e) { return std::unexpected(lib::sql::Error(e)); }

base::Result<lib::sql::Date> OnTime(const db::Row& row) {
  const auto v = row["on_time"];
  if (!v) return base::Fail("sql: Scan error on column \"on_time\": unsupported Scan, storing NULL into time");
  lib::sql::Date at;
  if (auto ok = at.ScanTime(v); !ok) return std::unexpected(ok.error());
  return at;
}

// The header statement on the passport pool.
base::Result<lib::sql::Date> ReadOnTime(db::Pool pool) {
  auto row = lib::sql::One(pool.Exec(kOnTime));
  if (!row) return SqlFail(row.error());
  auto at = OnTime(*row);
  if (!at) return SqlFail(at.error());
  return at;
}

base::Result<std::uint64_t> Unsigned(const db::Row& row, std::string_view column) {
  const auto v = row[column];
  if (!v) return std::uint64_t{0};
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size())
    return base::Fail(fmt::format("converting {} \"{}\" to a number", column, *v));
  return n;
}

// A sum column; NULL is 0.
base::Result<helper::Decimal> Amount(const db::Row& row, std::string_view column) {
  const auto v = row[column];
  if (!v) return helper::Decimal();
  return helper::Decimal::ParseRounded(*v);
}

// Months 1 to 12 (quarters 1 to 4): anything else is refused, never dropped or wrapped.
base::Result<> InRange(const std::vector<std::int64_t>& numbers, std::int64_t last, std::string_view what) {
  for (const auto n : numbers)
    if (n < 1 || n > last) return base::Fail(base::Code::kInvalid, fmt::format("Неверный {}: {}", what, n));
  return {};
}

bool Flag(const db::Row& row, std::string_view column) { return row[column].value_or("f") == "t"; }

base::Result<r::BR> ReadBank(const db::Row& row) {
  r::BR line;
  line.ContractSubject = row.Text("contract_object");
  line.TRUCategory = row.Text("tru_category");
  line.Counteragent = row.Text("counteragent_name");
  line.BankTermsRegulated = Flag(row, "bank_terms_regulated");
  line.ApprovedByBank = Flag(row, "approved_by_bank");
  line.ContractCourseExists = Flag(row, "found_contract_course");
  line.LotCourseExists = Flag(row, "found_lot_course");
  line.ContractCurrencyName = row.Text("contract_currency_name");
  line.LotCurrencyName = row.Text("lot_currency_name");
  if (auto ok = line.ContractDate.ScanTime(row["sign_date"]); !ok) return std::unexpected(ok.error());
  auto contract = Amount(row, "contract_price");
  if (!contract) return std::unexpected(contract.error());
  auto lot = Amount(row, "lot_smp");
  if (!lot) return std::unexpected(lot.error());
  line.ContractPrice = *contract;
  line.SMPLot = line.LotCourseExists ? *lot : helper::Decimal();
  auto economy = line.SMPLot.Minus(line.ContractPrice);
  if (!economy) return std::unexpected(economy.error());
  line.Economy = *economy;
  return line;
}

base::Result<r::BSD> ReadDeal(const db::Row& row) {
  r::BSD line;
  line.ProcNumber = row.Text("proc_number");
  line.ProcType = row.Text("procedure_type_name");
  line.ContractSubject = row.Text("tender_object");
  line.CurrencyName = row.Text("currency_name");
  line.LotNumber = row.Text("lot_number");
  if (auto ok = line.ContractDate.ScanTime(row["contract_date"]); !ok) return std::unexpected(ok.error());
  auto price = Amount(row, "price");
  if (!price) return std::unexpected(price.error());
  line.Price = *price;
  auto lots = Unsigned(row, "numlots");
  if (!lots) return std::unexpected(lots.error());
  line.Colspan = *lots;
  if (auto ok = line.DocContainers.Scan(row["dcc"]); !ok) return std::unexpected(ok.error());
  return line;
}

// The answer's text: the header, then each list as its cursor hands the rows over.
class Answer {
 public:
  template <class Header>
  explicit Answer(const Header& header) : w_(text_) {
    w_.BeginObject();
    w_.Key("h");
    record::Encode(w_, header);
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // The list under `key`, a line per row read by `read`; `each` may change a line before it
  // is written.
  template <class Read, class Each>
  base::Result<> List(std::string_view key, db::Pool pool, std::string_view sql, const db::Params& params, Read&& read,
                      Each&& each) {
    w_.Key(key);
    w_.BeginArray();
    auto walked = EachRow(std::move(pool), sql, params, [&](const db::Row& row) -> base::Result<> {
      auto line = read(row);
      if (!line) return std::unexpected(line.error());
      if (auto kept = each(*line); !kept) return kept;
      record::Encode(w_, *line);
      return {};
    });
    if (!walked) return SqlFail(walked.error());
    w_.EndArray();
    return {};
  }

  template <class R>
  base::Result<Encoded<R>> Finish(const std::vector<std::string>& errors) && {
    w_.Key("e");
    record::Encode(w_, errors);
    w_.EndObject();
    if (w_.Failed()) return base::Fail("json: unsupported value: NaN or Inf");
    return Encoded<R>{std::move(text_)};
  }

 private:
  std::string text_;
  json::Writer w_;
};

base::Result<r::PDR> ReadDetailed(const db::Row& row) {
  r::PDR line;
  line.AccountantDate = row.Text("accountant_date");
  line.PaymentDate = row.Text("payment_date");
  line.Counteragent = row.Text("counteragent_name");
  line.ContractSubject = row.Text("contract_object");
  line.SubdivisionName = row.Text("subdivision_name");
  line.IsSMB = Flag(row, "purchase_from_msp");
  if (auto ok = line.ContractDate.ScanTime(row["sign_date"]); !ok) return std::unexpected(ok.error());
  auto tmpl = Unsigned(row, "template_id");
  if (!tmpl) return std::unexpected(tmpl.error());
  line.TemplateID = *tmpl;
  auto price = Amount(row, "price");
  if (!price) return std::unexpected(price.error());
  line.Price = *price;
  return line;
}

}  // namespace

base::Result<Encoded<r::BankReport>> Server::BankReport(const request::CommonReport& p) const {
  if (auto ok = InRange(p.Quarter, 4, "квартал"); !ok) return std::unexpected(ok.error());
  r::Header header;
  auto on_time = ReadOnTime(Passport());
  if (!on_time) return std::unexpected(on_time.error());
  header.OnTime = *on_time;

  Answer answer(header);
  std::vector<std::string> errors;
  auto listed =
      answer.List("r", Postgres(), kBank, db::Args(ArrayText(p.Quarter), p.Year, p.OrganizationID), ReadBank,
                  [&](const r::BR& line) -> base::Result<> {
                    if (!line.LotCourseExists)
                      errors.push_back(fmt::format("Не удалось найти данные о курсе валюты {} на {} для договора {}",
                                                   line.LotCurrencyName, line.ContractDate.Format("02.01.2006"),
                                                   line.ContractSubject));
                    return {};
                  });
  if (!listed) return std::unexpected(listed.error());
  return std::move(answer).Finish<r::BankReport>(errors);
}

base::Result<r::ProcedureTypesReport> Server::ProcedureTypesReport(const request::CommonReport& p) const {
  if (auto ok = InRange(p.Month, 12, "месяц"); !ok) return std::unexpected(ok.error());
  r::ProcedureTypesReport out;
  auto on_time = ReadOnTime(Passport());
  out.Header.Year = p.Year;
  for (const auto month : p.Month) {
    out.Header.Month.emplace_back(RuMonth(month));
    using namespace std::chrono;
    const year_month_day_last last{year(p.Year) / std::chrono::month(static_cast<unsigned>(month)) / std::chrono::last};
    const auto days = static_cast<std::uint64_t>(static_cast<unsigned>(last.day()));
    out.Header.DaysInMonth.push_back(days);
    std::vector<std::uint64_t> list(days);
    for (std::uint64_t d = 0; d < days; ++d) list[d] = d + 1;
    out.Header.Days.push_back(std::move(list));
  }
  if (!on_time) return std::unexpected(on_time.error());
  out.Header.OnTime = *on_time;

  auto pool = Postgres();
  const auto args = db::Args(ArrayText(p.Month), p.Year, ArrayText(p.Users), p.OrganizationID);
  std::vector<r::PrSec>* sections[9] = {&out.Report.Sec1, &out.Report.Sec2, &out.Report.Sec3,
                                        &out.Report.Sec4, &out.Report.Sec5, &out.Report.Sec6,
                                        &out.Report.Sec7, &out.Report.Sec8, &out.Report.Sec9};
  for (std::size_t i = 0; i < 9; ++i) {
    const auto& s = kSections[i];
    auto read = EachRow(pool, fmt::format(fmt::runtime(kSection), s.joins, s.condition, s.event), args,
                        [&](const db::Row& row) -> base::Result<> {
                          r::PrSec entry;
                          for (auto [column, field] :
                               {std::pair{"total", &entry.Total}, {"pday", &entry.Pday}, {"pmonth", &entry.Pmonth}}) {
                            auto n = Unsigned(row, column);
                            if (!n) return std::unexpected(n.error());
                            *field = *n;
                          }
                          sections[i]->push_back(entry);
                          return {};
                        });
    if (!read) return SqlFail(read.error());
  }
  return out;
}

base::Result<Encoded<r::PurchaseDetailed>> Server::PurchaseDetailedInside(const request::CommonReport& p) const {
  if (auto ok = InRange(p.Month, 12, "месяц"); !ok) return std::unexpected(ok.error());
  r::Header3 header;
  auto passport = Passport();
  auto head = lib::sql::One(passport.Exec(kDetailedHeader, db::Args(p.OrganizationID)));
  if (!head) return SqlFail(head.error());
  auto on_time = OnTime(*head);
  if (!on_time) return SqlFail(on_time.error());
  header.OnTime = *on_time;
  if (auto read = header.PurchaseTypes.Scan((*head)["pts"]); !read) return SqlFail(read.error());

  Answer answer(header);
  auto listed =
      answer.List("r", Postgres(), kDetailed,
                  db::Args(ArrayText(p.Month), p.Year, ArrayText(p.Users), ArrayText(p.Ptmpl), p.OrganizationID),
                  ReadDetailed, [](const r::PDR&) -> base::Result<> { return {}; });
  if (!listed) return std::unexpected(listed.error());
  return std::move(answer).Finish<r::PurchaseDetailed>({});
}

base::Result<Encoded<r::BargainSD>> Server::BargainSD(const request::CommonReport& p) const {
  r::Header4 header;
  auto on_time = ReadOnTime(Passport());
  if (!on_time) return std::unexpected(on_time.error());
  header.OnTime = *on_time;
  header.ReportTime =
      lib::sql::Date(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));

  Answer answer(header);
  const auto args = db::Args(p.OrganizationID);
  auto currency = [](r::BSD& line) -> base::Result<> {
    line.CurrencyName = r::CurrencyCode(line.CurrencyName);
    return {};
  };
  if (auto lots = answer.List("r", Postgres(), kDealLots, args, ReadDeal, currency); !lots)
    return std::unexpected(lots.error());
  if (auto demands = answer.List("d", Postgres(), kDealDemands, args, ReadDeal, currency); !demands)
    return std::unexpected(demands.error());
  auto plans = answer.List("g", Postgres(), kDealPlans, args, ReadDeal, [&](r::BSD& line) -> base::Result<> {
    line.ProcType = r::CutLabel(line.ProcType);
    return currency(line);
  });
  if (!plans) return std::unexpected(plans.error());
  return std::move(answer).Finish<r::BargainSD>({});
}

}  // namespace services::report::server
