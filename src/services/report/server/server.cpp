/*
 * Computes the summary and annual reports from the pre-summed rows of report.contract_counts, and
 * binds the service's methods for the listener. A report takes its header from the passport pool
 * and its figures from the Postgres pool; the statements for the figures run through EachRow,
 * which walks a cursor inside a transaction, and ReadLine turns each row into a count and a sum.
 * The summary report survives a missing header, while the annual one fails at the first error. The
 * annual shares are worked out last, since they need the sums of the parts read before them.
 */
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

// The counted contracts of the organiser in the year, as the refresh summed them; the
// designated contract type or none. $1 the organiser, $2 the year, $3 the organisation.
#define TOLM_COUNTED "N.organization_id = $3 AND N.organizer_id = $1 AND N.year = $2"
#define TOLM_ANNUAL TOLM_COUNTED " AND N.past_drafts"
// The outer brackets matter: the text is pasted after an AND, which binds tighter than OR, so
// without them a row of another organiser or year could match through its type alone. NULL is
// tested apart because a comparison with it is never true.
#define TOLM_DESIGNATED_OR_NONE                                          \
  "(N.type IS NULL OR N.type = '{00000000-0000-0000-0000-000000000000}'" \
  " OR N.type = '{000f424e-0000-0053-450a-0154c4ecc048}')"
// Leaves out the designated type, so that a subcontract row of that type counts in kPart6 and not
// also on the third line of kPart35; the seventh part adds the two together.
#define TOLM_NONE "(N.type IS NULL OR N.type = '{00000000-0000-0000-0000-000000000000}')"

// Signed in one of the months ($4), whatever the state.
constexpr std::string_view kSummaryLines =
    "SELECT K.name, coalesce(sum(N.contracts), 0) AS count, coalesce(sum(N.price), 0) AS total_price"
    " FROM (VALUES (1, 'common'), (2, 'purchase_from_single_supplier'), (3, 'is_government_secret'),"
    " (4, 'purchase_from_msp')) K (pos, name)"
    " LEFT JOIN report.contract_counts N ON " TOLM_COUNTED
    " AND N.month = ANY ($4::bigint[])"
    " AND (K.pos = 1 OR (K.pos = 2 AND N.single) OR (K.pos = 3 AND N.secret) OR (K.pos = 4 AND N.msp2))"
    " GROUP BY K.pos, K.name ORDER BY K.pos";

// The annual parts count contracts in a state past the drafts.
constexpr std::string_view kPart0 =
    "SELECT coalesce(sum(N.contracts), 0) AS count, coalesce(sum(N.price), 0) AS total_price"
    " FROM report.contract_counts N WHERE " TOLM_ANNUAL;
// The year and organiser conditions stand in the join and not in WHERE, so a contract type without
// contracts keeps its line, with zeros. Types without a guid, or with the zero one, are dropped.
constexpr std::string_view kPart1 =
    "SELECT T.type_id, T.title AS name, coalesce(sum(N.contracts), 0) AS count,"
    " coalesce(sum(N.price), 0) AS total_price"
    " FROM report.types_of_contracts_1352 T LEFT JOIN report.contract_counts N ON N.type = T.guid AND " TOLM_ANNUAL
    " WHERE T.guid IS NOT NULL AND T.guid <> '{00000000-0000-0000-0000-000000000000}'"
    " GROUP BY T.type_id, T.title ORDER BY T.type_id";
// The base of both shares: its sum is the denominator of the seventh and the eighth part.
constexpr std::string_view kPart2 =
    "SELECT coalesce(sum(N.contracts), 0) AS count, coalesce(sum(N.price), 0) AS total_price"
    " FROM report.contract_counts N WHERE " TOLM_ANNUAL " AND " TOLM_DESIGNATED_OR_NONE;
// A contract whose lot has no row counts on none of these lines: its flags are null.
constexpr std::string_view kPart35 =
    "SELECT K.name,"
    " CASE WHEN K.pos = 3 THEN coalesce(sum(N.sub_quantity), 0) ELSE coalesce(sum(N.contracts), 0) END AS count,"
    " CASE WHEN K.pos = 3 THEN coalesce(sum(N.sub_price), 0) ELSE coalesce(sum(N.price), 0) END AS total_price"
    " FROM (VALUES (1, 'total_contract_concluded_with_msp'), (2, 'total_purchase_from_msp'),"
    " (3, 'total_sub_contractors_which_msp')) K (pos, name)"
    " LEFT JOIN report.contract_counts N ON " TOLM_ANNUAL
    " AND ((K.pos = 1 AND N.with_msp AND NOT N.msp2 AND NOT N.sub AND " TOLM_DESIGNATED_OR_NONE
    ") OR (K.pos = 2 AND N.with_msp AND N.msp2 AND NOT N.sub AND " TOLM_DESIGNATED_OR_NONE
    ") OR (K.pos = 3 AND N.sub AND " TOLM_NONE
    "))"
    " GROUP BY K.pos, K.name ORDER BY K.pos";
