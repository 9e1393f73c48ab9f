// Ready-made validators for the form binder. Pages build them with their
// messages and bounds; every one compares the field value's text form, except
// MinMax, which compares integers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/vezede/vezede.h"

namespace lib::vezede::validator {

// The text form passes the taxpayer-number check.
struct CheckINN final : Validator {
  explicit CheckINN(std::string message) : message(std::move(message)) {}
  bool IsValid(const Field& f) const override;
  std::string Error() const override { return message; }
  std::string message;
};

// The text form reads as a 64-bit floating-point number (point only, no spaces).
struct IsNumber final : Validator {
  explicit IsNumber(std::string message) : message(std::move(message)) {}
  bool IsValid(const Field& f) const override;
  std::string Error() const override { return message; }
  std::string message;
};

// min <= characters of the text form <= max.
struct LenMinMax final : Validator {
  LenMinMax(std::string message, std::int64_t min, std::int64_t max)
      : message(std::move(message)), min(min), max(max) {}
  bool IsValid(const Field& f) const override;
  std::string Error() const override { return message; }
  std::string message;
  std::int64_t min;
  std::int64_t max;
};

// The number of characters of the text form is one of ln; a message with "%"
// is formatted with the lengths ("Бик: %d или %d").
struct LenInValidator final : Validator {
  LenInValidator(std::string message, std::vector<std::int64_t> ln) : message(std::move(message)), ln(std::move(ln)) {}
  bool IsValid(const Field& f) const override;
  std::string Error() const override;
  std::string message;
  std::vector<std::int64_t> ln;
};

// An integer value of any width with min <= value <= max, compared by its own
// signedness; any other type fails.
struct MinMax final : Validator {
  MinMax(std::string message, std::int64_t min, std::uint64_t max) : message(std::move(message)), min(min), max(max) {}
  bool IsValid(const Field& f) const override;
  std::string Error() const override { return message; }
  std::string message;
  std::int64_t min;
  std::uint64_t max;
};

ValidatorPtr LenIn(std::string message, std::vector<std::int64_t> ln);

// Characters of a UTF-8 text; each invalid byte counts as one.
std::size_t RuneCount(std::string_view text);

}  // namespace lib::vezede::validator
