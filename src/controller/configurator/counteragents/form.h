// The add and edit forms of a counteragent: the whole record bound by its column names,
// salted with the session id, and the checks of each field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "controller/configurator/checks/checks.h"
#include "lib/vezede/vezede.h"
#include "services/counteragent/types.h"

namespace controller::configurator::counteragents {

inline constexpr std::string_view kEmptyField = "Поле не должно быть пустым";
// The bank's name in characters; the service takes 1000 bytes.
inline constexpr std::size_t kMaxBankNameChars = 250;

// Bank details: BIK empty or 9 characters, then the correspondent and the settlement
// account empty or 20; the first failure is the message. One per form: it remembers it.
class BankingValidator final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return message_; }

 private:
  mutable std::string message_;
};

// Fails when a phone carries the phone-list reader's message; the page shows those, so
// its own message is empty.
class PhonesValidator final : public lib::vezede::Validator {
 public:
  bool IsValid(const lib::vezede::Field& f) const override;
  std::string Error() const override { return {}; }
};

// The text form is at most max bytes of UTF-8: a Cyrillic letter counts twice.
using MaxBytes = checks::MaxBytes;

// The form over the record with its checks; the ids, the changer and the organisation
// are neither read nor checked and keep the record's values. The record outlives the form.
lib::vezede::Vezede BindCounteragent(services::counteragent::types::Counteragent& record,
                                     const lib::vezede::Binder& binder, std::string session_id);

}  // namespace controller::configurator::counteragents
