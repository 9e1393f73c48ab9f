// What the commission pages work with besides the request and its user.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "components/event_log/event_log.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/commission/decisions/decisions.h"
#include "lib/commission/session.h"
#include "lib/crypto/url/url.h"
#include "lib/procedure/entity.h"
#include "lib/procedure/meta/form/form.h"
#include "lib/vezede/vezede.h"
#include "platform/base/error.h"
#include "services/commission/client.h"
#include "services/configurator/client.h"
#include "services/procedure/client.h"

namespace controller::commission::detail {

// The procedure rights the pages ask for.
inline constexpr std::string_view kSessionView = "commission_session_view";
inline constexpr std::string_view kSessionArchive = "commission_session_archive";
inline constexpr std::string_view kSessionStart = "commission_session_start";
inline constexpr std::string_view kVote = "commission_vote";
inline constexpr std::string_view kVoteAll = "commission_vote_all";

inline constexpr std::string_view kNoRows = "sql: no rows in result set";

struct Pages {
  std::shared_ptr<const services::commission::Client> commission;
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const services::configurator::Client> configurator;
  lib::vezede::Binder binder;
  lib::crypto::url::Scrambler ids;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged

  // The procedure id of the path; 0 when it does not unscramble.
  std::uint64_t ProcedureID(const diverere::Context& c) const;
  base::Result<lib::procedure::ApprovalEntity> Procedure(const diverere::Context& c, const lib::auth::User& user) const;
  // The procedure's current session; none is the empty session and no error.
  base::Result<lib::commission::Session> CurrentSession(const lib::auth::User& user, std::uint64_t procedure) const;
  // A view entry of the procedure's log; a failure is only printed.
  void Log(const lib::auth::User& user, std::uint64_t procedure, std::string_view comment) const;
};

// Whether the failure says that there is no such row.
bool IsNoRows(const base::Error& e);
// The card of the session when the session service refused with a text meant for the user
// (a state that does not allow the action, a session that exists already); faults and
// outages as every page answers them.
void Refused(diverere::Context& c, const base::Error& e);
void Forbidden(diverere::Context& c);
// The text a JSON answer shows of a failure: a refusal's own text; of a fault or an outage
// only its plain message (the details go to the log).
std::string ShownText(const diverere::Context& c, const base::Error& e);

// The title of the session's form; when several options match the last counts, none is empty.
std::string SessionFormTitle(const lib::commission::Session& s);
// No lot of the session is still in work: an empty list reads back as the single id 0, and
// the empty session (none at all) has no entry.
bool VotesReady(const lib::commission::Session& s);
// One stored parameter per element of a decision's form, in form order: a user-classifier
// list's value with the label of its option (the last matching one), the others with an
// empty label.
lib::commission::decisions::DecisionMetaValues DecisionParams(const lib::procedure::meta::form::Form& f);

// "/sessions/<the procedure text as received>/".
std::string CardPath(const diverere::Context& c);

// GET, POST "/sessions/:ProcedureID/general_settings/" and "members_settings/".
void GeneralSettings(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void MembersSettings(diverere::Context& c, const lib::auth::User& user, const Pages& p);
// GET, POST "/sessions/:ProcedureID/decision_settings/:Decision/:DecisionId/".
void DecisionSettings(diverere::Context& c, const lib::auth::User& user, const Pages& p);
// GET "/sessions/:ProcedureID/decision_exterminate/:Decision/:DecisionId/".
void DecisionExterminate(diverere::Context& c, const lib::auth::User& user, const Pages& p);
// GET, POST "/sessions/:ProcedureID/vote/" and GET "vote_view/".
void Vote(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void VoteView(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::commission::detail
