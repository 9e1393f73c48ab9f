// A JSON writer with the byte-level conventions the system's peers expect:
// "<", ">", "&" (and U+2028, U+2029) written as \u escapes unless turned off,
// invalid UTF-8 replaced by U+FFFD, integral floats without ".0", the shortest
// round-trip form otherwise, with exponents only below 1e-6 and from 1e21.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace json {

// Fails on a NaN or an infinity anywhere in the value, as the peers' encoders do.
base::Result<> CheckFinite(const nlohmann::json& j);

class Writer {
 public:
  explicit Writer(std::string& out, bool escape_html = true) : out_(out), escape_html_(escape_html) {}

  void Null();
  void Bool(bool v);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  // NaN and infinities cannot be written; they are written as null and mark the writer failed.
  void Float(double v);
  void String(std::string_view v);
  // Text that is already JSON, written as one value.
  void Raw(std::string_view v);
  // An untyped value; object keys come out sorted.
  void Value(const nlohmann::json& v);

  void BeginObject();
  void Key(std::string_view k);
  void EndObject();
  void BeginArray();
  void EndArray();

  bool Failed() const { return failed_; }

 private:
  void Separate();

  std::string& out_;
  bool escape_html_;
  bool failed_ = false;
  // One entry per open container: whether it still has no element.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// Appends the quoted, escaped string.
void AppendString(std::string& out, std::string_view v, bool escape_html = true);

// Float texts: as encoding/json writes them, and as the "%v" verb prints them.
std::string FormatFloat(double v);
std::string FormatFloatV(double v);

}  // namespace json
