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
// copy repeats it (its copies share the signing day), in the order of the signing day and the
// contract, with their lot and the courses of the signing day. $3 the organisation. {0} further
// conditions on the contracts, {1} what follows their order. The courses are looked up per line,
// and only off the rouble: the quarter condition leaves the planner no count of the lines, and a
// join it picked for two lines read the whole course table for each.
constexpr std::string_view kBankLines =
    "WITH c AS (SELECT DISTINCT ON (sign_date, contract_id) contract_id, contract_object, tru_category, sign_date,"
    " counteragent_name, bank_terms_regulated, price, currency, currency_name, lot_id, last_approval_id"
    " FROM report.contracts WHERE organization_id = $3 AND sign_date >= make_date($2::int, 1, 1)"
    " AND sign_date < make_date($2::int + 1, 1, 1) AND extract(quarter FROM sign_date)::bigint = ANY ($1::bigint[])"
    " AND current_approval_state = 'approved' {0} ORDER BY sign_date, contract_id {1})"
    " SELECT c.contract_id, c.contract_object, c.tru_category, c.sign_date, c.counteragent_name,"
    " c.bank_terms_regulated,"
    " " TOLM_ROUBLES("c.price", "c.currency", "cc") " AS contract_price,"
    " " TOLM_COURSE_FOUND("c.currency", "cc") " AS found_contract_course,"
    " " TOLM_ROUBLES("l.price", "l.currency", "lc") " AS lot_smp,"
    " " TOLM_COURSE_FOUND("l.currency", "lc") " AS found_lot_course,"
    " EXISTS (SELECT 1 FROM report.approvals a WHERE a.id = c.last_approval_id AND a.organization_id = $3"
    " AND a.entity = 'ev_role' AND 8 = ANY (a.involved_objects)) AS approved_by_bank,"
    " c.currency_name AS contract_currency_name, coalesce(l.currency_name, '') AS lot_currency_name"
    " FROM c LEFT JOIN LATERAL (SELECT currency, price, currency_name FROM report.lots WHERE lot_id = c.lot_id"
    " AND organization_id = $3 LIMIT 1) l ON true"
    " LEFT JOIN LATERAL (SELECT course_value FROM currency.courses WHERE c.currency <> 643"
    " AND currency_id = c.currency AND course_date = c.sign_date LIMIT 1) cc ON true"
    " LEFT JOIN LATERAL (SELECT course_value FROM currency.courses WHERE l.currency <> 643"
    " AND currency_id = l.currency AND course_date = c.sign_date LIMIT 1) lc ON true"
    " ORDER BY c.sign_date, c.contract_id";

// A page of them: at most $6 lines after the line of the day $4 (NULL: from the first) and the
// contract $5, each page found through the contracts' index of the signing day.
constexpr std::string_view kBankPageAfter =
    "AND (sign_date, contract_id) > (coalesce($4::date, '-infinity'::date), $5::bigint)";
constexpr std::string_view kBankPageLimit = "LIMIT $6";

