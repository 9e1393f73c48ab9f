// The tags of a library field: one text, tags separated by white space. In
// JSON it travels as that text; in the database it is a text array.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/json/writer.h"

namespace services::elements::types {

class Tags {
 public:
  Tags() = default;
  explicit Tags(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT(google-explicit-constructor): a text type

  friend bool operator==(const Tags&, const Tags&) = default;

  // The tags: the text split at runs of white space.
  std::vector<std::string> Words() const;
  // The array parameter: the tags split at white space ("{a,b}", "{}" for none).
  std::string Value() const;
  // From the array column, the tags joined by single spaces; an empty array leaves the
  // tags as they were, NULL fails with "Incompatible type for SliceString".
  base::Result<> Scan(std::optional<std::string_view> source);

 private:
  std::string text_;
};

inline void JsonEncode(::json::Writer& w, const Tags& t) { w.String(t.Text()); }

inline base::Result<> JsonDecode(const nlohmann::json& j, Tags& t) {
  if (!j.is_string()) return base::Fail("json: cannot unmarshal into Tags: not a string");
  t = Tags(j.get<std::string>());
  return {};
}

}  // namespace services::elements::types
