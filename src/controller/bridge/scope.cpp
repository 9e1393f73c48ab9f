/*
 * Decides whether one service call may be relayed for a signed-in user, and builds the line to
 * send. Scoped parses the body, finds the table row matching both service and method, and runs its
 * rule, which decodes the params and collects the ids they name into a Named. Check then holds
 * those ids against the user's organisation, first in memory and then by counting database rows.
 * The line is built only after both steps succeed, from the same parsed value the rule read. The
 * table is filled once, on first use, and only read afterwards; the other state lasts for a single
 * call.
 */
#include "controller/bridge/scope.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/rpc/method.h"
#include "lib/sql/sqltypes.h"
#include "platform/record/json_decode.h"
#include "services/approval/approval/api.h"
#include "services/approval/approval/weak.h"
#include "services/approval_object/api.h"
#include "services/calendar/api.h"
#include "services/passport/api.h"
#include "services/password/api.h"
#include "services/users/api.h"

namespace controller::bridge {

namespace {

namespace weak = services::approval::approval::weak;

// What one call names; each id must exist in the caller's organisation.
struct Named {
  // Compared with the caller's organisation directly, without a query, which is why Empty() leaves
  // this list out.
  std::vector<std::uint64_t> organizations;
  std::vector<std::uint64_t> users;
  std::vector<std::uint64_t> subdivisions;
  std::vector<std::uint64_t> routes;
  std::vector<std::uint64_t> commissions;
  std::vector<std::uint64_t> roles;
  std::vector<std::uint64_t> approvals;
  std::vector<std::string> stages;                               // must exist
  std::vector<std::string> new_stages;                           // may be new; an existing one must be the caller's
  std::vector<std::pair<std::string, std::uint64_t>> documents;  // (kind, id) under approval

