// Every reason the guards give, in one place; the users know them word for word, typos
// included. "{}" stands for the value named beside it.
#pragma once

#include <string_view>

namespace components::fsm_conditions::texts {

// Each text here is a view of a string literal, which lives as long as the program, so it can be
// kept or returned without a copy.
inline constexpr std::string_view kFailed = "FAILED";
inline constexpr std::string_view kNotSupported = "Не поддерживается";
// The check-error texts share their opening words, and what stands before the colon tells them
// apart: a name, a 1 or 2, the query, or nothing as here. Each has one "{}", so formatting takes
// exactly one value.
inline constexpr std::string_view kCheckError = "При проверке условия произошла ошибка: {}";
inline constexpr std::string_view kCheckErrorGpz = "При проверке условия произошла ошибка gpzRequiresOOS: {}";
inline constexpr std::string_view kCheckErrorParentGpz =
    "При проверке условия произошла ошибка ParentGpzItemRequiresOOS: {}";
inline constexpr std::string_view kCheckErrorPublished = "При проверке условия произошла ошибка ItemPublishedOOS: {}";
inline constexpr std::string_view kCheckErrorParentPublished =
    "При проверке условия произошла ошибка ParentItemPublishedOOS: {}";
// The 1 is part of the wording, as the 2 is below; the value goes after the colon.
inline constexpr std::string_view kCheckError1 = "При проверке условия произошла ошибка 1: {}";
inline constexpr std::string_view kCheckError2 = "При проверке условия произошла ошибка 2: {}";
inline constexpr std::string_view kCheckErrorQuery = "При проверке условия произошла ошибка в запроесе: {}";

// Settings.
inline constexpr std::string_view kNoContainerTypes =
    "Нет типов контенера в настройке условия. Проверьте настройки задачи.";
// Speaks of document container types where kNoContainerTypes speaks of container types; the advice
// at the end is the same.
inline constexpr std::string_view kNoContainerTypeIds =
    "Нет типов контейнеров документов в настройке условия. Проверьте настройки задачи.";
inline constexpr std::string_view kNoObjects = "Нет типов объектов в настройке условия. Проверьте нестройки задачи.";
inline constexpr std::string_view kNoTaskTypes = "Нет шаблонов задач в настройке условия. Проверьте нестройки задачи.";
// Missing states have three wordings: this one, kNoStatesShort without the advice, and
// kNoStatesLots with "Проверить" for "Проверьте". Folding them into one would change a text that
// users know.
inline constexpr std::string_view kNoStates = "Нет статусов в настройке условия. Проверьте нестройки задачи.";
inline constexpr std::string_view kNoStatesShort = "Нет статусов в настройке условия.";
inline constexpr std::string_view kNoStatesLots = "Нет статусов в настройке условия. Проверть нестройки задачи.";
// English texts are shown as they stand too, with inner names such as template_ids in them, so
// renaming that setting in code is no reason to edit the text.
inline constexpr std::string_view kNoTemplateIds = "template_ids does not exist in task condition";
inline constexpr std::string_view kNotString = "Condition context value is not string";
inline constexpr std::string_view kNoPlaceholder = "Нет плейсхолдера";
inline constexpr std::string_view kNoSubstring = "Нет подстроки";
inline constexpr std::string_view kNoOperator = "Нет оператора сравнения";

// Kinds.
inline constexpr std::string_view kNotContainer = "Это не контейнер документов";
inline constexpr std::string_view kNotContract = "Это не договор";
inline constexpr std::string_view kNotLot = "Это не лот";

// Form values.
inline constexpr std::string_view kNoProcedureData = "No procedure data";
inline constexpr std::string_view kFormUnmarshal = "Ошибка unmarshal данных формы: {}";
// The value after "have" is the kind that was found, not the one that was wanted.
inline constexpr std::string_view kNotProcedure = "Объект контекста должен быть процедурой, have {}";
// Reads like a driver's error but is a fixed text: the escaped quotes around v belong to it, and
// there is no place for a value.
inline constexpr std::string_view kLotValueMissing = "sql: Scan error on column \"v\": converting NULL to string";
inline constexpr std::string_view kNoFieldLibrary = "field library is not available";

// Publication.
inline constexpr std::string_view kPlanMustPublish = "План, содержащий позицию должен подлежать публикации в ЕИС";
// A single "не" separates this from kPlanMustPublish, so the two are easily swapped by mistake.
inline constexpr std::string_view kPlanMustNotPublish = "План, содержащий позицию не должен подлежать публикации в ЕИС";
// Concerns the document itself, while kParentMustBePublished concerns the document that holds the
// container.
inline constexpr std::string_view kMustBePublished = "Документ должен быть опубликован в ЕИС";
inline constexpr std::string_view kParentMustBePublished =
    "Документ, содержащий контейнер, должен быть опубликован в ЕИС";
inline constexpr std::string_view kGetContainerError = "documents.GetContainer error: {}";
// This text and the next differ only in the place of publication: ЕИС here, ЭТП there.
inline constexpr std::string_view kContainerMustPublishEis =
    "Для контейнера документов должно быть установлено требование о публикации в ЕИС";
inline constexpr std::string_view kContainerMustPublishEtp =
    "Для контейнера документов должно быть установлено требование о публикации на ЭТП";
inline constexpr std::string_view kPlanMissing = "the position's plan is missing";
inline constexpr std::string_view kNoContainerReader = "document container reader is not available";

// Approval and containers.
inline constexpr std::string_view kMustBeApproved = "Документ должен быть согласован";
inline constexpr std::string_view kMustNotBeApproved = "Документ не должен быть согласован";
inline constexpr std::string_view kNoTaskStep = "В задаче нет контекста согласования";
inline constexpr std::string_view kNoEventStep = "В событии нет guid этапа согласования";
// Takes two values. They fill the two sides of "!=" in the order given, so swapped arguments still
// format but turn the comparison round.
inline constexpr std::string_view kStepsDiffer = "Этапы согласования не совпадают ({} != {})";
inline constexpr std::string_view kAllContainersApproved =
    "Все контейнеры документов указанного типа должны быть согласованы";
// Asks for at least one container that is not approved. kContainersNotApproved is stricter, asking
// that none be approved, and it also names the type through "{}".
inline constexpr std::string_view kOneContainerNotApproved =
    "Хотя бы один контейнер документов указанного типа НЕ должен быть согласован";
// The sentence after the colon is the same here and in the next text; only the name in front shows
// which condition spoke.
inline constexpr std::string_view kLotsParentApproved =
    "ProcedureLotsDocContainerApproved: Родительский объект не процедура";
inline constexpr std::string_view kLotsParentNotApproved =
    "ProcedureLotsDocContainerNotApproved: Родительский объект не процедура";
inline constexpr std::string_view kContainersNotApproved =
    "Все контейнеры документов указанного типа {} НЕ должны быть согласованы";
inline constexpr std::string_view kCannotGetContainer = "Не могу получить контейнер {}";

// Objects, events, tasks and states.
inline constexpr std::string_view kOtherObject = "Событие произошло с другим объектом";
inline constexpr std::string_view kNoTaskTemplate = "Data[\"task_template_id\"] does not exist";
inline constexpr std::string_view kWrongTask = "Не та задача";
// The wanted value comes first and the found one second.
inline constexpr std::string_view kWrongObject = "Не тот объект. Want {}, have {}";
inline constexpr std::string_view kNoTemplateData = "Нет данных о шблоне объекта";
// The braces close the name of a type and stand for no value, here and in kNoEventObjectData. A
// formatter would take them for a placeholder, so both texts must be used as they are.
inline constexpr std::string_view kNoObjectData = "Нет данных об объекте или они не map[string]interface {}";
inline constexpr std::string_view kNoEventObjectData =
    "Нет данных об объекте события или они не map[string]interface {}";
inline constexpr std::string_view kNoTaskObjectData =
    "Нет данных об объекте задачи или они не procedure.ApprovalEntity";
inline constexpr std::string_view kNoState = "Нет статуса в объекте";
inline constexpr std::string_view kNoObjectForState = "Failed to get object data";
// Both the condition's name and the kind are fixed words here; kClientError opens with the same
// condition name but ends in a value.
inline constexpr std::string_view kStateOfContainer =
    "cnd_obj_tsk__current_state_is_any not applicable to doc_container";
inline constexpr std::string_view kClientError = "cnd_obj_tsk__current_state_is_any documentEntityClients error {}";
inline constexpr std::string_view kNoClient = "no client for {}";

// Demands and specifications.
inline constexpr std::string_view kNeedSpecification = "Должна быть хотя бы одна позиция спецификации";
// The two literals are joined by the compiler, and the space at the end of the first keeps
// "единиц" and "ТРУ" apart.
inline constexpr std::string_view kSpecificationIncomplete =
    "Во всех позициях спецификации должны быть заполнены поля Номенклатура, ОКВЭД2, ОКПД2, ОКЕИ, Количество единиц "
    "ТРУ";
// This text and the next two cover the three degrees of distribution: in full, in part and not at
// all.
inline constexpr std::string_view kMustBeFull = "Потребность должна быть полностью распределена";
inline constexpr std::string_view kMustBePartial = "Потребность должна быть распределена частично";
inline constexpr std::string_view kMustBeIntact = "Потребность должна быть не распределена";
// The closing full stop belongs to this text and to the next one.
inline constexpr std::string_view kNoContractLink = "Нет ни одной связи с договором.";
inline constexpr std::string_view kNoGpzLink = "Нет ни одной связи с позицией плана.";

// Linked lots and contracts.
inline constexpr std::string_view kLotMustExist = "Должен существовать связанный лот";
inline constexpr std::string_view kLotMustNotExist = "Не должно существовать связанного лота";
// Says that no lot was found at all, whereas kLotsMustBeFinished speaks of linked lots that are
// still open.
inline constexpr std::string_view kNoLots = "Не найдено ни одного лота";
inline constexpr std::string_view kLotsMustBeFinished = "Все связанные лоты должны быть завершены";
inline constexpr std::string_view kContractSqlError = "ContractLastFFDocExists sql err {}";
inline constexpr std::string_view kNeedFinalDoc =
    "Хотя бы один из закрывающих документов должен быть отмечен как итоговый";
inline constexpr std::string_view kNotFulfilment = "Это не запись о закрывающих документах";
inline constexpr std::string_view kNotScheduleStep = "Задача не на графике платежей или графике поставок";
inline constexpr std::string_view kNoReferences = "references service is not available";

}  // namespace components::fsm_conditions::texts
