/*
 * Turns operations on plans and plan positions into JSON requests for the outside back end and
 * decodes its replies. Each operation writes its params into a string and hands them to Call,
 * which logs a failure and returns the result unchanged; the operation then drops the reply or
 * decodes the one key it needs. Position ids leave as text made by ids_.EncryptURLUint, while
 * plan, template and user ids go as plain numbers. The operations share only the transport and the
 * scrambler, so they need no order among themselves.
 */
#include "services/gpz/client/client.h"

#include <fmt/format.h>

#include <utility>

#include "lib/business_events/event.h"
#include "lib/procedure/text.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace services::gpz::client {

namespace {

using lib::backend::FindKey;

// The doubled backslash is one character in the string, so the method sent is
// Gpz\Front.unblockItem.
constexpr std::string_view kUnblock = "Gpz\\Front.unblockItem";
constexpr std::string_view kGetItem = "Gpz\\Front.getGPZItemForApproval";
constexpr std::string_view kList = "Gpz\\Front.listGPZBySubbranch";
constexpr std::string_view kCreate = "Gpz\\Front.createGPZItem";
// Serves both FlushGpzFormValues and UpdateGpzForm; the "section" member tells the two apart.
constexpr std::string_view kUpdate = "Gpz\\Front.updateGPZItem";
constexpr std::string_view kMove = "Gpz\\Front.GpzMoveState";

// The member names are the JSON keys that get decoded, here and in Gpz, so renaming a member
// changes what is read from the reply.
struct ProcMeta {
  std::string Procedure_number;
  std::uint64_t Procedure_id = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProcMeta;
    return record::Describe(TOLM_FIELD(Procedure_number), TOLM_FIELD(Procedure_id));
  }
};

// The position under "r"."Item" of "getGPZItemForApproval".
struct Gpz {
  std::vector<std::string> Rights;
  std::uint64_t Pos_number = 0;
  lib::procedure::Actions LinksSlice;
  ProcMeta proc_meta;
  // Stays raw JSON because GetObject picks just "gpz_number", "form_values" and "state" out of it,
  // and each of them may be absent.
  nlohmann::json Meta_info;
  std::uint64_t last_approval_id = 0;
  std::string current_approval_state;
  std::uint64_t template_id = 0;
  std::uint64_t gpz_id = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Gpz;
    return record::Describe(TOLM_FIELD(Rights), TOLM_FIELD(Pos_number), TOLM_FIELD(LinksSlice), TOLM_FIELD(proc_meta),
                            TOLM_FIELD(Meta_info), TOLM_FIELD(last_approval_id), TOLM_FIELD(current_approval_state),
                            TOLM_FIELD(template_id), TOLM_FIELD(gpz_id));
  }
};

// Writes a complete object, braces included, so it can stand as the value after a Key or as the
// whole text, as in UserMap. Most values go out under a long and a short key: a UserID of 7 is
// sent as both "user_id" and "i".
void UserMembers(json::Writer& w, const lib::auth::User& u) {
  w.BeginObject();
  const auto text = [&](std::string_view key, std::string_view v) {
    w.Key(key);
    w.String(v);
  };
  const auto number = [&](std::string_view key, std::uint64_t v) {
    w.Key(key);
    w.Uint(v);
  };
  text("user_firstname", u.UserFirstname);
  text("user_lastname", u.UserLastname);
  text("user_middlename", u.UserMiddlename);
  number("organization_id", u.OrganizationID);
  number("user_id", u.UserID);
  number("subdivision_id", u.SubdivisionID);
  // The key is sent with an explicit null rather than left out.
  w.Key("shard_id");
  w.Null();
  text("organization_name", u.SubdivisionName);
  number("i", u.UserID);
  number("oi", u.OrganizationID);
  text("uf", u.UserFirstname);
  text("ul", u.UserLastname);
  text("um", u.UserMiddlename);
  number("si", u.SubdivisionID);
  text("on", u.SubdivisionName);
  number("o", u.OrganizationID);
  w.EndObject();
}

}  // namespace

TOLM_RECORD_JSON_DEFINE(GPZListItem)

std::string UserMap(const lib::auth::User& user) {
  std::string out;
  json::Writer w(out);
  UserMembers(w, user);
  return out;
}

