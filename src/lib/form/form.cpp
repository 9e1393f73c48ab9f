/*
 * Builds forms in memory, turns posted input into typed values, runs checks on them, and produces
 * either a view for the page templates or a JSON text that can be read back. AppendElement and
 * UnmarshalJSON are the two ways an element comes into being here; both give it an input name
 * hashed from its name and the form's salt, so a page and its post need the same salt. On a post,
 * ParseForm replaces the values, IsValid then checks them and stores messages, and Context copies
 * values and messages into the view, so they run in that order. The value is a variant, and the
 * element's parser also decides how a date is shown.
 */
#include "lib/form/form.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <utility>

#include "lib/form/context.h"
#include "lib/hash/hash.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::form {

namespace el = elements;
namespace fp = form_parser;

namespace {

// How an element of a type is read back from JSON: its value kind and parser.
struct KindRow {
  base::Result<> (*decode)(const nlohmann::json& j, el::Value& out) = nullptr;
  fp::Parser parser = nullptr;
};

// One instantiation exists per value type, so that KindOf can hand them all out as the same
// function pointer. The output is assigned only after decoding succeeds, which leaves it as it was
// on an error.
template <class T>
base::Result<> DecodeAs(const nlohmann::json& j, el::Value& out) {
  T v{};
  if (auto r = record::Decode(j, v, "i"); !r) return r;
  out = std::move(v);
  return {};
}

// The type number alone selects both halves of the row, and they have to agree on the value's
// type. Kinds 5 and 6, for example, both decode a DateTime, but the first is posted through
// fp::Date and the second through fp::Datetime. A new kind needs a case here before UnmarshalJSON
// can restore its value.
KindRow KindOf(ElementType type) {
  switch (type) {
    case 1:
    case 2:
    case 8:
    case 100:
    case 101:
    case 107:
    case 108:
    case 200:
    case 201:
    case 401:
    case 403:
    case 404:
    case 406:
    case 407:
    case 408:
    case 415:
    case 1001:
    case 1003:
      return {DecodeAs<std::string>, fp::String};
    case 3:
    case 106:
    case 1007:
      return {DecodeAs<bool>, fp::Checkbox};
    case 4:
    case 1002:
      return {DecodeAs<el::SimpleSelect>, fp::SimpleSelect};
    case 5:
    case 402:
    case 409:
    case 410:
    case 413:
    case 414:
    case 600:
    case 601:
      return {DecodeAs<el::DateTime>, fp::Date};
    case 6:
    case 102:
    case 103:
    case 104:
    case 1004:
      return {DecodeAs<el::DateTime>, fp::Datetime};
    case 7:
    case 411:
    case 1006:
    case 1200:
    case 1201:
    case 1202:
    case 1203:
    case 1204:
      return {DecodeAs<double>, fp::Float64};
    case 1005:
      return {DecodeAs<std::uint64_t>, fp::Uint64};
    case 105:
      return {DecodeAs<el::ProcedureInitialPrice>, fp::ProcedureInitialPrice};
    case 400:
      return {DecodeAs<el::ContractDateSignPlan>, fp::ContractDateSignPlan};
    case 405:
      return {DecodeAs<el::ContractPrice>, fp::ContractPrice};
    case 412:
      return {DecodeAs<el::ContractAdvanceAbsolute>, fp::ContractAdvanceAbsolute};
    case 800:
      return {DecodeAs<el::RefProcedureMethod>, fp::RefProcedureMethod};
    case 803:
      return {DecodeAs<el::OKEI>, fp::OKEI};
    case 804:
      return {DecodeAs<el::OKVED2>, fp::OKVED2};
    case 805:
      return {DecodeAs<el::OKPD2>, fp::OKPD2};
    case 806:
      return {DecodeAs<el::Nomenclature>, fp::Nomenclature};
    case 1000:
      return {DecodeAs<el::ParticipantOfferPrice>, fp::ParticipantOfferPrice};
    default:
      // Both pointers are null for an unlisted type: UnmarshalJSON then leaves the value
      // default-constructed without looking at its JSON, and ParseForm passes the element over.
      return {};
  }
}

// An element as its JSON carries it; the value stays raw until its type is known.
struct ElementJson {
  // Zero has no case in KindOf, so an entry that gives no type becomes an element without value
  // decoding or parser.
  ElementType Type = 0;
  std::string Name;
  std::string Label;
  std::string Description;
  std::string Placeholder;
  GroupID Group = 0;
  std::int16_t Order = 0;
  std::vector<validator::Box> ValidatorsBox;
  std::uint64_t ReferenceID = 0;
  bool Disabled = false;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ElementJson;
    // The value's key "i" is left out on purpose of this description, since its C++ type depends
    // on "q"; UnmarshalJSON picks it up separately. The other keys must match those MarshalJSON
    // writes by hand.
    return record::Describe(TOLM_FIELD(Type).Json("q"), TOLM_FIELD(Name).Json("w"), TOLM_FIELD(Label).Json("e"),
                            TOLM_FIELD(Description).Json("r").OmitEmpty(),
                            TOLM_FIELD(Placeholder).Json("t").OmitEmpty(),
                            record::F("GroupID", &Self::Group).Json("y").OmitEmpty(),
                            TOLM_FIELD(Order).Json("u").OmitEmpty(), TOLM_FIELD(ValidatorsBox).Json("o").OmitEmpty(),
                            TOLM_FIELD(ReferenceID).Json("p").OmitEmpty(), TOLM_FIELD(Disabled).Json("a").OmitEmpty());
  }
};