// The nine sections of the procedure-types report in one pass over the lots: each section's
// lots counted per day of its event date, as (section, total, pday, pmonth). $1 the months, $2
// the year, $3 the users ("{}": all), $4 the organisation. A lot counts as often as the
// section's joins repeat it: once per plan position row (sections 1 and 2), once per container
// of those positions (6 and 7), and so in 8 too, where a position without containers and a lot
// without a position count once. Plan positions and their containers are summed per position
// id first, so that a repeated position repeats no other section's lots. The lots are grouped
// by the day itself and the period is tested once per day, not per lot.
constexpr std::string_view kProcedureTypes =
    "WITH g AS (SELECT g.id, count(*) FILTER (WHERE g.planned) AS planned,"
    " array_agg(g.month) FILTER (WHERE g.planned) AS months, sum(coalesce(d.kept, 0)) AS kept,"
    " sum(coalesce(d.declined, 0)) AS declined, sum(coalesce(d.kept + d.declined, 1)) AS listed"
    " FROM (SELECT id, extract(month FROM purchase_plan_start) AS month,"
    " extract(month FROM purchase_plan_start)::bigint = ANY ($1::bigint[])"
    " AND extract(year FROM purchase_plan_start) = $2 AS planned FROM report.gpz_items WHERE organization_id = $4) g"
    " LEFT JOIN (SELECT entity_id, count(*) FILTER (WHERE NOT was_ever_declined) AS kept,"
    " count(*) FILTER (WHERE was_ever_declined) AS declined FROM report.doc_containers"
    " WHERE entity = 'gpz_item' AND organization_id = $4 GROUP BY entity_id) d ON d.entity_id = g.id"
    " GROUP BY g.id),"
    // each lot with its procedure's publication day; of its positions planned in the period,
    // those planned for the month of publication in the year are on time, the others late
    " r AS (SELECT l.dates_changes_made, l.state, l.refuse_date, l.cancel_date,"
    " p.eis_integration_dt::date AS published, p.eis_integration_dt >= make_date($2::int, 1, 1)"
    " AND p.eis_integration_dt < make_date($2::int + 1, 1, 1) AS in_year, g.id IS NOT NULL AS with_plan,"
    " g.planned, g.months, g.kept, g.declined, g.listed"
    " FROM report.lots l LEFT JOIN report.procedures p ON p.procedure_id = l.procedure_id AND p.organization_id = $4"
    " LEFT JOIN g ON g.id = l.gpz_item_id"
    " WHERE l.organization_id = $4 AND ($3::bigint[] = '{}' OR p.wg && $3::bigint[])),"
    " s AS (SELECT *, CASE WHEN NOT in_year OR planned IS NULL OR planned = 0 THEN 0"
    " ELSE (SELECT count(*) FROM unnest(months) m WHERE m = extract(month FROM published)) END AS on_time FROM r),"
    " a AS (SELECT grouping(published) = 0 AS by_published, grouping(refuse_date) = 0 AS by_refuse,"
    " coalesce(published, refuse_date, cancel_date) AS day,"
    " sum(on_time) FILTER (WHERE in_year) AS t1, sum(planned - on_time) FILTER (WHERE in_year) AS t2,"
    " count(*) FILTER (WHERE dates_changes_made) AS t3,"
    " count(*) FILTER (WHERE state = 'state_lot_finished_not_conducted') AS t4,"
    " count(*) FILTER (WHERE state = 'state_lot_canceled') AS t5,"
    " sum(kept) AS t6, sum(declined) AS t7, sum(CASE WHEN with_plan THEN listed ELSE 1 END) AS t8,"
    " count(*) FILTER (WHERE state IN ('state_lot_bidding', 'state_lot_summingup', 'state_lot_comparison',"
    " 'state_lot_review', 'state_lot_review_and_comparison', 'state_lot_finished_fail_planing_contract',"
    " 'state_lot_finished_fail_no_planing_contract', 'state_lot_finished_success', 'state_lot_canceled')) AS t9"
    " FROM s GROUP BY GROUPING SETS ((published), (refuse_date), (cancel_date))),"
    " c AS (SELECT *, extract(day FROM day)::bigint AS pday, extract(month FROM day)::bigint AS pmonth,"
    " extract(year FROM day) > 1 AS dated, extract(month FROM day)::bigint = ANY ($1::bigint[])"
    " AND extract(year FROM day) = $2 AS in_period FROM a WHERE day IS NOT NULL)"
    " SELECT v.section, v.total::bigint AS total, c.pday, c.pmonth FROM c CROSS JOIN LATERAL (VALUES"
    " (1, CASE WHEN by_published THEN t1 END), (2, CASE WHEN by_published THEN t2 END),"
    " (3, CASE WHEN by_published AND in_period THEN t3 END),"
    " (4, CASE WHEN by_refuse AND in_period AND dated THEN t4 END),"
    " (5, CASE WHEN NOT by_published AND NOT by_refuse AND in_period AND dated THEN t5 END),"
    " (6, CASE WHEN by_published AND in_period THEN t6 END), (7, CASE WHEN by_published AND in_period THEN t7 END),"
    " (8, CASE WHEN by_published AND in_period THEN t8 END), (9, CASE WHEN by_published AND in_period THEN t9 END))"
    " v(section, total) WHERE v.total > 0 ORDER BY 1, 4, 3";

// The data-as-of time and the organisation's procedure templates, not the plan ones: a template
// without the flag (as the type pages store it) is no plan template. No template is the empty
// list, so that a NULL stays a fault. $1 the organisation.
constexpr std::string_view kDetailedHeader =
    "SELECT (SELECT max(update_dt) FROM report.checkpoints) AS on_time,"
    " (SELECT coalesce(json_agg(json_build_object('i', id, 't', template_name) ORDER BY id), '[]')"
    " FROM configurator.procedure_templates WHERE organization_id = $1"
    " AND coalesce(meta_info ->> 'is_gpz', 'false') <> 'true') AS pts";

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

