// The configurable form field: its kind with the table of kinds, select options,
// stored validators, the options loader's context and the history of its values.
// An element travels as JSON without its live parts (input name, loader,
// validators, error), which a form rebuilds when it adopts the element.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/procedure/entity.h"
#include "lib/sql/sqltypes.h"
#include "lib/vezede/form.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/json.h"
#include "platform/record/record.h"

namespace lib::procedure::meta::element {

// The kind number, the key of the kinds table.
using Type = std::uint64_t;
using Format = std::uint8_t;
// The loader kind (0: none).
using OptionsLoader = std::uint8_t;
// The validator kind.
using Validator = std::uint8_t;

// The parameters of an options loader ("reference", "organization_id", ...); an
// absent key reads as 0.
using OptionsLoaderContext = std::map<std::string, std::uint64_t>;
// Extra information a loader gives about chosen values.
using InfoMap = std::map<std::string, nlohmann::json>;

// One choice of a select field; Value is what is posted and stored.
struct Options {
  std::string Label;
  std::string Value;
  std::uint8_t Level = 0;  // nesting depth in grouped lists

  friend bool operator==(const Options&, const Options&) = default;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Options;
    return record::Describe(TOLM_FIELD(Label).Json("k"), TOLM_FIELD(Value).Json("v"),
                            TOLM_FIELD(Level).Json("l").OmitEmpty());
  }
};

// Loads a lot for the lot-access check: lot id, procedure id (both as plain
// decimal text; whoever builds the loader scrambles them for the back end) and
// the user id.
using LotLoader =
    std::function<base::Result<procedure::Lot>(std::string_view lot, std::string_view procedure, std::uint64_t user)>;

// The parameters of a validator: a JSON object that always holds "message", and
// for the lot-access check the lot loader ("func", which has no JSON form). A
// copy shares the map, as a validator shares the context of the descriptor it
// was built from, so a message the check replaces shows in the stored form too.
class ValidatorContext {
 public:
  ValidatorContext();
  explicit ValidatorContext(nlohmann::json values);

  // The value under the key; null when absent.
  const nlohmann::json& Get(std::string_view key) const;
  void Set(const std::string& key, nlohmann::json value);
  // The whole object.
  const nlohmann::json& Values() const { return data_->values; }
  // "func"; empty when unset.
  const LotLoader& Func() const { return data_->func; }
  void SetFunc(LotLoader func) { data_->func = std::move(func); }

 private:
  struct Data {
    nlohmann::json values = nlohmann::json::object();
    LotLoader func;
  };
  std::shared_ptr<Data> data_;
};

void JsonEncode(::json::Writer& w, const ValidatorContext& c);
// An object's entries join the map; other JSON fails.
base::Result<> JsonDecode(const nlohmann::json& j, ValidatorContext& c);

// A validator in stored form.
struct VBox {
  Validator Type = 0;
  ValidatorContext Context;

  template <class = void>
  static constexpr auto Fields() {
    using Self = VBox;
    return record::Describe(TOLM_FIELD(Type).Json("t"), TOLM_FIELD(Context).Json("c"));
  }
};
TOLM_RECORD_JSON(VBox);

// One earlier state of an element's values.
struct HistoryVersion {
  std::vector<std::string> Labels;
  std::vector<std::string> Value;
  lib::sql::Date Date;

  template <class = void>
  static constexpr auto Fields() {
    using Self = HistoryVersion;
    return record::Describe(TOLM_FIELD(Labels).Json("l").OmitEmpty(), TOLM_FIELD(Value).Json("v").OmitEmpty(),
                            TOLM_FIELD(Date).Json("d"));
  }
};
TOLM_RECORD_JSON(HistoryVersion);

struct Element;

// A live field validator, built from a VBox by the validator package.
class ElementValidator {
 public:
  virtual ~ElementValidator() = default;
  virtual ValidatorContext Context() const = 0;
  // The message shown when the check fails.
  virtual std::string Error() const = 0;
  // Whether the element's current values pass; all is every element of the form.
  virtual bool IsValid(const Element& element, std::span<Element* const> all) = 0;
  virtual Validator Type() const = 0;
};

// A live options loader, built from the loader kind and context by the
// options_loaders package. It reads the element's context on every call, so a
// key added to the context later is seen. Loaders never fail: whatever cannot
// be had gives empty results.
class Loader {
 public:
  virtual ~Loader() = default;
  // Extra information about the stored values; empty for none.
  virtual InfoMap Info(const OptionsLoaderContext& context, const std::vector<std::string>& values) const = 0;
  // Display labels of the stored values; not aligned with them.
  virtual std::vector<std::string> Labels(const OptionsLoaderContext& context,
                                          const std::vector<std::string>& values) const = 0;
  virtual std::vector<element::Options> Options(const OptionsLoaderContext& context) const = 0;
};

// Live parts never travel: the record layer skips them, these only satisfy its types.
inline void JsonEncode(::json::Writer& w, const std::shared_ptr<ElementValidator>&) { w.Null(); }
inline base::Result<> JsonDecode(const nlohmann::json&, std::shared_ptr<ElementValidator>&) { return {}; }
inline void JsonEncode(::json::Writer& w, const std::shared_ptr<const Loader>&) { w.Null(); }
inline base::Result<> JsonDecode(const nlohmann::json&, std::shared_ptr<const Loader>&) { return {}; }

