// Filling an organisation for the benchmarks that need one: its head, a tree of units below it,
// and the ids the inserts answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/sql/sqltypes.h"
#include "platform/db/db.h"
#include "support.h"

namespace bench {

inline db::Rows Query(db::Pool& pool, std::string_view sql, const db::Params& params = {}) {
  auto rows = pool.Exec(sql, params);
  if (!rows) Die(std::string(sql.substr(0, 60)) + ": " + rows.error().Text());
  return std::move(*rows);
}

// The first column of every row as an id.
inline std::vector<std::uint64_t> Column(const db::Rows& rows) {
  std::vector<std::uint64_t> out;
  for (const db::Row& row : rows) out.push_back(std::stoull(std::string(row[0].value_or("0"))));
  return out;
}

// A new organisation: its head unit; answers its id.
inline std::uint64_t NewOrganisation(db::Pool& p) {
  return Column(Query(p,
                      "WITH ids AS (SELECT nextval('subdivisions.organization_id_seq') AS o)"
                      " INSERT INTO subdivisions.subdivisions (subdivision_id, organization_id, subdivision_name,"
                      " subdivision_path, is_head) SELECT o, o, 'Головная', text2ltree(o::text), true FROM ids"
                      " RETURNING organization_id"))[0];
}

// One new unit under each parent listed (a parent once per child), through the stored function.
inline std::vector<std::uint64_t> AddUnits(db::Pool& pool, std::uint64_t org, std::uint64_t type,
                                           const std::vector<std::uint64_t>& parents) {
  return Column(Query(pool,
                      "SELECT subdivisions.add_subdivision(subdivision_type_id => $2,"
                      " subdivision_name => 'Подразделение ' || n, subdivision_full_name => 'Подразделение ' || n,"
                      " organization_id => $1, shef_id => 0, legal_form_id => 0, small_medium_businesses_id => 0,"
                      " configuration_property_id => 0, parent_id => p, changer_id => 1, email => '')"
                      " FROM unnest($3::bigint[]) WITH ORDINALITY AS t(p, n) ORDER BY n",
                      db::Args(org, type, lib::sql::SliceUint(parents).Value())));
}

// Each parent k times, then the first `extra` parents once more.
inline std::vector<std::uint64_t> Repeat(const std::vector<std::uint64_t>& parents, std::size_t k,
                                         std::size_t extra = 0) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t p : parents)
    for (std::size_t i = 0; i < k; ++i) out.push_back(p);
  for (std::size_t i = 0; i < extra && i < parents.size(); ++i) out.push_back(parents[i]);
  return out;
}

}  // namespace bench
