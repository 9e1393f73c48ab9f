#include "lib/registry/registry.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "platform/logger/log.h"
#include "platform/record/json_decode.h"

namespace lib::registry {

namespace {

// Members the pages read member by member: they keep their object.
bool KeepsObject(std::string_view name) {
  return name == "organizer" || name == "gpz_number" || name == "approval_data";
}

constexpr lib::procedure::meta::element::Type kNumberKind = 15;
constexpr lib::procedure::meta::element::Format kPriceFormat = 1;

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
    value = *v;
  } else {
    return value;
  }
  if (kind != kNumberKind) return value;
  lib::procedure::meta::element::Element number;
  number.Type = kNumberKind;
  number.Format = kPriceFormat;
  number.Value = {ValueText(value)};
  return number.Formatting();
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

base::Result<> RegistryResult::MapFields() {
  std::map<std::string, lib::procedure::meta::element::Type, std::less<>> kinds;
  for (const Field& f : Header) kinds.insert_or_assign(f.Name, f.BaseType);
  for (Row& row : Values) {
    nlohmann::json object = nlohmann::json::parse(row.Data.value_or(""), nullptr, false);
    if (!object.is_object()) {
      auto error = base::Fail(base::Code::kInvalid, object.is_discarded() ? "registry row: data is no JSON"
                                                                          : "registry row: data is no JSON object");
      logger::Printf("{}", error.error().Text());
      return error;
    }
    row.FieldValues.clear();
    row.Procedures.clear();
    if (auto p = object.find("procedure"); p != object.end()) ProceduresOf(*p, row.Procedures);
    for (auto& [name, value] : object.items()) {
      if (KeepsObject(name)) {
        row.FieldValues.insert_or_assign(name, std::move(value));
        continue;
      }
      const auto kind = kinds.find(name);
      row.FieldValues.insert_or_assign(name, Display(std::move(value), kind == kinds.end() ? 0 : kind->second));
    }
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
