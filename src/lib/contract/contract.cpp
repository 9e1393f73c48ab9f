/*
 * Builds contracts from templates, moves their metadata between stored JSON text and memory, and
 * lists which form values changed between two versions. A new contract is filled in layers, where
 * a later source overwrites an earlier one. MetaInfo is the working copy: Unmarshal fills it from
 * RawMeta and the rights text, and Marshal writes it back to RawMeta. The rest reads fulfilment
 * columns and prepares the contract tree for display.
 */
#include "lib/contract/contract.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <memory>
#include <set>
#include <utility>

#include "lib/procedure/meta/element/element.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::contract {

namespace {

namespace element = lib::procedure::meta::element;
using lib::procedure::EntityValues;
using lib::procedure::MetaValue;

// A label counts when it says something: an empty text or list is no label, so the value
// itself is shown instead.
bool HasLabel(const nlohmann::json& label) {
  if (label.is_null()) return false;
  if (label.is_string()) return !label.get_ref<const std::string&>().empty();
  if (label.is_array()) return !label.empty();
  // Numbers, booleans and objects count as labels whatever they hold, even 0 or false.
  return true;
}

// DD.MM.YYYY HH:MM:SS in the process's zone.
std::string LocalSecond(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  // localtime_r fills this local struct, whereas localtime would share one static buffer between
  // threads. Its months count from 0 and its years from 1900, hence the additions below.
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:02}.{:02}.{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Only null means no value. An empty string is a value, so a template default of "" is still
// applied.
bool HasValue(const MetaValue& v) { return !v.Value.is_null(); }

// The form decides what is copied: values without a field in it are dropped. A value found in the
// source replaces the one already there, and a missing one leaves it alone.
void CopyFormFields(const DFS& form, const EntityValues& from, EntityValues& to) {
  for (const auto& [alias, field] : form)
    if (const auto it = from.find(alias); it != from.end()) to[alias] = it->second;
}

}  // namespace

// Strings lose their JSON quotes and null becomes empty text, also inside arrays, whose items are
// joined by spaces: [1, "a", null] gives "[1 a ]". Objects stay JSON text.
std::string PlainText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "";
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      // The shortest digits that read back as the same double, never with an exponent.
      char buf[400];
      // Fixed notation can be long: 5e-324 takes 326 characters, which the buffer holds. 1e21
      // comes out as a 1 followed by 21 zeros.
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::fixed);
      if (ec != std::errc()) return v.dump();
      return std::string(buf, end);
    }
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ' ';
        out += PlainText(v[i]);
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

base::Result<> Contract::Unmarshal() {
  Actions.clear();
  // Starts from fresh metadata, so nothing from an earlier load survives where the text has no
  // entry for it.
  MetaInfo = ContractMeta{.Rights = std::vector<std::string>{}};
  if (auto read = record::Unmarshal(RawMeta, MetaInfo); !read) return read;
  std::vector<std::string> rights;
  // A contract made in memory has no rights text yet: it grants nothing.
  if (auto read = record::Unmarshal(Rights.empty() ? std::string_view("[]") : std::string_view(Rights), rights); !read)
    return read;
  // Set after the metadata is decoded, so the rights text decides, whatever the decoding left
  // here.
  MetaInfo.Rights = std::move(rights);
  if (MetaInfo.ActionsType.empty()) MetaInfo.ActionsType = std::string(kDefaultActions);
  // Runs last, once the rights and the actions type are in place.
  CurrentActions();
  return {};
}

// Changes to MetaInfo reach RawMeta only through this call, and a failed encoding keeps the old
// text. The separate rights text is not rewritten.
base::Result<> Contract::Marshal() {
  auto text = record::Marshal(MetaInfo);
  if (!text) return std::unexpected(text.error());
  RawMeta = std::move(*text);
  return {};
}

// A contract without a rights list grants nothing, the same as one with an empty list.
bool Contract::HasAccess(std::string_view right) const {
  return MetaInfo.Rights && std::ranges::find(*MetaInfo.Rights, right) != MetaInfo.Rights->end();
}

std::vector<DiffRow> Contract::MetaDiff(const EntityValues& previous) const {
  return MetaDiffAny(previous, MetaInfo.FormValues, MetaInfo.Form);
}

// Walks the form, not the values, so a value without a form field yields no row. Fields that are
// hidden or inactive in the contract's current state are left out even when their values differ.
std::vector<DiffRow> Contract::MetaDiffAny(const EntityValues& previous, const EntityValues& current,
                                           const DFS& form) const {
  std::vector<DiffRow> rows;
  const std::string state = StateAlias();
  for (const auto& [alias, field] : form) {
    if (!field.Element || !field.Visible(state) || !field.Active(state)) continue;
    // A copy, because Value is overwritten below to format each side while the form itself must
    // stay unchanged.
    element::Element e = *field.Element;
    const auto now_it = current.find(e.Name);
    const MetaValue now = now_it != current.end() ? now_it->second : MetaValue{};
    const auto before_it = previous.find(e.Name);
    // A field with no earlier value is compared as an empty string, and its earlier text in the
    // row stays empty.
    const MetaValue before = before_it != previous.end() ? before_it->second : MetaValue{.Value = "", .Label = ""};
    if (e.Eq(now.Value, before.Value)) continue;
    std::string now_text;
    if (HasLabel(now.Label)) {
      now_text = PlainText(now.Label);
    } else {
      // Formatting works on the element's own Value, so the value to show is put there first. A
      // value 5 labelled "Five" skips this and shows as "Five"; with an empty label, "5" is
      // formatted.
      e.Value = {PlainText(now.Value)};
      now_text = e.Formatting();
    }
    std::string before_text;
    if (HasLabel(before.Label)) {
      before_text = PlainText(before.Label);
    } else if (const std::string plain = PlainText(before.Value); !plain.empty()) {
      // Replaces what Value holds from the form or from the current side, which would otherwise be
      // shown as the earlier value.
      e.Value = {plain};
      before_text = e.Formatting();
    }
    rows.push_back({.Label = e.Label, .CurrentValue = std::move(now_text), .LastValue = std::move(before_text)});
  }
  return rows;
}

