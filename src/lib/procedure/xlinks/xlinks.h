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
    using Self = XProcLinks;
    return record::Describe(TOLM_FIELD(GpzId).NoJson(), TOLM_FIELD(ProcNumber).NoJson(), TOLM_FIELD(GpzLink).NoJson(),
                            TOLM_FIELD(GpzNumber).NoJson(), TOLM_FIELD(GpzPosNumber).NoJson(),
                            TOLM_FIELD(ProcLink).NoJson(), TOLM_FIELD(ProcId).NoJson(),
                            TOLM_FIELD(TenderObject).NoJson());
  }
};

}  // namespace lib::procedure::xlinks