  // True when nothing has to be looked up in the database, even if organisations are named. A list
  // added to this struct needs a test here too, or a call naming only that kind would leave Check
  // before its look-up.
  bool Empty() const {
    return users.empty() && subdivisions.empty() && routes.empty() && commissions.empty() && roles.empty() &&
           approvals.empty() && stages.empty() && new_stages.empty() && documents.empty();
  }
};

using Rule = std::function<base::Result<>(const nlohmann::json& params, Named& out)>;

// One relayed method. Both names are views, so they must refer to storage that outlives the table.
struct Entry {
  std::string_view service;  // locator name
  std::string_view method;   // "Service.Method"
  Rule rule;
};

// Returns std::unexpected rather than a Result, so functions with different value types can return
// it directly.
std::unexpected<base::Error> Forbidden(std::string text) { return base::Fail(base::Code::kForbidden, std::move(text)); }

// One row: the params decoded as the service decodes them, then named by `name`.
template <class Api, class M, class F>
Entry Row(F name) {
  // Both conditions are tested at compile time: a row that pairs a method with the wrong Api does
  // not build, so it cannot sit in the table unnoticed.
  static_assert(Api::template kHas<M>);
  static_assert(M::kReach == lib::rpc::Reach::kAny, "in-process methods are never relayed");
  return {Api::kLocatorName, lib::rpc::kFullName<Api, M>,
          [name](const nlohmann::json& raw, Named& out) -> base::Result<> {
            using P = typename M::ParamsType;
            P params{};
            // The NUL check reads the raw JSON and comes first; Decode runs only when it passes. A
            // failure of either becomes kForbidden, whatever code it carried.
            auto decoded = record::RefuseNul(raw, P::kTypeName);
            if (decoded) decoded = record::Decode(raw, params, P::kTypeName);
            if (!decoded) return Forbidden("params do not decode: " + decoded.error().Text());
            // The rule gets the decoded struct and not the JSON, so the ids it collects are the
            // values after decoding.
            return name(params, out);
          }};
}

// A method that names no organisation and nothing of one: the calendar, shared by all.
constexpr auto kNothing = [](const auto&, Named&) -> base::Result<> { return {}; };

// The signed-in user a call carries: its organisation, and its user and subdivision when set.
void NameUser(const lib::auth::User& u, Named& n) {
  // Pushed even when zero: a call whose user has no organisation is refused unless the caller's
  // own organisation is zero as well.
  n.organizations.push_back(u.OrganizationID);
  if (u.UserID != 0) n.users.push_back(u.UserID);
  if (u.SubdivisionID != 0) n.subdivisions.push_back(u.SubdivisionID);
}

// Organisation, subdivision, user and changer of one user's record; a zero changer is none.
void NameOne(std::uint64_t org, std::uint64_t subdivision, std::uint64_t user, std::uint64_t changer, Named& n) {
  n.organizations.push_back(org);
  // Unlike the changer, the subdivision and the user are pushed even when zero. A zero is then
  // looked up like any other id and passes only if the organisation has such a row.
  n.subdivisions.push_back(subdivision);
  n.users.push_back(user);
  if (changer != 0) n.users.push_back(changer);
}

// The designer's maps, read with the service's own readers.
template <class T, class Read>
base::Result<> Member(const nlohmann::json& map, std::string_view key, T& out, Read read) {
  // An absent key succeeds and leaves out as it was, so callers preset it with the value that
  // means "not given". A failed read leaves it alone too, since the assignment comes last.
  const nlohmann::json* v = weak::Find(map, key);
  if (v == nullptr) return {};
  auto got = read(*v, key);
  if (!got) return Forbidden(got.error().Text());
  out = std::move(*got);
  return {};
}

// A route by "id": the service refuses anything but a number.
base::Result<> NameRouteId(const nlohmann::json& conditions, Named& n) {
  // The type is tested before weak::Uint is called, so a text such as "12" is refused here
  // whatever that reader would make of it.
  const nlohmann::json* id = weak::Find(conditions, "id");
  if (id == nullptr || !id->is_number()) return Forbidden("no route id");
  auto route = weak::Uint(*id, "id");
  if (!route) return Forbidden(route.error().Text());
  n.routes.push_back(*route);
  return {};
}

// A stage by "id", in the default text form the service reads it in.
base::Result<> NameStageId(const nlohmann::json& conditions, Named& n) {
  // The result of Find goes on unchecked, null included, so DefaultText picks the text for a
  // missing id. Whatever it picks must then be an existing stage of the organisation.
  n.stages.push_back(weak::DefaultText(weak::Find(conditions, "id")));
  return {};
}

// The id lists of a stage's participants.
base::Result<> NameParticipants(const nlohmann::json& data, Named& n) {
  // Ties a key of data to the Named list its ids join, through a pointer to member. Two keys feed
  // users, and the ids of approval_organization are compared with the caller's organisation
  // without a query.
  struct List {
    std::string_view key;
    std::vector<std::uint64_t> Named::*into;
  };
  for (const auto& [key, into] :
       {List{"approval_user", &Named::users}, List{"approval_not_defined", &Named::users},
        List{"approval_organization", &Named::organizations}, List{"approval_commission", &Named::commissions},
        List{"approval_role", &Named::roles}}) {
    // Declared inside the loop because Member leaves it untouched when a key is absent. A vector
    // shared by the keys would carry ids over: users 5 and 7 would be looked up again as roles.
    std::vector<std::uint32_t> ids;
    if (auto read =
            Member(data, key, ids, [](const nlohmann::json& v, std::string_view k) { return weak::Uints(v, k); });
        !read)
      return read;
    (n.*into).insert((n.*into).end(), ids.begin(), ids.end());
  }
  return {};
}

// The blocks of drawn arrows: a guid that is a stage must be one of the caller's.
base::Result<> NameArrows(const nlohmann::json& conditions, Named& n) {
  const nlohmann::json* data = weak::Find(conditions, "data");
  nlohmann::json list = nlohmann::json::array();
  // The list may come as JSON text inside a string or as the JSON value itself; both end up in
  // list. Without "data" it stays an empty array and no stage is named.
  if (data != nullptr && data->is_string()) {
    auto parsed = record::detail::Parse(data->get_ref<const std::string&>());
    if (!parsed) return Forbidden(parsed.error().Text());
    list = std::move(*parsed);
  } else if (data != nullptr) {
    list = *data;
  }
  // Parsed text can be any JSON value and so can "data" itself, so the shape is tested once, after
  // both branches.
  if (!list.is_array()) return Forbidden("'data' is not a list of connections");
  for (const auto& entry : list) {
    for (std::string_view side : {"Out", "In"}) {
      const nlohmann::json* block = weak::Find(entry, side);
      if (block == nullptr || !block->is_object()) return Forbidden("a connection without a block");
      const nlohmann::json* guid = weak::Find(*block, "Guid");
      // "Guid" wins and "id" is read only when it is absent. A block with neither names no stage
      // and is skipped, without refusing the call.
      if (guid == nullptr) guid = weak::Find(*block, "id");
      if (guid == nullptr) continue;
      auto text = weak::Text(*guid, "Guid");
      if (!text) return Forbidden(text.error().Text());
      // Goes to new_stages and not to stages, because a guid that matches no stage row is accepted
      // there, while in stages it would refuse the call.
      n.new_stages.push_back(std::move(*text));
    }
  }
  return {};
}

namespace pa = services::passport::api;
namespace pw = services::password::api;
namespace us = services::users::api;
namespace ca = services::calendar::api;
namespace ap = services::approval::approval::api;
namespace ao = services::approval_object::api;

// The list of what may be relayed: a method without a row is refused. Being a function-local
// static, it is built once even when the first calls arrive together. Rows are matched on service
// and method, so their order has no effect as long as a pair occurs once.
const std::vector<Entry>& Table() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    // The calendar is one for all organisations.
    t.push_back(Row<ca::Api, ca::IsHoliday>(kNothing));
    // With kNothing the Named stays empty and Check returns before it needs the pool, so these
    // rows pass without a database. The params must still decode.
    t.push_back(Row<ca::Api, ca::IsWorkday>(kNothing));
    t.push_back(Row<ca::Api, ca::AddWorkDays>(kNothing));
    t.push_back(Row<ca::Api, ca::SubWorkDays>(kNothing));
    t.push_back(Row<ca::Api, ca::AddWorkDaysPreserveTime>(kNothing));
    t.push_back(Row<ca::Api, ca::ToggleHoliday>(kNothing));
    t.push_back(Row<ca::Api, ca::BuildYearCalendar>(kNothing));