// The bank report's header, its quarters checked first.
base::Result<r::Header> BankHeader(const std::vector<std::int64_t>& quarters, db::Pool passport) {
  if (auto ok = InRange(quarters, 4, "квартал"); !ok) return std::unexpected(ok.error());
  r::Header header;
  auto on_time = ReadOnTime(std::move(passport));
  if (!on_time) return std::unexpected(on_time.error());
  header.OnTime = *on_time;
  return header;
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

// A line whose lot price found no course is kept, with its message among the errors.
base::Result<> NoteCourse(const r::BR& line, std::vector<std::string>& errors) {
  if (!line.LotCourseExists)
    errors.push_back(fmt::format("Не удалось найти данные о курсе валюты {} на {} для договора {}",
                                 line.LotCurrencyName, line.ContractDate.Format("02.01.2006"), line.ContractSubject));
  return {};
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

  // One more member of the answer, before its errors.
  template <class V>
  void Field(std::string_view key, const V& value) {
    w_.Key(key);
    record::Encode(w_, value);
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
  auto header = BankHeader(p.Quarter, Passport());
  if (!header) return std::unexpected(header.error());
  Answer answer(*header);
  std::vector<std::string> errors;
  auto listed = answer.List("r", Postgres(), fmt::format(fmt::runtime(kBankLines), "", ""),
                            db::Args(ArrayText(p.Quarter), p.Year, p.OrganizationID), ReadBank,
                            [&](const r::BR& line) { return NoteCourse(line, errors); });
  if (!listed) return std::unexpected(listed.error());
  return std::move(answer).Finish<r::BankReport>(errors);
}

base::Result<Encoded<r::BankPage>> Server::BankPage(const request::BankPage& p) const {
  auto header = BankHeader(p.Quarter, Passport());
  if (!header) return std::unexpected(header.error());
  Answer answer(*header);
  std::vector<std::string> errors;
  request::BankKey last;
  const auto after = p.After.Day.IsZero() ? std::optional<std::string>() : p.After.Day.Format("2006-01-02");
  auto listed = answer.List(
      "r", Postgres(), fmt::format(fmt::runtime(kBankLines), kBankPageAfter, kBankPageLimit),
      db::Args(ArrayText(p.Quarter), p.Year, p.OrganizationID, after, p.After.ContractID, p.Lines),
      [&](const db::Row& row) -> base::Result<r::BR> {
        auto id = Unsigned(row, "contract_id");
        if (!id) return std::unexpected(id.error());
        auto line = ReadBank(row);
        if (!line) return line;
        last = {.Day = line->ContractDate, .ContractID = *id};
        return line;
      },
      [&](const r::BR& line) { return NoteCourse(line, errors); });
  if (!listed) return std::unexpected(listed.error());
  answer.Field("k", last);
  return std::move(answer).Finish<r::BankPage>(errors);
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

  std::vector<r::PrSec>* sections[9] = {&out.Report.Sec1, &out.Report.Sec2, &out.Report.Sec3,
                                        &out.Report.Sec4, &out.Report.Sec5, &out.Report.Sec6,
                                        &out.Report.Sec7, &out.Report.Sec8, &out.Report.Sec9};
  auto read =
      EachRow(Postgres(), kProcedureTypes, db::Args(ArrayText(p.Month), p.Year, ArrayText(p.Users), p.OrganizationID),
              [&](const db::Row& row) -> base::Result<> {
                auto section = Unsigned(row, "section");
                if (!section) return std::unexpected(section.error());
                if (*section < 1 || *section > 9) return base::Fail(fmt::format("no section {}", *section));
                r::PrSec entry;
                for (auto [column, field] :
                     {std::pair{"total", &entry.Total}, {"pday", &entry.Pday}, {"pmonth", &entry.Pmonth}}) {
                  auto n = Unsigned(row, column);
                  if (!n) return std::unexpected(n.error());
                  *field = *n;
                }
                sections[*section - 1]->push_back(entry);
                return {};
              });
  if (!read) return SqlFail(read.error());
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
