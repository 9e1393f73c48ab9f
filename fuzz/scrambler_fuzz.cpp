// The scrambled ids of URLs. The first byte picks the key's length; the key, then the text to
// read follow. Properties: any text and any number scramble back to themselves, and a text
// that reads as a number is one the number scrambles to.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/crypto/url/url.h"
#include "support/target.h"

namespace fuzz::scrambler_fuzz {

TOLM_FUZZ_TARGET(scrambler, fuzz::Bound{1 << 20, 16}) {
  fuzz::Input in(data, size);
  const std::string key(in.Piece(1 + in.Byte() % 64));
  auto scrambler = lib::crypto::url::Scrambler::New(key.empty() ? "k" : key);
  fuzz::Check(scrambler.has_value(), "a scrambler of a key that is not empty");
  const std::string_view text = in.Rest();

  const std::string plain = scrambler->DecryptURL(text);
  fuzz::Check(plain.size() <= text.size(), "a plain text longer than its scrambled text");
  fuzz::Check(scrambler->DecryptURL(scrambler->EncryptURL(text)) == text, "a text does not scramble back");
  if (auto id = scrambler->DecryptURLUint(text)) {
    fuzz::Check(scrambler->DecryptURLUint(scrambler->EncryptURLUint(*id)) == *id, "an id does not scramble back");
  }
  std::uint64_t n = 0;
  if (!text.empty()) std::memcpy(&n, text.data(), std::min(text.size(), sizeof n));
  auto back = scrambler->DecryptURLUint(scrambler->EncryptURLUint(n));
  fuzz::Check(back.has_value() && *back == n, "a number does not scramble back");
}

}  // namespace fuzz::scrambler_fuzz
