/*
 * Works out what a decision does to an approval: PlanMove turns the workflow and the current
 * stages into a MovePlan. The workflow is a graph kept as rows, where rows sharing a guid give one
 * stage several links. Refusal and withdrawal finish the plan at once; otherwise the decided
 * stage's targets open unless Reaches shows that another stage still leads to them.
 */
#include "services/approval_object/plan.h"

#include <algorithm>
#include <set>

namespace services::approval_object {

namespace {

bool Has(const std::vector<std::string>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

const ApprovalMap* FirstRow(const std::vector<ApprovalMap>& workflow, std::string_view guid) {
  for (const ApprovalMap& m : workflow)
    if (m.Guid == guid) return &m;
  return nullptr;
}

}  // namespace

std::string_view DecisionLabel(std::uint64_t code) {
  switch (code) {
    case 0:
      return "На согласовании";
    case 1:
      return "Согласовано";
    case 2:
      return "Согласовано с замечаниями";
    case 3:
      return "Отклонено";
    case 4:
      return "Требуется согласование";
    case 5:
      return "Отозвано инициатором";
    default:
      return "";
  }
}

std::uint64_t EventToDbState(std::string_view action) {
  if (action == kStart) return 999;
  if (action == kNext) return 1;
  if (action == kNextComment) return 2;
  if (action == kFail) return 3;
  if (action == kWithdraw) return 5;
  return 0;
}

// Depth-first search over the links; seen makes it end even on a cycle. At least one link must be
// followed, so a stage reaches itself only through a cycle.
bool Reaches(const std::vector<ApprovalMap>& workflow, std::string_view from, std::string_view to) {
  std::set<std::string, std::less<>> seen;
  std::vector<std::string> stack{std::string(from)};
  while (!stack.empty()) {
    const std::string at = std::move(stack.back());
    stack.pop_back();
    for (const ApprovalMap& m : workflow) {
      if (m.Guid != at) continue;
      if (m.Target == to) return true;
      if (seen.insert(m.Target).second) stack.push_back(m.Target);
    }
  }
  return false;
}

MovePlan PlanMove(const MoveInput& in) {
  const std::vector<ApprovalMap>& wf = *in.workflow;
  MovePlan plan;
  plan.code = EventToDbState(in.action);
  // With no single decided stage, the decision falls on every current one.
  if (!in.decided.empty())
    plan.decide.push_back(in.decided);
  else
    plan.decide = in.current;
  // The label is a fallback, kept when none of the decided stages has a row in the workflow.
  plan.stage_name = std::string(DecisionLabel(plan.code));
  for (const std::string& s : plan.decide)
    if (const ApprovalMap* row = FirstRow(wf, s)) {
      plan.stage_name = row->Name;
      break;
    }

  if (in.action == kFail || in.action == kWithdraw) {
    plan.finish = plan.code;
    return plan;
  }

  for (const std::string& s : in.current)
    if (s != in.decided) plan.current.push_back(s);

  // The targets of the decided stage, each once, by the first link into it.
  std::vector<std::size_t> links;
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < wf.size(); ++i) {
    if (wf[i].Guid != in.decided || Has(targets, wf[i].Target)) continue;
    // links and targets grow together, so links[k] is the row index of the first link to
    // targets[k].
    links.push_back(i);
    targets.push_back(wf[i].Target);
  }

  bool final_opens = false;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const std::string& t = targets[k];
    if (Has(in.waiting, t) || Has(plan.current, t)) continue;
    bool held = false;
    // A join waits for its other branches. With A to B, A to C, B to D and C to D, deciding B
    // while C is current leaves D closed, because C still reaches it; deciding C later opens D.
    for (const std::string& s : plan.current) held = held || Reaches(wf, s, t);
    // Targets hold each other back too: if A links to both B and D, and B leads to D, only B
    // opens.
    for (const std::string& other : targets) held = held || (other != t && Reaches(wf, other, t));
    if (held) continue;
    if (t == kAcceptBlock) {
      final_opens = true;
      continue;
    }
    const ApprovalMap* row = FirstRow(wf, t);
    plan.open.push_back({links[k], t, row ? row->Name : "", row ? row->Deadline : 0, false});
  }
  // The end opens only when nothing else waits or opens.
  if (final_opens && plan.current.empty() && plan.open.empty()) {
    // The search cannot miss: final_opens is set only when the accept block is among the targets.
    const std::size_t k = static_cast<std::size_t>(
        std::find(targets.begin(), targets.end(), std::string(kAcceptBlock)) - targets.begin());
    plan.open.push_back({links[k], std::string(kAcceptBlock), "", 0, true});
    plan.finish = plan.code;
    return plan;
  }
  for (const Opening& o : plan.open) plan.current.push_back(o.target);
  return plan;
}

}  // namespace services::approval_object
