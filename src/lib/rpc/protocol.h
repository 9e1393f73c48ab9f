// The records of the loopback service protocol. One message is one JSON value
// followed by a newline: a request {"m": "Service.Method", "p": params}, a
// reply {"r": result}, {"e": {"m": text}} (with "c", the code, when the text alone would not
// give it) or {}.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/record/record.h"

namespace lib::rpc {

// A params record: described for JSON, with a validity check and its
// qualified type name ("request.Login"), the only thing an invalid-params
// answer tells about it.
template <class P>
concept Params = record::Described<P> && requires(const P& p) {
  { p.IsValid() } -> std::convertible_to<bool>;
  { P::kTypeName } -> std::convertible_to<std::string_view>;
};

struct EmptyParams {
  static constexpr std::string_view kTypeName = "rpc.EmptyParams";
  bool IsValid() const { return true; }
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe();
  }
};

struct Error {
  std::string Message;
  std::string Trace;
  // The code's wire name (WireCode); absent when the text's own code (base::CodeOfText) is it.
  std::string Code;
  template <class = void>
  static constexpr auto Fields() {
    using Self = Error;
    return record::Describe(TOLM_FIELD(Message).Json("m"), TOLM_FIELD(Trace).Json("t").OmitEmpty(),
                            TOLM_FIELD(Code).Json("c").OmitEmpty());
  }
};

// The code as the reply names it ("invalid", "not_found", ...) and back; an unknown name is
// internal. A refusal keeps its code across the service boundary whatever its text: a guard's
// "Документ должен быть согласован" stays a refusal the user reads, not a fault.
std::string_view WireCode(base::Code code);
base::Code CodeOfWire(std::string_view name);
// The error a reply's "e" member stands for.
base::Error FromWire(const Error& e);

// The texts the protocol itself refuses with: "Invalid params: <type>" and "NF: <method>".
// They name types and methods, for the log and never for a person.
bool IsProtocolRefusal(std::string_view text);
// Whether a text holds such a refusal anywhere, behind a caller's own prefix ("Get eis conf error: ").
bool HoldsProtocolRefusal(std::string_view text);

// The result of a method that answers nothing: the reply is {}.
struct NoResult {};

// Appends JSON text so that it holds no line break: a message ends at its newline, and peers
// that read by lines (the relay, outside callers) would cut it there. Breaks between tokens
// (a database's json_agg puts one between rows) are dropped, raw ones inside a string are
// escaped; text without breaks is appended unchanged.
void AppendOneLine(std::string& out, std::string_view json);
// Whether the text holds a raw line break, which AppendOneLine would take out.
bool HasLineBreak(std::string_view json);

}  // namespace lib::rpc