    // Passport: users and the organisation's own records.
    auto user_record = [](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      // Looked up even when zero, while a zero ChangerID means none and is skipped.
      n.subdivisions.push_back(p.SubdivisionID);
      if (p.ChangerID != 0) n.users.push_back(p.ChangerID);
      return {};
    };
    t.push_back(Row<pa::Api, pa::AddUser>(user_record));  // the new user's id is not read
    // Checks what AddUser checks plus the target user, who must already exist in the organisation.
    // user_record is captured by copy because the local is gone once the table is built.
    t.push_back(Row<pa::Api, pa::UpdateUser>([user_record](const auto& p, Named& n) {
      n.users.push_back(p.UserID);
      return user_record(p, n);
    }));
    auto get_user = [](const auto& p, Named& n) -> base::Result<> {
      // The literal 0 stands for the changer these readers do not have, and NameOne skips it.
      NameOne(p.OrganizationID, p.SubdivisionID, p.UserID, 0, n);
      return {};
    };
    t.push_back(Row<pa::Api, pa::GetUser>(get_user));
    t.push_back(Row<pa::Api, pa::GetUserEmail>(get_user));
    t.push_back(Row<pa::Api, pa::GetUserPassport>(get_user));
    t.push_back(Row<pa::Api, pa::GetUserTrustedIP>(get_user));
    t.push_back(Row<pa::Api, pa::GetUsers>([](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      // Repeated ids do no harm, since AllOwn compares distinct ones. An empty list leaves only
      // the organisation to compare.
      n.users.insert(n.users.end(), p.UserID.begin(), p.UserID.end());
      return {};
    }));
    auto user_action = [](const auto& p, Named& n) -> base::Result<> {
      // Target and changer join the same users list, so a single query covers both.
      NameOne(p.OrganizationID, p.SubdivisionID, p.UserID, p.ChangerID, n);
      return {};
    };
    t.push_back(Row<pa::Api, pa::BlockUser>(user_action));
    t.push_back(Row<pa::Api, pa::UnblockUser>(user_action));
    t.push_back(Row<pa::Api, pa::DeleteUser>(user_action));
    t.push_back(Row<pa::Api, pa::RestoreUser>(user_action));
    t.push_back(Row<pa::Api, pa::ConfirmEmail>(user_action));
    t.push_back(Row<pa::Api, pa::UpdateUserEmail>(user_action));
    t.push_back(Row<pa::Api, pa::UpdateUserPassport>(user_action));
    t.push_back(Row<pa::Api, pa::UpdateUserTrustedIP>(user_action));
    auto subdivision = [](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      n.subdivisions.push_back(p.SubdivisionID);
      return {};
    };
    // Same as subdivision, with the changer looked up as well unless it is zero.
    auto subdivision_changed = [](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      n.subdivisions.push_back(p.SubdivisionID);
      if (p.ChangerID != 0) n.users.push_back(p.ChangerID);
      return {};
    };
    t.push_back(Row<pa::Api, pa::GetAddresses>(subdivision));
    t.push_back(Row<pa::Api, pa::GetBankingInfo>(subdivision));
    t.push_back(Row<pa::Api, pa::GetCodes>(subdivision));
    t.push_back(Row<pa::Api, pa::GetCommonInfo>(subdivision));
    t.push_back(Row<pa::Api, pa::GetPhones>(subdivision));
    t.push_back(Row<pa::Api, pa::UpdateBankingInfo>(subdivision_changed));
    t.push_back(Row<pa::Api, pa::UpdateCodes>(subdivision_changed));
    t.push_back(Row<pa::Api, pa::UpdateCommonInfo>(subdivision_changed));

