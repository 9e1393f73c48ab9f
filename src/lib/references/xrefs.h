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
    using Self = XRefs;
    return record::Describe(TOLM_FIELD(Type), TOLM_FIELD(Id), TOLM_FIELD(Number), TOLM_FIELD(Name),
                            TOLM_FIELD(TypeName));
  }
};

}  // namespace lib::references
