/*
 * Drives a demand through its life cycle with two tables, one of states and one of guarded
 * transitions. Unmarshal turns the stored texts into MetaInfo and the actions open from the
 * current state, MoveState checks the guards and changes the state in memory, and Marshal writes
 * MetaInfo back to text. CreateItem builds a new demand in the initial state from its type. The
 * tables are built on first use and only read afterwards.
 */
#include "lib/demands/item.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "lib/rights/menu.h"
#include "platform/fsm/fsm.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::demands {

namespace {

// These name what sets a transition off. kApprovedEvent and kChangedState also serve as event
// names in the table, so MoveState can be called with them directly.
constexpr std::string_view kManual = "demand_item_event_manual";
constexpr std::string_view kConsolidation = "demand_consolidation_event";
constexpr std::string_view kApprovedEvent = "approval_finished_success_demand";
constexpr std::string_view kChangedState = "document_changed_state";

// Guard aliases of the table.
constexpr std::string_view kApproved = "cnd_obj_tsk__is_approved";
constexpr std::string_view kIntact = "cnd_dmnd_item_cons_intact";
constexpr std::string_view kPartly = "cnd_dmnd_item_distributed_part";
constexpr std::string_view kFully = "cnd_dmnd_item_distributed_full";
constexpr std::string_view kEventObjectType = "cnd_evnt_tsk__object_type_is_any";
constexpr std::string_view kParentState = "cnd_prnt_obj_tsk__current_state_is_any";
constexpr std::string_view kFulfilled = "cnd_dmnd_item_fulfilled_full";
constexpr std::string_view kContracts = "cnd_dmnd_item_ref_contracts_in_states_any";
constexpr std::string_view kObjectIs = "cnd_obj_evnt__object_is_any";
constexpr std::string_view kGpzStates = "cnd_dmnd_item_ref_gpz_in_states_any";

State MakeState(std::uint64_t id, std::string_view alias, std::string_view title, std::string_view group, bool ideal) {
  return State{
      .ID = id, .Title = std::string(title), .Alias = std::string(alias), .Group = std::string(group), .Ideal = ideal};
}

// The key is the alias, and the transparent comparison lets a string_view find a state without
// building a string. Of two states with one alias, emplace would keep the first.
std::map<std::string, State, std::less<>> BuildStates() {
  std::map<std::string, State, std::less<>> m;
  for (State s : {
           MakeState(1, "state_initial", "Проект", "state_group_initial", true),
           MakeState(100, "state_consolidation_required", "Требуется включить в план закупок", "state_group_initial",
                     true),
           MakeState(150, "state_distributed_partially", "Требуется включить оставшийся объем в план закупок",
                     "state_group_initial", false),
           MakeState(200, "state_consolidating", "Осуществляется включение в план закупок", "state_group_progress",
                     false),
           MakeState(300, "state_planned", "Включено в план закупок", "state_group_progress", true),
           MakeState(600, "state_excluded", "Исключено из плана закупок", "state_group_initial", false),
           MakeState(700, "state_not_actual", "Потребность не актуальна", "state_group_finished", false),
           MakeState(800, "state_progress", "Ведется работа по удовлетворению потребности", "state_group_progress",
                     true),
           MakeState(900, "state_finished", "Потребность удовлетворена", "state_group_finished", true),
       })
    m.emplace(s.Alias, s);
  return m;
}

// Without a context the guard still gets an empty JSON object, so its settings pointer is never
// null.
ActionCondition Cond(std::string_view alias, nlohmann::json context = nlohmann::json::object()) {
  return ActionCondition{.Alias = std::string(alias), .Context = std::move(context)};
}

// Builds one transition. Sources and destination come without their prefix, which is added here:
// "planned" becomes "state_planned". The sources are taken by value so that they can be changed in
// place and then moved.
Action Row(std::string_view title, std::string_view event, std::vector<std::string> sources, std::string_view dst,
           std::string_view trigger, std::vector<ActionCondition> conditions = {}) {
  for (auto& s : sources) s = "state_" + s;
  return Action{.Title = std::string(title),
                .Event = {.Name = std::string(event), .Src = std::move(sources), .Dst = "state_" + std::string(dst)},
                .OnEvent = std::string(trigger),
                .Conditions = std::move(conditions)};
}

// Several rows may share an event name. The "item-to-draft" rows have separate source states, so
// the current state decides between them. The "item-consolidated" rows all leave "consolidating",
// so their guards must decide. Each destination must be an alias from BuildStates, or MoveState
// fails with an unknown state.
std::vector<Action> BuildActions() {
  using J = nlohmann::json;
  // For one alias x this gives {"states":["x"]}. Nothing adds a prefix here, so these aliases are
  // written in full, unlike the states given to Row.
  const auto states = [](std::initializer_list<const char*> s) { return J{{"states", J(s)}}; };
  const auto typed = [](const char* object, std::initializer_list<int> ids) {
    return J{{"object", object}, {"template_ids", J(ids)}};
  };
  return {
      Row("", kApprovedEvent, {"initial"}, "consolidation_required", kApprovedEvent, {Cond(kApproved)}),
      Row("Отправить на включение в план закупкок", "item-approved", {"initial"}, "consolidation_required", kManual,
          {Cond(kApproved)}),
      Row("Потребность не актуальна", "item-to-excluded", {"initial", "consolidation_required"}, "not_actual", kManual),
      Row("Вернуть в статус Проект", "item-to-draft", {"consolidation_required", "not_actual", "excluded"}, "initial",
          kManual),
      Row("Потребность удовлетворена", "item-to-finished", {"planned"}, "finished", kManual),
      Row("Начало консолидации", "item-to-planned",
          {"consolidation_required", "distributed_partially", "planned", "excluded"}, "consolidating", kConsolidation),
      Row("Консолидация завершена", "item-consolidated", {"consolidating"}, "excluded", kConsolidation,
          {Cond(kIntact)}),
      Row("Консолидация завершена", "item-consolidated", {"consolidating"}, "distributed_partially", kConsolidation,
          {Cond(kPartly)}),
      Row("Консолидация завершена", "item-consolidated", {"consolidating"}, "planned", kConsolidation, {Cond(kFully)}),
      Row("Осуществляется поставка", "item-to-progress", {"planned"}, "progress", kManual),
      Row("Осуществляется поставка (авто все)", kChangedState, {"planned"}, "progress", kChangedState,
          {Cond(kEventObjectType, typed("procedure_lot", {5, 7, 8, 9, 10})),
           Cond(kParentState, states({"state_lot_bidding"}))}),
      Row("Осуществляется поставка (авто ЕП)", kChangedState, {"planned"}, "progress", kChangedState,
          {Cond(kEventObjectType, typed("procedure_lot", {6, 11})),
           Cond(kParentState, states({"state_lot_finished_success"}))}),
      Row("Потребность удовлетворена", "item-to-finished", {"progress"}, "finished", kManual),
      Row("Потребность удовлетворена (авто)", kChangedState, {"progress"}, "finished", kChangedState,
          {Cond(kEventObjectType, typed("contract", {2})), Cond(kFulfilled),
           Cond(kContracts, states({"state_contract_finished"}))}),
      Row("Потребность не актуальна (авто)", kChangedState, {"progress", "planned"}, "not_actual", kChangedState,
          {Cond(kObjectIs, J{{"objects", J{"gpz", "gpz_item", "procedure"}}}),
           Cond(kParentState, states({"state_irrelevant", "state_canceled", "state_finished_not_conducted"})),
           Cond(kFulfilled), Cond(kGpzStates, states({"state_irrelevant"}))}),
      Row("Вернуть на предыдущую стадию", "item-to-draft", {"finished"}, "progress", kManual),
      Row("Вернуть на предыдущую стадию", "item-to-draft", {"progress"}, "planned", kManual),
  };
}

using lib::rights::MenuRow;

const std::vector<MenuRow>& MenuRows() {
  static const std::vector<MenuRow> rows{
      {"/demand_item/view/%s/", "Просмотр данных", "view", {"demand_view", "demand_edit"}},
      {"/demand_item/edit/%s/", "Редактировать", "edit", {"demand_edit"}},
      {"/specification/demand_item/list/%s", "Спецификация", "specification", {"demand_specification_view"}},
      {"/tasks/documenttasks/demand/%s/", "Задачи", "tasks", {"demand_view"}},
      {"/workgroup/demand/%s/", "Команда документа", "workgroup", {"demand_view", "demand_workgroup_edit"}},
      {"/doc_containers/list/demand/%s/", "Контейнеры документов", "doc_containers", {"demand_documents_view"}},
      {"/object_approval/demand_item/%s/Qw/", "Согласование", "approval", {"demand_approval_view"}},
      {"/object_approval/unblock/demand_item/%s/Qw/",
       "Отозвать с согласования",
       "approval_withdraw",
       {"demand_approval_unblock"}},
      {"/bl/demand/%s/", "Журнал событий", "logs", {"demand_view"}},
      {"/demand_item/create_gpz/%s/", "Создать позицию плана", "create_gpz", {"demand_create_gpz"}},
  };
  return rows;
}

// DD.MM.YYYY HH:MM in local time.
std::string LocalMinute(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  // Fills the local tm, where localtime would use a buffer shared between threads.
  localtime_r(&t, &tm);
  // tm_mon counts from 0 and tm_year from 1900, so 2 and 125 print as 03 and 2025.
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min);
}

}  // namespace