// One row of the kinds table.
struct ElementInfo {
  std::string_view Label;  // the kind's display name
  std::string_view TPL;    // the template that draws elements of the kind
  std::string_view Alias;  // the kind's name
  bool IsActive = false;   // offered when library fields are created
};

// The kinds table (kinds 31 and 34 are absent), built once and only read.
const std::map<Type, ElementInfo>& Info();
// The kind's label in lists; empty for an unknown kind.
std::string_view KindLabel(Type type);

// The value formatters of numeric fields by Format: 1 prices, 2 and 3 the
// values joined with ", ", 4 numbers.
using Formater = std::string (*)(std::span<const std::string> values);
const std::map<Format, Formater>& Formaters();

struct Element {
  std::string Name;  // the field alias: the key of its value in form values
  std::string Label;
  std::string Placeholder;
  std::string Description;
  std::vector<std::string> Labels;  // display labels of Value, from the loader
  std::vector<std::string> Value;   // one member for single-valued kinds
  element::Format Format = 0;
  element::Type Type = 0;
  std::vector<VBox> VBoxes;
  std::int16_t Order = 0;
  element::OptionsLoader OptionsLoader = 0;
  element::OptionsLoaderContext OptionsLoaderContext;
  std::vector<HistoryVersion> History;
  bool WithInfo = false;  // keep the loader's information for the chosen values
  InfoMap Info;
  std::uint64_t GroupID = 0;
  // Live parts: rebuilt when a form adopts the element.
  bool UseHistory = false;
  std::string HashName;  // the input name the value is posted under
  std::vector<std::shared_ptr<ElementValidator>> Validators;
  std::shared_ptr<const element::Loader> Loader;  // none for loader kind 0
  std::string Error;                              // message of the first failed validator
  bool Required = false;
  bool Disabled = false;
  // Set by the code that places library fields on a page.
  std::vector<std::string> Tags;
  bool EisRequired = false;
  bool IsSystem = false;

  // The first value; "" when there is none.
  std::string GetValue() const;
  // The value at the index; "" past the end or for a negative index.
  std::string GetIndexedValue(long index) const;
  // The value for display.
  std::string Formatting() const;
  // The template of the kind; that of kind 2 ("text") for a kind not in the table.
  std::string TplType() const;
  // The kind's name; "undefined" for a kind not in the table.
  std::string Alias() const;
  // The loader's options; none without a loader.
  std::vector<element::Options> Options() const;

  // Runs the validators in order; the first failure's message becomes Error.
  bool IsValid(std::span<Element* const> all);
  // Reads the values posted under HashName in the request body (never the query),
  // then labels them through the loader and records a history version when asked.
  // Always true.
  bool ParseForm(const lib::vezede::Form& form);
  // Whether the current values hold the value (in its general text form).
  bool In(const nlohmann::json& v) const;
  bool In(std::string_view v) const;
  bool In(const char* v) const { return In(std::string_view(v)); }
  // Whether two stored values ("v" of form values) of this element are the same;
  // list kinds compare the sets of distinct values.
  bool Eq(const nlohmann::json& a, const nlohmann::json& b) const;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Element;
    return record::Describe(
        TOLM_FIELD(Name).Json("n"), TOLM_FIELD(Label).Json("l").OmitEmpty(),
        TOLM_FIELD(Placeholder).Json("p").OmitEmpty(), TOLM_FIELD(Description).Json("d").OmitEmpty(),
        TOLM_FIELD(Labels).Json("b").OmitEmpty(), TOLM_FIELD(Value).Json("v").OmitEmpty(),
        TOLM_FIELD(Format).Json("f").OmitEmpty(), TOLM_FIELD(Type).Json("t"), TOLM_FIELD(VBoxes).Json("x").OmitEmpty(),
        TOLM_FIELD(Order).Json("o"), TOLM_FIELD(OptionsLoader).Json("r").OmitEmpty(),
        TOLM_FIELD(OptionsLoaderContext).Json("c").OmitEmpty(), TOLM_FIELD(History).Json("h").OmitEmpty(),
        TOLM_FIELD(WithInfo).Json("i").OmitEmpty(), TOLM_FIELD(Info).Json("in").OmitEmpty(),
        TOLM_FIELD(GroupID).Json("G").OmitEmpty(), TOLM_FIELD(UseHistory).NoJson(), TOLM_FIELD(HashName).NoJson(),
        TOLM_FIELD(Validators).NoJson(), TOLM_FIELD(Loader).NoJson(), TOLM_FIELD(Error).NoJson(),
        TOLM_FIELD(Required).NoJson(), TOLM_FIELD(Disabled).Json("da").OmitEmpty(), TOLM_FIELD(Tags).NoJson(),
        TOLM_FIELD(EisRequired).NoJson(), TOLM_FIELD(IsSystem).NoJson());
  }

  // What page templates may call by name.
  static constexpr auto Methods() {
    return std::tuple{std::pair{"GetValue", &Element::GetValue}, std::pair{"Formatting", &Element::Formatting},
                      std::pair{"TplType", &Element::TplType}, std::pair{"Alias", &Element::Alias},
                      std::pair{"Options", &Element::Options}};
  }
};
TOLM_RECORD_JSON(Element);

}  // namespace lib::procedure::meta::element
