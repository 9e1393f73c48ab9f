/*
 * Converts tags between one text and a database array: Value writes the words as an array, Scan
 * joins the elements back.
 */
#include "services/elements/types/tags.h"

#include "lib/procedure/text.h"
#include "lib/sql/sqltypes.h"

namespace services::elements::types {

std::vector<std::string> Tags::Words() const {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text_.size()) {
    while (std::size_t w = lib::procedure::SpaceWidth(text_, at)) at += w;
    std::size_t end = at;
    while (end < text_.size() && lib::procedure::SpaceWidth(text_, end) == 0) ++end;
    // Trailing white space leaves end equal to at, so it adds no empty tag.
    if (end > at) words.push_back(text_.substr(at, end - at));
    at = end;
  }
  return words;
}

// Quoted where a tag needs it, so that a tag never splits into two elements.
std::string Tags::Value() const { return lib::sql::ArrayLiteral(Words()); }

base::Result<> Tags::Scan(std::optional<std::string_view> source) {
  lib::sql::SliceString tags;
  if (auto read = tags.Scan(source); !read) return read;
  if (tags.Empty()) return {};
  std::string text;
  // An element with a space inside, such as "a b", later comes out of Words as two tags.
  for (const auto& t : tags.Items()) {
    if (!text.empty()) text += ' ';
    text += t;
  }
  text_ = std::move(text);
  return {};
}

}  // namespace services::elements::types
