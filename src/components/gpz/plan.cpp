/*
 * Builds a purchase plan's message for the national portal, the tables of its positions, and the
 * list of differences from the published version. Select reads approved positions that pass the
 * portal rule, and Taken narrows them to those that belong in a message. GetPlanById turns these
 * into maps in Gpz::Plan with totals and error texts; MapToPurchasePlanEis and Validate work on
 * that plan, so they come after it. GetPlanItemsById fills the table lists from the same
 * selection. Compare pairs current and published positions by ordinal number, and FillChanges
 * spreads the numbers over DocItems, which must be filled by then.
 */
#include "components/gpz/plan.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "components/integration/formatter/parties.h"
#include "components/integration/formatter/spec_items.h"
#include "components/integration/mapping/mapping.h"
#include "lib/sql/pq.h"
#include "platform/logger/log.h"

namespace components::gpz {

namespace {

using formatter::FormValue;
using nlohmann::json;

// One row of the position selection, before the portal rule.
struct Row {
  std::uint64_t id = 0;
  std::uint64_t pos_number = 0;
  json vals;  // the form values; null when the position has none
  std::string gpz_number;
  std::string item_state;
  std::optional<std::string> mapping;  // the type's position mapping as JSON text; none without one
  // The smallest id among the linked procedures; 0 when there is no link.
  std::uint64_t purchase_id = 0;
  std::string year;
  std::optional<bool> over_100k;  // the plan's settings; none without a settings row
  std::optional<bool> over_500k;
};

// The form value of an alias; the empty form value when the position lacks it.
FormValue Of(const json& vals, std::string_view alias) {
  // Select leaves vals null when the column is empty or its JSON cannot be read, so such a
  // position answers each alias with the empty form value.
  if (!vals.is_object()) return {};
  auto it = vals.find(alias);
  if (it == vals.end() || !it->is_object()) return {};
  // The parts sit under one-letter keys: v for the value, l for the label, i for the info. A
  // missing part becomes an absent Any.
  const auto part = [&](const char* key) {
    auto p = it->find(key);
    return p == it->end() ? Any() : Any::FromJson(*p);
  };
  return FormValue{part("v"), part("l"), part("i")};
}

// The text of a value; the empty text for none.
std::string TextOf(const Any& v) {
  // Absence is tested first so that no value gives the empty text and not whatever DefaultText
  // prints for it.
  if (v.Absent()) return {};
  if (v.IsText()) return v.AsText();
  return formatter::DefaultText(v);
}

// The "v" of the info member key, as text.
std::string InfoText(const FormValue& v, std::string_view key) {
  // Looks two steps deep, Info[key] and then its "v"; a gap at either step gives the empty text.
  const Any* member = v.Info.Find(key);
  if (member == nullptr) return {};
  const Any* value = member->Find("v");
  return value == nullptr ? std::string() : TextOf(*value);
}

// The sending mode: none when the position has none or it is no number.
std::optional<std::uint64_t> Mode(const json& vals) {
  // The caller can tell a missing mode from a 0: Taken lets a missing one through, and GetPlanById
  // then reports it for a position that was never published.
  const FormValue v = Of(vals, kModeAlias);
  if (v.Value.AbsentOrEmptyText()) return std::nullopt;
  auto n = formatter::ParseUint(TextOf(v.Value));
  if (!n) return std::nullopt;
  return *n;
}

// A price of digits and points read as a number; anything else is 0.
helper::Decimal ThresholdPrice(const FormValue& v) {
  if (!v.Value.IsText()) return {};
  const std::string& text = v.Value.AsText();
  // The character test keeps signs, spaces and exponents away from Parse: "150000.50" is read in
  // full, while "150 000" counts as 0 because of its space.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return {};
  return helper::Decimal::Parse(text).value_or(helper::Decimal{});
}

// The portal rule of the selection.
bool Selected(const Row& r) {
  const FormValue mode = Of(r.vals, kModeAlias);
  // Mode 3 overrides the exclusion mark and the price limit below, so this test has to stay first.
  if (!mode.Value.Absent() && TextOf(mode.Value) == "3") return true;
  // Any filled value excludes the position; what the value says is not looked at.
  if (!Of(r.vals, kNotPublishedAlias).Value.AbsentOrEmptyText()) return false;
  const FormValue method = Of(r.vals, kMethodAlias);
  // Without a list of labels the position is left out. With a list whose second label is missing
  // or is not "да", it is selected without a look at the price.
  if (!method.Label.IsList()) return false;
  const List& labels = method.Label.AsList();
  if (labels.size() < 2 || !labels[1].IsText() || labels[1].AsText() != "да") return true;
  std::int64_t limit = 0;
  // A missing flag counts as set, so a plan without a settings row gets the limit 500000. With
  // over_500k false and over_100k true the limit is 100000: a price of 100000 is selected and
  // 99999.99 is not. With both false the limit is 0 and the price no longer matters.
  if (!r.over_500k || *r.over_500k)
    limit = 500000;
  else if (!r.over_100k || *r.over_100k)
    limit = 100000;
  return helper::Decimal::FromInt(limit).value_or(helper::Decimal{}) <= ThresholdPrice(Of(r.vals, kPriceAlias));
}

// Reads the rows with one query and then drops those that fail Selected. An unknown plan, a plan
// of another organisation or one with use_in_eis off gives an empty list, not an error.
base::Result<std::vector<Row>> Select(db::Pool pool, std::uint64_t plan_id, std::uint64_t organization_id) {
  std::vector<Row> out;
  if (plan_id == 0 || plan_id > kMaxId || organization_id > kMaxId) return out;
  // The CASE casts template_id only when it is 1 to 18 digits long, which always fits bigint; a
  // text such as "abc" would make the cast fail the whole query. A position without a matching
  // template keeps its row through the LEFT JOIN, and min(right_id) keeps several linked
  // procedures from multiplying it.
  auto rows = pool.Exec(
      "SELECT i.id, i.pos_number, i.meta_info -> 'form_values' AS vals, i.meta_info ->> 'gpz_number' AS gpz_number,"
      " i.meta_info ->> 'state' AS item_state, t.meta_info -> 'integration' -> 'gpz' AS integration_map,"
      " coalesce((SELECT min(r.right_id) FROM refs.\"gpz_item/procedure\" r WHERE r.left_id = i.id), 0)"
      " AS purchase_id, g.year, e.dont_send_position_over_100k AS f100, e.dont_send_position_over_500k AS f500"
      " FROM gpz.gpz g JOIN gpz.gpz_items i ON i.gpz_id = g.id LEFT JOIN gpz.eis e ON e.gpz_id = g.id"
      " LEFT JOIN configurator.procedure_templates t ON t.organization_id = g.organization_id"
      " AND t.id = CASE WHEN i.meta_info ->> 'template_id' ~ '^[0-9]{1,18}$'"
      " THEN (i.meta_info ->> 'template_id')::bigint END"
      " WHERE g.id = $1 AND g.organization_id = $2 AND g.use_in_eis AND NOT i.deleted"
      " AND i.current_approval_state = 'approved' ORDER BY i.id",
      db::Args(plan_id, organization_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  out.reserve(rows->Size());
  for (std::size_t n = 0; n < rows->Size(); ++n) {
    const db::Row row = (*rows)[n];
    Row r;
    // An absent or unreadable number becomes 0.
    const auto number = [](std::optional<std::string_view> v) {
      return v ? formatter::ParseUint(*v).value_or(0) : std::uint64_t{0};
    };
    r.id = number(row["id"]);
    r.pos_number = number(row["pos_number"]);
    // Parsing runs without exceptions: broken JSON comes back discarded and is made null on the
    // next line, so one bad position does not stop the plan.
    if (auto v = row["vals"]) r.vals = json::parse(*v, nullptr, false);
    if (r.vals.is_discarded()) r.vals = nullptr;
    r.gpz_number = std::string(row["gpz_number"].value_or(""));
    r.item_state = std::string(row["item_state"].value_or(""));
    // JSON of another kind, or none at all, leaves mapping unset, and GetPlanById reports that
    // with kNoMapping.
    if (auto m = row["integration_map"]) {
      auto j = json::parse(*m, nullptr, false);
      // A mapping kept as the text of an object reads as that object.
      if (j.is_string())
        r.mapping = j.get<std::string>();
      else if (j.is_object())
        r.mapping = std::string(*m);
    }
    r.purchase_id = number(row["purchase_id"]);
    r.year = std::string(row["year"].value_or(""));
    // Set only when the column holds a value, so that Selected can tell a missing settings row
    // from a stored false.
    if (auto f = row["f100"]) r.over_100k = *f == "t";
    if (auto f = row["f500"]) r.over_500k = *f == "t";
    if (Selected(r)) out.push_back(std::move(r));
  }
  return out;
}

// Ids of positions in the plan's published messages.
base::Result<std::set<std::uint64_t>> EverPublished(db::Pool pool, std::uint64_t plan_id) {
  // Goes through all the plan's messages in that state, not just the newest, so a position once
  // published stays in the set. The CASE puts an empty array in place of an Items of another kind,
  // because jsonb_array_elements fails on anything but an array.
  auto rows = pool.Exec(
      "SELECT DISTINCT e ->> 'Id' AS id FROM integration.results r CROSS JOIN LATERAL jsonb_array_elements("
      " CASE WHEN jsonb_typeof(r.request_message -> 'Items') = 'array' THEN r.request_message -> 'Items'"
      " ELSE '[]'::jsonb END) e"
      " WHERE r.entity = 'gpz_eis' AND r.entity_id = $1 AND r.obj_state = 5 AND jsonb_typeof(e) = 'object'",
      db::Args(plan_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  std::set<std::uint64_t> out;
  for (std::size_t n = 0; n < rows->Size(); ++n)
    if (auto id = (*rows)[n]["id"])
      if (auto v = formatter::ParseUint(*id)) out.insert(*v);
  return out;
}

// A published position stays in the message whatever its state or mode, so that its later fate can
// be sent. A new one is dropped when it is irrelevant or its mode is 2; a missing mode is let
// through so that GetPlanById can report it.
bool Taken(bool ever, const Row& r, std::optional<std::uint64_t> mode) {
  return ever || (r.item_state != kIrrelevant && (!mode || *mode != 2));
}

// Positions whose lines are read together: a plan of thousands of positions reads its lines in
// a few calls, and only one chunk's lines are held at a time.
constexpr std::size_t kLinesChunk = 500;

// The "Row" lists of the taken positions among rows [from, to).
std::unordered_map<std::uint64_t, formatter::Partial<List>> ChunkLines(const std::vector<Row>& rows, std::size_t from,
                                                                       std::size_t to,
                                                                       const std::set<std::uint64_t>& published,
                                                                       const Schema& s, const lib::auth::User& user,
                                                                       const formatter::Context& ctx) {
  // Lines are read for taken positions only. Both callers apply the same Taken test before they
  // use the lines, so the two must agree.
  std::vector<std::uint64_t> ids;
  for (std::size_t i = from; i < to; ++i)
    if (Taken(published.contains(rows[i].id), rows[i], Mode(rows[i].vals))) ids.push_back(rows[i].id);
  std::unordered_map<std::uint64_t, formatter::Partial<List>> out;
  if (ids.empty()) return out;
  auto lines = formatter::SpecItemsOf(ids, "gpz", s, user, ctx);
  // Answers are matched to ids by index, so ids must keep the order in which it was passed to
  // SpecItemsOf.
  for (std::size_t i = 0; i < ids.size(); ++i) out.insert_or_assign(ids[i], std::move(lines[i]));
  return out;
}

// The exact value of a converted number.
helper::Decimal DecimalOf(const Any& v) {
  // Kinds without a number, text included, give 0. NumberLike names the same kinds and has to be
  // kept in step with this switch.
  switch (v.kind()) {
    case Any::Kind::kPrettyFloat:
      return v.AsPrettyFloat().value;
    case Any::Kind::kFloat:
      return v.AsFloat().value;
    case Any::Kind::kNumber:
      return helper::Decimal::FromDouble(v.AsNumber()).value_or(helper::Decimal{});
    case Any::Kind::kInt:
      return helper::Decimal::FromInt(v.AsInt()).value_or(helper::Decimal{});
    case Any::Kind::kUint:
      // FromInt takes a signed number, and a value above kMaxId would turn negative in the cast,
      // so it gives 0.
      return v.AsUint() > kMaxId
                 ? helper::Decimal{}
                 : helper::Decimal::FromInt(static_cast<std::int64_t>(v.AsUint())).value_or(helper::Decimal{});
    default:
      return {};
  }
}

// Wide enough for 100 × 10^4 × the units of a decimal of 21 digits.
__extension__ using Wide = __int128;

// Six-decimal units of a decimal.
Wide Units(const helper::Decimal& d) {
  // Fixed prints six decimals, so leaving out the point scales the number by a million:
  // "12.500000" becomes 12500000. The minus is skipped by the digit test and put back at the end.
  std::string text = d.Fixed();
  const bool negative = !text.empty() && text[0] == '-';
  Wide out = 0;
  for (char ch : text)
    if (ch >= '0' && ch <= '9') out = out * 10 + (ch - '0');
  return negative ? -out : out;
}

// 100 × part ÷ whole to two decimals, halves away from zero; 0 for a zero whole.
helper::Decimal Percent(const helper::Decimal& part, const helper::Decimal& whole) {
  const Wide d = Units(whole);
  // A plan whose total is 0 has no share to speak of, and the division below would fail.
  if (d == 0) return {};
  Wide n = Units(part) * 10000;  // hundredths of a percent
  const bool negative = (n < 0) != (d < 0);
  const Wide an = n < 0 ? -n : n;
  const Wide ad = d < 0 ? -d : d;
  // Half the divisor is added before dividing, with everything doubled to stay in whole numbers.
  // Signs are taken off first because integer division cuts toward zero. For 2 of 3, an is
  // 20000000000 and ad is 3000000, so q is 6667 and the result 66.67.
  const Wide q = (2 * an + ad) / (2 * ad);
  const auto whole_part = static_cast<long long>(q / 100);
  const auto cents = static_cast<int>(q % 100);
  // The two-digit width matters: a q of 505 must print as 5.05, not 5.5.
  return helper::Decimal::Parse(fmt::format("{}{}.{:02}", negative ? "-" : "", whole_part, cents))
      .value_or(helper::Decimal{});
}

// The position's message map; its texts join e.
Record MapPosition(const Schema& s, const Row& r, const integration::mapping::Mapping& mapping, bool ever,
                   formatter::Partial<List> lines, const formatter::Context& ctx, errs& e) {
  Record out;
  // The schema decides which names can occur in the map. A mapping entry is tried before the fixed
  // names further down, so a mapped Id or Status takes its form value.
  const auto* fields = formatter::SchemaFields(s, "Item");
  if (fields == nullptr) return out;
  for (const auto& [name, item] : *fields) {
    const auto entry = mapping.find(name);
    if (entry != mapping.end()) {
      const FormValue v = Of(r.vals, entry->second.Alias);
      // This field skips conversion by type: its code lies in the info of the region value, under
      // kRegionAlias and then "v". When the value is empty or the code is missing, a text is added
      // and the name stays out of the map.
      if (name == "Okato") {
        std::string problem;
        const Any* region = v.Info.Find(kRegionAlias);
        const Any* code = region == nullptr ? nullptr : region->Find("v");
        if (v.Value.AbsentOrEmptyText())
          problem = "Похоже, что поле Регион поставки не заполнено";
        else if (code == nullptr)
          problem = "Невозможно получить данные поля Регион поставки";
        if (!problem.empty()) {
          e.Errs.push_back(fmt::format("Поле {}: {}", entry->second.Alias, problem));
          continue;
        }
        out.insert_or_assign(name, *code);
        continue;
      }
      auto converted = formatter::Value(v, item.Type, s, ctx);
      if (!converted) {
        e.Errs.push_back(fmt::format("Поле {}: {}", entry->second.Alias, converted.error().Text()));
        continue;
      }
      // A required field that prints as none, empty or 0 adds a text, but its value still goes
      // into the map, where the validators will see it.
      const std::string printed = formatter::DefaultText(*converted);
      if (item.Required && (printed == "<nil>" || printed.empty() || printed == "0"))
        e.Errs.push_back(fmt::format("Поле {} (ЕИС {}) не должно быть пустым", entry->second.Label, name));
      out.insert_or_assign(name, std::move(*converted));
      continue;
    }
    // Without a mapping entry only the four names below get a value; another schema field stays
    // out of the map.
    if (name == "Id") {
      out.insert_or_assign(name, Any::Uint(r.id));
    } else if (name == "Rows") {
      // Failed lines are logged and not added to e, and the map goes without Rows.
      if (lines.error) {
        logger::Print(fmt::format("plan position {} rows: {}", r.id, lines.error->Text()));
        continue;
      }
      out.insert_or_assign(name, Any::Of(std::move(lines.value)));
    } else if (name == "Status") {
      // Written only for a position that was published and is now irrelevant. Pair builds on this:
      // a Status that the published record lacks means a deleted position.
      if (ever && r.item_state == kIrrelevant) out.insert_or_assign(name, Any::Text("A"));
    } else if (name == "PurchaseId") {
      out.insert_or_assign(name, Any::Uint(r.purchase_id));
    }
  }
  return out;
}

}  // namespace

formatter::Context Plans::ContextOf(std::uint64_t organization_id) const {
  formatter::Context ctx;
  ctx.organization_id = organization_id;
  ctx.directory = directory_;
  return ctx;
}

// On success each taken position has an entry in the answer, with or without texts, and Validate
// needs that entry to add its own. A position stopped early has an entry but no map in g.Plan. g
// is written only at the end, so a failed call leaves it as it was.
base::Result<PlanErrors> Plans::GetPlanById(std::uint64_t plan_id, std::uint64_t organization_id,
                                            const lib::auth::User& user, Gpz& g) const {
  auto s = schema_(organization_id, kPlanNode);
  if (!s) return std::unexpected(s.error());
  auto rows = Select(pool_, plan_id, organization_id);
  if (!rows) return std::unexpected(rows.error());
  auto published = EverPublished(pool_, plan_id);
  if (!published) return std::unexpected(published.error());
  const formatter::Context ctx = ContextOf(organization_id);

  PlanErrors errors;
  List plan;
  helper::Decimal total;
  helper::Decimal smb;
  std::unordered_map<std::uint64_t, formatter::Partial<List>> lines;
  for (std::size_t n = 0; n < rows->size(); ++n) {
    // The refill stands before every continue in the loop; after one, a skipped position at a
    // multiple of 500 would leave the previous chunk's lines in use.
    if (n % kLinesChunk == 0)
      lines = ChunkLines(*rows, n, std::min(rows->size(), n + kLinesChunk), *published, *s, user, ctx);
    const Row& r = (*rows)[n];
    const bool ever = published->contains(r.id);
    const auto mode = Mode(r.vals);
    if (!Taken(ever, r, mode)) continue;
    errs e{.PosNumber = fmt::format("{}/{}", r.gpz_number, r.pos_number), .Errs = {}, .ErrCount = 0};
    // Moves e into errors, so a caller must go on to the next position at once; the count is taken
    // before the move.
    const auto fail = [&](std::string text) {
      e.Errs.push_back(std::move(text));
      e.ErrCount = e.Errs.size();
      errors.insert_or_assign(r.id, std::move(e));
    };
    // A position that cannot be read is reported alone; the others go on.
    if (!r.vals.is_object()) {
      fail("Нет значений формы позиции");
      continue;
    }
    // A missing mode stops only a position that was never published; one already on the portal
    // goes on without it.
    if (!ever && !mode) {
      fail(fmt::format("Поле {}: не заполнено", kModeAlias));
      continue;
    }
    if (!r.mapping) {
      fail(std::string(kNoMapping));
      continue;
    }
    auto mapping = integration::mapping::ParseMapping(*r.mapping);
    if (!mapping) {
      fail(fmt::format("{}: {}", kNoMapping, mapping.error().Text()));
      continue;
    }

    helper::Decimal price;
    // A price that cannot be converted adds a text and counts as 0 in the totals, but the position
    // still goes into the plan.
    if (auto v = formatter::Value(Of(r.vals, kPriceAlias), "float64", *s, ctx); v)
      price = DecimalOf(*v);
    else
      e.Errs.push_back(fmt::format("Проблемы с получением НМЦ позиции {}", r.pos_number));
    auto sum = total.Plus(price);
    // A sum out of range ends the whole call, because the totals belong to the plan and not to one
    // position.
    if (!sum) return base::Fail(base::Code::kInvalid, fmt::format("the plan's total is out of range: {}", r.id));
    total = *sum;
    const FormValue small = Of(r.vals, kSMBAlias);
    if (small.Value.IsText() && small.Value.AsText() == "1") {
      auto part = smb.Plus(price);
      if (!part) return base::Fail(base::Code::kInvalid, fmt::format("the plan's SMB sum is out of range: {}", r.id));
      smb = *part;
    }
    // MapPosition may add texts to e, so the count is taken after it and e is moved last. The
    // lines are moved out of the chunk and cannot be read from there again.
    Record position = MapPosition(*s, r, *mapping, ever, std::move(lines[r.id]), ctx, e);
    e.ErrCount = e.Errs.size();
    errors.insert_or_assign(r.id, std::move(e));
    plan.push_back(Any::Of(std::move(position)));
  }
  g.TotalPurchaseValue = total;
  g.SMBPurchaseValue = smb;
  g.TotalExcluded = {};
  // The marked prices are in both sums: with 100 unmarked and 50 marked, the total is 150, the
  // marked part 50 and the percentage 33.33.
  g.SMBPercent = Percent(smb, total);
  g.Plan = std::move(plan);
  return errors;
}

// Adds to the lists in g without clearing them, so g should come with them empty. PlanItems gets
// each selected position and DocItems the taken ones with their line data; ViewItems and XlsxRows
// also leave out those published before and now irrelevant.
base::Result<PlanErrors> Plans::GetPlanItemsById(std::uint64_t plan_id, std::uint64_t organization_id,
                                                 const lib::auth::User& user, Gpz& g) const {
  db::Pool pool = pool_;
  auto s = schema_(organization_id, kPlanNode);
  if (!s) return std::unexpected(s.error());
  auto rows = Select(pool_, plan_id, organization_id);
  if (!rows) return std::unexpected(rows.error());
  auto published = EverPublished(pool_, plan_id);
  if (!published) return std::unexpected(published.error());
  const formatter::Context ctx = ContextOf(organization_id);
  std::unordered_map<std::string, std::string> units;
  // Names are kept by code, so a unit shared by many lines is queried once. An unknown code is
  // kept too, with an empty name.
  const auto unit_name = [&](const std::string& code) -> base::Result<std::string> {
    if (auto it = units.find(code); it != units.end()) return it->second;
    auto found = pool.Exec("SELECT name FROM okei.units WHERE code = $1 ORDER BY unit_id LIMIT 1", db::Args(code));
    if (!found) return std::unexpected(lib::sql::Error(found.error()));
    std::string name = found->Empty() ? std::string() : std::string((*found)[0]["name"].value_or(""));
    units.emplace(code, name);
    return name;
  };

  std::unordered_map<std::uint64_t, formatter::Partial<List>> chunk;
  for (std::size_t n = 0; n < rows->size(); ++n) {
    if (n % kLinesChunk == 0)
      chunk = ChunkLines(*rows, n, std::min(rows->size(), n + kLinesChunk), *published, *s, user, ctx);
    const Row& r = (*rows)[n];
    xlsxItem item;
    item.ItemID = r.id;
    item.ItemState = r.item_state;
    item.EverPublisehd = published->contains(r.id);
    const auto mode = Mode(r.vals);
    // A missing mode is shown as 0, so here it looks the same as a stored 0; the tests below use
    // mode itself.
    item.EisMode = mode.value_or(0);
    item.PositionNumber = r.pos_number;
    item.Requirements = TextOf(Of(r.vals, kRequirementsAlias).Value);
    item.TenderObject = TextOf(Of(r.vals, kSubjectAlias).Value);
    const FormValue region = Of(r.vals, kRegionAlias);
    item.OkatoCode = InfoText(region, kRegionAlias);
    item.OkatoLabel = InfoText(region, kNameAlias);
    const Any price = Of(r.vals, kPriceAlias).Value;
    // An empty price shows as "0", a readable one in the decimal's own form, and any other text as
    // it was entered.
    if (price.AbsentOrEmptyText())
      item.Price = "0";
    else if (auto d = helper::Decimal::Parse(TextOf(price)); d)
      item.Price = d->Text();
    else
      item.Price = TextOf(price);
    const Any currency = Of(r.vals, kCurrencyAlias).Label;
    if (currency.IsList() && currency.AsList().size() == 1 && currency.AsList()[0].IsText()) {
      // The leading space is part of the name because PriceCurrency joins it straight to the
      // price: "1500" becomes "1500 руб.". For another currency no name is set here.
      const std::string& c = currency.AsList()[0].AsText();
      if (c == "[RUB] Российский рубль")
        item.CurrencyName = " руб.";
      else if (c == "[USD] Доллар США")
        item.CurrencyName = " долл. США";
      else if (c == "[EUR] Евро")
        item.CurrencyName = " евро";
    }
    item.SignDate = TextOf(Of(r.vals, kSignDateAlias).Value);
    item.CreataDate = TextOf(Of(r.vals, kCreateDateAlias).Value);
    const Any electronic = Of(r.vals, kElectronicAlias).Value;
    if (electronic.AbsentOrEmptyText())
      item.InElectronicForm = "Нет";
    else if (TextOf(electronic) == "true" || TextOf(electronic) == "1")
      item.InElectronicForm = "Да";
    // All the change fields must be filled and at least one must be "1": "0" with "1" counts as
    // changed, while "0" with "0", or "1" with an empty one, does not.
    bool marks = true;
    bool one = false;
    for (std::string_view alias : kChangeAliases) {
      const Any mark = Of(r.vals, alias).Value;
      if (mark.AbsentOrEmptyText()) marks = false;
      if (TextOf(mark) == "1") one = true;
    }
    item.IsCanged = marks && one;
    const FormValue method = Of(r.vals, kMethodAlias);
    // The name in the info may be a record with its text under "v" or the bare value itself, and
    // both forms are read.
    if (const Any* type = method.Info.Find(kNameAlias); type != nullptr)
      item.PurchaseType =
          type->IsRecord() ? (type->Find("v") ? TextOf(*type->Find("v")) : std::string()) : TextOf(*type);
    item.Year = r.year;
    // Has to run before the push below, while the list is still empty. An empty selection leaves
    // g.Year as it was.
    if (g.PlanItems.empty()) g.Year = r.year;
    // This copy is made before the lines are read, so entries of PlanItems carry no quantity, unit
    // or classifier codes from them and no joined price.
    g.PlanItems.push_back(item);

    if (!Taken(item.EverPublisehd, r, mode)) continue;
    item.WasRelevant = item.EverPublisehd && r.item_state == kIrrelevant;
    const formatter::Partial<List>& lines = chunk[r.id];
    if (lines.error) logger::Print(fmt::format("plan position {} rows: {}", r.id, lines.error->Text()));
    for (const Any& line : lines.value) {
      if (!line.IsRecord()) continue;
      // An item has one place for each of these values, so with several lines a later value
      // replaces an earlier one.
      for (const auto& [key, value] : line.AsRecord()) {
        if (key == "Qty") {
          item.Quantity = DecimalOf(value);
        } else if (key == "Okei") {
          item.OkeiCode = TextOf(value);
          auto name = unit_name(item.OkeiCode);
          if (!name) return std::unexpected(name.error());
          item.OkeiLabel = *name;
        } else if (key == "Okpd2") {
          item.OkdpCode = TextOf(value);
        } else if (key == "Okved2") {
          item.OkvedCode = TextOf(value);
        }
      }
    }
    item.PriceCurrency = item.Price + item.CurrencyName;
    if (!item.WasRelevant) {
      xls::XLSXRow row;
      // The order of the cells is the order of the columns, so a cell added or moved here shifts
      // the ones after it.
      row.Items = {std::to_string(item.PositionNumber),
                   item.OkvedCode,
                   item.OkdpCode,
                   item.TenderObject,
                   item.Requirements,
                   item.OkeiCode,
                   item.OkeiLabel,
                   xls::Digits{item.Quantity.Text()},
                   item.OkatoCode,
                   item.OkatoLabel,
                   item.PriceCurrency,
                   item.CreataDate,
                   item.SignDate,
                   item.PurchaseType,
                   item.InElectronicForm};
      g.ViewItems.push_back(item);
      g.XlsxRows.push_back(std::move(row));
    }
    // The item is moved only now, after ViewItems has taken its copy.
    g.DocItems.push_back(std::move(item));
  }
  return PlanErrors{};
}

// Takes the message with the highest id. Finding none is the NoRows error, which keeps a plan that
// was never published apart from a message without Items, for which LastPubPlan ends up empty.
base::Result<PlanErrors> Plans::GetLastIntegratedPlanItems(std::uint64_t plan_id, Gpz& g) const {
  if (plan_id == 0 || plan_id > kMaxId) return std::unexpected(lib::sql::NoRows());
  db::Pool pool = pool_;
  auto rows = pool.Exec(
      "SELECT request_message -> 'Items' AS items FROM integration.results"
      " WHERE entity = 'gpz_eis' AND entity_id = $1 AND obj_state = 5 ORDER BY id DESC LIMIT 1",
      db::Args(plan_id));
  if (!rows) return std::unexpected(lib::sql::Error(rows.error()));
  if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
  // Cleared only once a message is found, so the error returns above keep the earlier list.
  g.LastPubPlan.clear();
  if (auto text = (*rows)[0]["items"]) {
    const json items = json::parse(*text, nullptr, false);
    if (items.is_array())
      for (const auto& item : items) {
        Any v = Any::FromJson(item);
        if (v.IsRecord()) g.LastPubPlan.push_back(std::move(v.AsRecord()));
      }
  }
  return PlanErrors{};
}

// Walks the fields of the schema's plan node and fills the names it knows, leaving out the rest.
// Conf, Plan and the totals must be set before the call, or the message carries their empty
// values.
Record Gpz::MapToPurchasePlanEis(const Schema& s, const formatter::Context& ctx) const {
  Record out;
  const auto* fields = formatter::SchemaFields(s, kPlanNode);
  if (fields == nullptr) return out;
  // Formats under the plan's own organisation on a copy of ctx, whatever organisation the caller's
  // context names.
  const auto customer = [&] {
    formatter::Context own = ctx;
    own.organization_id = Conf.OrganizationID;
    return formatter::fmtInfoToCustomer.Format(FormValue::Of(Any::Uint(Conf.OrganizationID)), own).value;
  };
  const auto date = [](const lib::sql::Date& d) { return Any::Text(d.Format("2006-01-02")); };
  const auto number = [](const helper::Decimal& d) { return Any::Of(formatter::Float{d}); };
  // Plan is copied into the message, not moved, so that Validate can still walk it. PlanType
  // becomes 2 for "innovative" and 1 for any other text, the empty one included.
  for (const auto& [name, item] : *fields) {
    if (name == "Id")
      out.insert_or_assign(name, Any::Uint(ID));
    else if (name == "Name")
      out.insert_or_assign(name, Any::Text(Conf.Title));
    else if (name == "Items")
      out.insert_or_assign(name, Any::Of(Plan));
    else if (name == "Placer" || name == "Customer")
      out.insert_or_assign(name, customer());
    else if (name == "StartDate")
      out.insert_or_assign(name, date(Conf.BeginAt));
    else if (name == "EndDate")
      out.insert_or_assign(name, date(Conf.EndAt));
    else if (name == "ApproveDate")
      out.insert_or_assign(name, date(ConfirmedAt));
    else if (name == "PlanType")
      out.insert_or_assign(name, Any::Int(Conf.PlanType == "innovative" ? 2 : 1));
    else if (name == "AnnualVolume")
      out.insert_or_assign(name, number(TotalPurchaseValue));
    else if (name == "VolumeSMB")
      out.insert_or_assign(name, number(SMBPurchaseValue));
    else if (name == "PercentSMB")
      out.insert_or_assign(name, number(SMBPercent));
    else if (name == "ExcludeVolume")
      out.insert_or_assign(name, number(TotalExcluded));
    else if (name == "ModificationDescription")
      out.insert_or_assign(name, Any::Text(UpdateReason));
  }
  return out;
}

// Runs the per-item validators on each map in Plan and the others on the whole message. The plan's
// own texts go under key 0 and replace an entry already there. The flag reflects the validators
// alone: texts gathered earlier by GetPlanById do not lower it.
std::pair<bool, errs> Gpz::Validate(std::string_view node, const Record& message, PlanErrors& errors) const {
  errs plan{.PosNumber = std::string(kPlanLabel), .Errs = {}, .ErrCount = 0};
  bool ok = true;
  for (const auto& v : Validators) {
    if (!v) continue;
    if (v->IsPerItem()) {
      for (const Any& position : Plan) {
        if (!position.IsRecord()) continue;
        auto answer = v->IsValid("", position.AsRecord());
        if (answer.valid) continue;
        ok = false;
        const Any* id = position.Find("Id");
        // A map without its own id has no entry of its own: the plan's takes the texts.
        if (id == nullptr || id->kind() != Any::Kind::kUint || !errors.contains(id->AsUint())) {
          for (auto& m : answer.messages) plan.Errs.push_back(std::move(m));
          plan.ErrCount = plan.Errs.size();
          continue;
        }
        // The contains test above has passed, so operator[] finds the entry and does not add one.
        errs& entry = errors[id->AsUint()];
        std::vector<std::string> texts = std::move(answer.messages);
        // New texts go before those already there, so the texts of the validator that ran last
        // come first.
        texts.insert(texts.end(), entry.Errs.begin(), entry.Errs.end());
        entry.Errs = std::move(texts);
        entry.ErrCount = entry.Errs.size();
      }
      continue;
    }
    auto answer = v->IsValid(node, message);
    for (auto& m : answer.messages) plan.Errs.push_back(std::move(m));
    plan.ErrCount = plan.Errs.size();
    if (!answer.valid) ok = false;
  }
  // Texts from answers that passed remain in Errs; the count is what shows that nothing failed.
  if (ok) plan.ErrCount = 0;
  errors.insert_or_assign(0, plan);
  return {ok, std::move(plan)};
}

namespace {

// An ordinal number as an unsigned integer: a floating-point one truncated.
std::optional<std::uint64_t> Ordinal(const Record& position) {
  auto it = position.find("OrdinalNumber");
  if (it == position.end()) return std::nullopt;
  const Any& v = it->second;
  switch (v.kind()) {
    case Any::Kind::kUint:
      return v.AsUint();
    case Any::Kind::kInt:
      return v.AsInt() < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.AsInt()));
    case Any::Kind::kNumber:
      // The negated test also catches NaN, for which every comparison is false. The upper bound is
      // 2^64, the first value that no longer fits; casting it would be undefined. So 7.9 gives 7,
      // and -0.5 gives none.
      if (!(v.AsNumber() >= 0) || v.AsNumber() >= 18446744073709551616.0) return std::nullopt;
      return static_cast<std::uint64_t>(v.AsNumber());
    case Any::Kind::kText:
      if (auto n = formatter::ParseUint(v.AsText())) return *n;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool SameKeys(const Record& a, const Record& b) {
  // With equal sizes, finding each key of a in b is enough; no second pass is needed.
  if (a.size() != b.size()) return false;
  for (const auto& [k, _] : a)
    if (!b.contains(k)) return false;
  return true;
}

// Must name only kinds that DecimalOf converts: another kind would read as 0 there, and two
// different values would seem equal.
bool NumberLike(const Any& v) {
  switch (v.kind()) {
    case Any::Kind::kNumber:
    case Any::Kind::kUint:
    case Any::Kind::kInt:
    case Any::Kind::kFloat:
    case Any::Kind::kPrettyFloat:
      return true;
    default:
      return false;
  }
}

bool RowsDiffer(const Any& current, const Any& published) {
  if (!current.IsList() || !published.IsList())
    return formatter::DefaultText(current) != formatter::DefaultText(published);
  const List& c = current.AsList();
  const List& p = published.AsList();
  // Rows are paired by index, so swapping two rows with different quantities counts as a change.
  for (std::size_t i = 0; i < c.size(); ++i) {
    // A row the published version did not have is a change.
    if (i >= p.size()) return true;
    if (!c[i].IsRecord() || !p[i].IsRecord()) {
      if (formatter::DefaultText(c[i]) != formatter::DefaultText(p[i])) return true;
      continue;
    }
    const Record& r = c[i].AsRecord();
    const Record& q = p[i].AsRecord();
    // Equal key sets also guarantee that q.at(key) below finds its key.
    if (!SameKeys(r, q)) return true;
    for (const auto& [key, value] : r) {
      const Any& other = q.at(key);
      if (key == "Qty") {
        // Numbers are compared by value, since the two sides may hold the same quantity in
        // different kinds. If either side is no number, the printed texts decide.
        if (NumberLike(value) && NumberLike(other)) {
          if (DecimalOf(value) != DecimalOf(other)) return true;
        } else if (formatter::DefaultText(value) != formatter::DefaultText(other)) {
          return true;
        }
      } else if (key == "Okei" || key == "Okpd2" || key == "Okved2") {
        if (formatter::DefaultText(value) != formatter::DefaultText(other)) return true;
      }
    }
  }
  return false;
}

bool CustomerDiffers(const Any& current, const Any& published) {
  if (!current.IsRecord() || !published.IsRecord())
    return formatter::DefaultText(current) != formatter::DefaultText(published);
  const Record& c = current.AsRecord();
  const Record& p = published.AsRecord();
  // Because the keys are the same on both sides, the find in p below needs no test of its own.
  if (!SameKeys(c, p)) return true;
  for (std::string_view key : {"Inn", "Kpp", "Ogrn", "Iko"}) {
    auto a = c.find(key);
    if (a == c.end()) continue;
    if (formatter::DefaultText(a->second) != formatter::DefaultText(p.find(key)->second)) return true;
  }
  return false;
}

enum class Finding { kNone, kChanged, kDeleted };

// Any name found on one side only is a difference, whatever it holds. The first difference met
// ends the walk and decides the finding.
Finding Pair(const Record& c, const Record& p) {
  for (const auto& [k, _] : p)
    if (!c.contains(k)) return Finding::kChanged;
  for (const auto& [k, value] : c) {
    auto other = p.find(k);
    if (other == p.end()) return k == "Status" ? Finding::kDeleted : Finding::kChanged;
    // A link to another procedure does not make the position changed; only the presence of the key
    // counts.
    if (k == "PurchaseId") continue;
    // Rows and Customer follow their own rules. Other values are compared as printed, since one
    // side may be converted from the form and the other parsed from stored JSON.
    if (k == "Rows") {
      if (RowsDiffer(value, other->second)) return Finding::kChanged;
    } else if (k == "Customer") {
      if (CustomerDiffers(value, other->second)) return Finding::kChanged;
    } else if (formatter::DefaultText(value) != formatter::DefaultText(other->second)) {
      return Finding::kChanged;
    }
  }
  return Finding::kNone;
}

}  // namespace

// Positions without a readable ordinal number are passed over on both sides. If the last published
// record has number 7, a current 8 is added, while a current 5 is set against the published 5.
Changes Compare(const List& current, const std::vector<Record>& published) {
  Changes out;
  std::uint64_t last = 0;
  if (!published.empty()) last = Ordinal(published.back()).value_or(0);
  // The current positions by ordinal number, so that each published one meets only its own.
  std::unordered_map<std::uint64_t, std::vector<const Record*>> by_ordinal;
  for (const Any& c : current) {
    if (!c.IsRecord()) continue;
    const auto o = Ordinal(c.AsRecord());
    if (!o) continue;
    // With nothing published every current position is new.
    if (published.empty() || *o > last) {
      out.added.push_back(*o);
      continue;
    }
    // The map points into current and copies nothing, so current must stay unchanged until the
    // pairing is done.
    by_ordinal[*o].push_back(&c.AsRecord());
  }
  for (const Record& p : published) {
    const auto o = Ordinal(p);
    if (!o) continue;
    auto it = by_ordinal.find(*o);
    if (it == by_ordinal.end()) continue;
    for (const Record* c : it->second) {
      switch (Pair(*c, p)) {
        case Finding::kChanged:
          // Pushed once for each differing pair, so a number may occur more than once; FillChanges
          // counts the repeats.
          out.changed.push_back(*o);
          break;
        case Finding::kDeleted:
          out.deleted.push_back(*o);
          break;
        case Finding::kNone:
          break;
      }
    }
  }
  return out;
}

// Matches the ordinal numbers of the changes to PositionNumber in DocItems, so it runs after
// GetPlanItemsById. An item is listed as often as its number occurs: with changed holding 5 twice,
// the item at position 5 goes into ChangedItems twice.
void FillChanges(Gpz& g, const Changes& changes) {
  const auto counts = [](const std::vector<std::uint64_t>& numbers) {
    std::unordered_map<std::uint64_t, std::size_t> out;
    for (std::uint64_t n : numbers) ++out[n];
    return out;
  };
  const auto added = counts(changes.added);
  const auto changed = counts(changes.changed);
  const auto deleted = counts(changes.deleted);
  const auto put = [](const std::unordered_map<std::uint64_t, std::size_t>& in, const xlsxItem& item,
                      std::vector<xlsxItem>& list) {
    auto it = in.find(item.PositionNumber);
    if (it == in.end()) return;
    for (std::size_t n = 0; n < it->second; ++n) list.push_back(item);
  };
  for (const xlsxItem& item : g.DocItems) {
    put(added, item, g.NewItems);
    put(deleted, item, g.DeletedItems);
    put(changed, item, g.ChangedItems);
  }
}

}  // namespace components::gpz
