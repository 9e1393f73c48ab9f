#include "lib/contract/template.h"

#include "platform/record/json.h"
#include "platform/record/json_decode.h"

namespace lib::contract {

base::Result<> Template::Marshal() {
  auto text = record::Marshal(MetaInfo);
  if (!text) return std::unexpected(text.error());
  RawMeta = std::move(*text);
  return {};
}

base::Result<> Template::Unmarshal() {
  MetaInfo = TemplateMeta{
      .Form = DFS{}, .PaymentsForm = DFS{}, .ShipmentsForm = DFS{}, .ClDocsForm = DFS{}, .Rights = StateRights{}};
  return record::Unmarshal(RawMeta, MetaInfo);
}

}  // namespace lib::contract
