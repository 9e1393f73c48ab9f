#include "services/manager/manager.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>

namespace services::manager {

namespace {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

base::Result<> WrongForm(std::string_view where, std::string_view expected) {
  return base::Fail(base::Code::kInvalid, fmt::format("yaml: {}: expected {}", where, expected));
}

// Reads a node into a value of the record layer's kinds; an absent or null node leaves the
// value as it is. Records take their keys from the "yaml" tag, else from the JSON key.
template <class T>
base::Result<> FromYaml(const YAML::Node& node, T& v, const std::string& where) {
  if (!node.IsDefined() || node.IsNull()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!node.IsScalar()) return WrongForm(where, "a text");
    v = node.Scalar();
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!node.IsScalar()) return WrongForm(where, "a whole number");
    const std::string& text = node.Scalar();
    T number{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      return WrongForm(where, "a whole number in range");
    v = number;
  } else if constexpr (std::is_same_v<T, resource::PostgreSQLShards>) {
    return FromYaml(node, v.Shards, where);
  } else if constexpr (IsVector<T>::value) {
    if (!node.IsSequence()) return WrongForm(where, "a list");
    T out;
    for (std::size_t i = 0; i < node.size(); ++i) {
      typename T::value_type item{};
      if (auto r = FromYaml(node[i], item, fmt::format("{}[{}]", where, i)); !r) return r;
      out.push_back(std::move(item));
    }
    v = std::move(out);
  } else if constexpr (IsStringMap<T>::value) {
    if (!node.IsMap()) return WrongForm(where, "a map");
    T out;
    for (const auto& entry : node) {
      if (!entry.first.IsScalar()) return WrongForm(where, "text keys");
      std::string key = entry.first.Scalar();
      typename T::mapped_type item{};
      if (auto r = FromYaml(entry.second, item, where + "." + key); !r) return r;
      out.insert_or_assign(std::move(key), std::move(item));
    }
    v = std::move(out);
  } else if constexpr (record::Described<T>) {
    if (!node.IsMap()) return WrongForm(where, "a map");
    base::Result<> result;
    record::ForEach(v, [&](const auto& f, auto& value) {
      if (!result) return;
      std::string_view key = f.TagValue("yaml");
      if (key.empty()) key = f.JsonKey();
      const std::string k(key);
      result = FromYaml(node[k], value, where.empty() ? k : where + "." + k);
    });
    return result;
  } else {
    static_assert(sizeof(T) == 0, "type cannot be read from YAML");
  }
  return {};
}

}  // namespace

base::Result<Resources> ParseResources(std::string_view yaml) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    Resources out;
    if (auto read = FromYaml(root, out, ""); !read) return std::unexpected(read.error());
    return out;
  } catch (const YAML::Exception& e) {
    return base::Fail(base::Code::kInvalid, fmt::format("yaml: {}", e.what()));
  }
}

base::Result<Resources> LoadResources(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return base::Fail(base::Code::kNotFound, fmt::format("open {}: cannot read the file", path));
  std::stringstream text;
  text << file.rdbuf();
  auto tables = ParseResources(text.str());
  if (!tables) return base::Fail(tables.error().code(), fmt::format("{}: {}", path, tables.error().Text()));
  return tables;
}

}  // namespace services::manager
