// The records of the HTTP JSON service protocol: a POSTed request
// {"id", "v", "m": "Object.Method", "p": params} and the answer
// {"id", "s": status, "r": result, "w": warning} or {"id", "s": status, "e": {"m", "t"}}.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "platform/record/record.h"

namespace lib::service::protocol {

// A params record: described for JSON, with a validity check and its type name
// ("request.Login"), the only thing a refusal tells about it.
template <class P>
concept Params = record::Described<P> && requires(const P& p) {
  { p.IsValid() } -> std::convertible_to<bool>;
  { P::kTypeName } -> std::convertible_to<std::string_view>;
};

using RequestID = std::string;

// A protocol version; versions sort as texts, byte by byte, so "1.10" comes before "1.9".
class Version {
 public:
  Version() = default;
  explicit Version(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  // -1, 0 or 1 as this text sorts before, equal to or after the other one.
  int Compare(const Version& other) const;
  friend bool operator==(const Version&, const Version&) = default;

 private:
  std::string text_;
};

void JsonEncode(::json::Writer& w, const Version& v);
base::Result<> JsonDecode(const nlohmann::json& j, Version& v);

// A request as a client sends it.
template <Params P>
struct Request {
  protocol::RequestID RequestID;
  protocol::Version Version;
  std::string Method;
  P Params{};

  template <class = void>
  static constexpr auto Fields() {
    using Self = Request;
    return record::Describe(TOLM_FIELD(RequestID).Json("id"), TOLM_FIELD(Version).Json("v"),
                            TOLM_FIELD(Method).Json("m"), TOLM_FIELD(Params).Json("p"));
  }
};

// A request as the server reads it: "p" stays JSON until the method, and with it the
// params type, is known. Params is empty when the request had no "p" at all (a "p" of
// null is present).
struct ServerRequest {
  protocol::RequestID RequestID;
  protocol::Version Version;
  std::string Method;
  std::optional<nlohmann::json> Params;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ServerRequest;
    return record::Describe(TOLM_FIELD(RequestID).Json("id"), TOLM_FIELD(Version).Json("v"),
                            TOLM_FIELD(Method).Json("m"), TOLM_FIELD(Params).Json("p").NoJson());
  }
};

// Reads one request; on a failure the id read so far is kept in *partial.
base::Result<ServerRequest> ReadServerRequest(std::string_view body, ServerRequest* partial = nullptr);

// JSON text written into a record as it is, and read back as text.
struct RawMessage {
  std::string Text;
};

void JsonEncode(::json::Writer& w, const RawMessage& v);
base::Result<> JsonDecode(const nlohmann::json& j, RawMessage& v);

struct Error {
  std::string Message;
  std::string Trace;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Error;
    return record::Describe(TOLM_FIELD(Message).Json("m"), TOLM_FIELD(Trace).Json("t").OmitEmpty());
  }
};

struct Response {
  protocol::RequestID RequestID;
  std::string Version;  // the server never fills it
  int Status = 0;
  std::optional<RawMessage> Result;
  std::string Warning;
  std::optional<protocol::Error> Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Response;
    return record::Describe(TOLM_FIELD(RequestID).Json("id").OmitEmpty(), TOLM_FIELD(Version).Json("v").OmitEmpty(),
                            TOLM_FIELD(Status).Json("s"), TOLM_FIELD(Result).Json("r").OmitEmpty(),
                            TOLM_FIELD(Warning).Json("w").OmitEmpty(), TOLM_FIELD(Error).Json("e").OmitEmpty());
  }
};

}  // namespace lib::service::protocol