    // Password: the organisation's policy and its users' passwords.
    t.push_back(Row<pw::Api, pw::ResetPassword>([](const auto& p, Named& n) -> base::Result<> {
      NameOne(p.OrganizationID, p.SubdivisionID, p.UserID, p.ChangerID, n);
      return {};
    }));
    t.push_back(Row<pw::Api, pw::Change>([](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      n.users.push_back(p.UserID);
      return {};
    }));
    t.push_back(Row<pw::Api, pw::GetPolicy>([](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      return {};
    }));
    t.push_back(Row<pw::Api, pw::UpdatePolicy>([](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      if (p.ChangerID != 0) n.users.push_back(p.ChangerID);
      return {};
    }));

    // Users: lists of one organisation.
    t.push_back(Row<us::Api, us::GetPersonalUsersList>([](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      n.subdivisions.push_back(p.SubdivisionID);
      // A zero filter means none and is skipped, while SubdivisionID above is looked up whatever
      // its value.
      if (p.SubdivisionIDFilter != 0) n.subdivisions.push_back(p.SubdivisionIDFilter);
      return {};
    }));
    t.push_back(Row<us::Api, us::GetUsersById>([](const auto& p, Named& n) -> base::Result<> {
      // No organisation is named here, so ownership rests on the ids alone: one user of another
      // organisation among them refuses the whole call.
      n.users.insert(n.users.end(), p.IDS.begin(), p.IDS.end());
      return {};
    }));
    t.push_back(Row<us::Api, us::GetElementOptions>([](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      return {};
    }));

