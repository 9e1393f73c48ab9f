#include "lib/registry/registry.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <system_error>
#include <utility>

#include "helper/numbers.h"
#include "platform/logger/log.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"

namespace lib::registry {

namespace {

// Members the pages read member by member: they keep their object.
bool KeepsObject(std::string_view name) {
  return name == "organizer" || name == "gpz_number" || name == "approval_data";
}

constexpr lib::procedure::meta::element::Type kNumberKind = 15;

std::string DoubleText(double v) {
  char buf[400];
  // Fixed notation: 1e21 is "1000000000000000000000", never "1e+21".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return nlohmann::json(v).dump();
  return std::string(buf, end);
}

// The label's text: a text unchanged, a list as its items in brackets.
std::string LabelText(const nlohmann::json& l) { return ValueText(l); }

void ProceduresOf(const nlohmann::json& procedures, std::vector<ProcRef>& out) {
  if (!procedures.is_array()) return;
  for (const auto& object : procedures) {
    if (!object.is_object()) continue;
    for (const auto& [id, name] : object.items()) out.push_back({id, name});
  }
}

// The display value of one member; kind is its column's.
nlohmann::json Display(nlohmann::json value, lib::procedure::meta::element::Type kind) {
  if (value.is_null()) return "";
  if (!value.is_object()) return value;
  const auto l = value.find("l");
  const auto v = value.find("v");
  if (l != value.end() && !l->is_null() && !(l->is_string() && l->get_ref<const std::string&>().empty())) {
    value = LabelText(*l);
  } else if (v != value.end()) {
    nlohmann::json inner = std::move(*v);
    value = std::move(inner);
  } else {
    return value;
  }
  if (kind != kNumberKind) return value;
  // A number column shows as a price, as its element would format it.
  const std::string text = ValueText(value);
  return helper::FormatPrice(std::span<const std::string>(&text, 1));
}

}  // namespace

std::string ValueText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return DoubleText(v.get<double>());
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ' ';
        first = false;
        out += ValueText(item);
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

namespace {

using record::TapeKind;
using record::TapeView;

bool IsKey(const TapeView& key, std::string_view name) {
  if (!key.Node().escaped) return key.Raw() == name;
  std::string text;
  key.Text(text);
  return text == name;
}

// What Display makes of a member, read straight from the tape: the "l" and "v" of an object
// become text without building the object first.
nlohmann::json DisplayOnTape(const TapeView& value, lib::procedure::meta::element::Type kind) {
  if (value.Kind() == TapeKind::kNull) return "";
  if (value.Kind() != TapeKind::kObject) return value.Tree();
  // The last of repeated keys counts, as in a parsed object.
  std::optional<TapeView> l, v;
  TapeView key = value.First();
  for (std::uint32_t i = 0; i < value.Size(); ++i) {
    const TapeView member = key.First();
    if (IsKey(key, "l")) l = member;
    if (IsKey(key, "v")) v = member;
    key = member.After();
  }
  std::string text;
  if (l && !l->IsNull() && !(l->Kind() == TapeKind::kString && l->Size() == 0)) {
    if (l->Kind() == TapeKind::kString)
      l->Text(text);
    else
      text = LabelText(l->Tree());
    if (kind != kNumberKind) return text;
  } else if (v) {
    if (kind != kNumberKind) return v->Tree();
    if (v->Kind() == TapeKind::kString)
      v->Text(text);
    else
      text = ValueText(v->Tree());
  } else {
    return value.Tree();
  }
  // A number column shows as a price, as its element would format it.
  return helper::FormatPrice(std::span<const std::string>(&text, 1));
}

// Maps one row from the tape of its object; false when the text is not one the tape takes or
// no object, left to the parser to tell why.
bool MapOnTape(Row& row, std::string_view data,
               const std::unordered_map<std::string_view, lib::procedure::meta::element::Type>& kinds) {
  record::TapeLease tape;
  if (!tape->Scan(data)) return false;
  const TapeView root(*tape, 0);
  if (root.Kind() != TapeKind::kObject) return false;
  row.FieldValues.clear();
  row.Procedures.clear();
  TapeView key = root.First();
  std::string name;
  for (std::uint32_t i = 0; i < root.Size(); ++i) {
    const TapeView value = key.First();
    key.Text(name);
    nlohmann::json shown;
    if (KeepsObject(name)) {
      shown = value.Tree();
    } else {
      const auto kind = kinds.find(name);
      shown = DisplayOnTape(value, kind == kinds.end() ? 0 : kind->second);
    }
    row.FieldValues.insert_or_assign(row.FieldValues.end(), name, std::move(shown));
    key = value.After();
  }
  // The parsed object keeps the last of repeated keys: so does the procedure list.
  if (auto p = row.FieldValues.find("procedure"); p != row.FieldValues.end()) ProceduresOf(p->second, row.Procedures);
  row.Data.reset();
  return true;
}

}  // namespace

base::Result<> RegistryResult::MapFields() {
  std::unordered_map<std::string_view, lib::procedure::meta::element::Type> kinds;
  kinds.reserve(Header.size());
  for (const Field& f : Header) kinds.insert_or_assign(f.Name, f.BaseType);
  for (Row& row : Values) {
    const std::string_view data = row.Data ? std::string_view(*row.Data) : std::string_view();
    if (MapOnTape(row, data, kinds)) continue;
    nlohmann::json object = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!object.is_object()) {
      auto error = base::Fail(base::Code::kInvalid, object.is_discarded() ? "registry row: data is no JSON"
                                                                          : "registry row: data is no JSON object");
      logger::Printf("{}", error.error().Text());
      return error;
    }
    row.FieldValues.clear();
    row.Procedures.clear();
    if (auto p = object.find("procedure"); p != object.end()) ProceduresOf(*p, row.Procedures);
    // The values are replaced where they stand and their nodes handed over whole: no key or
    // value is copied.
    auto& members = object.get_ref<nlohmann::json::object_t&>();
    for (auto& [name, value] : members) {
      if (KeepsObject(name)) continue;
      const auto kind = kinds.find(name);
      value = Display(std::move(value), kind == kinds.end() ? 0 : kind->second);
    }
    row.FieldValues.merge(members);
    row.Data.reset();
  }
  return {};
}

base::Result<LotValues> MakeLots(std::string_view lots, std::string_view form) {
  LotValues out;
  if (auto read = record::Unmarshal(lots, out.Lots); !read) {
    logger::Printf("{} {}", lots, read.error().Text());
    return base::Fail(base::Code::kInvalid, read.error().Text());
  }
  if (auto read = record::Unmarshal(form, out.Header); !read) {
    logger::Printf("{} {}", form, read.error().Text());
    return base::Fail(base::Code::kInvalid, read.error().Text());
  }
  return out;
}

}  // namespace lib::registry
