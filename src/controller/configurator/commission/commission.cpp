/*
 * Serves the configurator's commissions and their members: lists, the properties page, member
 * dialogs and the removal of a member. Routes builds one shared Pages and binds the handlers to
 * it; the add and edit member dialogs answer in JSON, the rest with pages or redirects. Ids travel
 * in the path in scrambled form and are turned back by Pages::Id, where 0 means no usable id. A
 * post runs in a fixed order: bind a small form struct, parse, validate, copy its fields into the
 * full record and save that through the configurator client. Edits start from the loaded record,
 * so fields outside the form survive.
 */
#include "controller/configurator/commission/commission.h"
#include "controller/configurator/handlers/handlers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diverere/tools/tools.h"
#include "lib/commission/commission.h"
#include "lib/jvezede/jvezede.h"
#include "lib/vezede/validator/validator.h"
#include "middleware/authentication/authentication.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "services/configurator/client.h"
#include "services/users/client.h"

namespace controller::configurator::commission {

namespace {

namespace render = middleware::render;
using lib::commission::Commission;
using lib::commission::Member;

constexpr std::string_view kEmpty = "Поле не должно быть пустым";
constexpr std::string_view kPrepareFailed = "Ошибка подготовки формы";
constexpr std::string_view kReadFailed = "Ошибка обработки данных";
constexpr std::string_view kSaveFailed = "Ошибка сохранения данных";
constexpr std::string_view kTwice = "Этот пользователь уже участвует в данной комиссии";
// Duplicate looks for this index name in the error text. If the index is renamed, this must
// follow, or adding a member twice would show the general save error.
constexpr std::string_view kMemberIndex = "idx_com_member_user";

// What the handlers share: the service clients, the form binder and the id scrambler. It is const
// and passed by reference, so nothing about a single request may be kept here.
struct Pages {
  std::shared_ptr<const services::configurator::Client> configurator;
  std::shared_ptr<const services::users::Client> users;
  lib::vezede::Binder binder;
  lib::crypto::url::Scrambler ids;
  // The most users the dialog's list asks for; Routes replaces this default with the configured
  // limit.
  std::size_t user_options_limit = 10'000;

  // A parameter that cannot be decrypted gives 0 instead of an error. Properties relies on this:
  // its add route has no comId in the pattern, and 0 makes it start a new commission.
  std::uint64_t Id(const diverere::Context& c, std::string_view name) const {
    return ids.DecryptURLUint(c.Request.Param(name)).value_or(0);
  }
};

// The member's fields the dialogs bind; the record keeps the rest.
struct MemberForm {
  std::uint64_t UserID = 0;
  // RoleOptions supplies these positions and RoleName turns one back into a name before the record
  // is saved.
  std::string Role;  // the position of the role in the list while posted
  bool CanVote = false;
  float Votes = 0;
  bool ResolvingVote = false;
  bool Veto = false;
  bool CanBeChairman = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = MemberForm;
    // The "form" names must match the element names in MemberElements and the validator keys in
    // AddMember and EditMember.
    return record::Describe(TOLM_FIELD(UserID).With("form", "user_id"), TOLM_FIELD(Role).With("form", "role"),
                            TOLM_FIELD(CanVote).With("form", "can_vote"), TOLM_FIELD(Votes).With("form", "vote_count"),
                            TOLM_FIELD(ResolvingVote).With("form", "resolving_vote"),
                            TOLM_FIELD(Veto).With("form", "veto"),
                            TOLM_FIELD(CanBeChairman).With("form", "can_be_chairman"));
  }
};

// The properties the page can change. Properties copies them out of the commission before binding
// and back into a copy of it before saving, so a new field has to be added in both places.
struct CommissionForm {
  std::string Name;
  bool Active = false;
  std::uint64_t QuorumPercent = 0;
  bool QuorumChairman = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = CommissionForm;
    return record::Describe(TOLM_FIELD(Name).With("form", "commission_name"), TOLM_FIELD(Active).With("form", "active"),
                            TOLM_FIELD(QuorumPercent).With("form", "quorum_votes_percent"),
                            TOLM_FIELD(QuorumChairman).With("form", "quorum_chairman"));
  }
};

