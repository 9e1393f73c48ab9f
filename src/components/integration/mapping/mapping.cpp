/*
 * Turns a stored mapping and a schema into a message record. ParseMapping reads the mapping, and
 * WalkRecord goes through a schema record's fields, taking each value from a fixed rule, a mapped
 * form value or a nested walk. Conversion failures are collected in the caller's PlanErrors and do
 * not stop the walk; Validate adds the validators' messages to such a list.
 */
#include "components/integration/mapping/mapping.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <utility>

#include "lib/sql/pq.h"
#include "platform/logger/log.h"

namespace components::integration::mapping {

namespace {

// Compares byte by byte, so letters of several bytes must match exactly. The cast is needed
// because tolower is undefined for negative char values.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The member named word: the exact spelling first, then any spelling of its letters.
const nlohmann::json* MemberNoCase(const nlohmann::json& o, std::string_view word) {
  if (auto it = o.find(word); it != o.end()) return &*it;
  for (auto it = o.begin(); it != o.end(); ++it)
    if (SameWord(it.key(), word)) return &*it;
  return nullptr;
}

// A missing or null member leaves into as it was, which in FromJson means empty.
base::Result<> Text(const nlohmann::json& entry, std::string_view key, std::string_view word, std::string& into) {
  const nlohmann::json* v = MemberNoCase(entry, word);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string())
    return base::Fail(base::Code::kInvalid, fmt::format("mapping entry {}: {} is not a text", key, word));
  into = v->get<std::string>();
  return {};
}

base::Result<Mapping> FromJson(const nlohmann::json& j) {
  Mapping out;
  if (j.is_null()) return out;
  if (!j.is_object()) return base::Fail(base::Code::kInvalid, "the mapping is not a JSON object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    // A null entry is stored with empty Alias and Label. Its key still counts as mapped, so WalkAt
    // does not descend into that field.
    Entry e;
    if (it->is_object()) {
      if (auto r = Text(*it, it.key(), "Alias", e.Alias); !r) return std::unexpected(r.error());
      if (auto r = Text(*it, it.key(), "Label", e.Label); !r) return std::unexpected(r.error());
    } else if (!it->is_null()) {
      return base::Fail(base::Code::kInvalid, fmt::format("mapping entry {} is not an object", it.key()));
    }
    out.insert_or_assign(it.key(), std::move(e));
  }
  return out;
}

}  // namespace

base::Result<Mapping> ParseMapping(std::string_view text) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which must be
  // checked before use.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::Fail(base::Code::kInvalid, "the mapping is not valid JSON");
  return FromJson(j);
}

// For record "Payment" and field "sum", kBare gives "sum" and kQualified "Payment.sum". With bare
// keys, fields of the same name in different records share one entry.
std::string Key(Keys keys, std::string_view record, std::string_view field) {
  if (keys == Keys::kBare) return std::string(field);
  return fmt::format("{}.{}", record, field);
}

