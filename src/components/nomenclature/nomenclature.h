// Each organisation's nomenclature: groups at the top, items below them with their reference,
// unit and OKPD2/OKVED2 entries. Every read and write is scoped to one organisation, the typed
// form's item loader included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/form/elements/elements.h"
#include "lib/form/tree/tree.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::nomenclature {

inline constexpr std::size_t kDefaultSearchLimit = 200;

struct Item {
  std::uint64_t ItemID = 0;
  std::uint64_t OrganizationID = 0;
  std::string Name;
  std::string Reference;
  std::string ExternalID;
  std::uint64_t OKEI = 0;
  lib::sql::SliceUint16 OKVED2;
  lib::sql::SliceUint16 OKPD2;
  std::string ORVED2Code;  // the array text of "code name" of the OKVED2 entries
  std::string OKPD2Code;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Item;
    return record::Describe(TOLM_FIELD(ItemID).Db("item_id"), TOLM_FIELD(OrganizationID).Db("organization_id"),
                            TOLM_FIELD(Name).Db("name"), TOLM_FIELD(Reference).Db("reference"),
                            TOLM_FIELD(ExternalID).Db("external_id"), TOLM_FIELD(OKEI).Db("okei"),
                            TOLM_FIELD(OKVED2).Db("okved2"), TOLM_FIELD(OKPD2).Db("okpd2"),
                            TOLM_FIELD(ORVED2Code).Db("okved2code"), TOLM_FIELD(OKPD2Code).Db("okpd2code"));
  }
};

// What Add and Update write.
struct Values {
  std::string name;
  std::string reference;
  std::uint64_t unit = 0;
  std::vector<std::uint16_t> okved2;
  std::vector<std::uint16_t> okpd2;
};

class Nomenclature {
 public:
  explicit Nomenclature(db::Pool pool, std::size_t search_limit = kDefaultSearchLimit)
      : pool_(std::move(pool)), search_limit_(search_limit) {}

  base::Result<std::vector<lib::form::tree::Item>> GetSections(std::uint64_t organization) const;
  base::Result<std::vector<lib::form::tree::Item>> GetItemsList(std::uint64_t organization, std::uint64_t node) const;
  // Every group with the chosen item's group open.
  base::Result<std::vector<lib::form::tree::Item>> GetSelected(std::uint64_t organization, std::uint64_t item) const;
  base::Result<std::vector<lib::form::tree::Item>> Search(std::uint64_t organization, std::uint64_t category,
                                                          std::string_view q) const;

  // A live item of the organisation; "NOT_FOUND" otherwise.
  base::Result<Item> GetItem(std::uint64_t organization, std::uint64_t item) const;
  // Whether another live item of the organisation has the reference, ignoring case; a failing
  // query answers false.
  bool ReferenceExists(std::uint64_t organization, std::uint64_t item, std::string_view reference) const;
  // Parent 0 makes a group; any other parent must be a live group of the organisation
  // ("INVALID_PARENT"). Unit and classifier ids must be known.
  base::Result<> Add(std::uint64_t organization, std::uint64_t parent, const Values& v) const;
  base::Result<> AddCategory(std::uint64_t organization, std::string_view name) const;
  // "NOT_FOUND" when no live item of the organisation has the id.
  base::Result<> Update(std::uint64_t organization, std::uint64_t item, const Values& v) const;
  base::Result<> UpdateCategory(std::uint64_t organization, std::uint64_t item, std::string_view name) const;
  // Soft; a group takes its items with it. "NOT_FOUND" as Update.
  base::Result<> Delete(std::uint64_t organization, std::uint64_t item) const;
  // The typed form's value of a live item of the organisation.
  base::Result<lib::form::elements::Nomenclature> Loader(std::uint64_t organization, std::uint64_t item) const;

 private:
  // A copy of the shared handle: the pool is used from const members.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
  std::size_t search_limit_;
};

}  // namespace components::nomenclature