std::map<std::string, std::uint64_t> GPZListResponse::Context() const {
  std::map<std::string, std::uint64_t> out;
  // Assigning through operator[] lets the later plan win: if plans 5 and 9 are both labelled "12
  // (2024)", the entry ends as 9, where emplace would keep 5.
  for (const GPZListItem& plan : *this) out[fmt::format("{} ({})", plan.Number, plan.Year)] = plan.ID;
  return out;
}

// The one way to the transport for every operation. Failures of the call are logged here, so
// callers just pass them on; errors found later while decoding a reply are not logged here.
base::Result<nlohmann::json> Client::Call(std::string_view method, const std::string& params) const {
  auto data = transport_->Call(method, params);
  if (!data) logger::Print(fmt::format("GPZ RPC Error {}", data.error().Text()));
  return data;
}

// Success means only that the call went through; the reply's content is not looked at.
base::Result<> Client::UnblockObject(std::uint64_t id, const lib::auth::User& user) const {
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("id");
  w.String(ids_.EncryptURLUint(id));
  w.Key("user_id");
  w.Uint(user.UserID);
  w.Key("organization_id");
  w.Uint(user.OrganizationID);
  w.Key("n");
  w.Bool(false);
  w.EndObject();
  auto done = Call(kUnblock, p);
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<lib::procedure::ApprovalEntity> Client::GetObject(std::uint64_t id, std::uint64_t user_id,
                                                               std::initializer_list<bool> flags) const {
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("id");
  w.String(ids_.EncryptURLUint(id));
  w.Key("user_id");
  w.Uint(user_id);
  w.Key("organization_id");
  // The caller gives no organisation, so 0 is sent in its place.
  w.Uint(0);
  w.Key("n");
  // {} gives false, {true} gives true and {true, true} gives false. The size is tested first, so
  // an empty list is never dereferenced.
  w.Bool(flags.size() == 1 && *flags.begin());
  w.EndObject();
  auto data = Call(kGetItem, p);
  if (!data) return std::unexpected(data.error());
  const nlohmann::json* item = FindKey(*data, "Item");
  // A reply without a position becomes kNotFound, which callers can tell from a failed call.
  if (item == nullptr || item->is_null()) return base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
  Gpz gpz;
  if (auto decoded = record::Decode(*item, gpz, "Item"); !decoded) return std::unexpected(decoded.error());
  lib::procedure::ApprovalEntity e;
  e.Rights = std::move(gpz.Rights);
  e.LinksSlice = std::move(gpz.LinksSlice);
  e.Entity_number = std::to_string(gpz.Pos_number);
  // Taken from the argument, not from the reply, which carries the id in no decoded field.
  e.Gpz_item_id = id;
  e.ProcId = gpz.proc_meta.Procedure_id;
  e.ProcNumber = std::move(gpz.proc_meta.Procedure_number);
  e.GpzID = gpz.gpz_id;
  if (const nlohmann::json* number = FindKey(gpz.Meta_info, "gpz_number"))
    e.GpzNumber = lib::procedure::GeneralText(*number);
  // Missing form values leave e.Meta_info as it was made, but values that are present and cannot
  // be decoded fail the whole read.
  if (const nlohmann::json* values = FindKey(gpz.Meta_info, "form_values")) {
    if (auto decoded = lib::procedure::JsonDecode(*values, e.Meta_info); !decoded)
      return std::unexpected(decoded.error());
  }
  if (const nlohmann::json* state = FindKey(gpz.Meta_info, "state")) e.StateAlias = lib::procedure::GeneralText(*state);
  e.ApprovalId = gpz.last_approval_id;
  e.ApprovalState = std::move(gpz.current_approval_state);
  e.TemplateId = gpz.template_id;
  return e;
}

base::Result<GPZListResponse> Client::GetAllowedGpz(const lib::auth::User& user) const {
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("visible_orgs");
  w.BeginArray();
  w.Uint(user.OrganizationID);
  w.EndArray();
  w.EndObject();
  auto data = Call(kList, p);
  if (!data) return std::unexpected(data.error());
  GPZListResponse out;
  // A reply without "Fl" yields an empty list, not an error.
  if (const nlohmann::json* list = FindKey(*data, "Fl")) {
    std::vector<GPZListItem> plans;
    if (auto decoded = record::Decode(*list, plans, "Fl"); !decoded) return std::unexpected(decoded.error());
    out.assign(plans.begin(), plans.end());
  }
  return out;
}

base::Result<std::uint64_t> Client::CreateByDemand(const lib::auth::User& user, std::uint64_t type_id,
                                                   std::uint64_t plan_id,
                                                   const services::subdivisions::response::Info& organizer,
                                                   const lib::demands::DemandItem& demand) const {
  // Only a reference into the demand, which the caller keeps alive for the whole call.
  const lib::procedure::EntityValues& values = demand.MetaInfo.FormValues;
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("user");
  UserMembers(w, user);
  w.Key("data");
  w.BeginObject();
  w.Key("gpz_id");
  w.Uint(plan_id);
  w.Key("template_id");
  w.Uint(type_id);
  w.Key("organization_id");
  w.Uint(organizer.OrganizationID);
  w.Key("tender_object");
  w.BeginObject();
  w.Key("value");
  w.Value(values.ValueOf("tender_object"));
  w.EndObject();
  w.Key("organizer_organization_info");
  record::Encode(w, organizer);
  w.Key("subdivision_id");
  // The demand's own internal customer wins; without that field the value is built from the acting
  // user.
  if (auto customer = values.find(kInternalCustomerAlias); customer != values.end()) {
    record::Encode(w, customer->second);
  } else {
    record::Encode(w, lib::procedure::MetaValue{.Value = user.OrganizationID, .Label = user.SubdivisionName});
  }
  w.EndObject();
  // "values" stands beside "data", not inside it, and the key is left out altogether when the form
  // is empty.
  if (!values.empty()) {
    w.Key("values");
    lib::procedure::JsonEncode(w, values);
  }
  w.EndObject();
  auto data = Call(kCreate, p);
  if (!data) return std::unexpected(data.error());
  const nlohmann::json* id = FindKey(*data, "insertId");
  // Zero stands for "no id": a missing "insertId" and one that decodes to 0 both end in the error
  // below, so a caller never receives 0 as a new position.
  std::uint64_t created = 0;
  if (id != nullptr) {
    if (auto decoded = record::Decode(*id, created, "insertId"); !decoded) return std::unexpected(decoded.error());
  }
  if (created == 0) {
    logger::Print("GPZ RPC Error createGPZItem answered no id");
    return base::Fail(base::Code::kUnavailable, "createGPZItem: the back end answered no id");
  }
  return created;
}

// An empty alias list is still sent, as an empty array.
base::Result<> Client::FlushGpzFormValues(const lib::auth::User& user, std::uint64_t id,
                                          const std::vector<std::string>& aliases) const {
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("id");
  w.String(ids_.EncryptURLUint(id));
  w.Key("user");
  UserMembers(w, user);
  w.Key("section");
  w.String("FlushFormValues");
  w.Key("aliases");
  w.BeginArray();
  for (const std::string& a : aliases) w.String(a);
  w.EndArray();
  w.EndObject();
  auto done = Call(kUpdate, p);
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<> Client::UpdateGpzForm(const lib::auth::User& user, std::uint64_t id,
                                     const lib::procedure::EntityValues& values) const {
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("id");
  w.String(ids_.EncryptURLUint(id));
  w.Key("user");
  UserMembers(w, user);
  w.Key("section");
  w.String("Form");
  w.Key("data");
  lib::procedure::JsonEncode(w, values);
  w.EndObject();
  auto done = Call(kUpdate, p);
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<> Client::MoveObjectState(const std::any& e, std::uint64_t id) const {
  // The pointer form of any_cast gives null instead of throwing. The type must match exactly: an
  // empty any, or one that holds a pointer to an Event, is refused before anything is written or
  // sent.
  const auto* event = std::any_cast<lib::business_events::Event>(&e);
  if (event == nullptr) return base::Fail(base::Code::kInvalid, "event is not *event.Event");
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("user");
  lib::business_events::JsonEncode(w, event->User);
  w.Key("id");
  w.String(ids_.EncryptURLUint(id));
  w.Key("action");
  w.String(event->BusinessEvent);
  w.Key("e");
  record::Encode(w, *event);
  w.EndObject();
  auto done = Call(kMove, p);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace services::gpz::client