namespace {

// Schemas come from outside: a record that names itself through others ends here.
constexpr int kMaxDepth = 8;

Record WalkAt(const Walk& w, std::string_view record, PlanErrors& errors, int depth) {
  Record out;
  const auto* fields = formatter::SchemaFields(w.schema, record);
  if (fields == nullptr) return out;
  for (const auto& [name, item] : *fields) {  // name order: the same message and errors every time
    const auto entry = w.mapping.find(Key(w.keys, record, name));
    const bool mapped = entry != w.mapping.end();
    // An unmapped field tries the fixed rule first, and so does a mapped one when fixed_wins is
    // set. If the rule gives nothing, a mapped field goes on to its form value.
    if (!mapped || w.fixed_wins) {
      if (w.fixed)
        if (auto v = w.fixed(name, item, errors)) {
          out.insert_or_assign(name, std::move(*v));
          continue;
        }
      if (!mapped) {
        // The top record has depth 0 and the deepest one walked has depth 8; beyond that the field
        // is left out. A sub-record that blanks is still inserted, as a null value.
        if (w.descend)
          if (auto sub = SubRecord(w.schema, item.Type); sub && depth < kMaxDepth)
            out.insert_or_assign(name, Blank(WalkAt(w, *sub, errors, depth + 1), *w.descend));
        continue;
      }
    }
    // source takes precedence over values. With neither set, an empty form value is converted, so
    // the field is not skipped.
    std::optional<FormValue> fv =
        w.source ? w.source(entry->second)
                 : std::optional<FormValue>(w.values ? w.values(entry->second.Alias) : FormValue{});
    if (!fv) continue;
    auto v = formatter::Value(*fv, item.Type, w.schema, w.ctx);
    if (!v) {
      const std::string text = v.error().Text();
      if (w.log) {
        w.log(text);
      } else {
        logger::Print(text);
      }
      // The error carries the entry's Label, and the walk goes on, so one pass reports all failed
      // fields.
      errors.Append(entry->second.Label, text);
      continue;
    }
    // A refused value is left out of the record; any error about it has to be appended by accept
    // itself.
    if (w.accept && !w.accept(entry->second, item, *v, errors)) continue;
    out.insert_or_assign(name, std::move(*v));
  }
  return out;
}

}  // namespace

Record WalkRecord(const Walk& w, std::string_view record, PlanErrors& errors) { return WalkAt(w, record, errors, 0); }

std::optional<std::string> SubRecord(const Schema& s, std::string_view type) {
  if (type.starts_with("[]")) return std::nullopt;
  while (type.starts_with("*")) type.remove_prefix(1);
  // Cuts at the last dot. A name without a dot is looked up whole, so "uint" gives nothing unless
  // the schema has a record called that.
  if (auto dot = type.rfind('.'); dot != std::string_view::npos) type.remove_prefix(dot + 1);
  if (type.empty() || formatter::SchemaFields(s, type) == nullptr) return std::nullopt;
  return std::string(type);
}

// One member that counts is enough to keep the whole record: "" and 0 give null, "" and 5 keep
// both members. A record without members gives null.
Any Blank(Record sub, Unset unset) {
  for (const auto& [k, v] : sub) {
    if (v.Absent() && unset == Unset::kIgnored) continue;
    const std::string t = formatter::DefaultText(v);
    if (!t.empty() && t != "0") return Any::Of(std::move(sub));
  }
  return Any();
}

base::Result<std::string> ContractTypeMapping(db::Pool pool, std::uint64_t organization_id, std::uint64_t template_id,
                                              std::string_view key) {
  auto rows = pool.Exec(
      "SELECT meta_info -> $3 AS m FROM configurator.contract_templates WHERE template_id = $1 AND organization_id = "
      "$2",
      db::Args(template_id, organization_id, key));
  // The parameters are bound as template, organisation, key, unlike the argument order. No row
  // gives the no-rows error, while a row lacking the key yields a database null and the kNotFound
  // below.
  if (!rows) return std::unexpected(rows.error());
  if (rows->Empty()) return std::unexpected(lib::sql::NoRows());
  auto m = (*rows)[0]["m"];
  if (!m)
    return base::Fail(base::Code::kNotFound,
                      fmt::format("the contract type {} has no mapping \"{}\"", template_id, key));
  return std::string(*m);
}

// Null validators are skipped, and a failure does not stop the later ones. Messages from a
// validator that passed are also added, without making the result invalid.
std::pair<bool, PlanErrors> Validate(const validator::Validators& validators, std::string_view node,
                                     const Record& message, PlanErrors& errors) {
  bool ok = true;
  PlanErrors added;
  for (const auto& v : validators) {
    if (!v) continue;
    auto answer = v->IsValid(node, message);
    if (!answer.valid) ok = false;
    for (auto& m : answer.messages) added.Append("", std::move(m));
  }
  // Copies the entries, because added is moved into the return value next.
  errors.insert(errors.end(), added.begin(), added.end());
  return {ok, std::move(added)};
}

}  // namespace components::integration::mapping
