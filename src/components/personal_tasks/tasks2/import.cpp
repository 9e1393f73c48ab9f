/*
 * Checks a JSON file of task templates in full and then writes it to the database for one
 * organisation. ImportTemplates limits the size, decodes the array and has Checked turn each
 * record's settings into the text to store, all before a connection is used. The transaction then
 * inserts or updates record by record, pairing templates and settings by index, and finally moves
 * the id sequence past the highest id.
 */
#include "components/personal_tasks/tasks2/import.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/personal_tasks/tasks2/query.h"
#include "components/personal_tasks/tasks2/tasks2.h"
#include "lib/sql/pq.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/json_decode.h"

namespace components::personal_tasks::tasks2 {

namespace {

// One record as decoded. MetaInfo stays raw JSON at this stage, so that Checked can decode it
// separately and name the template in its error.
struct TemplateFile {
  // Zero stands for a record without an id, which is then inserted under a generated one.
  std::uint64_t ID = 0;
  std::string Title;
  std::vector<std::string> Event;
  nlohmann::json MetaInfo;
  bool IsDeleted = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = TemplateFile;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(Title).Json("title"), TOLM_FIELD(Event).Json("event"),
                            TOLM_FIELD(MetaInfo).Json("meta_info"), TOLM_FIELD(IsDeleted).Json("is_deleted"));
  }
};

// Counts from one for the reader: index 0 is reported as "template 1".
base::Error Refused(std::size_t index, std::string_view why) {
  return base::Error(base::Code::kInvalid, fmt::format("template {}: {}", index + 1, why));
}

// Stops at the first unknown alias. The key serves the message alone, telling which of the three
// condition maps is at fault; an empty map passes.
base::Result<> KnownConditions(const ConditionMap& conditions, const components::event_lib::Conditions& catalogue,
                               std::size_t index, std::string_view key) {
  for (const auto& [event, list] : conditions)
    for (const auto& c : list)
      if (!catalogue.GetByAlias(c.Alias))
        return std::unexpected(
            Refused(index, fmt::format("{} of \"{}\": no condition \"{}\" in the catalogue", key, event, c.Alias)));
  return {};
}

