// Opens arbitrary bytes as a ZIP archive and reads every entry, and rewrites arbitrary text
// as a DOCX main part: any input must give contents or an error, never a crash, a leak,
// undefined behaviour or an inflation past the limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/archive/zip.h"
#include "services/docx/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    archive::Limits limits;
    limits.max_entries = 64;
    limits.max_inflated = 1 << 20;
    auto r = archive::Reader::Open(std::string(input), limits);
    if (!r) return 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < r->Size(); ++i) {
      auto body = r->Read(i);
      if (body) total += body->size();
    }
    if (total > limits.max_inflated) __builtin_trap();
  } else {
    std::string text(input);
    auto ok = services::docx::Rewrite(text);
    (void)ok;
  }
  return 0;
}
