/*
 * Builds two outgoing messages, a purchase and a protocol, as nested records whose shape comes
 * from the schema and whose values come from the stored mapping of the procedure type.
 * MapProcedure and MapProtocol first load and parse that mapping, then Walk goes through the
 * fields of the top node, and the fixed rules descend into lots, offers and criteria. One
 * PlanErrors collector is passed down through every level, so a field that fails is noted and the
 * rest of the message is still built. A mapping that can't be read or parsed instead ends the work
 * at once through the error member of the result.
 */
#include "components/procedure/eis/eis.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <utility>

#include "components/integration/formatter/parties.h"
#include "components/integration/formatter/spec_items.h"
#include "helper/decimal.h"
#include "lib/sql/pq.h"
#include "lib/sql/scan.h"
#include "platform/logger/log.h"

namespace components::procedure::eis {

namespace {

namespace cf = integration::formatter;
using cf::FormValue;
using integration::mapping::Entry;
using SchemaItem = integration::mapping::SchemaItem;

// A sub-record that names itself through others ends here: schemas come from outside.
constexpr int kMaxDepth = 8;

// An alias without a value gives an empty FormValue, not a failure. It still goes through the
// formatter, so the target type decides whether a missing value is an error.
FormValue Of(const lib::procedure::EntityValues& values, std::string_view alias) {
  auto it = values.find(alias);
  return it == values.end() ? FormValue{} : FormValue::From(it->second);
}

// The mapping text under key of the procedure type of the organisation; an object or the text
// of one. A type without the key: absent ("" as the result, not found for want).
base::Result<std::optional<std::string>> MappingText(db::Pool pool, std::uint64_t organization_id,
                                                     std::uint64_t template_id, std::string_view key) {
  // The organisation is part of the condition, so a type that belongs to another organisation
  // looks the same as an id that doesn't exist: no row.
  auto rows = pool.Exec(
      "SELECT meta_info -> 'integration' -> $3 AS m FROM configurator.procedure_templates"
      " WHERE id = $1 AND organization_id = $2",
      db::Args(template_id, organization_id, std::string(key)));
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
  auto m = (*rows)[0]["m"];
  // The arrow operators yield SQL NULL when either key is missing, which is how a type without
  // this mapping is told apart from a missing type.
  if (!m) return std::optional<std::string>();
  // Exceptions are turned off, so text that doesn't parse becomes a discarded value, fails the
  // string test and is handed on unchanged for the caller's ParseMapping to judge.
  auto j = nlohmann::json::parse(*m, nullptr, false);
  // A mapping stored as a JSON string is unwrapped by one level: the stored "{\"a\":1}" in quotes
  // becomes {"a":1}. An object is returned below as its own text.
  if (j.is_string()) return std::optional<std::string>(j.get<std::string>());
  return std::optional<std::string>(std::string(*m));
}

// One conversion of a mapped form value; a failure is printed and becomes {field, text}.
std::optional<Any> Convert(const FormValue& v, const SchemaItem& item, std::string field, const Schema& s,
                           const cf::Context& ctx, PlanErrors& errors, std::string_view printed = {}) {
  // The schema's type name picks the conversion, so the same form value can succeed for one field
  // and fail for another.
  auto out = cf::Value(v, item.Type, s, ctx);
  if (!out) {
    logger::Print(printed.empty() ? out.error().Text() : fmt::format("{}: {}", printed, out.error().Text()));
    errors.Append(std::move(field), out.error().Text());
    // An empty result makes the callers leave the member out of the record, while the entry just
    // added to errors tells why.
    return std::nullopt;
  }
  return std::move(*out);
}

// A record of the message: a field with a mapping entry takes the mapped value, the others
// their fixed rule (nullopt: no member).
struct Level {
  // The schema, mapping and context are held by reference and the callbacks capture locals by
  // reference, so a Level must not outlive the function that builds it. Here each one is used for
  // a single Walk call.
  const Schema& s;
  const Mapping& mapping;
  const cf::Context& ctx;
  // Finds an alias among the values of the record being built: the procedure's, one lot's or one
  // proposal's form. It is called only for fields that have a mapping entry.
  std::function<FormValue(std::string_view alias)> values;
  std::function<std::string(const Entry&)> label;  // the error entry's field; the entry's Label when empty
  bool print_name = false;                         // a failure is printed with the field's name
  std::function<std::optional<Any>(std::string_view field, const SchemaItem& item, PlanErrors& errors)> fixed;
};

Record Walk(const Level& l, std::string_view node, PlanErrors& errors) {
  Record out;
  const auto* fields = cf::SchemaFields(l.s, node);
  // A node that the schema doesn't know gives an empty record without an error.
  if (fields == nullptr) return out;
  for (const auto& [name, item] : *fields) {
    // Mapping keys join node and field with a dot, so for node "Offer" and field "Accepted" the
    // key is "Offer.Accepted". The same field name can thus be mapped differently in different
    // nodes.
    const auto entry = l.mapping.find(fmt::format("{}.{}", node, name));
    if (entry != l.mapping.end()) {
      const Entry& e = entry->second;
      if (auto v = Convert(l.values(e.Alias), item, l.label ? l.label(e) : e.Label, l.s, l.ctx, errors,
                           l.print_name ? std::string_view(name) : std::string_view()))
        out.insert_or_assign(name, std::move(*v));
      // A mapping entry wins over the fixed rule even when its conversion failed; the fixed value
      // is not used as a fallback.
      continue;
    }
    if (l.fixed)
      if (auto v = l.fixed(name, item, errors)) out.insert_or_assign(name, std::move(*v));
  }
  return out;
}

// The customer block of the organisation's head unit, whose id is the organisation's.
Any Customer(const cf::Context& ctx, std::string_view field, PlanErrors& errors) {
  auto block = cf::fmtInfoToCustomer.Format(FormValue::Of(Any::Uint(ctx.organization_id)), ctx);
  // The block is returned even when the formatter reports an error, so the member is present in
  // the message and the problem shows in errors.
  if (block.error) errors.Append(std::string(field), block.error->Text());
  return std::move(block.value);
}

// --- the purchase ---

struct Purchase {
  const Schema& s;
  const Mapping& mapping;
  const cf::Context& ctx;
  const lib::procedure::ApprovalEntity& procedure;
  const std::vector<lib::procedure::Lot>& lots;
  const lib::auth::User& user;
  db::Pool pool;
};

// A sub-record of the procedure's values; a "*request.Payment" member is the payment record,
// null when nothing in it has a value.
Record subMap(const Purchase& p, std::string_view record, PlanErrors& errors, int depth = 0) {
  // Unlike Walk, there are no fixed rules here apart from the payment: a field without a mapping
  // entry is left out. Values come from the procedure itself, never from a lot.
  Record out;
  const auto* fields = cf::SchemaFields(p.s, record);
  if (fields == nullptr) return out;
  for (const auto& [name, item] : *fields) {
    // Tested before the mapping is looked up, so a mapping entry for the payment member itself has
    // no effect; its content comes from the "Payment.<field>" entries.
    if (item.Type == "*request.Payment") {
      // The outer record runs at depth 0 and its payment at depth 1. If Payment names itself,
      // records are built down to depth 8, and there the member is left out, which ends the
      // recursion.
      if (depth < kMaxDepth)
        out.insert_or_assign(name, integration::mapping::Blank(subMap(p, "Payment", errors, depth + 1),
                                                               integration::mapping::Unset::kKeeps));
      continue;
    }
    const auto entry = p.mapping.find(fmt::format("{}.{}", record, name));
    if (entry == p.mapping.end()) continue;
    if (auto v = Convert(Of(p.procedure.Meta_info, entry->second.Alias), item, entry->second.Label, p.s, p.ctx, errors))
      out.insert_or_assign(name, std::move(*v));
  }
  return out;
}

// The plan position linked to the lot and its plan; 0 and 0 without a link or a readable one.
std::pair<std::uint64_t, std::uint64_t> PlanLink(db::Pool pool, std::uint64_t lot_id) {
  // The left join keeps a link whose plan position row is gone: the item id is then still
  // returned, with plan 0. With several links the oldest wins, and the id settles ties so that the
  // answer is stable.
  auto rows = pool.Exec(
      "SELECT R.left_id AS item, coalesce(G.gpz_id, 0) AS plan FROM refs.\"gpz_item/procedure_lot\" R"
      " LEFT JOIN gpz.gpz_items G ON G.id = R.left_id"
      " WHERE R.right_id = $1 AND R.right_type = 'procedure.lot' ORDER BY R.created_at, R.left_id LIMIT 1",
      db::Args(lot_id));
  // A failed query is treated like a missing link, so the lot is still written, with zero ids.
  if (!rows || rows->Empty()) return {0, 0};
  std::uint64_t item = 0, plan = 0;
  if (!lib::sql::Column((*rows)[0]["item"], item) || !lib::sql::Column((*rows)[0]["plan"], plan)) return {0, 0};
  // The order is plan first, then item, the reverse of the query's columns. A link to position 17
  // of plan 4 gives {4, 17}.
  return {plan, item};
}

// The lot's delivery place: its own value of the mapped alias, else the procedure's.
std::optional<Any> DeliveryPlace(const Purchase& p, const lib::procedure::Lot& lot, PlanErrors& errors) {
  // Two mapping entries take part: "DeliveryPlace.Address" names the alias to read, and
  // "DeliveryPlace" further down supplies only the label for a conversion error.
  const auto address = p.mapping.find("DeliveryPlace.Address");
  const std::string alias = address == p.mapping.end() ? std::string() : address->second.Alias;
  FormValue v = Of(lot.Values, alias);
  if (v.Value.AbsentOrEmptyText()) v = Of(p.procedure.Meta_info, alias);
  if (v.Value.AbsentOrEmptyText()) {
    // The message depends on the procedure's values: one text when the alias is there but blank,
    // another when the procedure has no such alias at all.
    errors.Append(std::string(kDeliveryPlaceField),
                  std::string(p.procedure.Meta_info.contains(alias) ? kNoDeliveryPlace : kNoDeliveryPlaceField));
    return std::nullopt;
  }
  const auto place = p.mapping.find("DeliveryPlace");
  // The address is converted as plain text whatever type the schema gives the DeliveryPlace field;
  // the record that field needs is built by hand below.
  const SchemaItem text{.Label = {}, .Required = false, .Type = "string", .Export = {}};
  auto converted = Convert(v, text, place == p.mapping.end() ? std::string() : place->second.Label, p.s, p.ctx, errors);
  if (!converted) return std::nullopt;
  return Any::Of(Record{{"Address", std::move(*converted)}});
}

// Gives one record per lot in the order of the lots, empty ones when the schema lacks the node.
// The built-in names are tested before the mapping, the opposite of Walk, so a mapping entry can't
// replace Id, PlanId or the other names handled here.
List subMapLots(const Purchase& p, std::string_view record, PlanErrors& errors) {
  List out;
  out.reserve(p.lots.size());
  const auto* fields = cf::SchemaFields(p.s, record);
  for (const auto& lot : p.lots) {
    Record r;
    if (fields != nullptr) {
      // One query per lot, made ahead of the field loop because PlanId and PlanItemId both take
      // their value from the same link.
      const auto [plan, item_id] = PlanLink(p.pool, lot.ID);
      for (const auto& [name, item] : *fields) {
        if (name == "Id") {
          r.insert_or_assign(name, Any::Uint(lot.ID));
        } else if (name == "PlanId") {
          r.insert_or_assign(name, Any::Uint(plan));
        } else if (name == "PlanItemId") {
          r.insert_or_assign(name, Any::Uint(item_id));
        } else if (name == "Cancelled") {
          r.insert_or_assign(name, Any::Flag(false));
        } else if (name == "DeliveryPlaceIndication") {
          r.insert_or_assign(name, Any::Int(1));
        } else if (name == "LotItems") {
          auto items = cf::SpecLotItems(lot.ID, "procedure_lot", p.s, p.user, p.ctx);
          if (items.error) {
            // A failed item list is only printed: LotItems is left out of this lot and errors gets
            // no entry for it.
            logger::Print(items.error->Text());
          } else {
            r.insert_or_assign(name, Any::Of(std::move(items.value)));
          }
        } else if (name == "DeliveryPlace") {
          if (auto place = DeliveryPlace(p, lot, errors)) r.insert_or_assign(name, std::move(*place));
        } else if (const auto entry = p.mapping.find(fmt::format("{}.{}", record, name)); entry != p.mapping.end()) {
          if (auto v = Convert(Of(lot.Values, entry->second.Alias), item, entry->second.Label, p.s, p.ctx, errors))
            r.insert_or_assign(name, std::move(*v));
        }
      }
    }
    out.push_back(Any::Of(std::move(r)));
  }
  return out;
}

// --- the protocol ---

struct ProtocolInputs {
  const Schema& s;
  const Mapping& mapping;
  const cf::Context& ctx;
  const Sources& src;
  const lib::procedure::ApprovalEntity& procedure;
  const std::vector<lib::procedure::Proposal>& proposals;
};

// A null field list counts as a node without members, so callers can pass the result of
// SchemaFields unchecked.
bool InNode(const std::map<std::string, SchemaItem>* fields, std::string_view name) {
  return fields != nullptr && fields->contains(std::string(name));
}

// One criterion as the node "Criterion" lists its members.
Record CriterionOf(const criteria::Criteria& c, const std::map<std::string, SchemaItem>* fields, PlanErrors& errors) {
  Record out;
  // Writes a member only if the schema node lists it. A value that can't be converted stays in the
  // record as an empty one and is reported under the criterion's label, unlike in Convert, where
  // the member disappears.
  const auto set = [&](std::string_view name, const cf::Field& f) {
    if (!InNode(fields, name)) return;
    auto v = cf::ReflectValue(f);
    if (!v) errors.Append(fmt::format("Ошибки при форматировании данных критерия {}: ", c.Label), v.error().Text());
    out.insert_or_assign(std::string(name), v ? std::move(*v) : Any());
  };
  set("Id", cf::Field::Unsigned(c.ID));
  set("Name", cf::Field::Text(c.Label));
  set("Weight", cf::Field::Float(c.Weight));
  // The same 100 for each criterion, set directly without the schema test that the members above
  // go through.
  out.insert_or_assign("MaxValue", Any::Of(cf::Float{helper::Decimal::FromInt(100).value_or(helper::Decimal())}));
  return out;
}

// Any state other than the two named ones, an empty one included, gives 3.
std::int64_t Accepted(std::string_view state) {
  if (state == kApproved) return 1;
  if (state == kDeclined) return 2;
  return 3;
}

// Ranks 1 to 3 pass through unchanged, every higher rank becomes 4, and 0 becomes 5. So rank 2
// gives 2 and rank 7 gives 4.
std::int64_t WinnerIndication(std::uint64_t rank) {
  if (rank == 0) return 5;
  if (rank <= 3) return static_cast<std::int64_t>(rank);
  return 4;
}

List mapLotOffers(const ProtocolInputs& in, std::string_view node, const lib::procedure::Lot& lot, PlanErrors& errors) {
  List out;
  const auto* scored = cf::SchemaFields(in.s, "OfferCriterion");
  for (const auto& proposal : in.proposals) {
    // The proposals of the whole procedure are passed in for each lot, and this test picks the
    // ones made for the current lot.
    if (proposal.LotId != lot.ID) continue;
    std::vector<criteria::CriteriaRanks> ranks;
    // Ranks are optional: without a source, or when the read fails, the list stays empty and the
    // offer is still written, with an empty Criteria list and no error.
    if (in.src.ranks)
      if (auto read = in.src.ranks(in.procedure.ProcId, proposal.ID); read) ranks = std::move(*read);
    const Level l{
        .s = in.s,
        .mapping = in.mapping,
        .ctx = in.ctx,
        .values = [&](std::string_view alias) { return Of(proposal.Values.Form, alias); },
        .label = [](const Entry& e) { return fmt::format("Заявка участника: {}", e.Label); },
        .print_name = true,
        .fixed = [&](std::string_view field, const SchemaItem&, PlanErrors& errs) -> std::optional<Any> {
          if (field == "Accepted") return Any::Int(Accepted(proposal.Values.State));
          if (field == "WinnerIndication") return Any::Int(WinnerIndication(proposal.Rank));
          if (field == "Provider") return Any::Flag(true);
          // The counterparty is read straight from the form under a fixed alias, without the
          // mapping.
          if (field == "NonResidentInfo")
            return cf::fmtCounteragentToNonResident.Format(Of(proposal.Values.Form, "counteragent"), in.ctx).value;
          if (field == "Criteria") {
            List list;
            list.reserve(ranks.size());
            for (const auto& r : ranks) {
              // Each rank gives one entry, in the order the source returned them. Value depends on
              // the schema listing it, while Description is always added as empty text.
              Record c;
              if (InNode(scored, "Value")) {
                auto v = cf::ReflectValue(cf::Field::Float(r.ResultingRank));
                if (!v)
                  errs.Append(fmt::format("Ошибки при форматировании данных результатов оценки критерия {}: ",
                                          r.Criteria.Label),
                              v.error().Text());
                c.insert_or_assign("Value", v ? std::move(*v) : Any());
              }
              c.insert_or_assign("Description", Any::Text(""));
              list.push_back(Any::Of(std::move(c)));
            }
            return Any::Of(std::move(list));
          }
          return std::nullopt;
        }};
    out.push_back(Any::Of(Walk(l, node, errors)));
  }
  return out;
}

List subMapProtocolLots(const ProtocolInputs& in, std::string_view node, const std::vector<lib::procedure::Lot>& lots,
                        PlanErrors& errors) {
  // The criteria tree belongs to the procedure, so it is read once and reused for every lot. A
  // missing source is turned into a failed read, which leaves a single path for both cases.
  auto tree = in.src.tree ? in.src.tree(in.procedure.ProcId)
                          : base::Result<std::vector<criteria::Criteria>>(
                                std::unexpected(base::Error(base::Code::kUnavailable, "no criteria")));
  if (!tree) {
    // Without the tree no lot is written at all: the caller gets an empty list and one error
    // entry, not one for each lot.
    errors.Append(std::string(kNoCriteriaField), std::string(kNoCriteria));
    return {};
  }
  const auto* criterion = cf::SchemaFields(in.s, "Criterion");
  List out;
  out.reserve(lots.size());
  for (const auto& lot : lots) {
    const auto number = lot.Values.find("lot_number");
    const std::string lot_number =
        number == lot.Values.end() ? std::string() : cf::DefaultText(FormValue::From(number->second).Value);
    // Kept apart from the text because a lot number can be present and yet blank; only a lot
    // without the value at all falls back to the general prefix.
    const bool numbered = number != lot.Values.end();
    const Level l{.s = in.s,
                  .mapping = in.mapping,
                  .ctx = in.ctx,
                  .values = [&](std::string_view alias) { return Of(lot.Values, alias); },
                  .label =
                      [&](const Entry& e) {
                        // With lot number 7 and the label "Цена" the error entry reads "Лот №7:
                        // Цена"; without a number it reads "Лоты: Цена". This lets the user tell
                        // which lot a failure belongs to.
                        return numbered ? fmt::format("Лот №{}: {}", lot_number, e.Label)
                                        : fmt::format("Лоты: {}", e.Label);
                      },
                  .print_name = true,
                  .fixed = [&](std::string_view field, const SchemaItem&, PlanErrors& errs) -> std::optional<Any> {
                    if (field == "Id") return Any::Uint(lot.ID);
                    // Nested lists get the same collector that Walk passed in, so errors of offers
                    // and criteria end up beside those of the lot.
                    if (field == "Offers") return Any::Of(mapLotOffers(in, "Offer", lot, errs));
                    if (field == "Criteria") {
                      List list;
                      list.reserve(tree->size());
                      for (const auto& c : *tree) list.push_back(Any::Of(CriterionOf(c, criterion, errs)));
                      return Any::Of(std::move(list));
                    }
                    return std::nullopt;
                  }};
    out.push_back(Any::Of(Walk(l, node, errors)));
  }
  return out;
}

}  // namespace

Sources Sources::On(db::Pool pool, integration::formatter::Context ctx) {
  // Both callbacks below hold the shared pointer, so the store lives as long as any copy of either
  // callback, even after the Sources object that was first built is gone.
  auto store = std::make_shared<const criteria::Store>(pool, std::nullopt);
  return Sources{
      .pool = pool,
      .ctx = std::move(ctx),
      .tree = [store](std::uint64_t procedure_id) { return store->GetTree(procedure_id); },
      .ranks = [store](std::uint64_t procedure_id,
                       std::uint64_t proposal_id) { return store->GetTreeWithRanks(procedure_id, proposal_id); }};
}

// A set error member means that no message was built. With error unset, the message can still be
// partial, and the errors list then names the fields that failed, so a caller has to look at both.
Mapped MapProcedure(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                    const std::vector<lib::procedure::Lot>& lots, const lib::auth::User& user, const Sources& src) {
  Mapped out;
  auto text = MappingText(src.pool, src.ctx.organization_id, procedure.TemplateId, "procedure");
  if (!text) {
    // A missing procedure type is recognised by the error's text and gets an extra entry for the
    // form. Other failures, such as a broken query, are passed on in error alone.
    if (text.error().Text() == lib::sql::kNoRows)
      out.errors.Append(std::string(kNoMappingField), std::string(kNoMapping));
    out.error = text.error();
    return out;
  }
  // A purchase can't be built without a mapping, so an absent one is a failure here, whereas
  // MapProtocol goes on with an empty mapping.
  if (!*text) {
    out.error = base::Error(base::Code::kNotFound,
                            fmt::format("the procedure type {} has no mapping \"procedure\"", procedure.TemplateId));
    return out;
  }
  auto mapping = integration::mapping::ParseMapping(**text);
  if (!mapping) {
    out.error = mapping.error();
    return out;
  }
  const Purchase p{.s = s,
                   .mapping = *mapping,
                   .ctx = src.ctx,
                   .procedure = procedure,
                   .lots = lots,
                   .user = user,
                   .pool = src.pool};
  // The rules below apply only to fields of the purchase node without a mapping entry. They refer
  // to the local Purchase and the parsed mapping, both of which stay alive until Walk returns.
  const Level l{.s = s,
                .mapping = *mapping,
                .ctx = src.ctx,
                .values = [&](std::string_view alias) { return Of(procedure.Meta_info, alias); },
                .label = {},
                .print_name = false,
                .fixed = [&](std::string_view field, const SchemaItem&, PlanErrors& errors) -> std::optional<Any> {
                  if (field == "Id") return Any::Uint(procedure.ProcId);
                  if (field == "TolmNumber") return Any::Text(procedure.Entity_number);
                  if (field == "Customer") return Customer(src.ctx, "Customer", errors);
                  if (field == "Lots") return Any::Of(subMapLots(p, "Lot", errors));
                  if (field == "PlacingProcedure")
                    return integration::mapping::Blank(subMap(p, "PlacingProcedure", errors),
                                                       integration::mapping::Unset::kKeeps);
                  if (field == "DocumentationDelivery")
                    return integration::mapping::Blank(subMap(p, "DocumentationDelivery", errors),
                                                       integration::mapping::Unset::kIgnored);
                  // No lots or one lot gives 2, two or more give 1; inside each lot record the
                  // field of the same name is always 1.
                  if (field == "DeliveryPlaceIndication") return Any::Int(lots.size() <= 1 ? 2 : 1);
                  if (field == "ModificationDescription") return Any::Text("");
                  return std::nullopt;
                }};
  out.message = Walk(l, kPurchaseNode, out.errors);
  return out;
}

Mapped MapProtocol(const Schema& s, const lib::procedure::ApprovalEntity& procedure,
                   const std::vector<lib::procedure::Lot>& lots, const std::vector<lib::procedure::Proposal>& proposals,
                   const lib::auth::User&, const documents::DocContainer& container, const Sources& src) {
  Mapped out;
  auto text = MappingText(src.pool, src.ctx.organization_id, procedure.TemplateId, "protocol");
  if (!text) {
    logger::Stdout(fmt::format("Get mapping error {}", text.error().Text()));
    out.error = text.error();
    return out;
  }
  // A type without a protocol mapping is treated as one with an empty object: nothing is mapped
  // and only the fixed rules fill the message.
  auto mapping = integration::mapping::ParseMapping(text->value_or("{}"));
  if (!mapping) {
    logger::Stdout(fmt::format("Unmarshal mapping error {}", mapping.error().Text()));
    out.error = mapping.error();
    return out;
  }
  const ProtocolInputs in{
      .s = s, .mapping = *mapping, .ctx = src.ctx, .src = src, .procedure = procedure, .proposals = proposals};
  const Level l{.s = s,
                .mapping = *mapping,
                .ctx = src.ctx,
                .values = [&](std::string_view alias) { return Of(procedure.Meta_info, alias); },
                .label = {},
                .print_name = false,
                .fixed = [&](std::string_view field, const SchemaItem& item, PlanErrors& errors) -> std::optional<Any> {
                  // The protocol is identified by its document container, and the procedure's own
                  // id goes into ProcedureId.
                  if (field == "Id") return Any::Uint(container.ID);
                  if (field == "ProcedureId") return Any::Uint(procedure.ProcId);
                  // Both fields get the same block of the organisation and report errors under one
                  // shared name, so a failure can appear twice in errors when the schema has both.
                  if (field == "Placer" || field == "Customer") return Customer(src.ctx, "Customer or Placer", errors);
                  if (field == "SignDate") {
                    // The zero date is written 01.01.0001; whether that passes is the type's formatter's call.
                    const std::string date = container.DocumentDate.IsZero()
                                                 ? std::string("01.01.0001")
                                                 : container.DocumentDate.Format("02.01.2006");
                    // The formatter is called directly and not through Convert because a failure
                    // must be reported under its own field text and must still leave a SignDate
                    // member.
                    auto v = cf::Value(FormValue::Of(Any::Text(date)), item.Type, s, src.ctx);
                    if (!v) {
                      logger::Stdout(v.error().Text());
                      errors.Append(std::string(kNoSignDate), v.error().Text());
                      // An empty value, not nullopt: Walk then writes SignDate without content,
                      // where nullopt would drop the member.
                      return Any();
                    }
                    return std::move(*v);
                  }
                  if (field == "ModificationDescription") return Any::Text("");
                  if (field == "Lots") return Any::Of(subMapProtocolLots(in, "LotProtocol", lots, errors));
                  return std::nullopt;
                }};
  out.message = Walk(l, kProtocolNode, out.errors);
  return out;
}

}  // namespace components::procedure::eis
