/*
 * Turns the string map of the "general" section into a Settings value, checking each value on the
 * way. ReadSettings hands the defaults of a fresh Settings to two helpers as fallbacks, so a
 * missing or empty key keeps its default. The first bad value ends the reading with its error, and
 * no half-filled Settings gets out.
 */
#include "components/integration/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>
#include <utility>

namespace components::integration {

namespace {

base::Result<std::uint64_t> Number(const std::map<std::string, std::string>& general, std::string_view key,
                                   std::uint64_t fallback, std::uint64_t most) {
  // The whole text must be decimal digits: from_chars takes no sign or blank here, and the end
  // check refuses a tail such as "12abc". With most = 64, "64" passes, while "0", "65" and an
  // overflowing number fail.
  auto it = general.find(std::string(key));
  if (it == general.end() || it->second.empty()) return fallback;
  const std::string& text = it->second;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0 || n > most)
    return base::Fail(base::Code::kInvalid,
                      fmt::format("general:{}: \"{}\" is not a number from 1 to {}", key, text, most));
  return n;
}

// One address: a local part and a domain around one "@", printable, within 254 bytes.
base::Result<std::string> Address(const std::map<std::string, std::string>& general, std::string_view key,
                                  std::string fallback) {
  auto it = general.find(std::string(key));
  if (it == general.end() || it->second.empty()) return fallback;
  const std::string& text = it->second;
  const auto at = text.find('@');
  bool printable = true;
  // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 letters, count as
  // printable.
  for (unsigned char c : text) printable = printable && c > 0x20 && c != 0x7F;
  if (!printable || text.size() > 254 || at == 0 || at == std::string::npos || at + 1 == text.size() ||
      text.find('@', at + 1) != std::string::npos)
    return base::Fail(base::Code::kInvalid, fmt::format("general:{}: \"{}\" is not an e-mail address", key, text));
  return text;
}

}  // namespace

base::Result<Settings> ReadSettings(const std::map<std::string, std::string>& general) {
  Settings s;
  auto senders = Number(general, "integration-senders", s.senders, 64);
  if (!senders) return std::unexpected(senders.error());
  auto attempts = Number(general, "integration-send-attempts", s.send_attempts, 100);
  if (!attempts) return std::unexpected(attempts.error());
  auto batch = Number(general, "integration-poll-batch", s.poll_batch, 10000);
  if (!batch) return std::unexpected(batch.error());
  auto email = Address(general, "integration-placeholder-email", s.placeholder_email);
  if (!email) return std::unexpected(email.error());
  // The narrowing casts lose nothing, since Number has already capped both values.
  s.senders = static_cast<std::size_t>(*senders);
  s.send_attempts = *attempts;
  s.poll_batch = static_cast<std::size_t>(*batch);
  s.placeholder_email = std::move(*email);
  return s;
}

}  // namespace components::integration