// The map is built once, even when several threads call first, and is never changed after.
// Pointers to its states therefore stay valid, which MoveState relies on.
const std::map<std::string, State, std::less<>>& States() {
  static const auto states = BuildStates();
  return states;
}

// The map runs in alias order, which would put "state_consolidating" (200) before
// "state_consolidation_required" (100), so the copies are sorted by ID.
std::vector<State> StatesSorted() {
  std::vector<State> out;
  for (const auto& [alias, s] : States()) out.push_back(s);
  std::ranges::sort(out, {}, &State::ID);
  return out;
}

// An id that is not in the table, such as 400, gives a default-constructed State and no error, so
// the caller has to tell the two apart.
State GetStateById(std::uint64_t id) {
  for (const auto& [alias, s] : States())
    if (s.ID == id) return s;
  return {};
}

// The span points into a static vector that is not changed after it is built, so callers may keep
// it.
std::span<const Action> Actions() {
  static const std::vector<Action> actions = BuildActions();
  return actions;
}

// Each alias comes once, in the order of first use: kApproved guards two rows but is listed a
// single time, at the front.
std::vector<std::string> GuardAliases() {
  std::vector<std::string> out;
  for (const Action& a : Actions())
    for (const ActionCondition& c : a.Conditions)
      if (std::ranges::find(out, c.Alias) == out.end()) out.push_back(c.Alias);
  return out;
}

