#include "lib/rpc/flat_reply.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/record/json_tape.h"

namespace lib::rpc::flat {

namespace {

using record::TapeKind;
using record::TapeView;

// A key as the tree would hold it, escapes resolved.
std::string_view KeyText(const TapeView& key, std::string& buffer) {
  if (!key.Node().escaped) return key.Raw();
  key.Text(buffer);
  return buffer;
}

// One member of a record: a scalar the field takes, or any scalar of a member no field reads.
// A null, a fraction or a nested value of a field is left to the tree decoder.
bool ReadMember(const TapeView& key, const TapeView& value, const ListTarget& target, std::string& buffer) {
  constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  const std::string_view name = KeyText(key, buffer);
  std::size_t field = kUnknown;
  for (std::size_t i = 0; i < target.keys.size(); ++i) {
    if (target.keys[i] == name) {
      field = i;
      break;
    }
  }
  if (field == kUnknown) {
    // A key equal but for letter case may stand for a field.
    for (auto known : target.keys)
      if (base::EqualFold(known, name)) return false;
    return value.Kind() != TapeKind::kObject && value.Kind() != TapeKind::kArray;
  }
  const record::TapeNode& n = value.Node();
  Scalar s;
  switch (n.kind) {
    case TapeKind::kFalse:
    case TapeKind::kTrue:
      s = {.kind = Scalar::Kind::kBool, .flag = n.kind == TapeKind::kTrue};
      break;
    case TapeKind::kUnsigned:
      s = {.kind = Scalar::Kind::kUnsigned, .unsigned_value = n.number.u};
      break;
    case TapeKind::kInteger:
      s = {.kind = Scalar::Kind::kSigned, .signed_value = n.number.i};
      break;
    case TapeKind::kString:
      if (n.escaped) {
        value.Text(buffer);
        s = {.kind = Scalar::Kind::kString, .text = buffer};
      } else {
        s = {.kind = Scalar::Kind::kString, .text = value.Raw()};
      }
      break;
    default:
      return false;
  }
  return target.set(target.list, field, s);
}

bool ReadList(const TapeView& list, const ListTarget& target) {
  if (list.Kind() != TapeKind::kArray) return false;
  std::string buffer;
  TapeView item = list.First();
  for (std::uint32_t i = 0; i < list.Size(); ++i) {
    if (item.Kind() != TapeKind::kObject) return false;
    target.add(target.list);
    TapeView key = item.First();
    for (std::uint32_t m = 0; m < item.Size(); ++m) {
      const TapeView value = key.After();
      if (!ReadMember(key, value, target, buffer)) return false;
      key = value.After();
    }
    item = item.After();
  }
  return true;
}

}  // namespace

// The text is laid out on the thread's tape first: its scanner keeps texts as views into the
// reply, where a character-by-character parser copies every one.
bool ReadReplyList(std::string_view text, const ListTarget& target) {
  record::TapeLease tape;
  if (!tape->Scan(text)) return false;
  const TapeView root(*tape, 0);
  if (root.Kind() != TapeKind::kObject) return false;
  bool seen_list = false;
  std::string buffer;
  TapeView key = root.First();
  for (std::uint32_t m = 0; m < root.Size(); ++m) {
    const TapeView value = key.After();
    const std::string_view name = KeyText(key, buffer);
    if (name == "r" && !seen_list) {
      seen_list = true;
      if (!ReadList(value, target)) return false;
    } else if (name != "e" || !value.IsNull()) {
      return false;
    }
    key = value.After();
  }
  return true;
}

}  // namespace lib::rpc::flat
