/*
 * Checks the coding of text by a repeating-key XOR followed by URL-safe base64, and the id
 * scrambler that rests on it. The first tests call the XOR functions directly with fixed vectors,
 * so that both directions are pinned to exact bytes. The later ones go through a Scrambler, which
 * drops the padding when it writes and reads the decoded text back as an unsigned number. The
 * tests share one constant key, and the expected texts hold for that key alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/crypto/url/url.h"
#include "lib/crypto/xor/xor.h"
#include "support/matchers.h"

namespace {

// 31 printable characters, like the installation's key.
constexpr std::string_view kKey = "Kq7#mZ2pX9vR4tY8wB1nE6uJ3hF5sD0";

class UrlIds : public ::testing::Test {
 protected:
  // value() throws if the key is refused, so no test of the fixture runs with an unusable
  // scrambler.
  const lib::crypto::url::Scrambler ids_ = lib::crypto::url::Scrambler::New(std::string(kKey)).value();
};

// Vectors made by an independent implementation (Python base64 over the XOR),
// so the outside back end and this process agree byte for byte.
TEST(Xor, EncryptMatchesIndependentVectors) {
  struct Case {
    std::string plain, want;
  };
  std::string bytes40;
  // Bytes 0 to 39 include a zero byte and control characters, and they run past the 31 bytes of
  // the key.
  for (int i = 0; i < 40; ++i) bytes40.push_back(static_cast<char>(i));
  const std::vector<Case> cases = {
      {"0", "ew=="},
      {"12345", "ekMEF1g="},
      {"18446744073709551615", "ekkDF1ttBkRoDkVlBE1sDUZ0AFs="},
      {"Привет", "m-7mo73i4sKIjKfQ"},  // bytes, not characters; "-" of the URL-safe alphabet
      {"abc", "KhNU"},
      // Longer than the key: byte 31 meets key byte 0 again.
      {bytes40, "S3A1IGlfNHdQMHxZOHlXN2dTI31RI2NdK3FcLm9ZLlRRFgFOfhdWfw=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib::crypto::xor_::Encrypt(c.plain, kKey), c.want) << c.want;
    auto back = lib::crypto::xor_::Decrypt(c.want, kKey);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.plain);
  }
}

// 62 equal characters are exactly two lengths of the key, so both halves must come out the same.
// Byte 31 is 'x' (0x78) XOR 'K' (0x4B), which is 0x33.
TEST(Xor, KeyRepeatsAfterItsLength) {
  const std::string plain(62, 'x');
  auto bytes = lib::crypto::xor_::DecodeBase64URL(lib::crypto::xor_::Encrypt(plain, kKey));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 62u);
  EXPECT_EQ((*bytes)[31], static_cast<char>('x' ^ kKey[0]));
  EXPECT_EQ(bytes->substr(0, 31), bytes->substr(31, 31));
}

TEST(Xor, DecodingRejectsWhatGoRejects) {
  // Covers missing, surplus and misplaced padding, text after the padding, the characters of the
  // standard alphabet, white space and bytes outside ASCII.
  for (const std::string_view bad :
       {"A", "AB", "ABC", "A===", "AB=C", "AB==AB==", "ab+/", "ab c", "AB===", "ab\ncd", "é123"}) {
    EXPECT_FALSE(lib::crypto::xor_::DecodeBase64URL(bad)) << bad;
  }
  EXPECT_TRUE(lib::crypto::xor_::DecodeBase64URL(""));
  // The unused low bits of the last character are not zero here (B is 000001), and the text is
  // accepted all the same.
  EXPECT_TRUE(lib::crypto::xor_::DecodeBase64URL("AB=="));
  EXPECT_TRUE(lib::crypto::xor_::DecodeBase64URL("ABC="));
}

TEST_F(UrlIds, KnownIdsScrambleWithoutPadding) {
  EXPECT_EQ(ids_.EncryptURLUint(0), "ew");
  EXPECT_EQ(ids_.EncryptURLUint(12345), "ekMEF1g");
  EXPECT_EQ(ids_.EncryptURLUint(std::numeric_limits<std::uint64_t>::max()), "ekkDF1ttBkRoDkVlBE1sDUZ0AFs");
  EXPECT_EQ(ids_.EncryptURL("Привет"), "m-7mo73i4sKIjKfQ");
}

TEST_F(UrlIds, EveryIdReadsBack) {
  std::vector<std::uint64_t> ids = {0,
                                    1,
                                    7,
                                    8,
                                    9,
                                    10,
                                    99,
                                    100,
                                    999,
                                    1000,
                                    65535,
                                    1ull << 32,
                                    std::numeric_limits<std::uint64_t>::max() - 1,
                                    std::numeric_limits<std::uint64_t>::max()};
  // A fixed seed gives the same ids on every run, so a failure can be repeated.
  std::mt19937_64 gen(42);
  // The shift spreads the ids over all bit lengths; unshifted values would nearly all have 19 or
  // 20 digits. The remainder keeps it below 64, since a shift by the full width is undefined.
  for (int i = 0; i < 2000; ++i) ids.push_back(gen() >> (gen() % 64));
  for (const std::uint64_t id : ids) {
    const std::string s = ids_.EncryptURLUint(id);
    EXPECT_EQ(s.find('='), std::string::npos) << id;
    EXPECT_GE(s.size(), 2u);
    // The longest id has 20 digits, and 160 bits take 27 characters of 6 bits. A single digit
    // takes 2, the lower bound above.
    EXPECT_LE(s.size(), 27u);
    auto back = ids_.DecryptURLUint(s);
    ASSERT_TRUE(back) << id;
    EXPECT_EQ(*back, id);
  }
}

TEST_F(UrlIds, BadTextsGiveNothing) {
  struct Case {
    std::string text;
    std::string plain;  // DecryptURL
  };
  const std::vector<Case> cases = {
      {"", ""},        {"abcde", ""},                     // length 5: a remainder of 1 never decodes
      {"ekMEF+g", ""},                                    // "+" is not in the URL-safe alphabet
      {"ekME/1g", ""}, {"ekM F1g", ""}, {"ek=EF1g", ""},  // "=" in the middle
  };
  for (const auto& c : cases) {
    // DecryptURL answers bad input with an empty text, while DecryptURLUint returns no value, so a
    // failed read is not mistaken for id 0.
    EXPECT_EQ(ids_.DecryptURL(c.text), c.plain) << c.text;
    EXPECT_FALSE(ids_.DecryptURLUint(c.text)) << c.text;
  }
}

TEST_F(UrlIds, TrailingPaddingIsAccepted) {
  EXPECT_EQ(ids_.DecryptURL("ekMEF1g="), "12345");
  EXPECT_EQ(ids_.DecryptURL("ekMEF1g"), "12345");
  EXPECT_EQ(ids_.DecryptURL("ew=="), "0");
  EXPECT_EQ(ids_.DecryptURL("ew"), "0");
}

TEST_F(UrlIds, NumberBaseFollowsThePrefix) {
  struct Case {
    std::string plain;
    bool ok;
    std::uint64_t want;
  };
  // A leading 0 means octal, so "010" is 8 and "08" has a digit out of range. 0x means hexadecimal
  // and needs at least one digit after it.
  const std::vector<Case> cases = {
      {"010", true, 8},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"0", true, 0},
      {"08", false, 0},
      {"0x", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1_000", false, 0},
      {"0b101", false, 0},
      {"18446744073709551615", true, std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", false, 0},
      {"0x10000000000000000", false, 0},
      {"12abc", false, 0},
  };
  for (const auto& c : cases) {
    // The text is scrambled first, so it reaches the number parser through the same path as an id.
    auto n = ids_.DecryptURLUint(ids_.EncryptURL(c.plain));
    EXPECT_EQ(n.has_value(), c.ok) << c.plain;
    if (n) {
      EXPECT_EQ(*n, c.want) << c.plain;
    }
  }
  EXPECT_THAT(lib::crypto::url::ParseUintBase0("18446744073709551616"),
              testsupport::IsError("strconv.ParseUint: parsing \"18446744073709551616\": value out of range"));
}

TEST_F(UrlIds, AnotherKeyReadsNoId) {
  const std::string s = ids_.EncryptURLUint(4711);
  const auto other = lib::crypto::url::Scrambler::New("some-other-key-of-the-neighbour").value();
  auto n = other.DecryptURLUint(s);
  // The wrong key yields other bytes. They might still form a number, so either no value or a
  // different one passes.
  EXPECT_TRUE(!n || *n != 4711);
}

TEST(UrlKey, IsRequired) {
  EXPECT_THAT(lib::crypto::url::Scrambler::New(""), testsupport::IsErrorCode(base::Code::kInvalid));
  // Another setting is present, so what is tested is the absence of this one key and not an empty
  // map.
  auto missing = lib::crypto::url::Scrambler::FromGeneral({{"integration-bridge", "127.0.0.1:1"}});
  ASSERT_THAT(missing, testsupport::IsErrorCode(base::Code::kInvalid));
  EXPECT_NE(missing.error().Text().find("url-id-key"), std::string::npos);
  EXPECT_THAT(lib::crypto::url::Scrambler::FromGeneral({{"url-id-key", ""}}),
              testsupport::IsErrorCode(base::Code::kInvalid));
  auto ids = lib::crypto::url::Scrambler::FromGeneral({{"url-id-key", std::string(kKey)}});
  ASSERT_THAT(ids, testsupport::IsOk());
  EXPECT_EQ(ids->Key(), kKey);
  EXPECT_EQ(ids->EncryptURLUint(12345), "ekMEF1g");
}

}  // namespace