std::string FloatText(double v) { return json::FormatFloat(v); }

// A zero date becomes empty text, so each end of a from-to range can be blank on its own.
std::string DayText(const el::DateTime& t) { return t.IsZero() ? std::string() : el::DateText(t); }

ItemView ToItem(const el::ClassifierItem& item) { return ItemView{item.ID, item.Code, item.Name}; }

// The value as the fragment of its element shows it.
void ShowValue(const Element& e, const Hooks& hooks, ElementView& v) {
  // The branches are chosen at compile time for each alternative of the variant, and each fills
  // only the view fields its kind uses; the rest keep their defaults.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          v.Text = x;
        } else if constexpr (std::is_same_v<T, bool>) {
          v.Checked = x;
        } else if constexpr (std::is_same_v<T, double>) {
          v.Text = FloatText(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          v.Text = std::to_string(x);
        } else if constexpr (std::is_same_v<T, el::DateTime>) {
          // Dates with and without a time share one C++ type, so the parser pointer tells them
          // apart. An element whose parser is anything but fp::Datetime, null included, shows the
          // date alone. A zero date leaves the text empty.
          if (!x.IsZero()) v.Text = e.parser == fp::Datetime ? el::DatetimeText(x) : el::DateText(x);
        } else if constexpr (std::is_same_v<T, el::SimpleSelect>) {
          for (const auto& o : x.Options) v.Options.push_back({o.ID, o.Label, o.ID == x.Value});
          v.Chosen = x.Value;
          v.ChosenLabel = x.Label();
        } else if constexpr (std::is_same_v<T, el::MultipleSelect>) {
          // Several options can be marked here: with values 2 and 3 chosen out of 1, 2 and 3, the
          // last two come out selected.
          for (const auto& o : x.Options)
            v.Options.push_back({o.ID, o.Label, std::ranges::find(x.Value, o.ID) != x.Value.end()});
          v.Labels = x.Label();
        } else if constexpr (std::is_same_v<T, el::RefProcedureMethod>) {
          for (const auto& o : x.Options()) v.Options.push_back({o.Value, o.Label, o.Selected});
          v.Chosen = x.Value;
          v.ChosenLabel = x.Label;
        } else if constexpr (std::is_same_v<T, el::OKEI>) {
          // Tracks whether the current unit occurs in the loaded list. With unit 5 and a list of 1
          // and 2, it stays false and 5 is put in front as the selected option; a value of 0
          // counts as no choice and adds nothing.
          bool listed = false;
          for (const auto& unit : hooks.elements.OKEILoader()) {
            listed = listed || unit.Value == x.Value;
            v.Options.push_back({unit.Value, unit.Code + " " + unit.Name, unit.Value == x.Value});
          }
          // A unit the list lacks is still offered, so that posting the page keeps it.
          if (!listed && x.Value != 0) v.Options.insert(v.Options.begin(), {x.Value, x.Code + " " + x.Name, true});
          v.Chosen = x.Value;
          v.ChosenLabel = x.Name;
        } else if constexpr (std::is_same_v<T, el::OKPD2> || std::is_same_v<T, el::OKVED2>) {
          for (const auto& item : x.SelectedItems()) v.Items.push_back(ToItem(item));
          v.Picker = std::is_same_v<T, el::OKPD2> ? "/classifiers/okpd2/" : "/classifiers/okved2/";
        } else if constexpr (std::is_same_v<T, el::Nomenclature>) {
          v.Chosen = x.ID;
          v.ChosenLabel = x.Name;
          v.Picker = "/classifiers/nomenclature/";
        } else if constexpr (std::is_same_v<T, el::SpecLotItems> || std::is_same_v<T, el::SpecProposalItems>) {
          v.Chosen = x.Value;
          v.Text = std::to_string(x.Value);
          // Both loaders return lines of the element's own type, so one loop serves both kinds. An
          // option's label is just its number as text.
          std::vector<T> lines;
          if constexpr (std::is_same_v<T, el::SpecLotItems>)
            lines = hooks.elements.SpecLotLoader();
          else
            lines = hooks.elements.SpecProposalLoader();
          for (const auto& line : lines)
            v.Options.push_back({line.Value, std::to_string(line.Value), line.Value == x.Value});
        } else if constexpr (std::is_same_v<T, el::ContractDateSignPlan>) {
          v.From = DayText(x.From);
          v.To = DayText(x.To);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          // Nothing to show.
        } else {
          // Whatever alternative reaches this branch must have Price, NDS and Currency, or the
          // visit does not compile. A new value type without them needs its own branch above.
          v.Price = FloatText(x.Price);
          v.NDS = std::to_string(x.NDS);
          v.Currency = std::to_string(x.Currency);
        }
      },
      e.Value);
}

