// What every message mapper shares: the mapping a document type keeps (schema field key to
// the form field it takes its value from), the message error list, one walk over a schema
// record, the blanking of empty sub-records, and the validation step of list records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/integration/formatter/any.h"
#include "components/integration/formatter/context.h"
#include "components/integration/formatter/values.h"
#include "components/integration/validator/validator.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::integration::mapping {

using formatter::Any;
using formatter::FormValue;
using formatter::Record;
using formatter::Schema;
using SchemaItem = bridge_messages::response::SchemaItem;

// Where a field's value comes from and the name errors give it.
struct Entry {
  std::string Alias;
  std::string Label;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using Mapping = std::map<std::string, Entry, std::less<>>;

// A stored mapping: an object of entries {"Alias", "Label"} whose member names are read
// without regard to case. JSON null is the empty mapping; any other non-object, or an entry
// member that is not a text, fails.
base::Result<Mapping> ParseMapping(std::string_view text);

// One message error: the label of the field concerned (empty for a rule's message) and the
// complaint.
struct errs {
  std::string Field;
  std::string Err;
  friend bool operator==(const errs&, const errs&) = default;
};

class PlanErrors : public std::vector<errs> {
 public:
  using vector::vector;
  void Append(std::string field, std::string err) { push_back({.Field = std::move(field), .Err = std::move(err)}); }
};

// How a mapping key is formed from a record and a field name.
enum class Keys { kBare, kQualified };
std::string Key(Keys keys, std::string_view record, std::string_view field);

// How a member without any value counts when blanking a sub-record.
enum class Unset {
  kKeeps,    // it prints "<nil>", which is neither empty nor "0": the sub-record stays
  kIgnored,  // it counts as empty
};

// One walk's sources.
struct Walk {
  const Schema& schema;
  const Mapping& mapping;
  const formatter::Context& ctx;
  Keys keys = Keys::kBare;
  // The document's form value of an alias; the empty form value when it has none.
  std::function<FormValue(std::string_view alias)> values;
  // A mapped field: on a mapped entry the form value to convert, or nullopt to leave the field
  // out without an error (an alias of a source the kind does not take). Empty: values(Alias).
  std::function<std::optional<FormValue>(const Entry&)> source;
  // A field's fixed rule: its value, or nullopt when the kind has none for it.
  std::function<std::optional<Any>(std::string_view field, const SchemaItem& item, PlanErrors& errors)> fixed;
  // Whether the fixed rule wins over a mapping entry of the same field.
  bool fixed_wins = false;
  // Called after each mapped value converted: whether to keep it (required/empty checks).
  std::function<bool(const Entry&, const SchemaItem&, const Any& value, PlanErrors& errors)> accept;
  // A failed conversion goes to the process log this way; Print when empty.
  std::function<void(std::string_view)> log;
  // When set, an unmapped field without a fixed value whose type names a record of the schema
  // ("*request.Payment") is that record walked the same way, blanked this way.
  std::optional<Unset> descend;
};

// The schema record a field's type names ("*request.Payment" → "Payment"), if the schema has
// it; a list type ("[]...") names none: repeated records come from their source objects.
std::optional<std::string> SubRecord(const Schema& s, std::string_view type);

// The fields of the named record, in name order: mapped ones converted by Value, the others
// by the fixed rule. A record the schema lacks gives the empty record.
Record WalkRecord(const Walk& w, std::string_view record, PlanErrors& errors);

// The sub-record itself, or null when every member prints as the empty text or "0".
Any Blank(Record sub, Unset unset);

// The mapping text under key ("im", "ic") of a contract type of the organisation; not found
// when the organisation has no such type or the type no such key. JSON null reads as "null".
base::Result<std::string> ContractTypeMapping(db::Pool pool, std::uint64_t organization_id, std::uint64_t template_id,
                                              std::string_view key);

// Runs every validator on the whole message: each message becomes an entry {"", text},
// appended to errors and returned; valid only when every validator passed.
std::pair<bool, PlanErrors> Validate(const validator::Validators& validators, std::string_view node,
                                     const Record& message, PlanErrors& errors);

}  // namespace components::integration::mapping
