/*
 * Writes ZIP archives in memory with the writer and reads them back, checking order, duplicates,
 * compression and the reader's limits. Archives that must be refused are made by altering the
 * bytes of valid ones, so each differs from a good archive in a known way.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive/zip.h"
#include "support/matchers.h"

namespace {

using base::Code;
using testsupport::IsErrorCode;

// Keeps the order and the duplicates of the given entries. A failure is recorded and an empty
// string returned, so the caller goes on with bytes that are no archive.
std::string Pack(const std::vector<std::pair<std::string, std::string>>& entries) {
  archive::Writer w;
  for (const auto& [name, body] : entries) EXPECT_TRUE(w.Add(name, body).has_value()) << name;
  auto out = w.Finish();
  EXPECT_TRUE(out.has_value());
  return out.value_or("");
}

// Overwrites the inflated size the archive declares for its entries, in the local headers
// and in the central directory alike.
std::string DeclareSize(std::string archive, std::uint32_t size) {
  // Copies the number in the machine's byte order, which matches the format's little-endian fields
  // on a little-endian machine.
  auto put = [&](std::size_t at) { std::memcpy(archive.data() + at, &size, 4); };
  // 46 bytes is the fixed part of a directory header, so the bound keeps both writes inside the
  // string. The inflated size lies 22 bytes into a local header and 24 into a directory one.
  for (std::size_t i = 0; i + 46 <= archive.size(); ++i) {
    if (archive.compare(i, 4, "PK\x03\x04") == 0) put(i + 22);
    if (archive.compare(i, 4, "PK\x01\x02") == 0) put(i + 24);
  }
  return archive;
}

TEST(Zip, WrittenEntriesReadBackInOrderWithDuplicates) {
  const std::string big(300'000, 'x');
  std::string text;
  // The multiplier varies the numbers while the markup repeats, so the text shrinks well.
  for (int i = 0; text.size() < 200'000; ++i) text += "<w:t>row " + std::to_string(i * 7919) + "</w:t>";
  const std::string archive = Pack({{"word/document.xml", "first"},
                                    {"[Content_Types].xml", "<Types/>"},
                                    {"word/document.xml", "second"},
                                    {"empty", ""},
                                    {"word/big.xml", text}});
  auto r = archive::Reader::Open(archive);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(r->Size(), 5u);
  const char* names[] = {"word/document.xml", "[Content_Types].xml", "word/document.xml", "empty", "word/big.xml"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r->At(i).name, names[i]);
  EXPECT_EQ(r->FindLast("word/document.xml"), 2u);
  EXPECT_EQ(r->FindLast("nothing"), std::nullopt);
  // The fallback "?" tells a failed read from an entry that is really empty, as entry 3 is.
  EXPECT_EQ(r->Read(0).value_or("?"), "first");
  EXPECT_EQ(r->Read(2).value_or("?"), "second");
  EXPECT_EQ(r->Read(3).value_or("?"), "");
  EXPECT_EQ(r->Read(4).value_or("?"), text);
  // Deflate, not stored.
  EXPECT_LT(r->At(4).compressed, r->At(4).size);
  // The same entries give the same bytes: no time is written.
  EXPECT_EQ(Pack({{"a", big}}), Pack({{"a", big}}));
}

TEST(Zip, ReaderRefusals) {
  // A mebibyte of equal bytes deflates far beyond the permitted ratio of 200:1.
  const std::string zeros(std::size_t{1} << 20, '\0');
  struct Case {
    std::string name;
    std::string archive;
    archive::Limits limits;
    // Tells whether Open itself must refuse the archive or must succeed and leave the refusal to
    // Read.
    bool open_fails;
  };
  std::string words;
  // Scattered numbers keep the compressed stream long enough for the byte 100 before the directory
  // to fall within it.
  for (int i = 0; words.size() < 20'000; ++i) words += std::to_string(i * 7919 % 10007) + ' ';
  std::string damaged = Pack({{"a", words}});
  damaged[damaged.find("PK\x01\x02") - 100] ^= 0x55;  // a byte of the compressed stream
  const Case cases[] = {
      {"not an archive", "PK but nothing else", {}, true},
      {"empty bytes", "", {}, true},
      {"more entries than allowed", Pack({{"a", "1"}, {"b", "2"}, {"c", "3"}}), archive::Limits{.max_entries = 2},
       true},
      // Declared 1 GiB: refused from the directory, before any inflating.
      {"entry declared 1 GiB", DeclareSize(Pack({{"a", "small"}}), 1u << 30), {}, false},
      {"ratio past 200:1", Pack({{"zeros", zeros}}), {}, false},
      {"archive past its inflated budget", Pack({{"a", std::string(100, 'x')}}), archive::Limits{.max_inflated = 99},
       false},
      {"damaged stream", damaged, {}, false},
      {"declared size larger than the stream", DeclareSize(Pack({{"a", "small"}}), 9), {}, false},
  };
  for (const auto& c : cases) {
    auto r = archive::Reader::Open(c.archive, c.limits);
    if (c.open_fails) {
      EXPECT_THAT(r, IsErrorCode(Code::kInvalid)) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Text();
    EXPECT_THAT(r->Read(0), IsErrorCode(Code::kInvalid)) << c.name;
  }
}

TEST(Zip, BudgetCountsEveryRead) {
  const std::string archive = Pack({{"a", std::string(60, 'x')}, {"b", std::string(60, 'y')}});
  // Either entry of 60 bytes fits into 100 by itself; the second read fails because 60 + 60 is
  // 120.
  auto r = archive::Reader::Open(archive, archive::Limits{.max_inflated = 100});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->Read(0).has_value());
  EXPECT_THAT(r->Read(1), IsErrorCode(Code::kInvalid));
}

TEST(Zip, WriterRefusesBadNames) {
  archive::Writer w;
  EXPECT_THAT(w.Add("", "x"), IsErrorCode(Code::kInvalid));
  EXPECT_THAT(w.Add(std::string("a\0b", 3), "x"), IsErrorCode(Code::kInvalid));
  // A refused name leaves the writer usable: a good entry can still be added and the archive
  // finished.
  EXPECT_TRUE(w.Add("ok", "x").has_value());
  EXPECT_TRUE(w.Finish().has_value());
}

}  // namespace
