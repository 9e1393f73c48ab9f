#include "lib/rpc/flat_reply.h"

#include <nlohmann/json.hpp>

#include "platform/base/ascii.h"

namespace lib::rpc::flat {

namespace {

using json = nlohmann::json;

// Events of {"r": [{...}, ...], "e": null}; returning false stops the parse, and the caller
// falls back to the tree decoder.
class Reader {
 public:
  explicit Reader(const ListTarget& target) : target_(target) {}

  bool Done() const { return state_ == State::kDone; }

  bool null() {
    if (state_ == State::kErrorValue) return To(State::kReply);
    // A null field keeps its value under the tree decoder: left to it.
    return SkipUnknown();
  }
  bool boolean(bool v) {
    flat::Scalar s{.kind = flat::Scalar::Kind::kBool, .flag = v};
    return Value(s);
  }
  bool number_integer(json::number_integer_t v) {
    flat::Scalar s{.kind = flat::Scalar::Kind::kSigned, .signed_value = v};
    return Value(s);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    flat::Scalar s{.kind = flat::Scalar::Kind::kUnsigned, .unsigned_value = v};
    return Value(s);
  }
  bool number_float(json::number_float_t, const json::string_t&) {
    // Only an unknown member may hold a fraction.
    return SkipUnknown();
  }
  bool string(json::string_t& v) {
    flat::Scalar s{.kind = flat::Scalar::Kind::kString, .text = v};
    return Value(s);
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (state_ == State::kStart) return To(State::kReply);
    if (state_ == State::kList) {
      target_.add(target_.list);
      return To(State::kItem);
    }
    return false;
  }
  bool end_object() {
    if (state_ == State::kItem) return To(State::kList);
    if (state_ == State::kReply) return To(State::kDone);
    return false;
  }
  bool start_array(std::size_t) { return state_ == State::kListValue && To(State::kList); }
  bool end_array() { return state_ == State::kList && To(State::kReply); }
  bool key(json::string_t& k) {
    if (state_ == State::kReply) {
      if (k == "r" && !seen_list_) {
        seen_list_ = true;
        return To(State::kListValue);
      }
      if (k == "e") return To(State::kErrorValue);
      return false;
    }
    if (state_ != State::kItem) return false;
    field_ = kUnknown;
    for (std::size_t i = 0; i < target_.keys.size(); ++i) {
      if (target_.keys[i] == k) {
        field_ = i;
        break;
      }
    }
    if (field_ == kUnknown) {
      // A key equal but for letter case may stand for a field.
      for (auto known : target_.keys)
        if (base::EqualFold(known, k)) return false;
    }
    return To(State::kValue);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class State { kStart, kReply, kListValue, kErrorValue, kList, kItem, kValue, kDone };
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

  bool To(State s) {
    state_ = s;
    return true;
  }
  // The value of a member no field reads is passed over.
  bool SkipUnknown() { return state_ == State::kValue && field_ == kUnknown && To(State::kItem); }

  bool Value(const flat::Scalar& s) {
    if (state_ != State::kValue) return false;
    if (field_ != kUnknown && !target_.set(target_.list, field_, s)) return false;
    return To(State::kItem);
  }

  const ListTarget& target_;
  State state_ = State::kStart;
  std::size_t field_ = kUnknown;
  bool seen_list_ = false;
};

}  // namespace

bool ReadReplyList(std::string_view text, const ListTarget& target) {
  Reader reader(target);
  const bool parsed = json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
  return parsed && reader.Done();
}

}  // namespace lib::rpc::flat
