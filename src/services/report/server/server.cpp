#include "services/report/server/server.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/sql/pq.h"
#include "services/serve.h"

namespace services::report::server {

namespace {

namespace r = response;

// The organiser's unit, its codes and the data-as-of time; the phone is the organisation's
// first. $1 the organisation, $2 the organiser.
constexpr std::string_view kSummaryHeader =
    "SELECT S.subdivision_name AS organizer_name, coalesce(C.code_inn, '') AS inn, coalesce(C.code_kpp, '') AS kpp,"
    " coalesce('(' || P.code || ') ' || P.number, '') AS phone, S.email AS email,"
    " (SELECT max(update_dt) FROM report.checkpoints) AS on_time"
    " FROM subdivisions.subdivisions S"
    " LEFT JOIN passport.codes C ON C.organization_id = S.organization_id"
    " LEFT JOIN LATERAL (SELECT code, number FROM passport.phones WHERE organization_id = S.organization_id"
    " AND NOT is_deleted ORDER BY is_primary DESC, phone_id LIMIT 1) P ON true"
    " WHERE S.organization_id = $1 AND C.subdivision_id = $2 AND S.subdivision_id = $2 LIMIT 1";

// The same with the full name, the juridical address and the legal form.
constexpr std::string_view kAnnualHeader =
    "SELECT S.subdivision_name AS organizer_name, S.subdivision_full_name AS organizer_full_name,"
    " coalesce(C.code_inn, '') AS inn, coalesce(C.code_kpp, '') AS kpp,"
    " coalesce('(' || P.code || ') ' || P.number, '') AS phone, S.email AS email,"
    " (SELECT max(update_dt) FROM report.checkpoints) AS on_time,"
    " A.postal_code || ', г. ' || A.city || ', ' || A.street || ' ' || A.house AS address,"
    " S.legal_form_id AS legal_form_id"
    " FROM subdivisions.subdivisions S"
    " LEFT JOIN passport.codes C ON C.organization_id = S.organization_id"
    " LEFT JOIN LATERAL (SELECT code, number FROM passport.phones WHERE organization_id = S.organization_id"
    " AND NOT is_deleted ORDER BY is_primary DESC, phone_id LIMIT 1) P ON true"
    " LEFT JOIN passport.addresses A ON A.organization_id = S.organization_id"
    " WHERE S.organization_id = $1 AND C.subdivision_id = $2 AND S.subdivision_id = $2"
    " AND A.subdivision_id = $2 AND A.type = 'juridical_address' LIMIT 1";

// The counted contracts of the year, each once however often the copy repeats it, and their
// lots' flags, each lot once; each worked out once, however many lines read them. $1 the
// organiser, $2 the year, $3 the organisation.
constexpr std::string_view kCounted =
    "WITH counted AS MATERIALIZED (SELECT DISTINCT ON (C.contract_id) C.contract_id, C.price, C.lot_id,"
    " C.types_of_contracts_1352 AS type, C.contract_concluded_with_msp AS with_msp,"
    " C.subcontractors_with_msp_quantity AS sub_quantity, C.subcontractors_with_msp_price AS sub_price,"
    " P.is_government_secret, P.no_oos"
    " FROM report.contracts C JOIN report.procedures P ON P.procedure_id = C.procedure_id"
    " WHERE P.regulation_on_purchases = 'fz223' AND C.regulation_on_purchases = 'fz223' AND P.organizer_id = $1"
    " AND C.year = $2 AND C.organization_id = $3 AND P.organization_id = $3 {}"
    " ORDER BY C.contract_id),"
    " lots AS MATERIALIZED (SELECT lot_id, bool_or(purchase_from_single_supplier) AS single,"
    " bool_or(purchase_from_msp_2) AS msp2, bool_or(subcontractors_which_msp) AS sub"
    " FROM report.lots WHERE organization_id = $3 GROUP BY lot_id) ";

// Signed in one of the months ($4).
constexpr std::string_view kInMonths = "AND extract(month FROM C.sign_date)::bigint = ANY ($4::bigint[])";
// In a state past the drafts.
constexpr std::string_view kAnnual =
    "AND coalesce(C.state_alias, '') <> ''"
    " AND C.state_alias NOT IN ('state_initial', 'state_contract_initial', 'state_contract_not_actual')";

constexpr std::string_view kSummaryLines =
    "SELECT K.name, count(X.contract_id) AS count, coalesce(sum(X.price), 0) AS total_price"
    " FROM (VALUES (1, 'common'), (2, 'purchase_from_single_supplier'), (3, 'is_government_secret'),"
    " (4, 'purchase_from_msp')) K (pos, name)"
    " LEFT JOIN LATERAL (SELECT C.contract_id, C.price FROM counted C LEFT JOIN lots L ON L.lot_id = C.lot_id"
    " WHERE K.pos = 1 OR (K.pos = 2 AND L.single) OR (K.pos = 3 AND (C.is_government_secret OR C.no_oos))"
    " OR (K.pos = 4 AND L.msp2)) X ON true"
    " GROUP BY K.pos, K.name ORDER BY K.pos";

// The designated type or none.
#define TOLM_DESIGNATED_OR_NONE                                          \
  "(C.type IS NULL OR C.type = '{00000000-0000-0000-0000-000000000000}'" \
  " OR C.type = '{000f424e-0000-0053-450a-0154c4ecc048}')"
#define TOLM_NONE "(C.type IS NULL OR C.type = '{00000000-0000-0000-0000-000000000000}')"

constexpr std::string_view kPart0 = "SELECT count(*) AS count, coalesce(sum(C.price), 0) AS total_price FROM counted C";
constexpr std::string_view kPart1 =
    "SELECT T.type_id, T.title AS name, count(C.contract_id) AS count, coalesce(sum(C.price), 0) AS total_price"
    " FROM report.types_of_contracts_1352 T LEFT JOIN counted C ON C.type = T.guid"
    " WHERE T.guid IS NOT NULL AND T.guid <> '{00000000-0000-0000-0000-000000000000}'"
    " GROUP BY T.type_id, T.title ORDER BY T.type_id";
constexpr std::string_view kPart2 =
    "SELECT count(*) AS count, coalesce(sum(C.price), 0) AS total_price FROM counted C WHERE " TOLM_DESIGNATED_OR_NONE;
constexpr std::string_view kPart35 =
    "SELECT K.name, CASE WHEN K.pos = 3 THEN coalesce(sum(X.sub_quantity), 0) ELSE count(X.contract_id) END AS count,"
    " CASE WHEN K.pos = 3 THEN coalesce(sum(X.sub_price), 0) ELSE coalesce(sum(X.price), 0) END AS total_price"
    " FROM (VALUES (1, 'total_contract_concluded_with_msp'), (2, 'total_purchase_from_msp'),"
    " (3, 'total_sub_contractors_which_msp')) K (pos, name)"
    " LEFT JOIN LATERAL (SELECT C.* FROM counted C JOIN lots L ON L.lot_id = C.lot_id"
    " WHERE (K.pos = 1 AND C.with_msp AND NOT L.msp2 AND NOT L.sub AND " TOLM_DESIGNATED_OR_NONE
    ") OR (K.pos = 2 AND C.with_msp AND L.msp2 AND NOT L.sub AND " TOLM_DESIGNATED_OR_NONE
    ") OR (K.pos = 3 AND L.sub AND " TOLM_NONE
    ")) X ON true"
    " GROUP BY K.pos, K.name ORDER BY K.pos";
constexpr std::string_view kPart6 =
    "SELECT coalesce(sum(C.sub_quantity), 0) AS count, coalesce(sum(C.sub_price), 0) AS total_price"
    " FROM counted C JOIN lots L ON L.lot_id = C.lot_id"
    " WHERE C.type = '{000f424e-0000-0053-450a-0154c4ecc048}' AND L.sub";

#undef TOLM_DESIGNATED_OR_NONE
#undef TOLM_NONE

std::unexpected<base::Error> Fail(const base::Error& e) { return std::unexpected(lib::sql::Error(e)); }

// A text column; NULL fails as the driver fails to put it into a text.
base::Result<> Text(const db::Row& row, std::string_view column, std::string& out) {
  const auto v = row[column];
  if (!v)
    return base::Fail(
        fmt::format("sql: Scan error on column \"{}\": converting NULL to string is unsupported", column));
  out.assign(*v);
  return {};
}

// The header's columns in their order; the fields before a failing one stay read.
base::Result<> ReadHeader(const db::Row& row, bool annual, r::Header& h) {
  if (auto ok = Text(row, "organizer_name", h.OrganizerName); !ok) return ok;
  if (annual)
    if (auto ok = Text(row, "organizer_full_name", h.OrganizerFullName); !ok) return ok;
  for (auto [column, field] : {std::pair{"inn", &h.INN}, {"kpp", &h.KPP}, {"phone", &h.Phone}, {"email", &h.Email}})
    if (auto ok = Text(row, column, *field); !ok) return ok;
  const auto on_time = row["on_time"];
  if (!on_time) return base::Fail("sql: Scan error on column \"on_time\": unsupported Scan, storing NULL into time");
  if (auto ok = h.OnTime.ScanTime(on_time); !ok) return ok;
  if (!annual) return {};
  if (auto ok = Text(row, "address", h.Address); !ok) return ok;
  return h.LegalForm.Scan(row["legal_form_id"]);
}

// A count or sum of the row; sums are exact to six decimals.
base::Result<r::ContractsCommon> ReadLine(const db::Row& row, bool with_name, bool with_type) {
  r::ContractsCommon line;
  if (with_type) {
    const auto id = row.Text("type_id");
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), line.ID);
    if (ec != std::errc() || end != id.data() + id.size())
      return base::Fail(fmt::format("converting type_id \"{}\" to a number", id));
  }
  if (with_name) line.Name = row.Text("name");
  const auto count = row.Text("count");
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), line.Count);
  if (ec != std::errc() || end != count.data() + count.size())
    return base::Fail(fmt::format("converting count \"{}\" to a number", count));
  auto total = helper::Decimal::ParseRounded(row.Text("total_price"));
  if (!total) return std::unexpected(total.error());
  if (!total->IsZero()) line.TotalPrice = *total;
  return line;
}