    // The route designer: its loosely typed maps, read as the service reads them.
    t.push_back(Row<ap::Api, ap::GetRouteList>([](const auto& p, Named& n) -> base::Result<> {
      // What does not read lists the routes of organisation 0.
      std::uint32_t org = 0;
      // A failed read is turned into 0 instead of a refusal. Check then compares 0 with the
      // caller's organisation, so the call passes only when that is 0 too.
      if (!Member(p.Conditions, "organization_id", org, weak::Uint)) org = 0;
      n.organizations.push_back(org);
      return {};
    }));
    t.push_back(Row<ap::Api, ap::GetRoute>([](const auto& p, Named& n) -> base::Result<> {
      std::uint32_t id = 0;
      // A missing or unreadable id ends up as route 0, which is looked up like any other and
      // refused when the organisation has no such route.
      if (!Member(p.Conditions, "id", id, weak::Uint)) id = 0;
      n.routes.push_back(id);
      return {};
    }));
    t.push_back(Row<ap::Api, ap::SaveRoute>([](const auto& p, Named& n) -> base::Result<> {
      std::uint32_t id = 0, org = 0;
      // Here a value that does not read refuses the call, unlike in the two rules above, which
      // fall back to 0.
      if (auto read = Member(p.Conditions, "id", id, weak::Uint); !read) return read;
      if (auto read = Member(p.Conditions, "organization_id", org, weak::Uint); !read) return read;
      // An id of 0, given or left out, names no existing route, so only the organisations are
      // checked. Any other id must be a route of the caller's.
      if (id != 0) n.routes.push_back(id);
      n.organizations.push_back(org);
      std::vector<std::string> consumers;
      auto texts = [](const nlohmann::json& v, std::string_view k) { return weak::Texts(v, k); };
      if (auto read = Member(p.Conditions, "org_id", consumers, texts); !read) return read;
      for (const auto& c : consumers) {
        // The test keeps std::stoull from throwing: it rejects empty text and non-digits, and ten
        // digits reach 9999999999 at most, which fits in 64 bits. "007" passes and becomes 7.
        const bool digits = !c.empty() && c.size() <= 10 && c.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) return Forbidden("a consumer is no organisation id: " + c);
        // Consumers join the same list as the owner, so each must equal the caller's organisation.
        // For organisation 12, the list "12", "15" is refused because of the 15.
        n.organizations.push_back(std::stoull(c));
      }
      return {};
    }));
    t.push_back(Row<ap::Api, ap::GetRouteSteps>([](const auto& p, Named& n) { return NameRouteId(p.Conditions, n); }));
    t.push_back(Row<ap::Api, ap::GetRouteStep>([](const auto& p, Named& n) { return NameStageId(p.Conditions, n); }));
    t.push_back(
        Row<ap::Api, ap::DeleteRouteStep>([](const auto& p, Named& n) { return NameStageId(p.Conditions, n); }));
    t.push_back(Row<ap::Api, ap::SaveRouteStep>([](const auto& p, Named& n) -> base::Result<> {
      // Members of "data" win over the map's own; participants come from "data" alone.
      std::string guid;
      std::uint32_t route = 0;
      if (auto read = Member(p.Conditions, "id", guid, weak::Text); !read) return read;
      if (auto read = Member(p.Conditions, "routes_id", route, weak::Uint); !read) return read;
      nlohmann::json data = nlohmann::json::object();
      if (const nlohmann::json* given = weak::Find(p.Conditions, "data"); given != nullptr) {
        auto object = weak::Object(*given, "data");
        if (!object) return Forbidden(object.error().Text());
        data = std::move(*object);
      }
      // Reads into the same variables a second time. Member overwrites them only when the key is
      // present, which gives "data" its priority: with routes_id 4 in the map and 9 in "data",
      // route 9 is checked. When "data" is absent the object is empty and the first values stay.
      if (auto read = Member(data, "id", guid, weak::Text); !read) return read;
      if (auto read = Member(data, "routes_id", route, weak::Uint); !read) return read;
      n.new_stages.push_back(guid);
      // Pushed without a zero test, so a step that gives no route is looked up under route 0 and
      // refused when the organisation has no such row.
      n.routes.push_back(route);
      return NameParticipants(data, n);
    }));
    auto stage_settings = [](const auto& p, Named& n) -> base::Result<> {
      // Taken as decoded; blanks around it are stripped later, by Trimmed.
      n.stages.push_back(p.Id);
      return {};
    };
    t.push_back(Row<ap::Api, ap::SaveStepFormSettings>(stage_settings));
    t.push_back(Row<ap::Api, ap::SaveStepCondSettings>(stage_settings));
    t.push_back(Row<ap::Api, ap::SaveConnections>([](const auto& p, Named& n) -> base::Result<> {
      // The route and the drawn blocks are named separately, because owning the route says nothing
      // about whose stages its arrows touch.
      if (auto read = NameRouteId(p.Conditions, n); !read) return read;
      return NameArrows(p.Conditions, n);
    }));

