// What the event-log pages share: their handles and the reading of the filters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/event_log/event_log.h"
#include "controller/common/header.h"
#include "diverere/app.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/paginator/paginator.h"
#include "lib/sql/sqltypes.h"
#include "middleware/deps/deps.h"
#include "platform/base/error.h"
#include "services/contract/client.h"
#include "services/demands/client.h"
#include "services/gpz/client/client.h"
#include "services/procedure/client.h"

namespace controller::business_logs::detail {

inline constexpr std::uint64_t kRowsPerPage = 20;
inline constexpr std::string_view kViewComment = "Просмотрен журнал событий";
// The seventh letter is the Latin C: stored entries and the tag filter carry it so.
inline constexpr std::string_view kViewTag = "ЖурналCобытий";
// Longest pointer or tag text a filter may carry, and most objects one page may name.
inline constexpr std::size_t kMaxFilterText = 1000;
inline constexpr std::size_t kMaxObjects = 1000;

struct Pages {
  std::shared_ptr<const services::contract::Client> contracts;
  std::shared_ptr<const services::demands::Client> demands;
  std::shared_ptr<const services::gpz::client::Client> gpz;
  std::shared_ptr<const services::procedure::Client> procedures;
  std::map<std::string, std::shared_ptr<middleware::deps::ObjectClient>> documents;
  lib::crypto::url::Scrambler ids;
  std::shared_ptr<components::event_log::Store> log;  // null: the pages answer as unavailable
  controller::common::DocumentGUIData header;
  controller::common::MenuFilter contract_menu;
  controller::common::MenuFilter demand_menu;
  diverere::GuardFactory guards;  // the route guards, run by the generic page itself

  // A scrambled id of the path; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const;
  // The "view" entry of a visit; a failure is only printed.
  void LogView(const lib::auth::User& user, std::string_view object, std::uint64_t id) const;
};

// "dd.mm.yyyy hh:mm" in UTC; nothing for any other text.
std::optional<lib::sql::Date> ReadTime(std::string_view text);
// The row offset of a page: pages 0 and 1 start at the first row. A page whose offset does
// not fit a database offset is refused.
base::Result<std::uint64_t> Offset(std::uint64_t page);
// A filter text reaches the database only when it is short valid UTF-8 without U+0000.
base::Result<> CheckText(std::string_view key, std::string_view text);
// The text for a path segment of a link, with every byte outside the unreserved set escaped.
std::string PathEscape(std::string_view segment);
// The entry types the query selects, of the given words in their order.
std::vector<std::string> Types(const diverere::Context& c, const std::vector<std::string_view>& words);
// The first value of each key as received, empty values included.
lib::paginator::Values Query(const diverere::Context& c, const std::vector<std::string_view>& keys);
// Every value of the key in the query, in order.
std::vector<std::string> All(const diverere::Context& c, std::string_view key);
// The error page of a failure with its text under the key ("error" or "err").
void Fail(diverere::Context& c, const base::Error& e, std::string_view key = "error");

// The four per-kind pages.
void ContractIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void DemandsIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void GpzIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void ProcedureIndex(diverere::Context& c, const lib::auth::User& user, const Pages& p);
// The generic page; it checks the user itself.
void GenericIndex(diverere::Context& c, const Pages& p);

}  // namespace controller::business_logs::detail
