/*
 * Keeps the catalogue of business events and task conditions and runs the conditions' guards. The
 * Conditions constructor copies the constant rows into conditions_ and fills bound_ in step with
 * it, so index i means the same condition in both. A condition that names a guard starts with a
 * function that fails, and BindGuard or BindAlias must replace it before the condition can hold;
 * UnboundGuards tells which guards are still waiting. CheckApprovalConditions translates incoming
 * names through PHPNames, takes a copy of each condition, runs it on a context built from the
 * entity and collects the texts of those that fail.
 */
#include "components/event_lib/event_lib.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace components::event_lib {

namespace {

// One catalogue entry as a compile-time constant. The views point at string literals, which live
// as long as the program; the constructor copies them into owned strings.
struct Row {
  // The key for GetByAlias and BindAlias. Both stop at the first match, so a second row with the
  // same alias would be out of their reach.
  std::string_view alias;
  // Marks such as :states: or :container_type: are copied into the condition's title as they
  // stand; nothing here fills them in.
  std::string_view title;
  // Several rows may name the same guard: DemandItemDistributedFully serves both
  // cnd_dmnd_item_distributed_full and cnd_dmnd_item_fulfilled_full, and one BindGuard call covers
  // them.
  std::string_view guard;  // empty: a guard that always holds
  // Read by ApprovalConditions to choose its rows. CheckApprovalConditions doesn't look at it and
  // picks conditions by name alone.
  bool approval;
};

// In catalogue order; readers rely on it.
constexpr Row kConditionRows[] = {
    {"cnd_obj_evnt_appr__eq_task_appr", R"(Этап согласования, вызвавший событие, равен этапу задачи)",
     "EventApprovalStepIsTaskApprovalStep", false},
    {"cnd_obj_evnt__eq_task_object", R"(Событие произошло с объектом задачи)", "EventObjectEqualsTaskObject", false},
    {"cnd_obj_evnt__object_is_any", R"(Событие произошло с одним из объектов: :objects:)", "ObjectIsAny", false},
    {"cnd_obj_tsk__object_type_is_any", R"(Объект задачи :object: типа :template_ids:)", "ObjectTypeIsAny", false},
    {"cnd_evnt_tsk__object_type_is_any",
     R"(Объект события :object: типа :template_ids: (в контексте события должен быть объект события))",
     "EventObjectTypeIsAny", false},
    {"cnd_prnt_obj_tsk__object_type_is_any",
     R"(Родительский объект задачи :object: типа :template_ids: (для контейнеров))", "ParentObjectTypeIsAny", false},
    {"cnd_obj_evnt__doc_container_type_is_any",
     R"(Событие произошло с одним из контейнеров документов типа: :container_type:)", "ContainerTypeIsAny", false},
    {"cnd_tsk_evnt__tsk_type_is_any", R"(Событие произошло с одной из задач типа: :task_type:)", "TaskTypeIsAny",
     false},
    {"cnd_obj_tsk__gpz_is_publishable", R"(План закупок должен подлежать публикации в ЕИС)", "GpzItemRequiresOOS",
     false},
    {"cnd_prnt_obj_tsk__gpz_is_publishable", R"(План закупок должен подлежать публикации в ЕИС)",
     "ParentGpzItemRequiresOOS", false},
    {"cnd_prnt_obj_tsk__gpz_is_not_publishable", R"(План закупок не должен подлежать публикации в ЕИС)",
     "ParentGpzItemNotRequiresOOS", false},
    {"cnd_obj_tsk__gpz_is_publishable_and_published",
     R"(Карточка основана на плане закупок подлежащем публикации в ЕИС и опубликована в ЕИС)",
     "DocumentRefGPZItemPublishableEISPublished", false},
    {"cnd_obj_evnt__gpz_is_publishable", R"(Карточка основана на плане закупок подлежащем публикации в ЕИС)",
     "DocumentRefGPZItemPublishableEIS", false},
    {"cnd_obj_tsk__gpz_is_not_publishable", R"(Карточка основана на плане закупок, не подлежащем публикации в ЕИС)",
     "DocumentRefGPZItemNotPublishableEIS", false},
    {"cnd_obj_tsk__is_approved", R"(Карточка (или контейнер документов) должна быть согласована)", "ItemApproved",
     false},
    {"cnd_prnt_obj_tsk__is_approved", R"(Карточка должна быть согласована)", "ParentApproved", false},
    {"cnd_prnt_obj_tsk__is_not_approved", R"(Карточка не должна быть согласована)", "ParentNotApproved", false},
    {"cnd_prnt_obj_tsk_lots__doc_container_is_approved",
     R"(Контейнеры документов лотов процедуры :container_type: должны быть согласованы (все, если их несколько))",
     "ProcedureLotsDocContainerApproved", false},
    {"cnd_prnt_obj_tsk_lots__doc_container_is_not_approved",
     R"(Контейнеры документов лотов процедуры :container_type: не должны быть согласованы (все, если их несколько))",
     "ProcedureLotsDocContainerNotApproved", false},
    {"cnd_prnt_obj_tsk__doc_container_is_approved",
     R"(Контейнер документов :container_type: должен быть согласован (все, если их несколько))", "DocContainerApproved",
     false},
    {"cnd_prnt_obj_tsk__doc_container_is_not_approved",
     R"(Контейнер документов :container_type: не должен быть согласован (любой, если их несколько))",
     "DocContainerNotApproved", false},
    {"cnd_obj_tsk__is_published_eis", R"(Карточка должна быть опубликована в ЕИС)", "ItemPublishedOOS", false},
    {"cnd_prnt_obj_tsk__is_published_eis", R"(Карточка должна быть опубликована в ЕИС)", "ParentItemPublishedOOS",
     false},
    {"cnd_obj_tsk__is_published_eis_publishable_plan",
     R"(Позиция плана должна быть опубликована в ЕИС (если план публикемый))", "ItemPublishedOOSPublishablePlan",
     false},
    {"cnd_prnt_obj_tsk__is_published_eis_publishable_plan",
     R"(Позиция плана должна быть опубликована в ЕИС (если план публикемый))", "ParentItemPublishedOOSPublishablePlan",
     false},
    {"cnd_obj_tsk__has_reference_lot", R"(У позиции плана должен быть связанный лот)", "ItemBoundedLotExists", false},
    {"cnd_obj_tsk__referenced_lot_state_is",
     R"(Хотя бы один из привязанных к позиции плана Лотов имеет один из следующих статусов: :states:)",
     "ItemBoundedLotsHaveStates", false},
    {"cnd_obj_tsk__procedure_has_referenced_eis_publishable_gpz",
     R"(Процедура (или лот), на которую ставится задача, должна иметь хотя бы одну привязанную позицию плана, подлежащую публикации в ЕИС)",
     "DocContainerRefGPZItemPublishableEIS", false},
    {"cnd_obj_evnt__procedure_has_referenced_eis_publishable_gpz",
     R"(Процедура (или лот), к которой относится контейнер документов, должна иметь хотя бы одну привязанную позицию плана, подлежащую публикации в ЕИС)",
     "DocContainerEvntRefGPZItemPublishableEIS", false},
    {"cnd_obj_evnt__procedure_has_referenced_eis_not_publishable_gpz",
     R"(Процедура (или лот), к которой относится контейнер документов, должна иметь хотя бы одну привязанную позицию плана, не подлежащую публикации в ЕИС)",
     "DocContainerEvntRefGPZItemNotPublishableEIS", false},
    {"cnd_obj_tsk__form_element_value_equ_substring",
     R"(Атрибут формы ":placeholder:" карточки должен быть :equality: ":substring:")", "FormValueIs", false},
    {"cnd_obj_tsk__event_form_element_value_equ_substring",
     R"(Атрибут формы ":placeholder:" контекста события должен быть :equality: ":substring:")", "EventFormValueIs",
     false},
    {"cnd_obj_tsk__object_lot_element_value_sum_equ_substring",
     R"(Сумма атрибутов формы ":placeholder:" лотов процедуры должена быть :equality: ":substring:")",
     "ProcedureLotsSumFormValueIs", false},
    {"cnd_prnt_obj_tsk__published_etp_sb", R"(Карточка должна быть опубликована на ЭТП Сбербанк-АСТ)", "", false},
    {"cnd_obj_tsk__lot_has_referenced_publishable_gpz",
     R"(Хотя бы один Лот процедуры должен быть основан на позиции плана закупок, подлежащей публикации в ЕИС)",
     "DocumentLotRefGPZItemPublishableEIS", false},
    {"cnd_prnt_obj_tsk__current_state_is_any", R"(Карточка должна находиться на одной из следующих стадий: :states:)",
     "CurrentStateIsAny", false},
    {"cnd_obj_tsk__current_state_is_any", R"(Объект задачи должен находиться на одной из следующих стадий: :states:)",
     "CurrentObjectStateIsAny", false},
    {"cnd_prnt_obj_evnt__doc_containers_open_lots_approved",
     R"(Контейнеры документов :type_ids: согласованы по всем незакрытым лотам)", "DocContainersApprovedOpenLots",
     false},
    {"cnd_obj_evnt__doc_container_is_publishable_etp_sb", R"(Контейнер документов должен подлежать публикации на ЭТП)",
     "DocContainerIsPublishableETP", false},
    {"cnd_obj_evnt__doc_container_is_publishable_eis", R"(Контейнер документов должен подлежать публикации в ЕИС)",
     "DocContainerIsPublishableEIS", false},
    {"cnd_obj_tsk__bounded_lots_not_finished",
     R"(К позиции плана не должно быть незавершенных лотов связанных процедур)", "ItemBoundedLotsNotFinished", false},
    {"cnd_obj_evnt__references_contract_pmnt_shpmnt_is_obj_tsk",
     R"(Объект события (запись о закрывающих документах) связан с объектом задачи (этап графика платежей или графика поставок))",
     "EventObjRefsContractPSIsObjTask", false},
    {"cnd_obj_tsk__has_specification", R"(Объект содержит хотя бы одну позицию спецификации)", "ItemHasSpecification",
     false},
    {"cnd_dmnd_item_cons_intact", R"(Ничего из данной потребности не сконсолидировано)",
     "DemandItemConsolidationIntact", false},
    {"cnd_dmnd_item_distributed_part", R"(Не весь объект потребности сконсолидирован)",
     "DemandItemDistributedPartially", false},
    {"cnd_dmnd_item_distributed_full", R"(Потребность сконсолидирована полностью)", "DemandItemDistributedFully",
     false},
    {"cnd_dmnd_item_fulfilled_full", R"(Потребность сконсолидирована полностью)", "DemandItemDistributedFully", false},
    {"cnd_obj_tsk__spec_form_valid",
     R"(Во всех позициях спецификации заполнены поля Номенклатура, ОКВЭД2, ОКПД2, ОКЕИ, Количество единиц ТРУ)",
     "DemandItemSpecificationFormValid", false},
    {"cnd_dmnd_item_ref_contracts_in_states_any", R"(Все связанные с потребностью договоры в статусах :states:)",
     "DemandItemRefContractsStatesAny", false},
    {"cnd_dmnd_item_ref_gpz_in_states_any", R"(Все связанные с потребностью позиции планов в статусах :states:)",
     "DemandItemRefGpzStatesAny", false},
    {"cnd_obj_tsk__last_ff_doc_exists", R"(В договоре есть последний закрывающий документ)", "ContractLastFFDocExists",
     false},
    {"cnd_doc_cont__is_not_approved_any_document_chain",
     R"(В цепочке связанных документов не должны быть согласованы все контейнеры документов типа :container_type:)",
     "DocContainerDocChainApproved", true},
    {"cnd_doc_cont__is_not_approved_any_document",
     R"(В документе не должны быть согласованы все контейнеры документов типа :container_type:)",
     "DocContainerDocApproved", true},
};

// The placeholder for a guard not bound yet. It fails with a message instead of leaving the
// function empty, so running such a condition gives an ordinary error, for example "condition
// cnd_obj_evnt__object_is_any is not available". The lambda owns its copy of the alias and doesn't
// depend on the caller's string.
Guard Unbound(std::string alias) {
  return [alias = std::move(alias)](const Context&) -> base::Result<> {
    return base::Fail(fmt::format("condition {} is not available", alias));
  };
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be stored; the
// language makes the initialization of a local static thread-safe. Iteration goes by alias in byte
// order, not in the order of the list below: "approval_finished_fail" comes long before "manual".
// std::less<> allows a lookup by string_view without building a string.
const std::map<std::string, Event, std::less<>>& Events() {
  static const std::map<std::string, Event, std::less<>> events = [] {
    constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
        {"manual", "Вручную"},
        {"approval_new_step", "Наступил этап согласования"},
        {"approval_finished_step", "Пользователь принял решение по этапу согласования"},
        {"approval_withdrawn", "Документ отозван с согласования"},
        {"approval_finished_success_demand", "Согласование потребности завершено успешно"},
        {"approval_finished_success_contract", "Согласование договора завершено успешно"},
        {"approval_finished_success_gpz_item", "Согласование позиции плана завершено успешно"},
        {"approval_finished_success_procedure", "Согласование процедуры завершено успешно"},
        {"approval_finished_success_doc_container", "Согласование контейнера документов завершено успешно"},
        {"approval_finished_fail", "Документ отклонен на согласовании"},
        {"approval_removed_doc_container", "Сброс результатов согласования контейнера докуентов"},
        {"approval_removed_contract", "Сброс результатов согласования договора"},
        {"document_changed_state", "Изменился статус документа"},
        {"document_published_oos", "Документ опубликован в ЕИС"},
        {"protocol_published_oos", "Протокол опубликован в ЕИС"},
        {"document_published_sb_ast", "Документ опубликован на ЭТП Сбербанк-АСТ"},
        {"protocol_published_sb_ast", "Протокол опубликован на ЭТП Сбербанк-АСТ"},
        {"event_scheduled_publish_procedure",
         "До плановой даты размещения извещения осталось меньше 30 календарных дней"},
        {"lot_created_by_gpz", "На основании позиции плана создан лот"},
        {"lot_created", "Создан лот"},
        {"document_data_changed", "Сохранена форма документа"},
        {"event_scheduled_lot_proposal_ended", "Закончился срок подачи заявок лота"},
        {"contract_created_by_proposal", "На основании заявки участника создан договор"},
        {"document_created", "Создан документ"},
        {"task_complete", "Задача закрыта"},
        {"event_scheduled_contract_fulfilment",
         "Наступил срок завершения каждого этапа графика платежей или графика поставок"},
        {"contract_fulfilment_step_complete", "Этап графика поставок или графика платежей закрыт"},
        {"contract_fulfilment_step_added", "Этап графика поставок или графика платежей изменен или создан"},
        {"contract_fulfilment_published_oos", "Информация об исполнении договора опубликована в ЕИС"},
        {"contract_payments_data_changed", "Сохранена форма этапа графика платежей"},
        {"contract_shipments_data_changed", "Сохранена форма этапа графика поставок"},
        {"contract_payments_deleted", "Удален этап графика платежей"},
        {"contract_shipments_deleted", "Удален этап графика поставок"},
        {"contract_fulfilment_deleted", "Удвлена запись о закрывающих документах"},
        {"event_scheduled_contract_upcoming",
         "До наступления срока исполнения договора осталось менее 15 календарных дней"},
        {"document_deleted", "Удален документ (карточка)"},
        {"document_workgroup_saved", "Сохранена команда документа"},
    };
    std::map<std::string, Event, std::less<>> out;
    // The list has the alias first, but Event takes the label first. Both are strings, so swapping
    // them would still compile. emplace keeps the first entry for an alias and silently ignores a
    // repeated one.
    for (const auto& [alias, label] : kEvents)
      out.emplace(std::string(alias), Event{std::string(label), std::string(alias)});
    return out;
  }();
  return events;
}

// Only the alias and the context are written. The title, the guard and the function belong to the
// catalogue, and a reader gets them back by looking up the alias.
void JsonEncode(json::Writer& w, const Condition& c) {
  w.BeginObject();
  w.Key("alias");
  w.String(c.Alias);
  w.Key("context");
  // The key is written even when there is no context, as in {"alias":"a","context":null};
  // JsonDecode accepts that null and leaves Context as it was.
  if (c.Context.is_null()) {
    w.Null();
  } else {
    w.Value(c.Context);
  }
  w.EndObject();
}

// Sets only what the JSON gives: a missing or null key, or a null document, leaves the matching
// fields of c unchanged. Decoding into a reused condition can therefore keep its old alias or
// context. Unknown keys are ignored, and Title, GuardName and Func aren't touched.
base::Result<> JsonDecode(const nlohmann::json& j, Condition& c) {
  if (j.is_null()) return {};
  if (!j.is_object()) return base::Fail("json: cannot unmarshal into a condition: not an object");
  if (auto a = j.find("alias"); a != j.end() && !a->is_null()) {
    if (!a->is_string()) return base::Fail("json: cannot unmarshal alias of a condition: not a string");
    c.Alias = a->get<std::string>();
  }
  if (auto ctx = j.find("context"); ctx != j.end() && !ctx->is_null()) {
    // The alias has already been assigned at this point, so a context of the wrong type fails with
    // c half updated: new alias, old context. Arrays are refused too, since only an object is
    // accepted.
    if (!ctx->is_object()) return base::Fail("json: cannot unmarshal context of a condition: not an object");
    c.Context = *ctx;
  }
  return {};
}

// Each row is pushed to both vectors in the same pass. Code that adds, removes or reorders
// conditions later has to do the same to bound_, because the binders and UnboundGuards use one
// index for both.
Conditions::Conditions() {
  conditions_.reserve(std::size(kConditionRows));
  bound_.reserve(std::size(kConditionRows));
  for (const auto& r : kConditionRows) {
    Condition c;
    c.Alias = r.alias;
    c.Title = r.title;
    c.IsApproval = r.approval;
    c.GuardName = r.guard;
    // A row without a guard, such as cnd_prnt_obj_tsk__published_etp_sb, always holds and counts
    // as bound from the start, so UnboundGuards doesn't report it. BindAlias can still give it a
    // function; BindGuard can't, as it refuses an empty name.
    if (r.guard.empty()) {
      c.Func = [](const Context&) -> base::Result<> { return {}; };
    } else {
      c.Func = Unbound(c.Alias);
    }
    conditions_.push_back(std::move(c));
    bound_.push_back(r.guard.empty());
  }
}

// Returns a copy, so a caller can fill in its context without changing the catalogue. The copy
// carries the function bound at this moment; a later BindGuard or BindAlias doesn't reach it.
std::optional<Condition> Conditions::GetByAlias(std::string_view alias) const {
  for (const auto& c : conditions_) {
    if (c.Alias == alias) {
      Condition copy = c;
      // An empty object rather than null: a copy encoded as it is gives "context":{}.
      copy.Context = nlohmann::json::object();
      return copy;
    }
  }
  return std::nullopt;
}

// Copies in catalogue order, with the context left as the catalogue has it, unlike GetByAlias.
// With the present table these are the two cnd_doc_cont__ conditions.
std::vector<Condition> Conditions::ApprovalConditions() const {
  std::vector<Condition> out;
  for (const auto& c : conditions_)
    if (c.IsApproval) out.push_back(c);
  return out;
}

// Translates the condition names CheckApprovalConditions receives into catalogue aliases. A name
// has to be listed here to be checked at all, and its value must be an existing alias, or the
// lookup that follows finds nothing and the name is skipped.
const std::map<std::string, std::string, std::less<>>& PHPNames() {
  static const std::map<std::string, std::string, std::less<>> names{
      {"CONDITION_GO_ITEM_HAS_SPECIFICATION", "cnd_obj_tsk__has_specification"},
  };
  return names;
}

// Gives the function to every condition that names the guard, replacing whatever was bound before,
// including a function set by BindAlias. To override a single condition, call BindAlias after
// this. A name no condition uses is an error, so a misspelt guard shows up when it is bound.
// Neither binder takes a lock, so bindings belong before the catalogue is shared between threads.
base::Result<> Conditions::BindGuard(std::string_view guard_name, Guard guard) {
  // An empty name would otherwise match the rows that have no guard and replace their function
  // that always holds.
  if (guard_name.empty() || !guard) return base::Fail("empty guard");
  bool any = false;
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    if (conditions_[i].GuardName == guard_name) {
      // Copied, not moved, because a later condition may name the same guard and need it too.
      conditions_[i].Func = guard;
      bound_[i] = true;
      any = true;
    }
  }
  if (!any) return base::Fail(fmt::format("no condition runs the guard {}", guard_name));
  return {};
}

