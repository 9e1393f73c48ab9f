// The add page: a contract or supplementary agreement of a type the organisation keeps,
// standalone or from a procedure's lot with one of its approved proposals.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/contracts/pages.h"
#include "diverere/tools/tools.h"
#include "lib/procedure/meta/form/validator/validator.h"
#include "middleware/render/render.h"
#include "platform/logger/log.h"

namespace controller::contracts::detail {

namespace {

namespace form = lib::procedure::meta::form;
namespace render = middleware::render;

// Builds the contract creation form and, on a valid post, stores the contract, imports a work
// group from the procedure if there is one, and redirects to the edit page. Add first reads the
// contract types and, when the path names a lot, its proposals; Source carries what was read
// through to the save. The option lists serve twice: they fill the form and they are the set a
// posted id must belong to. PostedID and PathTail turn posted text into ids before anything is
// looked up. A mistake in the form redraws it, while a failed read or a refused right ends the
// request with an error answer.
constexpr std::string_view kProposalField = "proposal";
constexpr std::string_view kTypeField = "contract_type";
constexpr std::string_view kNumberField = "contract_number";
constexpr std::string_view kSubjectField = "contract_object";
constexpr std::string_view kParentField = "parent";
constexpr std::string_view kPage = "procedure/contract/index.html";
constexpr std::string_view kCreateRight = "procedure_contracts_create";
constexpr std::string_view kApproved = "state_proposal_approved";
// Key of the form value that ProposalLabel prints after the № sign; it must match the key stored
// in the proposal's form exactly.
constexpr std::string_view kProposalNumber = "q52TCw6yP1E5k5sZyVX7";
constexpr std::string_view kParentMissing = "Основной договор не найден";

// Option label to id; a label two choices share gets its id, so each stays choosable.
using Offered = std::map<std::string, std::uint64_t>;

// Works in two passes, because a label is known to be shared only after all choices are counted.
// For ("Supply", 3), ("Supply", 8), ("Works", 5) the result is "Supply (3)", "Supply (8)" and
// "Works". The same label and id given twice collapse into one entry.
Offered Unique(const std::vector<std::pair<std::string, std::uint64_t>>& choices) {
  std::map<std::string, int> seen;
  for (const auto& [label, id] : choices) ++seen[label];
  Offered out;
  for (const auto& [label, id] : choices)
    out.insert_or_assign(seen[label] > 1 ? fmt::format("{} ({})", label, id) : label, id);
  return out;
}

// The map is keyed by label, so an id is found by scanning the values. An empty map contains no
// id, which makes every posted choice fail the check.
bool Has(const Offered& offered, std::uint64_t id) {
  return std::ranges::any_of(offered, [id](const auto& o) { return o.second == id; });
}

// Value starts at "0" as the nothing-chosen state, and the message is what the emptiness validator
// reports. The options are passed as a ready map, so the select shows exactly the labels and ids
// that Has later checks.
form::ElementRef Choice(std::string_view name, std::string_view label, const Offered& options, std::string message) {
  form::E e{.Name = std::string(name), .Label = std::string(label), .Value = "0", .Order = 0};
  e.OptionsLoader = 1;  // the static list: option label to id
  e.OptionsLoaderContext = options;
  return form::Select(e, {form::validator::NewEmpty(std::move(message))});
}

// "№ number participant, Место: rank"; an absent value or label prints empty.
std::string ProposalLabel(const lib::procedure::Proposal& proposal) {
  const auto& values = proposal.Values.Form;
  std::string participant;
  // The participant's name is taken from the value's Label, not its Value. With number 12, rank 1
  // and no such entry the text is "№ 12 , Место: 1".
  if (const auto it = values.find("counteragent"); it != values.end())
    participant = lib::contract::PlainText(it->second.Label);
  return fmt::format("№ {} {}, Место: {}", lib::contract::PlainText(values.ValueOf(kProposalNumber)), participant,
                     proposal.Rank);
}

// A decimal unsigned id, as posted.
base::Result<std::uint64_t> PostedID(std::string_view text) {
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be consumed: "42" gives 42, while "42x", "-1", " 42" and a number above
  // the 64-bit range fail. "0" is accepted here, so callers that need a real id must reject it
  // themselves. The error quotes at most 32 characters of the input, which keeps a long post out
  // of the message.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return base::Fail(base::Code::kInvalid, "not a decimal id: " + std::string(text.substr(0, 32)));
  return id;
}

// The id a posted main-contract path ends with: "0" and one or more ".id"; none otherwise.
std::optional<std::uint64_t> PathTail(std::string_view path) {
  // For "0.12.57" the loop starts from ".12.57", reads 12, then 57, and returns 57. A bare "0" has
  // no tail, and "0.12." fails because its last segment is empty.
  if (!path.starts_with("0.")) return std::nullopt;
  std::string_view rest = path.substr(1);
  std::uint64_t last = 0;
  while (!rest.empty()) {
    if (rest.front() != '.') return std::nullopt;
    rest.remove_prefix(1);
    // find gives npos for the last segment; clamping it to the size keeps remove_prefix below in
    // range and lets the loop end.
    const std::size_t dot = std::min(rest.find('.'), rest.size());
    auto id = PostedID(rest.substr(0, dot));
    if (!id || *id == 0) return std::nullopt;
    last = *id;
    rest.remove_prefix(dot);
  }
  return last;
}

void Show(diverere::Context& c, form::Form& f) {
  render::HTML(c, kPage, {{"form", tmpl::Value::From(f.GroupContext())}});
}

// The procedure and lot of the path, read and checked.
struct Source {
  std::optional<lib::procedure::ApprovalEntity> procedure;
  std::uint64_t procedure_id = 0;
  std::optional<lib::procedure::Lot> lot;
  Offered proposals;
  bool has_proposals = false;
};

}  // namespace

void Add(diverere::Context& c, const lib::auth::User& user, const Pages& p) {
  if (!p.configurator)
    return render::Error(c, base::Error(base::Code::kUnavailable, "contract pages: no configurator client"));
  // Zero stands for an id that the path does not give in usable form; the branches below treat it
  // as no procedure or no lot.
  const std::uint64_t procedure_id = p.ID(c, "procedureId");
  const std::uint64_t lot_id = p.ID(c, "lotId");
  auto types = p.configurator->ListContractTemplates(user.OrganizationID);
  if (!types) return render::Error(c, types.error());
  std::vector<std::pair<std::string, std::uint64_t>> type_choices;
  for (const auto& t : *types) type_choices.emplace_back(t.Name, t.Id);
  const Offered type_options = Unique(type_choices);

  Source source;
  if (procedure_id != 0) {
    if (!p.procedures)
      return render::Error(c, base::Error(base::Code::kUnavailable, "contract pages: no procedure client"));
    auto procedure = p.procedures->GetObject(procedure_id, user.UserID);
    if (!procedure) return render::Error(c, procedure.error());
    source.procedure = std::move(*procedure);
    source.procedure_id = procedure_id;
    if (lot_id != 0) {
      auto lot = p.procedures->GetLot(c.Request.Param("lotId"), c.Request.Param("procedureId"), user.UserID);
      if (!lot) return render::Error(c, lot.error());
      // With a lot in the path the create right is asked of the lot; the procedure's own right is
      // asked only in the branch without one.
      if (!lot->HasAccess(kCreateRight)) return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
      auto proposals =
          p.procedures->GetLotProposals(c.Request.Param("lotId"), c.Request.Param("procedureId"), user.UserID);
      if (!proposals) return render::Error(c, proposals.error());
      // Counts every proposal of the lot, not just approved ones. A lot with two unapproved
      // proposals therefore still gets the proposal field, with no options in it.
      source.has_proposals = !proposals->empty();
      std::vector<std::pair<std::string, std::uint64_t>> approved;
      for (const auto& proposal : *proposals)
        if (proposal.Values.State == kApproved) approved.emplace_back(ProposalLabel(proposal), proposal.ID);
      source.proposals = Unique(approved);
      source.lot = std::move(*lot);
    } else if (!source.procedure->HasAccess(kCreateRight)) {
      // A lot segment that does not unscramble: a standalone contract, its team still from the
      // procedure, so the procedure's own right is asked.
      return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
    }
  }

  auto f = form::New("Создание договора", user.SessionID, p.loader_hooks);
  if (source.has_proposals)
    f.Fields({Choice(kProposalField, "Заявка участника", source.proposals, "Необходимо выбрать заявку участника")});
  std::string subject;
  // The subject is prefilled from the procedure only when a lot was read; otherwise the user
  // starts with an empty text.
  if (source.lot) subject = lib::contract::PlainText(source.procedure->Meta_info.ValueOf("tender_object"));
  form::E number{.Name = std::string(kNumberField), .Label = "Номер договора/ДС", .Value = "", .Order = 1};
  form::E object{.Name = std::string(kSubjectField), .Label = "Предмет договора/ДС", .Value = subject, .Order = 2};
  form::E parent{.Name = std::string(kParentField),
                 .Label = "К основному договору/ДС",
                 .Placeholder = "/contract/listjson/",
                 .Description = "Для дополнительного соглашения указывается номер основного договора",
                 .Value = "",
                 .Order = 3};
  f.Fields({
      Choice(kTypeField, "Шаблон договора/ДС", type_options, "Необходимо указать шаблон договора"),
      form::Text(number, {form::validator::NewEmpty("Необходимо указать номер договора")}),
      form::Textarea(object),
      form::SelectSearch(parent),
  });
  // Everything above runs for both display and post, so a post is checked against choices and
  // rights read during the same request, not those of the earlier display.
  if (!c.Request.IsPost()) return Show(c, f);

  (void)f.ParseForm(c.Request.HTTP);  // an unreadable post leaves the fields empty and fails below
  if (!f.IsValid()) return Show(c, f);

  // Only choices the form offered: a crafted post reaches no other type or proposal.
  auto type_id = PostedID(f.GetValue(kTypeField));
  if (!type_id) return render::Error(c, type_id.error());
  if (!Has(type_options, *type_id)) return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
  std::optional<lib::procedure::Proposal> proposal;
  if (source.has_proposals && !f.GetValue(kProposalField).empty()) {
    auto proposal_id = PostedID(f.GetValue(kProposalField));
    if (!proposal_id) return render::Error(c, proposal_id.error());
    if (!Has(source.proposals, *proposal_id)) return render::Error(c, base::Error(base::Code::kForbidden, "FORBIDDEN"));
    // The result has two layers: the outer one fails when the read itself fails, the inner one is
    // empty when there is no such proposal. Both must be checked before the double dereference.
    auto read = p.procedures->GetProcedureProposal(procedure_id, *proposal_id, user.UserID);
    if (!read) return render::Error(c, read.error());
    if (!*read) return render::Error(c, base::Error(base::Code::kNotFound, std::string(base::kNotFound)));
    proposal = std::move(**read);
  }

  // The main contract: a live one of the organisation, the path built from it; "0" names none.
  std::string parents = "0";
  if (const std::string posted = f.GetValue(kParentField); !posted.empty() && posted != "0") {
    const auto tail = PathTail(posted);
    std::optional<lib::contract::Contract> main;
    if (tail) {
      // A failed read, a deleted contract and a malformed path all leave main empty, so the user
      // gets the same field error for each.
      auto read = p.contracts->GetContract(*tail, user);
      if (read && !read->Deleted) main = std::move(*read);
    }
    // The tail alone is not enough. If contract 57 has Parents "0.12", only "0.12.57" is accepted;
    // "0.57" ends with the same id but is rejected, so the new contract is not filed under a wrong
    // chain.
    const std::string path = main ? fmt::format("{}.{}", main->Parents, main->ContractId) : std::string();
    if (!main || path != posted) {
      if (auto e = f.Element(kParentField)) (*e)->Error = std::string(kParentMissing);
      return Show(c, f);
    }
    parents = path;
  }

  // The full template is read only after the posted id has been found among the offered types; the
  // list read earlier supplied just names and ids.
  auto type = p.configurator->ContractTemplate(user, *type_id);
  if (!type) return render::Error(c, type.error());
  // Without a lot the contract is stored with a null procedure, even when the path named one; that
  // procedure still serves as the source of the team below. These pointers refer to locals that
  // outlive the call.
  const lib::procedure::ApprovalEntity* procedure = source.lot ? &*source.procedure : nullptr;
  auto added =
      p.contracts->AddContract(user, parents, f.GetValue(kNumberField), f.GetValue(kSubjectField), *type, procedure,
                               proposal ? &*proposal : nullptr, source.lot ? &*source.lot : nullptr);
  if (!added) return render::Error(c, added.error());

  // The team comes only from a procedure the user was found to create contracts on.
  if (source.procedure) {
    services::configurator::UpdateProcedureWorkGroupByGpzParams team{.Source = "procedure",
                                                                     .Target = std::string(kObject),
                                                                     .SourceIDs = {source.procedure_id},
                                                                     .TargetID = *added,
                                                                     .TemplateID = type->TemplateID,
                                                                     .User = user};
    auto appended = p.work_groups.AppendByRefs
                        ? p.work_groups.AppendByRefs(team)
                        : base::Result<>(base::Fail(base::Code::kUnavailable, "work groups are not served"));
    // The contract already exists here, so a failed team import is logged and the redirect still
    // happens. An error answer would invite a second submission and a duplicate contract.
    if (!appended) logger::Print(fmt::format("Failed to import workgroup data: {}", appended.error().Text()));
  }
  diverere::tools::Redirect(c, fmt::format("/contract/edit/{}/", p.ids.EncryptURLUint(*added)), 302);
}

}  // namespace controller::contracts::detail
