// The voting page of one bucket of a lot or proposal, and its read-only view with the totals.
// Every failure is a JSON answer: the page is opened in a dialog by the card's script.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controller/commission/pages.h"
#include "lib/vezede/form.h"
#include "middleware/render/render.h"
#include "platform/record/record.h"

namespace controller::commission::detail {

namespace {

namespace render = middleware::render;

struct ErrorAnswer {
  std::string error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ErrorAnswer;
    return record::Describe(TOLM_FIELD(error));
  }
};

void Fail(diverere::Context& c, const base::Error& e) { render::JSON(c, ErrorAnswer{.error = ShownText(c, e)}); }

// The query and the body together; values that cannot be read are left out.
services::commission::FormValues Values(const diverere::Context& c) {
  services::commission::FormValues out;
  auto form = lib::vezede::ParseRequest(c.Request.HTTP);
  if (!form) return out;
  for (const auto* values : {&form->body, &form->query})
    for (const auto& [name, value] : values->Items()) out[name].push_back(value);
  return out;
}

// The table the templates draw: per decision, one cell per member with the entry names the
// service counts ("vote_<decision>_<user>", "vote_veto_<decision>_<user>") and the vote cast.
nlohmann::json Grid(const services::commission::response::Votes& v) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& d : v.Decisions) {
    nlohmann::json cells = nlohmann::json::array();
    for (const auto& m : v.CommissionInstance) {
      const std::string key = fmt::format("{}_{}", d.ID, m.UserID);
      std::string name = m.User.UserLastname;
      if (!m.User.UserFirstname.empty()) name += (name.empty() ? "" : " ") + m.User.UserFirstname;
      if (name.empty()) name = m.User.Login.empty() ? fmt::format("Член комиссии {}", m.ID) : m.User.Login;
      nlohmann::json cell = {{"member", m.ID},
                             {"label", std::move(name)},
                             {"user", m.UserID},
                             {"name", "vote_" + key},
                             {"veto_name", "vote_veto_" + key},
                             {"can_veto", m.CanUseVeto},
                             {"vote", ""},
                             {"comment", ""},
                             {"veto", false}};
      if (const auto it = v.VotesMap.find(key); it != v.VotesMap.end()) {
        cell["vote"] = it->second.VoteAlias;
        cell["comment"] = it->second.VoteComment;
        cell["veto"] = it->second.VoteVeto;
      }
      cells.push_back(std::move(cell));
    }
    nlohmann::json row = {{"id", d.ID}, {"label", d.DecisionMeta.Label}, {"cells", std::move(cells)}};
    for (const auto& t : v.Totals)
      if (t.DecisionId == d.ID)
        row["totals"] = {{"pro", t.Pro},
                         {"contra", t.Contra},
                         {"abstained", t.Abstained},
                         {"pro_weight", t.ProWeight.Text()},
                         {"contra_weight", t.ContraWeight.Text()},
                         {"abstained_weight", t.AbstainedWeight.Text()},
                         {"awaiting", t.VotesAwaiting},
                         {"veto", t.VoteVeto}};
    rows.push_back(std::move(row));
  }
  return rows;
}

void Show(diverere::Context& c, const lib::auth::User& user, const Pages& p, bool with_totals, bool save) {
  auto procedure = p.Procedure(c, user);
  if (!procedure) return Fail(c, procedure.error());
  const bool all = procedure->HasAccess(kVoteAll);
  if (save && !procedure->HasAccess(kVote) && !all) return render::JSON(c, ErrorAnswer{.error = "403, forbidden"});
  const auto form = Values(c);
  const std::uint64_t procedure_id = p.ProcedureID(c);
  if (save && c.Request.IsPost())
    if (auto saved = p.commission->SaveVotes(user, procedure_id, form, all); !saved) return Fail(c, saved.error());
  auto votes = p.commission->Votes(user, procedure_id, form, all);
  if (!votes) return Fail(c, votes.error());
  auto grid = Grid(*votes);
  tmpl::Context data{{"procedure", tmpl::Value::From(std::move(*procedure))},
                     {"procId", tmpl::Value(c.Request.Param("ProcedureID"))},
                     {"members", tmpl::Value::From(std::move(votes->CommissionInstance))},
                     {"decisions", tmpl::Value::From(std::move(votes->Decisions))},
                     {"action", tmpl::Value(c.Request.HTTP.target)},
                     {"votes", tmpl::Value::From(std::move(votes->VotesMap))},
                     {"grid", tmpl::Value::From(std::move(grid))}};
  if (with_totals) data.emplace("totals", tmpl::Value::From(std::move(votes->Totals)));
  render::HTML(c, with_totals ? "procedure/commission/voting_view.html" : "procedure/commission/voting.html",
               std::move(data));
}

}  // namespace

void Vote(diverere::Context& c, const lib::auth::User& user, const Pages& p) { Show(c, user, p, false, true); }

void VoteView(diverere::Context& c, const lib::auth::User& user, const Pages& p) { Show(c, user, p, true, false); }

}  // namespace controller::commission::detail
