// The header of a document page's references block: which document the page shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace lib::references {

struct XRefs {
  static constexpr std::string_view kTypeName = "references.XRefs";

  std::string Type;  // the document kind: "demand", "procedure", ...
  std::uint64_t Id = 0;
  std::string Number;
  std::string Name;  // the subject; empty when the document has none
  std::string TypeName;

  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(F("Type", &XRefs::Type), F("Id", &XRefs::Id), F("Number", &XRefs::Number),
                            F("Name", &XRefs::Name), F("TypeName", &XRefs::TypeName));
  }
};

}  // namespace lib::references