    // The approval runtime's readers; decisions (Approve, EditApprovalStep) are never relayed.
    auto document = [](const auto& p, Named& n) -> base::Result<> {
      NameUser(p.User, n);
      // A document is the pair of kind and id, since the same number under another kind is another
      // document. Check therefore queries each pair by itself.
      n.documents.emplace_back(p.Object, p.Id);
      return {};
    };
    t.push_back(Row<ao::Api, ao::CurrentApprovalWorkflow>(document));
    t.push_back(Row<ao::Api, ao::GetCurrentState>(document));
    t.push_back(Row<ao::Api, ao::GetApprovalHistory>(document));
    t.push_back(Row<ao::Api, ao::ListEvents>(document));
    t.push_back(Row<ao::Api, ao::ListRoutes>([](const auto& p, Named& n) -> base::Result<> {
      NameUser(p.User, n);
      return {};
    }));
    t.push_back(Row<ao::Api, ao::GetApprovalByID>([](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      n.approvals.push_back(p.ID);
      return {};
    }));
    auto route_reader = [](const auto& p, Named& n) -> base::Result<> {
      n.organizations.push_back(p.OrganizationID);
      // ID is a route here and an approval in GetApprovalByID, so the two cannot share a rule.
      n.routes.push_back(p.ID);
      return {};
    };
    t.push_back(Row<ao::Api, ao::GetRouteByID>(route_reader));
    t.push_back(Row<ao::Api, ao::GetRouteStepSettings>(route_reader));
    return t;
  }();
  return table;
}

