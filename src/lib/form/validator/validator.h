// The checks typed form elements carry, and their written form ("Box"), which a form keeps
// in its JSON and turns back into checks when it is read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/form/elements/elements.h"
#include "platform/record/record.h"

namespace lib::form::validator {

// Validator codes of a Box.
enum Type : std::uint8_t { kNone = 0, kEmpty = 1, kDate = 2, kDatetime = 3, kMinValue = 4 };

struct Box {
  std::uint8_t Type = kNone;
  std::string Message;
  std::map<std::string, std::uint64_t> Options;  // nothing fills it; reading ignores it

  template <class = void>
  static constexpr auto Fields() {
    using Self = Box;
    return record::Describe(TOLM_FIELD(Type).Json("t"), TOLM_FIELD(Message).Json("m").OmitEmpty(),
                            TOLM_FIELD(Options).Json("o").OmitEmpty());
  }
  friend bool operator==(const Box&, const Box&) = default;
};

// The current values of a form's elements by name.
using Values = std::map<std::string, elements::Value, std::less<>>;

class Validator {
 public:
  virtual ~Validator() = default;
  virtual Box GetBox() const = 0;
  virtual std::string Error() const = 0;
  virtual bool IsValid(const elements::Value& value, const Values& values) const = 0;
};

using List = std::vector<std::shared_ptr<const Validator>>;

// Fails only on empty text (a false flag, a zero and an absent value pass).
std::shared_ptr<const Validator> Empty(std::string message);
// Fails unless the value reads as a number other than zero.
std::shared_ptr<const Validator> NonZero(std::string message);
// Fails unless the value reads as a number of at least minimum.
std::shared_ptr<const Validator> MinValue(std::string message, double minimum);
// Fails when the value's instant is earlier than that of the element named field; values
// that do not read as instants pass.
std::shared_ptr<const Validator> DatetimeNotLess(std::string message, std::string field);
// The checks the boxes describe, in order; unknown codes are skipped. Their settings are
// not written, so a minimum comes back as 0 and a compared field is lost.
List GetValidators(const std::vector<Box>& boxes);

// The text form checks read a value in: text unchanged, numbers in shortest form, flags as
// "true"/"false", instants as "2006-01-02 15:04:05 -0700 MST", records in braces, and a
// placeholder for no value.
std::string TextForm(const elements::Value& value);
// "02.01.2006 15:04" and "2006-01-02 15:04:05.999999999 -0700 MST" readers.
bool ReadsDayFirst(std::string_view text);
base::Result<elements::DateTime> ReadTimeText(std::string_view text);

}  // namespace lib::form::validator
