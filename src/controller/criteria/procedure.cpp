// The criteria tree of a procedure and its add, edit and delete forms.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/criteria/pages.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::criteria::detail {

namespace {

namespace render = middleware::render;
namespace cr = components::criteria;

constexpr std::string_view kTag = "КритерииОценки";
constexpr std::string_view kEmpty = "Поле не должно быть пустым";
// SaveFailed attaches this text or the next one to the weight field when the store reports the
// matching constraint. None of the handlers here compares a weight with 100 itself.
constexpr std::string_view kChildrenWeight = "Вес всех подкритериев одного уровня не должен превышать 100%";
constexpr std::string_view kWeight = "Вес критерия должен быть положительным и не должен превышать 100%";
constexpr std::size_t kMaxName = 1000;

void Forbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// Weights go out as Decimal text, so the page receives the exact decimal digits instead of a
// binary floating-point number.
nlohmann::json Row(const cr::Criteria& c) {
  return {{"ID", c.ID},       {"Label", c.Label}, {"Weight", c.Weight.Text()},           {"ProcedureID", c.ProcedureID},
          {"Level", c.Level}, {"Tree", c.Tree},   {"LevelWeight", c.LevelWeight.Text()}, {"IsNode", c.IsNode}};
}

// The criterion form over the record, with its checks and elements.
lib::jvezede::JVezede Form(CriterionForm& record, const lib::auth::User& user, const Pages& p, std::string title,
                           std::string button) {
  // The form works on the caller's record by reference: ParseForm writes the posted fields into
  // it, and Posted reads the weight back from there. The record must outlive the form, so callers
  // declare it first.
  auto form = lib::jvezede::New(record, p.binder, user.SessionID, "db");
  auto weight = NumberValidators();
  // NotEmpty goes ahead of the number checks, so in list order a blank weight meets the emptiness
  // text before any check that expects digits.
  weight.insert(weight.begin(), lib::vezede::NotEmpty(std::string(kEmpty)));
  // The keys must equal the Name values given to Map below. SaveFailed relies on "weight" as well
  // when it places its message.
  form.SetValidators(
      {{"name", {lib::vezede::NotEmpty(std::string(kEmpty)), controller::configurator::checks::MaxChars(kMaxName)}},
       {"weight", std::move(weight)}});
  form.Map(std::move(title), std::move(button),
           {{.Label = "Название критерия", .Type = "text", .Name = "name"},
            {.Label = "Вес критерия в процентах", .Type = "text", .Name = "weight"}});
  return form;
}

// Answers a failed save: the weight messages on the form, any other failure as an error reply.
void SaveFailed(diverere::Context& c, lib::jvezede::JVezede& form, const base::Error& e) {
  // The store refuses a bad weight through a named constraint, and that name picks the text. With
  // siblings at 60 and 30 percent, a new weight of 20 makes 110, the case the first text is worded
  // for. An error matching neither constraint leaves the message empty and is answered as a
  // general failure.
  std::string_view message;
  if (cr::Violates(e, cr::kChildrenWeightConstraint))
    message = kChildrenWeight;
  else if (cr::Violates(e, cr::kWeightConstraint))
    message = kWeight;
  if (message.empty()) return ErrorReply(c, "Ошибка сохранения данных", &e);
  // The message is set on a reply taken from the already filled form, so the client gets the form
  // back with an explanation and not a bare error.
  auto reply = form.Form();
  controller::configurator::checks::SetMessages(reply, form, {{"weight", std::string(message)}});
  render::JSON(c, reply);
}

// The procedure of the path read for the user, as the forms need it; none after an answer.
std::optional<lib::procedure::ApprovalEntity> FormProcedure(diverere::Context& c, const lib::auth::User& user,
                                                            const Pages& p, std::string_view refusal) {
  // An empty result means the answer has already been written, so a caller has to return at once
  // and send nothing more.
  auto procedure = p.procedures->GetObject(p.ID(c, "ProcedureID"), user.UserID);
  if (!procedure) {
    ErrorReply(c, "Ошибка получения данных процедуры", &procedure.error());
    return std::nullopt;
  }
  // Add, Edit and Delete all come through here, which makes this the point where the edit right is
  // enforced. The canEdit flag that Index hands to its page is no substitute for it.
  if (!procedure->HasAccess("procedure_criteria_edit")) {
    ErrorReply(c, refusal);
    return std::nullopt;
  }
  return std::move(*procedure);
}

// A criterion of the path's procedure; none after the refusal answer.
std::optional<cr::Criteria> PathCriterion(diverere::Context& c, const Pages& p,
                                          const lib::procedure::ApprovalEntity& procedure, std::string_view refusal) {
  // The criterion is looked up by its own id alone, so the result may belong to any procedure
  // until the comparison below has passed.
  auto criterion = p.criteria->Get(p.ID(c, "CriteriaID"));
  if (!criterion) {
    ErrorReply(c, refusal, &criterion.error());
    return std::nullopt;
  }
  // Without this check the rights on one procedure would open the criteria of another. If the path
  // names procedure 5 and the criterion belongs to procedure 3, 3 != 5 and the refusal is sent.
  if (criterion->ProcedureID != procedure.ProcId) {
    ErrorReply(c, refusal);
    return std::nullopt;
  }
  return std::move(*criterion);
}

// Parses and checks a posted criterion form; the posted weight, or none after an answer.
std::optional<helper::Decimal> Posted(diverere::Context& c, lib::jvezede::JVezede& form, const CriterionForm& record) {
  // Parsing fills the record behind the form, so the record passed in must be the very one the
  // form was built over; otherwise the weight read below would not be the posted one.
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) {
    ParseFailed(c, form, parsed.error());
    return std::nullopt;
  }
  if (!form.IsValid()) {
    render::JSON(c, form.Form());
    return std::nullopt;
  }
  // The validators judge the field as text; this step produces the Decimal that gets stored. It
  // can still fail on its own, and then the reply is an error and not the form.
  auto weight = ReadNumber(record.weight);
  if (!weight) {
    ErrorReply(c, "Ошибка обработки данных", &weight.error());
    return std::nullopt;
  }
  return *weight;
}

