// Answers of the password service: whether a new password was accepted and, per
// composition rule, how many characters it still lacks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/record/record.h"

namespace services::password::response {

// The row that password.change and password.confirm answer.
struct Outcome {
  bool IsValid = false;
  std::int64_t Min = 0;
  std::int64_t Letters = 0;
  std::int64_t Number = 0;
  std::int64_t Upper = 0;
  std::int64_t Special = 0;

  template <class = void>
  static constexpr auto Fields() {
    using Self = Outcome;
    return record::Describe(TOLM_FIELD(IsValid).Json("v").Db("is_valid"), TOLM_FIELD(Min).Json("m").Db("p_min"),
                            TOLM_FIELD(Letters).Json("l").Db("p_letters"), TOLM_FIELD(Number).Json("n").Db("p_number"),
                            TOLM_FIELD(Upper).Json("u").Db("p_upper"), TOLM_FIELD(Special).Json("s").Db("p_special"));
  }
};

struct Change : Outcome {
  static constexpr std::string_view kTypeName = "response.Change";
};
struct Confirm : Outcome {
  static constexpr std::string_view kTypeName = "response.Confirm";
};

// Where the reset mail was queued to.
struct ResetPassword {
  static constexpr std::string_view kTypeName = "response.ResetPassword";
  std::string Email;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ResetPassword;
    return record::Describe(TOLM_FIELD(Email).Json("e").Db("user_email"));
  }
};

// The record in the notation the pages show for a refused password:
// &response.Change{IsValid:false, Min:1, Letters:0, Number:0, Upper:0, Special:0}
template <class R>
std::string GoSyntax(const R& r) {
  return "&" + std::string(R::kTypeName) + "{IsValid:" + (r.IsValid ? "true" : "false") +
         ", Min:" + std::to_string(r.Min) + ", Letters:" + std::to_string(r.Letters) +
         ", Number:" + std::to_string(r.Number) + ", Upper:" + std::to_string(r.Upper) +
         ", Special:" + std::to_string(r.Special) + "}";
}

}  // namespace services::password::response