// The position serves as the posted value: for the roles "Chair" and "Secretary" the second option
// has the value "1". The list must therefore keep its order between showing the dialog and posting
// it, or a position would name another role.
std::vector<lib::jvezede::Options> RoleOptions(const std::vector<std::string>& roles) {
  std::vector<lib::jvezede::Options> out;
  for (std::size_t i = 0; i < roles.size(); ++i) out.push_back({.Name = roles[i], .Value = std::to_string(i)});
  return out;
}

// The posted position back to the role's name; a text that names no position stays.
std::string RoleName(const std::vector<std::string>& roles, const std::string& posted) {
  // The comparison is by text, so with two roles "1" gives the second name, while "01" and "7"
  // match nothing and are returned as they are. This lets a stored role that is no longer in the
  // list pass through an edit unchanged.
  for (std::size_t i = 0; i < roles.size(); ++i)
    if (std::to_string(i) == posted) return roles[i];
  return posted;
}

// Tells a repeated member from other save failures by the index name within the error's text, so
// the service has to pass that text on.
bool Duplicate(const base::Error& e) { return e.Text().find(kMemberIndex) != std::string::npos; }

// Builds the dialog's elements in display order. The user element comes first when asked for, and
// WithMessage depends on that to put the repeated-member message beside the user. Without
// with_user the users argument is ignored.
std::vector<lib::jvezede::Element> MemberElements(bool with_user, std::vector<lib::jvezede::Options> roles,
                                                  std::vector<lib::jvezede::Options> users) {
  std::vector<lib::jvezede::Element> out;
  if (with_user)
    out.push_back({.Label = "Пользователь", .Type = "users", .Name = "user_id", .Options = std::move(users)});
  out.push_back({.Label = "Роль в комиссии", .Type = "select", .Name = "role", .Options = std::move(roles)});
  out.push_back({.Label = "Право голоса", .Type = "checkbox", .Name = "can_vote"});
  out.push_back({.Label = "Количество голосов", .Type = "text", .Name = "vote_count"});
  out.push_back({.Label = "Право решающего голоса", .Type = "checkbox", .Name = "resolving_vote"});
  out.push_back({.Label = "Право вето", .Type = "checkbox", .Name = "veto"});
  return out;
}

// The form again with a message on its first element.
lib::jvezede::Form WithMessage(lib::jvezede::JVezede& f, std::string_view message) {
  auto form = f.Form();
  // A form without elements has nowhere to show the message and is returned unchanged.
  if (!form.Elements.empty()) form.Elements.front().Error = std::string(message);
  return form;
}

void ListCommissions(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  auto items = p.configurator->ListCommissions(user, true);
  if (!items) return render::Error(c, items.error());
  render::HTML(c, "configurator/commission/index.html", {{"items", tmpl::Value::From(std::move(*items))}});
}

void Properties(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The starting point for a new commission; a loaded one replaces it whole.
  Commission commission{.Name = "Новая комиссия"};
  if (const std::uint64_t id = p.Id(c, "comId"); id != 0) {
    auto read = p.configurator->GetCommission(user, id);
    if (read) {
      // Only a commission that is not found falls back to the new one. Another failure ends the
      // request, so an outage is not shown as an empty form.
      commission = std::move(*read);
    } else if (!read.error().Is(base::Code::kNotFound)) {
      return render::Error(c, read.error());
    }
  }
  CommissionForm form{.Name = commission.Name,
                      .Active = commission.Active,
                      .QuorumPercent = commission.QuorumPercent,
                      .QuorumChairman = commission.QuorumChairman};
  // Bound to form: the page shows its values, and ParseForm writes the posted ones into it, so
  // form must outlive f.
  auto f = lib::vezede::New(form, p.binder, user.SessionID, "form");
  // The keys are the "form" names from CommissionForm. The name must be filled and within 500
  // characters; the percentage goes through PercentValidator.
  f.SetValidators({{"commission_name",
                    {lib::vezede::NotEmpty(std::string(kEmpty)),
                     std::make_shared<const lib::vezede::validator::LenMinMax>("Не более 500 знаков", 0, 500)}},
                   {"quorum_votes_percent", {std::make_shared<const PercentValidator>()}}});
  if (c.Request.IsPost()) {
    if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed) return render::Error(c, parsed.error());
    if (f.IsValid()) {
      // Starts from the loaded commission so that its id and the properties the form does not
      // carry reach the save unchanged. The original stays as it was.
      Commission saved = commission;
      saved.Name = form.Name;
      saved.Active = form.Active;
      saved.QuorumPercent = form.QuorumPercent;
      saved.QuorumChairman = form.QuorumChairman;
      auto id = p.configurator->SaveCommission(user, saved);
      if (!id) return render::Error(c, id.error());
      // The id comes from the save's answer, as a new commission has none before it. It is
      // scrambled again because the edit route expects that form.
      return diverere::tools::Redirect(c, "/configurator/commission/edit/" + p.ids.EncryptURLUint(*id) + "/", 302);
    }
  }
  // Also reached after a failed check: the fields then hold the posted values and messages, while
  // commission still has the stored ones.
  render::HTML(c, "configurator/commission/edit.html",
               {{"commission", tmpl::Value::From(std::move(commission))}, {"fields", tmpl::Value::Ref(f.Fields())}});
}

