/*
 * Holds the parts of decoding that do not depend on the record type: parsing text into a tree with
 * its error messages, finding a field's key when only letter case differs, and refusing U+0000.
 * The key search exists twice, over the tree and over the tape, and both must choose the same
 * entry, since a text the tape cannot decode is read again through the tree.
 */
#include "platform/record/json_decode.h"

#include <fmt/format.h>

#include "platform/base/ascii.h"

#include <algorithm>
#include <vector>

namespace record {

namespace detail {

std::string TypeError(const nlohmann::json& j, std::string_view where, std::string_view type) {
  return fmt::format("json: cannot unmarshal {} into field {} of type {}", j.type_name(), where, type);
}

std::unexpected<base::Error> DoesNotFit(const nlohmann::json& j, std::string_view where, std::string_view type) {
  return base::Fail(base::Code::kInvalid, TypeError(j, where, type));
}

std::unexpected<base::Error> HoldsNul(std::string_view where) {
  return base::Fail(base::Code::kInvalid, fmt::format("json: text holding U+0000 in {}", where));
}

base::Result<nlohmann::json> Parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte >= text.size() || text.find_first_not_of(" \t\r\n") == std::string_view::npos)
      return base::Fail("unexpected end of JSON input");
    // The byte position counts from one: in {"a":x} the x is byte 6, text[5]. The branch above has
    // already dealt with empty text, so text[0] exists.
    char c = e.byte > 0 ? text[e.byte - 1] : text[0];
    return base::Fail(fmt::format("invalid character '{}' in JSON input at offset {}", c, e.byte));
  } catch (const nlohmann::json::out_of_range&) {
    // The only range failure of the parser: a number beyond a double. The literal may be
    // thousands of digits long, so it is not repeated.
    return base::Fail(base::Code::kInvalid, "json: number out of range in JSON input");
  }
}

const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key,
                              std::span<const std::string_view> record_keys) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  for (auto i = object.begin(); i != object.end(); ++i) {
    if (!base::EqualFold(i.key(), key)) continue;
    // This spelling belongs to another field of the record, which claims it by exact match.
    if (std::find(record_keys.begin(), record_keys.end(), i.key()) != record_keys.end()) continue;
    return &*i;
  }
  return nullptr;
}

std::uint32_t FoldedEntry(const TapeView& object, std::string_view key, std::span<const std::string_view> record_keys) {
  std::uint32_t found = kNoEntry;
  std::string best;
  std::string text;
  TapeView k = object.First();
  for (std::uint32_t e = 0; e < object.Size(); ++e) {
    const TapeView value = k.After();
    k.Text(text);
    // Of equal keys the last counts; of different ones the first in byte order.
    if (base::EqualFold(text, key) && std::find(record_keys.begin(), record_keys.end(), text) == record_keys.end() &&
        (found == kNoEntry || text <= best)) {
      // The value's index is kept, not the key's. With "Id", "ID", "ID" the second replaces the
      // first by byte order, and the third replaces the second as a repeat.
      found = value.index();
      best = text;
    }
    k = value.After();
  }
  return found;
}

}  // namespace detail

base::Result<> RefuseNul(const nlohmann::json& j, std::string_view where) {
  if (j.is_string()) {
    if (detail::HasNul(j.get_ref<const std::string&>())) return detail::HoldsNul(where);
    return {};
  }
  if (!j.is_structured()) return {};
  // Depth first with a stack of our own: the nesting is the sender's to choose.
  struct Level {
    const nlohmann::json* container;
    nlohmann::json::const_iterator at;
    std::size_t index = 0;
  };
  std::vector<Level> stack{{&j, j.cbegin(), 0}};
  // "where.key[2].name" down to the current element; keys are the sender's, so long ones are cut.
  auto path = [&](std::size_t levels) {
    std::string out(where);
    for (std::size_t i = 0; i < levels; ++i) {
      const Level& l = stack[i];
      if (l.container->is_object()) {
        std::string_view key = l.at.key();
        out += '.';
        out += key.substr(0, 64);
      } else {
        out += fmt::format("[{}]", l.index);
      }
    }
    return out;
  };
  while (!stack.empty()) {
    // Taken anew on each turn: the push_back below may move the levels, so the loop continues
    // right after it and top is not used again.
    Level& top = stack.back();
    if (top.at == top.container->cend()) {
      stack.pop_back();
      if (!stack.empty()) {
        // The parent stayed on this container while its content was walked, which is what lets
        // path name it; only now does it move on.
        ++stack.back().at;
        ++stack.back().index;
      }
      continue;
    }
    // A key with U+0000 is not itself put in the message; the path stops at the object holding it.
    if (top.container->is_object() && detail::HasNul(top.at.key()))
      return detail::HoldsNul("a key of " + path(stack.size() - 1));
    const nlohmann::json& value = *top.at;
    if (value.is_string() && detail::HasNul(value.get_ref<const std::string&>()))
      return detail::HoldsNul(path(stack.size()));
    if (value.is_structured()) {
      stack.push_back({&value, value.cbegin(), 0});
      continue;
    }
    ++top.at;
    ++top.index;
  }
  return {};
}

}  // namespace record
