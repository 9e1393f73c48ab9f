// A header value such as `form-data; name="a"; filename="b.txt"` or
// `multipart/form-data; boundary=x`: the lower-case first item and its parameters.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

struct MediaType {
  std::string type;
  // Names lower-cased, quoted values unquoted, in the order sent.
  std::vector<std::pair<std::string, std::string>> params;

  // The first parameter of the name; none when it was not sent.
  const std::string* Param(std::string_view name) const;
};

MediaType ParseMediaType(std::string_view value);

}  // namespace http
