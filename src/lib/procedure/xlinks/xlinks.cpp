/*
 * Builds the page links from scrambled decimal ids and takes the subject text from the form
 * values.
 */
#include "lib/procedure/xlinks/xlinks.h"

#include "lib/procedure/text.h"

namespace lib::procedure::xlinks {

// GpzId and ProcId must be set beforehand; an id of 0 still gives a link.
void XProcLinks::Fill(const EntityValues& values, const lib::crypto::url::Scrambler& ids) {
  GpzLink = "/gpz/edit_item/" + ids.EncryptURL(std::to_string(GpzId)) + "/";
  ProcLink = "/procedure/view/" + ids.EncryptURL(std::to_string(ProcId)) + "/";
  TenderObject = GeneralText(values.ValueOf("tender_object"));
}

}  // namespace lib::procedure::xlinks
