// The records of work groups and rules: reading their columns, writing them back as JSON, and
// the three ways readers combine the maps of a group.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "components/workgroup/workgroup.h"
#include "platform/base/error.h"
#include "platform/tmpl/value.h"

namespace components::workgroup {
namespace {

// Converts the JSON columns of groups and rules to records and back, and answers questions about
// roles across a group's maps. Each Scan builds its result aside and assigns it at the end, so a
// failed read leaves the record as it was. Group lists are read strictly, and one bad role or id
// refuses the column, while rules tolerate missing or mistyped fields. Union, AnyOf and Last
// differ in how they treat a role that appears in several maps. The fixed rule aliases and the
// kinds that can own a group are also kept here.
base::Error Bad(std::string_view what) { return base::Error(base::Code::kInvalid, std::string(what)); }

// Accepts "5" or "12" and refuses "", "-1" and "1a". The limit of 18 digits keeps the number
// within a signed 64-bit integer.
bool RoleKey(std::string_view key) {
  return !key.empty() && key.size() <= 18 &&
         std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A parsed JSON document, or the decoder's error.
base::Result<nlohmann::json> Parse(std::string_view text) {
  // With exceptions turned off, the parser marks bad text as discarded instead of throwing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::Fail(base::Code::kInvalid, "invalid JSON");
  return j;
}

}  // namespace

// A database NULL is an internal error, while malformed content is kInvalid. The order of maps and
// ids is kept, and so are repeated ids.
base::Result<> WgUsers::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail(base::Code::kInternal, "Incompatible type for wgUsers");
  auto j = Parse(*source);
  if (!j) return std::unexpected(j.error());
  if (!j->is_array()) return std::unexpected(Bad("work group users: not an array"));
  std::vector<WgUser> maps;
  maps.reserve(j->size());
  for (const auto& m : *j) {
    if (!m.is_object()) return std::unexpected(Bad("work group users: a map is not an object"));
    WgUser out;
    for (const auto& [key, list] : m.items()) {
      if (!RoleKey(key) || !list.is_array()) return std::unexpected(Bad("work group users: bad role " + key));
      // The entry is created before any id is read, so a role with an empty list is kept and stays
      // distinct from an absent role.
      auto& ids = out[key];
      ids.reserve(list.size());
      for (const auto& id : list) {
        // Refuses -1, 2.5 and "7" in quotes. 0 passes here; Storable in store.cpp rejects it on
        // saving.
        if (!id.is_number_unsigned()) return std::unexpected(Bad("work group users: bad user id"));
        ids.push_back(id.get<std::uint64_t>());
      }
    }
    maps.push_back(std::move(out));
  }
  Maps = std::move(maps);
  return {};
}

std::string WgUsers::Json() const {
  // Starting from an explicit array makes a group without maps "[]"; a default json value would be
  // written as "null". The same holds for the object of each map below.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : Maps) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [key, ids] : m) o[key] = ids;
    out.push_back(std::move(o));
  }
  return out.dump();
}

// Merges the role's lists from all maps: [3,1] and [1,4] give 1, 3, 4. An absent role and an empty
// one both give an empty set.
std::set<std::uint64_t> WgUsers::Union(std::string_view key) const {
  std::set<std::uint64_t> out;
  for (const auto& m : Maps)
    if (auto it = m.find(std::string(key)); it != m.end()) out.insert(it->second.begin(), it->second.end());
  return out;
}

// One map listing the user is enough, even if a later map has the same role without him; Last
// would follow the later map.
bool WgUsers::AnyOf(std::string_view key, std::uint64_t user) const {
  return std::any_of(Maps.begin(), Maps.end(), [&](const WgUser& m) {
    auto it = m.find(std::string(key));
    return it != m.end() && std::find(it->second.begin(), it->second.end(), user) != it->second.end();
  });
}

// The last map that has the role decides alone. With {"5":[1]} followed by {"5":[]} the answer is
// an empty list, not [1]; nullopt means no map has the role.
std::optional<std::vector<std::uint64_t>> WgUsers::Last(std::string_view key) const {
  for (auto m = Maps.rbegin(); m != Maps.rend(); ++m)
    if (auto it = m->find(std::string(key)); it != m->end()) return it->second;
  return std::nullopt;
}

// Without lists, Users becomes an empty value, not an empty list, so a template can tell the two
// apart. The names given here are the ones templates look up.
tmpl::Value Workgroup::ToValue() const {
  tmpl::Map out;
  out.emplace("ID", tmpl::Value::From(ID));
  out.emplace("ObjectId", tmpl::Value::From(ObjectId));
  out.emplace("Entity", tmpl::Value::From(Entity));
  out.emplace("EntityId", tmpl::Value::From(EntityId));
  // Ids go to templates as signed numbers; a stored id never exceeds that range.
  out.emplace("Users", Users ? tmpl::Value::From(Users->Maps) : tmpl::Value());
  return tmpl::Value::From(std::move(out));
}

// A field that is missing or of the wrong type keeps the default of Rule, and other fields are
// ignored. An entry that is not an object refuses the whole column. Keys are not checked as role
// numbers here.
base::Result<> Rules::Scan(std::optional<std::string_view> source) {
  if (!source) return base::Fail(base::Code::kInternal, "Incompatible type for rules");
  auto j = Parse(*source);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected(Bad("rules: not an object"));
  std::map<std::string, Rule> out;
  for (const auto& [key, r] : j->items()) {
    if (!r.is_object()) return std::unexpected(Bad("rules: bad rule " + key));
    Rule rule;
    if (auto a = r.find("RuleAlias"); a != r.end() && a->is_string()) rule.RuleAlias = a->get<std::string>();
    if (auto c = r.find("Changable"); c != r.end() && c->is_boolean()) rule.Changable = c->get<bool>();
    if (auto i = r.find("Imported"); i != r.end() && i->is_boolean()) rule.Imported = i->get<bool>();
    out.emplace(key, std::move(rule));
  }
  Map = std::move(out);
  return {};
}

// Writes all three fields for each rule, including those Scan filled from defaults. Fields Scan
// ignored are lost when rules are read and saved again.
std::string Rules::Json() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, r] : Map)
    out[key] = {{"RuleAlias", r.RuleAlias}, {"Changable", r.Changable}, {"Imported", r.Imported}};
  return out.dump();
}

std::span<const RuleMeta> RuleList() {
  // Static storage keeps the array alive after the return, as the span points into it.
  static constexpr std::array<RuleMeta, 4> kList{{
      {1, "Никто", "nobody"},
      {2, "Создатель документа", "creator"},
      {3, "Непосредственный руководитель создателя документа", "creators_chief"},
      {4, "Все пользователи с данной ролью", "all"},
  }};
  return kList;
}

// Compares exactly, case included, with the aliases in RuleList, so an empty alias is unknown.
bool KnownAlias(std::string_view alias) {
  auto list = RuleList();
  return std::any_of(list.begin(), list.end(), [&](const RuleMeta& r) { return r.RuleAlias == alias; });
}

// Names the kinds SaveDocumentWorkGroup may create a group for. "procedure_lot" is absent because
// a lot uses the group of its procedure.
bool GroupKind(std::string_view kind) {
  return kind == "demand" || kind == "gpz_item" || kind == "procedure" || kind == "contract";
}

}  // namespace components::workgroup
