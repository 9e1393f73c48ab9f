/*
 * Each method writes its parameters as JSON text, sends them through Backend::Call and decodes the
 * part of the reply it needs, and any failure comes back as an error in the Result. Numeric
 * document ids are scrambled here before sending, except in the approval check, while ids taken as
 * text go out as given. The shared Backend reads a lot by id for the lot client, which uses that
 * read both to present a lot as a document and to find its procedure before a move. Replies with
 * no usable lot, procedure or document become one common not-found error, while a missing list is
 * an empty list.
 */
#include "services/procedure/client.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "lib/business_events/event.h"
#include "lib/procedure/text.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace services::procedure {

namespace {

using lib::backend::FindKey;

base::Error NotFound() { return base::Error(base::Code::kNotFound, std::string(base::kNotFound)); }

// The member decoded into out; absent or null leaves out unchanged.
template <class T>
base::Result<> Member(const nlohmann::json& data, std::string_view key, T& out) {
  // The caller's initial value is what a missing key reads as: an empty vector for the lists, or
  // an entity whose zero id is then refused. Pass a freshly built out, or old data would pass for
  // the reply.
  const nlohmann::json* v = FindKey(data, key);
  if (v == nullptr) return {};
  return record::Decode(*v, out, key);
}

// A lot reply: "lot", with the "procedure_id" beside it in place of the lot's own.
base::Result<lib::procedure::Lot> LotOf(const nlohmann::json& data) {
  const nlohmann::json* lot = FindKey(data, "lot");
  // A reply without a lot object is reported as not found here, not as a decoding error.
  if (lot == nullptr || !lot->is_object()) return std::unexpected(NotFound());
  lib::procedure::Lot out;
  if (auto decoded = record::Decode(*lot, out, "lot"); !decoded) return std::unexpected(decoded.error());
  // A lot that decodes but has id 0 counts as no lot, so callers can rely on a nonzero ID.
  if (out.ID == 0) return std::unexpected(NotFound());
  // Read after the lot so that it overwrites the lot's own value: 5 inside the lot and 7 beside it
  // give ProcId 7. With nothing beside it, 5 stays.
  if (auto decoded = Member(data, "procedure_id", out.ProcId); !decoded) return std::unexpected(decoded.error());
  return out;
}

// An absent or null proposal is a success holding an empty optional. An object with id 0 is still
// returned as a proposal, so a caller that needs a real one must also test its ID.
base::Result<std::optional<lib::procedure::Proposal>> ProposalOf(const nlohmann::json& data) {
  const nlohmann::json* p = FindKey(data, "proposal");
  if (p == nullptr || p->is_null()) return std::optional<lib::procedure::Proposal>();
  lib::procedure::Proposal out;
  if (auto decoded = record::Decode(*p, out, "proposal"); !decoded) return std::unexpected(decoded.error());
  return std::optional(std::move(out));
}

// The pointer form of any_cast gives null instead of throwing when e is empty or holds another
// type. The match is exact: a pointer to an Event inside the any is not accepted. The result
// points into e and is valid only while e keeps its value.
const lib::business_events::Event* EventOf(const std::any& e) { return std::any_cast<lib::business_events::Event>(&e); }

// The literal 0 some methods take in place of a procedure id.
struct Zero {};

// The argument's type chooses the JSON form. A scrambled id is text and goes out quoted, a raw id
// goes out as a bare number, so passing one for the other compiles but sends a different request.
void Put(json::Writer& w, std::string_view v) { w.String(v); }
void Put(json::Writer& w, std::uint64_t v) { w.Uint(v); }
void Put(json::Writer& w, Zero) { w.Int(0); }
void Put(json::Writer& w, std::nullptr_t) { w.Null(); }

// The back end's positional parameters, as a JSON array.
template <class... A>
std::string Positional(const A&... args) {
  // The fold over the comma operator runs left to right, so the argument order is the order sent.
  // Positional(Zero{}, "ab", 7) with an unsigned 64-bit 7 gives [0,"ab",7].
  std::string p;
  json::Writer w(p);
  w.BeginArray();
  (Put(w, args), ...);
  w.EndArray();
  return p;
}

}  // namespace

