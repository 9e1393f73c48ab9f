/*
 * Turns JSON values of uncertain type into the type a field needs, or refuses them with an error
 * naming the key. A caller gets a member from Find, checks it for null and hands it to one of the
 * converters; DefaultText alone takes the null pointer itself. The list readers run the
 * single-value converters through List, so an element obeys the same rules as a lone value. No
 * state is kept between calls.
 */
#include "services/approval/approval/weak.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/record/json_decode.h"

namespace services::approval::approval::weak {

namespace {

// A short picture of the value for an error text.
std::string Shown(const nlohmann::json& v) {
  // ASCII escapes, so that cutting never splits a character and the reply stays valid UTF-8.
  std::string text = v.dump(-1, ' ', true);
  // The 61 characters kept and the three dots make 64, so a dump of exactly 64 passes whole and a
  // longer one ends at that same length.
  if (text.size() > 64) {
    text.resize(61);
    text += "...";
  }
  return text;
}

std::unexpected<base::Error> Wrong(std::string_view key, std::string_view want, const nlohmann::json& v) {
  return base::Fail(base::Code::kInvalid, fmt::format("'{}' expected {}, got {}", key, want, Shown(v)));
}

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Null and the empty text give an empty list, and a lone value becomes a list of one: "7" read by
// Uint gives {7}. The first element refused ends the reading, so a caller never sees part of a
// list.
template <class T, class One>
base::Result<std::vector<T>> List(const nlohmann::json& v, std::string_view key, std::size_t max, One one) {
  std::vector<T> out;
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return out;
  if (!v.is_array()) {
    auto item = one(v, key);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
    return out;
  }
  // The count is checked before any element is converted, so an oversized list costs no
  // conversions.
  if (v.size() > max) return base::Fail(base::Code::kInvalid, fmt::format("'{}' holds more than {} entries", key, max));
  for (const auto& e : v) {
    auto item = one(e, key);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

const nlohmann::json* Find(const nlohmann::json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  const nlohmann::json* found = nullptr;
  if (auto it = map.find(key); it != map.end()) {
    found = &*it;
  } else {
    // Reached only without an exact match. Object keys are iterated in sorted order, so a search
    // for "id" among "ID" and "Id" takes "ID".
    for (const auto& [k, e] : map.items()) {
      if (EqualFold(k, key)) {
        found = &e;
        break;
      }
    }
  }
  // An exact key holding null ends the search too: {"id": null, "ID": 5} looked up by "id" gives
  // none.
  return found != nullptr && !found->is_null() ? found : nullptr;
}

base::Result<std::uint32_t> Uint(const nlohmann::json& v, std::string_view key) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_boolean()) return v.get<bool>() ? 1u : 0u;
  // The library's is_number_integer is true for unsigned numbers as well, so this test has to come
  // first; otherwise every whole number would be refused as negative.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > kMax) return Wrong(key, "a number up to 4294967295", v);
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return Wrong(key, "a number up to 4294967295", v);  // negative
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The range is tested before the cast because converting a double that does not fit is
    // undefined. 3.0 passes as 3, 3.5 is refused, and NaN fails the floor comparison.
    if (d < 0 || d > kMax || std::floor(d) != d) return Wrong(key, "a whole number up to 4294967295", v);
    return static_cast<std::uint32_t>(d);
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return 0u;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The whole text must be consumed: "12" gives 12, while "12a", " 5" and "-1" are refused.
    if (ec != std::errc() || end != s.data() + s.size()) return Wrong(key, "a number up to 4294967295", v);
    return n;
  }
  return Wrong(key, "a number", v);
}

base::Result<bool> Bool(const nlohmann::json& v, std::string_view key) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Texts are compared exactly, so "tRUE" and "yes" match neither list and are refused, while
    // the empty text counts as false.
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
      if (s == t) return true;
    for (std::string_view f : {"", "0", "f", "F", "FALSE", "false", "False"})
      if (s == f) return false;
  }
  return Wrong(key, "a flag", v);
}

// Flags become "1" and "0" here, whereas DefaultText writes them as "true" and "false". Null,
// lists and objects are refused.
base::Result<std::string> Text(const nlohmann::json& v, std::string_view key) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "1" : "0");
  return Wrong(key, "a text", v);
}

std::string DefaultText(const nlohmann::json* v) {
  if (v == nullptr) return "";
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

base::Result<std::vector<std::string>> Texts(const nlohmann::json& v, std::string_view key, std::size_t max) {
  return List<std::string>(v, key, max, Text);
}

base::Result<std::vector<std::uint32_t>> Uints(const nlohmann::json& v, std::string_view key, std::size_t max) {
  return List<std::uint32_t>(v, key, max, Uint);
}

base::Result<nlohmann::json> Object(const nlohmann::json& v, std::string_view key) {
  if (v.is_object()) return v;
  if (v.is_string()) {
    auto parsed = record::detail::Parse(v.get_ref<const std::string&>());
    if (!parsed) return base::Fail(base::Code::kInvalid, fmt::format("'{}': {}", key, parsed.error().Text()));
    // A text holding valid JSON of another kind, such as "[1]", falls through to the refusal
    // below, which shows the original value.
    if (parsed->is_object()) {
      if (auto clean = record::RefuseNul(*parsed, key); !clean) return std::unexpected(clean.error());
      return std::move(*parsed);
    }
  }
  return Wrong(key, "an object", v);
}

}  // namespace services::approval::approval::weak
