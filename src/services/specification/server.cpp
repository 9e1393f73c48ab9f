/*
 * Serves specification lines out of PostgreSQL, with most writes going through stored functions
 * and the checks, the reply's JSON and the change log handled here. A listing goes through Listed,
 * which binds the organisation, the owner and a row limit, and then RowsJson, which turns the
 * result rows straight into JSON text. A save checks its input, reads the line it replaces, calls
 * the stored edit function and logs the difference, in that order. The refill of a lot runs in one
 * transaction and logs only after it has succeeded. Statements carry the user's organisation as a
 * parameter, apart from a few inner steps such as the lookup of a proposal's lot.
 */
#include "services/specification/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/specification/form.h"
#include "lib/specification/log.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "platform/record/record.h"
#include "services/serve.h"

namespace services::specification {

namespace {

namespace sp = lib::specification;
namespace el = lib::form::elements;

const std::vector<std::string> kTags = {"Спецификация"};
// This one text is both what a stored function's error is compared with and what the caller
// receives, so it has to match the database's message exactly.
constexpr std::string_view kLinesLimit = "LINES_LIMIT";

// A stored line's columns; dates in RFC 3339 (UTC), id lists as JSON arrays.
constexpr std::string_view kLineColumns =
    "i.stock_list_label, i.stock_list_fname, i.item_id, o.entity, o.entity_id, i.stock_list_id, i.okei_id,"
    " i.okei_meta, array_to_json(i.okdp_id) AS okdp_id, i.okdp_meta, array_to_json(i.okved_id) AS okved_id,"
    " i.okved_meta, i.nds, i.quantity, i.cost_vat, i.cost_no_vat, i.price_vat, i.price_no_vat,"
    " to_char(i.date_purchase_start AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS date_purchase_start,"
    " to_char(i.date_purchase_end AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"') AS date_purchase_end,"
    " i.comment, i.meta_info";
// $1 is the line and $2 the organisation, so a line of another organisation gives no row. Nothing
// here tests the deleted flag: DeleteSpecItem counts on reading a line after its deletion.
constexpr std::string_view kLineFrom =
    " FROM specification.items i JOIN specification.objects o ON o.object_id = i.object"
    " WHERE i.item_id = $1 AND o.organization_id = $2";

// A stored function's failure: the limit is a conflict, the rest as the database says.
base::Error Failure(const base::Error& e) {
  base::Error out = lib::sql::Error(e);
  // The whole text is compared, so a message with anything around LINES_LIMIT goes back with the
  // code that lib::sql::Error gave it.
  if (out.Text() == kLinesLimit) return base::Error(base::Code::kConflict, std::string(kLinesLimit));
  return out;
}

// The match is exact, so a kind in another letter case or with a space is unknown and Check
// refuses it.
bool KnownOwner(std::string_view entity) {
  return entity == sp::kDemand || entity == sp::kGpz || entity == sp::kLot || entity == sp::kProposal ||
         entity == sp::kContract;
}

// Refused input, under the protocol's prefix so that callers see it as invalid.
std::unexpected<base::Error> Invalid(std::string_view why) {
  return base::Fail(base::Code::kInvalid, fmt::format("Invalid params: specification line: {}", why));
}

// What the columns hold, checked before anything is stored.
base::Result<> Check(std::string_view entity, const sp::Specification& line) {
  // The first rule broken decides the answer; later ones are not reported.
  if (!KnownOwner(entity)) return Invalid("unknown owner");
  if (line.Quantity.IsNegative()) return Invalid("the quantity is negative");
  // size() counts bytes, not letters. A Cyrillic letter takes two bytes in UTF-8, so 1000 of them
  // make 2000 and pass, while one more is refused.
  if (line.StockListData.size() > 2000 || line.StockListFName.size() > 2000)
    return Invalid("the nomenclature name is longer than 2000 bytes");
  if (line.Comment.size() > 10000) return Invalid("the comment is longer than 10000 bytes");
  // Each list is counted on its own: 100 entries in both pass, 101 in either one are refused.
  if (line.OKDPID.Items.size() > 100 || line.OKVEDID.Items.size() > 100)
    return Invalid("more than 100 classifier entries");
  // PostgreSQL text cannot hold a zero byte. Found here, it is answered as invalid input rather
  // than as an error of the database. The loop goes over pointers, so no text is copied.
  for (const auto* text : {&line.StockListData, &line.StockListFName, &line.Comment, &line.OKEIData.Name})
    if (text->find('\0') != std::string::npos) return Invalid("text holds U+0000");
  return {};
}

// Text for the timestamptz parameters of the edit statements, which the database casts back to a
// time.
std::string Day(const sp::Time& t) { return el::Rfc3339(t.at); }

// The fields that both the proposal and the contract saves write, and only those: the entry
// compares what was written.
sp::Specification CommonSaveFields(const sp::Specification& line) {
  // Starts blank, and whatever is not copied stays at its default. The callers then add what their
  // own statement sends: the dates for a proposal, the stock list and the classifiers for a
  // contract.
  sp::Specification now;
  now.StockListFName = line.StockListFName;
  now.Quantity = line.Quantity;
  now.PriceVat = line.PriceVat;
  now.CostVat = line.CostVat;
  now.Comment = line.Comment;
  now.OKEIID = line.OKEIID;
  now.OKEIData = line.OKEIData;
  return now;
}

// The id an edit function answered.
base::Result<std::uint64_t> SavedId(const base::Result<db::Row>& saved) {
  // Failure, not plain lib::sql::Error, because an edit function may raise LINES_LIMIT and the
  // caller must see that as a conflict.
  if (!saved) return std::unexpected(Failure(saved.error()));
  std::uint64_t id = 0;
  // An id that cannot be read is returned as an error; the starting 0 never passes for a saved
  // line.
  if (auto read = lib::sql::Column((*saved)["id"], id); !read) return std::unexpected(read.error());
  return id;
}

// The log is a record of the change, not part of it: a failure to write it is dropped.
void WriteLog(components::event_log::Store& log, const lib::auth::User& user, std::string_view type,
              std::string_view entity, std::uint64_t owner, std::string_view comment,
              const components::event_log::Rows& rows) {
  const auto& objects = components::event_log::LogObjects();
  // A kind that is not in the table is still logged, with an empty object name.
  const auto object = objects.find(entity);
  (void)log.LogAdd(user.OrganizationID, user.UserID, type, object != objects.end() ? object->second : "", owner,
                   comment, kTags, rows);
}

// One field of a record as EncodeRecord writes it.
template <class Field, class M>
void EncodeField(json::Writer& w, const Field& f, const M& value) {
  // This test has to come before the key is written, since a key already in the output needs a
  // value after it.
  if (f.omit_empty && record::detail::IsEmpty(value)) return;
  w.Key(f.JsonKey());
  // With null_empty an empty list is written as null; without it the list goes to record::Encode
  // like any other value.
  if constexpr (record::detail::IsVector<M>::value) {
    if (f.null_empty && value.empty()) {
      w.Null();
      return;
    }
  }
  if constexpr (std::is_arithmetic_v<M>) {
    // The number is first encoded by itself and its text is then written as a JSON string: 42
    // becomes the text 42 in the inner writer and "42" in the reply.
    if (f.as_string) {
      std::string text;
      json::Writer inner(text);
      record::Encode(inner, value);
      w.String(text);
      return;
    }
  }
  record::Encode(w, value);
}

// The JSON text of the rows read as records T (as lib::sql::All reads them) and marshalled,
// written straight from the rows: a listing's thousands of texts go from the database's answer
// into the reply without a record, and a copy of each, in between. Each field's column is looked
// up once for the result. A field of another type is read into a value of its own as the record's
// would be, so it fails where reading the records fails and is written as the record writes it.
template <record::Described T>
base::Result<std::string> RowsJson(const db::Rows& rows) {
  // A default record that is never filled. It gives ForEach the fields and their types, and
  // supplies the value of any field the result has no column for.
  static const T kBlank{};
  // One entry for each field, in field order. It stays empty when the field names no column, and
  // the field is then written from its blank value.
  std::array<std::optional<std::size_t>, record::FieldCount<T>()> columns{};
  // A row's keys and punctuation, as written at most.
  std::size_t row_bytes = 2;
  {
    std::size_t i = 0;
    record::ForEach(kBlank, [&](const auto& f, const auto&) {
      // For a key of 3 letters this adds 3 + 6 = 9 bytes, or 33 when there is no column, the 24
      // being room for the blank value.
      if (!f.column.empty()) columns[i] = rows.Column(f.column);
      // Quotes, colon and comma; a field without a column writes its blank value.
      if (!f.skip_json) row_bytes += f.JsonKey().size() + 6 + (columns[i] ? 0 : 24);
      // Counts skipped fields too, so that the index means the same field here and in the writing
      // loop below.
      ++i;
    });
  }
  // The answer runs to megabytes: it is sized once from the values' texts instead of growing
  // through copies of itself into fresh memory. Escapes may still make it grow.
  std::size_t bytes = 2 + 8;  // the brackets, and the reply's wrapping
  for (const db::Row& row : rows) {
    // With 50 bytes of keys and 300 bytes of values in each of 1000 rows, the sum is 10 + 1000 *
    // 350 = 350,010 bytes. A null value adds nothing.
    bytes += row_bytes;
    for (const auto& column : columns)
      if (column) bytes += row[*column].value_or(std::string_view()).size();
  }
  std::string out;
  out.reserve(bytes);
  json::Writer w(out);
  w.BeginArray();
  // Carries a failed read out of the lambda, which cannot return from this function by itself.
  base::Result<> read;
  for (const db::Row& row : rows) {
    w.BeginObject();
    std::size_t i = 0;
    record::ForEach(kBlank, [&](const auto& f, const auto& blank) {
      using M = std::decay_t<decltype(blank)>;
      // The index moves on before any early return below; otherwise a skipped field would shift
      // each later field to the wrong column.
      const std::optional<std::size_t> column = columns[i++];
      // After the first failure the rest of the row is passed over, and the check after ForEach
      // ends the listing.
      if (!read) return;
      if constexpr (std::is_same_v<M, std::string>) {
        if (f.skip_json) return;
        // A null becomes empty text. The view points into the row, so the text is copied only
        // once, into the output.
        const std::string_view text = column ? row[*column].value_or(std::string_view()) : std::string_view(blank);
        if (f.omit_empty && text.empty()) return;
        w.Key(f.JsonKey());
        w.String(text);
      } else {
        // Starts from the blank value, which is what gets written when the field has no column or
        // its type cannot be scanned.
        M value = blank;
        if constexpr (lib::sql::Scannable<M>) {
          // The column is read even for a field left out of the JSON, so a bad value there still
          // fails the listing.
          if (column) read = lib::sql::Column(row[*column], value);
        }
        if (read && !f.skip_json) EncodeField(w, f, value);
      }
    });
    // The half-written text is dropped with the function's locals; the caller gets either the
    // whole array or an error.
    if (!read) return std::unexpected(read.error());
    w.EndObject();
  }
  w.EndArray();
  // JSON has no form for NaN or infinity. The writer remembers the failure, so one check after the
  // last row is enough.
  if (w.Failed()) return base::Fail("json: unsupported value: NaN or Inf");
  return out;
}

}  // namespace

template <class Line>
base::Result<lib::rpc::server::Encoded<std::vector<Line>>> Server::Listed(std::string_view sql,
                                                                          const request::ListRequest& p) const {
  // Asks for one row past the limit. With a limit of 20,000 the query may return 20,001 rows:
  // 20,000 pass, and 20,001 show that there is more and are refused by the overload below.
  return Listed<Line>(
      sql, db::Args(p.User.OrganizationID, p.Entity, p.EntityID, static_cast<std::int64_t>(h_.lines_limit + 1)));
}

template <class Line>
base::Result<lib::rpc::server::Encoded<std::vector<Line>>> Server::Listed(std::string_view sql, db::Params args) const {
  auto pool = h_.pool;
  auto rows = pool.Exec(sql, args);
  // A listing's own limit is answered below as invalid input, so the LINES_LIMIT translation in
  // Failure is not needed here.
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  // One row more than the limit tells an answer that would be cut.
  if (rows->Size() > h_.lines_limit)
    return base::Fail(base::Code::kInvalid, fmt::format("more than {} specification lines", h_.lines_limit));
  // The text owns its bytes, so the rows can be released when this method returns.
  auto text = RowsJson<Line>(*rows);
  if (!text) return std::unexpected(text.error());
  return lib::rpc::server::Encoded<std::vector<Line>>{std::move(*text)};
}

base::Result<lib::rpc::server::Encoded<sp::List>> Server::SpecList(const request::ListRequest& p) const {
  // Columns are matched by name to the fields of the record, so the order in which the function
  // returns them does not matter. This holds for each listing here.
  return Listed<sp::ListItem>("SELECT * FROM specification.items_list_sources($1, $2, $3) LIMIT $4", p);
}

base::Result<lib::rpc::server::Encoded<sp::OwnedList>> Server::SpecLists(const request::ListsRequest& p) const {
  // Ordinality numbers the owners as they were passed: for the ids 9, 4 the lines of 9 come first,
  // then those of 4, each group by line id. An owner without lines gives no rows, and owner_id
  // tells the groups apart. The limit counts the lines of all owners together, not of each one.
  return Listed<sp::OwnedListItem>(
      "SELECT o.id AS owner_id, t.* FROM unnest($3::bigint[]) WITH ORDINALITY AS o(id, n)"
      " CROSS JOIN LATERAL specification.items_list_sources($1, $2, o.id) AS t ORDER BY o.n, t.id LIMIT $4",
      db::Args(p.User.OrganizationID, p.Entity, lib::sql::Ids(p.EntityIDs),
               static_cast<std::int64_t>(h_.lines_limit + 1)));
}

base::Result<lib::rpc::server::Encoded<sp::ListConsolidated>> Server::SpecListConsolidated(
    const request::ListRequest& p) const {
  return Listed<sp::ListItemConsolidated>("SELECT * FROM specification.items_list_consolidated($1, $2, $3) LIMIT $4",
                                          p);
}

base::Result<lib::rpc::server::Encoded<sp::ListProposal>> Server::SpecListProposal(
    const request::ListRequest& p) const {
  return Listed<sp::ListProposalItem>("SELECT * FROM specification.items_list_proposal($1, $2, $3) LIMIT $4", p);
}

base::Result<lib::rpc::server::Encoded<sp::ListContract>> Server::SpecListContract(
    const request::ListRequest& p) const {
  // The query is the one SpecListProposal runs; the record named here decides which columns go
  // into the reply.
  return Listed<sp::ListContractItem>("SELECT * FROM specification.items_list_proposal($1, $2, $3) LIMIT $4", p);
}

base::Result<sp::Specification> Server::SpecItem(const request::ItemRequest& p) const {
  auto pool = h_.pool;
  return lib::sql::One<sp::Specification>(pool.Exec("SELECT " + std::string(kLineColumns) + std::string(kLineFrom),
                                                    db::Args(p.ItemID, p.User.OrganizationID)));
}

base::Result<sp::SpecificationWithConsolidation> Server::SpecItemGpz(const request::ItemRequest& p) const {
  auto pool = h_.pool;
  return lib::sql::One<sp::SpecificationWithConsolidation>(pool.Exec(
      "SELECT " + std::string(kLineColumns) +
          ", coalesce((SELECT sum(d.quantity) FROM specification.distribution d WHERE d.right_id = i.item_id), 0)"
          " AS distribution_quantity,"
          " coalesce((SELECT json_agg(d.left_id ORDER BY d.id) FROM specification.distribution d"
          "  WHERE d.right_id = i.item_id)::text, '[0]') AS cons_items" +
          std::string(kLineFrom),
      db::Args(p.ItemID, p.User.OrganizationID)));
}

base::Result<sp::SpecificationWithDistribution> Server::SpecItemProposal(const request::ItemRequest& p) const {
  auto pool = h_.pool;
  // The statement spells out its own FROM because the lateral join must stand before WHERE, where
  // kLineFrom leaves no place for it. The join takes only the distribution row with the lowest id,
  // and being a left join it keeps a line that has none, with 0 for both added columns.
  return lib::sql::One<sp::SpecificationWithDistribution>(
      pool.Exec("SELECT " + std::string(kLineColumns) +
                    ", coalesce(f.left_id, 0) AS spec_lot_item, coalesce(f.quantity, 0) AS distribution_quantity"
                    " FROM specification.items i JOIN specification.objects o ON o.object_id = i.object"
                    " LEFT JOIN LATERAL (SELECT d.left_id, d.quantity FROM specification.distribution d"
                    "   WHERE d.right_id = i.item_id ORDER BY d.id LIMIT 1) f ON true"
                    " WHERE i.item_id = $1 AND o.organization_id = $2",
                db::Args(p.ItemID, p.User.OrganizationID)));
}

void Server::Log(const lib::auth::User& user, std::string_view type, std::string_view entity, std::uint64_t owner,
                 std::string_view comment, const components::event_log::Rows& rows) const {
  // The work is in a free function so that the delayed entry of UpdateLotByGPZ can use it without
  // holding this object.
  WriteLog(log_, user, type, entity, owner, comment, rows);
}

std::optional<sp::Specification> Server::Replaced(const lib::auth::User& user, std::uint64_t line_id) const {
  // The two kinds of "nothing" differ: no value makes LogSave write a creation, while an empty
  // record still makes it an update.
  if (line_id == 0) return std::nullopt;
  auto read = SpecItem(request::ItemRequest{.User = user, .ItemID = line_id});
  return read ? std::move(*read) : sp::Specification{};
}

void Server::LogSave(const lib::auth::User& user, std::string_view entity, std::uint64_t owner,
                     const std::optional<sp::Specification>& old, const sp::Specification& now,
                     const lib::form::Form& form) const {
  // Whether a value is present picks the type, the wording and the first argument of the diff
  // together; a null pointer there stands for a line that did not exist before.
  Log(user, old ? "update" : "create", entity, owner, old ? "Изменена спецификация" : "Добавлена позиция спецификации",
      sp::LogDiff(old ? &*old : nullptr, &now, form));
}

base::Result<std::uint64_t> Server::EditSpecItem(const request::EditRequest& p) const {
  const sp::Specification& line = p.Specification;
  // Refused input returns before the database is touched, so it leaves neither a line nor a log
  // entry.
  if (auto ok = Check(p.Entity, line); !ok) return std::unexpected(ok.error());
  // Must be read before the statement runs: afterwards the row already holds the new values and
  // the diff would find nothing changed.
  const std::optional<sp::Specification> old = Replaced(p.User, line.SpecID);
  auto pool = h_.pool;
  // Quantities, costs and prices travel as text and are cast to numeric in the statement, which
  // keeps their decimal digits exact. The placeholders follow the order of db::Args, so a new
  // parameter has to be added at the same position in both. The limit goes last, and the function
  // answers LINES_LIMIT when a save would pass it.
  auto saved = lib::sql::One(pool.Exec(
      "SELECT specification.edit_spec_item($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14::numeric,"
      " $15::numeric, $16::numeric, $17::numeric, $18::numeric, $19::timestamptz, $20::timestamptz, $21, $22, $23,"
      " $24) AS id",
      db::Args(p.User.OrganizationID, p.Entity, p.EntityID, line.SpecID, line.StockListId, line.StockListData,
               line.OKEIID, line.OKDPID.Literal(), line.OKVEDID.Literal(), line.OKEIData.ToJson(),
               line.OKDPData.ToJson(), line.OKVEDData.ToJson(), line.NDS, line.Quantity.Text(), line.CostVat.Text(),
               line.CostNoVat.Text(), line.PriceVat.Text(), line.PriceNoVat.Text(), Day(line.DatePurchaseStart),
               Day(line.DatePurchaseEnd), line.Comment, std::string("{}"), p.User.UserID,
               static_cast<std::int64_t>(h_.lines_limit))));
  const auto id = SavedId(saved);
  if (!id) return id;
  // Only reached after a successful save. The entry goes to the owner named in the request, and
  // its outcome does not change the id returned.
  LogSave(p.User, p.Entity, p.EntityID, old, line, sp::Form(line, p.User));
  return id;
}

base::Result<std::uint64_t> Server::EditSpecItemProposal(const request::EditProposalRequest& p) const {
  const sp::SpecificationWithDistribution& line = p.Specification;
  if (auto ok = Check(p.Entity, line); !ok) return std::unexpected(ok.error());
  auto pool = h_.pool;
  // The proposal's lot is read before anything is stored: without it nothing is saved.
  std::uint64_t lot = 0;
  // For another kind of owner the lot stays 0, and the form chosen below does not use it. A
  // proposal marked deleted is not found, which ends the save here.
  if (p.Entity == sp::kProposal) {
    auto row = lib::sql::One(
        pool.Exec("SELECT lot_id FROM procedure_1.proposals WHERE id = $1 AND NOT deleted", db::Args(p.EntityID)));
    if (!row) return std::unexpected(lib::sql::Error(row.error()));
    if (auto read = lib::sql::Column((*row)["lot_id"], lot); !read) return std::unexpected(read.error());
  }
  // As in EditSpecItem, the old line has to be read before the statement replaces it.
  const std::optional<sp::Specification> old = Replaced(p.User, line.SpecID);
  auto saved = lib::sql::One(
      pool.Exec("SELECT specification.edit_spec_item_proposal($1, $2, $3, $4, $5, $6, $7, $8::numeric, $9, $10,"
                " $11::numeric, $12::numeric, $13::timestamptz, $14::timestamptz, $15, $16) AS id",
                db::Args(p.User.OrganizationID, p.User.UserID, p.Entity, p.EntityID, line.SpecID, line.ForeignSpecId,
                         line.StockListFName, line.Quantity.Text(), line.OKEIID, line.OKEIData.ToJson(),
                         line.CostVat.Text(), line.PriceVat.Text(), Day(line.DatePurchaseStart),
                         Day(line.DatePurchaseEnd), line.Comment, static_cast<std::int64_t>(h_.lines_limit))));
  const auto id = SavedId(saved);
  if (!id) return id;
  sp::Specification now = CommonSaveFields(line);
  // The dates are set here and not in CommonSaveFields because the contract statement does not
  // send them.
  now.DatePurchaseStart = line.DatePurchaseStart;
  now.DatePurchaseEnd = line.DatePurchaseEnd;
  // The proposal form needs the lot read above and the proposal's id; other owners use the general
  // form.
  const auto form =
      p.Entity == sp::kProposal ? sp::FormProposal(line, p.User, lot, p.EntityID) : sp::Form(line, p.User);
  LogSave(p.User, p.Entity, p.EntityID, old, now, form);
  return id;
}

base::Result<std::uint64_t> Server::EditSpecItemContract(const request::EditProposalRequest& p) const {
  const sp::SpecificationWithDistribution& line = p.Specification;
  // The same rules as for the other two saves, including the list of known owners: the method
  // itself does not insist on a contract.
  if (auto ok = Check(p.Entity, line); !ok) return std::unexpected(ok.error());
  const std::optional<sp::Specification> old = Replaced(p.User, line.SpecID);
  auto pool = h_.pool;
  auto saved = lib::sql::One(pool.Exec(
      "SELECT specification.edit_spec_item_contract($1, $2, $3, $4, $5, $6, $7, $8::numeric, $9, $10, $11, $12,"
      " $13, $14, $15, $16, $17, $18) AS id",
      db::Args(p.User.OrganizationID, p.User.UserID, p.Entity, p.EntityID, line.SpecID, line.ForeignSpecId,
               line.StockListFName, line.Quantity.Text(), line.OKEIID, line.OKDPID.Literal(), line.OKVEDID.Literal(),
               line.OKEIData.ToJson(), line.OKDPData.ToJson(), line.OKVEDData.ToJson(), line.Comment, line.StockListId,
               line.StockListData, static_cast<std::int64_t>(h_.lines_limit))));
  const auto id = SavedId(saved);
  if (!id) return id;
  sp::Specification now = CommonSaveFields(line);
  // The contract statement also sends the stock list and both classifiers, so they are put into
  // the record that is compared; it sends no dates, so those stay blank.
  now.StockListId = line.StockListId;
  now.StockListData = line.StockListData;
  now.OKVEDID = line.OKVEDID;
  now.OKVEDData = line.OKVEDData;
  now.OKDPID = line.OKDPID;
  now.OKDPData = line.OKDPData;
  LogSave(p.User, p.Entity, p.EntityID, old, now, sp::FormContract(line, p.User, 0, 0, p.EntityID));
  return id;
}

base::Result<lib::rpc::NoResult> Server::DeleteSpecItem(const request::ItemRequest& p) const {
  auto pool = h_.pool;
  auto deleted = pool.Exec("SELECT specification.delete_item($1, $2)", db::Args(p.ItemID, p.User.OrganizationID));
  // A failed deletion returns here, before anything is logged.
  if (!deleted) return std::unexpected(Failure(deleted.error()));
  // The line stays readable; its own owner gets the entry.
  if (auto line = SpecItem(p)) {
    // Kind and owner come from the stored line, as the request names only the line. If the line
    // cannot be read there is no entry, yet the deletion still counts as done.
    Log(p.User, "delete", line->Entity, line->EntityID, "Удалена позиция спецификации",
        sp::LogDiff(&*line, nullptr, sp::Form(sp::Specification{}, p.User)));
  }
  return lib::rpc::NoResult{};
}

base::Result<lib::rpc::NoResult> Server::UpdateLotByGPZ(const request::UpdateLotByGPZRequest& p) const {
  // A position named twice is copied once, where it is first named.
  std::vector<std::uint64_t> positions;
  // The set only tells repeats; the vector keeps the order. The ids 9, 4, 9 become 9, 4, while the
  // set alone would give 4, 9.
  std::set<std::uint64_t> seen;
  for (auto id : p.GpzItemID)
    if (seen.insert(id).second) positions.push_back(id);
  const std::uint64_t org = p.User.OrganizationID;
  auto pool = h_.pool;
  // Each statement inside goes through c, the transaction's connection; one sent through the pool
  // would run outside it. Any error returned ends the refill as a whole, so the lot does not lose
  // its old lines to a copy that failed halfway.
  auto done = pool.Transaction([&](db::Conn& c) -> base::Result<> {
    auto lot = lib::sql::One(
        c.Exec("SELECT specification.get_working_object('procedure_lot', $1, $2) AS l", db::Args(p.LotID, org)));
    if (!lot) return std::unexpected(lib::sql::Error(lot.error()));
    // The function answers null when it has no object for this lot and organisation, and the
    // caller is told it was not found.
    if (!(*lot)["l"]) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    const std::string lot_object((*(*lot)["l"]));
    // The old lines are marked before the copying starts, since the same update run later would
    // mark the new ones too. With no positions given the loop below does nothing, and the lot is
    // left without live lines.
    if (auto marked = c.Exec("UPDATE specification.items SET deleted = true WHERE object = $1 AND NOT deleted",
                             db::Args(lot_object));
        !marked)
      return std::unexpected(lib::sql::Error(marked.error()));
    for (auto position : positions) {
      // The organisation is part of the lookup, so a plan position of another organisation is not
      // copied.
      auto g = lib::sql::One(
          c.Exec("SELECT object_id AS g FROM specification.objects WHERE entity = 'gpz' AND entity_id = $1"
                 " AND organization_id = $2",
                 db::Args(position, org)));
      if (!g) return std::unexpected(lib::sql::Error(g.error()));
      const std::string gpz_object(*(*g)["g"]);
      // Removes only the links between this position and this lot, before the copy; links from
      // other positions to the lot stay.
      if (auto gone =
              c.Exec("DELETE FROM specification.distribution WHERE right_object_id = $1 AND left_object_id = $2",
                     db::Args(lot_object, gpz_object));
          !gone)
        return std::unexpected(lib::sql::Error(gone.error()));
      // The copy gets the same limit as a save, so its error goes through Failure and reaches the
      // caller as the LINES_LIMIT conflict.
      if (auto copied =
              c.Exec("SELECT 1 FROM specification.gpz_item_to_lot_copy($1, $2, $3, $4, $5)",
                     db::Args(position, p.LotID, org, p.User.UserID, static_cast<std::int64_t>(h_.lines_limit)));
          !copied)
        return std::unexpected(Failure(copied.error()));
    }
    return {};
  });
  // A refill that failed leaves no log entry.
  if (!done) return std::unexpected(done.error());
  // The entry outlives this call on the executor: it keeps its own handle on the log.
  auto entry = [log = components::event_log::Store(h_.pool), user = p.User, lot = p.LotID]() mutable {
    // The user and the lot are captured by value because the request p may be gone by the time the
    // executor runs this.
    WriteLog(log, user, "update", sp::kLot, lot, "Спецификация лота обновлена на основании связанной позиции плана",
             {});
  };
  // Scheduled for the current moment, so it is due at once. Without an executor, or when it does
  // not accept the task, the entry is written here before the answer, so it is not lost on that
  // path.
  if (!h_.executor || !h_.executor->Schedule(lib::business_events::DelayedExecutor::Clock::now(), entry)) entry();
  return lib::rpc::NoResult{};
}

lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using lib::rpc::server::Bind;
  // Each binding ties a method's declaration in the api to the member that answers it.
  // Bindings<api::Api> is typed by the service's method list, so a method added there needs its
  // line here.
  return {Bind<api::SpecList>(*this, &Server::SpecList),
          Bind<api::SpecLists>(*this, &Server::SpecLists),
          Bind<api::SpecListConsolidated>(*this, &Server::SpecListConsolidated),
          Bind<api::SpecListProposal>(*this, &Server::SpecListProposal),
          Bind<api::SpecListContract>(*this, &Server::SpecListContract),
          Bind<api::SpecItem>(*this, &Server::SpecItem),
          Bind<api::SpecItemGpz>(*this, &Server::SpecItemGpz),
          Bind<api::SpecItemProposal>(*this, &Server::SpecItemProposal),
          Bind<api::EditSpecItem>(*this, &Server::EditSpecItem),
          Bind<api::EditSpecItemProposal>(*this, &Server::EditSpecItemProposal),
          Bind<api::EditSpecItemContract>(*this, &Server::EditSpecItemContract),
          Bind<api::DeleteSpecItem>(*this, &Server::DeleteSpecItem),
          Bind<api::UpdateLotByGPZ>(*this, &Server::UpdateLotByGPZ)};
}

void InitServer(Handles handles, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The service is a local variable, which is enough because Serve returns only when serving ends;
  // the bindings that refer to it do not outlive it.
  Server service(std::move(handles));
  services::Serve(service, listener, options);
}

void InitServer(db::Pool pool, lib::rpc::Listener& listener, const lib::rpc::server::Options& options) {
  // The members not named keep their defaults: the limit is kDefaultLinesLimit and there is no
  // executor, so UpdateLotByGPZ writes its log entry before it answers.
  InitServer(Handles{.pool = std::move(pool)}, listener, options);
}

}  // namespace services::specification
