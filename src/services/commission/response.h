// Answers of the commission service.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commission/decisions/decisions.h"
#include "lib/commission/session.h"
#include "platform/record/record.h"

namespace services::commission::response {

struct DecisionTitle {
  std::string Label;
  std::string Link;
  std::string Url;
  template <class = void>
  static constexpr auto Fields() {
    using Self = DecisionTitle;
    return record::Describe(TOLM_FIELD(Label).Json("label"), TOLM_FIELD(Link).Json("link"),
                            TOLM_FIELD(Url).Json("url"));
  }
};

struct CurrentDecision {
  std::string State;  // the alias of the decision state
  std::string Vote;   // the kind's label
  template <class = void>
  static constexpr auto Fields() {
    using Self = CurrentDecision;
    return record::Describe(TOLM_FIELD(State).Json("state"), TOLM_FIELD(Vote).Json("vote"));
  }
};

struct Row {
  std::string Label;
  // JSON null until set, which differs from an empty string; being JSON, it can hold a plain text
  // or a structured value.
  nlohmann::json Text;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Row;
    return record::Describe(TOLM_FIELD(Label).Json("label"), TOLM_FIELD(Text).Json("text"));
  }
};

struct ExtraRows {
  std::string Title;
  std::vector<Row> Rows;
  // One row per parameter: its title, and its labels (when the first is not empty) or values
  // joined by ", ".
  void Fill(const lib::commission::decisions::DecisionMetaValues& params);
  template <class = void>
  static constexpr auto Fields() {
    using Self = ExtraRows;
    return record::Describe(TOLM_FIELD(Title).Json("title"), TOLM_FIELD(Rows).Json("rows"));
  }
};

// What is shown for one decision of a lot; LotDecision holds a list of these under "content".
struct DecisionMeta {
  bool AfterCommission = false;
  bool RightVoting = false;
  bool ButtonIcon = false;
  std::string ButtonText;
  // Goes out as "params", not under its member name. DDOpts and DDConf use that key too, so its
  // meaning depends on the enclosing object.
  std::map<std::string, nlohmann::json> VotingParams;
  std::vector<CurrentDecision> Votes;
  std::vector<ExtraRows> Extra;
  template <class = void>
  static constexpr auto Fields() {
    using Self = DecisionMeta;
    return record::Describe(TOLM_FIELD(AfterCommission).Json("afterCommission"),
                            TOLM_FIELD(RightVoting).Json("rightVoting"), TOLM_FIELD(ButtonIcon).Json("buttonIcon"),
                            TOLM_FIELD(ButtonText).Json("buttonText"), TOLM_FIELD(VotingParams).Json("params"),
                            TOLM_FIELD(Votes).Json("votes"), TOLM_FIELD(Extra).Json("extra"));
  }
};

// Comes back from the page as request::DecisionParams, which reads the same "action" and "params"
// keys. A key renamed here has to be renamed there as well.
struct DDOpts {
  // Text here but an unsigned integer in DecisionParams, so anything other than a plain decimal
  // number would not fit the way back.
  std::string Action;  // a decision kind in decimal
  std::string Label;
  // Needs a non-null "session_id": without it the request made from this option does not pass
  // DecisionParams::IsValid.
  std::map<std::string, nlohmann::json> Params;
  template <class = void>
  static constexpr auto Fields() {
    using Self = DDOpts;
    return record::Describe(TOLM_FIELD(Action).Json("action"), TOLM_FIELD(Label).Json("label"),
                            TOLM_FIELD(Params).Json("params"));
  }
};

struct DDConf {
  std::string Title;
  std::vector<DDOpts> Options;
  nlohmann::json Params = nullptr;  // not filled
  template <class = void>
  static constexpr auto Fields() {
    using Self = DDConf;
    return record::Describe(TOLM_FIELD(Title).Json("title"), TOLM_FIELD(Options).Json("options"),
                            TOLM_FIELD(Params).Json("params"));
  }
};

struct LotDecision {
  DecisionTitle Title;
  std::vector<DecisionMeta> Content;
  // Unset means there is no such drop-down at all, which differs from one that is present with an
  // empty Options list. The same holds for ChangeDropDown.
  std::optional<DDConf> AddDropDown;
  std::optional<DDConf> ChangeDropDown;
  template <class = void>
  static constexpr auto Fields() {
    using Self = LotDecision;
    return record::Describe(TOLM_FIELD(Title).Json("title"), TOLM_FIELD(Content).Json("content"),
                            TOLM_FIELD(AddDropDown).Json("addDropdown"),
                            TOLM_FIELD(ChangeDropDown).Json("changeDropdown"));
  }
};

// Comes from the service and is also built by Client::Request for its own refusals. Those set
// Error alone, so Form is empty and Reload false in them.
struct SaveDecisionResponse {
  std::string Error;
  std::string Form;
  bool Reload = false;
  template <class = void>
  static constexpr auto Fields() {
    using Self = SaveDecisionResponse;
    // The page reads these one-letter keys, since Client::Request passes the record on as it is.
    // Changing one changes the page's contract as well as the RPC answer.
    return record::Describe(TOLM_FIELD(Error).Json("e"), TOLM_FIELD(Form).Json("f"), TOLM_FIELD(Reload).Json("r"));
  }
};