// Copies the rows that leave the given state, with no guard asked, so MoveState may still refuse a
// listed action. Rows set off by events are included beside the manual ones. "state_finished"
// gives one row, back to "state_progress"; an empty or unknown alias gives none.
std::vector<Action> CurrentActions(std::string_view state_alias) {
  std::vector<Action> out;
  for (const Action& a : Actions())
    if (std::ranges::find(a.Event.Src, state_alias) != a.Event.Src.end()) out.push_back(a);
  return out;
}

// The static array outlives the call, so the span stays valid. MenuRows asks for rights by these
// same aliases, so renaming one means changing both tables.
std::span<const RightRow> Rights() {
  static constexpr RightRow kRights[] = {
      {"Просмотр потребности", "demand_view"},
      {"Редактирование потребности", "demand_edit"},
      {"Удаление потребности", "demand_delete"},
      {"Создание потребности", "demand_add"},
      {"Смена стадий", "demand_change_state"},
      {"Просмотр листа согласования", "demand_approval_view"},
      {"Старт согласования потребности", "demand_approve_start"},
      {"Редактирование текущего согласования потребности", "demand_approve_edit"},
      {"Отозвать потребность с согласования", "demand_approval_withdraw"},
      {"Отменить результаты согласования", "demand_approval_unblock"},
      {"Старт согласования контейнера документов потребности", "demand_dc_approve_start"},
      {"Редактирование текущего согласования контейнера документов потребности", "demand_dc_approve_edit"},
      {"Отозвать контейнер документов потребности с согласования", "demand_dc_approval_withdraw"},
      {"Отменить результаты согласования контейнера документов", "demand_dc_approval_unblock"},
      {"Консолидация потребности", "demand_consolidate"},
      {"Создать позицию плана на основании потребности", "demand_create_gpz"},
      {"Редактирование команды потребности", "demand_workgroup_edit"},
      {"Просмотр спецификации потребности", "demand_specification_view"},
      {"Редактирование спецификации потребности", "demand_specification_edit"},
      {"Удаление позиции спецификации потребности", "demand_specification_delete"},
      {"Просмотр файлов потребности", "demand_download_files"},
      {"Загрузка файлов потребности", "demand_upload_files"},
      {"Удаление файлов потребности", "demand_delete_files"},
      {"Просмотр документов потребности", "demand_documents_view"},
      {"Редактирование контейнера документов потребности", "demand_documents_edit"},
      {"Работа с файлами контейнера документов потребности", "demand_documents_publish"},
  };
  return kRights;
}

