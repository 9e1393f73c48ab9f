// Opens arbitrary bytes as a ZIP archive and reads every entry, and rewrites arbitrary text
// as a DOCX main part: any input must give contents or an error, never a crash, a leak,
// undefined behaviour or an inflation past the limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/archive/zip.h"
#include "services/docx/markup.h"
#include "support/target.h"

namespace fuzz::docx_fuzz {

TOLM_FUZZ_TARGET(docx, fuzz::Bound{4 << 20, 64}) {
  if (size == 0) return;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    archive::Limits limits;
    limits.max_entries = 64;
    limits.max_inflated = 1 << 20;
    auto r = archive::Reader::Open(std::string(input), limits);
    if (!r) return;
    std::size_t total = 0;
    for (std::size_t i = 0; i < r->Size(); ++i) {
      auto body = r->Read(i);
      if (body) total += body->size();
    }
    fuzz::Check(total <= limits.max_inflated, "an inflation past the limit");
  } else {
    std::string text(input);
    auto ok = services::docx::Rewrite(text);
    (void)ok;
  }
}

}  // namespace fuzz::docx_fuzz
