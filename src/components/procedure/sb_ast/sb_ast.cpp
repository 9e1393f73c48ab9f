/*
 * Turns a procedure, its lots and its proposals into record trees for the trading platform, by two
 * separate flows. For a purchase, the procedure type's mapping is read from the database, parsed
 * and walked against the schema, with callbacks filling the nested groups and the lots. For a
 * protocol, MapProtocol fills the head from the container, and Protocol::RemapProtocol writes
 * "Lots" into the Plan of its own record. Problems gather in PlanErrors, and purchase mapping goes
 * on past a value that does not convert, while a failed conversion in a protocol's lots ends that
 * run. Data comes in through Sources, whose context is copied and given the user's organisation
 * before use.
 */
#include "components/procedure/sb_ast/sb_ast.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <utility>

#include "components/integration/formatter/spec_items.h"
#include "lib/sql/pq.h"
#include "platform/logger/log.h"

namespace components::procedure::sb_ast {

namespace {

using integration::formatter::DefaultText;
using integration::formatter::FormValue;
using integration::mapping::Entry;
using integration::mapping::Mapping;
using SchemaItem = integration::mapping::SchemaItem;

constexpr std::string_view kNoMappingField = "Получение маппинга схемы";
constexpr std::string_view kNoMapping = "Нет маппинга";
constexpr std::string_view kRequiredUnmapped = "Нет маппинга для обязательного поля";

// An alias the form lacks gives an empty FormValue, not an error, so the conversion for the target
// type decides what absence means. The same lookup serves procedure, lot and proposal values.
FormValue Of(const lib::procedure::EntityValues& values, std::string_view alias) {
  auto it = values.find(alias);
  return it == values.end() ? FormValue{} : FormValue::From(it->second);
}

// The procedure type's mapping, stored as an object or as the text of one; none (or JSON
// null) is not found.
base::Result<std::string> MappingText(const std::optional<db::Pool>& pool, std::uint64_t organization_id,
                                      std::uint64_t template_id) {
  // With no pool the read fails as unavailable, so it is not mistaken for a type without a
  // mapping.
  if (!pool) return base::Fail(base::Code::kUnavailable, "the procedure types are not served");
  // The pool arrives const, so the call is made on a temporary copy. The organisation in the WHERE
  // clause makes a template id of another organisation match no row. The -> operator returns JSON,
  // so a mapping stored as text arrives still quoted and escaped, which is how the code below
  // tells it from an object.
  auto rows = db::Pool(*pool).Exec(
      "SELECT meta_info -> 'integration' -> $3 AS m FROM configurator.procedure_templates"
      " WHERE id = $1 AND organization_id = $2",
      db::Args(template_id, organization_id, std::string(kMappingKey)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
  auto m = (*rows)[0]["m"];
  // Absence has two forms: SQL NULL when "integration" or the key under it is missing, and the
  // text null when the key holds a JSON null.
  if (!m || *m == "null")
    return base::Fail(base::Code::kNotFound,
                      fmt::format("the procedure type {} has no mapping \"{}\"", template_id, kMappingKey));
  // The last argument turns parse exceptions off: malformed text gives a discarded value, for
  // which is_string() is false, so it is returned unchanged and left to ParseMapping. A stored
  // "{\"a\":1}" comes back as {"a":1}, while a stored object is passed on as it was read.
  auto j = nlohmann::json::parse(*m, nullptr, false);
  if (j.is_string()) return j.get<std::string>();
  return std::string(*m);
}

// Consulted only when a field has no mapping entry. A required field with another Export value is
// then left out without a report, and a field that is mapped but empty is a matter for its
// conversion.
bool RequiredByUser(const SchemaItem& item) { return item.Required && item.Export == "user"; }

// Converts one form value by the item's type; a failure is printed and becomes an entry.
std::optional<Any> Convert(const FormValue& v, const SchemaItem& item, const Entry& e, const Schema& s,
                           const integration::formatter::Context& ctx, PlanErrors& errors) {
  // The entry's label, not its alias, names the field in the error list. Returning nullopt lets
  // the caller leave the key out and go on, so one pass can gather several failures.
  auto out = integration::formatter::Value(v, item.Type, s, ctx);
  if (!out) {
    logger::Print(out.error().Text());
    errors.Append(e.Label, out.error().Text());
    return std::nullopt;
  }
  return std::move(*out);
}

// Holds references only, so whatever it is built from must outlive it; MapProcedure keeps the
// parsed mapping and the context as locals for that reason. It feeds subMap and subMapLots,
// whereas integration::mapping::Walk drives the top-level record.
struct Walk {
  const Schema& s;
  const Mapping& mapping;
  const integration::formatter::Context& ctx;
  const lib::procedure::ApprovalEntity& procedure;
  const std::vector<lib::procedure::Lot>& lots;
  const lib::auth::User& user;
};

// One group of the purchase: the fixed flags by type, then the procedure's value of the
// alias, else the lots' (the last that converts wins).
Any subMap(const Walk& w, std::string_view node, PlanErrors& errors) {
  Record out;
  // The node is both the schema node to read and the prefix of the mapping keys: field X of
  // "Calendar" is looked up as "Calendar.X". A node the schema lacks gives an empty Any and no
  // error entry.
  const auto* fields = integration::formatter::SchemaFields(w.s, node);
  if (fields == nullptr) return Any();
  for (const auto& [name, item] : *fields) {
    // The item's type, not the field's name, picks the fixed flags, so a field of such a type gets
    // the flag whatever it is called. This runs before the mapping lookup, hence a mapping entry
    // for such a field has no effect.
    const std::string typed = fmt::format("{}.{}", node, item.Type);
    if (typed == "GeneralInfo.DenyUnfairSuppliers") {
      out.insert_or_assign(name, Any::Flag(true));
      continue;
    }
    // The node is part of the test: PaymentRequirement is fixed under OosDocumentation only, and
    // the same type in another group goes through the mapping.
    if (typed == "GeneralInfo.AssuranceRequirement" || typed == "OosDocumentation.PaymentRequirement") {
      out.insert_or_assign(name, Any::Flag(false));
      continue;
    }
    // An unmapped field is left out of the group; it becomes an error entry only if RequiredByUser
    // holds.
    const auto entry = w.mapping.find(fmt::format("{}.{}", node, name));
    if (entry == w.mapping.end()) {
      if (RequiredByUser(item)) errors.Append(fmt::format("{}.{}", node, name), std::string(kRequiredUnmapped));
      continue;
    }
    const Entry& e = entry->second;
    // The presence of the alias decides, not its content. An alias the procedure holds with an
    // empty value, or with one that fails to convert, still keeps the lots from being tried.
    if (w.procedure.Meta_info.contains(e.Alias)) {
      if (auto v = Convert(Of(w.procedure.Meta_info, e.Alias), item, e, w.s, w.ctx, errors))
        out.insert_or_assign(name, std::move(*v));
      continue;
    }
    // Lots are converted in the order given and each success overwrites the one before. Values 10,
    // 20 and then one that fails leave 20 in the field and one entry in errors. A lot without the
    // alias is converted too, as an empty value, and with no lots the field stays out.
    for (const auto& lot : w.lots)
      if (auto v = Convert(Of(lot.Values, e.Alias), item, e, w.s, w.ctx, errors))
        out.insert_or_assign(name, std::move(*v));
  }
  return integration::mapping::Blank(std::move(out), integration::mapping::Unset::kIgnored);
}

// One record per lot: the fixed fields, then the lot's value of the alias, else the
// procedure's.
List subMapLots(const Walk& w, PlanErrors& errors) {
  List out;
  out.reserve(w.lots.size());
  // Looked up once, as it is the same for each lot. If the schema has no "Lot" node, each lot
  // still yields an empty record, so the list keeps the length and order of the lots.
  const auto* fields = integration::formatter::SchemaFields(w.s, "Lot");
  for (const auto& lot : w.lots) {
    Record r;
    if (fields != nullptr) {
      for (const auto& [name, item] : *fields) {
        // Both keys carry the lot's own ID. LotsOf writes the same ID as "ExtSrcCode" in a
        // protocol, so a lot is identified alike in both messages.
        if (name == "Id" || name == "ExtSrcCode") {
          r.insert_or_assign(name, Any::Uint(lot.ID));
          continue;
        }
        // Unlike subMap, the fixed fields here are chosen by name. They are tested before the
        // mapping, so mapping entries for them are not read.
        if (name == "AssuranceAmount") {
          r.insert_or_assign(name, Any::Int(0));
          continue;
        }
        if (name == "ContractEnforcement") {
          r.insert_or_assign(name, Any::Flag(false));
          continue;
        }
        // Positions are built from the lot's specification lines and not from a form alias. A
        // failure is only logged: the lot then has no "Positions" key, and errors gets no entry.
        if (name == "Positions") {
          auto positions = integration::formatter::SpecItemsPositions(lot.ID, "procedure_lot", w.s, w.user, w.ctx);
          if (positions.error) {
            logger::Print(positions.error->Text());
          } else {
            r.insert_or_assign(name, Any::Of(std::move(positions.value)));
          }
          continue;
        }
        const auto entry = w.mapping.find(fmt::format("Lot.{}", name));
        if (entry == w.mapping.end()) {
          if (RequiredByUser(item)) errors.Append(fmt::format("Lot.{}", name), std::string(kRequiredUnmapped));
          continue;
        }
        const Entry& e = entry->second;
        FormValue v = Of(lot.Values, e.Alias);
        // The order is the reverse of subMap's: the lot comes first and the procedure is the
        // fallback. Empty text counts as absent here, so a lot holding "" takes the procedure's
        // value. If the procedure has none either, the empty value still goes to the conversion.
        if (v.Value.AbsentOrEmptyText()) v = Of(w.procedure.Meta_info, e.Alias);
        if (auto converted = Convert(v, item, e, w.s, w.ctx, errors)) r.insert_or_assign(name, std::move(*converted));
      }
    }
    out.push_back(Any::Of(std::move(r)));
  }
  return out;
}

}  // namespace

Mapped MapProcedure(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                    const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user, const Sources& src) {
  Mapped out;
  auto text = MappingText(src.pool, user.OrganizationID, procedure.TemplateId);
  // No pool, no matching row and no stored mapping all give the user the same entry, while error
  // keeps the actual cause.
  if (!text) {
    out.errors.Append(std::string(kNoMappingField), std::string(kNoMapping));
    out.error = text.error();
    return out;
  }
  auto mapping = integration::mapping::ParseMapping(*text);
  // Text that does not parse is reported through error alone; errors gets no entry for it.
  if (!mapping) {
    out.error = mapping.error();
    return out;
  }
  // Sources is const and belongs to the caller, so the organisation is set on a copy. Both walks
  // below refer to this copy, which has to live until WalkRecord returns.
  integration::formatter::Context ctx = src.ctx;
  ctx.organization_id = user.OrganizationID;
  const Walk w{.s = s, .mapping = *mapping, .ctx = ctx, .procedure = procedure, .lots = lots, .user = user};
  integration::mapping::Walk walk{.schema = s, .mapping = *mapping, .ctx = ctx};
  walk.keys = integration::mapping::Keys::kQualified;
  // Top-level fields look at the procedure's values alone, with no fallback to the lots such as
  // subMap has. The callbacks capture locals by reference, so walk must not outlive this call.
  walk.values = [&](std::string_view alias) { return Of(procedure.Meta_info, alias); };
  // Supplies the fields that are nested records, lists or the procedure's own ID; nullopt marks
  // any other field as not fixed. Note that "ProposalDocs" is built from the node
  // "OosDocumentation", so its mapping keys begin with "OosDocumentation." and not with the
  // field's name.
  walk.fixed = [&](std::string_view field, const SchemaItem&, PlanErrors& errors) -> std::optional<Any> {
    if (field == "Lots") return Any::Of(subMapLots(w, errors));
    if (field == "TolmId") return Any::Uint(procedure.ProcId);
    if (field == "Calendar") return subMap(w, "Calendar", errors);
    if (field == "GeneralInfo") return subMap(w, "GeneralInfo", errors);
    if (field == "ProposalDocs") return subMap(w, "OosDocumentation", errors);
    return std::nullopt;
  };
  out.message = integration::mapping::WalkRecord(walk, kPurchaseNode, out.errors);
  return out;
}

std::string ProtocolDate(const lib::sql::Date& d) {
  namespace chr = std::chrono;
  // Adding the offset moves the instant to the zone's wall clock, so the calendar steps below need
  // no zone. An instant of 22:30 with an offset of 10800 seconds becomes 01:30 of the next day,
  // and the printed date changes with it.
  const lib::sql::Micros local = d.At() + chr::seconds(d.Offset());
  // Flooring matters for times before 1970, whose counts are negative. One second before the epoch
  // floors to 1969-12-31 and leaves 23:59:59 in the day; truncating would give 1970-01-01 and a
  // negative time.
  const chr::sys_days midnight = chr::floor<chr::days>(local);
  const chr::year_month_day ymd{midnight};
  const chr::microseconds in_day = local - midnight;
  const chr::hh_mm_ss<chr::microseconds> hms{in_day};
  // No zone is written, so a reader of the text cannot recover the offset from it.
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // Padding to six digits before trimming keeps the leading zeros: 50000 microseconds become
  // "050000" and then ".05", not ".5". The test for zero also guarantees a digit other than '0' at
  // which the trimming stops.
  if (const auto fraction = hms.subseconds().count(); fraction != 0) {
    std::string digits = fmt::format("{:06}", fraction);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

Mapped MapProtocol(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                   const std::vector<lib::procedure::Lot>& lots, const documents::DocContainer& container) {
  Mapped out;
  const auto* fields = integration::formatter::SchemaFields(s, kProtocolNode);
  // A schema without the protocol node gives an empty message with neither error nor entries.
  if (fields == nullptr) return out;
  // The schema decides which keys appear: of the three names handled here only those it declares
  // are written, and other declared fields are passed over without a report.
  for (const auto& [name, item] : *fields) {
    if (name == "TolmOid") {
      out.message.insert_or_assign(name, Any::Uint(container.ID));
    } else if (name == "TolmPurchaseId") {
      out.message.insert_or_assign(name, Any::Uint(procedure.ProcId));
    } else if (name == "ProtocolInfo") {
      // A missing date is reported but does not stop the mapping: "ProtocolInfo" is still written,
      // with the text of the zero date. The entry in errors is the only sign of it.
      if (container.DocumentDate.IsZero()) out.errors.Append("Дата протокола", "Необходимо указать дату протокола");
      const std::string date = ProtocolDate(container.DocumentDate);
      // Both dates get the same text. "PurchaseResult" is text and not a flag: two or more lots
      // give "many", one lot or none gives "false".
      out.message.insert_or_assign(name,
                                   Any::Of(Record{{"SignedAt", Any::Text(date)},
                                                  {"RelatedStageDate", Any::Text(date)},
                                                  {"PurchaseResult", Any::Text(lots.size() >= 2 ? "many" : "false")},
                                                  {"PurchaseVoidReason", Any::Text("")}}));
    }
  }
  return out;
}

namespace {

// A function-local static, so the reference handed out stays valid after the return and the empty
// schema is built once.
const Schema& NoSchema() {
  static const Schema s;
  return s;
}

// A protocol conversion by type name with an empty schema; a failure is the kind's stop.
base::Result<Any> ProtocolValue(const FormValue& v, std::string_view type, std::string_view field,
                                const integration::formatter::Context& ctx, PlanErrors& errors) {
  // Differs from Convert in three ways: the entry is named by the label passed in, nothing is
  // logged, and the error is handed back so that the caller can stop.
  auto out = integration::formatter::Value(v, type, NoSchema(), ctx);
  if (!out) errors.Append(std::string(field), out.error().Text());
  return out;
}

// One lot's entry with its proposals' entries.
struct LotEntry {
  // Points into the caller's vector of lots, which must stay alive and unresized while the entries
  // are in use.
  const lib::procedure::Lot* lot = nullptr;
  List proposals;
};

// Every lot of the protocol with an empty list, in the order given.
std::vector<LotEntry> Start(const std::vector<lib::procedure::Lot>& lots) {
  // Creating the entries before any proposal is read is what makes a lot without proposals appear
  // in the message, with an empty list. The loop takes references, so the stored address is that
  // of the caller's element and not of a loop copy.
  std::vector<LotEntry> out;
  out.reserve(lots.size());
  for (const auto& lot : lots) out.push_back({.lot = &lot, .proposals = {}});
  return out;
}

// Returns nullptr for a lot outside the protocol; callers skip such a proposal without an entry.
// The pointer stays good because no entry is added after Start.
LotEntry* LotOf(std::vector<LotEntry>& entries, std::uint64_t lot_id) {
  for (auto& e : entries)
    if (e.lot->ID == lot_id) return &e;
  return nullptr;
}

// The number is rendered as plain text and not converted to "uint", so reporting a proposal with
// an odd number does not itself end the run.
void NotOnPlatform(const lib::procedure::Proposal& p, PlanErrors& errors) {
  errors.Append(fmt::format("Заявка №{}", DefaultText(Of(p.Values.Form, kProposalNumberAlias).Value)),
                "Заявка не существует на площадке");
}

// The lots' records; the first failing conversion stops with its entry.
base::Result<List> LotsOf(std::vector<LotEntry> entries, const integration::formatter::Context& ctx,
                          PlanErrors& errors) {
  // The entries are taken by value so that each proposal list can be moved into its record;
  // callers move theirs in and must not use it afterwards.
  List out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    // One lot whose number does not convert discards the whole list, including the lots already
    // done.
    auto number = ProtocolValue(Of(e.lot->Values, kLotNumberAlias), "uint", "Порядковый номер лота", ctx, errors);
    if (!number) return std::unexpected(number.error());
    // The subject is copied as raw JSON with no conversion, so it adds no error. Without the
    // alias, "Name" is still written, holding an empty Any.
    Any name;
    if (auto it = e.lot->Values.find(kLotSubjectAlias); it != e.lot->Values.end())
      name = Any::FromJson(it->second.Value);
    out.push_back(Any::Of(Record{{"ExtSrcCode", Any::Uint(e.lot->ID)},
                                 {"OrdNum", std::move(*number)},
                                 {"Name", std::move(name)},
                                 {"Proposals", Any::Of(std::move(e.proposals))}}));
  }
  return out;
}

// The entry every kind starts with: {"OrdNum", "Id"}.
base::Result<Record> ProposalHead(const lib::procedure::Proposal& p, const integration::formatter::Context& ctx,
                                  PlanErrors& errors) {
  // "OrdNum" comes from the proposal's form, while "Id" is SbAstID, the field whose zero value
  // NotOnPlatform reports.
  auto number = ProtocolValue(Of(p.Values.Form, kProposalNumberAlias), "uint", "Порядковый номер заявки", ctx, errors);
  if (!number) return std::unexpected(number.error());
  return Record{{"OrdNum", std::move(*number)}, {"Id", Any::Uint(p.SbAstID)}};
}

integration::formatter::Context ContextOf(const Sources& src, const lib::auth::User& user) {
  integration::formatter::Context ctx = src.ctx;
  ctx.organization_id = user.OrganizationID;
  return ctx;
}

base::Result<std::vector<lib::procedure::Proposal>> AllProposals(const lib::procedure::ApprovalEntity& procedure,
                                                                 const lib::auth::User& user, PlanErrors& errors,
                                                                 const Sources& src) {
  // An unset reader is turned into an unavailable error; calling an empty std::function would
  // throw. The entry is added here, so callers pass the error on without adding a second one.
  auto read = src.proposals ? src.proposals(procedure.ProcId, user)
                            : base::Fail(base::Code::kUnavailable, "the proposals are not served");
  if (!read) errors.Append("Получение данных заявки участника", read.error().Text());
  return read;
}

}  // namespace

base::Result<> Protocol::RemapProtocol(const lib::procedure::ApprovalEntity& procedure,
                                       const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user,
                                       PlanErrors& errors, const Sources& src) {
  base::Result<List> done = List{};
  if (ProtocolType == "OpenEnvelopeProtocol") {
    done = openEnvelopeProtocol(procedure, lots, user, errors, src);
  } else if (ProtocolType == "ReviewRequestProtocol") {
    done = reviewRequestProtocol(procedure, lots, user, errors, src);
  } else if (ProtocolType == "ResultProtocol") {
    done = resultProtocol(procedure, lots, user, errors, src);
  } else if (ProtocolType == "TenderProtocol") {
    // Returns before the write below, so a "Lots" already in Plan stays as it is.
    return {};
  } else {
    // An unknown kind is told through the returned error alone; errors is not touched.
    return base::Fail(base::Code::kInvalid, std::string(kUnknownKind));
  }
  if (!done) return std::unexpected(done.error());
  // Plan is written only once the whole list is built, so a failure halfway leaves it as it was. A
  // repeated run replaces the earlier list.
  Plan.insert_or_assign("Lots", Any::Of(std::move(*done)));
  return {};
}

base::Result<List> Protocol::openEnvelopeProtocol(const lib::procedure::ApprovalEntity& procedure,
                                                  const std::vector<lib::procedure::Lot>& lots,
                                                  const lib::auth::User& user, PlanErrors& errors,
                                                  const Sources& src) const {
  auto proposals = AllProposals(procedure, user, errors, src);
  if (!proposals) return std::unexpected(proposals.error());
  const auto ctx = ContextOf(src, user);
  auto entries = Start(lots);
  for (const auto& p : *proposals) {
    // Tested before the lot lookup, so a proposal without a platform id is reported even when its
    // lot is not in this protocol.
    if (p.SbAstID == 0) {
      NotOnPlatform(p, errors);
      continue;
    }
    LotEntry* lot = LotOf(entries, p.LotId);
    // The reader is asked for the whole procedure's proposals, while the protocol may cover fewer
    // lots. With lots 1 and 2 and proposals on lots 2, 7 and 2, lot 1 stays empty, lot 2 gets two
    // in the order read, and the one on lot 7 is dropped.
    if (lot == nullptr) continue;
    auto head = ProposalHead(p, ctx, errors);
    if (!head) return std::unexpected(head.error());
    lot->proposals.push_back(Any::Of(std::move(*head)));
  }
  return LotsOf(std::move(entries), ctx, errors);
}

base::Result<List> Protocol::reviewRequestProtocol(const lib::procedure::ApprovalEntity& procedure,
                                                   const std::vector<lib::procedure::Lot>& lots,
                                                   const lib::auth::User& user, PlanErrors& errors,
                                                   const Sources& src) const {
  // Zero stands for no session chosen. The check precedes the reads, and the same text goes both
  // to errors and to the returned error.
  if (CommissionID == 0) {
    static constexpr std::string_view kNoSession =
        "Для протокола определения участников требуется выбрать заседание комиссии, где принимались решения по "
        "участникам";
    errors.Append("Заседание комиссии", std::string(kNoSession));
    return base::Fail(base::Code::kInvalid, std::string(kNoSession));
  }
  auto decisions = src.decisions ? src.decisions(user, CommissionID)
                                 : base::Fail(base::Code::kUnavailable, "the commission is not served");
  if (!decisions) {
    errors.Append("Получение данных заседания комиссии", decisions.error().Text());
    return std::unexpected(decisions.error());
  }
  const auto ctx = ContextOf(src, user);
  auto entries = Start(lots);
  for (const auto& d : *decisions) {
    // A session may hold decisions on other entities; only for proposals is EntityId used as a
    // proposal id.
    if (d.Entity != "proposal") continue;
    auto read = src.proposal ? src.proposal(procedure.ProcId, d.EntityId, user)
                             : base::Fail(base::Code::kUnavailable, "the proposals are not served");
    // A decision on a proposal the back end no longer has cannot be reported.
    if (read && !*read) read = base::Fail(base::Code::kNotFound, std::string(base::kNotFound));
    // Each decision costs one read, and the first that fails ends the whole protocol, not just its
    // own proposal.
    if (!read) {
      errors.Append("Получение данных заявки участника", read.error().Text());
      return std::unexpected(read.error());
    }
    const lib::procedure::Proposal& p = **read;
    if (p.SbAstID == 0) NotOnPlatform(p, errors);
    LotEntry* lot = LotOf(entries, p.LotId);
    if (lot == nullptr) continue;
    // The form's comment is the default. The decision's first "description" item replaces it with
    // a list of its texts, even when that list is empty; later items of the same name are not
    // looked at.
    Any comment = Of(p.Values.Form, kReviewCommentAlias).Value;
    for (const auto& m : d.MetaInfo.Items) {
      if (m.Name != "description") continue;
      List texts;
      for (const auto& t : m.Value) texts.push_back(Any::Text(t));
      comment = Any::Of(std::move(texts));
      break;
    }
    auto head = ProposalHead(p, ctx, errors);
    if (!head) return std::unexpected(head.error());
    // "Admitted" follows the proposal's own state, "Fair" is constant, and the decision
    // contributes only the comment.
    head->insert_or_assign("Review", Any::Of(Record{{"Fair", Any::Flag(true)},
                                                    {"Admitted", Any::Flag(p.Values.State == kApprovedProposal)},
                                                    {"ReviewComment", std::move(comment)}}));
    lot->proposals.push_back(Any::Of(std::move(*head)));
  }
  return LotsOf(std::move(entries), ctx, errors);
}

base::Result<List> Protocol::resultProtocol(const lib::procedure::ApprovalEntity& procedure,
                                            const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user,
                                            PlanErrors& errors, const Sources& src) const {
  auto proposals = AllProposals(procedure, user, errors, src);
  if (!proposals) return std::unexpected(proposals.error());
  const auto ctx = ContextOf(src, user);
  auto entries = Start(lots);
  for (const auto& p : *proposals) {
    if (p.SbAstID == 0) {
      NotOnPlatform(p, errors);
      continue;
    }
    LotEntry* lot = LotOf(entries, p.LotId);
    if (lot == nullptr) continue;
    auto head = ProposalHead(p, ctx, errors);
    if (!head) return std::unexpected(head.error());
    // The last bid's time and price must both convert for each proposal that gets this far; one
    // failure gives up the list for all lots.
    auto at = ProtocolValue(Of(p.Values.Form, kLastBidAtAlias), "types.SbDateTimeSec", "Дата и время последней ставки",
                            ctx, errors);
    if (!at) return std::unexpected(at.error());
    auto price = ProtocolValue(Of(p.Values.Form, kLastBidPriceAlias), "types.MoneyType", "Предложение о цене договора",
                               ctx, errors);
    if (!price) return std::unexpected(price.error());
    // Only rank 1 wins; zero and other ranks give false. Nothing here limits a lot to one winner:
    // two proposals of rank 1 would both be marked.
    head->insert_or_assign("Result", Any::Of(Record{{"LastBidAt", std::move(*at)},
                                                    {"LastBidPrice", std::move(*price)},
                                                    {"Winner", Any::Flag(p.Rank == 1)}}));
    lot->proposals.push_back(Any::Of(std::move(*head)));
  }
  return LotsOf(std::move(entries), ctx, errors);
}

}  // namespace components::procedure::sb_ast