// "{1,2}" for a bigint[] parameter; none when an id cannot be a row's (above bigint).
std::optional<std::string> Ids(std::vector<std::uint64_t> ids) {
  // The parameter is a copy, so sorting and dropping repeats leave the caller's list alone. The
  // ids 7, 3, 7 give "{3,7}", and no ids give "{}".
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::string out = "{";
  for (std::uint64_t id : ids) {
    // PostgreSQL's bigint is signed and ends at 9223372036854775807. A larger id would make the
    // cast fail as a database error, where the caller of this function can refuse the call
    // instead.
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // The opening brace already makes the size 1, so a comma is written from the second id on.
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "}";
}

// Sorts its own copy, because std::unique only drops equal values that stand next to each other.
// The ids 7, 3, 7 count as 2.
std::size_t Distinct(std::vector<std::uint64_t> ids) {
  std::ranges::sort(ids);
  return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}

// Whether every id is a row of the table in the organisation: the count of those that are
// equals the count of distinct ids.
base::Result<> AllOwn(db::Pool& pool, std::string_view what, std::string_view sql,
                      const std::vector<std::uint64_t>& ids, std::uint64_t org) {
  // Nothing named means nothing to prove, so no query is made for this kind.
  if (ids.empty()) return {};
  auto list = Ids(ids);
  if (!list) return Forbidden(fmt::format("{}: an id out of range", what));
  auto rows = pool.Exec(sql, db::Args(*list, org));
  // A database failure keeps its own code, so it stays distinct from a refusal.
  if (!rows) return std::unexpected(rows.error());
  const std::size_t own = rows->Empty() ? 0 : std::stoull((*rows)[0].Text("n"));
  // Relies on an id having at most one row in its table. For 7, 3, 7 two rows are expected; if 3
  // belongs to another organisation or does not exist, the query counts 1 and the whole call is
  // refused.
  if (own != Distinct(ids)) return Forbidden(fmt::format("{} {} outside organisation {}", what, *list, org));
  return {};
}

// Strips blanks at both ends, then sorts and drops repeats. The order matters: "a" and " a" are
// equal only once trimmed, and the size of the result is compared with a distinct count. A blank
// guid becomes an empty one and is kept.
std::vector<std::string> Trimmed(const std::vector<std::string>& guids) {
  std::vector<std::string> out;
  for (const auto& g : guids) {
    const auto first = g.find_first_not_of(" \t\r\n");
    // The length is last minus first plus one: in "  ab " the letters stand at 2 and 3, which
    // gives 2 characters.
    out.push_back(first == std::string::npos ? "" : g.substr(first, g.find_last_not_of(" \t\r\n") - first + 1));
  }
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Goes from cheap to costly and stops at the first failure, so a call naming another organisation
// is refused without a query. A kind of id added to Named needs its look-up here as well.
base::Result<> Check(const Named& n, const lib::auth::User& user, db::Pool* pool) {
  const std::uint64_t org = user.OrganizationID;
  for (std::uint64_t o : n.organizations)
    if (o != org) return Forbidden(fmt::format("organisation {} is not {}", o, org));
  // Must stay ahead of the null test below: calls that name only organisations pass without a
  // pool. After that test the pool can be dereferenced.
  if (n.Empty()) return {};
  if (pool == nullptr) return Forbidden("no database to look the named objects up in");
  struct Lookup {
    std::string_view what;
    const std::vector<std::uint64_t>* ids;
    std::string_view sql;
  };
  // The statements share one contract with AllOwn: $1 is the id list, $2 the organisation, and the
  // count comes back as n. An approval is tied to its organisation through its route, hence the
  // join.
  const Lookup lookups[] = {
      {"users", &n.users,
       "SELECT count(*) AS n FROM passport.users WHERE user_id = ANY ($1::bigint[]) AND organization_id = $2"},
      {"subdivisions", &n.subdivisions,
       "SELECT count(*) AS n FROM subdivisions.subdivisions"
       " WHERE subdivision_id = ANY ($1::bigint[]) AND organization_id = $2"},
      {"routes", &n.routes,
       "SELECT count(*) AS n FROM approval.routes WHERE id = ANY ($1::bigint[]) AND organization_id = $2"},
      {"commissions", &n.commissions,
       "SELECT count(*) AS n FROM commissions.commissions WHERE id = ANY ($1::bigint[]) AND organization_id = $2"},
      {"roles", &n.roles,
       "SELECT count(*) AS n FROM rights.roles WHERE role_id = ANY ($1::bigint[]) AND organization_id = $2"},
      {"approvals", &n.approvals,
       "SELECT count(*) AS n FROM approval.approvals A JOIN approval.routes R ON R.id = A.route_id"
       " WHERE A.id = ANY ($1::bigint[]) AND R.organization_id = $2"},
  };
  for (const auto& l : lookups)
    if (auto own = AllOwn(*pool, l.what, l.sql, *l.ids, org); !own) return own;

  if (!n.stages.empty()) {
    const auto guids = Trimmed(n.stages);
    // Counts distinct guids, so several rows with one guid count once and the number can be
    // compared with the size of the list. Of three guids with one unknown, 2 are found and the
    // call is refused.
    auto rows = pool->Exec(
        "SELECT count(DISTINCT btrim(S.guid)) AS n FROM approval.route_stages S"
        " JOIN approval.routes R ON R.id = S.routes_id WHERE btrim(S.guid) = ANY ($1::text[]) AND R.organization_id = "
        "$2",
        db::Args(lib::sql::ArrayLiteral(guids), org));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty() || std::stoull((*rows)[0].Text("n")) != guids.size())
      return Forbidden(fmt::format("stages {} outside organisation {}", lib::sql::ArrayLiteral(guids), org));
  }
  if (!n.new_stages.empty()) {
    const auto guids = Trimmed(n.new_stages);
    // Counts the opposite of the query above: stages outside the organisation, of which there must
    // be none. A guid without a row adds nothing and passes as new. The left join with IS DISTINCT
    // FROM also counts a stage whose route is gone or has no organisation; with a plain inequality
    // the comparison would be NULL and drop that row.
    auto rows = pool->Exec(
        "SELECT count(*) AS n FROM approval.route_stages S LEFT JOIN approval.routes R ON R.id = S.routes_id"
        " WHERE btrim(S.guid) = ANY ($1::text[]) AND R.organization_id IS DISTINCT FROM $2",
        db::Args(lib::sql::ArrayLiteral(guids), org));
    if (!rows) return std::unexpected(rows.error());
    if (rows->Empty() || std::stoull((*rows)[0].Text("n")) != 0)
      return Forbidden(fmt::format("stages {} outside organisation {}", lib::sql::ArrayLiteral(guids), org));
  }
  // A document belongs to the organisation of the routes it has been approved on; one never
  // approved cannot be told and is refused.
  for (const auto& [kind, id] : n.documents) {
    // Documents do not go through Ids, which holds the range check for the other numbers, so the
    // bigint limit is tested here.
    if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Forbidden("a document id out of range");
    // The left join keeps approvals whose route is gone: they count in total but not in own. A
    // document with three approvals, two of them on the caller's routes, gives 3 against 2 and is
    // refused.
    auto rows = pool->Exec(
        "SELECT count(*) AS total, count(*) FILTER (WHERE R.organization_id = $3) AS own"
        " FROM approval.approvals A LEFT JOIN approval.routes R ON R.id = A.route_id"
        " WHERE btrim(A.object) = $1 AND A.object_id = $2",
        db::Args(kind, id, org));
    if (!rows) return std::unexpected(rows.error());
    const std::string total = rows->Empty() ? "0" : (*rows)[0].Text("total");
    // Comparing text is enough, since both values are printed counts. The test for "0" comes first
    // and also keeps the row from being read when the result has none.
    if (total == "0" || total != (*rows)[0].Text("own"))
      return Forbidden(fmt::format("document {} {} outside organisation {}", kind, id, org));
  }
  return {};
}

}  // namespace

