// A streaming reader for the commonest large reply: {"r": [records...]} whose records hold only
// integers, flags and texts. Building the whole JSON tree of such a reply costs an allocation
// per member and dominates a call answering thousands of rows. The reader fills the list
// straight from the text and gives up on anything the tree decoder might read otherwise (a
// null, a wrong type, a number out of range, text with U+0000, a key equal but for letter case,
// an error member); the caller then decodes the reply the usual way, so the outcome is the
// same either way, only faster for well-formed replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/record/json_decode.h"
#include "platform/record/json_tape.h"
#include "platform/record/record.h"

namespace lib::rpc::flat {

// One scalar of the text.
struct Scalar {
  enum class Kind { kBool, kUnsigned, kSigned, kString };
  Kind kind = Kind::kBool;
  bool flag = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  std::string_view text;
};

// What the reader needs of the list it fills.
struct ListTarget {
  std::span<const std::string_view> keys;  // JSON keys of the record's fields
  void* list;
  void (*add)(void* list);
  // Sets field `field` of the last record; false when the value is not plainly the field's.
  bool (*set)(void* list, std::size_t field, const Scalar& value);
};

// Reads `text`, a whole reply, into the target; false when the reply is not of the plain form.
// The target may then hold part of the list.
bool ReadReplyList(std::string_view text, const ListTarget& target);

namespace detail {

template <class M>
constexpr bool kFlatMember = std::is_same_v<M, bool> || std::is_same_v<M, std::string> ||
                             (record::detail::kInteger<M> && sizeof(M) <= 8);

template <class T>
constexpr bool FlatFields() {
  return record::Apply(
      [](const auto&... f) { return (kFlatMember<typename std::decay_t<decltype(f)>::Member> && ...); }, T::Fields());
}

template <class M>
bool SetMember(M& out, const Scalar& v) {
  using Kind = Scalar::Kind;
  if constexpr (std::is_same_v<M, bool>) {
    if (v.kind != Kind::kBool) return false;
    out = v.flag;
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (v.kind != Kind::kString || v.text.find('\0') != std::string_view::npos) return false;
    out.assign(v.text);
  } else {
    if (v.kind == Kind::kUnsigned) {
      if (v.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<M>::max())) return false;
      out = static_cast<M>(v.unsigned_value);
    } else if (v.kind == Kind::kSigned) {
      if (!std::in_range<M>(v.signed_value)) return false;
      out = static_cast<M>(v.signed_value);
    } else {
      return false;
    }
  }
  return true;
}

template <class T>
bool Set(void* list, std::size_t field, const Scalar& value) {
  T& r = static_cast<std::vector<T>*>(list)->back();
  bool ok = false;
  std::size_t i = 0;
  record::ForEach(r, [&](const auto& f, auto& member) {
    if (i++ != field) return;
    // Texts that carry numbers and fields JSON never reads take the usual decoder.
    if (f.as_string || f.skip_json) return;
    ok = SetMember(member, value);
  });
  return ok;
}

}  // namespace detail

// Lists of records of plain fields that decode themselves in no special way.
template <class T>
constexpr bool kFlatList = false;
template <class T>
requires record::Described<T> &&(!record::detail::CustomDecode<T>)&&(!record::detail::CustomDecode<std::vector<T>>)&&(
    detail::FlatFields<T>()) constexpr bool kFlatList<std::vector<T>> = true;

// Reads a reply into `out` only when the whole of it is read; false leaves `out` as it was.
template <class T>
bool ReadInto(std::string_view text, std::vector<T>& out) {
  std::vector<T> list;
  const ListTarget target{
      .keys = record::detail::JsonKeys<T>(),
      .list = &list,
      .add = [](void* l) { static_cast<std::vector<T>*>(l)->emplace_back(); },
      .set = &detail::Set<T>,
  };
  if (!ReadReplyList(text, target)) return false;
  out = std::move(list);
  return true;
}

// Records, and lists of records, that ask for it with `static constexpr bool kReadFromText = true`
// (answers of thousands of rows whose fields the streaming reader does not take, such as decimals
// or JSON values): read by the record tape decoder straight from the reply's text.
template <class T>
constexpr bool kTapeList = false;
template <class T>
requires requires { T::kReadFromText; }
constexpr bool kTapeList<T> = T::kReadFromText;
template <class T>
requires requires { T::kReadFromText; }
constexpr bool kTapeList<std::vector<T>> = T::kReadFromText;

// Reads a reply {"r": value}, with "e" absent or null, into `out`; false (out as it was) sends
// the reply through its tree, which gives the same outcome and names any fault: another member,
// an escaped or repeated key, a value the tape decoder does not take.
template <class T>
bool ReadTapeInto(std::string_view reply, T& out) {
  record::TapeLease tape;
  if (!tape->Scan(reply)) return false;
  const record::TapeView root(*tape, 0);
  if (root.Kind() != record::TapeKind::kObject) return false;
  std::optional<record::TapeView> result;
  record::TapeView key = root.First();
  for (std::uint32_t e = 0; e < root.Size(); ++e) {
    const record::TapeView value = key.After();
    if (key.Node().escaped) return false;
    if (key.Raw() == "r" && !result)
      result = value;
    else if (key.Raw() != "e" || !value.IsNull())
      return false;
    key = value.After();
  }
  if (!result) return false;
  T read{};
  if (!record::DecodeTape(*result, read)) return false;
  out = std::move(read);
  return true;
}

}  // namespace lib::rpc::flat
