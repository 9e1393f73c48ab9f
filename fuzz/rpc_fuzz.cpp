// The loopback protocol's reading side: the reader that cuts a connection's bytes into JSON
// values, the service's answer to each (the request record decoded through its description),
// and the client's readers of replies. Properties: every answer is one line of JSON; a record
// that decodes encodes, and that text decodes and encodes to the same text; the readers that
// go straight from the text agree with the reading through a tree whenever they take a text.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/rpc/flat_reply.h"
#include "lib/rpc/net.h"
#include "lib/rpc/protocol.h"
#include "lib/rpc/server.h"
#include "lib/rpc/stream.h"
#include "lib/specification/list.h"
#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"
#include "services/configurator/request.h"
#include "services/contract/request.h"
#include "support/target.h"

namespace fuzz::rpc_fuzz {

constexpr std::size_t kMaxValue = 64 * 1024;
constexpr std::size_t kMaxValues = 64;

// The last params an echo method decoded, as it encoded them.
std::string echoed;

template <class P>
lib::rpc::server::Entry Echo() {
  return lib::rpc::server::Entry{std::string(P::kTypeName), std::string(P::kTypeName), [](const nlohmann::json* raw) {
                                   auto fn = [](const P& p) -> base::Result<P> {
                                     auto text = record::Marshal(p);
                                     echoed = text ? *text : std::string();
                                     return p;
                                   };
                                   return lib::rpc::server::detail::CallWith<P>(raw, fn);
                                 }};
}

lib::rpc::server::Server& Service() {
  static lib::rpc::server::Server server;
  static const bool registered = [] {
    auto* s = &server;
    fuzz::Check(s->AddHandler("Fuzz.Add", Echo<services::contract::request::AddContractRequestParams>()).has_value() &&
                    s->AddHandler("Fuzz.Save", Echo<services::contract::request::SaveContractRequest>()).has_value() &&
                    s->AddHandler("Fuzz.Template", Echo<services::configurator::SaveTemplateParams>()).has_value(),
                "registering the echo methods");
    return true;
  }();
  (void)registered;
  return server;
}

template <class T>
std::string Encoded(const T& v) {
  auto text = record::Marshal(v);
  return text ? *text : "<" + text.error().Text() + ">";
}

// The record read from the text, encoded, read again and encoded again: the same text.
template <class P>
void RoundTrip(std::string_view text) {
  P first{};
  if (!record::Unmarshal(text, first)) return;
  const std::string once = Encoded(first);
  P second{};
  fuzz::Check(record::Unmarshal(once, second).has_value(), "an encoded record does not decode");
  fuzz::Check(Encoded(second) == once, "an encoded record decodes to another record");
}

// The tape decoder takes a text only when the tree takes it to the same record.
template <class P>
void TapeAgrees(std::string_view text) {
  P tape{};
  bool taken = false;
  {
    record::TapeLease lease;
    taken = lease->Scan(text) && record::DecodeTape(record::TapeView(*lease, 0), tape);
  }
  if (!taken) return;
  P tree{};
  fuzz::Check(record::detail::UnmarshalTree(text, tree).has_value(), "the tape takes a text the tree refuses");
  fuzz::Check(Encoded(tape) == Encoded(tree), "the tape and the tree decode to other records");
}

struct PlainRow {
  std::uint64_t ID = 0;
  std::int32_t Delta = 0;
  std::uint8_t Small = 0;
  bool On = false;
  std::string Name;
  std::int64_t Coded = 0;
  template <class = void>
  static constexpr auto Fields() {
    return record::Describe(record::F("ID", &PlainRow::ID).Json("q"), record::F("Delta", &PlainRow::Delta).Json("d"),
                            record::F("Small", &PlainRow::Small).Json("s"), record::F("On", &PlainRow::On).Json("f"),
                            record::F("Name", &PlainRow::Name).Json("n"),
                            record::F("Coded", &PlainRow::Coded).Json("c").AsString());
  }
};
static_assert(lib::rpc::flat::kFlatList<std::vector<PlainRow>>);

// What the client makes of a reply through its tree: "r" decoded unless "e" is set.
template <class T>
bool ThroughTree(std::string_view reply, T& out) {
  auto tree = record::detail::Parse(reply);
  if (!tree || !tree->is_object()) return false;
  if (const auto* e = record::detail::FindKey(*tree, "e"); e != nullptr && !e->is_null()) return false;
  if (const auto* r = record::detail::FindKey(*tree, "r"); r != nullptr)
    if (!record::Decode(*r, out, "r")) return false;
  return true;
}

void ReplyReaders(std::string_view reply) {
  std::vector<PlainRow> flat;
  if (lib::rpc::flat::ReadInto(reply, flat)) {
    std::vector<PlainRow> tree;
    fuzz::Check(ThroughTree(reply, tree), "the plain reply reader takes a reply the tree refuses");
    fuzz::Check(Encoded(flat) == Encoded(tree), "the plain reply reader and the tree read other rows");
  }
  std::vector<lib::specification::ListItem> items;
  if (lib::rpc::flat::ReadTapeInto(reply, items)) {
    std::vector<lib::specification::ListItem> tree;
    fuzz::Check(ThroughTree(reply, tree), "the tape reply reader takes a reply the tree refuses");
    fuzz::Check(Encoded(items) == Encoded(tree), "the tape reply reader and the tree read other items");
  }
}

void Answer(std::string_view value) {
  echoed.clear();
  const std::string answer = Service().Answer(value);
  fuzz::Check(!answer.empty() && answer.back() == '\n', "an answer without its line end");
  const std::string_view line(answer.data(), answer.size() - 1);
  fuzz::Check(!lib::rpc::HasLineBreak(line), "an answer of more than one line");
  auto parsed = record::detail::Parse(line);
  fuzz::Check(parsed.has_value() && parsed->is_object(), "an answer that is no JSON object");
  if (echoed.empty()) return;
  const auto* r = record::detail::FindKey(*parsed, "r");
  fuzz::Check(r != nullptr, "an echo without its result");
  fuzz::Check(r->dump() == nlohmann::json::parse(echoed).dump(), "an echo answers other params than it decoded");
}

TOLM_FUZZ_TARGET(rpc, fuzz::Bound{4 << 20, 64}) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int fds[2];
  fuzz::Check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair");
  lib::rpc::Conn reading(fds[0]);
  std::thread writer([fd = fds[1], bytes] {
    lib::rpc::Conn conn(fd);
    (void)conn.WriteAll(bytes);
  });
  lib::rpc::ValueReader reader(reading, kMaxValue);
  for (std::size_t i = 0; i < kMaxValues; ++i) {
    auto value = reader.Next();
    if (!value) break;
    fuzz::Check(value->size() <= kMaxValue + 16 * 1024, "a value past the reader's limit");
    const std::string text(*value);
    Answer(text);
    RoundTrip<services::contract::request::AddContractRequestParams>(text);
    RoundTrip<services::configurator::SaveTemplateParams>(text);
    TapeAgrees<services::contract::request::SaveContractRequest>(text);
    TapeAgrees<std::vector<lib::specification::ListItem>>(text);
    ReplyReaders(text);
  }
  // The writer ends once the reader's end is closed, whatever it had left to write.
  reading = lib::rpc::Conn();
  writer.join();
}

}  // namespace fuzz::rpc_fuzz
