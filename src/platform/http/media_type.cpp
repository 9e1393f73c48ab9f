/*
 * Splits a header value at its first semicolon into a lower-cased type and name=value parameters,
 * which Param searches in order.
 */
#include "platform/http/media_type.h"

#include <cstddef>

#include "platform/base/ascii.h"

namespace http {

// Names are compared exactly, so pass lower case; the result points into params.
const std::string* MediaType::Param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return &v;
  return nullptr;
}

MediaType ParseMediaType(std::string_view v) {
  MediaType out;
  const std::size_t semi = v.find(';');
  out.type = base::AsciiLowerCopy(base::TrimBlanks(v.substr(0, semi)));
  std::size_t i = semi == std::string_view::npos ? v.size() : semi + 1;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ';')) ++i;
    const std::size_t eq = v.find('=', i);
    // Trailing text without "=" ends the parse, keeping the parameters already read.
    if (eq == std::string_view::npos) break;
    std::string name = base::AsciiLowerCopy(base::TrimBlanks(v.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      while (i < v.size() && v[i] != '"') {
        // Quoted a\"b becomes a"b; a backslash ending the input is kept.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value.push_back(v[i++]);
      }
      // With no closing quote, i becomes v.size() + 1, which still ends the outer loop.
      ++i;  // the closing quote
    } else {
      std::size_t end = v.find(';', i);
      if (end == std::string_view::npos) end = v.size();
      value = std::string(base::TrimBlanks(v.substr(i, end - i)));
      i = end;
    }
    out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace http