base::Result<std::string> Scoped(std::string_view service, std::string_view body, const lib::auth::User& user,
                                 db::Pool* pool) {
  // One JSON value and nothing after it: a second call would pass unchecked.
  auto parsed = record::detail::Parse(body);
  if (!parsed) return Forbidden("not one call: " + parsed.error().Text());
  if (!parsed->is_object()) return Forbidden("not one call");
  const nlohmann::json* m = record::detail::FindKey(*parsed, "m");
  const nlohmann::json* p = record::detail::FindKey(*parsed, "p");
  // The params may be of any JSON type here; the decoder of the matched row judges them.
  if (m == nullptr || !m->is_string() || p == nullptr) return Forbidden("not one call");
  // A reference into parsed, which therefore has to stay unchanged until the call is built.
  const std::string& method = m->get_ref<const std::string&>();
  const auto& table = Table();
  // Both names must match, so a method that has a row under one service is still refused for
  // another.
  const auto entry =
      std::ranges::find_if(table, [&](const Entry& e) { return e.service == service && e.method == method; });
  if (entry == table.end()) return Forbidden(fmt::format("{} is not relayed to '{}'", method, service));
  Named named;
  // Params are judged before any query, so a call that does not decode costs no look-up.
  if (auto read = entry->rule(*p, named); !read) return std::unexpected(read.error());
  if (auto own = Check(named, user, pool); !own) return std::unexpected(own.error());
  // Built anew from the two members, so anything else in the body is dropped. dump() without an
  // indent escapes line feeds inside strings, which leaves the appended one as the only line feed
  // and the end of the call.
  nlohmann::json call = nlohmann::json::object();
  call["m"] = method;
  call["p"] = *p;
  return call.dump() + "\n";
}

}  // namespace controller::bridge
