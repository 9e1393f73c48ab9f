// The intake of the platform's proposals: the view of every platform proposal mapped onto the
// procedure's proposal form, built afresh on each request, and the acceptance of the chosen
// ones (new counteragents, the upsert through the back end, one download task per proposal).
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/event_log/event_log.h"
#include "components/integration/polls.h"
#include "components/procedure/sb_ast/sb_ast.h"
#include "controller/registry/integration/messages.h"
#include "controller/registry/integration/pages.h"
#include "controller/registry/procedure/integration/sb_ast/intake.h"
#include "controller/registry/procedure/integration/sb_ast/sb_ast.h"
#include "diverere/tools/tools.h"
#include "lib/rpc/protocol.h"
#include "lib/vezede/form.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/tmpl/value.h"

namespace controller::registry::procedure::integration::sb_ast {

namespace {

namespace render = middleware::render;
namespace tender = ::bridge_messages::sb_ast::tender;
using lib::procedure::MetaValue;
using lib::procedure::Proposal;
using services::counteragent::types::Counteragent;

// Given to each proposal built from the platform, both as the record's State and as the state
// inside its form values.
constexpr std::string_view kSentState = "state_proposal_sent";
// The form field this code fills itself with the local lot, on top of whatever the mapping
// produced.
constexpr std::string_view kLotField = "procedure_lot";

// What one route needs for all its requests, built once in ProposalsRoute and shared as const.
// What belongs to a single request lives in ProposalsPage instead, so concurrent requests have
// nothing of each other's to overwrite here.
struct Intake {
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const services::procedure::ProposalClient> proposals;
  // This client, the elements client and the pool may be absent: the page checks each one where it
  // uses it. The route's handler refuses the request at once when procedures, proposals, polls or
  // downloads is null.
  std::shared_ptr<const services::counteragent::Client> counteragents;
  std::shared_ptr<const services::elements::Client> elements;
  std::shared_ptr<const ::components::integration::Polls> polls;
  std::shared_ptr<const Downloads> downloads;
  std::optional<db::Pool> pool;
  lib::crypto::url::Scrambler ids;
  common::DocumentGUIData header;
  Handles handles;
};

// The intake's failures are shown with their texts: they name what to mend (a mapping, a
// lot's number, the platform's publication).
constexpr std::string_view kNotOnPlatform =
    "Процедура не опубликована на торговой площадке: заявки с площадки появятся после её публикации";

// Answers with status 500 and the text on the error page. It does not end the calling function, so
// callers return right after it; otherwise a second page would be written into the same response.
void Failed(diverere::Context& c, const std::string& text) {
  // The service protocol's refusals name types: they go to the log, the page says it plainly.
  const bool protocol = lib::rpc::HoldsProtocolRefusal(text);
  if (protocol) logger::Printf("proposal intake: {}", text);
  c.WriteHeader(500);
  render::HTML(
      c, "errors/500.html",
      {{"error", tmpl::Value(protocol ? std::string(render::kInvalidText) : text)}, {"status", tmpl::Value(500)}});
}

// Puts the error's text into a format with one placeholder: "MapProposal: {}" and an error reading
// "no field" give "MapProposal: no field". The format arrives as a parameter, so fmt cannot check
// it at compile time and needs the runtime wrapper; a malformed format would throw here.
void Fail(diverere::Context& c, const base::Error& e, std::string_view format) {
  Failed(c, fmt::format(fmt::runtime(format), e.Text()));
}

// The last argument turns parse exceptions off: text that is not JSON gives a discarded value
// instead of a throw.
nlohmann::json CounteragentJson(const Counteragent& ca) {
  return nlohmann::json::parse(record::MarshalString(ca), nullptr, false);
}

// The form value of a counteragent that has a register entry: the numeric id as Value, a
// one-element array such as ["Name 7700000000"] as Label, and the whole record as Info. It serves
// both the entries found by the mapping and those just added, so CounteragentID must be set before
// the call.
MetaValue Used(const Counteragent& ca) {
  return MetaValue{.Value = ca.CounteragentID,
                   .Label = nlohmann::json::array({fmt::format("{} {}", ca.Name, ca.INN)}),
                   .Info = CounteragentJson(ca)};
}

// The local lot whose "lot_number" reads as the platform lot's number; the last wins.
base::Result<std::uint64_t> LocalLot(const std::vector<lib::procedure::Lot>& lots, std::uint64_t ord_num) {
  // Zero is the answer when no lot matches; that is a successful result, not an error.
  std::uint64_t out = 0;
  // The numbers are compared as text, because the lot's field is a form value that may hold more
  // than one JSON type. Platform lot 2 is looked for as "2", and a field that reads "02" does not
  // match it.
  const std::string wanted = std::to_string(ord_num);
  for (const auto& lot : lots) {
    const auto number = lot.Values.find(::components::procedure::sb_ast::kLotNumberAlias);
    // One lot without the field fails the whole lookup, even if an earlier lot has already
    // matched, and the message names that lot.
    if (number == lot.Values.end())
      return base::Fail(base::Code::kInternal, fmt::format("Лот {}: нет поля lot_number", lot.ID));
    const auto text = ::components::integration::formatter::DefaultText(
        ::components::integration::formatter::FormValue::From(number->second).Value);
    if (text == wanted) out = lot.ID;
  }
  return out;
}

// Only the names go to the template; the files' other data stays on the server side and is used
// when the downloads start.
tmpl::Value FileList(const std::vector<tender::SbFileMRO>& files) {
  tmpl::List out;
  for (const auto& f : files) out.push_back(tmpl::Value(tmpl::Map{{"Name", tmpl::Value(f.Name)}}));
  return tmpl::Value(std::move(out));
}

// The platform's lots with their proposals nested inside, as the template reads them. A proposal
// without a submission time gets an empty string, so the template needs no check for a missing
// key.
tmpl::Value LotsValue(const tender::SbLots& lots) {
  tmpl::List out;
  for (const auto& lot : lots) {
    tmpl::List proposals;
    for (const auto& p : lot.Proposals)
      proposals.push_back(tmpl::Value(tmpl::Map{
          {"Id", tmpl::Value(p.Id)},
          {"OrdNum", tmpl::Value(p.OrdNum)},
          {"StatusName", tmpl::Value(p.StatusName)},
          {"SubmittedAt", tmpl::Value(p.SubmittedAt ? ProposalTime(*p.SubmittedAt) : std::string())},
          {"ProposedPrice", tmpl::Value(p.ProposedPrice.Text())},
          {"Participant", tmpl::Value(tmpl::Map{{"Name", tmpl::Value(p.Participant.Name)},
                                                {"INN", tmpl::Value(p.Participant.INN)},
                                                {"KPP", tmpl::Value(p.Participant.KPP)}})},
          {"ProposalFiles", FileList(p.ProposalFiles)},
      }));
    out.push_back(tmpl::Value(tmpl::Map{{"Id", tmpl::Value(lot.Id)},
                                        {"OrdNum", tmpl::Value(lot.OrdNum)},
                                        {"StateText", tmpl::Value(lot.StateText)},
                                        {"ProposalsCount", tmpl::Value(lot.ProposalsCount)},
                                        {"Proposals", tmpl::Value(std::move(proposals))}}));
  }
  return tmpl::Value(std::move(out));
}

// Template maps are keyed by strings, so the proposal's id becomes decimal text: the values of
// proposal 512 are found under "512". CreateData and CounteragentUse are not passed on; the page
// gets only the label, the value and the creation flag.
tmpl::Value DisplayValue(const std::map<std::uint64_t, ProposalValues>& display) {
  tmpl::Map out;
  for (const auto& [id, fields] : display) {
    tmpl::Map m;
    for (const auto& [alias, v] : fields)
      m.emplace(alias, tmpl::Value(tmpl::Map{{"Label", tmpl::Value(v.Label)},
                                             {"Value", tmpl::Value(v.Value)},
                                             {"CounteragentCreate", tmpl::Value(v.CounteragentCreate)}}));
    out.emplace(std::to_string(id), tmpl::Value(std::move(m)));
  }
  return tmpl::Value(std::move(out));
}

// SbAstID holds the platform proposal's Id, which ties a local proposal to its counterpart in the
// lots list.
tmpl::Value ExistingValue(const std::vector<Proposal>& proposals) {
  tmpl::List out;
  for (const auto& p : proposals)
    out.push_back(tmpl::Value(
        tmpl::Map{{"ID", tmpl::Value(p.ID)}, {"LotId", tmpl::Value(p.LotId)}, {"SbAstID", tmpl::Value(p.SbAstID)}}));
  return tmpl::Value(std::move(out));
}

// The pointers lead into the purchase itself, so it must outlive the result and its lists must not
// change meanwhile.
std::vector<const tender::SbParticipantMRO*> Participants(const tender::SbPurchaseMRO& purchase) {
  std::vector<const tender::SbParticipantMRO*> out;
  for (const auto& lot : purchase.Lots)
    for (const auto& proposal : lot.Proposals) out.push_back(&proposal.Participant);
  return out;
}

// GET and POST take the same path up to the choice: the purchase, lots, schema and mapping are
// read again and every platform proposal is mapped. Nothing is written before that loop has
// finished, so a failure in any one proposal, chosen or not, ends the request with no counteragent
// added and no proposal saved. The form sends only ids; the values written are those computed
// here.
void ProposalsPage(diverere::Context& c, const lib::auth::User& user, const Intake& p) {
  // An id that does not decrypt becomes 0 and is left to the lookup below to answer.
  const std::uint64_t id = p.ids.DecryptURLUint(c.Request.Param("cryptId")).value_or(0);
  // The right first: whether a procedure is on the platform is its readers' business only.
  auto procedure = p.procedures->GetObject(id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess(kViewRight)) return ::controller::registry::integration::Forbidden(c);
  // The page with the procedure's header and what it shows of the platform.
  const auto show = [&](tmpl::Context data) {
    // Building the header may already end the request, hence the check after it: rendering then
    // would answer twice.
    common::DocumentHeader header = p.header(c, "procedure", procedure->ProcId, *procedure, user);
    if (c.Stopped()) return;
    data.emplace("procedure", tmpl::Value::From(*procedure));
    data.emplace("procId", tmpl::Value(id));
    data.emplace("xrefs", tmpl::Value::From(std::move(header.xrefs)));
    data.emplace("links", tmpl::Value::From(std::move(header.links)));
    render::HTML(c, "procedure/integration/sb-ast-approve-proposals.html", std::move(data));
  };
  // A purchase that is not found is an ordinary state and shows the page with a notice; any other
  // failure is an error page.
  auto purchase = p.polls->GetSBProposals(id);
  if (!purchase && purchase.error().code() == base::Code::kNotFound)
    return show({{"notPublished", tmpl::Value(std::string(kNotOnPlatform))}});
  if (!purchase) return Failed(c, purchase.error().Text());
  auto lots = p.procedures->GetLotList(procedure->ProcId, user.UserID);
  if (!lots) return Fail(c, lots.error(), "GetProcedureLots error: {}");
  auto existing = p.procedures->GetProcedureProposals(procedure->ProcId, user.UserID);
  if (!existing) return Fail(c, existing.error(), "GetProcedureProposals error: {}");

  // The procedure type's mapping is read once, when the first proposal needs it; its
  // organisation owns the schema and the fields it names.
  std::optional<base::Result<ProposalMapping>> mapping;
  // The outcome is kept whether it succeeded or failed, and the returned reference stays valid
  // because the optional is filled only once. With no proposals on the platform it is not called,
  // so the page opens even for a type that has no mapping.
  auto read_mapping = [&]() -> const base::Result<ProposalMapping>& {
    if (!mapping)
      mapping = p.pool ? ReadProposalMapping(*p.pool, procedure->TemplateId)
                       : base::Result<ProposalMapping>(std::unexpected(
                             base::Error(base::Code::kUnavailable, "the procedure types are not served")));
    return *mapping;
  };
  // The schema is looked up for the organisation that owns the procedure type, which may differ
  // from the user's. The user's own organisation is the fallback when there is no pool, the query
  // fails or the type has no row.
  std::uint64_t schema_org = user.OrganizationID;
  if (p.pool)
    if (auto owner =
            db::Pool(*p.pool).Exec("SELECT organization_id FROM configurator.procedure_templates WHERE id = $1",
                                   db::Args(procedure->TemplateId));
        owner && !owner->Empty())
      schema_org = std::stoull(std::string((*owner)[0]["organization_id"].value_or("0")));
  // Unlike the mapping, the schema is read even when the platform has no proposals, so its absence
  // fails the page in that case too.
  auto schema = p.handles.GetSchema ? p.handles.GetSchema(schema_org, "SBPurchaseSO")
                                    : base::Result<::components::integration::formatter::Schema>(
                                          std::unexpected(base::Error(base::Code::kUnavailable, "no schemas")));
  if (!schema && schema.error().code() == base::Code::kNotFound)
    return Failed(c, ::controller::registry::integration::SchemaFailure("SBPurchaseSO", schema.error()).Text());
  if (!schema) return Fail(c, schema.error(), "Schema SBPurchaseSO: {}");

  // A source whose client is absent stays an empty function. The lambdas hold their own shared
  // pointer to the client, so they remain usable in the copies PrefetchedSources may keep.
  ProposalSources sources;
  if (p.elements)
    sources.field = [el = p.elements](std::string_view alias, std::uint64_t org) {
      return el->GetFieldByAlias(alias, org);
    };
  if (p.counteragents)
    sources.counteragent = [ca = p.counteragents](std::string_view inn, std::string_view kpp, std::uint64_t org) {
      return ca->FindByINNKPP(inn, kpp, org);
    };

  std::optional<ProposalSources> prepared;  // once the mapping is read
  // The display map is keyed by the numeric id, the two others by its decimal text, because that
  // is how a chosen proposal comes back in the form: id 512 is stored under "512" and found by the
  // posted "512".
  std::map<std::uint64_t, ProposalValues> to_display;
  std::map<std::string, Proposal> to_write;
  std::map<std::string, tender::SbParticipantMRO> new_counteragents;
  for (const auto& lot : purchase->Lots) {
    for (const auto& platform : lot.Proposals) {
      Proposal r{.ID = 0,
                 .LotId = 0,
                 .ProcedureId = procedure->ProcId,
                 .Rank = 0,
                 .CriterialRank = 0,
                 .State = std::string(kSentState),
                 .Values = {},
                 .SbAstID = 0};
      // The local proposal already tied to this platform proposal lends its ID, so that accepting
      // it again addresses the same record; without one the ID stays 0.
      for (const auto& e : *existing)
        if (e.SbAstID == platform.Id) r.ID = e.ID;
      auto write_to_lot = LocalLot(*lots, lot.OrdNum);
      if (!write_to_lot) return Failed(c, write_to_lot.error().Text());
      const auto& m = read_mapping();
      if (!m) return Fail(c, m.error(), "MapProposal: {}");
      // Prepared at the first proposal but with the participants of all lots, so the later
      // proposals find their register entries already read.
      if (!prepared) prepared = PrefetchedSources(sources, *schema, *m, Participants(*purchase), user);
      auto mapped = MapProposal(*schema, *m, platform, user, *prepared);
      // MapProposal also returns the values mapped before a failure; they are dropped here, so a
      // half-mapped proposal reaches neither the page nor the write.
      if (mapped.error) return Fail(c, *mapped.error, "MapProposal: {}");
      const std::string key = std::to_string(platform.Id);
      for (const auto& [alias, v] : mapped.values) {
        // A participant missing from the register has no id yet. Its data is put aside under the
        // proposal's key and the field gets the kNewCounteragent marker, which is replaced after
        // the entry has been added. Merely viewing the page therefore creates nothing.
        if (v.CounteragentCreate && v.CreateData) {
          new_counteragents.insert_or_assign(key, *v.CreateData);
          r.Values.Form.insert_or_assign(alias,
                                         MetaValue{.Value = std::string(kNewCounteragent), .Label = {}, .Info = {}});
        } else if (v.CounteragentUse) {
          r.Values.Form.insert_or_assign(alias, Used(*v.CounteragentUse));
        } else {
          r.Values.Form.insert_or_assign(alias, MetaValue{.Value = v.Value, .Label = {}, .Info = {}});
        }
      }
      r.LotId = *write_to_lot;
      r.Values.State = r.State;
      r.SbAstID = platform.Id;
      // Set after the mapped fields so that it replaces a mapped value of the same alias. For
      // platform lot 3 kept locally as lot 41, Value is 41 and Label is ["Лот №3"]: the id is
      // local, the shown number is the platform's.
      r.Values.Form.insert_or_assign(std::string(kLotField),
                                     MetaValue{.Value = *write_to_lot,
                                               .Label = nlohmann::json::array({fmt::format("Лот №{}", lot.OrdNum)}),
                                               .Info = {}});
      to_write.insert_or_assign(key, std::move(r));
      // The values are moved out last, since the loop above still reads them.
      to_display.insert_or_assign(platform.Id, std::move(mapped.values));
    }
  }

  std::vector<std::string> chosen;
  // A form that cannot be parsed, or one with nothing ticked, leaves the choice empty and shows
  // the page just as a GET does.
  if (c.Request.IsPost())
    if (auto form = lib::vezede::ParseRequest(c.Request.HTTP); form) chosen = form->All("sb_idx[]");
  if (chosen.empty())
    return show({{"lots", LotsValue(purchase->Lots)},
                 {"propToDisplay", DisplayValue(to_display)},
                 {"existingProposals", ExistingValue(*existing)}});

  std::vector<Proposal> list;
  for (const auto& value : chosen) {
    // A value naming no proposal of this procedure is left out: it has nothing to write.
    auto record = to_write.find(value);
    if (record == to_write.end()) continue;
    // Only chosen proposals get their new counteragents added, and this comes before the upsert,
    // because the proposals must carry real ids when they are written.
    if (auto create = new_counteragents.find(value); create != new_counteragents.end()) {
      const auto& data = create->second;
      Counteragent ca;
      ca.Name = data.Name;
      ca.INN = data.INN;
      ca.KPP = data.KPP;
      ca.JuridicalAddress = data.RealAddress;
      ca.Email = data.Email;
      ca.Phones.Items.push_back(services::counteragent::types::Phone{.Number = std::to_string(data.Phone)});
      ca.OrganizationID = user.OrganizationID;
      ca.ChangerID = user.UserID;
      auto added = p.counteragents ? p.counteragents->AddCounteragent(ca)
                                   : base::Result<std::uint64_t>(std::unexpected(
                                         base::Error(base::Code::kUnavailable, "the counteragents are not served")));
      if (!added) return Fail(c, added.error(), "AddCounteragent: {}");
      // The id must be in the record before Used copies it into both Value and Info.
      ca.CounteragentID = *added;
      // All fields holding the marker get the new entry. The type is tested first because other
      // values, such as the lot's id, are numbers, and reading a number as a string would throw.
      for (auto& [alias, v] : record->second.Values.Form)
        if (v.Value.is_string() && v.Value.get<std::string>() == kNewCounteragent) v = Used(ca);
    }
    list.push_back(record->second);
  }
  std::vector<services::procedure::SbAstPair> pairs;
  // When none of the chosen values names a known proposal, the back end is not called, the pairs
  // stay empty and the user is simply redirected.
  if (!list.empty()) {
    auto upserted = p.proposals->UpsertProposalBySbAST(list, user);
    if (!upserted) return Fail(c, upserted.error(), "UpsertProposalBySbAST: {}");
    pairs = std::move(*upserted);
  }
  // The downloads wait for the upsert because they are filed under the local proposal id, which a
  // new proposal has only now. A pair of Id 90 and SbAstId 512 sends the files of platform
  // proposal 512 to local proposal 90.
  for (const auto& pair : pairs)
    for (const auto& lot : purchase->Lots)
      for (const auto& platform : lot.Proposals)
        if (platform.Id == pair.SbAstId) p.downloads->Start(pair.Id, procedure->ProcId, FilesOf(platform), user);
  // After the redirect, reloading the page the user lands on repeats a GET and not the acceptance.
  diverere::tools::Redirect(c, "/procedure/proposal/" + p.ids.EncryptURLUint(procedure->ProcId), 302);
}

}  // namespace

// Builds the shared intake when the route is made. Without a pool the downloads get no event store
// and the mapping is reported as unavailable; without a background executor the files are fetched
// within the request itself.
diverere::Route ProposalsRoute(const middleware::deps::Deps& deps, common::DocumentGUIData header, Handles handles) {
  auto intake = std::make_shared<const Intake>(Intake{
      .procedures = deps.clients.procedure,
      .proposals = deps.clients.procedure_proposal,
      .counteragents = deps.clients.counteragent,
      .elements = deps.clients.elements,
      .polls = deps.integration_polls,
      .downloads = std::make_shared<const Downloads>(
          Downloads::Handles{
              .storage = deps.clients.storage,
              .events = deps.pool ? std::make_shared<::components::event_log::Store>(*deps.pool) : nullptr,
              .executor = deps.background},
          deps.platform_files),
      .pool = deps.pool,
      .ids = deps.ids,
      .header = std::move(header),
      .handles = std::move(handles),
  });
  return middleware::authentication::SignedIn(
      diverere::Methods::kForm, "/registry/procedure/integration/sb_get_proposals/:cryptId/",
      [intake](diverere::Context& c, const lib::auth::User& u) {
        const Intake& p = *intake;
        if (!p.procedures || !p.proposals || !p.polls || !p.downloads)
          return render::Error(c, base::Error(base::Code::kUnavailable, "the proposal intake is not served"));
        ProposalsPage(c, u, p);
      });
}

}  // namespace controller::registry::procedure::integration::sb_ast
