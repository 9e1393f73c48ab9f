// The OKPD2 classifier, and the shape both national classifiers share (OKVED2 is the same
// class over its own schema): the picker's tree reads, the entries a typed form chose, and the
// import that replaces the classifier from a "code;name" file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/form/elements/elements.h"
#include "lib/form/tree/tree.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "platform/record/record.h"

namespace components::okpd2 {

// Matches a search answers at most, before their ancestors.
inline constexpr std::size_t kDefaultSearchLimit = 200;

// The setting general.classifier-search-limit: empty gives the default, otherwise a whole
// number from 1 to 10000.
base::Result<std::size_t> SearchLimit(std::string_view setting);

enum class Schema { kOKPD2, kOKVED2 };

struct Item {
  std::uint16_t ID = 0;
  std::string Code;
  std::string Name;
  bool IsNode = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Item;
    return record::Describe(TOLM_FIELD(ID).Db("item_id"), TOLM_FIELD(Code).Db("code"), TOLM_FIELD(Name).Db("name"),
                            TOLM_FIELD(IsNode));
  }
};

class Classifier {
 public:
  Classifier(db::Pool pool, Schema schema, std::size_t search_limit = kDefaultSearchLimit)
      : pool_(std::move(pool)), schema_(schema), search_limit_(search_limit) {}

  // Top-level sections, level 1.
  base::Result<std::vector<lib::form::tree::Item>> GetSections() const;
  // The children of one node; 0 gives the sections.
  base::Result<std::vector<lib::form::tree::Item>> GetItemsList(std::uint16_t root) const;
  // Every section with the paths down to the given entries.
  base::Result<std::vector<lib::form::tree::Item>> GetSelected(const std::vector<std::uint64_t>& ids) const;
  // Entries whose code starts with q or whose name holds every word of q, with their paths.
  base::Result<std::vector<lib::form::tree::Item>> Search(std::uint64_t category, std::string_view q) const;
  // The entries of the ids, vanished ones included, in classifier order.
  base::Result<std::vector<Item>> GetItemsByIDs(const std::vector<std::uint16_t>& ids) const;
  // GetItemsByIDs as a typed form's value.
  base::Result<lib::form::elements::ClassifierItems> Loader(const std::vector<std::uint16_t>& ids) const;

  std::string_view SchemaName() const;

 private:
  // A copy of the shared handle: the pool is used from const members.
  db::Pool Db() const { return pool_; }

  db::Pool pool_;
  Schema schema_;
  std::size_t search_limit_;
};

inline Classifier New(db::Pool pool, std::size_t search_limit = kDefaultSearchLimit) {
  return Classifier(std::move(pool), Schema::kOKPD2, search_limit);
}

// One line of an import file with the place of its parent (1-based, 0 for a section).
struct Position {
  std::string code;
  std::string name;
  std::size_t parent = 0;
};

// Lines "code;name" in classifier order, UTF-8 (a BOM is skipped) or windows-1251. A single
// letter is a section and heads the codes after it; a code hangs under the nearest earlier
// code it extends ("01.1" under "01", "01.11.11.111" under "01.11.11.110"). Blank lines are
// skipped; a line without a code or a name, a repeated code or a code before any section
// fails with its line number.
base::Result<std::vector<Position>> ParseImport(std::string_view file);

// Replaces the classifier in one transaction: known codes keep their ids, new ones take the
// next free ids, codes left out stop being offered. Nothing is stored when an id would pass
// 65535. Returns the number of positions.
base::Result<std::size_t> Import(db::Pool& pool, Schema schema, const std::vector<Position>& positions);

// The shipped positions of a classifier (deploy/classifiers/<schema>.csv) when its table is empty.
base::Result<> SeedShipped(db::Conn& conn, Schema schema, const std::string& dir);

// tolm import-classifier okpd2|okved2 FILE; the exit status.
int ImportCommand(db::Pool& pool, int argc, char** argv);

}  // namespace components::okpd2