// Sources apply in this order: fixed values, template defaults, procedure, lot, proposal, creation
// date. If a form field has default 10, procedure value 20 and lot value 30, the contract gets 30
// unless the proposal has its own. Only MetaInfo is filled, so Marshal must run before RawMeta is
// used.
Contract CreateContract(const Template& type, const lib::auth::User& user, std::string_view parents,
                        std::string_view number, std::string_view subject,
                        const lib::procedure::ApprovalEntity* procedure, const lib::procedure::Proposal* proposal,
                        const lib::procedure::Lot* lot, std::chrono::system_clock::time_point now) {
  Contract c;
  c.TemplateId = type.TemplateID;
  c.OrganizationId = user.OrganizationID;
  c.Parents = std::string(parents);
  c.UserId = user.UserID;
  c.SubdivisionId = user.SubdivisionID;

  ContractMeta& m = c.MetaInfo;
  const TemplateMeta& t = type.MetaInfo;
  m.Form = t.Form.value_or(DFS{});
  // The rights stay unset when the template lists none for the initial state, and HasAccess then
  // refuses everything.
  m.Rights.reset();
  if (t.Rights)
    if (const auto it = t.Rights->find(std::string(kStateInitial)); it != t.Rights->end()) m.Rights = it->second;
  m.TypeName = type.Name;
  m.Creator = user;
  m.SubdivisionName = user.SubdivisionName;
  m.FormValues["contract_object"] = {.Value = std::string(subject), .Label = ""};
  m.FormValues["contract_number"] = {.Value = std::string(number), .Label = ""};
  m.CurrentState = ContractStates().at(std::string(kStateInitial));
  m.ActionsType = t.ActionsType;
  m.ShipmentsForm = t.ShipmentsForm.value_or(DFS{});
  m.PaymentsForm = t.PaymentsForm.value_or(DFS{});
  m.ClDocsForm = t.ClDocsForm.value_or(DFS{});

  for (const auto& [alias, field] : m.Form) {
    // The number passed in must survive a template default, and the creation date is set at the
    // end in any case.
    if (alias == "contract_number" || alias == "date_procedure_create") continue;
    if (field.DefaultValue && HasValue(*field.DefaultValue)) m.FormValues[alias] = *field.DefaultValue;
  }

  // Lot and proposal count only together with a procedure; without one they are ignored.
  if (procedure != nullptr) {
    CopyFormFields(m.Form, procedure->Meta_info, m.FormValues);
    m.ProcedureId = procedure->ProcId;
    m.ProcedureNumber = procedure->ProcNumber;
    if (lot != nullptr) {
      m.LotId = lot->ID;
      CopyFormFields(m.Form, lot->Values, m.FormValues);
      // The lot's counteragent is stored under another key, even when the form has no such field.
      // The proposal is copied afterwards and can still replace it.
      if (const auto it = lot->Values.find(kLotCounteragent); it != lot->Values.end())
        m.FormValues["counteragent"] = it->second;
    }
    if (proposal != nullptr) {
      m.ProposalId = proposal->ID;
      CopyFormFields(m.Form, proposal->Values.Form, m.FormValues);
    }
  }

  // Written last so that no default or copied value can stand in for the actual creation time.
  m.FormValues["date_procedure_create"] = {.Value = LocalSecond(now), .Label = ""};
  return c;
}

base::Result<> FFMeta::Scan(std::optional<std::string_view> column) {
  if (!column) return base::Fail(base::Code::kInternal, "Incompatible type for FFMeta");
  return record::Unmarshal(*column, *this);
}

void JsonEncode(json::Writer& w, const LinkedFulfilments& v) {
  // The cast selects the encoding of the plain vector rather than that of LinkedFulfilments.
  record::Encode(w, static_cast<const std::vector<LinkedFulfilment>&>(v));
}

base::Result<> JsonDecode(const nlohmann::json& j, LinkedFulfilments& v) {
  return record::Decode(j, static_cast<std::vector<LinkedFulfilment>&>(v));
}

base::Result<> LinkedFulfilments::Scan(std::optional<std::string_view> column) {
  if (!column) return base::Fail(base::Code::kInternal, "Incompatible type for LinkedFulfilment");
  return record::Unmarshal(*column, static_cast<std::vector<LinkedFulfilment>&>(*this));
}

// Needs two passes: a child may come before or after its parent, so the set of parents must be
// complete before Open is decided. With node 1 under 0 and node 2 under 1, the set is {0, 1}, so
// node 1 opens and node 2 does not.
void TreeSorter::SortAndPopulate(const lib::crypto::url::Scrambler& ids) {
  std::set<std::uint64_t> parents;
  for (ContractsTree& node : T) {
    node.CryptId = ids.EncryptURLUint(node.Id);
    node.Open = false;
    parents.insert(node.Parent);
    // The link uses the encrypted id, so CryptId has to be set first.
    node.A = {{"href", fmt::format("/contract/view/{}", node.CryptId)}, {"redirect", true}};
  }
  for (ContractsTree& node : T) node.Open = parents.contains(node.Id);
  // Sorts the whole flat list by text, which also orders the children of each parent. Nodes with
  // equal text keep their incoming order.
  std::ranges::stable_sort(T, {}, &ContractsTree::Text);
}

}  // namespace lib::contract