// These go with the TOLM_RECORD_JSON declarations of the same four types in the header.
TOLM_RECORD_JSON_DEFINE(StateItem)
TOLM_RECORD_JSON_DEFINE(AllStates)
TOLM_RECORD_JSON_DEFINE(ConditionsCheck)
TOLM_RECORD_JSON_DEFINE(SbAstPair)

base::Result<nlohmann::json> Backend::Call(std::string_view method, const std::string& params,
                                           std::string_view log_line) const {
  // A failure is logged here once and returned unchanged, so callers pass it on without logging
  // again. Errors found later, in decoding or as not found, arise in the callers and leave no line
  // from here.
  auto data = transport_->Call(method, params);
  if (!data) logger::Print(fmt::format("{} {}", log_line, data.error().Text()));
  return data;
}

base::Result<lib::procedure::Lot> Backend::GetLotByID(std::string_view lot_id, std::uint64_t user_id) const {
  // The zero holds the procedure's place, since only the lot is known. The lot id is sent as
  // given, so it must already be in the back end's form; LotClient scrambles it before calling.
  const std::string p = Positional(Zero{}, lot_id, user_id);
  auto data = Call("Procedure\\Lots.getLotById", p, "Lots GetLot RPC Error");
  if (!data) return std::unexpected(data.error());
  return LotOf(*data);
}

// Sends a keyed object, not a positional array, with the user's id nested under "u". A reply
// without "Procedure" leaves the entity as constructed, and the ProcId test then turns it into not
// found.
base::Result<lib::procedure::ApprovalEntity> Client::GetObject(std::uint64_t id, std::uint64_t user_id,
                                                               std::initializer_list<bool>) const {
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("id");
  w.String(backend_->Scramble(id));
  w.Key("c");
  w.String("");
  w.Key("u");
  w.BeginObject();
  w.Key("user_id");
  w.Uint(user_id);
  w.EndObject();
  w.EndObject();
  auto data = backend_->Call("Procedure\\Front.getProcedure", p, "Proc GetObject RPC Error");
  if (!data) return std::unexpected(data.error());
  lib::procedure::ApprovalEntity e;
  if (auto decoded = Member(*data, "Procedure", e); !decoded) return std::unexpected(decoded.error());
  if (e.ProcId == 0) return std::unexpected(NotFound());
  return e;
}

// Sends the same three keys as GetObject, with an empty id and a null user, because the states
// belong to no single procedure. The three lists are decoded from the whole data, not from one
// member.
base::Result<AllStates> Client::GetAllStates() const {
  auto data =
      backend_->Call("Procedure\\Front.getAllStates", R"({"id":"","c":"","u":null})", "Proc GetAllStates RPC Error");
  if (!data) return std::unexpected(data.error());
  AllStates out;
  if (auto decoded = record::Decode(*data, out, "Result"); !decoded) return std::unexpected(decoded.error());
  return out;
}

// A reply without "lots" gives an empty list and no error, so an empty result does not prove that
// the procedure exists.
base::Result<std::vector<lib::procedure::Lot>> Client::GetLotList(std::uint64_t procedure_id,
                                                                  std::uint64_t user_id) const {
  const std::string p = Positional(backend_->Scramble(procedure_id), user_id);
  auto data = backend_->Call("Procedure\\Lots.getProcedureLots", p, "Lots GetLotList RPC Error");
  if (!data) return std::unexpected(data.error());
  std::vector<lib::procedure::Lot> lots;
  if (auto decoded = Member(*data, "lots", lots); !decoded) return std::unexpected(decoded.error());
  return lots;
}

base::Result<lib::procedure::Lot> Client::GetLot(std::string_view lot_id, std::string_view procedure_id,
                                                 std::uint64_t user_id) const {
  // Both ids are text and are sent as given, so exchanging them would compile unnoticed. LotReader
  // scrambles them before calling.
  const std::string p = Positional(procedure_id, lot_id, user_id);
  auto data = backend_->Call("Procedure\\Lots.getLot", p, "Lots GetLot RPC Error");
  if (!data) return std::unexpected(data.error());
  return LotOf(*data);
}

