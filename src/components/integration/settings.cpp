#include "components/integration/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace components::integration {

namespace {

base::Result<std::uint64_t> Number(const std::map<std::string, std::string>& general, std::string_view key,
                                   std::uint64_t fallback, std::uint64_t most) {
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

}  // namespace

base::Result<Settings> ReadSettings(const std::map<std::string, std::string>& general) {
  Settings s;
  auto senders = Number(general, "integration-senders", s.senders, 64);
  if (!senders) return std::unexpected(senders.error());
  auto attempts = Number(general, "integration-send-attempts", s.send_attempts, 100);
  if (!attempts) return std::unexpected(attempts.error());
  auto batch = Number(general, "integration-poll-batch", s.poll_batch, 10000);
  if (!batch) return std::unexpected(batch.error());
  s.senders = static_cast<std::size_t>(*senders);
  s.send_attempts = *attempts;
  s.poll_batch = static_cast<std::size_t>(*batch);
  return s;
}

}  // namespace components::integration
