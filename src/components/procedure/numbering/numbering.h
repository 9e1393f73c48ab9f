// Numbering of new demands: the schemes a demand type may choose and the number a scheme
// gives, rendered from the type's pattern in the page template language.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "lib/demands/demands.h"
#include "lib/demands/item.h"
#include "platform/base/error.h"
#include "platform/db/db.h"

namespace components::procedure::numbering {

inline constexpr std::string_view kByGroup = "demands_by_group_increment";
// Longer patterns are refused: a number is a short text.
inline constexpr std::size_t kPatternLimit = 256;

struct Scheme {
  std::uint64_t Id = 0;
  std::string_view Name;
  std::string_view Pattern;
  std::string_view Label;
};
// The scheme catalogue, in order.
std::span<const Scheme> Numberings();
// Scheme label to scheme id.
std::map<std::string, std::uint64_t> OptList();

// A scheme ready to number; Context carries its inputs ("group_id").
class Numbering {
 public:
  std::string Name;
  std::string Pattern;
  std::map<std::string, nlohmann::json> Context;

  // The next number of the group in Context, read on the caller's connection. The group row
  // is locked until the caller's transaction ends, so numbers of one group are taken one at
  // a time; run it in the transaction that stores the demand. A group of another
  // organisation, or none, is "NOT_FOUND".
  base::Result<lib::demands::Number> GetNumber(db::Conn& conn, std::uint64_t organization_id) const;
};

// The scheme of a type's setting: its name, else the catalogue's name for its id. An unknown
// scheme fails with "Numbering not found"; a pattern that is too long or reads templates is
// refused.
base::Result<Numbering> NewNumbering(const lib::demands::Nv& setting);
// A pattern the numbering accepts: at most kPatternLimit bytes, parses, reads no other template.
base::Result<> CheckPattern(std::string_view pattern);

}  // namespace components::procedure::numbering