base::Result<std::vector<lib::procedure::Proposal>> Client::GetLotProposals(std::string_view lot_id,
                                                                            std::string_view procedure_id,
                                                                            std::uint64_t user_id) const {
  // Takes the same order as GetLot, procedure first, with ids that the caller has already put in
  // the back end's form.
  const std::string p = Positional(procedure_id, lot_id, user_id);
  auto data = backend_->Call("Procedure\\Proposals.getLotProposals", p, "Proposals GetLotProposals RPC Error");
  if (!data) return std::unexpected(data.error());
  std::vector<lib::procedure::Proposal> out;
  if (auto decoded = Member(*data, "proposals", out); !decoded) return std::unexpected(decoded.error());
  return out;
}

base::Result<std::vector<lib::procedure::Proposal>> Client::GetProcedureProposals(std::uint64_t procedure_id,
                                                                                  std::uint64_t user_id) const {
  // The explicit null fills the middle place, where GetLotProposals sends a lot, and keeps the
  // user id third.
  const std::string p = Positional(backend_->Scramble(procedure_id), nullptr, user_id);
  auto data =
      backend_->Call("Procedure\\Proposals.getProcedureProposals", p, "Proposals getProcedureProposals RPC Error");
  if (!data) return std::unexpected(data.error());
  std::vector<lib::procedure::Proposal> out;
  if (auto decoded = Member(*data, "proposals", out); !decoded) return std::unexpected(decoded.error());
  return out;
}

base::Result<std::optional<lib::procedure::Proposal>> Client::GetProcedureProposal(std::uint64_t procedure_id,
                                                                                   std::uint64_t proposal_id,
                                                                                   std::uint64_t user_id) const {
  // Here the ids arrive as numbers, so both are scrambled. ProposalClient's method of the same
  // name takes the proposal id as text and sends it unchanged.
  const std::string p = Positional(backend_->Scramble(procedure_id), backend_->Scramble(proposal_id), user_id);
  auto data = backend_->Call("Procedure\\Proposals.getProposal", p, "Proposals getProposal RPC Error");
  if (!data) return std::unexpected(data.error());
  return ProposalOf(*data);
}

// Approving and declining share this request and differ only in the action text. The array is
// written by hand because its first element is an object, which Positional cannot write. Only two
// fields of the user are sent, under the short keys "i" and "o". The reply data is returned
// undecoded.
base::Result<nlohmann::json> Client::UpdateProposal(std::uint64_t procedure_id, std::uint64_t proposal_id,
                                                    const lib::auth::User& user, std::string_view action) const {
  std::string p;
  json::Writer w(p);
  w.BeginArray();
  w.BeginObject();
  w.Key("i");
  w.Uint(user.UserID);
  w.Key("o");
  w.Uint(user.OrganizationID);
  w.EndObject();
  w.String(backend_->Scramble(procedure_id));
  w.String(backend_->Scramble(proposal_id));
  w.String(action);
  w.EndArray();
  return backend_->Call("Procedure\\Proposals.updateProposal", p, "Proposals getProposal RPC Error");
}

base::Result<nlohmann::json> Client::ApproveProposal(std::uint64_t procedure_id, std::uint64_t proposal_id,
                                                     const lib::auth::User& user) const {
  return UpdateProposal(procedure_id, proposal_id, user, "proposalApprove");
}

base::Result<nlohmann::json> Client::DeclineProposal(std::uint64_t procedure_id, std::uint64_t proposal_id,
                                                     const lib::auth::User& user) const {
  return UpdateProposal(procedure_id, proposal_id, user, "proposalDecline");
}

base::Result<nlohmann::json> Client::UnblockObject(std::uint64_t procedure_id, const lib::auth::User& user) const {
  std::string p;
  json::Writer w(p);
  w.BeginArray();
  // The whole user record goes first here, unlike the two-field object of UpdateProposal.
  record::Encode(w, user);
  w.String(backend_->Scramble(procedure_id));
  w.EndArray();
  return backend_->Call("Procedure\\Front.unblockItem", p, "Procedure RPC Error");
}