// The procedure's proposals with their totals, the way to their scoring pages; a failed read
// shows none.
nlohmann::json Proposals(const lib::auth::User& user, const Pages& p, std::uint64_t procedure_id) {
  nlohmann::json out = nlohmann::json::array();
  auto proposals = p.procedures->GetProcedureProposals(procedure_id, user.UserID);
  auto sums = p.criteria->GetProcedureSums(procedure_id);
  // Both reads are needed for a row, so a failure of either gives an empty array. The error goes
  // to the log and the criteria page is still rendered. If both fail, the proposals' error is the
  // one logged.
  if (!proposals || !sums) {
    logger::Print(fmt::format("procedure {} proposals: {}", procedure_id,
                              !proposals ? proposals.error().Text() : sums.error().Text()));
    return out;
  }
  for (const auto& proposal : *proposals) {
    const auto& form = proposal.Values.Form;
    std::string number;
    // A value that is not a string is dumped as JSON text, since get<std::string>() would throw on
    // it: a numeric 17 becomes "17". A proposal without the field keeps an empty number.
    if (auto it = form.find("q52TCw6yP1E5k5sZyVX7"); it != form.end())
      number = it->second.Value.is_string() ? it->second.Value.get<std::string>() : it->second.Value.dump();
    std::string participant;
    if (auto it = form.find("counteragent"); it != form.end()) {
      const auto& info = it->second.Info;
      const auto& label = it->second.Label;
      // The counteragent's short name from its card, else the label it was chosen by (a
      // proposal entered by hand keeps only that).
      if (auto w = info.is_object() ? info.find("w") : info.end();
          info.is_object() && w != info.end() && w->is_string())
        participant = w->get<std::string>();
      else if (label.is_string())
        participant = label.get<std::string>();
      else if (label.is_array() && !label.empty() && label.front().is_string())
        participant = label.front().get<std::string>();
    }
    // The sums are keyed by proposal id. A proposal with no entry there is still listed, with a
    // total of "0".
    auto sum = sums->find(proposal.ID);
    out.push_back({{"ID", proposal.ID},
                   {"Number", number},
                   {"Participant", participant},
                   {"Total", sum != sums->end() ? sum->second.Text() : "0"}});
  }
  return out;
}

}  // namespace