ElementView View(const Element& e, const Hooks& hooks) {
  // Designated initializers must follow the declaration order of ElementView. The fragment path is
  // derived from the template name, so "text" would give "form/text.html", and an empty name gives
  // an empty path instead of "form/.html".
  ElementView v{.Type = e.Type,
                .Name = e.Name,
                .HashName = e.HashName,
                .Label = e.Label,
                .Description = e.Description,
                .Placeholder = e.Placeholder,
                .Template = e.Template,
                .Fragment = e.Template.empty() ? std::string() : "form/" + e.Template + ".html",
                .Error = e.Error,
                .GroupID = e.GroupID,
                .Order = e.Order,
                .ReferenceID = e.ReferenceID,
                .Required = e.Required,
                .Disabled = e.Disabled,
                .Extra = e.Extra};
  ShowValue(e, hooks, v);
  return v;
}

}  // namespace

std::string Hash(std::string_view text) { return lib::hash::MD5(text); }

// A null hooks pointer is replaced by a default set, so hooks_ can be dereferenced elsewhere
// without a test. The set is const and may be shared by several forms.
Form::Form(std::string title, std::string salt, std::uint64_t organization, std::shared_ptr<const Hooks> hooks)
    : Title(std::move(title)),
      salt_(std::move(salt)),
      organization_(organization),
      hooks_(hooks ? std::move(hooks) : std::make_shared<const Hooks>()) {}

// Returns a reference into the heap object, which stays valid while Elements grows or is sorted,
// because only the owning pointers move. It ends when the element is removed, as UnmarshalJSON
// does with all of them.
Element& Form::AppendElement(el::Value value, ElementType type, fp::Parser parser, const Options& o,
                             validator::List v) {
  // The type is written in full because inside Form the plain name Element means the member
  // function.
  auto e = std::make_unique<lib::form::Element>();
  // The boxes are the serializable form of the checks and must be taken before v is moved into the
  // element below.
  for (const auto& check : v) e->ValidatorsBox.push_back(check->GetBox());
  e->Type = type;
  e->Name = o.Name;
  e->HashName = Hash(o.Name + salt_);
  e->Label = o.Label;
  e->Description = o.Description;
  e->Placeholder = o.Placeholder;
  e->GroupID = o.GroupID;
  e->Order = o.Order;
  e->ReferenceID = o.ReferenceID;
  e->Required = o.Required;
  e->Value = std::move(value);
  e->parser = parser;
  e->Template = std::string(TemplateName(type));
  e->validators = std::move(v);
  Elements.push_back(std::move(e));
  return *Elements.back();
}

// A request that cannot be read returns its error before any element is touched.
base::Result<> Form::ParseForm(const http::Request& request) {
  auto values = lib::vezede::ParseRequest(request);
  if (!values) return std::unexpected(values.error());
  return ParseForm(*values);
}