void ListMembers(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t id = p.Id(c, "comId");
  // The commission is read first, so a missing one ends the request with its own error before the
  // members are asked for.
  auto commission = p.configurator->GetCommission(user, id);
  if (!commission) return render::Error(c, commission.error());
  auto members = p.configurator->ListCommissionMembers(user, id);
  if (!members) return render::Error(c, members.error());
  render::HTML(c, "configurator/commission/members.html",
               {{"members", tmpl::Value::From(std::move(*members))},
                {"comId", tmpl::Value(static_cast<std::int64_t>(id))},
                {"commission", tmpl::Value::From(std::move(*commission))}});
}

// Removes a member of the path's commission only.
void DeleteMember(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  const std::uint64_t commission = p.Id(c, "comId");
  auto member = p.configurator->GetCommissionMember(user, p.Id(c, "memId"));
  if (!member) return render::Error(c, member.error());
  // The member is looked up by its own id alone, so the commission in the path has to be compared
  // here. A mismatch answers as if the member did not exist.
  if (member->CommissionID != commission) return render::Error(c, base::Error(base::Code::kNotFound, "NOT_FOUND"));
  if (auto deleted = p.configurator->DeleteCommissionMember(user, member->ID); !deleted)
    return render::Error(c, deleted.error());
  // The path's parameter is reused as it came, still scrambled, so it needs no new encryption.
  diverere::tools::Redirect(c, "/configurator/commission/members/" + c.Request.Param("comId") + "/", 302);
}

// The organisation's users as the user element's choices.
std::vector<lib::jvezede::Options> UserOptions(const lib::auth::User& user, const Pages& p) {
  std::vector<lib::jvezede::Options> out;
  if (!p.users) return out;
  auto users = p.users->GetElementOptions(user.OrganizationID, p.user_options_limit, true);
  if (!users) {
    // A failed user list is logged and leaves the choices empty; the dialog still opens.
    logger::Print("commission member form: users: " + users.error().Text());
    return out;
  }
  for (const auto& u : *users) {
    // Joins last, first and middle name with single blanks and skips empty parts: "Last", "" and
    // "Middle" give "Last Middle". A user without any name is listed by the id number.
    std::string name = u.UserLastname;
    for (const std::string* part : {&u.UserFirstname, &u.UserMiddlename})
      if (!part->empty()) name += (name.empty() ? "" : " ") + *part;
    out.push_back({.Name = name.empty() ? std::to_string(u.UserID) : name, .Value = u.UserID});
  }
  return out;
}

