// One registry of the front registry: what tells it from the others, and the statements of
// one page. A page takes its ids by offset and limit over indexed columns of the registry's
// relation (the view right per user, the filter readings, the library values), counts the
// matching rows there (or reads the viewer's total when no condition applies), and only then
// builds the row objects of the rows it answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/registry/registry.h"
#include "platform/base/error.h"
#include "platform/db/db.h"
#include "services/front_registry/filters2/filters2.h"
#include "services/front_registry/filters2/sql.h"

namespace lib::criticalnotify {
class Notifier;
}

namespace services::front_registry {

using lib::registry::Field;

// What tells the four registries apart.
struct Kind {
  std::string_view name;         // the name its methods register under: "GPZ"
  std::string_view entity;       // of its filter set: "gpz"
  std::string_view relation;     // "gpz.registry"
  std::string_view flag_object;  // personal_settings.flags.object
  int code = 0;                  // registry.viewers.kind
  std::string_view object;       // written into the query's "o"; empty: kept as sent
  // The widget filter's third argument; "wfp": the query's widget parameter as text. Empty:
  // the registry takes no widget filter.
  std::string_view widget;
  bool lots = false;         // gathers the lots of each row
  bool initiators = false;   // the row object closes with "initiators"
  bool notify_sort = false;  // a sort field without its filter value is reported
  std::vector<Field> (filters2::FilterSet::*header)(std::span<const std::string>) const = nullptr;

  // The columns whose readings the relation stores and indexes: the member's SQL they were
  // computed from. A header whose member reads otherwise is filtered the long way.
  std::string_view number_field;
  std::string_view state_field;
  std::string_view state_object;  // the "o" whose state condition state_alias answers
  std::string_view days_field;    // the days to the planned date (plan positions)
  // The element quick search fills and the member it reads when no column carries it.
  std::string_view search_name;
  std::string_view search_field;
};

extern const Kind kGpz;
extern const Kind kProcedure;
extern const Kind kContracts;
extern const Kind kDemands;

struct Limits {
  std::size_t rows = 1000;                              // "pgp" from 1 to this
  std::chrono::milliseconds statement_timeout{20'000};  // of every registry transaction
};

// The statements of one page: the page's ids in order, and either the count of matching rows
// or none, when the viewer's total answers it.
struct Page {
  filters2::Fragment ids;
  std::optional<filters2::Fragment> count;
};

// The SQL text of a row's object over the relation "reg" (and the flag join "flags"): the
// flag, the header's members and the closing ones, built from objects of at most kPiece
// members each, so that any number of columns fits the database's argument limit.
inline constexpr std::size_t kPiece = 40;
std::string RowObject(const Kind& kind, std::span<const Field> header);

// Members of the row object as the relation's own columns give them ("flags" through the join
// named flags); a member the row object does not carry is none.
struct Members {
  std::vector<std::pair<std::string, std::string>> members;  // name to SQL of type json, in object order
  const std::string* Find(std::string_view name) const;
};
Members MembersOf(const Kind& kind, std::span<const Field> header);

// " order by <the sort field's value> <direction>, <id>" for the query's sort, or " order by
// <id> DESC" when none is chosen, so that every page has one order.
base::Result<filters2::Fragment> OrderBy(const Kind& kind, const filters2::FilterSet& set,
                                         const filters2::FilterParams& p, std::span<const Field> header,
                                         const filters2::Resolver& r, const lib::criticalnotify::Notifier* notifier);

// The statements of the page of the prepared query. user binds as $1 in both.
base::Result<Page> PlanPage(const Kind& kind, const filters2::FilterSet& set, const filters2::FilterParams& p,
                            std::span<const Field> header, std::uint64_t offset, std::uint64_t limit,
                            const lib::criticalnotify::Notifier* notifier);

// The row objects (and, for procedures, the lots that the query keeps and the lot form) of the
// given ids; $1 the user, $2 the ids.
filters2::Fragment RowsOf(const Kind& kind, const filters2::FilterParams& p, std::span<const Field> header,
                          std::uint64_t user, std::span<const std::uint64_t> ids);

// One statement of a registry transaction; a failure is logged with its SQLSTATE, never with
// its values (the server's message may quote one).
base::Result<db::Rows> RunStatement(db::Conn& tx, std::string_view what, const filters2::Fragment& f);
// Opens a registry transaction: its statement time-out, and no JIT (a statement reads a page's
// rows; compiling its plan to machine code costs more than it saves).
base::Result<> BeginStatements(db::Conn& tx, std::chrono::milliseconds statement_timeout);
// The number of rows the page's query matches: its count statement, or the viewer's kept total.
base::Result<std::uint64_t> TotalOf(db::Conn& tx, const Kind& kind, const Page& page, std::uint64_t user);
// The "id" column of the page's id statement.
std::vector<std::uint64_t> IdsOf(const db::Rows& rows);
// The rows of ids in the order of ids, read by the RowsOf statement; an id with no row (gone
// since the ids were read) is left out.
base::Result<std::vector<lib::registry::Row>> RowsInOrder(const Kind& kind, const db::Rows& rows,
                                                          std::span<const std::uint64_t> ids);

// One registry: its filter set, rebuilt on the timer, and its pages.
class Registry {
 public:
  Registry(const Kind& kind, db::Pool pool, std::shared_ptr<filters2::Filters> filters, Limits limits,
           std::shared_ptr<const lib::criticalnotify::Notifier> notifier);

  const Kind& Of() const { return kind_; }
  filters2::FilterSet CurrentSet() const;
  base::Result<lib::registry::RegistryResult> SelectByFilter(filters2::FilterParams p) const;
  // Rebuilds the filter set; a failed build keeps the current one and logs.
  void UpdateFilters() const;

 private:
  const Kind& kind_;
  db::Pool pool_;
  std::shared_ptr<filters2::Filters> filters_;
  Limits limits_;
  std::shared_ptr<const lib::criticalnotify::Notifier> notifier_;
};

}  // namespace services::front_registry
