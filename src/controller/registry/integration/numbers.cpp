/*
 * Replaces number mapping for three C++ types with versions that return an error on text they
 * cannot parse. BindStrictNumbers registers them by type, so they apply to each field of that type
 * read through the given binder.
 */
#include "controller/registry/integration/numbers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/integration/formatter/values.h"
#include "lib/vezede/form.h"

namespace controller::registry::integration {

namespace {

namespace formatter = ::components::integration::formatter;

base::Result<lib::vezede::Value> FileIds(std::string_view h, const lib::vezede::Form& form, bool) {
  std::vector<std::uint64_t> out;
  for (const auto& text : form.BodyAll(std::string(h) + "[]")) {
    auto id = formatter::ParseUint(text);
    // One unreadable entry refuses the whole list, so a form never goes on with part of the chosen
    // files: "4", "x", "9" gives an error and not 4 and 9.
    if (!id) return std::unexpected(id.error());
    out.push_back(*id);
  }
  return lib::vezede::Value::Of(std::move(out));
}

base::Result<lib::vezede::Value> Unsigned(std::string_view h, const lib::vezede::Form& form, bool) {
  const std::string text = form.BodyFirst(h);
  // The zero is spelled with its exact type so that the value matches the type this mapper is
  // registered for.
  if (text.empty()) return lib::vezede::Value::Of(std::uint64_t{0});
  auto id = formatter::ParseUint(text);
  if (!id) return std::unexpected(id.error());
  return lib::vezede::Value::Of(*id);
}

base::Result<lib::vezede::Value> Signed(std::string_view h, const lib::vezede::Form& form, bool) {
  const std::string text = form.BodyFirst(h);
  if (text.empty()) return lib::vezede::Value::Of(std::int64_t{0});
  auto n = formatter::ParseInt(text);
  if (!n) return std::unexpected(n.error());
  return lib::vezede::Value::Of(*n);
}

}  // namespace

void BindStrictNumbers(lib::vezede::Binder& binder) {
  binder.Register<std::vector<std::uint64_t>>(&FileIds);
  binder.Register<std::uint64_t>(&Unsigned);
  binder.Register<std::int64_t>(&Signed);
}

}  // namespace controller::registry::integration
