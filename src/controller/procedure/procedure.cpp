#include "controller/procedure/procedure.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/event_log/event_log.h"
#include "components/procedure/ranking/ranking.h"
#include "controller/criteria/pages.h"
#include "controller/procedure/specification/specification.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace controller::procedure {

namespace {

namespace render = middleware::render;
namespace rk = components::procedure::ranking;

constexpr std::string_view kRankRight = "proposal_ranking";

struct Pages {
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const rk::Ranking> ranking;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged
  lib::crypto::url::Scrambler ids;

  std::uint64_t ID(const diverere::Context& c, std::string_view name) const {
    return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
  }
};

// The rank action's answers.
struct RankError {
  std::string error;
  template <class = void>
  static constexpr auto Fields() {
    using Self = RankError;
    return record::Describe(TOLM_FIELD(error));
  }
};
struct RankRedirect {
  std::string redirect;
  template <class = void>
  static constexpr auto Fields() {
    using Self = RankRedirect;
    return record::Describe(TOLM_FIELD(redirect));
  }
};

nlohmann::json Json(const auto& v) { return nlohmann::json::parse(record::MarshalString(v), nullptr, false); }

void Placeholder(diverere::Context& c, const lib::auth::User&) { render::HTML(c, "configurator/index.html"); }

void IndexRanking(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string scrambled = c.Request.Param("ProcedureId");
  const std::uint64_t procedure_id = p.ID(c, "ProcedureId");
  auto procedure = p.procedures->GetObject(procedure_id, user.UserID);
  if (!procedure) return render::Error(c, procedure.error());
  auto lots = p.procedures->GetLotList(procedure_id, user.UserID);
  if (!lots) return render::Error(c, lots.error());
  std::vector<lib::procedure::Lot> kept;
  for (auto& lot : *lots)
    if (lot.HasAccess(kRankRight)) kept.push_back(std::move(lot));
  auto ranked = p.ranking->GetDataForLots(procedure_id);
  if (!ranked) return render::Error(c, ranked.error());
  for (auto& row : *ranked)
    for (const auto& lot : kept)
      if (lot.ID == row.LotID) row.Lot = lot;
  if (p.log)
    if (auto logged =
            p.log->LogAdd(user.OrganizationID, user.UserID, "view", "procedure", procedure_id,
                          "Просмотрена страница ранжирования заявок", {"РанжированиеЗаявок", "ЗаявкиУчастников"}, {});
        !logged)
      logger::Print(fmt::format("procedure {} log entry failed: {}", procedure_id, logged.error().Text()));
  render::HTML(c, "procedure/ranking/index.html",
               {{"procedure", criteria::detail::AsValue(*procedure)},
                {"procedureID", tmpl::Value(scrambled)},
                {"xrefs", tmpl::Value::From(criteria::detail::Refs(*procedure))},
                {"links", criteria::detail::Links(*procedure, scrambled, c.Request.HTTP.path)},
                {"lots", tmpl::Value::From(Json(kept))},
                {"ranked", tmpl::Value::From(Json(*ranked))}});
}

void Rank(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::string procedure = c.Request.Param("ProcedureId");
  auto lot = p.procedures->GetLot(c.Request.Param("LotId"), procedure, user.UserID);
  if (!lot) return render::JSON(c, RankError{render::Public(c, lot.error()).Text()});
  if (!lot->HasAccess(kRankRight)) return render::JSON(c, RankError{"Not allowed!"});
  if (auto ranked = p.ranking->RangeProposals(p.ID(c, "LotId"), p.ID(c, "ProcedureId"), user); !ranked) {
    // The ranking's refusals reach the user as they are; faults and outages only by their plain text.
    return render::JSON(c, RankError{render::Reason(c, ranked.error())});
  }
  render::JSON(c, RankRedirect{"/ranking/" + procedure});
}

}  // namespace

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  auto pages = std::make_shared<const Pages>(Pages{
      .procedures = deps.clients.procedure,
      .ranking = deps.pool ? std::make_shared<const rk::Ranking>(*deps.pool) : nullptr,
      .log = deps.pool ? std::make_shared<components::event_log::Store>(*deps.pool) : nullptr,
      .ids = deps.ids,
  });
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->procedures || !pages->ranking)
        return render::Error(c, base::Error(base::Code::kUnavailable, "ranking: no back end or store"));
      fn(c, u, *pages);
    };
  };
  const std::string right(kRight);
  std::vector<diverere::Route> rows{middleware::authentication::SignedIn(Methods::kGet, "/procedure/", Placeholder)};
  for (auto& row : specification::Routes(deps)) rows.push_back(std::move(row));
  rows.push_back(middleware::authentication::Page(Methods::kGet, "/ranking/:ProcedureId", right, bind(IndexRanking)));
  rows.push_back(middleware::authentication::JSON(Methods::kGet, "/ranking/:ProcedureId/rank/:LotId", right, bind(Rank))
                     .OneClick());
  return rows;
}

}  // namespace controller::procedure