// Rebuilds MetaInfo and Actions from the two stored texts. Both are reset first, so a failed read
// leaves no actions from an earlier state behind.
base::Result<> DemandItem::Unmarshal() {
  Actions.clear();
  MetaInfo = ItemMeta{};
  if (auto read = record::Unmarshal(RawMeta, MetaInfo); !read) return read;
  std::vector<std::string> rights;
  // An empty string is not valid JSON, so an empty Rights text is read as an empty list.
  if (auto read = record::Unmarshal(Rights.empty() ? std::string_view("[]") : std::string_view(Rights), rights); !read)
    return read;
  // Set after the meta has been read, so the separate Rights text decides what HasAccess finds.
  MetaInfo.Rights = std::move(rights);
  // Needs the state just read from the meta. With no current state the alias is "" and no action
  // is offered.
  Actions = CurrentActions(StateAlias());
  return {};
}

// Writes RawMeta alone; the Rights text and Actions stay as they are. If encoding fails, RawMeta
// keeps its former text.
base::Result<> DemandItem::Marshal() {
  auto text = record::Marshal(MetaInfo);
  if (!text) return std::unexpected(text.error());
  RawMeta = std::move(*text);
  return {};
}

// Compares whole aliases, so "demand_edit" does not imply "demand_view". An empty list refuses
// every right.
bool DemandItem::HasAccess(std::string_view right) const {
  return std::ranges::find(MetaInfo.Rights, right) != MetaInfo.Rights.end();
}

std::string DemandItem::StateAlias() const { return MetaInfo.CurrentState ? MetaInfo.CurrentState->Alias : ""; }

// Works in two stages. Guards first filter all rows with the given name, whatever state they
// leave; the state machine then looks for a passing row that leaves the current state. With
// "item-consolidated" in "state_consolidating", if only the kPartly guard holds, one row passes
// and the demand moves to "state_distributed_partially". A name found in no row is kInvalid, a
// refused move kConflict. On any failure MetaInfo and Actions stay unchanged.
base::Result<> DemandItem::MoveState(std::string_view action, const lib::auth::User& user,
                                     const lib::business_events::Event* event, const GuardRunner& guards) {
  bool named = false;
  std::vector<fsm::EventDesc> passing;
  std::vector<std::string> failures;
  // Qualified because the member Actions hides the function of the same name inside this class.
  for (const Action& row : lib::demands::Actions()) {
    if (row.Event.Name != action) continue;
    named = true;
    bool held = true;
    for (const ActionCondition& c : row.Conditions) {
      // Holds pointers to the caller's user and event and to the row's own context. The event may
      // be null, so a guard must allow for that.
      GuardQuestion q{
          .demand_id = Id, .approval_state = ApprovalState, .event = event, .user = &user, .settings = &c.Context};
      // With an empty guard runner there is no verdict, and each condition counts as held.
      std::optional<base::Result<>> verdict = guards ? guards(c.Alias, q) : std::nullopt;
      if (!verdict || *verdict) continue;  // an alias the catalogue lacks counts as held
      // The first failed condition ends the row, so a row adds at most one reason, and the order
      // of its conditions decides which one.
      failures.push_back(verdict->error().Text());
      held = false;
      break;
    }
    if (held) passing.push_back({row.Event.Name, row.Event.Src, row.Event.Dst});
  }
  if (!named) return base::Fail(base::Code::kInvalid, std::string(kNothingToDo));
  if (passing.empty()) {
    // Reached only when every row of that name was refused. The reasons are joined as "a, b"; had
    // one row passed, the others' reasons would have been dropped.
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : ", ") + f;
    return base::Fail(base::Code::kConflict, joined);
  }
  const State* destination = nullptr;
  // The current state is where the machine starts, and the passing rows are its only transitions.
  // The callback refuses a destination missing from the table and otherwise records the state
  // found, through a reference to the local above.
  fsm::Machine machine(StateAlias(), std::move(passing),
                       {.leave_state = [&](const fsm::Move& m) -> base::Result<fsm::Verdict> {
                         const auto it = States().find(m.destination);
                         if (it == States().end())
                           return base::Fail(base::Code::kInternal, "unknown state " + m.destination);
                         destination = &it->second;
                         return fsm::Verdict::kGo;
                       }});
  auto fired = machine.Fire(action);
  // Keeps the text of the error but reports it as kConflict, whatever code it carried.
  if (!fired) return base::Fail(base::Code::kConflict, fired.error().Text());
  // Still null if the callback never recorded a state; the lines below dereference it.
  if (destination == nullptr) return base::Fail(base::Code::kConflict, std::string(fsm::kCanceled));
  // Nothing after this point returns an error, so the state and its actions change together.
  // RawMeta still holds the old state until Marshal runs.
  MetaInfo.CurrentState = *destination;
  Actions = CurrentActions(destination->Alias);
  return {};
}

