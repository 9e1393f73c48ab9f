// A contract or supplementary agreement with its decoded meta, its state moves, forms, card
// menu and closing-document actions; the stages of its schedules, its closing documents, the
// parent-contract option and the node of the contract tree.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/business_events/event.h"
#include "lib/contract/states.h"
#include "lib/contract/template.h"
#include "lib/crypto/url/url.h"
#include "lib/files/file.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/procedure/meta/render/render.h"
#include "lib/procedure/values.h"
#include "lib/sql/sqltypes.h"
#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/record/record.h"

namespace lib::contract {

// The meta kept in a contract's meta_info column.
struct ContractMeta {
  DFS Form;
  // At creation the type's entries for the initial state (absent when it has none); once read,
  // the reader's own labels on the contract.
  std::optional<std::vector<std::string>> Rights;
  std::string TypeName;
  std::optional<lib::auth::User> Creator;
  std::string SubdivisionName;
  lib::procedure::EntityValues FormValues;
  std::optional<ContractState> CurrentState;
  std::uint64_t ProcedureId = 0;
  std::uint64_t LotId = 0;
  std::string ProcedureNumber;
  std::uint64_t ProposalId = 0;
  std::string ActionsType;
  DFS ShipmentsForm;
  DFS PaymentsForm;
  DFS ClDocsForm;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractMeta;
    return record::Describe(TOLM_FIELD(Form).Json("f"), TOLM_FIELD(Rights).Json("r"), TOLM_FIELD(TypeName).Json("tn"),
                            TOLM_FIELD(Creator).Json("uc"), TOLM_FIELD(SubdivisionName).Json("sn"),
                            TOLM_FIELD(FormValues).Json("form_values"), TOLM_FIELD(CurrentState).Json("cs"),
                            TOLM_FIELD(ProcedureId).Json("pi"), TOLM_FIELD(LotId).Json("li"),
                            TOLM_FIELD(ProcedureNumber).Json("pn"), TOLM_FIELD(ProposalId).Json("proposal_id"),
                            TOLM_FIELD(ActionsType).Json("at"), TOLM_FIELD(ShipmentsForm).Json("sf"),
                            TOLM_FIELD(PaymentsForm).Json("pf"), TOLM_FIELD(ClDocsForm).Json("cdf"));
  }
};

// One changed field for the event log.
struct DiffRow {
  std::string Label;
  std::string CurrentValue;
  std::string LastValue;

  template <class = void>
  static constexpr auto Fields() {
    using Self = DiffRow;
    return record::Describe(TOLM_FIELD(Label).Json("label"), TOLM_FIELD(CurrentValue).Json("current_value"),
                            TOLM_FIELD(LastValue).Json("last_value"));
  }
};

// What the readers of the form fields need: the acting user, the counteragent and list-item
// readers, and the renderers' loader hooks.
struct FormEnv {
  lib::procedure::meta::render::Env Render;
  lib::procedure::meta::render::CounteragentReader Counteragents;
  lib::procedure::meta::render::ListItemReader ListItems;
};

// The header texts and rows of display cells of a list grid.
using GridTable = lib::procedure::meta::render::Table;
// The menu and closing-document actions as templates read them.
using MenuItems = std::vector<std::map<std::string, std::string>>;

struct Contract {
  std::uint64_t ContractId = 0;
  std::uint64_t TemplateId = 0;
  std::uint64_t OrganizationId = 0;
  std::string Parents = "0";  // "0", or "0." and the ancestors' ids, the direct parent last
  std::string ParentNumber;   // read only: the direct parent's number
  std::uint64_t UserId = 0;
  std::uint64_t SubdivisionId = 0;
  std::string RawMeta;
  bool Deleted = false;
  bool IsDop = false;  // read only: a supplementary agreement
  std::string Rights;  // read only: a JSON list of the reader's labels on the contract
  std::string ApprovalState;
  std::vector<ContractAction> Actions;  // the manual moves open in the current state
  ContractMeta MetaInfo;

  // RawMeta and Rights into MetaInfo, then the open moves. On failure what was decoded stays
  // and the later steps do not run.
  base::Result<> Unmarshal();
  // MetaInfo as JSON into RawMeta; on failure RawMeta keeps its text.
  base::Result<> Marshal();
  bool HasAccess(std::string_view right) const;
  // The current state's alias; empty when the meta holds none.
  std::string StateAlias() const;
  // The set of moves, "default" when the meta names none.
  std::string ActionsTypeOrDefault() const;

  // Moves the contract in memory along the event's edge from the current state; nothing is
  // stored. A guard the catalogue lacks refuses its edge.
  base::Result<> MoveState(std::string_view event_name, const lib::auth::User& user,
                           const lib::business_events::Event& event, const GuardLookup& guards);
  // Appends the manual moves open in the current state to Actions.
  void CurrentActions();
  // The states the contract's set of moves reaches.
  std::vector<ContractState> UsedContractStatesSorted() const;

