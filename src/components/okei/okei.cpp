/*
 * Reads units from okei.units and fills that table from the compiled OKEI classes. Both reads use
 * one column list; the list read turns a failed query into an empty vector, while the single-unit
 * read reports it. SeedUnits flattens the nesting of classes, groups and units into parallel
 * arrays and writes them in one statement.
 */
#include "components/okei/okei.h"

#include <string>

#include "lib/sql/scan.h"
#include "lib/sql/sqltypes.h"
#include "lib/static/okei.h"

namespace components::okei {

namespace {

// SeedUnits writes all of these but nominal, which a conflicting row keeps as it was.
constexpr std::string_view kColumns =
    "unit_id, category_id, name, code, ru_name, eng_name, ru_code_name, eng_code_name, nominal";

}  // namespace

std::vector<lib::form::elements::OKEI> Units::Loader() const {
  auto units = lib::sql::All<lib::form::elements::OKEI>(
      Db().Exec("SELECT " + std::string(kColumns) + " FROM okei.units ORDER BY category_id, name, unit_id"));
  return units ? std::move(*units) : std::vector<lib::form::elements::OKEI>{};
}

base::Result<lib::form::elements::OKEI> Units::FormParserLoader(std::uint64_t unit) const {
  // Numbers beyond a signed 32-bit integer are answered like a missing unit, without a query.
  if (unit > 0x7fffffff) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  return lib::sql::One<lib::form::elements::OKEI>(
      Db().Exec("SELECT " + std::string(kColumns) + " FROM okei.units WHERE unit_id = $1", db::Args(unit)));
}

base::Result<> SeedUnits(db::Conn& conn) {
  // Entry i of all eight vectors describes the same unit. unnest pairs them by position, so a push
  // left out of one would shift that column.
  std::vector<std::string> ids, groups, names, codes, ru, eng, ru_code, eng_code;
  for (const auto& c : lib::static_::OKEIClasses()) {
    for (const auto& g : c.Groups) {
      for (const auto& u : g.Items) {
        ids.push_back(std::to_string(u.ID));
        groups.push_back(std::to_string(g.ID));
        names.push_back(u.Name);
        codes.push_back(u.Code);
        ru.push_back(u.RuName);
        eng.push_back(u.EngName);
        ru_code.push_back(u.RuCodeName);
        eng_code.push_back(u.EngCodeName);
      }
    }
  }
  using lib::sql::ArrayLiteral;
  // Can be run again over a filled table. Each unit_id must occur once in the arrays, because ON
  // CONFLICT DO UPDATE fails when one statement would change the same row twice.
  auto done = conn.Exec(
      "INSERT INTO okei.units AS u (unit_id, category_id, name, code, ru_name, eng_name, ru_code_name, eng_code_name)"
      " SELECT * FROM unnest($1::integer[], $2::smallint[], $3::text[], $4::text[], $5::text[], $6::text[],"
      "                      $7::text[], $8::text[])"
      " ON CONFLICT (unit_id) DO UPDATE SET category_id = EXCLUDED.category_id, name = EXCLUDED.name,"
      " code = EXCLUDED.code, ru_name = EXCLUDED.ru_name, eng_name = EXCLUDED.eng_name,"
      " ru_code_name = EXCLUDED.ru_code_name, eng_code_name = EXCLUDED.eng_code_name",
      db::Args(ArrayLiteral(ids), ArrayLiteral(groups), ArrayLiteral(names), ArrayLiteral(codes), ArrayLiteral(ru),
               ArrayLiteral(eng), ArrayLiteral(ru_code), ArrayLiteral(eng_code)));
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return {};
}

}  // namespace components::okei
