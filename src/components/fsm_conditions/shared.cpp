/*
 * Gives the guards their common ground: reading settings and data out of the context, and running
 * the queries that several conditions need. The readers answer with a null pointer, an empty
 * optional or std::monostate when a value is absent or of the wrong type, which leaves the choice
 * of reason to the guard. The query helpers run on the pool in Deps and hand a failed query back
 * with its own error, for the guard to wrap. Link lookups go through GetRefs, on which BoundedLots
 * builds. Ids and states are turned into array literals by IdArray and TextArray before they reach
 * Exists.
 */
#include "components/fsm_conditions/shared.h"

#include <charconv>
#include <cmath>
#include <string>

#include "components/fsm_conditions/texts.h"
#include "lib/auth/user.h"
#include "lib/procedure/text.h"
#include "lib/sql/sqltypes.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace components::fsm_conditions {

namespace {

// Where Data["object"] keeps a document record, apart from a plain map.
constexpr std::string_view kEntityKey = "approval_entity";

}  // namespace

// Writes the form that ReadObject recognises: an object whose single key is kEntityKey. The two
// must change together, or a stored record would be read back as a plain map.
nlohmann::json ObjectOf(const lib::procedure::ApprovalEntity& entity) {
  return nlohmann::json::object({{kEntityKey, nlohmann::json::parse(record::MarshalString(entity))}});
}

namespace detail {

// A context without a user gives 0 here and in OrganizationId, so callers need no null check of
// their own.
std::uint64_t UserId(const Context& c) { return c.User == nullptr ? 0 : c.User->UserID; }
std::uint64_t OrganizationId(const Context& c) { return c.User == nullptr ? 0 : c.User->OrganizationID; }

std::string SettingText(const nlohmann::json& v) {
  // Unsigned must be tested first, because is_number_integer is also true for unsigned values, and
  // one above the signed 64-bit maximum would come out negative.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    // A template id of a million must not turn into "1e+06".
    const double f = v.get<double>();
    // The bound keeps the cast defined, as the signed 64-bit maximum is about 9.22e18. So
    // 1000000.0 becomes "1000000", while 2.5, which has a fraction, goes on to GeneralText.
    if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 9.2e18)
      return std::to_string(static_cast<std::int64_t>(f));
  }
  // Nested lists are handled through mutual recursion with ListText, so [1, [2, 3]] becomes "[1 [2
  // 3]]".
  if (v.is_array()) return ListText(v);
  return lib::procedure::GeneralText(v);
}

std::string ListText(const nlohmann::json& list) {
  std::string out = "[";
  bool first = true;
  for (const auto& e : list) {
    if (!first) out += ' ';
    first = false;
    out += SettingText(e);
  }
  return out + "]";
}

// The pointer leads into the context's own settings and is valid only as long as they live
// unchanged. An empty list is returned as a list, not as null, so callers go on and find no match
// in it.
const nlohmann::json* SettingList(const Context& c, std::string_view key) {
  if (!c.ConditionContext.is_object()) return nullptr;
  auto it = c.ConditionContext.find(key);
  if (it == c.ConditionContext.end() || !it->is_array()) return nullptr;
  return &*it;
}