base::Result<> Form::ParseForm(const lib::vezede::Form& values) {
  for (auto& e : Elements) {
    if (e->parser == nullptr) continue;
    // The parser finds its input by the hashed name and also receives the current value, the
    // parser hooks and the organization.
    auto parsed = e->parser(fp::Input{e->HashName, e->Value, values, hooks_->parsers, organization_});
    // The value is stored before the status is looked at, so a rejected input is still there when
    // the page is shown again.
    e->Value = std::move(parsed.value);
    if (!parsed.status) return parsed.status;
  }
  return {};
}

bool Form::IsValid() {
  validator::Values values;
  // All values are gathered before the first check runs, so a check can compare its element with
  // later ones too. When names repeat, the last element's value is the one in this map, whereas
  // GetValue and Element return the first.
  for (const auto& e : Elements) values.insert_or_assign(e->Name, e->Value);
  bool ok = true;
  for (auto& e : Elements) {
    for (const auto& check : e->validators) {
      if (check->IsValid(e->Value, values)) continue;
      // Checking goes on after a failure, so a later failing check overwrites the message: if the
      // first and third of three checks fail, the third's message remains.
      e->Error = check->Error();
      ok = false;
    }
  }
  return ok;
}

// Gives at most one message per element, in the current element order. Parser errors are not among
// them, since ParseForm returns those instead of storing them.
std::vector<std::string> Form::Errors() const {
  std::vector<std::string> out;
  for (const auto& e : Elements)
    if (!e->Error.empty()) out.push_back(e->Error);
  return out;
}

// Call it after IsValid when messages should show, since the view holds copies. It is not const
// because it reorders the form itself, which also changes the order later used by ParseForm and
// MarshalJSON.
ContextView Form::Context() {
  // Stable sorting keeps equal orders as they were added: orders 2, 1, 1 become the two 1s in
  // their added sequence, then 2.
  std::ranges::stable_sort(Groups, {}, &Group::Order);
  std::ranges::stable_sort(Elements, {}, [](const auto& e) { return e->Order; });
  ContextView view{.Title = Title};
  for (const auto& e : Elements) view.Elements.push_back(View(*e, *hooks_));
  for (const auto& g : Groups) {
    GroupView group{.ID = g.ID, .Name = g.Name, .Order = g.Order};
    // The views are already sorted, so each group's list inherits the order. Groups that share an
    // ID each get a copy of the same elements.
    for (const auto& e : view.Elements)
      if (e.GroupID == g.ID) group.Elements.push_back(e);
    view.Groups.push_back(std::move(group));
  }
  // Elements whose group ID matches no group land here, so they are not lost from the page; this
  // includes the default ID 0 unless a group with ID 0 was added.
  for (const auto& e : view.Elements)
    if (std::ranges::none_of(Groups, [&](const Group& g) { return g.ID == e.GroupID; })) view.Ungrouped.push_back(e);
  return view;
}

// The pointers belong to the form and must not outlive its elements.
std::vector<const Element*> Form::GroupElements(GroupID id) const {
  std::vector<const lib::form::Element*> out;
  for (const auto& e : Elements)
    if (e->GroupID == id) out.push_back(e.get());
  return out;
}

base::Result<el::Value> Form::GetValue(std::string_view name) const {
  for (const auto& e : Elements)
    if (e->Name == name) return e->Value;
  return base::Fail(base::Code::kNotFound, "Element not found");
}

// The form keeps ownership, and callers must allow for null when no element has the name.
Element* Form::Element(std::string_view name) {
  for (auto& e : Elements)
    if (e->Name == name) return e.get();
  return nullptr;
}