base::Result<std::map<std::string, std::string>> Client::ListWfConditions() const {
  // The parameters are the fixed one-element array [0]. A reply without "Conditions" reads as an
  // empty map.
  auto data = backend_->Call("Procedure\\Front.getListConditions", "[0]", "Procedure RPC Error");
  if (!data) return std::unexpected(data.error());
  std::map<std::string, std::string> out;
  if (auto decoded = Member(*data, "Conditions", out); !decoded) return std::unexpected(decoded.error());
  return out;
}

// Both ids go out as plain numbers, not scrambled. A successful Result says only that the check
// was carried out; whether the conditions hold is in Passed, with the failures in Errors.
base::Result<ConditionsCheck> Client::CheckApprovalConditions(std::uint64_t route_id, std::uint64_t object_id,
                                                              const lib::auth::User& user) const {
  std::string p;
  json::Writer w(p);
  w.BeginArray();
  w.Uint(route_id);
  w.Uint(object_id);
  record::Encode(w, user);
  w.EndArray();
  auto data = backend_->Call("Procedure\\Front.checkApprovalConditions", p, "Procedure RPC Error");
  if (!data) return std::unexpected(data.error());
  ConditionsCheck out;
  if (auto decoded = record::Decode(*data, out, "Result"); !decoded) return std::unexpected(decoded.error());
  return out;
}

