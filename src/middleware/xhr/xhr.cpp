#include "middleware/xhr/xhr.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/record/json_decode.h"
#include "platform/record/record.h"

namespace middleware::xhr {

namespace {

// Only "m" is decoded into a record: "p" is handed on as text, so a deeply nested value is
// never copied into a tree here.
struct Envelope {
  std::string Method;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Envelope;
    return record::Describe(TOLM_FIELD(Method).Json("m"));
  }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t SkipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && IsSpace(t[i])) ++i;
  return i;
}

// The offset just past the value that starts at i, in text the parser has accepted.
std::size_t SkipValue(std::string_view t, std::size_t i) {
  int depth = 0;
  bool in_string = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of the enclosing value closes a number or literal
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || IsSpace(c))) {
      return i;
    }
  }
  return i;
}

// The text of the object member the decoder reads as "p": the last member named exactly
// "p", failing that the last named "P" (keys match regardless of letter case when no exact
// one is there). nullopt when there is none or the text is not an object.
std::optional<std::string_view> RawParams(std::string_view t) {
  std::size_t i = SkipSpace(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::optional<std::string_view> exact, folded;
  i = SkipSpace(t, i + 1);
  while (i < t.size() && t[i] != '}') {
    const std::size_t key_end = SkipValue(t, i);
    std::string key;
    try {
      key = nlohmann::json::parse(t.substr(i, key_end - i)).get<std::string>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;  // cannot happen in accepted text
    }
    i = SkipSpace(t, SkipSpace(t, key_end) + 1);  // past ':'
    const std::size_t value_end = SkipValue(t, i);
    const std::string_view value = t.substr(i, value_end - i);
    if (key == "p") exact = value;
    if (key == "P") folded = value;
    i = SkipSpace(t, value_end);
    if (i < t.size() && t[i] == ',') i = SkipSpace(t, i + 1);
  }
  return exact ? exact : folded;
}

}  // namespace

base::Result<XhrMiddlware> New(const lib::auth::User& user, std::string d) {
  Envelope envelope;
  if (auto decoded = record::Unmarshal(d, envelope); !decoded)
    return base::Fail(base::Code::kInvalid, decoded.error().Text());
  std::string params(RawParams(d).value_or(std::string_view()));
  return XhrMiddlware{
      .User = user,
      .RequestData = {.Method = std::move(envelope.Method), .Raw = std::move(d), .RequestParams = std::move(params)}};
}

base::Result<nlohmann::json> XhrMiddlware::Run() const {
  const std::string_view m = RequestData.Method;
  const auto dot = m.find('.');
  if (dot == std::string_view::npos)
    return base::Fail(base::Code::kNotFound,
                      "unknown method: a service name and a method name joined by \".\" expected");
  const std::string_view service = m.substr(0, dot);
  const std::string_view rest = m.substr(dot + 1);
  // Pieces after the method name are ignored.
  const std::string_view method = rest.substr(0, rest.find('.'));
  if (std::ranges::find(kServices, service) == kServices.end())
    return base::Fail(base::Code::kNotFound, "unknown service");
  const XhrClients* client = nullptr;
  if (Clients) {
    if (auto it = Clients->find(service); it != Clients->end()) client = it->second.get();
  }
  if (client == nullptr)
    return base::Fail(base::Code::kUnavailable, fmt::format("service \"{}\" is not available", service));
  if (!client->Dispatches(method))
    return base::Fail(base::Code::kNotFound, fmt::format("unknown method of service \"{}\"", service));
  return client->Request(*this, method);
}

}  // namespace middleware::xhr