// Takes the subcontract quantity and price of the rows, not the number and price of the contracts
// themselves.
constexpr std::string_view kPart6 =
    "SELECT coalesce(sum(N.sub_quantity), 0) AS count, coalesce(sum(N.sub_price), 0) AS total_price"
    " FROM report.contract_counts N WHERE " TOLM_ANNUAL
    " AND N.type = '{000f424e-0000-0053-450a-0154c4ecc048}' AND N.sub";

#undef TOLM_COUNTED
#undef TOLM_ANNUAL
#undef TOLM_DESIGNATED_OR_NONE
#undef TOLM_NONE

// Puts an error through the SQL layer's conversion. ReadLines has already done this to a read
// error, ReadOne has not, so callers wrap the errors of ReadOne and pass on those of ReadLines as
// they are.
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
  // The annual flag must match the statement: the full name, the address and the legal form are
  // selected by kAnnualHeader alone.
  if (auto ok = Text(row, "organizer_name", h.OrganizerName); !ok) return ok;
  if (annual)
    if (auto ok = Text(row, "organizer_full_name", h.OrganizerFullName); !ok) return ok;
  // The statements turn a missing INN, KPP or phone into an empty text, but not the email, so a
  // NULL email fails here.
  for (auto [column, field] : {std::pair{"inn", &h.INN}, {"kpp", &h.KPP}, {"phone", &h.Phone}, {"email", &h.Email}})
    if (auto ok = Text(row, column, *field); !ok) return ok;
  // The time is a max over the checkpoints, which is NULL while that table is empty; the header
  // then fails at this column.
  const auto on_time = row["on_time"];
  if (!on_time) return base::Fail("sql: Scan error on column \"on_time\": unsupported Scan, storing NULL into time");
  if (auto ok = h.OnTime.ScanTime(on_time); !ok) return ok;
  if (!annual) return {};
  // The address is joined with ||, so one NULL piece, such as the postal code, makes the whole
  // address NULL and fails the read.
  if (auto ok = Text(row, "address", h.Address); !ok) return ok;
  return h.LegalForm.Scan(row["legal_form_id"]);
}

// A count or sum of the row; sums are exact to six decimals.
base::Result<r::ContractsCommon> ReadLine(const db::Row& row, bool with_name, bool with_type) {
  // The flags must agree with the columns the statement selects; the count and the total are read
  // in either case. Numbers must fill their column entirely and fit an unsigned 64-bit field:
  // "12.5" stops at the point and fails, and so does "-1".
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
  // A zero sum stays unset, which keeps it out of the JSON; Total() gives zero for it all the
  // same.
  if (!total->IsZero()) line.TotalPrice = *total;
  return line;
}

// The statement's lines, read through a cursor.
base::Result<std::vector<r::ContractsCommon>> ReadLines(db::Pool pool, std::string_view sql, const db::Params& params,
                                                        bool with_name, bool with_type) {
  // Lines gathered before a failure are dropped with this vector, so a caller gets the full list
  // or an error.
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
    // Later rows are passed over, not refused: an error is the one way to stop EachRow early, and
    // it would fail the whole read.
    if (line) return {};
    auto first = ReadLine(row, false, false);
    if (!first) return std::unexpected(first.error());
    line = std::move(*first);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // The aggregates given to this function have no GROUP BY and so return one row even when nothing
  // matches; this guards a statement that can return none.
  if (!line) return std::unexpected(lib::sql::NoRows());
  return std::move(*line);
}

// 100 × numerator ÷ denominator, 0 when the denominator is 0.
base::Result<helper::Decimal> Share(db::Pool& pool, const helper::Decimal& numerator,
                                    const helper::Decimal& denominator) {
  // Answered here because the database would fail on a division by zero. Otherwise 50 of 400 gives
  // 12.5.
  if (denominator.IsZero()) return helper::Decimal();
  auto row = lib::sql::One(
      pool.Exec("SELECT $1::numeric * 100 / $2::numeric AS share", db::Args(numerator.Text(), denominator.Text())));
  if (!row) return std::unexpected(row.error());
  // The quotient may have no finite decimal form (1 of 3 is 33.333...), so it is rounded while
  // parsing.
  return helper::Decimal::ParseRounded(row->Text("share"));
}

}  // namespace

