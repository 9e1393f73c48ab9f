/*
 * Turns a document's specification lines into message rows, matching line fields to a schema node
 * by their tag keys. Single-owner reads go through Lines, which refuses a user of another
 * organisation before the directory is asked; SpecItemsOf makes the same check itself because it
 * reads many owners at once. Plan, lot and contract rows share RowsOf, which takes the key mapping
 * from SlotsOf and the values from Convert. Position rows go through Value in values.cpp instead,
 * and closing-document rows use fixed keys and no schema. Failures travel inside Partial beside
 * the rows already finished.
 */
#include "components/integration/formatter/spec_items.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge_messages/response/response.h"
#include "lib/specification/list.h"
#include "platform/record/record.h"

namespace components::integration::formatter {

namespace {

namespace spec = lib::specification;

// Picks which schema types Convert accepts: starred names are refused for kPlanRows alone, and
// "uint64" is taken for kContractItems alone.
enum class Builder { kPlanRows, kLotItems, kContractItems };

constexpr std::string_view kForeignUser = "the user is not of the document's organisation";

// Reads the lines of one owner. The organisation test comes first, so a foreign user gets
// kForbidden and nothing is read.
base::Result<spec::List> Lines(std::uint64_t owner_id, std::string_view entity, const lib::auth::User& user,
                               const Context& ctx) {
  if (user.OrganizationID != ctx.organization_id) return base::Fail(base::Code::kForbidden, std::string(kForeignUser));
  return ctx.directory->SpecList(user, entity, owner_id);
}

template <class M>
Field FieldOfMember(const M& value) {
  if constexpr (std::is_same_v<M, std::uint64_t>) {
    return Field::Unsigned(value);
  } else if constexpr (std::is_same_v<M, helper::Decimal>) {
    return Field::Float(value);
  } else {
    // A member of another type added to spec::ListItem stops the build here, so a new type needs
    // its own branch.
    static_assert(std::is_same_v<M, std::string>);
    return Field::Text(value);
  }
}

// The first of several codes joined by ", ".
std::string FirstCode(std::string_view codes) { return std::string(codes.substr(0, codes.find(", "))); }

// The value of a line field under the item type t, for the builders that take it.
base::Result<Any> Convert(const Field& f, std::string_view t, Builder b) {
  // The star is stripped for the comparison only; the error quotes t with it. So "*uint" becomes
  // plain "uint" and passes for kLotItems, but fails for kPlanRows as "Incompatible format type
  // *uint".
  std::string_view plain = t;
  const bool starred = !plain.empty() && plain[0] == '*';
  if (starred) plain.remove_prefix(1);
  const bool accepted =
      (!starred || b != Builder::kPlanRows) && (plain == "string" || plain == "float64" || plain == "uint" ||
                                                (plain == "uint64" && b == Builder::kContractItems));
  if (!accepted) return base::Fail(base::Code::kInvalid, fmt::format("Incompatible format type {}", t));
  if (plain == "string") return Any::Text(fmtReflectValueToString.Format(f));
  if (plain == "float64") {
    auto d = fmtReflectValueToFloat64.Format(f);
    if (!d) return std::unexpected(std::move(d.error()));
    return Any::Of(Float{*d});
  }
  auto n = fmtReflectValueToUint.Format(f);
  if (!n) return std::unexpected(std::move(n.error()));
  return Any::Uint(*n);
}

// Where each field of a line goes in a row, worked out once for all the lines: its key and
// the node's field for it, none when the line field reaches no row.
struct Slot {
  std::string_view key;
  // Points into the schema's map, so the schema must outlive the slots.
  const bridge_messages::response::SchemaItem* item = nullptr;
  bool code = false;  // the first of several codes, taken as it is
};
using Slots = std::array<Slot, record::FieldCount<spec::ListItem>()>;

Slots SlotsOf(const std::map<std::string, bridge_messages::response::SchemaItem>* fields, std::string_view kind) {
  Slots slots{};
  // Without the node the slots all stay empty, and RowsOf then gives one empty row per line.
  if (fields == nullptr) return slots;
  static const spec::ListItem kBlank{};
  std::size_t i = 0;
  record::ForEach(kBlank, [&](const auto& f, const auto&) {
    // The index advances before the early returns, so a slot stays paired with its member even
    // when the member has no key. RowsOf relies on the same walk order.
    Slot& slot = slots[i++];
    slot.key = f.TagValue(kind);
    if (slot.key.empty()) return;
    auto item = fields->find(std::string(slot.key));
    if (item == fields->end()) return;
    slot.item = &item->second;
    slot.code = slot.key == "Okpd2" || slot.key == "Okved2";
  });
  return slots;
}

Partial<List> RowsOf(const spec::List& lines, const Schema& s, std::string_view node, std::string_view kind,
                     Builder b) {
  const Slots slots = SlotsOf(SchemaFields(s, node), kind);
  List rows;
  rows.reserve(lines.size());
  for (const auto& line : lines) {
    Record row;
    // The callback has no way to stop the walk, so the first error is kept here, the fields after
    // it are skipped, and the outer loop returns it.
    std::optional<base::Error> error;
    std::size_t i = 0;
    record::ForEach(line, [&](const auto&, const auto& value) {
      const Slot& slot = slots[i++];
      if (error || slot.item == nullptr) return;
      const Field field = FieldOfMember(value);
      // Codes bypass Convert, so the schema's type is not looked at: "62.01, 62.02" is stored as
      // the text "62.01".
      if (slot.code) {
        row.insert_or_assign(std::string(slot.key), Any::Text(FirstCode(field.text())));
        return;
      }
      auto converted = Convert(field, slot.item->Type, b);
      if (!converted) {
        error = std::move(converted.error());
        return;
      }
      row.insert_or_assign(std::string(slot.key), std::move(*converted));
    });
    if (error) return Partial<List>{std::move(rows), std::move(error)};
    rows.push_back(Any::Of(std::move(row)));
  }
  return Partial<List>{std::move(rows), std::nullopt};
}

Partial<List> SchemaRows(std::uint64_t owner_id, std::string_view entity, const Schema& s, const lib::auth::User& user,
                         const Context& ctx, std::string_view node, std::string_view kind, Builder b) {
  auto lines = Lines(owner_id, entity, user, ctx);
  if (!lines) return Partial<List>{{}, std::move(lines.error())};
  return RowsOf(*lines, s, node, kind, b);
}

// The list element names the line: the same number, or its id in decimal.
bool Names(const Any& e, std::uint64_t id) {
  switch (e.kind()) {
    case Any::Kind::kNumber:
      return e.AsNumber() == static_cast<double>(id);
    case Any::Kind::kUint:
      return e.AsUint() == id;
    case Any::Kind::kInt:
      // The sign is tested before the cast, as -1 would otherwise turn into the largest uint64_t.
      return e.AsInt() >= 0 && static_cast<std::uint64_t>(e.AsInt()) == id;
    case Any::Kind::kText:
      return e.AsText() == std::to_string(id);
    default:
      return false;
  }
}

}  // namespace

Partial<List> SpecItems(std::uint64_t owner_id, std::string_view entity, const Schema& s, const lib::auth::User& user,
                        const Context& ctx) {
  return SchemaRows(owner_id, entity, s, user, ctx, "Row", "purchase_plan_row", Builder::kPlanRows);
}

std::vector<Partial<List>> SpecItemsOf(const std::vector<std::uint64_t>& owner_ids, std::string_view entity,
                                       const Schema& s, const lib::auth::User& user, const Context& ctx) {
  std::vector<Partial<List>> out;
  out.reserve(owner_ids.size());
  // One check serves all owners. A foreign user gets one kForbidden entry per owner, so the result
  // is as long as owner_ids.
  if (user.OrganizationID != ctx.organization_id) {
    for (std::size_t i = 0; i < owner_ids.size(); ++i)
      out.push_back(Partial<List>{{}, base::Error(base::Code::kForbidden, std::string(kForeignUser))});
    return out;
  }
  for (auto& lines : ctx.directory->SpecLists(user, entity, owner_ids)) {
    if (!lines)
      out.push_back(Partial<List>{{}, std::move(lines.error())});
    else
      out.push_back(RowsOf(*lines, s, "Row", "purchase_plan_row", Builder::kPlanRows));
  }
  return out;
}

Partial<List> SpecLotItems(std::uint64_t owner_id, std::string_view entity, const Schema& s,
                           const lib::auth::User& user, const Context& ctx) {
  return SchemaRows(owner_id, entity, s, user, ctx, "LotItem", "purchase_plan_row", Builder::kLotItems);
}

Partial<List> SpecContractItems(std::uint64_t owner_id, std::string_view entity, const Schema& s,
                                const lib::auth::User& user, const Context& ctx) {
  return SchemaRows(owner_id, entity, s, user, ctx, "ContractItem", "contract_item", Builder::kContractItems);
}

Partial<List> SpecItemsPositions(std::uint64_t owner_id, std::string_view entity, const Schema& s,
                                 const lib::auth::User& user, const Context& ctx) {
  auto lines = Lines(owner_id, entity, user, ctx);
  if (!lines) return Partial<List>{{}, std::move(lines.error())};
  // A missing node is no error here: the rows then hold just "ExtSrcCode" and "OrdNum".
  const auto* fields = SchemaFields(s, "Position");
  List rows;
  rows.reserve(lines->size());
  std::int64_t number = 0;
  for (const auto& line : *lines) {
    // These two are set before the schema fields, so a line field with the same key would replace
    // them.
    Record row{{"ExtSrcCode", Any::Uint(line.ID)}, {"OrdNum", Any::Int(++number)}};
    std::optional<base::Error> error;
    if (fields != nullptr) {
      record::ForEach(line, [&](const auto& f, const auto& value) {
        if (error) return;
        const std::string_view key = f.TagValue("sb_position_item");
        if (key.empty()) return;
        auto item = fields->find(std::string(key));
        if (item == fields->end()) return;
        const Field field = FieldOfMember(value);
        if (key == "OKEI_Code" || key == "OKPD2_Code" || key == "OKVED2_Code") {
          row.insert_or_assign(std::string(key), Any::Text(FirstCode(field.text())));
          return;
        }
        // The field is printed and read back by Value, so the wider set of type names there
        // applies, and the text must suit the type: a decimal of 2.5 passes as "float64" but fails
        // as "uint".
        auto converted = Value(FormValue::Of(Any::Text(FieldText(field))), item->second.Type, s, ctx);
        if (!converted) {
          error = std::move(converted.error());
          return;
        }
        row.insert_or_assign(std::string(key), std::move(*converted));
      });
    }
    if (error) return Partial<List>{std::move(rows), std::move(error)};
    rows.push_back(Any::Of(std::move(row)));
  }
  return Partial<List>{std::move(rows), std::nullopt};
}

Partial<List> SpecClDocItems(std::uint64_t owner_id, std::string_view entity, const lib::auth::User& user,
                             const lib::procedure::EntityValues& values, const Context& ctx) {
  auto lines = Lines(owner_id, entity, user, ctx);
  if (!lines) return Partial<List>{{}, std::move(lines.error())};
  // The line list and the type must be present as fields. Name, number and date are optional, and
  // a missing one leaves its key out of the rows.
  auto closed = values.find(kClosedLinesAlias);
  if (closed == values.end())
    return Partial<List>{{}, base::Error(base::Code::kInvalid, "Нет поля позиций спецификаций")};
  auto type = values.find(kClDocTypeAlias);
  if (type == values.end())
    return Partial<List>{{}, base::Error(base::Code::kInvalid, "Нет поля тип закрывающего документа")};
  const Any ids = Any::FromJson(closed->second.Value);
  const FormValue type_value = FormValue::From(type->second);
  std::optional<Any> name, number;
  if (auto it = values.find(kClDocNameAlias); it != values.end())
    name = Any::Text(DefaultText(Any::FromJson(it->second.Value)));
  if (auto it = values.find(kClDocNumberAlias); it != values.end())
    number = Any::Text(DefaultText(Any::FromJson(it->second.Value)));
  std::optional<FormValue> date;
  if (auto it = values.find(kClDocDateAlias); it != values.end()) date = FormValue::From(it->second);

  List rows;
  for (const auto& line : *lines) {
    // Tested inside the loop, so it counts only when the owner has lines; with no lines the result
    // is an empty list without an error.
    if (!ids.IsList())
      return Partial<List>{
          std::move(rows),
          base::Error(base::Code::kInvalid, "Не указаны позиции спецификации, которые закрываются данным документом")};
    for (const auto& e : ids.AsList()) {
      // The scan goes on after a match, so an id listed twice gives two rows.
      if (!Names(e, line.ID)) continue;
      // The type is read only once a line has matched, so a malformed one is an error only when
      // some line is named.
      auto code = fmtValueInt64.Format(type_value);
      if (!code)
        return Partial<List>{std::move(rows),
                             base::Error(base::Code::kInvalid, "Не указан тип закрывающего документа")};
      Record row{{"ContractItemId", Any::Uint(line.ID)},
                 {"Qty", Any::Of(Float{line.Quantity})},
                 {"Okei", Any::Text(line.OKEICode)},
                 {"Code", Any::Int(*code)}};
      if (name) row.insert_or_assign("Name", *name);
      if (number) row.insert_or_assign("Number", *number);
      if (date) {
        // A present but empty date gives "Date" as an empty text; a malformed one ends the build
        // at the first match, before a row is added.
        auto text = fmtValueJSONDate.Format(*date);
        if (!text) return Partial<List>{std::move(rows), std::move(text.error())};
        row.insert_or_assign("Date", Any::Text(std::move(*text)));
      }
      rows.push_back(Any::Of(std::move(row)));
    }
  }
  return Partial<List>{std::move(rows), std::nullopt};
}

}  // namespace components::integration::formatter