struct DecisionForm {
  lib::commission::decisions::Elements Form;
  // 0 until set. The requests that read or save a decision count an ID of 0 as invalid, so a form
  // has to carry the real one to be saved back.
  std::uint64_t ID = 0;
  // Each element takes the values of the parameter of its name (the last of that name).
  void MapValues(const lib::commission::decisions::DecisionMetaValues& params);
  template <class = void>
  static constexpr auto Fields() {
    using Self = DecisionForm;
    return record::Describe(TOLM_FIELD(Form).Json("f"), TOLM_FIELD(ID).Json("i"));
  }
};

struct RespVote {
  std::string VoteAlias;
  std::string VoteComment;
  bool VoteVeto = false;
  template <class = void>
  static constexpr auto Fields() {
    using Self = RespVote;
    // Short keys hold only within their own record: "va" is the alias here but the awaiting count
    // in VoteTotals, and "c" is the comment here but the member list in Votes.
    return record::Describe(TOLM_FIELD(VoteAlias).Json("va"), TOLM_FIELD(VoteComment).Json("c"),
                            TOLM_FIELD(VoteVeto).Json("v"));
  }
};

// A decision's counts; weights exact to six decimals.
struct VoteTotals {
  std::string Entity;
  std::uint64_t EntityId = 0;
  std::uint64_t DecisionId = 0;
  std::uint64_t Pro = 0;
  std::uint64_t Contra = 0;
  std::uint64_t Abstained = 0;
  // Weights are whole numbers of millionths, so sums do not drift as floats do: 0.1 + 0.2 is
  // 100000 + 200000 = 300000, exactly 0.3.
  lib::commission::Weight ProWeight;
  lib::commission::Weight ContraWeight;
  lib::commission::Weight AbstainedWeight;
  // Server::CurrentSessionAction sets this column and votes_weight_awaiting when the session
  // starts, from the members present and their summed weight.
  std::uint64_t VotesAwaiting = 0;
  lib::commission::Weight VotesWeightAwaiting;
  bool VoteVeto = false;
  template <class = void>
  static constexpr auto Fields() {
    using Self = VoteTotals;
    // Two names for each member: Json for the wire and Db for the column. A query that fills this
    // record has to name its columns by the Db side, such as votes_pro for Pro and
    // vote_veto_exists for VoteVeto.
    return record::Describe(TOLM_FIELD(Entity).Json("e").Db("entity"), TOLM_FIELD(EntityId).Json("ei").Db("entity_id"),
                            TOLM_FIELD(DecisionId).Json("di").Db("decision_id"),
                            TOLM_FIELD(Pro).Json("pro").Db("votes_pro"),
                            TOLM_FIELD(Contra).Json("contra").Db("votes_contra"),
                            TOLM_FIELD(Abstained).Json("abstained").Db("votes_abstained"),
                            TOLM_FIELD(ProWeight).Json("pw").Db("votes_pro_weight"),
                            TOLM_FIELD(ContraWeight).Json("cw").Db("votes_contra_weight"),
                            TOLM_FIELD(AbstainedWeight).Json("aw").Db("votes_abstained_weight"),
                            TOLM_FIELD(VotesAwaiting).Json("va").Db("votes_awaiting"),
                            TOLM_FIELD(VotesWeightAwaiting).Json("vwa").Db("votes_weight_awaiting"),
                            TOLM_FIELD(VoteVeto).Json("vv").Db("vote_veto_exists"));
  }
};

struct Votes {
  std::vector<lib::commission::decisions::SessionDecision> Decisions;
  std::vector<lib::commission::Member> CommissionInstance;
  std::map<std::string, RespVote> VotesMap;
  std::vector<VoteTotals> Totals;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Votes;
    // VotesMap is described under the name "Votes" with the key "v", so its C++ name appears
    // neither in the description nor on the wire.
    return record::Describe(TOLM_FIELD(Decisions).Json("d"), TOLM_FIELD(CommissionInstance).Json("c"),
                            record::F("Votes", &Self::VotesMap).Json("v"), TOLM_FIELD(Totals).Json("t"));
  }
};

// One decision as the protocol shows it, with its votes and its totals side by side. VoteTotal is
// unset when no totals row belongs to the decision, which is not the same as totals of zero.
struct ProtoDecision {
  std::optional<VoteTotals> VoteTotal;
  lib::commission::decisions::SessionDecision DecisionParams;
  std::vector<lib::commission::MemberVote> Votes;
  template <class = void>
  static constexpr auto Fields() {
    using Self = ProtoDecision;
    return record::Describe(TOLM_FIELD(VoteTotal), TOLM_FIELD(DecisionParams), TOLM_FIELD(Votes));
  }
};

struct SessionContext {
  lib::commission::Session Session;
  std::vector<lib::commission::decisions::SessionDecision> Decisions;
  std::vector<VoteTotals> Totals;
  // Derived from Decisions and Totals by PrepareDecisions, so both have to be filled before that
  // call, and a later change to either is not seen here until it runs again.
  std::vector<ProtoDecision> ProtocolDecisions;
  // One protocol decision per carried decision, in order, with its totals row (the last of
  // its id; none when there is none).
  void PrepareDecisions();
  template <class = void>
  static constexpr auto Fields() {
    using Self = SessionContext;
    return record::Describe(TOLM_FIELD(Session), TOLM_FIELD(Decisions), TOLM_FIELD(Totals),
                            TOLM_FIELD(ProtocolDecisions));
  }
};

struct InvolvedEntity {
  std::uint64_t ID = 0;
  std::string Entity;
  template <class = void>
  static constexpr auto Fields() {
    using Self = InvolvedEntity;
    // Filled from a query whose columns are named id and entity.
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(Entity).Db("entity"));
  }
};

}  // namespace services::commission::response