base::Result<r::SummaryReportOnContractsUnder223FZ> Server::SummaryReportOnContractsUnder223FZ(
    const request::CommonReport& p) const {
  r::SummaryReportOnContractsUnder223FZ out;
  // The fourth parameter, cast to bigint[] in the statement. An empty array matches no month, and
  // the four lines then come back with zeros, since the statement joins the counts to a fixed list
  // of names.
  const std::string months = ArrayText(p.Month);
  // The header is a courtesy: without it the lines still stand.
  auto passport = Passport();
  // The header statements take the organisation first and the organiser second; the statements for
  // the figures take the organiser first and the organisation third. Both are plain numbers, so a
  // swap would give no error, just wrong or empty results.
  if (auto header = lib::sql::One(passport.Exec(kSummaryHeader, db::Args(p.OrganizationID, p.OrganizerID))))
    (void)ReadHeader(*header, false, out.Header);

  auto pool = Postgres();
  auto lines = ReadLines(pool, kSummaryLines, db::Args(p.OrganizerID, p.Year, p.OrganizationID, months), true, false);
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
  const auto args = db::Args(p.OrganizerID, p.Year, p.OrganizationID);
  // Each call opens a transaction of its own. The three parameters have the same order in every
  // annual statement, so one list serves them all.
  auto run = [&](std::string_view statement) { return ReadOne(pool, statement, args); };

  auto part0 = run(kPart0);
  if (!part0) return Fail(part0.error());
  out.Part0 = std::move(*part0);
  auto part1 = ReadLines(pool, kPart1, args, true, true);
  if (!part1) return std::unexpected(part1.error());
  out.Part1 = std::move(*part1);
  auto part2 = run(kPart2);
  if (!part2) return Fail(part2.error());
  out.Part2 = std::move(*part2);
  auto part35 = ReadLines(pool, kPart35, args, true, false);
  if (!part35) return std::unexpected(part35.error());
  out.Part35 = std::move(*part35);
  auto part6 = run(kPart6);
  if (!part6) return Fail(part6.error());
  out.Part6 = std::move(*part6);

  // The seventh part is the share of the three Part35 lines and Part6 in the sum of Part2. With
  // lines of 100, 50 and 30, a Part6 of 20 and a Part2 of 400 it is 100 × 200 ÷ 400 = 50. No row
  // is added twice: the first two lines exclude subcontract rows, and the third line and Part6
  // differ in type.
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
  // Index 1 is the 'total_purchase_from_msp' line, by the ORDER BY of kPart35; reordering its
  // VALUES list would silently change this share. With the numbers above it is 100 × 50 ÷ 400 =
  // 12.5.
  auto part8 = Share(pool, out.Part35.size() > 1 ? out.Part35[1].Total() : helper::Decimal(), out.Part2.Total());
  if (!part8) return Fail(part8.error());
  out.Part8 = *part8;
  return out;
}

// Hands the rows to the callback in the statement's order, batch by batch, so that a large result
// is never held whole here. An error may come after some rows were already taken, so a caller must
// not treat them as a full result.
base::Result<> EachRow(db::Pool pool, std::string_view sql, const db::Params& params,
                       const std::function<base::Result<>(const db::Row&)>& each) {
  // The transaction is required: a cursor declared without WITH HOLD exists only inside one, and
  // the jit setting, made local by the last argument, ends with it and does not stay on the pooled
  // connection.
  return pool.Transaction([&](db::Conn& tx) -> base::Result<> {
    // The statements are read once each: compiling them costs more than it saves.
    if (auto set = tx.Exec("SELECT set_config('jit', 'off', true)"); !set) return std::unexpected(set.error());
    // The statement is pasted in as text and must be a single query; its values travel separately
    // as parameters, bound here once and not repeated on the fetches. The cursor name is fixed, so
    // a connection can have one such read open at a time.
    if (auto declared = tx.Exec("DECLARE report_rows NO SCROLL CURSOR FOR " + std::string(sql), params); !declared)
      return std::unexpected(declared.error());
    const std::string fetch = fmt::format("FETCH FORWARD {} FROM report_rows", kFetchRows);
    while (true) {
      auto rows = tx.Exec(fetch);
      if (!rows) return std::unexpected(rows.error());
      // The end shows as an empty batch, so a result that exactly fills one batch takes a second
      // fetch to finish.
      if (rows->Empty()) break;
      // A refusal by the callback leaves at once, without the CLOSE; the cursor goes when the
      // transaction ends.
      for (const db::Row& row : *rows)
        if (auto taken = each(row); !taken) return taken;
    }
    if (auto closed = tx.Exec("CLOSE report_rows"); !closed) return std::unexpected(closed.error());
    return {};
  });
}

// Ties each api method type to the member that answers it; a new method needs its own entry here
// to be among the bindings.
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
  // One pool serves as both sources, so the header and the figures come from the same database.
  auto same = [pool] { return pool; };
  Server service(same, same);
  services::Serve(service, listener, options);
}

}  // namespace services::report::server
