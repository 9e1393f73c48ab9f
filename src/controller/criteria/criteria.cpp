/*
 * Builds the route table of the criteria and proposal pages and holds the helpers their handlers
 * share. Routes gathers the clients and stores into one constant Pages object, and every handler
 * is wrapped so that it runs only when the procedure client and the criteria store are present.
 * Number fields go through one normalising step both when they are validated and when they are
 * read, so the two agree on what a text means. Form handlers answer in JSON through the reply
 * helpers here, while page handlers take the header, links and record of a procedure as template
 * values.
 */
#include "controller/criteria/criteria.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/configurator/checks/checks.h"
#include "controller/criteria/pages.h"
#include "controller/procedure/journal.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"

namespace controller::criteria {

namespace detail {

std::uint64_t Pages::ID(const diverere::Context& c, std::string_view name) const {
  return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
}

void Pages::Log(const lib::auth::User& user, std::string_view type, std::string_view object, std::uint64_t id,
                std::string_view comment, const std::vector<std::string>& tags,
                const components::event_log::Rows& rows) const {
  controller::procedure::LogEntry(log.get(), user, type, object, id, comment, tags, rows);
}

// The name is read from the field's Value but the type name from its Label. A field that is
// missing or not a string leaves its reference text unset; the is_string checks matter because
// get<std::string> throws on other types.
lib::references::XRefs Refs(const lib::procedure::ApprovalEntity& procedure) {
  lib::references::XRefs refs{.Type = "procedure", .Id = procedure.ProcId, .Number = procedure.ProcNumber};
  if (auto it = procedure.Meta_info.find("tender_object");
      it != procedure.Meta_info.end() && it->second.Value.is_string())
    refs.Name = it->second.Value.get<std::string>();
  if (auto it = procedure.Meta_info.find("procedure_type_name");
      it != procedure.Meta_info.end() && it->second.Label.is_string())
    refs.TypeName = it->second.Label.get<std::string>();
  return refs;
}

// The scrambled id fills the links' procedureId, so the plain number stays out of the addresses.
// The links then go through JSON text to become a template value.
tmpl::Value Links(const lib::procedure::ApprovalEntity& procedure, std::string_view scrambled_id,
                  std::string_view current_path) {
  auto links =
      lib::procedure::PrepareLinks(procedure.LinksSlice, {{"procedureId", std::string(scrambled_id)}}, current_path);
  // With exceptions switched off, a text that does not parse yields a discarded value instead of
  // throwing.
  return tmpl::Value::From(nlohmann::json::parse(record::MarshalString(links), nullptr, false));
}

tmpl::Value AsValue(const lib::procedure::ApprovalEntity& procedure) {
  return tmpl::Value::From(nlohmann::json::parse(record::MarshalString(procedure), nullptr, false));
}

namespace {

// Blanks dropped and a decimal comma taken as a point, as people type numbers.
std::string Normalized(std::string_view text) {
  // Only spaces and tabs are dropped and each comma is replaced, so "1 234,5" becomes "1234.5",
  // while "1,234,5" becomes "1.234.5" and is left for the checks to refuse.
  std::string out;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t') continue;
    out += ch == ',' ? '.' : ch;
  }
  return out;
}

// The text reads as a number at all (point or comma, blanks between digit groups).
class NumberText final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override {
    const std::string s = Normalized(f.Value.Text());
    // An empty field passes here and in ExactNumber, in line with ReadNumber, which takes it as 0.
    if (s.empty()) return true;
    std::string_view v = s;
    // The sign is cut off because from_chars does not accept a leading plus; a lone "-" is then
    // empty and refused.
    if (v.front() == '+' || v.front() == '-') v.remove_prefix(1);
    if (v.empty()) return false;
    double out = 0;
    // The double only tests the form of the text and is dropped. The fixed format takes no
    // exponent: "1e5" stops at the "e", short of the end, and fails, as does "12abc".
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out, std::chars_format::fixed);
    return end == v.data() + v.size() && ec == std::errc();
  }
  std::string Error() const override { return "Поле должно содержать число"; }
};

// The number fits the exact decimal: no more than six decimals and fifteen digits.
class ExactNumber final : public lib::vezede::Validator {
 public:
  // Parses the same normalised text as ReadNumber, so a value accepted here is also read there
  // without an error.
  bool IsValid(const lib::vezede::Field& f) const override {
    const std::string s = Normalized(f.Value.Text());
    return s.empty() || helper::Decimal::Parse(s).has_value();
  }
  std::string Error() const override { return "Не более 6 знаков после запятой и 15 цифр в числе"; }
};

}  // namespace