void AddMember(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  Member member{.CommissionID = p.Id(c, "comId")};
  MemberForm form;
  // Created before the roles are loaded because a failure there is already answered through
  // f.Error.
  auto f = lib::jvezede::New(form, p.binder, user.SessionID, "form");
  auto roles = p.configurator->ListMemberRoles(user);
  if (!roles) return render::JSON(c, f.Error(std::string(kPrepareFailed), roles.error()));
  f.SetValidators({{"user_id", {lib::vezede::NotEmpty(std::string(kEmpty))}},
                   {"role", {lib::vezede::NotEmpty(std::string(kEmpty))}},
                   {"vote_count", {std::make_shared<const VoteCountValidator>()}}});
  // The elements are mapped on a post too, since a failed check or save sends the same form back
  // with its lists.
  f.Map("Добавить пользователя в комиссию", "Добавить",
        MemberElements(true, RoleOptions(*roles), UserOptions(user, p)));
  if (!c.Request.IsPost()) return render::JSON(c, f.Form());
  if (auto parsed = f.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(c, f.Error(std::string(kReadFailed), parsed.error()));
  if (!f.IsValid()) return render::JSON(c, f.Form());
  // No user, or a user of another organisation, is nobody to add.
  auto found = p.users->GetUsersById({form.UserID});
  // A failed lookup is reported with its own error, apart from the not-found answer for a user who
  // may not be added.
  if (!found) return render::JSON(c, f.Error(std::string(kSaveFailed), found.error()));
  if (found->empty() || found->front().UserID != form.UserID || found->front().OrganizationID != user.OrganizationID)
    return render::JSON(c, f.Error(std::string(kSaveFailed), base::Error(base::Code::kNotFound, "NOT_FOUND")));
  const auto& u = found->front();
  member.UserID = u.UserID;
  // The member keeps a copy of the user's details as they are now, next to the id.
  member.User = {.UserID = u.UserID,
                 .OrganizationID = u.OrganizationID,
                 .SubdivisionID = u.SubdivisionID,
                 .SubdivisionName = u.SubdivisionName,
                 .SubdivisionFullName = u.SubdivisionFullName,
                 .Login = u.Login,
                 .Email = u.Email,
                 .UserFirstname = u.UserFirstname,
                 .UserLastname = u.UserLastname,
                 .UserMiddlename = u.UserMiddlename,
                 .UserJobTitle = u.UserJobTitle,
                 .UserPhone = u.UserPhone,
                 .IsShef = u.IsShef};
  // Serialises the copy above, so it must come after member.User is filled.
  member.UserMeta = record::MarshalString(member.User);
  // The form holds a position in the list; the record stores the role's name.
  member.Role = RoleName(*roles, form.Role);
  member.CanVote = form.CanVote;
  member.Votes = form.Votes;
  member.ResolvingVote = form.ResolvingVote;
  member.Veto = form.Veto;
  if (auto saved = p.configurator->AddCommissionMember(user, member); !saved) {
    logger::Print("commission member: " + saved.error().Text());
    // A repeated user is something the person can correct, so it returns as a message on the user
    // element instead of a general error.
    if (Duplicate(saved.error())) return render::JSON(c, WithMessage(f, kTwice));
    return render::JSON(c, f.Error(std::string(kSaveFailed), saved.error()));
  }
  render::JSON(c, lib::jvezede::Redirect(""));
}

void EditMember(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  // The result is checked only after f exists, because the error reply is built by the form.
  auto member = p.configurator->GetCommissionMember(user, p.Id(c, "memId"));
  MemberForm form;
  auto f = lib::jvezede::New(form, p.binder, user.SessionID, "form");
  if (!member) {
    logger::Print("commission member: " + member.error().Text());
    return render::JSON(c, f.Error(std::string(kPrepareFailed), member.error()));
  }
  // Only a member of the path's commission is changed there.
  if (member->CommissionID != p.Id(c, "comId"))
    return render::JSON(c, f.Error(std::string(kPrepareFailed), base::Error(base::Code::kNotFound, "NOT_FOUND")));
  auto roles = p.configurator->ListMemberRoles(user);
  if (!roles) return render::JSON(c, f.Error(std::string(kPrepareFailed), roles.error()));
  // The select works with positions, so the stored name is replaced by its position when the list
  // has it. A name no longer listed stays as text, and RoleName returns it unchanged if it is
  // posted back.
  form.Role = member->Role;
  for (std::size_t i = 0; i < roles->size(); ++i)
    if ((*roles)[i] == member->Role) form.Role = std::to_string(i);
  form.CanVote = member->CanVote;
  form.Votes = member->Votes;
  form.ResolvingVote = member->ResolvingVote;
  form.Veto = member->Veto;
  form.CanBeChairman = member->CanBeChairman;
  // Rebound over the loaded values, which the form shows.
  auto g = lib::jvezede::New(form, p.binder, user.SessionID, "form");
  // The dialog has no user element, so user_id is taken out of the form; the member's user cannot
  // be changed here.
  g.ExcludeNames({"user_id"});
  g.SetValidators({{"role", {lib::vezede::NotEmpty(std::string(kEmpty))}},
                   {"vote_count", {std::make_shared<const VoteCountValidator>()}}});
  g.Map("Редактировать", "Сохранить", MemberElements(false, RoleOptions(*roles), {}));
  if (!c.Request.IsPost()) return render::JSON(c, g.Form());
  if (auto parsed = g.ParseForm(c.Request.HTTP); !parsed)
    return render::JSON(c, g.Error(std::string(kReadFailed), parsed.error()));
  if (!g.IsValid()) return render::JSON(c, g.Form());
  // Writes into the loaded member, which keeps its id, commission and user details for the save.
  member->Role = RoleName(*roles, form.Role);
  member->CanVote = form.CanVote;
  member->Votes = form.Votes;
  member->ResolvingVote = form.ResolvingVote;
  member->Veto = form.Veto;
  member->CanBeChairman = form.CanBeChairman;
  // The same client call as for adding; here the record is the loaded one, with its existing id.
  if (auto saved = p.configurator->AddCommissionMember(user, *member); !saved) {
    logger::Print("commission member: " + saved.error().Text());
    if (Duplicate(saved.error())) return render::JSON(c, WithMessage(g, kTwice));
    return render::JSON(c, g.Error(std::string(kSaveFailed), saved.error()));
  }
  render::JSON(c, lib::jvezede::Redirect(""));
}

}  // namespace

