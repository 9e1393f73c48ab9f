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
    using record::F;
    return record::Describe(F("Label", &DecisionTitle::Label).Json("label"),
                            F("Link", &DecisionTitle::Link).Json("link"), F("Url", &DecisionTitle::Url).Json("url"));
  }
};

struct CurrentDecision {
  std::string State;  // the alias of the decision state
  std::string Vote;   // the kind's label
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("State", &CurrentDecision::State).Json("state"),
                            F("Vote", &CurrentDecision::Vote).Json("vote"));
  }
};

struct Row {
  std::string Label;
  nlohmann::json Text;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Label", &Row::Label).Json("label"), F("Text", &Row::Text).Json("text"));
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
    using record::F;
    return record::Describe(F("Title", &ExtraRows::Title).Json("title"), F("Rows", &ExtraRows::Rows).Json("rows"));
  }
};

struct DecisionMeta {
  bool AfterCommission = false;
  bool RightVoting = false;
  bool ButtonIcon = false;
  std::string ButtonText;
  std::map<std::string, nlohmann::json> VotingParams;
  std::vector<CurrentDecision> Votes;
  std::vector<ExtraRows> Extra;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("AfterCommission", &DecisionMeta::AfterCommission).Json("afterCommission"),
                            F("RightVoting", &DecisionMeta::RightVoting).Json("rightVoting"),
                            F("ButtonIcon", &DecisionMeta::ButtonIcon).Json("buttonIcon"),
                            F("ButtonText", &DecisionMeta::ButtonText).Json("buttonText"),
                            F("VotingParams", &DecisionMeta::VotingParams).Json("params"),
                            F("Votes", &DecisionMeta::Votes).Json("votes"),
                            F("Extra", &DecisionMeta::Extra).Json("extra"));
  }
};

struct DDOpts {
  std::string Action;  // a decision kind in decimal
  std::string Label;
  std::map<std::string, nlohmann::json> Params;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Action", &DDOpts::Action).Json("action"), F("Label", &DDOpts::Label).Json("label"),
                            F("Params", &DDOpts::Params).Json("params"));
  }
};

struct DDConf {
  std::string Title;
  std::vector<DDOpts> Options;
  nlohmann::json Params = nullptr;  // not filled
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Title", &DDConf::Title).Json("title"), F("Options", &DDConf::Options).Json("options"),
                            F("Params", &DDConf::Params).Json("params"));
  }
};

struct LotDecision {
  DecisionTitle Title;
  std::vector<DecisionMeta> Content;
  std::optional<DDConf> AddDropDown;
  std::optional<DDConf> ChangeDropDown;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Title", &LotDecision::Title).Json("title"),
                            F("Content", &LotDecision::Content).Json("content"),
                            F("AddDropDown", &LotDecision::AddDropDown).Json("addDropdown"),
                            F("ChangeDropDown", &LotDecision::ChangeDropDown).Json("changeDropdown"));
  }
};

struct SaveDecisionResponse {
  std::string Error;
  std::string Form;
  bool Reload = false;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Error", &SaveDecisionResponse::Error).Json("e"),
                            F("Form", &SaveDecisionResponse::Form).Json("f"),
                            F("Reload", &SaveDecisionResponse::Reload).Json("r"));
  }
};

struct DecisionForm {
  lib::commission::decisions::Elements Form;
  std::uint64_t ID = 0;
  // Each element takes the values of the parameter of its name (the last of that name).
  void MapValues(const lib::commission::decisions::DecisionMetaValues& params);
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Form", &DecisionForm::Form).Json("f"), F("ID", &DecisionForm::ID).Json("i"));
  }
};

struct RespVote {
  std::string VoteAlias;
  std::string VoteComment;
  bool VoteVeto = false;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("VoteAlias", &RespVote::VoteAlias).Json("va"),
                            F("VoteComment", &RespVote::VoteComment).Json("c"),
                            F("VoteVeto", &RespVote::VoteVeto).Json("v"));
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
  lib::commission::Weight ProWeight;
  lib::commission::Weight ContraWeight;
  lib::commission::Weight AbstainedWeight;
  std::uint64_t VotesAwaiting = 0;
  lib::commission::Weight VotesWeightAwaiting;
  bool VoteVeto = false;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("Entity", &VoteTotals::Entity).Json("e").Db("entity"),
        F("EntityId", &VoteTotals::EntityId).Json("ei").Db("entity_id"),
        F("DecisionId", &VoteTotals::DecisionId).Json("di").Db("decision_id"),
        F("Pro", &VoteTotals::Pro).Json("pro").Db("votes_pro"),
        F("Contra", &VoteTotals::Contra).Json("contra").Db("votes_contra"),
        F("Abstained", &VoteTotals::Abstained).Json("abstained").Db("votes_abstained"),
        F("ProWeight", &VoteTotals::ProWeight).Json("pw").Db("votes_pro_weight"),
        F("ContraWeight", &VoteTotals::ContraWeight).Json("cw").Db("votes_contra_weight"),
        F("AbstainedWeight", &VoteTotals::AbstainedWeight).Json("aw").Db("votes_abstained_weight"),
        F("VotesAwaiting", &VoteTotals::VotesAwaiting).Json("va").Db("votes_awaiting"),
        F("VotesWeightAwaiting", &VoteTotals::VotesWeightAwaiting).Json("vwa").Db("votes_weight_awaiting"),
        F("VoteVeto", &VoteTotals::VoteVeto).Json("vv").Db("vote_veto_exists"));
  }
};

struct Votes {
  std::vector<lib::commission::decisions::SessionDecision> Decisions;
  std::vector<lib::commission::Member> CommissionInstance;
  std::map<std::string, RespVote> VotesMap;
  std::vector<VoteTotals> Totals;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Decisions", &Votes::Decisions).Json("d"),
                            F("CommissionInstance", &Votes::CommissionInstance).Json("c"),
                            F("Votes", &Votes::VotesMap).Json("v"), F("Totals", &Votes::Totals).Json("t"));
  }
};

struct ProtoDecision {
  std::optional<VoteTotals> VoteTotal;
  lib::commission::decisions::SessionDecision DecisionParams;
  std::vector<lib::commission::MemberVote> Votes;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("VoteTotal", &ProtoDecision::VoteTotal),
                            F("DecisionParams", &ProtoDecision::DecisionParams), F("Votes", &ProtoDecision::Votes));
  }
};

struct SessionContext {
  lib::commission::Session Session;
  std::vector<lib::commission::decisions::SessionDecision> Decisions;
  std::vector<VoteTotals> Totals;
  std::vector<ProtoDecision> ProtocolDecisions;
  // One protocol decision per carried decision, in order, with its totals row (the last of
  // its id; none when there is none).
  void PrepareDecisions();
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Session", &SessionContext::Session), F("Decisions", &SessionContext::Decisions),
                            F("Totals", &SessionContext::Totals),
                            F("ProtocolDecisions", &SessionContext::ProtocolDecisions));
  }
};

struct InvolvedEntity {
  std::uint64_t ID = 0;
  std::string Entity;
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("ID", &InvolvedEntity::ID).Db("id"), F("Entity", &InvolvedEntity::Entity).Db("entity"));
  }
};

}  // namespace services::commission::response
