/*
 * Reads and writes one organisation's nomenclature through statements on the nomenclature schema.
 * Ids are compared with the signed 64-bit maximum before they are bound: tree reads answer an
 * organization beyond it with an empty list, single-item reads, updates and deletes with
 * kNotFound. Add and Update share one check of text and unit, and the category variants go through
 * them with only a name set. lib::sql turns rows into typed values and database errors into base
 * errors.
 */
#include "components/nomenclature/nomenclature.h"

#include <limits>
#include <string>

#include "lib/sql/scan.h"

namespace components::nomenclature {

namespace {

using TreeRows = std::vector<lib::form::tree::Item>;

// Ids arrive as unsigned 64-bit numbers while a PostgreSQL bigint is signed, so nothing above
// 9223372036854775807 can name a row.
constexpr std::uint64_t kMaxId = std::numeric_limits<std::int64_t>::max();

base::Error NotFound() { return base::Error(base::Code::kNotFound, std::string(base::kNotFound)); }

// For writes whose result row is not needed: keeps only success or the translated database error.
base::Result<> Checked(const db::Result<db::Rows>& done) {
  if (!done) return std::unexpected(lib::sql::Error(done.error()));
  return {};
}

// Gives the ids as text, which the statements cast back with ::integer[].
std::string Ids(const std::vector<std::uint16_t>& ids) { return lib::sql::SliceUint16(ids).Value(); }

// Text refused before it reaches the store.
base::Result<> CheckValues(const Values& v) {
  for (std::string_view text : {std::string_view(v.name), std::string_view(v.reference)}) {
    for (char c : text) {
      // The cast matters where char is signed: the UTF-8 byte 0xD0 would be negative there,
      // compare below 0x20 and have Cyrillic text refused. Tabs and line breaks are refused as
      // well as NUL.
      if (static_cast<unsigned char>(c) < 0x20)
        return base::Fail(base::Code::kInvalid, "the text holds a control character");
    }
  }
  // The top of a signed 32-bit integer, 2147483647; a larger unit number is refused before a
  // statement runs.
  if (v.unit > 0x7fffffff) return base::Fail(base::Code::kInvalid, "UNKNOWN_UNIT");
  return {};
}

}  // namespace

base::Result<TreeRows> Nomenclature::GetSections(std::uint64_t organization) const {
  if (organization > kMaxId) return TreeRows{};
  return lib::sql::All<lib::form::tree::Item>(
      Db().Exec("SELECT * FROM nomenclature.get_sections($1)", db::Args(organization)));
}

base::Result<TreeRows> Nomenclature::GetItemsList(std::uint64_t organization, std::uint64_t node) const {
  if (organization > kMaxId || node > kMaxId) return TreeRows{};
  return lib::sql::All<lib::form::tree::Item>(
      Db().Exec("SELECT * FROM nomenclature.get_items_list($1, $2)", db::Args(organization, node)));
}

base::Result<TreeRows> Nomenclature::GetSelected(std::uint64_t organization, std::uint64_t item) const {
  if (organization > kMaxId) return TreeRows{};
  // An item id too large to exist becomes 0 rather than ending the call, so the organisation's
  // tree is still queried.
  if (item > kMaxId) item = 0;
  return lib::sql::All<lib::form::tree::Item>(
      Db().Exec("SELECT * FROM nomenclature.get_selected($1, $2)", db::Args(organization, item)));
}

base::Result<TreeRows> Nomenclature::Search(std::uint64_t organization, std::uint64_t category,
                                            std::string_view q) const {
  if (organization > kMaxId) return TreeRows{};
  // PostgreSQL text cannot hold a NUL byte, so such a query can match nothing and is answered
  // without a round trip.
  if (q.find('\0') != std::string_view::npos) return TreeRows{};
  if (category > 0x7fffffff) category = 0;  // not used by the search
  return lib::sql::All<lib::form::tree::Item>(
      Db().Exec("SELECT * FROM nomenclature.search($1, $2, $3, $4)",
                db::Args(organization, category, std::string(q), static_cast<std::uint64_t>(search_limit_))));
}

base::Result<Item> Nomenclature::GetItem(std::uint64_t organization, std::uint64_t item) const {
  if (organization > kMaxId || item > kMaxId) return std::unexpected(NotFound());
  // The subqueries turn each id array into an array of "code name" texts ordered by the
  // classifier's position, not by the order of the ids. array_agg over no rows is NULL, so
  // coalesce supplies '{}' for an item without entries, and the cast to text lets the array land
  // in a string field.
  return lib::sql::One<Item>(
      Db().Exec("SELECT i.item_id, i.organization_id, i.name, i.reference, i.external_id, i.okei, i.okved2, i.okpd2,"
                " (SELECT coalesce(array_agg(o.code || ' ' || o.name ORDER BY o.position), '{}')"
                "    FROM okved2.items o WHERE o.item_id = ANY (i.okved2))::text AS okved2code,"
                " (SELECT coalesce(array_agg(o.code || ' ' || o.name ORDER BY o.position), '{}')"
                "    FROM okpd2.items o WHERE o.item_id = ANY (i.okpd2))::text AS okpd2code"
                " FROM nomenclature.items i WHERE i.organization_id = $1 AND i.item_id = $2 AND NOT i.is_deleted",
                db::Args(organization, item)));
}

bool Nomenclature::ReferenceExists(std::uint64_t organization, std::uint64_t item, std::string_view reference) const {
  if (organization > kMaxId || item > kMaxId || reference.find('\0') != std::string_view::npos) return false;
  // Item 0 excludes nothing, which suits an item not stored yet; with a real id its own row is
  // passed over, so keeping a reference unchanged is no clash. Empty references do not count, so
  // many items may go without one.
  auto rows = Db().Exec(
      "SELECT 1 FROM nomenclature.items WHERE organization_id = $1 AND NOT is_deleted AND reference <> ''"
      " AND lower(reference) = lower($3) AND ($2 = 0 OR item_id <> $2) LIMIT 1",
      db::Args(organization, item, std::string(reference)));
  return rows && !rows->Empty();
}

base::Result<> Nomenclature::Add(std::uint64_t organization, std::uint64_t parent, const Values& v) const {
  if (auto ok = CheckValues(v); !ok) return ok;
  // Organization 0 is refused here, whereas the other methods only test the upper bound.
  if (organization == 0 || organization > kMaxId) return base::Fail(base::Code::kInvalid, "INVALID_PARAMS");
  if (parent > kMaxId) return base::Fail(base::Code::kInvalid, "INVALID_PARENT");
  return Checked(Db().Exec("SELECT nomenclature.add($1, $2, $3, $4, $5, $6::integer[], $7::integer[])",
                           db::Args(organization, parent, v.name, v.reference, v.unit, Ids(v.okved2), Ids(v.okpd2))));
}

base::Result<> Nomenclature::AddCategory(std::uint64_t organization, std::string_view name) const {
  // Reference, unit and both id lists keep their defaults: empty, 0 and no ids.
  return Add(organization, 0, Values{.name = std::string(name)});
}

base::Result<> Nomenclature::Update(std::uint64_t organization, std::uint64_t item, const Values& v) const {
  if (auto ok = CheckValues(v); !ok) return ok;
  if (organization > kMaxId || item > kMaxId) return std::unexpected(NotFound());
  // The stored function takes the item first.
  return Checked(Db().Exec("SELECT nomenclature.update($1, $2, $3, $4, $5, $6::integer[], $7::integer[])",
                           db::Args(item, organization, v.name, v.reference, v.unit, Ids(v.okved2), Ids(v.okpd2))));
}

base::Result<> Nomenclature::UpdateCategory(std::uint64_t organization, std::uint64_t item,
                                            std::string_view name) const {
  // Takes the same path as a full update, so the stored function also receives an empty reference,
  // unit 0 and no classifier ids with the new name.
  return Update(organization, item, Values{.name = std::string(name)});
}

base::Result<> Nomenclature::Delete(std::uint64_t organization, std::uint64_t item) const {
  if (organization > kMaxId || item > kMaxId) return std::unexpected(NotFound());
  // The organization goes first here, the reverse of nomenclature.update and
  // nomenclature.item_loader; both are plain numbers, so a swap would not show as a type error.
  return Checked(Db().Exec("SELECT nomenclature.delete($1, $2)", db::Args(organization, item)));
}

// Builds the form value column by column, since the unit and classifier columns are read by the
// form elements' own Scan methods. The first column that fails ends the call with its error, and
// the half-filled value is dropped.
base::Result<lib::form::elements::Nomenclature> Nomenclature::Loader(std::uint64_t organization,
                                                                     std::uint64_t item) const {
  if (organization > kMaxId || item > kMaxId) return std::unexpected(NotFound());
  auto rows = Db().Exec("SELECT * FROM nomenclature.item_loader($1, $2)", db::Args(item, organization));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(lib::sql::Error(row.error()));
  lib::form::elements::Nomenclature out;
  if (auto ok = lib::sql::Column((*row)["item_id"], out.ID); !ok) return std::unexpected(ok.error());
  out.Name = row->Text("name");
  out.Reference = row->Text("reference");
  out.ExternalID = row->Text("external_id");
  lib::form::elements::OKPD2Items okpd2;
  if (auto ok = okpd2.Scan((*row)["okpd2"]); !ok) return std::unexpected(ok.error());
  out.OKPD2 = std::move(okpd2.items);
  if (auto ok = out.Okei.Scan((*row)["okei"]); !ok) return std::unexpected(ok.error());
  lib::form::elements::OKVED2Items okved2;
  if (auto ok = okved2.Scan((*row)["okved2"]); !ok) return std::unexpected(ok.error());
  out.OKVED2 = std::move(okved2.items);
  return out;
}

}  // namespace components::nomenclature
