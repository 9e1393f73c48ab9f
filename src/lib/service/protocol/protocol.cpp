/*
 * Parses a POSTed body into a ServerRequest and gives versions and raw JSON text their own
 * encoding. ReadServerRequest hands over what it has decoded before it reports a decoding failure.
 */
#include "lib/service/protocol/protocol.h"

#include "platform/record/json_decode.h"

namespace lib::service::protocol {

int Version::Compare(const Version& other) const {
  const int c = text_.compare(other.text_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void JsonEncode(json::Writer& w, const Version& v) { w.String(v.Text()); }

base::Result<> JsonDecode(const nlohmann::json& j, Version& v) {
  std::string text;
  if (auto r = record::Decode(j, text, "v"); !r) return r;
  v = Version(std::move(text));
  return {};
}

void JsonEncode(json::Writer& w, const RawMessage& v) { w.Raw(v.Text); }

base::Result<> JsonDecode(const nlohmann::json& j, RawMessage& v) {
  // Writes the parsed value out anew, so spacing and key order are not the sender's: {"b": 1, "a":
  // 2} is kept as {"a":2,"b":1}.
  v.Text = j.dump();
  return {};
}

base::Result<ServerRequest> ReadServerRequest(std::string_view body, ServerRequest* partial) {
  // A body of nothing but white space has no value at all, as a stream decoder says.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return base::Fail(base::Code::kInvalid, "EOF");
  auto parsed = record::detail::Parse(body);
  if (!parsed) return base::Fail(base::Code::kInvalid, parsed.error().Text());
  ServerRequest out;
  auto decoded = record::Decode(*parsed, out, "request");
  // Stored before the check, so a refusal can still carry the id already read.
  if (partial != nullptr) *partial = out;
  if (!decoded) return base::Fail(base::Code::kInvalid, decoded.error().Text());
  // "p" is marked NoJson, so it is fetched here by hand.
  if (const nlohmann::json* p = record::detail::FindKey(*parsed, "p", record::detail::JsonKeys<ServerRequest>()))
    out.Params = *p;
  return out;
}

}  // namespace lib::service::protocol