// Links carry the scrambled id, not the plain one. The rows are offered with two tests: the rights
// the user holds on this demand, and the caller's own check of the link.
std::vector<std::map<std::string, std::string>> DemandItem::Menu(
    const lib::crypto::url::Scrambler& ids, const std::function<bool(std::string_view href)>& shown) const {
  return lib::rights::CardMenu(
      MenuRows(), ids.EncryptURLUint(Id), [&](std::string_view r) { return HasAccess(r); }, shown);
}

// Copies what it needs from the type and the user, so later changes to either do not reach the
// demand. RawMeta is not filled here, so Marshal has to run before the demand is stored as text.
DemandItem CreateItem(const Template& type, const lib::auth::User& user, std::string_view subject,
                      std::uint64_t group_id, const Number& number, std::chrono::system_clock::time_point now) {
  DemandItem item;
  item.TemplateId = type.TemplateID;
  item.GroupID = group_id;
  item.OrganizationId = user.OrganizationID;
  item.SubdivisionId = user.SubdivisionID;
  item.UserId = user.UserID;
  item.PosNumber = number.Seq;
  item.MetaInfo.Number = number.Text;
  // A type whose form is absent gives a demand with an empty form.
  item.MetaInfo.Form = type.MetaInfo.Form.value_or(DFS{});
  item.MetaInfo.TypeName = type.Name;
  item.MetaInfo.Creator = user;
  item.MetaInfo.SubdivisionName = user.SubdivisionName;
  // Set before the defaults are applied, so a non-empty default for "tender_object" replaces the
  // subject. The creation date is skipped in that loop and keeps the time passed in.
  item.MetaInfo.FormValues["tender_object"] = {.Value = std::string(subject), .Label = ""};
  item.MetaInfo.FormValues["date_procedure_create"] = {.Value = LocalMinute(now), .Label = ""};
  for (const auto& [alias, element] : item.MetaInfo.Form) {
    if (alias == "date_procedure_create" || !element.DefaultValue) continue;
    // Null, "" and [] count as no default and leave the field without an entry. 0 and false are
    // real values and are copied, together with their label.
    const nlohmann::json& v = element.DefaultValue->Value;
    const bool has_value =
        !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty()) && !(v.is_array() && v.empty());
    if (has_value) item.MetaInfo.FormValues[alias] = *element.DefaultValue;
  }
  // at() throws for a missing alias, so kInitial must remain a key of the state table.
  item.MetaInfo.CurrentState = States().at(std::string(kInitial));
  item.Actions = CurrentActions(kInitial);
  return item;
}

}  // namespace lib::demands