// Reads the procedure, checks the view right, then loads the criteria tree, and each failure ends
// the request with an error page. The view is logged after those steps, so a refused or failed
// request leaves no log entry.
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The id is kept as it came in the path because the page and its links use that scrambled form.
  // The store calls take the plain ProcId.
  const std::string scrambled = c.Request.Param("ProcedureID");
  auto procedure = p.procedures->GetObject(p.ID(c, "ProcedureID"), user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  if (!procedure->HasAccess("procedure_criteria_view")) return Forbidden(c);
  auto tree = p.criteria->GetTree(procedure->ProcId);
  if (!tree) return render::Error(c, tree.error());
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& criterion : *tree) rows.push_back(Row(criterion));
  p.Log(user, "view", "procedure", procedure->ProcId, "Просмотр критериев процедуры", {std::string(kTag)});
  auto proposals = Proposals(user, p, procedure->ProcId);
  const bool can_edit = procedure->HasAccess("procedure_criteria_edit");
  render::HTML(c, "procedure/criteria/index.html",
               {{"procedure", AsValue(*procedure)},
                {"procedureID", tmpl::Value(scrambled)},
                {"xrefs", tmpl::Value::From(Refs(*procedure))},
                {"links", Links(*procedure, scrambled, c.Request.HTTP.path)},
                {"criteriaList", tmpl::Value::From(std::move(rows))},
                {"canEdit", tmpl::Value(can_edit)},
                {"proposals", tmpl::Value::From(std::move(proposals))}});
}

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto procedure = FormProcedure(c, user, p, "Недостаточно прав для добавления критерия");
  if (!procedure) return;
  // "add-item/" names the parent; it must be a criterion of this procedure. "add/" names none.
  std::uint64_t parent = 0;
  // The raw parameter is tested, not the decoded id, so an id that is present but cannot be
  // resolved goes to PathCriterion and does not quietly become a top-level criterion. Parent stays
  // 0 when no parent is named.
  if (!c.Request.Param("CriteriaID").empty()) {
    auto found = PathCriterion(c, p, *procedure, "Ошибка получения данных критерия");
    if (!found) return;
    parent = found->ID;
  }
  CriterionForm record;
  // The same form serves both methods: a GET returns it blank, a POST fills and checks it. It has
  // to exist before the method is tested.
  auto form = Form(record, user, p, "Добавить критерий", "Добавить");
  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  auto weight = Posted(c, form, record);
  if (!weight) return;
  cr::Criteria criterion{.Label = record.name, .Weight = *weight, .ProcedureID = procedure->ProcId, .Parent = parent};
  if (auto added = p.criteria->Add(criterion); !added) return SaveFailed(c, form, added.error());
  p.Log(user, "create", "procedure", procedure->ProcId, "Добавлен критерий", {std::string(kTag)},
        {{.Label = record.name, .CurrentValue = weight->Fixed(), .LastValue = ""}});
  Success(c);
}

void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto procedure = FormProcedure(c, user, p, "Недостаточно прав для редактирования критерия");
  if (!procedure) return;
  auto stored = PathCriterion(c, p, *procedure, "Ошибка получения данных критерия");
  if (!stored) return;
  // The stored values prefill the form on a GET. On a POST the parsed fields replace them in this
  // record, while stored keeps the old ones.
  CriterionForm record{.name = stored->Label, .weight = stored->Weight.Text()};
  auto form = Form(record, user, p, "Редактироваль критерий", "Сохранить");
  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  auto weight = Posted(c, form, record);
  if (!weight) return;
  // Starting from a copy keeps the fields the form does not offer, such as the parent and the
  // procedure, when the whole criterion is passed to Update. It also leaves stored untouched for
  // the log: a change from 20 to 30 is recorded with 30 as current and 20 as last.
  cr::Criteria changed = *stored;
  changed.Label = record.name;
  changed.Weight = *weight;
  if (auto updated = p.criteria->Update(changed); !updated) return SaveFailed(c, form, updated.error());
  p.Log(user, "update", "procedure", stored->ProcedureID, "Изменен критерий", {std::string(kTag)},
        {{.Label = "Название", .CurrentValue = changed.Label, .LastValue = stored->Label},
         {.Label = "Вес", .CurrentValue = changed.Weight.Fixed(), .LastValue = stored->Weight.Fixed()}});
  Success(c);
}

// Has no form step: once the procedure and the criterion pass their checks, the criterion is
// deleted.
void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto procedure = FormProcedure(c, user, p, "Недостаточно прав для удаления критерия");
  if (!procedure) return;
  auto stored = PathCriterion(c, p, *procedure, "Ошибка удаления критерия");
  if (!stored) return;
  if (auto deleted = p.criteria->Delete(*stored); !deleted)
    return ErrorReply(c, "Ошибка удаления критерия", &deleted.error());
  // The label and weight come from the copy read before the deletion, so the log can still say
  // what was removed.
  p.Log(user, "delete", "procedure", stored->ProcedureID, "Удален критерий", {std::string(kTag)},
        {{.Label = stored->Label, .CurrentValue = "", .LastValue = stored->Weight.Fixed()}});
  Success(c);
}

}  // namespace controller::criteria::detail
