/*
 * Turns the designer's loosely typed maps into the store's records and the store's answers into
 * response records. Helpers in the unnamed namespace decode a route, a stage, its participants or
 * an arrow's block, one member at a time through Member, and the Server methods pass the result to
 * store_. The read methods put a store failure into the answer's Error and still succeed, while
 * the save and delete methods return it as their own failure. A save decodes its whole input
 * before it calls the store, so bad input is refused before the store is reached. Methods binds
 * the handlers to their API names.
 */
#include "services/approval/approval/server.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/approval/approval/weak.h"

namespace services::approval::approval {

namespace {

// The settings keys of the designer and the kind each adds to the route's object list when
// its value is a list; "publishable_plan" adds none.
struct SettingsKey {
  std::string_view key;
  // Empty for a key whose value is kept in the settings but names no kind of object.
  std::string_view kind;
};
// SaveRoute walks this table in order, so the order here is also the order of the stored kinds:
// lists under "contract_templates" and "gpz_templates" give gpz, then contract, however the map
// was sent.
constexpr std::array<SettingsKey, 6> kSettingsKeys{{{"gpz_templates", "gpz"},
                                                    {"demand_templates", "demand"},
                                                    {"contract_templates", "contract"},
                                                    {"procedure_templates", "procedure"},
                                                    {"doc_container_templates", "doc_container"},
                                                    {"publishable_plan", ""}}};

// The number under "id"; a text or anything else is refused.
base::Result<std::uint32_t> RouteId(const nlohmann::json& map) {
  const nlohmann::json* id = weak::Find(map, "id");
  // The type is tested before weak::Uint runs, so that the text "5" is refused here whatever the
  // weak reader would make of it.
  if (id == nullptr || !id->is_number()) return base::Fail(base::Code::kInvalid, std::string(kInvalidRouteId));
  auto n = weak::Uint(*id, "id");
  // The reader's own error is replaced, so the caller sees one message for a missing, mistyped or
  // unreadable id.
  if (!n) return base::Fail(base::Code::kInvalid, std::string(kInvalidRouteId));
  return n;
}

// Reads the member under key into out when present.
template <class T, class Read>
base::Result<> Member(const nlohmann::json& map, std::string_view key, T& out, Read read) {
  const nlohmann::json* v = weak::Find(map, key);
  // An absent member counts as success and leaves out as it was. Defaults survive this way, and
  // StageOf can be run twice over one stage.
  if (v == nullptr) return {};
  auto got = read(*v, key);
  // out is assigned only after a good read, so a failure leaves its former value in place.
  if (!got) return std::unexpected(got.error());
  out = std::move(*got);
  return {};
}

// "org_id": decimal texts of organisation ids below 2^32.
base::Result<lib::ConsumerList> Consumers(const nlohmann::json& map) {
  lib::ConsumerList out;
  const nlohmann::json* v = weak::Find(map, "org_id");
  // No "org_id" means an empty consumer list, not an error.
  if (v == nullptr) return out;
  auto texts = weak::Texts(*v, "org_id", lib::kMaxConsumers);
  if (!texts) return std::unexpected(texts.error());
  for (const auto& t : *texts) {
    std::uint64_t n = 0;
    // The digits are checked first because std::stoull would skip leading blanks, take a sign and
    // stop at the first other character: "12ab" would pass as 12.
    const bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    if (!digits)
      return base::Fail(base::Code::kInvalid, fmt::format("strconv.ParseUint: parsing \"{}\": invalid syntax", t));
    // The length test must come before std::stoull, which throws on a number beyond 64 bits. Ten
    // digits are enough for the largest id: 4294967295 passes, while 4294967296 has the same
    // length and fails the second test.
    if (t.size() > 10 || (n = std::stoull(t)) > 0xFFFFFFFFull)
      return base::Fail(base::Code::kInvalid, fmt::format("strconv.ParseUint: parsing \"{}\": value out of range", t));
    // Routes_id stays 0 here, since a route being created has no id yet.
    out.push_back({.Organization_id = static_cast<std::uint32_t>(n), .Routes_id = 0});
  }
  return out;
}

// The route members of the designer's map.
base::Result<lib::Routes> RouteOf(const nlohmann::json& map) {
  lib::Routes r;
  // Starts as success. Each line below runs only while it still holds, so the first failure skips
  // the rest and its error is the one returned.
  base::Result<> read;
  auto text = [](const nlohmann::json& v, std::string_view key) -> base::Result<std::string> {
    // A list or object is written back to JSON text, because Route_conditions is a text member;
    // other values go through weak::Text.
    if (v.is_array() || v.is_object()) return v.dump();  // the conditions sent as JSON itself
    return weak::Text(v, key);
  };
  if (read) read = Member(map, "id", r.Id, weak::Uint);
  if (read) read = Member(map, "organization_id", r.Organization_id, weak::Uint);
  if (read) read = Member(map, "name", r.Name, weak::Text);
  if (read) read = Member(map, "active", r.Active, weak::Uint);
  if (read) read = Member(map, "urgent", r.Urgent, weak::Bool);
  if (read) read = Member(map, "conditions", r.Route_conditions, text);
  // Member calls its reader with a value and a key only; the lambda makes that call fit
  // weak::Texts, which can also take a limit, as in StageOf.
  auto list = [](const nlohmann::json& v, std::string_view key) { return weak::Texts(v, key); };
  if (read) read = Member(map, "on_approval_success", r.ActionsOnSuccess, list);
  if (read) read = Member(map, "on_approval_fail", r.ActionsOnFail, list);
  if (!read) return std::unexpected(read.error());
  return r;
}

// The stage members of one map; members absent keep the stage's values.
base::Result<> StageOf(const nlohmann::json& map, lib::Route_stages& s) {
  // Members are written straight into s as they are read, so after a failure s may be partly
  // filled and must not be saved.
  base::Result<> read;
  if (read) read = Member(map, "id", s.Guid, weak::Text);
  if (read) read = Member(map, "routes_id", s.Routes_id, weak::Uint);
  if (read) read = Member(map, "name", s.Name, weak::Text);
  if (read) read = Member(map, "deadline", s.Deadline, weak::Uint);
  if (read) read = Member(map, "approval_entity_type", s.Entity, weak::Text);
  auto list = [](const nlohmann::json& v, std::string_view key) { return weak::Texts(v, key, lib::kMaxTempRights); };
  if (read) read = Member(map, "approval_temp_rights", s.Temp_rights, list);
  return read;
}

base::Result<lib::RouteStageRow> ParticipantsOf(const nlohmann::json& map) {
  lib::RouteStageRow row;
  // The limit applies to each kind's list on its own, not to their sum.
  auto list = [](const nlohmann::json& v, std::string_view key) { return weak::Uints(v, key, lib::kMaxParticipants); };
  base::Result<> read;
  if (read) read = Member(map, "approval_entity_type", row.Entity, weak::Text);
  if (read) read = Member(map, "approval_user", row.EntUsers, list);
  if (read) read = Member(map, "approval_organization", row.EntOrganizations, list);
  if (read) read = Member(map, "approval_commission", row.EntCommissions, list);
  if (read) read = Member(map, "approval_role", row.EntRoles, list);
  if (read) read = Member(map, "approval_not_defined", row.EntND, list);
  if (!read) return std::unexpected(read.error());
  return row;
}

// A block of a drawn arrow: its guid under "Guid" or "id", and its position when it has one.
struct Block {
  std::string guid;
  // Unset is different from (0, 0): SaveConnections passes on a position only for a block that
  // carries one.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
};

base::Result<Block> BlockOf(const nlohmann::json& entry, std::string_view side) {
  const nlohmann::json* block = weak::Find(entry, side);
  // side is "Out" or "In" and ends up in the message, as in "A connection has no Out block".
  if (block == nullptr || !block->is_object())
    return base::Fail(base::Code::kInvalid, fmt::format("A connection has no {} block", side));
  Block out;
  const nlohmann::json* guid = weak::Find(*block, "Guid");
  // "id" is looked up only when "Guid" is not found. With neither, the guid stays empty and the
  // block is still accepted here.
  if (guid == nullptr) guid = weak::Find(*block, "id");
  if (guid != nullptr) {
    auto text = weak::Text(*guid, "Guid");
    if (!text) return std::unexpected(text.error());
    out.guid = std::move(*text);
  }
  if (const nlohmann::json* at = weak::Find(*block, "Position"); at != nullptr) {
    // A coordinate that is not sent stays 0, so a position with only Top 40 becomes (40, 0).
    std::uint32_t top = 0, left = 0;
    base::Result<> read = Member(*at, "Top", top, weak::Uint);
    if (read) read = Member(*at, "Left", left, weak::Uint);
    if (!read) return std::unexpected(read.error());
    out.position = std::pair{top, left};
  }
  return out;
}

}  // namespace

base::Result<response::RouteList> Server::GetRouteList(const request::ApprovalParams& p) const {
  lib::Routes filter;
  // Decoding problems leave the organisation unset, which lists nothing.
  if (auto read = Member(p.Conditions, "organization_id", filter.Organization_id, weak::Uint); !read)
    filter.Organization_id = 0;
  response::RouteList out;
  auto routes = store_.GetApprovalList(filter);
  // The failure travels inside the answer, so the designer receives an empty list with a text
  // instead of a failed call.
  if (!routes) {
    out.Error = routes.error().Text();
    return out;
  }
  out.Result = std::move(*routes);
  // Only the object list is decoded for a listing; the settings and the approval actions stay as
  // JSON text. A route that fails to decode remains in the list, and a later failure overwrites
  // the text of an earlier one.
  for (auto& r : out.Result) {
    if (auto read = record::Unmarshal(r.Object_list_json, r.ObjectList); !read) {
      logger::Print("JSON warning: " + read.error().Text());
      out.Error = read.error().Text();
    }
  }
  return out;
}

base::Result<response::Route> Server::GetRoute(const request::ApprovalParams& p) const {
  // The record as sent; decoding problems are ignored, the id read alone.
  auto decoded = RouteOf(p.Conditions);
  // One bad member makes RouteOf fail as a whole, so the fallback starts from a blank record and
  // reads the id by itself. A route with id 7 and an unreadable "active" is still looked up as 7.
  lib::Routes asked = decoded ? std::move(*decoded) : lib::Routes{};
  if (!decoded)
    if (auto read = Member(p.Conditions, "id", asked.Id, weak::Uint); !read) asked.Id = 0;
  response::Route out;
  // asked is passed as a copy, because the failure branch below still needs it for the answer.
  auto route = store_.GetRoute(asked);
  if (!route) {
    out.Result = std::move(asked);
    out.Error = route.error().Text();
    return out;
  }
  out.Result = std::move(*route);
  // A reference into the answer, taken after the move: the decoding below fills the lists and
  // settings of the record that is returned.
  lib::Routes& r = out.Result;
  // Each text that does not decode is reported; the last failure's text stays.
  for (auto read :
       {record::Unmarshal(r.Object_list_json, r.ObjectList), record::Unmarshal(r.ObjectSettings_json, r.ObjectSettings),
        record::Unmarshal(r.On_approval_success, r.ActionsOnSuccess),
        record::Unmarshal(r.On_approval_fail, r.ActionsOnFail)}) {
    // All four texts are decoded before the loop starts, so one that fails does not keep the
    // others from being filled.
    if (read) continue;
    logger::Print("warning: " + read.error().Text());
    out.Error = read.error().Text();
  }
  return out;
}

base::Result<response::SavedRoute> Server::SaveRoute(const request::ApprovalParams& p) const {
  auto route = RouteOf(p.Conditions);
  if (!route) return std::unexpected(route.error());
  auto consumers = Consumers(p.Conditions);
  if (!consumers) return std::unexpected(consumers.error());
  // Consumers are read apart from RouteOf, which leaves them empty; they have to be attached
  // before the store is called, as it replaces the stored ones.
  route->Consumers = std::move(*consumers);
  for (const auto& [key, kind] : kSettingsKeys) {
    if (!p.Conditions.is_object()) break;
    auto it = p.Conditions.find(std::string(key));
    if (it == p.Conditions.end()) continue;
    // The value is kept whatever its type, but only a list adds its kind. With "gpz_templates" as
    // a list and "demand_templates" as a text, both are in the settings and the object list holds
    // only gpz.
    route->ObjectSettings[std::string(key)] = *it;
    if (!kind.empty() && it->is_array()) route->ObjectList.emplace_back(kind);
  }
  // The database columns belong to the JSON texts, not to the lists and the map, so the texts must
  // be made after the loop above and before the save.
  route->ObjectSettings_json = record::MarshalString(route->ObjectSettings, false);
  route->Object_list_json = record::MarshalString(route->ObjectList, false);
  route->On_approval_success = record::MarshalString(route->ActionsOnSuccess, false);
  route->On_approval_fail = record::MarshalString(route->ActionsOnFail, false);
  auto saved = store_.SaveRoute(std::move(*route));
  if (!saved) return std::unexpected(saved.error());
  return response::SavedRoute{std::move(*saved)};
}

base::Result<response::RouteSteps> Server::GetRouteSteps(const request::ApprovalParams& p) const {
  auto id = RouteId(p.Conditions);
  // A bad id fails the call itself, unlike a failed read of the store, which is reported in Error.
  if (!id) return std::unexpected(id.error());
  response::RouteSteps out;
  auto steps = store_.GetRouteSteps(*id);
  if (!steps) {
    out.Error = steps.error().Text();
    return out;
  }
  out.Result = std::move(steps->Stages);
  out.Connections = std::move(steps->Connections);
  return out;
}

base::Result<response::RouteStep> Server::GetRouteStep(const request::ApprovalParams& p) const {
  response::RouteStep out;
  auto step = store_.GetRouteStep(weak::DefaultText(weak::Find(p.Conditions, "id")));
  if (!step) {
    out.Error = step.error().Text();
    return out;
  }
  out.Route = std::move(step->Stage);
  out.EntityValues = std::move(step->Participants);
  return out;
}

base::Result<bool> Server::SaveRouteStep(const request::ApprovalRouteStepParams& p) const {
  lib::Route_stages stage;
  // The map's own members are read first and those of "data" over them: a name in both ends as the
  // one from "data", and a deadline given only in the map is kept.
  auto read = StageOf(p.Conditions, stage);
  // An empty object stands in when "data" is absent, so the second pass changes nothing and the
  // participant row comes out empty.
  nlohmann::json data = nlohmann::json::object();
  if (const nlohmann::json* given = weak::Find(p.Conditions, "data"); read && given != nullptr) {
    auto object = weak::Object(*given, "data");
    if (object)
      data = std::move(*object);
    else
      read = std::unexpected(object.error());
  }
  // Members of "data" win over the map's own.
  if (read) read = StageOf(data, stage);
  // Participants are taken from "data" alone. An earlier failure is carried into row, so that one
  // branch below logs and returns the errors of all the decoding steps.
  auto row = read ? ParticipantsOf(data) : base::Result<lib::RouteStageRow>(std::unexpected(read.error()));
  if (!row) {
    logger::Print("error: " + row.error().Text());
    return std::unexpected(row.error());
  }
  // Only these three settings come with the stage. Form access, form script and conditions stay
  // empty in this record and are saved through SaveStepFormSettings and SaveStepCondSettings.
  stage.MetaInfo.Form = p.Form;
  stage.MetaInfo.Decisions = p.Decisions;
  stage.MetaInfo.CanBePaused = p.CanBePaused;
  if (auto saved = store_.SaveRouteStep(stage, *row); !saved) return std::unexpected(saved.error());
  return true;
}

base::Result<std::int64_t> Server::SaveStepFormSettings(const request::StepFormSettings& p) const {
  // The request record already has typed members, so there is nothing to decode; the answer is the
  // store's count of changed rows.
  return store_.SaveStepFormSettings(p.Id, p.V, p.L);
}

base::Result<std::int64_t> Server::SaveStepCondSettings(const request::StepCondSettings& p) const {
  auto object = weak::Object(p.V, "v");
  if (!object) {
    logger::Print("Failed to unmarshal params " + object.error().Text());
    return base::Fail(base::Code::kInvalid, "Failed to unmarshal params " + object.error().Text());
  }
  std::map<std::string, nlohmann::json> conditions;
  // Only the outer object is taken apart here; each alias and its value go to the store as they
  // were sent.
  for (const auto& [alias, value] : object->items()) conditions.emplace(alias, value);
  return store_.SaveStepCondSettings(p.Id, conditions);
}

base::Result<bool> Server::SaveConnections(const request::ApprovalParams& p) const {
  auto id = RouteId(p.Conditions);
  if (!id) return std::unexpected(id.error());
  const nlohmann::json* data = weak::Find(p.Conditions, "data");
  // Without "data" the list stays empty and the save goes on, which replaces the route's arrows
  // with none.
  nlohmann::json list = nlohmann::json::array();
  if (data != nullptr && data->is_string()) {
    auto parsed = record::detail::Parse(data->get_ref<const std::string&>());
    if (!parsed) {
      logger::Print("error: " + parsed.error().Text());
      return base::Fail(base::Code::kInvalid, parsed.error().Text());
    }
    // An escaped U+0000 inside the text becomes a real character only through this second parse,
    // so the check has to run on the parsed value.
    if (auto clean = record::RefuseNul(*parsed, "data"); !clean) return std::unexpected(clean.error());
    list = std::move(*parsed);
  } else if (data != nullptr) {
    list = *data;
  }
  if (!list.is_array()) return base::Fail(base::Code::kInvalid, "'data' expected a list of connections");
  // Checked before the loop, so an oversized list is refused without decoding its entries.
  if (list.size() > lib::kMaxConnections)
    return base::Fail(base::Code::kInvalid, fmt::format("A route has at most {} connections", lib::kMaxConnections));
  std::vector<lib::Connection> connections;
  std::vector<lib::Route_stages> positions;
  for (const auto& entry : list) {
    auto out = BlockOf(entry, "Out");
    if (!out) return std::unexpected(out.error());
    auto in = BlockOf(entry, "In");
    if (!in) return std::unexpected(in.error());
    std::string type;
    if (auto read = Member(entry, "type", type, weak::Text); !read) return std::unexpected(read.error());
    // Both guids are copied, not moved, because in->guid is needed again for the position. Each
    // arrow takes the route id of the request, not one from its entry.
    connections.push_back({.Out = out->guid, .In = in->guid, .Route_id = *id, .Type = std::move(type)});
    // Positions come from the "In" side only. A stage that two arrows lead to is listed twice, in
    // the order of the arrows.
    if (in->position) {
      lib::Route_stages at;
      at.Guid = in->guid;
      at.Top = in->position->first;
      at.Left = in->position->second;
      positions.push_back(std::move(at));
    }
  }
  // Reached only when every entry was decoded; one bad arrow returns earlier and nothing of the
  // drawing is saved.
  if (auto saved = store_.SaveConnections(connections, positions, *id); !saved) return std::unexpected(saved.error());
  return true;
}

base::Result<bool> Server::DeleteRouteStep(const request::ApprovalParams& p) const {
  if (auto done = store_.DeleteRouteStep(weak::DefaultText(weak::Find(p.Conditions, "id"))); !done)
    return std::unexpected(done.error());
  return true;
}

::lib::rpc::server::Bindings<api::Api> Server::Methods() const {
  using ::lib::rpc::server::Bind;
  // Each handler above has its entry here, tying an API name to the member function of the same
  // name.
  return {
      Bind<api::DeleteRouteStep>(*this, &Server::DeleteRouteStep),
      Bind<api::GetRoute>(*this, &Server::GetRoute),
      Bind<api::GetRouteList>(*this, &Server::GetRouteList),
      Bind<api::GetRouteStep>(*this, &Server::GetRouteStep),
      Bind<api::GetRouteSteps>(*this, &Server::GetRouteSteps),
      Bind<api::SaveConnections>(*this, &Server::SaveConnections),
      Bind<api::SaveRoute>(*this, &Server::SaveRoute),
      Bind<api::SaveRouteStep>(*this, &Server::SaveRouteStep),
      Bind<api::SaveStepCondSettings>(*this, &Server::SaveStepCondSettings),
      Bind<api::SaveStepFormSettings>(*this, &Server::SaveStepFormSettings),
  };
}

}  // namespace services::approval::approval
