// Documents as approval and card pages see them, lots and proposals of a
// purchase procedure, and the card-menu actions with their link filling.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::procedure {

// One entry of a document's card menu.
struct Action {
  std::string Type;
  std::string Href;  // may hold placeholders, a key between colons (":procedureId:")
  // "Action" (a member may not share its record's name).
  std::string ActionText;
  std::string Value;
  std::vector<std::string> Rights;  // any one of them makes the entry available
  // Sub-entries are shared records: filling links fills them in place.
  std::vector<std::shared_ptr<procedure::Action>> Sub;
  bool Active = false;  // the entry leads to the page being shown

  template <class = void>
  static constexpr auto Fields() {
    using Self = Action;
    return record::Describe(TOLM_FIELD(Type), TOLM_FIELD(Href), record::F("Action", &Self::ActionText),
                            TOLM_FIELD(Value), TOLM_FIELD(Rights).NullEmpty(), TOLM_FIELD(Sub).Json("sub").OmitEmpty(),
                            TOLM_FIELD(Active));
  }
};
TOLM_RECORD_JSON(Action);

// A sub-entry travels as the record it points to; null for none.
void JsonEncode(::json::Writer& w, const std::shared_ptr<Action>& a);
base::Result<> JsonDecode(const nlohmann::json& j, std::shared_ptr<Action>& a);

using Actions = std::vector<Action>;

// Copies of the actions with every ":key:" of their links replaced by the
// parameter's value and Active set where the link is the current address (or it
// with a closing "/"). Active is only ever set. The sub-entries are the input's
// own records, filled and marked in place, so the result shares them.
Actions PrepareLinks(const Actions& actions, const std::map<std::string, std::string>& params,
                     std::string_view current);

// A document as approval and card pages see it.
struct ApprovalEntity {
  std::vector<std::string> Rights;  // right labels the current user holds on the document
  Actions LinksSlice;
  std::string Entity_number;
  std::uint64_t Gpz_item_id = 0;
  std::uint64_t ProcId = 0;
  std::string ProcNumber;
  std::string GpzNumber;
  std::uint64_t GpzPosNumber = 0;
  std::uint64_t GpzID = 0;
  EntityValues Meta_info;
  std::uint64_t ApprovalId = 0;
  std::string ApprovalState;
  std::uint64_t TemplateId = 0;
  std::uint64_t LotId = 0;
  std::string StateAlias;
  std::string Object;  // the document's entity name

  // Exact, case-sensitive membership of the label in Rights.
  bool HasAccess(std::string_view right) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ApprovalEntity;
    return record::Describe(
        TOLM_FIELD(Rights).NullEmpty(), TOLM_FIELD(LinksSlice).NullEmpty(), TOLM_FIELD(Entity_number),
        TOLM_FIELD(Gpz_item_id), TOLM_FIELD(ProcId).Json("procedure_id").OmitEmpty(),
        TOLM_FIELD(ProcNumber).Json("procedure_number").OmitEmpty(),
        TOLM_FIELD(GpzNumber).Json("gpz_number").OmitEmpty(),
        TOLM_FIELD(GpzPosNumber).Json("gpz_pos_number").OmitEmpty(), TOLM_FIELD(GpzID).Json("gpz_id").OmitEmpty(),
        TOLM_FIELD(Meta_info).Json("form_values"), TOLM_FIELD(ApprovalId).Json("last_approval_id").OmitEmpty(),
        TOLM_FIELD(ApprovalState).Json("current_approval_state"), TOLM_FIELD(TemplateId).Json("template_id"),
        TOLM_FIELD(LotId).Json("lot_id").OmitEmpty(), TOLM_FIELD(StateAlias).Json("state").OmitEmpty(),
        TOLM_FIELD(Object).Json("object").OmitEmpty());
  }
};
TOLM_RECORD_JSON(ApprovalEntity);

// A lot of a purchase procedure; its meta is the form values map itself.
struct Lot {
  std::uint64_t ID = 0;
  EntityValues Values;
  std::vector<std::string> Rights;
  std::uint64_t ProcId = 0;
  std::uint64_t TemplateID = 0;
  std::string State;
  std::string ProcNumber;

  bool HasAccess(std::string_view right) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Lot;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(Values).Json("meta_info"),
                            TOLM_FIELD(Rights).Json("rights").NullEmpty(), TOLM_FIELD(ProcId).Json("procedure_id"),
                            TOLM_FIELD(TemplateID).Json("template_id"), TOLM_FIELD(State).Json("state"),
                            TOLM_FIELD(ProcNumber).Json("proc_number"));
  }
};

// The meta of a proposal: its form values and its state.
struct ProposalValues {
  EntityValues Form;
  std::string State;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ProposalValues;
    return record::Describe(TOLM_FIELD(Form).Json("form"), TOLM_FIELD(State).Json("state"));
  }
};

// A participant's proposal for a lot.
struct Proposal {
  std::uint64_t ID = 0;
  std::uint64_t LotId = 0;
  std::uint64_t ProcedureId = 0;
  std::uint64_t Rank = 0;
  double CriterialRank = 0;
  std::string State;  // never travels
  ProposalValues Values;
  std::uint64_t SbAstID = 0;  // the proposal's id on the trading platform

  template <class = void>
  static constexpr auto Fields() {
    using Self = Proposal;
    return record::Describe(TOLM_FIELD(ID).Json("id"), TOLM_FIELD(LotId).Json("lot_id").OmitEmpty(),
                            TOLM_FIELD(ProcedureId).Json("procedure_id").OmitEmpty(),
                            TOLM_FIELD(Rank).Json("rank").OmitEmpty(),
                            TOLM_FIELD(CriterialRank).Json("criterial_rank").OmitEmpty(), TOLM_FIELD(State).NoJson(),
                            TOLM_FIELD(Values).Json("meta_info"), TOLM_FIELD(SbAstID).OmitEmpty());
  }
};

}  // namespace lib::procedure
