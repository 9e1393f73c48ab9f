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
    using record::F;
    return record::Describe(F("Type", &Action::Type), F("Href", &Action::Href), F("Action", &Action::ActionText),
                            F("Value", &Action::Value), F("Rights", &Action::Rights).NullEmpty(),
                            F("Sub", &Action::Sub).Json("sub").OmitEmpty(), F("Active", &Action::Active));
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
    using record::F;
    return record::Describe(
        F("Rights", &ApprovalEntity::Rights).NullEmpty(), F("LinksSlice", &ApprovalEntity::LinksSlice).NullEmpty(),
        F("Entity_number", &ApprovalEntity::Entity_number), F("Gpz_item_id", &ApprovalEntity::Gpz_item_id),
        F("ProcId", &ApprovalEntity::ProcId).Json("procedure_id").OmitEmpty(),
        F("ProcNumber", &ApprovalEntity::ProcNumber).Json("procedure_number").OmitEmpty(),
        F("GpzNumber", &ApprovalEntity::GpzNumber).Json("gpz_number").OmitEmpty(),
        F("GpzPosNumber", &ApprovalEntity::GpzPosNumber).Json("gpz_pos_number").OmitEmpty(),
        F("GpzID", &ApprovalEntity::GpzID).Json("gpz_id").OmitEmpty(),
        F("Meta_info", &ApprovalEntity::Meta_info).Json("form_values"),
        F("ApprovalId", &ApprovalEntity::ApprovalId).Json("last_approval_id").OmitEmpty(),
        F("ApprovalState", &ApprovalEntity::ApprovalState).Json("current_approval_state"),
        F("TemplateId", &ApprovalEntity::TemplateId).Json("template_id"),
        F("LotId", &ApprovalEntity::LotId).Json("lot_id").OmitEmpty(),
        F("StateAlias", &ApprovalEntity::StateAlias).Json("state").OmitEmpty(),
        F("Object", &ApprovalEntity::Object).Json("object").OmitEmpty());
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
    using record::F;
    return record::Describe(
        F("ID", &Lot::ID).Json("id"), F("Values", &Lot::Values).Json("meta_info"),
        F("Rights", &Lot::Rights).Json("rights").NullEmpty(), F("ProcId", &Lot::ProcId).Json("procedure_id"),
        F("TemplateID", &Lot::TemplateID).Json("template_id"), F("State", &Lot::State).Json("state"),
        F("ProcNumber", &Lot::ProcNumber).Json("proc_number"));
  }
};

// The meta of a proposal: its form values and its state.
struct ProposalValues {
  EntityValues Form;
  std::string State;

  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("Form", &ProposalValues::Form).Json("form"),
                            record::F("State", &ProposalValues::State).Json("state"));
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
    using record::F;
    return record::Describe(F("ID", &Proposal::ID).Json("id"), F("LotId", &Proposal::LotId).Json("lot_id").OmitEmpty(),
                            F("ProcedureId", &Proposal::ProcedureId).Json("procedure_id").OmitEmpty(),
                            F("Rank", &Proposal::Rank).Json("rank").OmitEmpty(),
                            F("CriterialRank", &Proposal::CriterialRank).Json("criterial_rank").OmitEmpty(),
                            F("State", &Proposal::State).NoJson(), F("Values", &Proposal::Values).Json("meta_info"),
                            F("SbAstID", &Proposal::SbAstID).OmitEmpty());
  }
};

}  // namespace lib::procedure