// The type of e is tested before anything is written, so a wrong value costs no request. The
// reply's data is dropped and only success or failure is reported.
base::Result<> Client::MoveObjectState(const std::any& e, std::uint64_t id) const {
  const auto* event = EventOf(e);
  if (event == nullptr) return base::Fail(base::Code::kInvalid, "MoveObjectState: e is not *event.Event");
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("id");
  w.String(backend_->Scramble(id));
  w.Key("action");
  w.String(event->BusinessEvent);
  w.Key("user");
  lib::business_events::JsonEncode(w, event->User);
  w.EndObject();
  auto done = backend_->Call("Procedure\\Front.moveProcedureState", p, "Procedure.Front RPC Error");
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<lib::procedure::ApprovalEntity> LotClient::GetObject(std::uint64_t id, std::uint64_t user_id,
                                                                  std::initializer_list<bool>) const {
  // GetLotByID has already refused a missing lot or one with id 0, so the copies below start from
  // a lot with an ID.
  auto lot = backend_->GetLotByID(backend_->Scramble(id), user_id);
  if (!lot) return std::unexpected(lot.error());
  lib::procedure::ApprovalEntity e;
  e.Rights = lot->Rights;
  e.ProcId = lot->ProcId;
  e.LotId = lot->ID;
  e.Meta_info = lot->Values;
  e.TemplateId = lot->TemplateID;
  e.StateAlias = lot->State;
  e.ProcNumber = lot->ProcNumber;
  // The lot's number is not a field of its own: it is taken from the form value "lot_number" and
  // turned into text.
  e.Entity_number = lib::procedure::GeneralText(lot->Values.ValueOf("lot_number"));
  return e;
}

base::Result<> LotClient::MoveObjectState(const std::any& e, std::uint64_t id) const {
  const auto* event = EventOf(e);
  if (event == nullptr) return base::Fail(base::Code::kInvalid, "MoveObjectState: e is not *event.Event");
  lib::auth::User user;
  // The event keeps its user as JSON text. Empty text is not decoded, which leaves UserID at 0, so
  // it meets the same refusal below as a user record without an id.
  if (!event->User.text.empty()) {
    if (auto decoded = record::Unmarshal(event->User.text, user); !decoded) return std::unexpected(decoded.error());
  }
  if (user.UserID == 0) return base::Fail(base::Code::kInvalid, "MoveObjectState: the event carries no user");
  const std::string lot_id = backend_->Scramble(id);
  // The lot is read before the move because the request also needs its procedure id, which the
  // event does not give. If the read fails, no move is sent.
  auto lot = backend_->GetLotByID(lot_id, user.UserID);
  if (!lot) return std::unexpected(lot.error());
  std::string p;
  json::Writer w(p);
  w.BeginObject();
  w.Key("id");
  w.String(lot_id);
  w.Key("procedure_id");
  w.String(backend_->Scramble(lot->ProcId));
  w.Key("action");
  w.String(event->BusinessEvent);
  w.Key("user");
  // The event's own user text is forwarded, not the decoded record, which serves only to get the
  // id for reading the lot.
  lib::business_events::JsonEncode(w, event->User);
  w.EndObject();
  auto done = backend_->Call("Procedure\\Lots.moveLotState", p, "Procedure.Lots RPC Error");
  if (!done) return std::unexpected(done.error());
  return {};
}

base::Result<std::optional<lib::procedure::Proposal>> ProposalClient::GetProcedureProposal(
    std::string_view proposal_id, std::uint64_t user_id) const {
  // As in GetLotByID, a zero stands in the procedure's place and the id is sent as given;
  // GetObject below scrambles it first.
  const std::string p = Positional(Zero{}, proposal_id, user_id);
  auto data = backend_->Call("Procedure\\Proposals.getProposalById", p, "Proposals GetProposalById RPC Error");
  if (!data) return std::unexpected(data.error());
  return ProposalOf(*data);
}

base::Result<lib::procedure::ApprovalEntity> ProposalClient::GetObject(std::uint64_t id, std::uint64_t user_id,
                                                                       std::initializer_list<bool>) const {
  auto proposal = GetProcedureProposal(backend_->Scramble(id), user_id);
  if (!proposal) return std::unexpected(proposal.error());
  // Absence has two forms, an empty optional and a proposal with id 0. The optional must be tested
  // first, since reading the ID of an empty one is undefined.
  if (!*proposal || (*proposal)->ID == 0) return std::unexpected(NotFound());
  lib::procedure::ApprovalEntity e;
  e.LotId = (*proposal)->LotId;
  e.ProcId = (*proposal)->ProcedureId;
  e.Meta_info = (*proposal)->Values.Form;
  return e;
}

// Reports success whatever e holds; unlike the other two clients, it does not check for an event.
base::Result<> ProposalClient::MoveObjectState(const std::any&, std::uint64_t) const { return {}; }

base::Result<std::vector<SbAstPair>> ProposalClient::UpsertProposalBySbAST(
    const std::vector<lib::procedure::Proposal>& proposals, const lib::auth::User& user) const {
  std::string p;
  json::Writer w(p);
  w.BeginArray();
  record::Encode(w, user);
  // The proposals are one nested array, so the parameters have two elements however many proposals
  // there are. An empty list is still sent.
  record::Encode(w, proposals);
  w.EndArray();
  auto data =
      backend_->Call("Procedure\\Proposals.UpsertProposalsSBAST", p, "Proposals UpsertProposalsSBAST RPC Error");
  if (!data) return std::unexpected(data.error());
  std::vector<SbAstPair> out;
  if (auto decoded = record::Decode(*data, out, "Result"); !decoded) return std::unexpected(decoded.error());
  return out;
}

lib::procedure::meta::element::LotLoader LotReader(std::shared_ptr<const Client> procedures,
                                                   lib::crypto::url::Scrambler ids) {
  // The lambda owns its reference to the client and its own scrambler, so the loader can be kept
  // after this function returns.
  return
      [procedures = std::move(procedures), ids = std::move(ids)](
          std::string_view lot, std::string_view procedure, std::uint64_t user) -> base::Result<lib::procedure::Lot> {
        auto lot_id = lib::crypto::url::ParseUintBase0(lot);
        auto procedure_id = lib::crypto::url::ParseUintBase0(procedure);
        // Either id failing to parse refuses the check before any request is made.
        if (!lot_id || !procedure_id) return base::Fail(base::Code::kInvalid, "lot check: the ids are not numbers");
        // The lot comes first here, as GetLot's signature wants; GetLot itself puts the procedure
        // first when sending.
        return procedures->GetLot(ids.EncryptURLUint(*lot_id), ids.EncryptURLUint(*procedure_id), user);
      };
}

}  // namespace services::procedure