// Binds one condition and leaves others with the same guard name as they are. That also makes it
// the way to give a function to a condition without a guard name.
base::Result<> Conditions::BindAlias(std::string_view alias, Guard guard) {
  if (!guard) return base::Fail("empty guard");
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    if (conditions_[i].Alias == alias) {
      // Moving is fine here, unlike in BindGuard, because the loop ends with this match.
      conditions_[i].Func = std::move(guard);
      bound_[i] = true;
      return {};
    }
  }
  return base::Fail(fmt::format("no condition with the alias {}", alias));
}

// Lists the names still to be bound, in catalogue order. If BindAlias has served only one of two
// conditions that share a guard, the name is still listed because of the other.
std::vector<std::string> Conditions::UnboundGuards() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < conditions_.size(); ++i) {
    if (bound_[i]) continue;
    // Keeps each name once: with both of its conditions unbound, DemandItemDistributedFully
    // appears a single time. The linear search preserves the order, which a set would lose.
    if (std::find(out.begin(), out.end(), conditions_[i].GuardName) == out.end())
      out.push_back(conditions_[i].GuardName);
  }
  return out;
}

// Runs every recognized condition instead of stopping at the first failure, so the caller gets all
// the reasons together. A guard that fails is an entry in failures, not an error of the call. An
// empty list of names passes, and so does one in which no name is recognized.
base::Result<ApprovalCheck> Conditions::CheckApprovalConditions(const lib::procedure::ApprovalEntity& entity,
                                                                const std::vector<std::string>& condition_names,
                                                                const lib::auth::User* user) const {
  logger::Stdout("Checking approval conditions");
  ApprovalCheck check;
  for (const auto& name : condition_names) {
    // For example, "CONDITION_GO_ITEM_HAS_SPECIFICATION" maps to cnd_obj_tsk__has_specification,
    // whose guard is ItemHasSpecification. A name without a mapping is logged and skipped and
    // doesn't count as a failure.
    auto mapped = PHPNames().find(name);
    if (mapped == PHPNames().end()) {
      logger::Stdout(fmt::format("Condition {} not found in mapping event_lib.PHPNames", name));
      continue;
    }
    logger::Stdout(fmt::format("Trying condition {}", mapped->second));
    auto condition = GetByAlias(mapped->second);
    // Reached when the mapping names an alias the catalogue doesn't have; the condition is left
    // out of the result without a log line of its own.
    if (!condition) continue;
    Context ctx;
    // There is no separate task, parent or event in an approval check, so all four roles get the
    // entity under approval. A guard that reads the parent or the event object then works on the
    // same document as one that reads the object.
    ctx.Object = ctx.ParentObject = ctx.EventObject = ctx.EventParentObject = entity.Object;
    ctx.ObjectId = ctx.ParentObjectId = ctx.EventObjectId = ctx.EventParentObjectId = entity.ProcId;
    // Passed on as given: a guard sees a null user if the caller supplied none.
    ctx.User = user;
    ctx.Data = nlohmann::json::object({{"approval_state", entity.ApprovalState}});
    // A condition whose guard was never bound fails here with its "is not available" text, so a
    // forgotten binding makes the check fail rather than pass.
    auto held = condition->Func(ctx);
    if (!held) {
      logger::Stdout(held.error().Text());
      check.failures.push_back(held.error().Text());
    }
  }
  // Derived only after the loop, so passed is true exactly when failures is empty.
  check.passed = check.failures.empty();
  return check;
}

}  // namespace components::event_lib
