// The values a request posts: the query, a form-encoded or multipart body, and
// the files of a multipart body. Parsing is bounded in the number of values and
// files; the server already bounds the body's size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/http.h"

namespace lib::vezede {

// Names and values in the order they arrived; a name may repeat.
class Values {
 public:
  void Add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
  bool Has(std::string_view name) const;
  // The first value of the name, "" when absent.
  std::string First(std::string_view name) const;
  // Every value of the name, in order.
  std::vector<std::string> All(std::string_view name) const;
  std::size_t Size() const { return items_.size(); }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

struct File {
  std::string field;     // input name
  std::string filename;  // as the browser sent it; never a path to trust
  std::string content_type;
  std::string data;
};

struct Limits {
  std::size_t max_values = 4096;  // query and body values together
  std::size_t max_files = 64;
};

// A parsed request form.
struct Form {
  Values query;
  Values body;  // form-encoded or multipart values; never the query
  std::vector<File> files;

  // Body values only.
  bool BodyHas(std::string_view name) const { return body.Has(name); }
  std::string BodyFirst(std::string_view name) const { return body.First(name); }
  std::vector<std::string> BodyAll(std::string_view name) const { return body.All(name); }
  // Request values: the body's values come before the query's.
  bool Has(std::string_view name) const { return body.Has(name) || query.Has(name); }
  std::string First(std::string_view name) const;
  std::vector<std::string> All(std::string_view name) const;
};

// Decodes an application/x-www-form-urlencoded text ("+" is a space) into out.
// Bad escapes, ";" separators and names or values holding U+0000 fail; empty segments are
// skipped.
base::Result<> ParseQuery(std::string_view text, Values& out, std::size_t max_values);

// The inverse for one name or value: letters, digits and "-_.~" stay, a space
// is "+", every other byte %XX.
std::string QueryEscape(std::string_view s);

// The query always; the body for POST, PUT and PATCH when it is form-encoded or
// multipart/form-data. Any other body is left alone. Text holding U+0000 (a name, a value,
// a file name) fails as invalid input; a file's data may hold any bytes.
base::Result<Form> ParseRequest(const http::Request& r, const Limits& limits = {});

}  // namespace lib::vezede