std::vector<lib::vezede::ValidatorPtr> NumberValidators() {
  return {std::make_shared<const NumberText>(), std::make_shared<const ExactNumber>()};
}

base::Result<helper::Decimal> ReadNumber(std::string_view text) {
  const std::string s = Normalized(text);
  if (s.empty()) return helper::Decimal();
  return helper::Decimal::Parse(s);
}

// Tries the precise answer first: if an input holds U+0000 and could be marked, the form comes
// back with the message at that field. Otherwise the general error reply is sent, so exactly one
// answer is written.
void ParseFailed(diverere::Context& c, lib::jvezede::JVezede& form, const base::Error& e) {
  auto reply = form.Form();
  namespace checks = controller::configurator::checks;
  if (checks::MarkInputs(reply, checks::NulInputs(c.Request.HTTP), checks::kNulMessage))
    return middleware::render::JSON(c, reply);
  ErrorReply(c, "Ошибка обработки данных", &e);
}

// The error passes through render::Public before its text goes into Debug; without an error Debug
// is empty.
void ErrorReply(diverere::Context& c, std::string_view message, const base::Error* e) {
  middleware::render::JSON(c, lib::jvezede::ErrorReply{.Success = false,
                                                       .Error = std::string(message),
                                                       .Debug = e ? middleware::render::Public(c, *e).Text() : ""});
}

void Success(diverere::Context& c) { middleware::render::JSON(c, lib::jvezede::Redirect("")); }

}  // namespace detail

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const detail::Pages&);
  std::shared_ptr<const components::criteria::Store> store;
  std::shared_ptr<components::event_log::Store> log;
  // Without a pool both stores stay null and the routes are still registered; the wrapper below
  // then answers for them.
  if (deps.pool) {
    store = std::make_shared<const components::criteria::Store>(*deps.pool, deps.commission_firer);
    log = std::make_shared<components::event_log::Store>(*deps.pool);
  }
  auto pages = std::make_shared<const detail::Pages>(detail::Pages{
      .procedures = deps.clients.procedure,
      .criteria = std::move(store),
      .log = std::move(log),
      .ids = deps.ids,
      .binder = deps.binder,
  });
  // Each wrapped handler holds its own shared pointer to the pages, which keeps them alive after
  // Routes returns. The presence check runs on every request and leaves out the log, because a
  // null log is allowed.
  auto bind = [pages](Fn fn) {
    return [pages, fn](diverere::Context& c, const lib::auth::User& u) {
      if (!pages->procedures || !pages->criteria)
        return middleware::render::Error(c, base::Error(base::Code::kUnavailable, "criteria: no back end or store"));
      fn(c, u, *pages);
    };
  };
  const std::string right(kRight);
  // This helper and the next capture by reference, which is sound only because they are used
  // before Routes returns; the handlers they register capture by value through bind.
  auto page = [&](std::string pattern, Fn fn) {
    return middleware::authentication::Page(Methods::kGet, std::move(pattern), right, bind(fn));
  };
  auto json = [&](Methods m, std::string pattern, Fn fn) {
    return middleware::authentication::JSON(m, std::move(pattern), right, bind(fn));
  };
  // Add serves two rows: the plain one, and add-item, whose path also carries a CriteriaID.
  return {
      page("/criteria/procedure/:ProcedureID/", detail::Index),
      json(Methods::kForm, "/criteria/procedure/:ProcedureID/add/", detail::Add),
      json(Methods::kForm, "/criteria/procedure/:ProcedureID/edit/:CriteriaID", detail::Edit),
      json(Methods::kForm, "/criteria/procedure/:ProcedureID/add-item/:CriteriaID", detail::Add),
      json(Methods::kGet, "/criteria/procedure/:ProcedureID/delete-item/:CriteriaID", detail::Delete).OneClick(),
      page("/criteria/proposal/:ProcedureID/:ProposalID/", detail::IndexProposal),
      json(Methods::kForm, "/criteria/proposal/:ProcedureID/:ProposalID/edit/:CriteriaID", detail::EditProposal),
  };
}

}  // namespace controller::criteria