// A number under the key counts as no text; it is not converted.
std::optional<std::string> SettingString(const Context& c, std::string_view key) {
  if (!c.ConditionContext.is_object()) return std::nullopt;
  auto it = c.ConditionContext.find(key);
  if (it == c.ConditionContext.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<std::string> Texts(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(SettingText(e));
  return out;
}

// A key that holds a JSON null still gives a valid pointer, so a null result means that the key is
// absent or that Data is not an object.
const nlohmann::json* DataValue(const Context& c, std::string_view key) {
  if (!c.Data.is_object()) return nullptr;
  auto it = c.Data.find(key);
  if (it == c.Data.end()) return nullptr;
  return &*it;
}

Object ReadObject(const Context& c) {
  const nlohmann::json* o = DataValue(c, "object");
  if (o == nullptr || !o->is_object()) return std::monostate{};
  // The size test keeps a plain map that happens to have this key among others from being taken
  // for a record.
  if (auto e = o->find(kEntityKey); e != o->end() && o->size() == 1) {
    lib::procedure::ApprovalEntity entity;
    // A record that does not decode is reported as no object at all and does not fall back to the
    // map form.
    if (!record::Decode(*e, entity)) return std::monostate{};
    return entity;
  }
  // The map is not copied: the pointer refers to c.Data, so the result must not outlive the
  // context.
  return o;
}

std::optional<Table> ApprovalTable(std::string_view kind) {
  // The key column is listed separately because contracts use contracts_id where the others use
  // id. The views point to string literals, so a returned row stays valid.
  static constexpr Table kTables[] = {
      {"gpz", "gpz.gpz_items", "id"},
      {"gpz_item", "gpz.gpz_items", "id"},
      {"demand", "demand.items", "id"},
      {"contract", "contracts.contracts", "contracts_id"},
      {"procedure", "procedure_1.procedures", "id"},
  };
  for (const auto& t : kTables)
    if (t.kind == kind) return t;
  return std::nullopt;
}

base::Result<bool> Exists(const Deps& d, std::string_view sql, const db::Params& params) {
  auto pool = d.pool;
  auto rows = pool.Exec(sql, params);
  if (!rows) return Same(rows.error());
  // A SELECT EXISTS yields one row even when nothing matches, so this branch is for a query of
  // another shape.
  if (rows->Empty()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  // The column is found by position because callers do not name it. PostgreSQL writes a true
  // boolean as "t"; other text counts as false.
  return (*rows)[0].Text((*rows).Columns()[0]) == "t";
}

std::string IdArray(const std::vector<std::uint64_t>& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (auto id : ids) texts.push_back(std::to_string(id));
  return lib::sql::ArrayLiteral(texts);
}

std::string TextArray(const std::vector<std::string>& texts) { return lib::sql::ArrayLiteral(texts); }

const std::vector<std::string>& ClosedLotStates() {
  // Built once on the first call and shared by reference afterwards, so callers must not expect a
  // list of their own.
  static const std::vector<std::string> states{"state_lot_finished_fail", "state_lot_finished_success",
                                               "state_lot_finished_not_conducted", "state_lot_canceled"};
  return states;
}

base::Result<bool> GpzRequiresOOS(const Deps& d, std::uint64_t position_id) {
  auto pool = d.pool;
  // The LEFT JOIN keeps a position whose plan does not exist, so its row arrives with a null
  // use_in_eis. That tells "position not found", with no row, from "plan missing", with a null. A
  // plan whose flag is null ends in the latter too.
  auto rows =
      pool.Exec("SELECT g.use_in_eis FROM gpz.gpz_items i LEFT JOIN gpz.gpz g ON g.id = i.gpz_id WHERE i.id = $1",
                db::Args(position_id));
  base::Result<bool> out;
  if (!rows) {
    out = Same(rows.error());
  } else if (rows->Empty()) {
    out = base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  } else if ((*rows)[0].IsNull("use_in_eis")) {
    out = base::Fail(base::Code::kNotFound, std::string(texts::kPlanMissing));
  } else {
    out = (*rows)[0].Text("use_in_eis") == "t";
  }
  // Logged here because LinkedPlan and DocumentRefGPZItemPublishableEISPublished drop the error
  // and go on.
  if (!out) logger::Print(fmt::format("gpzRequiresOOS error: {}", out.error().Text()));
  return out;
}

base::Result<std::vector<Distribution>> CurrentDistribution(const Deps& d, std::uint64_t demand_id,
                                                            std::uint64_t organization_id) {
  // Each line's distributions are summed first: a line split into several distributions
  // counts its own quantity once.
  auto pool = d.pool;
  // For a line of 10 with distributions of 4 and 3, dist gives 7, so the row is 10 and 7 and
  // Intact becomes 3. Joining the distributions directly would have counted the 10 twice. Rows are
  // grouped by quantity, so lines with equal quantities share one result row. No live lines means
  // an empty result.
  auto rows = pool.Exec(
      "WITH w AS (SELECT specification.get_working_object('demand', $1, $2) AS o), "
      "dist AS (SELECT dd.left_id, SUM(dd.quantity) AS q FROM specification.distribution dd, w "
      "WHERE dd.left_object_id = w.o GROUP BY dd.left_id) "
      "SELECT COALESCE(SUM(i.quantity), 0)::float8 AS quantity, COALESCE(SUM(dist.q), 0)::float8 AS distributed "
      "FROM w, specification.items i LEFT JOIN dist ON dist.left_id = i.item_id "
      "WHERE i.object = w.o AND i.deleted = false GROUP BY i.quantity, i.deleted",
      db::Args(demand_id, organization_id));
  if (!rows) return Same(rows.error());
  std::vector<Distribution> out;
  for (const auto& r : *rows) {
    Distribution x;
    // COALESCE in the query turns a line without distributions into 0, so std::stod does not meet
    // an empty text from a null.
    x.Quantity = std::stod(r.Text("quantity"));
    x.Distributed = std::stod(r.Text("distributed"));
    x.Intact = x.Quantity - x.Distributed;
    out.push_back(x);
  }
  return out;
}

// Returns the number of lines that are not deleted, with 0 for none. If no working object is
// found, the comparison with NULL matches nothing and the count is 0 as well.
base::Result<std::uint64_t> HasSpecification(const Deps& d, std::uint64_t object_id, std::uint64_t organization_id,
                                             std::string_view kind) {
  auto pool = d.pool;
  auto rows = pool.Exec(
      "SELECT count(*) AS n FROM specification.items "
      "WHERE object = (SELECT specification.get_working_object($1, $2, $3)) AND deleted = false",
      db::Args(kind, object_id, organization_id));
  if (!rows) return Same(rows.error());
  // A count without GROUP BY always gives exactly one row, which is why index 0 is used without a
  // check.
  return std::stoull((*rows)[0].Text("n"));
}

base::Result<std::vector<Ref>> GetRefs(const Deps& d, std::uint64_t object_id, std::string_view kind) {
  auto pool = d.pool;
  // Lots are linked under two names.
  auto rows = kind == "procedure_lot"
                  ? pool.Exec(
                        "SELECT object_id, object_type FROM refs.get_references($1::text, $2) "
                        "WHERE object_type <> $1::text UNION "
                        "SELECT object_id, object_type FROM refs.get_references('procedure.lot', $2) "
                        "WHERE object_type <> 'procedure_lot'",
                        db::Args(kind, object_id))
                  : pool.Exec(
                        "SELECT object_id, object_type FROM refs.get_references($1::text, $2) "
                        "WHERE object_type <> $1::text",
                        db::Args(kind, object_id));
  if (!rows) return Same(rows.error());
  std::vector<Ref> out;
  for (const auto& r : *rows) {
    Ref ref;
    const std::string id = r.Text("object_id");
    // On text that is not a number from_chars leaves its target alone, so the id stays at the 0
    // from Ref's default.
    std::from_chars(id.data(), id.data() + id.size(), ref.ObjectId);
    ref.ObjectType = r.Text("object_type");
    out.push_back(std::move(ref));
  }
  return out;
}

base::Result<std::vector<std::string>> BoundedLots(const Deps& d, const Context& c) {
  std::uint64_t id = c.ObjectId;
  std::string_view kind = c.Object;
  // Containers and lots are looked up through their parent, so the result holds the lots linked to
  // that parent, not to the object itself.
  if (kind == "doc_container" || kind == "procedure_lot") {
    id = c.ParentObjectId;
    kind = c.ParentObject;
  }
  auto refs = GetRefs(d, id, kind);
  if (!refs) return Same(refs.error());
  std::vector<std::string> lots;
  for (const auto& r : *refs)
    if (r.ObjectType == "procedure_lot" || r.ObjectType == "procedure.lot") lots.push_back(std::to_string(r.ObjectId));
  return lots;
}

base::Result<Container> ReadContainer(const Deps& d, std::uint64_t id, const Context& c) {
  // The reader is an optional dependency, and its absence gives kUnavailable instead of a call on
  // an empty function.
  if (!d.get_container) return base::Fail(base::Code::kUnavailable, std::string(texts::kNoContainerReader));
  return d.get_container(id, c.User);
}

}  // namespace detail
}  // namespace components::fsm_conditions
