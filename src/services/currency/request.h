// Params records of the currency service's methods.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/paginator/paginator.h"
#include "platform/base/ascii.h"
#include "platform/record/record.h"
#include "services/currency/types.h"

namespace services::currency::request {

struct AddCurrency {
  static constexpr std::string_view kTypeName = "request.AddCurrency";

  std::uint16_t CurrencyID = 0;
  std::string CurrencyCode;
  std::uint64_t ChangerID = 0;

  // A currency of the compiled table. Its letter code may be left out or written in any
  // letter case (the rate import then finds no rate for it), but never be another
  // currency's: the import would store that currency's rate under this one.
  bool IsValid() const {
    // The lookup gives null for an id outside the table, so the test for null must stay ahead of
    // the use of its letter code. If the table pairs 840 with "USD", then an empty code, "USD" and
    // "usd" pass, while "EUR" fails.
    const types::Currency* known = types::FindCurrency(CurrencyID);
    return ChangerID != 0 && known != nullptr &&
           (CurrencyCode.empty() || base::EqualFold(CurrencyCode, known->CharCode));
  }

  template <class = void>
  static constexpr auto Fields() {
    using Self = AddCurrency;
    // The Json keys are the form on the wire: a member can be renamed freely, but a changed key
    // breaks a peer built with the old one.
    return record::Describe(TOLM_FIELD(CurrencyID).Json("i").Db("currency_id"),
                            TOLM_FIELD(CurrencyCode).Json("cc").Db("currency_code"),
                            TOLM_FIELD(ChangerID).Json("c").Db("changer_id"));
  }
};

// Currency and date together name a single rate, the same pair on which the server's AddCourse
// detects a conflict.
struct DeleteCourse {
  static constexpr std::string_view kTypeName = "request.DeleteCourse";

  std::uint16_t CurrencyID = 0;
  std::string CourseDate;  // "yyyy-mm-dd"
  std::uint64_t ChangerID = 0;

  // The date must parse because the server's statement casts the text to a date. The currency is
  // only tested for zero, not looked up in the compiled table.
  bool IsValid() const { return CurrencyID != 0 && ChangerID != 0 && types::ParseIsoDate(CourseDate); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = DeleteCourse;
    return record::Describe(TOLM_FIELD(CurrencyID).Json("i").Db("currency_id"),
                            TOLM_FIELD(CourseDate).Json("d").Db("course_date"),
                            TOLM_FIELD(ChangerID).Json("c").OmitEmpty().Db("changer_id"));
  }
};

// Asks for one exact day; the server does not fall back to an earlier rate.
struct GetCurrencyCourseOnDate {
  static constexpr std::string_view kTypeName = "request.GetCurrencyCourseOnDate";

  std::uint16_t CurrencyID = 0;
  std::string Date;  // "yyyy-mm-dd"

  bool IsValid() const { return CurrencyID != 0 && types::ParseIsoDate(Date); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetCurrencyCourseOnDate;
    return record::Describe(TOLM_FIELD(CurrencyID).Json("i"), TOLM_FIELD(Date).Json("d"));
  }
};

// Asks for one page of a currency's rates; the Limiter carries the page size and the page number.
struct GetCurrencyCourses {
  static constexpr std::string_view kTypeName = "request.GetCurrencyCourses";

  std::uint16_t CurrencyID = 0;
  lib::paginator::Limiter Limiter;

  // The page bounds are left to the Limiter's own check, so a change there changes what this
  // request accepts.
  bool IsValid() const { return CurrencyID != 0 && Limiter.IsValid(); }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetCurrencyCourses;
    return record::Describe(TOLM_FIELD(CurrencyID).Json("i"), TOLM_FIELD(Limiter).Json("l"));
  }
};

struct GetCurrentCurrencyCourse {
  static constexpr std::string_view kTypeName = "request.GetCurrentCurrencyCourse";

  std::uint16_t CurrencyID = 0;

  // An id that no currency has still passes; the query then simply matches no row.
  bool IsValid() const { return CurrencyID != 0; }

  template <class = void>
  static constexpr auto Fields() {
    using Self = GetCurrentCurrencyCourse;
    return record::Describe(TOLM_FIELD(CurrencyID).Json("i"));
  }
};

}  // namespace services::currency::request
