// One proposal's scores on the procedure's criteria and the form of one score.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "controller/configurator/checks/checks.h"
#include "controller/criteria/pages.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace controller::criteria::detail {

namespace {

namespace render = middleware::render;
namespace cr = components::criteria;

// These refusals are set on the "rank" field by EditProposal after the validators have passed,
// because they depend on the criterion and on the numeric value.
constexpr std::string_view kIsNode = "Оценка критерия складывается из оценок его подкритериев";
constexpr std::string_view kRange = "Оценка должна быть от 0 до 100000";

void ProposalForbidden(diverere::Context& c) { render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN")); }

// Carries the same criterion keys as the row of the procedure page, plus the score itself and the
// resulting one, both as decimal text.
nlohmann::json Row(const cr::CriteriaRanks& r) {
  const cr::Criteria& c = r.Criteria;
  return {{"ID", c.ID},
          {"Label", c.Label},
          {"Weight", c.Weight.Text()},
          {"ProcedureID", c.ProcedureID},
          {"Level", c.Level},
          {"Tree", c.Tree},
          {"LevelWeight", c.LevelWeight.Text()},
          {"IsNode", c.IsNode},
          {"Rank", r.Rank.Text()},
          {"ResultingRank", r.ResultingRank.Text()}};
}

// The proposal and its lot travel together because the rights on a proposal's scores are asked of
// the lot.
struct Scored {
  lib::procedure::Proposal proposal;
  lib::procedure::Lot lot;
};

// The proposal of the path (of the path's procedure) and its lot, read for the user; none
// after the error page. A proposal the back end does not return is not found.
std::optional<Scored> Load(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // Both path ids go into the query, which ties the proposal to the procedure named in the path.
  auto proposal = p.procedures->GetProcedureProposal(p.ID(c, "ProcedureID"), p.ID(c, "ProposalID"), user.UserID);
  if (!proposal) {
    render::Error(c, proposal.error());
    return std::nullopt;
  }
  // The result has two layers: the outer one holds a failed call, the inner one an absent
  // proposal. Both must be checked before the double dereference in the return below.
  if (!proposal->has_value()) {
    render::Error(c, base::Error(base::Code::kNotFound, std::string(base::kNotFound)));
    return std::nullopt;
  }
  // GetLotByID takes the id in its scrambled form, so the plain LotId has to be encrypted first.
  auto lot = p.procedures->GetLotByID(p.ids.EncryptURLUint((*proposal)->LotId), user.UserID);
  if (!lot) {
    render::Error(c, lot.error());
    return std::nullopt;
  }
  return Scored{.proposal = std::move(**proposal), .lot = std::move(*lot)};
}

}  // namespace

// Gathers the proposal with its lot, the procedure, the scored tree and the total, and any failed
// read ends in an error page. The view is logged only once all of them have succeeded.
void IndexProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string scrambled = c.Request.Param("ProcedureID");
  auto scored = Load(c, user, p);
  if (!scored) return;
  auto procedure = p.procedures->GetObject(p.ID(c, "ProcedureID"), user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  // The right is asked of the lot, unlike on the procedure's own criteria page, where the
  // procedure object answers.
  if (!scored->lot.HasAccess("proposal_criteria_view")) return ProposalForbidden(c);
  auto tree = p.criteria->GetTreeWithRanks(procedure->ProcId, scored->proposal.ID);
  if (!tree) return render::Error(c, tree.error());
  auto sum = p.criteria->GetCriteriasSum(scored->proposal.ID);
  if (!sum) return render::Error(c, sum.error());
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& r : *tree) rows.push_back(Row(r));
  p.Log(user, "view", "procedure_proposal", scored->proposal.ID,
        "Просмотрен раздел критериальной оценки заявки участника", {"КритерииОценки", "РанжированиеЗаявок"});
  const bool can_edit = scored->lot.HasAccess("proposal_criteria_edit");
  const std::uint64_t proposal_id = scored->proposal.ID;
  // The proposal is marshalled through its record description and parsed back to become a template
  // value. The false argument turns off exceptions, so a text that did not parse would give a
  // discarded JSON value and not throw.
  render::HTML(
      c, "procedure/criteria/proposal.html",
      {{"procedure", AsValue(*procedure)},
       {"procedureID", tmpl::Value(scrambled)},
       {"proposalID", tmpl::Value(static_cast<std::int64_t>(proposal_id))},
       {"proposalKey", tmpl::Value(c.Request.Param("ProposalID"))},
       {"xrefs", tmpl::Value::From(Refs(*procedure))},
       {"links", Links(*procedure, scrambled, c.Request.HTTP.path)},
       {"criteriaList", tmpl::Value::From(std::move(rows))},
       {"sum", tmpl::Value(sum->Text())},
       {"proposal", tmpl::Value::From(nlohmann::json::parse(record::MarshalString(scored->proposal), nullptr, false))},
       {"canEdit", tmpl::Value(can_edit)}});
}

void EditProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto scored = Load(c, user, p);
  if (!scored) return;
  if (!scored->lot.HasAccess("proposal_criteria_edit")) return ProposalForbidden(c);
  // The score is found by the pair of criterion and proposal, and the result also carries the
  // criterion, whose label, procedure and node flag are used below.
  auto rank = p.criteria->GetRank(p.ID(c, "CriteriaID"), scored->proposal.ID);
  if (!rank) {
    logger::Print(fmt::format("criteria score read: {}", rank.error().Text()));
    return ErrorReply(c, "Ошибка получения данных критерия", &rank.error());
  }
  // The criterion id comes from the path on its own, so it must be matched with the path's
  // procedure. Otherwise a proposal could be scored on a criterion of a different procedure.
  if (rank->Criteria.ProcedureID != p.ID(c, "ProcedureID")) return ErrorReply(c, "Ошибка получения данных критерия");
  // The old score is needed twice: as the form's initial text and as the last value in the log
  // entry.
  const helper::Decimal before = rank->Rank;
  ScoreForm record{.rank = before.Text()};
  auto form = lib::jvezede::New(record, p.binder, user.SessionID, "db");
  // Unlike the weight form, this one adds no NotEmpty check to the number validators.
  form.SetValidators({{"rank", NumberValidators()}});
  form.Map(fmt::format("Оценка по критерию {}", rank->Criteria.Label), "Сохранить",
           {{.Label = "Оценка в баллах", .Type = "text", .Name = "rank", .Disabled = rank->Criteria.IsNode}});
  if (!c.Request.IsPost()) return render::JSON(c, form.Form());
  if (auto parsed = form.ParseForm(c.Request.HTTP); !parsed) return ParseFailed(c, form, parsed.error());
  if (!form.IsValid()) return render::JSON(c, form.Form());
  auto posted = ReadNumber(record.rank);
  if (!posted) return ErrorReply(c, "Ошибка обработки данных", &posted.error());
  // The disabled field is a hint only: a node takes no score whatever is posted.
  std::string_view refusal;
  // The node test comes first, so a node gets its own explanation even when the number is out of
  // range too. For a leaf, -1 is refused as negative, while a score of exactly kMaxRank passes
  // because the comparison is strict.
  if (rank->Criteria.IsNode)
    refusal = kIsNode;
  else if (posted->IsNegative() || *posted > helper::Decimal::FromInt(cr::kMaxRank).value())
    refusal = kRange;
  if (!refusal.empty()) {
    auto reply = form.Form();
    controller::configurator::checks::SetMessages(reply, form, {{"rank", std::string(refusal)}});
    return render::JSON(c, reply);
  }
  // The copy changes just the score. The criterion inside it goes back to UpdateRanks as it was
  // read, and rank stays available for the log entry.
  cr::CriteriaRanks changed = *rank;
  changed.Rank = *posted;
  if (auto stored = p.criteria->UpdateRanks(changed, user); !stored) {
    logger::Print(fmt::format("criteria score save: {}", stored.error().Text()));
    return ErrorReply(c, "Ошибка сохранения данных", &stored.error());
  }
  // Logged after the update succeeds, so the entry describes a score that was really stored. Both
  // values use the Fixed form.
  p.Log(user, "update", "procedure_proposal", scored->proposal.ID,
        "Изменены значения критериальной оценки заявки участника", {"КритерииОценки", "РанжированиеЗаявок"},
        {{.Label = rank->Criteria.Label, .CurrentValue = posted->Fixed(), .LastValue = before.Fixed()}});
  Success(c);
}

}  // namespace controller::criteria::detail
