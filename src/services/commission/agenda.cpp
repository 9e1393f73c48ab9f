// The agenda of a session: the view of one lot with its proposals, adding, changing, filling
// and removing decisions.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <utility>

#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/commission/server.h"

namespace services::commission {

namespace {

namespace decisions = lib::commission::decisions;
using nlohmann::json;
using response::DDConf;
using response::DDOpts;
using response::LotDecision;

// The columns of one decision for the queries of EditableDecision and GetSessionDecision, whose
// joins must name the decision D and its session S. The active flag and the state come from the
// session, not from the decision's own row. The votes are the constant '[]', so a decision read
// this way carries none; ListDecisions is the one that selects them.
constexpr std::string_view kDecisionColumns =
    "D.id, D.entity, D.entity_id, D.session_id, S.active, D.procedure_id, D.decision_id, S.state,"
    " D.meta_info::text AS meta_info, D.bucket, '[]' AS votes, D.win, D.complete,"
    " D.classifier_data::text AS classifier_data";
constexpr std::size_t kMaxParams = 200;  // parameters one decision keeps at most

// A value as the agenda prints it: text as it is, numbers in decimal, lists in brackets.
std::string Plain(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "<nil>";
  if (v.is_array()) {
    std::string out = "[";
    // Items follow the same rules as single values and are parted by one space: [1, "a", null]
    // prints as [1 a <nil>], and an empty list as [].
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + Plain(v[i]);
    return out + "]";
  }
  return v.dump();
}

// A form value's "v" or "l"; null when the field is absent.
json FormPart(const lib::procedure::EntityValues& values, std::string_view field, bool label) {
  auto it = values.find(field);
  // Plain prints this null as <nil>, so a title is still built when the form lacks the field.
  if (it == values.end()) return nullptr;
  return label ? it->second.Label : it->second.Value;
}

// Reads a parameter as text whatever its JSON type: the string "12" and the number 12 both give
// 12. An absent key and a null both give an empty string, so a caller can't tell them apart.
std::string Param(const std::map<std::string, json>& params, const std::string& key) {
  auto it = params.find(key);
  if (it == params.end() || it->second.is_null()) return "";
  return it->second.is_string() ? it->second.get<std::string>() : it->second.dump();
}

// Reads an id that must be a positive decimal number. "12" gives 12, while an absent key, "0",
// "-3", "12a" and a number too large for 64 bits fail with kInvalid and the key's name.
base::Result<std::uint64_t> ParamId(const std::map<std::string, json>& params, const std::string& key) {
  const std::string text = Param(params, key);
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // from_chars reports success as soon as some leading digits fit, so "12a" would pass as 12
  // without the comparison of end with the end of the text.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || id == 0)
    return base::Fail(base::Code::kInvalid, "Invalid params: " + key);
  return id;
}

base::Result<std::vector<decisions::SessionDecision>> ListDecisions(db::Conn& conn, std::uint64_t procedure,
                                                                    std::uint64_t session, std::uint64_t bucket) {
  return lib::sql::All<decisions::SessionDecision>(
      conn.Exec("SELECT id, entity, entity_id, session_id, active, procedure_id, decision_id, state, meta_info::text "
                "AS meta_info,"
                " bucket, votes::text AS votes, win, complete, classifier_data::text AS classifier_data"
                " FROM commissions.list_decisions($1, $2, $3)",
                db::Args(procedure, session, bucket)));
}

// The agenda state of a decision: carried and complete 3, still voted 2, waiting 1, lost 4.
int AgendaState(const decisions::SessionDecision& d, const lib::commission::Session& s) {
  // Completion is looked at first: a complete decision is 3 or 4 whatever the session's state is.
  // The session's StateID matters just for an open decision, which gets 2 when the session is in
  // state 2 and 1 otherwise.
  if (d.Complete) return d.Win ? 3 : 4;
  return s.State.StateID == 2 ? 2 : 1;
}

// What one block of the view is about. The entity is "lot" or "proposal" and has to be spelled as
// in SessionDecision::Entity, because FillEntry finds the entry's decisions by comparing both name
// and id; a lot and a proposal may share the same number.
struct Entry {
  std::string entity;
  std::uint64_t id;
};

// Steps 4, 6 and 7 of the view for one lot or proposal.
void FillEntry(LotDecision& out, const Entry& e, const std::vector<decisions::Decision>& kinds,
               const std::vector<decisions::SessionDecision>& agenda, const std::set<std::uint64_t>& buckets,
               const lib::commission::Session& s, const lib::auth::User& user,
               const lib::procedure::ApprovalEntity& procedure, const std::string& proc_text,
               const std::string& session_text) {
  // One option for each kind of decision that fits the entry. Action is the id of the kind, and
  // the params carry the keys that SaveLotDecisions reads, so renaming one here means renaming it
  // there.
  std::vector<DDOpts> add;
  for (const auto& k : kinds)
    add.push_back({.Action = std::to_string(k.ID),
                   .Label = k.Label,
                   .Params = {{"session_id", session_text},
                              {"procedure_id", proc_text},
                              {"entity", e.entity},
                              {"entity_id", std::to_string(e.id)},
                              {"handler", "addDecision"}}});
  // This list gathers the entry's decisions across the buckets, so it lives outside the loop,
  // while meta starts anew for each bucket.
  std::vector<DDOpts> change;
  for (std::uint64_t bucket : buckets) {
    // Stays true only while each decision met is complete. With no decision at all it would be
    // true as well, which is why taken is kept beside it.
    bool complete = true;
    response::DecisionMeta meta;
    bool taken = false;
    for (const auto& d : agenda) {
      if (d.Entity != e.entity || d.EntityId != e.id || d.Bucket != bucket) continue;
      taken = true;
      complete = complete && d.Complete;
      meta.Votes.push_back(
          {.State = std::string(decisions::StateOf(AgendaState(d, s)).Alias), .Vote = d.DecisionMeta.Label});
      response::ExtraRows extra{.Title = d.DecisionMeta.Label};
      extra.Fill(d.MetaInfo);
      meta.Extra.push_back(std::move(extra));
      // Action is the kind of the decision and "id" the decision itself, the key that
      // ChangeLotDecision reads. The entity_id is a number here and a text in the add options;
      // Param turns both into the same digits.
      change.push_back({.Action = std::to_string(d.DecisionMeta.ID),
                        .Label = d.DecisionMeta.Label,
                        .Params = {{"session_id", session_text},
                                   {"procedure_id", proc_text},
                                   {"entity", e.entity},
                                   {"entity_id", d.EntityId},
                                   {"id", d.ID},
                                   {"handler", "changeDecision"}}});
    }
    // The buckets come from the whole agenda, so some may hold nothing for this entry. If the lot
    // has decisions in bucket 1 and a proposal has one in bucket 2, the lot gets a block for
    // bucket 1 and none for bucket 2.
    if (!taken) continue;
    const bool vote = s.CanActNow(user, procedure, lib::commission::kVote);
    meta.AfterCommission = vote;
    meta.RightVoting = s.CanActNow(user, procedure, lib::commission::kViewVotes);
    // Set while the user may vote now and at least one decision of the bucket is still open.
    meta.ButtonIcon = vote && !complete;
    meta.ButtonText = "Проголосовать";
    meta.VotingParams = {{"procedure_id", proc_text},
                         {"session_id", session_text},
                         {"bucket", bucket},
                         {"entity", e.entity},
                         {"entity_id", e.id}};
    out.Content.push_back(std::move(meta));
  }
  // The options are built for any user but handed out only with the right to edit; without it both
  // drop-downs keep their default state.
  if (s.CanActNow(user, procedure, lib::commission::kEditProcess)) {
    out.AddDropDown = DDConf{.Title = "Добавить решение", .Options = std::move(add)};
    out.ChangeDropDown = DDConf{.Title = "Изменить решение", .Options = std::move(change)};
  }
}

}  // namespace

void response::ExtraRows::Fill(const decisions::DecisionMetaValues& params) {
  for (const auto& p : params.Items) {
    // The first label decides for the whole row. Labels {"A", "B"} give "A, B"; labels {"", "B"}
    // with values {"1", "2"} give "1, 2", as does an empty label list.
    const auto& parts = !p.Label.empty() && !p.Label.front().empty() ? p.Label : p.Value;
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    Rows.push_back({.Label = p.Title, .Text = text});
  }
}

// Puts stored values into the form by element name. An element with no stored value keeps the one
// it has, a stored value with no element is passed over, and of two stored under the same name the
// later wins.
void response::DecisionForm::MapValues(const decisions::DecisionMetaValues& params) {
  for (auto& element : Form)
    for (const auto& p : params.Items)
      if (p.Name == element.Name) element.Value = p.Value;
}

void TakeLibraryContexts(decisions::Elements& form, const LibraryFields& fields) {
  for (auto& element : form) {
    if (element.Type != 1000) continue;
    logger::Print(record::MarshalString(element.OptionsLoaderContext));
    auto field = element.OptionsLoaderContext.find("field");
    if (field == element.OptionsLoaderContext.end()) continue;
    auto found = fields(field->second);
    // Of several fields found the last one counts. When the lookup fails or finds nothing, the
    // element keeps its own context and the form goes on without an error. The assignment replaces
    // the map that the iterator field points into, so field must not be used after it.
    if (found && !found->empty()) element.OptionsLoaderContext = found->back().OptionsLoaderContext;
  }
}

base::Result<std::vector<LotDecision>> Server::SessionData(const request::LotDataParams& p) const {
  const auto lot_kinds = decisions::GetGroupDecisions("lot");
  const auto participant_kinds = decisions::GetGroupDecisions("participant");
  auto procedure_id = h_.ids.DecryptURLUint(p.ProcedureId);
  if (!procedure_id) return std::unexpected(procedure_id.error());
  auto procedure = Procedure(p.User, *procedure_id);
  if (!procedure) return std::unexpected(procedure.error());
  auto session_id = h_.ids.DecryptURLUint(p.SessionId);
  if (!session_id) return std::unexpected(session_id.error());
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  // The session has to match the organisation and the procedure as well as the id, so the id of
  // another organisation's session finds no row.
  auto s = ReadSession(*conn, "session_id = $1 AND organization_id = $2 AND procedure_id = $3",
                       db::Args(*session_id, p.User.OrganizationID, *procedure_id));
  if (!s) return std::unexpected(s.error());
  // The agenda is read once for the whole session; FillEntry then picks the part of the lot and of
  // each proposal from it.
  auto agenda = ListDecisions(*conn, *procedure_id, *session_id, 0);
  if (!agenda) return std::unexpected(agenda.error());
  // The set drops repeated buckets and keeps them in ascending order, which also fixes the order
  // of the blocks in each entry's Content.
  std::set<std::uint64_t> buckets;
  for (const auto& d : *agenda) buckets.insert(d.Bucket);
  auto lot = h_.procedures->GetLot(p.LotId, p.ProcedureId, p.User.UserID);
  if (!lot) return std::unexpected(lot.error());
  std::vector<LotDecision> out;
  // The reference points into out, and a later emplace_back may move the elements, so entry must
  // not be used once the proposals are being added.
  LotDecision& entry = out.emplace_back();
  FillEntry(entry, {"lot", lot->ID}, lot_kinds, *agenda, buckets, *s, p.User, *procedure, p.ProcedureId, p.SessionId);
  entry.Title = {.Label = "Решение по",
                 .Link = "Лоту №" + Plain(FormPart(lot->Values, "lot_number", false)),
                 .Url = fmt::format("/procedure/lots/{}/view/{}/", p.ProcedureId, p.LotId)};
  auto proposals = h_.procedures->GetLotProposals(p.LotId, p.ProcedureId, p.User.UserID);
  if (!proposals) return std::unexpected(proposals.error());
  for (const auto& r : *proposals) {
    LotDecision& pe = out.emplace_back();
    // Proposals are offered the kinds of the "participant" group, the same pairing that
    // SaveLotDecisions demands when such a decision is added.
    FillEntry(pe, {"proposal", r.ID}, participant_kinds, *agenda, buckets, *s, p.User, *procedure, p.ProcedureId,
              p.SessionId);
    pe.Title = {
        .Label = "Решение по",
        .Link = fmt::format("Заявке №{} участника {}", Plain(FormPart(r.Values.Form, "q52TCw6yP1E5k5sZyVX7", false)),
                            Plain(FormPart(r.Values.Form, "counteragent", true))),
        .Url = fmt::format("/procedure/proposal/{}/view/{}/", p.ProcedureId, h_.ids.EncryptURLUint(r.ID))};
  }
  return out;
}

// Loads a decision with its session and procedure, and succeeds only if the user may edit the
// process now. SaveDecisionParams and ExterminateSessionDecision call it before they write, since
// their own statements look at nothing but the decision's id.
base::Result<Server::DecisionContext> Server::EditableDecision(const lib::auth::User& user,
                                                               std::uint64_t decision_id) const {
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto rows = conn->Exec(fmt::format("SELECT {} FROM commissions.session_decisions D JOIN commissions.sessions S"
                                     " ON S.session_id = D.session_id WHERE D.id = $1 AND S.organization_id = $2",
                                     kDecisionColumns),
                         db::Args(decision_id, user.OrganizationID));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(row.error());
  DecisionContext c;
  if (auto read = lib::sql::Row(*row, *rows, c.decision); !read) return std::unexpected(read.error());
  // The join above has already tied the decision's session to the user's organisation, so the id
  // alone is enough here.
  auto s = ReadSession(*conn, "session_id = $1", db::Args(c.decision.SessionID));
  if (!s) return std::unexpected(s.error());
  c.session = std::move(*s);
  auto procedure = Procedure(user, c.session.ProcedureID);
  if (!procedure) return std::unexpected(procedure.error());
  c.procedure = std::move(*procedure);
  if (!c.session.CanActNow(user, c.procedure, lib::commission::kEditProcess))
    return base::Fail(base::Code::kForbidden, std::string(kCannotAct));
  return c;
}

// Writes nothing: it confirms that the decision exists and answers with the path of its settings
// form. New values are stored by SaveDecisionParams.
base::Result<response::SaveDecisionResponse> Server::ChangeLotDecision(const request::DecisionParams& p) const {
  auto id = ParamId(p.Params, "id");
  if (!id) return std::unexpected(id.error());
  // The decision must be one of the named procedure's, in the user's organisation.
  auto procedure_id = h_.ids.DecryptURLUint(Param(p.Params, "procedure_id"));
  if (!procedure_id) return std::unexpected(procedure_id.error());
  auto found = lib::sql::One(Db().Exec(
      "SELECT 1 FROM commissions.session_decisions D JOIN commissions.sessions S ON S.session_id = D.session_id"
      " WHERE D.id = $1 AND D.procedure_id = $2 AND S.organization_id = $3",
      db::Args(*id, *procedure_id, p.User.OrganizationID)));
  if (!found) return std::unexpected(found.error());
  // The path reads like /sessions/P/decision_settings/7/D/, where P is the encrypted procedure id
  // as it was received, 7 the Action and D the decision's id, encrypted here.
  return response::SaveDecisionResponse{.Form = fmt::format("/sessions/{}/decision_settings/{}/{}/",
                                                            Param(p.Params, "procedure_id"), p.Action,
                                                            h_.ids.EncryptURLUint(*id))};
}

base::Result<response::SaveDecisionResponse> Server::SaveLotDecisions(const request::DecisionParams& p) const {
  // What the request alone can prove wrong, such as an unknown kind, a bad id or an entity that
  // doesn't fit the kind, is refused before a connection is taken. The session, the right to edit
  // and the object follow, and the decision is added last.
  auto kind = decisions::New(p.Action);
  if (!kind) return base::Fail(base::Code::kInvalid, fmt::format("Invalid params: no decision of kind {}", p.Action));
  auto form = kind->Form(p.User, {});
  if (!form) return std::unexpected(form.error());
  auto session_id = h_.ids.DecryptURLUint(Param(p.Params, "session_id"));
  if (!session_id) return std::unexpected(session_id.error());
  const std::string proc_text = Param(p.Params, "procedure_id");
  auto procedure_id = h_.ids.DecryptURLUint(proc_text);
  if (!procedure_id) return std::unexpected(procedure_id.error());
  const std::string entity = Param(p.Params, "entity");
  auto entity_id = ParamId(p.Params, "entity_id");
  if (!entity_id) return std::unexpected(entity_id.error());
  // A participant's decision is taken on a proposal, a lot's on a lot.
  if (entity != (kind->Group == "participant" ? "proposal" : "lot"))
    return base::Fail(base::Code::kInvalid, "Invalid params: entity");
  auto conn = Db().Acquire();
  if (!conn) return std::unexpected(conn.error());
  auto s = ReadSession(*conn, "session_id = $1 AND organization_id = $2 AND procedure_id = $3",
                       db::Args(*session_id, p.User.OrganizationID, *procedure_id));
  if (!s) return std::unexpected(s.error());
  auto procedure = Procedure(p.User, s->ProcedureID);
  if (!procedure) return std::unexpected(procedure.error());
  if (!s->CanActNow(p.User, *procedure, lib::commission::kEditProcess))
    return base::Fail(base::Code::kForbidden, std::string(kCannotAct));
  // The entity is "lot" or "proposal" by now, so the second query is the one for proposals. The
  // object must belong to the same procedure and not be deleted, otherwise no row comes back and
  // nothing is added.
  auto object = lib::sql::One(conn->Exec(
      entity == "lot" ? "SELECT 1 FROM procedure_1.lots WHERE id = $1 AND procedure_id = $2 AND NOT deleted"
                      : "SELECT 1 FROM procedure_1.proposals WHERE id = $1 AND procedure_id = $2 AND NOT deleted",
      db::Args(*entity_id, *procedure_id)));
  if (!object) return std::unexpected(object.error());
  // This has to come before the insert, which stores the form as JSON with the contexts it has at
  // that moment. Without h_.elements the form keeps the contexts its kind gave it.
  if (h_.elements)
    TakeLibraryContexts(*form,
                        [&](std::uint64_t field) { return h_.elements->MapFields(p.User.OrganizationID, {field}); });
  auto added =
      lib::sql::One(conn->Exec("SELECT commissions.add_session_decision($1, $2, $3, $4, $5, $6, $7) AS id",
                               db::Args(kind->ID, *session_id, std::to_string(*entity_id), entity,
                                        std::to_string(*procedure_id), kind->Bucket, record::MarshalString(*form))));
  if (!added) return std::unexpected(lib::sql::Error(added.error()));
  std::uint64_t id = 0;
  if (auto read = lib::sql::Column((*added)["id"], id); !read) return std::unexpected(read.error());
  if (auto checked = UpdateCheckList(*conn, *session_id); !checked) return std::unexpected(checked.error());
  // A kind without form elements leaves nothing to fill in, so the answer asks for a reload;
  // otherwise it leads to the settings form of the decision just added.
  if (form->empty()) return response::SaveDecisionResponse{.Reload = true};
  return response::SaveDecisionResponse{
      .Form = fmt::format("/sessions/{}/decision_settings/{}/{}/", proc_text, kind->ID, h_.ids.EncryptURLUint(id))};
}

base::Result<response::DecisionForm> Server::GetSessionDecision(const request::GetDecisionParams& p) const {
  auto rows = Db().Exec(fmt::format("SELECT {} FROM commissions.session_decisions D JOIN commissions.sessions S"
                                    " ON S.session_id = D.session_id WHERE D.id = $1 AND S.organization_id = $2",
                                    kDecisionColumns),
                        db::Args(p.ID, p.User.OrganizationID));
  auto row = lib::sql::One(rows);
  if (!row) return std::unexpected(row.error());
  decisions::SessionDecision d;
  if (auto read = lib::sql::Row(*row, *rows, d); !read) return std::unexpected(read.error());
  // Only the form's items are moved out of d. MetaInfo is still whole, and MapValues lays its
  // stored values over those the form came with.
  response::DecisionForm out{.Form = std::move(d.Form.Items), .ID = d.ID};
  out.MapValues(d.MetaInfo);
  return out;
}

base::Result<response::SaveDecisionResponse> Server::SaveDecisionParams(
    const request::SaveDecisionParamsParams& p) const {
  // Tested first, so an oversized request costs no query; 200 values pass and 201 are refused.
  if (p.Values.Items.size() > kMaxParams) return base::Fail(base::Code::kInvalid, "Invalid params: too many values");
  auto c = EditableDecision(p.User, p.ID);
  if (!c) return std::unexpected(c.error());
  auto text = record::Marshal(p.Values);
  if (!text) return std::unexpected(text.error());
  // The new values replace meta_info as a whole, so a value left out of the request is not kept.
  // RETURNING id makes the update yield a row, and a decision that vanished after the check shows
  // up as no rows.
  auto stored = lib::sql::One(Db().Exec(
      "UPDATE commissions.session_decisions SET meta_info = $2::jsonb, date_update = now() WHERE id = $1 RETURNING id",
      db::Args(p.ID, *text)));
  // The no-rows error is passed on unchanged, because its text is what marks it; other errors go
  // through lib::sql::Error.
  if (!stored)
    return std::unexpected(stored.error().Text() == lib::sql::kNoRows ? stored.error()
                                                                      : lib::sql::Error(stored.error()));
  return response::SaveDecisionResponse{.Reload = true};
}

base::Result<lib::rpc::NoResult> Server::ExterminateSessionDecision(const request::GetDecisionParams& p) const {
  auto c = EditableDecision(p.User, p.ID);
  if (!c) return std::unexpected(c.error());
  // The statement takes the id alone, so it relies on EditableDecision having matched the
  // organisation and the right to edit; the context it returned isn't needed further.
  return lib::sql::Done(Db().Exec("SELECT commissions.exterminate_decision($1)", db::Args(p.ID)));
}

}  // namespace services::commission
