// The stored form of a configurable form and reading it back.
#include <fmt/format.h>

#include <optional>
#include <utility>

#include "lib/procedure/meta/form/form.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::procedure::meta::form {

namespace {

// All or nothing: the first entry that fails to decode ends the call with its error, and the
// entries read so far are discarded. The name in where goes into the error text.
base::Result<ElementList> DecodeElements(const nlohmann::json& j, std::string_view where) {
  if (!j.is_array()) return base::Fail(base::Code::kInvalid, record::detail::TypeError(j, where, "array"));
  // Checked before reserve, so an oversized array is refused before memory is set aside for it.
  if (j.size() > kMaxRows)
    return base::Fail(base::Code::kInvalid, fmt::format("{}: more than {} elements", where, kMaxRows));
  ElementList out;
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    auto e = std::make_shared<element::Element>();
    if (auto ok = record::Decode(j[i], *e, where); !ok) return std::unexpected(ok.error());
    out.push_back(std::move(e));
  }
  return out;
}

// "on" from an old checkbox and "NOW" defaults become what a fresh form would hold.
void Refresh(element::Element& e) {
  // The calls to front() below need at least one value.
  if (e.Value.empty()) return;
  // The whole list is replaced, not just its first value: {"on"} becomes {"1"}. For types other
  // than 8 and 9, "NOW" stays as ordinary text.
  if (e.Type == 6 && e.Value.front() == "on") e.Value = {"1"};
  if (e.Value.front() != "NOW") return;
  if (e.Type == 8) e.Value = {Today()};
  if (e.Type == 9) e.Value = {Now()};
}

}  // namespace

// An element held in both Elements and EMap is written out twice, so reading back yields two
// separate objects until the list is indexed again.
std::string Form::Serialize() const {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("t");
  w.String(Title);
  w.Key("e");
  w.BeginArray();
  for (const auto& e : Elements) {
    // An empty reference is written as null to keep the positions of the entries after it.
    if (e)
      record::Encode(w, *e);
    else
      w.Null();
  }
  w.EndArray();
  // The key is left out when there are no groups, and the reader then keeps the groups the form
  // already has.
  if (!Groups.empty()) {
    w.Key("g");
    record::Encode(w, Groups);
  }
  w.Key("EMap");
  if (EMap.empty()) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [name, e] : EMap) {
      w.Key(name);
      if (e)
        record::Encode(w, *e);
      else
        w.Null();
    }
    w.EndObject();
  }
  w.EndObject();
  // A failed write gives an empty string, never a partial document.
  if (w.Failed()) return {};
  return out;
}

// Text that does not parse leaves the form as it was, and the caller is not told.
void Form::Unserialize(std::string_view text) {
  auto parsed = record::detail::Parse(text);
  if (parsed) UnserializeJson(*parsed);
}

void Form::UnserializeJson(const nlohmann::json& j) {
  if (!j.is_object()) return;
  if (!record::RefuseNul(j, "form")) return;

  // Decode everything first, so a bad member changes nothing.
  std::string title = Title;
  // A missing or null member keeps the form's current value; a member of the wrong type abandons
  // the whole read. The members below follow the same rule.
  if (auto t = j.find("t"); t != j.end() && !t->is_null()) {
    if (!t->is_string()) return;
    title = t->get<std::string>();
  }
  // The optional tells a missing "e", which keeps the current elements, from an empty array, which
  // clears them.
  std::optional<ElementList> elements;
  if (auto e = j.find("e"); e != j.end() && !e->is_null()) {
    auto decoded = DecodeElements(*e, "e");
    if (!decoded) return;
    elements = std::move(*decoded);
  }
  std::optional<std::vector<Group>> groups;
  if (auto g = j.find("g"); g != j.end() && !g->is_null()) {
    std::vector<Group> read;
    if (!g->is_array() || g->size() > kMaxRows || !record::Decode(*g, read, "g")) return;
    groups = std::move(read);
  }
  // Entries wait here until all have been decoded, so a bad one leaves EMap untouched.
  std::vector<std::pair<std::string, ElementRef>> index;
  if (auto m = j.find("EMap"); m != j.end() && !m->is_null()) {
    if (!m->is_object() || m->size() > kMaxRows) return;
    for (const auto& [name, value] : m->items()) {
      auto e = std::make_shared<element::Element>();
      if (!record::Decode(value, *e, "EMap")) return;
      Attach(*e);
      index.emplace_back(name, std::move(e));
    }
  }

  // Nothing below returns early, so the decoded members are taken over together.
  Title = std::move(title);
  if (elements) Elements = std::move(*elements);
  if (groups) Groups = std::move(*groups);
  // Merges into the map: a name already present gets the new element, and names absent from the
  // document stay.
  for (auto& [name, e] : index) EMap.insert_or_assign(name, std::move(e));
  // Runs over the elements now in the form, including those kept because the document had no "e".
  for (const auto& e : Elements) {
    if (!e) continue;
    Attach(*e);
    Refresh(*e);
    Index(e);
  }
}

// Unlike Unserialize, this reports why it refused, and it counts the new elements on top of those
// already held.
base::Result<> Form::UnserializeElements(std::string_view text) {
  auto parsed = record::detail::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto clean = record::RefuseNul(*parsed, "elements"); !clean) return clean;
  auto decoded = DecodeElements(*parsed, "elements");
  if (!decoded) return std::unexpected(decoded.error());
  // The sum is tested before Fields gets the list, so a refusal leaves the form unchanged. The
  // array's own limit in DecodeElements would not catch this: two lists can each fit and still be
  // too long together.
  if (Elements.size() + decoded->size() > kMaxRows)
    return base::Fail(base::Code::kInvalid, fmt::format("elements: a form holds at most {} elements", kMaxRows));
  Fields(*decoded);
  return {};
}

}  // namespace lib::procedure::meta::form