// The statement's lines, read through a cursor.
base::Result<std::vector<r::ContractsCommon>> ReadLines(db::Pool pool, std::string_view sql, const db::Params& params,
                                                        bool with_name, bool with_type) {
  std::vector<r::ContractsCommon> out;
  auto read = EachRow(std::move(pool), sql, params, [&](const db::Row& row) -> base::Result<> {
    auto line = ReadLine(row, with_name, with_type);
    if (!line) return std::unexpected(line.error());
    out.push_back(std::move(*line));
    return {};
  });
  if (!read) return Fail(read.error());
  return out;
}

// The statement's one line (its first row), read as the lines are.
base::Result<r::ContractsCommon> ReadOne(db::Pool pool, std::string_view sql, const db::Params& params) {
  std::optional<r::ContractsCommon> line;
  auto read = EachRow(std::move(pool), sql, params, [&](const db::Row& row) -> base::Result<> {
    if (line) return {};
    auto first = ReadLine(row, false, false);
    if (!first) return std::unexpected(first.error());
    line = std::move(*first);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (!line) return std::unexpected(lib::sql::NoRows());
  return std::move(*line);
}

// 100 × numerator ÷ denominator, 0 when the denominator is 0.
base::Result<helper::Decimal> Share(db::Pool& pool, const helper::Decimal& numerator,
                                    const helper::Decimal& denominator) {
  if (denominator.IsZero()) return helper::Decimal();
  auto row = lib::sql::One(
      pool.Exec("SELECT $1::numeric * 100 / $2::numeric AS share", db::Args(numerator.Text(), denominator.Text())));
  if (!row) return std::unexpected(row.error());
  return helper::Decimal::ParseRounded(row->Text("share"));
}

}  // namespace

base::Result<r::SummaryReportOnContractsUnder223FZ> Server::SummaryReportOnContractsUnder223FZ(
    const request::CommonReport& p) const {
  r::SummaryReportOnContractsUnder223FZ out;
  const std::string months = ArrayText(p.Month);
  // The header is a courtesy: without it the lines still stand.
  auto passport = Passport();
  if (auto header = lib::sql::One(passport.Exec(kSummaryHeader, db::Args(p.OrganizationID, p.OrganizerID))))
    (void)ReadHeader(*header, false, out.Header);

  auto pool = Postgres();
  const std::string sql = fmt::format(fmt::runtime(kCounted), kInMonths) + std::string(kSummaryLines);
  auto lines = ReadLines(pool, sql, db::Args(p.OrganizerID, p.Year, p.OrganizationID, months), true, false);
  if (!lines) return std::unexpected(lines.error());
  out.Report = std::move(*lines);
  return out;
}

base::Result<r::AnnualReportOfProcurementEntitiesHaveSMP> Server::AnnualReportOfProcurementEntitiesHaveSMP(
    const request::CommonReport& p) const {
  r::AnnualReportOfProcurementEntitiesHaveSMP out;
  auto passport = Passport();
  auto header = lib::sql::One(passport.Exec(kAnnualHeader, db::Args(p.OrganizationID, p.OrganizerID)));
  if (!header) return Fail(header.error());
  if (auto read = ReadHeader(*header, true, out.Header); !read) return Fail(read.error());

  auto pool = Postgres();
  const std::string counted = fmt::format(fmt::runtime(kCounted), kAnnual);
  const auto args = db::Args(p.OrganizerID, p.Year, p.OrganizationID);
  auto run = [&](std::string_view statement) { return ReadOne(pool, counted + std::string(statement), args); };

  auto part0 = run(kPart0);
  if (!part0) return Fail(part0.error());
  out.Part0 = std::move(*part0);
  auto part1 = ReadLines(pool, counted + std::string(kPart1), args, true, true);
  if (!part1) return std::unexpected(part1.error());
  out.Part1 = std::move(*part1);
  auto part2 = run(kPart2);
  if (!part2) return Fail(part2.error());
  out.Part2 = std::move(*part2);
  auto part35 = ReadLines(pool, counted + std::string(kPart35), args, true, false);
  if (!part35) return std::unexpected(part35.error());
  out.Part35 = std::move(*part35);
  auto part6 = run(kPart6);
  if (!part6) return Fail(part6.error());
  out.Part6 = std::move(*part6);

  helper::Decimal numerator;
  for (const auto& line : out.Part35) {
    auto sum = numerator.Plus(line.Total());
    if (!sum) return std::unexpected(sum.error());
    numerator = *sum;
  }
  auto with_part6 = numerator.Plus(out.Part6.Total());
  if (!with_part6) return std::unexpected(with_part6.error());
  auto part7 = Share(pool, *with_part6, out.Part2.Total());
  if (!part7) return Fail(part7.error());
  out.Part7 = *part7;
  auto part8 = Share(pool, out.Part35.size() > 1 ? out.Part35[1].Total() : helper::Decimal(), out.Part2.Total());
  if (!part8) return Fail(part8.error());
  out.Part8 = *part8;
  return out;
}

base::Result<> EachRow(db::Pool pool, std::string_view sql, const db::Params& params,
                       const std::function<base::Result<>(const db::Row&)>& each) {
  return pool.Transaction([&](db::Conn& tx) -> base::Result<> {
    // The statements are read once each: compiling them costs more than it saves.
    if (auto set = tx.Exec("SELECT set_config('jit', 'off', true)"); !set) return std::unexpected(set.error());
    if (auto declared = tx.Exec("DECLARE report_rows NO SCROLL CURSOR FOR " + std::string(sql), params); !declared)
      return std::unexpected(declared.error());
    const std::string fetch = fmt::format("FETCH FORWARD {} FROM report_rows", kFetchRows);
    while (true) {
      auto rows = tx.Exec(fetch);
      if (!rows) return std::unexpected(rows.error());
      if (rows->Empty()) break;
      for (const db::Row& row : *rows)
        if (auto taken = each(row); !taken) return taken;
    }
    if (auto closed = tx.Exec("CLOSE report_rows"); !closed) return std::unexpected(closed.error());
    return {};
  });
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  return {Bind<api::SummaryReportOnContractsUnder223FZ>(*this, &Server::SummaryReportOnContractsUnder223FZ),
          Bind<api::AnnualReportOfProcurementEntitiesHaveSMP>(*this, &Server::AnnualReportOfProcurementEntitiesHaveSMP),
          Bind<api::BankReport>(*this, &Server::BankReport),
          Bind<api::BankPage>(*this, &Server::BankPage),
          Bind<api::ProcedureTypesReport>(*this, &Server::ProcedureTypesReport),
          Bind<api::PurchaseDetailedInside>(*this, &Server::PurchaseDetailedInside),
          Bind<api::BargainSD>(*this, &Server::BargainSD)};
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  auto same = [pool] { return pool; };
  Server service(same, same);
  services::Serve(service, listener, options);
}

}  // namespace services::report::server