  // The card form's changes against the previous values.
  std::vector<DiffRow> MetaDiff(const lib::procedure::EntityValues& previous) const;
  // The changes of any form section, fields visible and editable in the current state only,
  // labels rather than ids.
  std::vector<DiffRow> MetaDiffAny(const lib::procedure::EntityValues& previous,
                                   const lib::procedure::EntityValues& current, const DFS& form) const;

  // Forms of a section in the current state: an editable one (fields not editable there are
  // disabled) with or without the configured groups, a read-only one, the card view, a grid.
  lib::procedure::meta::form::GroupPageContext FormGroups(const lib::auth::User& user, const DFS& section,
                                                          const lib::procedure::EntityValues& values,
                                                          const std::vector<lib::procedure::meta::form::Group>& groups,
                                                          const FormEnv& env = {}) const;
  lib::procedure::meta::form::GroupPageContext Form(const lib::auth::User& user, const DFS& section,
                                                    const lib::procedure::EntityValues& values,
                                                    const FormEnv& env = {}) const;
  lib::procedure::meta::form::GroupPageContext ViewGroups(const lib::auth::User& user, const DFS& section,
                                                          const lib::procedure::EntityValues& values,
                                                          const std::vector<lib::procedure::meta::form::Group>& groups,
                                                          const FormEnv& env = {}) const;
  lib::procedure::meta::form::GroupPageContext View(const lib::auth::User& user, const FormEnv& env = {}) const;
  base::Result<GridTable> Grid(const lib::auth::User& user, const DFS& section,
                               const std::vector<lib::procedure::EntityValues>& rows, std::string_view actions_caption,
                               const FormEnv& env = {}) const;
  // Reads the posted fields visible and editable in the current state into `values`, valid or
  // not; fails with "contract: form not valid" when a check fails.
  base::Result<> ParseForm(const http::Request& request, const lib::auth::User& user, const DFS& section,
                           lib::procedure::EntityValues& values, const FormEnv& env = {}) const;

  // The card's side menu for the reader's labels: {"Href", "Value", "submenu"} per item;
  // `shown`, when given, drops the addresses it refuses.
  MenuItems Menu(const lib::crypto::url::Scrambler& ids,
                 const std::function<bool(std::string_view href)>& shown = nullptr) const;
  // The actions on one closing document: {"href", "value"} per action.
  MenuItems ClDocsActions(const lib::crypto::url::Scrambler& ids, std::uint64_t cl_doc_id) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Contract;
    return record::Describe(
        TOLM_FIELD(ContractId).Db("contracts_id"), TOLM_FIELD(TemplateId).Db("template_id"),
        TOLM_FIELD(OrganizationId).Db("organization_id"), TOLM_FIELD(Parents).Db("parents"),
        TOLM_FIELD(ParentNumber).Db("parent_number"), TOLM_FIELD(UserId).Db("user_id"),
        TOLM_FIELD(SubdivisionId).Db("subdivision_id"), TOLM_FIELD(RawMeta).Db("meta_info"),
        TOLM_FIELD(Deleted).Db("is_deleted"), TOLM_FIELD(IsDop).Db("ds"), TOLM_FIELD(Rights).Db("current_rights"),
        TOLM_FIELD(ApprovalState).Db("current_approval_state"), TOLM_FIELD(Actions).NullEmpty(), TOLM_FIELD(MetaInfo));
  }
};

// MoveState over the given edges: every edge carrying the event is tried, its guards in order
// until one refuses; the passing edge leaving the current state moves the contract. Failures:
// "NOTHING_TO_DO" when no edge carries the event, the refusals joined by ", " when every one
// was refused, "event E inappropriate in current state S" when no passing edge leaves it.
base::Result<> MoveAlong(Contract& c, std::span<const ContractAction> edges, std::string_view event_name,
                         const lib::auth::User& user, const lib::business_events::Event& event,
                         const GuardLookup& guards);

// A new contract of the type, not stored, in "state_initial". Form values by precedence, later
// winning: the type's defaults, the procedure, its lot (and its counteragent field as
// "counteragent"), the winning proposal; "date_procedure_create" is `now` in local time.
Contract CreateContract(const Template& type, const lib::auth::User& user, std::string_view parents,
                        std::string_view number, std::string_view subject,
                        const lib::procedure::ApprovalEntity* procedure, const lib::procedure::Proposal* proposal,
                        const lib::procedure::Lot* lot, std::chrono::system_clock::time_point now);

// The lot form's counteragent field.
inline constexpr std::string_view kLotCounteragent = "CvkQ05owlvAP8aXa5Eeb";

// The meta of a stage or closing document.
struct FFMeta {
  lib::procedure::EntityValues FormValues;
  std::vector<lib::files::File> UploadedFiles;

  // A JSON column; NULL fails with "Incompatible type for FFMeta".
  base::Result<> Scan(std::optional<std::string_view> column);

  template <class = void>
  static constexpr auto Fields() {
    using Self = FFMeta;
    return record::Describe(TOLM_FIELD(FormValues).Json("form_values"),
                            TOLM_FIELD(UploadedFiles).Json("uploaded_files").NullEmpty());
  }
};