// The record checked: a title, events, and settings that decode and name known conditions.
base::Result<std::string> Checked(const TemplateFile& t, std::size_t index,
                                  const components::event_lib::Conditions& catalogue) {
  // The length is in bytes, not characters: 500 two-byte letters already reach the limit of 1000.
  if (t.Title.empty() || t.Title.size() > kMaxTemplateTitle)
    return std::unexpected(Refused(index, fmt::format("a title of 1 to {} bytes is required", kMaxTemplateTitle)));
  // The id is read as unsigned but stored as a signed bigint.
  if (t.ID > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(Refused(index, "id does not fit"));
  for (const auto& e : t.Event)
    if (e.empty()) return std::unexpected(Refused(index, "an empty event alias"));
  // Also catches a record without meta_info, whose value is still a JSON null.
  if (!t.MetaInfo.is_object()) return std::unexpected(Refused(index, "meta_info must be an object"));
  TaskMeta meta;
  if (auto read = record::Decode(t.MetaInfo, meta, "meta_info"); !read)
    return std::unexpected(Refused(index, "meta_info: " + read.error().Text()));
  // Opening, closing and cancelling conditions are held in separate maps, so each needs its own
  // pass.
  if (auto ok = KnownConditions(meta.Conditions, catalogue, index, "conditions"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = KnownConditions(meta.ConditionsClose, catalogue, index, "conditions_close"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = KnownConditions(meta.ConditionsCancel, catalogue, index, "conditions_cancel"); !ok)
    return std::unexpected(ok.error());
  // What is stored is what the engine reads back.
  return meta.ToString();
}

}  // namespace

// Zero parses as a number but is refused, since it stands for no organisation.
std::optional<std::uint64_t> ParseOrganization(std::string_view text) {
  auto id = ParseId(text);
  if (!id || *id == 0) return std::nullopt;
  return id;
}

// Stops at the first fault, so the error names one template even if several are bad.
base::Result<std::size_t> ImportTemplates(db::Pool& pool, std::uint64_t organization_id, std::string_view json,
                                          const components::event_lib::Conditions& catalogue) {
  // Repeated here because a caller may pass a number that did not come through ParseOrganization.
  if (organization_id == 0 || organization_id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return base::Fail(base::Code::kInvalid, "organisation: a whole number above 0");
  // Comes before parsing, so an oversized text costs no decoding; the limit is 16777216 bytes.
  if (json.size() > kMaxTemplateFile)
    return base::Fail(base::Code::kInvalid, fmt::format("template file: more than {} bytes", kMaxTemplateFile));
  std::vector<TemplateFile> templates;
  if (auto read = record::Unmarshal(json, templates); !read)
    return base::Fail(base::Code::kInvalid, "template file: " + read.error().Text());
  if (templates.size() > kMaxTemplates)
    return base::Fail(base::Code::kInvalid, fmt::format("template file: more than {} templates", kMaxTemplates));
  // metas[i] belongs to templates[i]; the transaction relies on both having the same order and
  // length.
  std::vector<std::string> metas;
  metas.reserve(templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    auto meta = Checked(templates[i], i, catalogue);
    if (!meta) return std::unexpected(meta.error());
    metas.push_back(std::move(*meta));
  }
  // Any error returned from the lambda rolls back the rows already written.
  return pool.Transaction([&](db::Conn& conn) -> base::Result<std::size_t> {
    for (std::size_t i = 0; i < templates.size(); ++i) {
      const auto& t = templates[i];
      // The aliases travel as one array literal in a single parameter, cast to text[] by the
      // statement.
      const std::string events = lib::sql::ArrayLiteral(t.Event);
      db::Result<db::Rows> rows;
      if (t.ID == 0) {
        rows = conn.Exec(
            "INSERT INTO configurator.task_templates (organization_id, title, event, meta_info, is_deleted)"
            " VALUES ($1, $2, $3::text[], $4::jsonb, $5) RETURNING id",
            db::Args(organization_id, t.Title, events, metas[i], t.IsDeleted));
      } else {
        // A kept id updates only a template of the same organisation.
        rows = conn.Exec(
            "INSERT INTO configurator.task_templates AS T (id, organization_id, title, event, meta_info, is_deleted)"
            " VALUES ($1, $2, $3, $4::text[], $5::jsonb, $6) ON CONFLICT (id) DO UPDATE SET title = EXCLUDED.title,"
            " event = EXCLUDED.event, meta_info = EXCLUDED.meta_info, is_deleted = EXCLUDED.is_deleted"
            " WHERE T.organization_id = EXCLUDED.organization_id RETURNING id",
            db::Args(t.ID, organization_id, t.Title, events, metas[i], t.IsDeleted));
      }
      if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
      // The conflict clause updates nothing when the organisations differ, and RETURNING then
      // gives no row. If id 42 belongs to organisation 7, loading it for 9 ends here. An id
      // repeated within the file is no conflict of this kind: the later record overwrites the
      // earlier.
      if (rows->Empty()) return std::unexpected(Refused(i, fmt::format("id {} belongs to another organisation", t.ID)));
    }
    // Ids given in files must not be handed out again to templates without one.
    auto bumped = conn.Exec(
        "SELECT setval(pg_get_serial_sequence('configurator.task_templates', 'id'),"
        " greatest((SELECT max(id) FROM configurator.task_templates), 1))");
    // A failure here undoes the templates too. If the highest id is 120, the next generated one is
    // 121; greatest supplies 1 when the table is empty and max is null.
    if (!bumped) return std::unexpected(lib::sql::Error(bumped.error()));
    // Counts records in the file, so an id given twice counts twice.
    return templates.size();
  });
}

}  // namespace components::personal_tasks::tasks2
