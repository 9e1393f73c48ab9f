// What the criteria pages share: the clients and stores, the ids of the path and the page
// header built from the procedure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/criteria/criteria.h"
#include "components/event_log/event_log.h"
#include "helper/decimal.h"
#include "diverere/context.h"
#include "lib/auth/user.h"
#include "lib/crypto/url/url.h"
#include "lib/jvezede/jvezede.h"
#include "lib/procedure/entity.h"
#include "lib/references/xrefs.h"
#include "lib/vezede/vezede.h"
#include "platform/tmpl/value.h"
#include "services/procedure/client.h"

namespace controller::criteria::detail {

struct Pages {
  std::shared_ptr<const services::procedure::Client> procedures;
  std::shared_ptr<const components::criteria::Store> criteria;
  std::shared_ptr<components::event_log::Store> log;  // null: nothing logged
  lib::crypto::url::Scrambler ids;
  lib::vezede::Binder binder;

  // An id of the path; 0 when it does not unscramble.
  std::uint64_t ID(const diverere::Context& c, std::string_view name) const;
  // An entry of the event log; a failure is only printed.
  void Log(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
           std::string_view comment, const std::vector<std::string>& tags,
           const components::event_log::Rows& rows = {}) const;
};

// The page header and card menu of a procedure page, and its record as templates read it.
lib::references::XRefs Refs(const lib::procedure::ApprovalEntity& procedure);
tmpl::Value Links(const lib::procedure::ApprovalEntity& procedure, std::string_view scrambled_id,
                  std::string_view current_path);
tmpl::Value AsValue(const lib::procedure::ApprovalEntity& procedure);

// The fields of the criterion and score forms, as text: a number is checked and read as an
// exact decimal by the page, never as a binary float.
struct CriterionForm {
  std::string name;
  std::string weight;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CriterionForm;
    return record::Describe(record::F("Name", &Self::name).Db("name"), record::F("Weight", &Self::weight).Db("weight"));
  }
};

struct ScoreForm {
  std::string rank;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ScoreForm;
    return record::Describe(record::F("Rank", &Self::rank).Db("rank"));
  }
};

// The checks of a number field: a number at all ("Поле должно содержать число"), then one the
// exact decimal holds.
std::vector<lib::vezede::ValidatorPtr> NumberValidators();

// A posted number as an exact decimal: blanks dropped, a decimal comma taken as a point; an
// empty text is 0.
base::Result<helper::Decimal> ReadNumber(std::string_view text);

// The form answer after a failed parse: the field message of a value with U+0000, or the
// error reply "Ошибка обработки данных".
void ParseFailed(diverere::Context& c, lib::jvezede::JVezede& form, const base::Error& e);
// An error reply {"s": false, "e": message, "d": the public text of e}.
void ErrorReply(diverere::Context& c, std::string_view message, const base::Error* e = nullptr);
void Success(diverere::Context& c);

// GET "/criteria/procedure/:ProcedureID/" and its forms.
void Index(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void Edit(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void Delete(diverere::Context& c, const lib::auth::User& user, const Pages& p);
// GET "/criteria/proposal/:ProcedureID/:ProposalID/" and its form.
void IndexProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p);
void EditProposal(diverere::Context& c, const lib::auth::User& user, const Pages& p);

}  // namespace controller::criteria::detail
