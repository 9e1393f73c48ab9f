// Form sections of document types: one JSON object per section, element name to element,
// edited element by element.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/auth/user.h"
#include "lib/procedure/values.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"
#include "services/elements/types/field.h"

namespace services::configurator::form {

// The section columns, the only names that reach a statement.
inline constexpr std::string_view kSections[] = {"f", "pf", "cf", "cdf"};

// The column of a section name, or an empty view when the name is none of them.
constexpr std::string_view SectionColumn(std::string_view name) {
  for (std::string_view s : kSections)
    if (s == name) return s;
  return {};
}

// One element of a section; "e" names the library field placed there.
struct Element {
  std::uint64_t ElementID = 0;
  std::optional<services::elements::types::Field> Field;
  std::vector<std::string> Use;
  std::vector<std::string> Access;
  std::vector<std::string> Visibility;
  std::uint64_t Order = 0;
  std::string Group;
  bool Required = false;
  std::optional<lib::procedure::MetaValue> Default;

  // From a JSON column; NULL leaves the element as it is.
  base::Result<> Scan(std::optional<std::string_view> source);

  template <class = void>
  static constexpr auto Fields() {
    using Self = Element;
    return record::Describe(TOLM_FIELD(ElementID).Json("ei"), TOLM_FIELD(Field).Json("e").OmitEmpty(),
                            TOLM_FIELD(Use).Json("ur").NullEmpty(), TOLM_FIELD(Access).Json("a").NullEmpty(),
                            TOLM_FIELD(Visibility).Json("v").NullEmpty(), TOLM_FIELD(Order).Json("ord"),
                            TOLM_FIELD(Group).Json("group"), TOLM_FIELD(Required).Json("fr"),
                            TOLM_FIELD(Default).Json("df"));
  }
};

// A section: element name to element; one JSON object.
struct Form {
  std::map<std::string, Element> Elements;

  // From a JSON column; NULL leaves the section as it is (empty).
  base::Result<> Scan(std::optional<std::string_view> source);
};

void JsonEncode(::json::Writer& w, const Form& f);
base::Result<> JsonDecode(const nlohmann::json& j, Form& f);

struct FormRequestParams {
  static constexpr std::string_view kTypeName = "form.FormRequestParams";

  std::uint64_t TemplateID = 0;
  std::optional<form::Element> Element;
  std::string Section;
  std::string Name;
  lib::auth::User User;

  bool IsValid() const { return TemplateID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = FormRequestParams;
    return record::Describe(TOLM_FIELD(TemplateID).Json("t"), TOLM_FIELD(Element).Json("e"),
                            TOLM_FIELD(Section).Json("s"), TOLM_FIELD(Name).Json("n"), TOLM_FIELD(User).Json("u"));
  }
};

struct DeleteRequestParams {
  static constexpr std::string_view kTypeName = "form.DeleteRequestParams";

  std::uint64_t TemplateID = 0;
  std::uint64_t Element = 0;  // not used
  std::string Section;
  std::string Name;
  lib::auth::User User;

  bool IsValid() const { return TemplateID != 0 && !Name.empty(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteRequestParams;
    return record::Describe(TOLM_FIELD(TemplateID).Json("t"), TOLM_FIELD(Element).Json("e"),
                            TOLM_FIELD(Section).Json("s"), TOLM_FIELD(Name).Json("n"), TOLM_FIELD(User).Json("u"));
  }
};

}  // namespace services::configurator::form
