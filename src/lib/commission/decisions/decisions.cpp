/*
 * Keeps the fixed catalogue of decision kinds with their forms and buckets, and reads decisions
 * and session values from database text and JSON. New and GetGroupDecisions build decisions from
 * the catalogue, and Decision::Scan restores one from its stored number. The other Scan methods
 * decode into a local first, so a failed read leaves the old value in place.
 */
#include "lib/commission/decisions/decisions.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/record/json_decode.h"

namespace lib::commission::decisions {

namespace {

namespace element = lib::procedure::meta::element;

base::Result<Elements> BlankForm(const lib::auth::User&, const std::vector<std::uint64_t>&) { return Elements{}; }

// Asks for one field, the reason for refusing admission.
base::Result<Elements> RefusalForm(const lib::auth::User&, const std::vector<std::uint64_t>&) {
  element::Element reason;
  reason.Name = "description";
  reason.Label = "Причина отказа в допуске";
  reason.Type = 3;
  reason.Order = 1;
  return Elements{std::move(reason)};
}

struct Kind {
  std::uint64_t id;
  std::string_view label;
  std::string_view group;
  FormFn form;
};

// GetGroupDecisions returns kinds in this order. Labels and groups are views of string literals,
// so they stay valid for the whole run.
constexpr std::array<Kind, 2> kKinds{{
    {1010, "Допустить заявку участника", "participant", &BlankForm},
    {1011, "Отказать в допуске заявки участника", "participant", &RefusalForm},
}};

struct Bucket {
  std::uint64_t id;
  std::vector<std::uint64_t> kinds;
};

// Lists more kinds than kKinds describes: FindBucket(1012) gives 2, while New(1012) gives nothing.
const std::vector<Bucket>& Buckets() {
  static const std::vector<Bucket> kBuckets = {
      {1, {3, 4}}, {2, {1010, 1011, 1012}}, {3, {1013, 1015, 1014}}, {4, {6}}, {5, {10}}, {6, {1016}}, {7, {1017}}};
  return kBuckets;
}

const Kind* FindKind(std::uint64_t kind) {
  for (const Kind& k : kKinds)
    if (k.id == kind) return &k;
  return nullptr;
}

// Leaves Bucket at 0. New fills it in afterwards; Decision::Scan does not.
Decision Build(const Kind& k) {
  return {.ID = k.id, .Label = std::string(k.label), .Group = std::string(k.group), .Form = k.form, .Bucket = 0};
}

}  // namespace

std::optional<Decision> New(std::uint64_t kind) {
  const Kind* k = FindKind(kind);
  if (k == nullptr) return std::nullopt;
  Decision d = Build(*k);
  d.Bucket = FindBucket(kind);
  return d;
}

// 0 means that no bucket holds the kind, so 0 cannot serve as a bucket id. The first match wins.
std::uint64_t FindBucket(std::uint64_t kind) {
  for (const Bucket& b : Buckets())
    for (std::uint64_t k : b.kinds)
      if (k == kind) return b.id;
  return 0;
}

std::vector<Decision> GetGroupDecisions(std::string_view group) {
  std::vector<Decision> out;
  // New cannot come back empty here, since the id is taken from the table it searches.
  for (const Kind& k : kKinds)
    if (k.group == group) out.push_back(*New(k.id));
  return out;
}

State StateOf(int state) {
  switch (state) {
    case 1:
      return {"На повестке", ""};
    case 2:
      return {"Идет голосование", "expect"};
    case 3:
      return {"Принято", "ok"};
    case 4:
      return {"Отклонено", ""};
  }
  // An unknown state gives empty texts, not an error.
  return {"", ""};
}

base::Result<> Decision::Scan(std::optional<std::string_view> v) {
  std::uint64_t kind = 0;
  if (!v) return base::Fail("Incompatible type for Decision");
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), kind);
  // The whole text must be a number: "1010" is found, while "1010x" stops before its end and is
  // refused, as is an empty text.
  const Kind* k = ec == std::errc() && end == v->data() + v->size() ? FindKind(kind) : nullptr;
  if (k == nullptr) return base::Fail("unknown decision kind " + std::string(*v));
  *this = Build(*k);
  return {};
}

base::Result<> DecisionMetaValues::Scan(std::optional<std::string_view> v) {
  if (!v) return base::Fail("Incompatible type for DecisionMetaValues");
  std::vector<DecisionMetaValue> decoded;
  if (auto read = record::Unmarshal(*v, decoded); !read) return read;
  Items = std::move(decoded);
  return {};
}
void JsonEncode(json::Writer& w, const DecisionMetaValues& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, DecisionMetaValues& v) {
  // A JSON null empties the list, whereas a database null is an error in Scan.
  if (j.is_null()) {
    v.Items.clear();
    return {};
  }
  return record::Decode(j, v.Items, "DecisionMetaValues");
}

base::Result<> FormElements::Scan(std::optional<std::string_view> v) {
  if (!v) return base::Fail("Incompatible type for dElements");
  Elements decoded;
  if (auto read = record::Unmarshal(*v, decoded); !read) return read;
  Items = std::move(decoded);
  return {};
}
void JsonEncode(json::Writer& w, const FormElements& v) { record::Encode(w, v.Items); }
base::Result<> JsonDecode(const nlohmann::json& j, FormElements& v) {
  if (j.is_null()) {
    v.Items.clear();
    return {};
  }
  return record::Decode(j, v.Items, "dElements");
}

base::Result<> AnyJson::Scan(std::optional<std::string_view> v) {
  // Unlike the lists above, a database null is accepted here and becomes a JSON null.
  if (!v) {
    Value = nullptr;
    return {};
  }
  // With exceptions turned off, bad text gives a discarded value, which is tested next.
  auto parsed = nlohmann::json::parse(*v, nullptr, false);
  if (parsed.is_discarded()) return base::Fail("votes are not JSON");
  Value = std::move(parsed);
  return {};
}
void JsonEncode(json::Writer& w, const AnyJson& v) { record::Encode(w, v.Value); }
base::Result<> JsonDecode(const nlohmann::json& j, AnyJson& v) {
  v.Value = j;
  return {};
}

TOLM_RECORD_JSON_DEFINE(SessionDecision)

}  // namespace lib::commission::decisions