// Written by hand rather than through a field description because the value's type varies per
// element. Optional keys are skipped at the defaults ElementJson starts with, so reading restores
// them. HashName, Required, Error and Extra are not written; the hash is computed anew from the
// reading form's salt.
base::Result<std::string> Form::MarshalJSON() const {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("t");
  w.String(Title);
  w.Key("g");
  record::Encode(w, Groups);
  w.Key("e");
  w.BeginArray();
  for (const auto& e : Elements) {
    w.BeginObject();
    w.Key("q");
    w.Uint(e->Type);
    w.Key("w");
    w.String(e->Name);
    w.Key("e");
    w.String(e->Label);
    if (!e->Description.empty()) {
      w.Key("r");
      w.String(e->Description);
    }
    if (!e->Placeholder.empty()) {
      w.Key("t");
      w.String(e->Placeholder);
    }
    if (e->GroupID != 0) {
      w.Key("y");
      w.Uint(e->GroupID);
    }
    if (e->Order != 0) {
      w.Key("u");
      w.Int(e->Order);
    }
    if (!std::holds_alternative<std::monostate>(e->Value)) {
      w.Key("i");
      std::visit(
          [&](const auto& x) {
            // The test outside already rules out monostate at run time, but the visitor is still
            // compiled for it, so the encode call has to be dropped at compile time.
            if constexpr (!std::is_same_v<std::decay_t<decltype(x)>, std::monostate>) record::Encode(w, x);
          },
          e->Value);
    }
    if (!e->ValidatorsBox.empty()) {
      w.Key("o");
      record::Encode(w, e->ValidatorsBox);
    }
    if (e->ReferenceID != 0) {
      w.Key("p");
      w.Uint(e->ReferenceID);
    }
    if (e->Disabled) {
      w.Key("a");
      w.Bool(true);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // The writer's failure state is checked once at the end, and the partly built text is then
  // discarded.
  if (w.Failed()) return base::Fail(base::Code::kInvalid, "json: unsupported value: NaN or infinite number");
  return out;
}

// Works in two passes: the first decodes title, groups and element descriptions into locals, the
// second resolves each type and builds the elements. An error in the first pass leaves the form as
// it was, while a value error in the second returns after the groups and earlier elements have
// been replaced.
base::Result<> Form::UnmarshalJSON(std::string_view text) {
  auto j = record::detail::Parse(text);
  if (!j) return std::unexpected(j.error());
  if (auto clean = record::RefuseNul(*j, "form"); !clean) return clean;
  if (!j->is_object()) return base::Fail(base::Code::kInvalid, "json: cannot unmarshal into a form");
  std::string title;
  std::vector<Group> groups;
  std::vector<ElementJson> wires;
  std::vector<const nlohmann::json*> raw_values;
  if (auto t = j->find("t"); t != j->end())
    if (auto r = record::Decode(*t, title, "t"); !r) return r;
  if (auto g = j->find("g"); g != j->end())
    if (auto r = record::Decode(*g, groups, "g"); !r) return r;
  // An absent or null list counts as no elements; any other non-array is an error.
  if (auto e = j->find("e"); e != j->end() && !e->is_null()) {
    if (!e->is_array()) return base::Fail(base::Code::kInvalid, "json: cannot unmarshal e into a list of elements");
    for (const auto& entry : *e) {
      ElementJson wire;
      if (auto r = record::Decode(entry, wire, "e"); !r) return r;
      wires.push_back(std::move(wire));
      const auto value = entry.is_object() ? entry.find("i") : entry.end();
      // Kept index for index with wires, with null marking an entry that has no "i". The pointers
      // lead into the parsed document, which must stay alive and unchanged until the second pass
      // is done.
      raw_values.push_back(entry.is_object() && value != entry.end() ? &*value : nullptr);
    }
  }

  if (Title.empty()) Title = std::move(title);
  // Groups and elements are replaced, not merged, so a text without "g" leaves the form with no
  // groups.
  Groups = std::move(groups);
  Elements.clear();
  for (std::size_t i = 0; i < wires.size(); ++i) {
    auto& wire = wires[i];
    const KindRow kind = KindOf(wire.Type);
    el::Value value;
    if (kind.decode != nullptr) {
      // A kind with a decoder must carry a value, even if it is empty; only unlisted types may go
      // without one.
      if (raw_values[i] == nullptr) return base::Fail(base::Code::kInvalid, "unexpected end of JSON input");
      if (auto r = kind.decode(*raw_values[i], value); !r) return r;
    }
    auto e = std::make_unique<lib::form::Element>();
    e->Type = wire.Type;
    e->Name = std::move(wire.Name);
    // Hashes the element's own name, because the wire's copy has just been moved from.
    e->HashName = Hash(e->Name + salt_);
    e->Label = std::move(wire.Label);
    e->Description = std::move(wire.Description);
    e->Placeholder = std::move(wire.Placeholder);
    e->GroupID = wire.Group;
    e->Order = wire.Order;
    e->ValidatorsBox = std::move(wire.ValidatorsBox);
    e->ReferenceID = wire.ReferenceID;
    e->Disabled = wire.Disabled;
    e->Value = std::move(value);
    e->parser = kind.parser;
    e->Template = std::string(TemplateName(e->Type));
    // The checks are rebuilt from their boxes, so IsValid works on a form read back. Checks added
    // through AppendValidators have no box and do not survive the round trip.
    e->validators = validator::GetValidators(e->ValidatorsBox);
    Elements.push_back(std::move(e));
  }
  return {};
}

}  // namespace lib::form
