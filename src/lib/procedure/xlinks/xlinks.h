// The cross links between a plan item and its procedure shown in page headers.
#pragma once

#include <cstdint>
#include <string>

#include "lib/crypto/url/url.h"
#include "lib/procedure/values.h"
#include "platform/record/record.h"

namespace lib::procedure::xlinks {

struct XProcLinks {
  std::uint64_t GpzId = 0;
  std::string ProcNumber;
  std::string GpzLink;  // filled by Fill
  std::string GpzNumber;
  std::string GpzPosNumber;
  std::string ProcLink;  // filled by Fill
  std::uint64_t ProcId = 0;
  std::string TenderObject;  // filled by Fill

  // Fills the links from the ids already set (scrambled as in page addresses)
  // and the subject of the purchase from the form value "tender_object"; an
  // absent subject is the empty text.
  void Fill(const EntityValues& values, const lib::crypto::url::Scrambler& ids);

  // For templates; the links never travel as JSON.
  template <class = void>
  static constexpr auto Fields() {
    using record::F;
    return record::Describe(
        F("GpzId", &XProcLinks::GpzId).NoJson(), F("ProcNumber", &XProcLinks::ProcNumber).NoJson(),
        F("GpzLink", &XProcLinks::GpzLink).NoJson(), F("GpzNumber", &XProcLinks::GpzNumber).NoJson(),
        F("GpzPosNumber", &XProcLinks::GpzPosNumber).NoJson(), F("ProcLink", &XProcLinks::ProcLink).NoJson(),
        F("ProcId", &XProcLinks::ProcId).NoJson(), F("TenderObject", &XProcLinks::TenderObject).NoJson());
  }
};

}  // namespace lib::procedure::xlinks