// One stage of the payment or the shipment schedule.
struct Fulfilment {
  std::uint64_t ID = 0;
  std::uint64_t ContractID = 0;
  std::uint64_t Ord = 0;
  std::string Number;
  FFMeta MetaInfo;
  std::uint64_t ClDocsCount = 0;
  bool IsDeleted = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Fulfilment;
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(ContractID).Db("contracts_id"),
                            TOLM_FIELD(Ord).Db("ord"), TOLM_FIELD(Number).Db("number"),
                            TOLM_FIELD(MetaInfo).Db("meta_info"), TOLM_FIELD(ClDocsCount).Db("cl_docs_count"),
                            TOLM_FIELD(IsDeleted).Db("is_deleted"));
  }
};

// A stage a closing document is bound to.
struct LinkedFulfilment {
  std::string Title;
  std::uint64_t ID = 0;
  bool IsDeleted = false;
  std::string Entity;  // "payments" or "shipments"

  template <class = void>
  static constexpr auto Fields() {
    using Self = LinkedFulfilment;
    return record::Describe(TOLM_FIELD(Title).Json("title"), TOLM_FIELD(ID).Json("id"),
                            TOLM_FIELD(IsDeleted).Json("is_deleted"), TOLM_FIELD(Entity).Json("sm"));
  }
};

class LinkedFulfilments : public std::vector<LinkedFulfilment> {
 public:
  using vector::vector;
  // A JSON column; NULL fails with "Incompatible type for LinkedFulfilment".
  base::Result<> Scan(std::optional<std::string_view> column);
};
void JsonEncode(::json::Writer& w, const LinkedFulfilments& v);
base::Result<> JsonDecode(const nlohmann::json& j, LinkedFulfilments& v);

// The portal state of a closing document as text.
struct ReadableStatus {
  std::string Date;
  std::string State;
  std::uint64_t StateId = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ReadableStatus;
    return record::Describe(TOLM_FIELD(Date), TOLM_FIELD(State), TOLM_FIELD(StateId));
  }
};

// One closing document.
struct ClDocs {
  std::uint64_t ID = 0;
  std::uint64_t ContractID = 0;
  std::uint64_t Ord = 0;
  std::string Number;
  FFMeta MetaInfo;
  bool Final = false;
  std::string Entity;  // the kind of stage a new document is bound to
  std::uint64_t EntityID = 0;
  std::uint64_t Eis_integration_status = 0;
  lib::sql::Date Eis_integration_dt;
  std::string Eis_url;
  ReadableStatus EisReadable;
  bool IsDeleted = false;
  LinkedFulfilments Fulfilments;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ClDocs;
    return record::Describe(TOLM_FIELD(ID).Db("id"), TOLM_FIELD(ContractID).Db("contracts_id"),
                            TOLM_FIELD(Ord).Db("ord"), TOLM_FIELD(Number).Db("number"),
                            TOLM_FIELD(MetaInfo).Db("meta_info"), TOLM_FIELD(Final).Db("is_final"), TOLM_FIELD(Entity),
                            TOLM_FIELD(EntityID), TOLM_FIELD(Eis_integration_status).Db("eis_integration_status"),
                            TOLM_FIELD(Eis_integration_dt).Db("eis_integration_dt"), TOLM_FIELD(Eis_url).Db("eis_url"),
                            TOLM_FIELD(EisReadable), TOLM_FIELD(IsDeleted).Db("is_deleted"),
                            TOLM_FIELD(Fulfilments).Db("linked_fulfilments"));
  }
};

// One entry of the parent-contract selector: the path a new agreement to the contract gets,
// labelled with the contract's number.
struct Option {
  std::string ContractID;
  std::string Label;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Option;
    return record::Describe(TOLM_FIELD(ContractID).Json("value").Db("contracts_id"),
                            TOLM_FIELD(Label).Json("label").Db("label"));
  }
};

// One node of the contract tree.
struct ContractsTree {
  std::uint64_t Id = 0;
  std::uint64_t Parent = 0;  // 0 for a main contract
  std::string Text;          // the contract number
  bool Open = false;
  std::map<std::string, nlohmann::json> A;
  bool HasChildren = false;
  std::string CryptId;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ContractsTree;
    return record::Describe(TOLM_FIELD(Id).Db("id"), TOLM_FIELD(Parent).Db("pid"),
                            TOLM_FIELD(Text).Db("contract_number"), TOLM_FIELD(Open), TOLM_FIELD(A),
                            TOLM_FIELD(HasChildren).Db("has_children"), TOLM_FIELD(CryptId));
  }
};

struct TreeSorter {
  std::vector<ContractsTree> T;

  // Scrambles the ids, links each node to its card, opens the nodes that are some listed
  // node's parent and sorts by number text, byte by byte.
  void SortAndPopulate(const lib::crypto::url::Scrambler& ids);
};

// The plain text of a stored value as the event log shows it: texts unchanged, numbers in plain
// decimal without exponent, true or false, lists "[a b]", absent values empty.
std::string PlainText(const nlohmann::json& v);

}  // namespace lib::contract