// Accepts a whole number from 1 to 100 and nothing else. The parse must use up the entire text, so
// "50%" and "50.5" fail, as do an empty text, a minus sign, "0" and "101".
bool PercentValidator::IsValid(const lib::vezede::Field& f) const {
  const std::string text = f.Value.Text();
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && v >= 1 && v <= 100;
}

// Accepts a finite number above zero, fractions included: "2.5" passes. "2,5" fails because
// parsing stops at the comma, and "0" and an empty text fail too. The finite check is needed since
// from_chars also reads "inf" and "nan".
bool VoteCountValidator::IsValid(const lib::vezede::Field& f) const {
  const std::string text = f.Value.Text();
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(v) && v > 0;
}

std::vector<diverere::Route> Routes(const middleware::deps::Deps& deps) {
  using diverere::Methods;
  using Fn = void (*)(diverere::Context&, const lib::auth::User&, const Pages&);
  // Held by shared pointer because the bound handlers outlive this function.
  auto pages = std::make_shared<const Pages>(Pages{.configurator = deps.clients.configurator,
                                                   .users = deps.clients.users,
                                                   .binder = deps.binder,
                                                   .ids = deps.ids,
                                                   .user_options_limit = deps.settings.user_options_limit});
  auto bind = handlers::Bind(pages);
  // The two helpers differ only in the authentication wrapper, for pages or for JSON replies; both
  // ask for the same right. They capture by reference and are used only while the list below is
  // built.
  auto page = [&](Methods m, std::string pattern, Fn fn) {
    return middleware::authentication::Page(m, std::move(pattern), std::string(kRight), bind(fn));
  };
  auto json = [&](Methods m, std::string pattern, Fn fn) {
    return middleware::authentication::JSON(m, std::move(pattern), std::string(kRight), bind(fn));
  };
  // Adding and editing a commission share Properties, which tells them apart by comId. The member
  // routes carry the commission as well as the member, which lets the handlers check that the two
  // belong together.
  return {
      page(Methods::kGet, "/configurator/commission/", ListCommissions),
      page(Methods::kForm, "/configurator/commission/edit/:comId/", Properties),
      page(Methods::kForm, "/configurator/commission/add/", Properties),
      page(Methods::kGet, "/configurator/commission/members/:comId/", ListMembers),
      json(Methods::kForm, "/configurator/commission/member/add/:comId/", AddMember),
      json(Methods::kForm, "/configurator/commission/member/edit/:comId/:memId/", EditMember),
      page(Methods::kForm, "/configurator/commission/member/delete/:comId/:memId/", DeleteMember).OneClick(),
  };
}

}  // namespace controller::configurator::commission
