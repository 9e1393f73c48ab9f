// ZIP archives in memory: reading with libzip, writing with minizip.
//
//   auto r = archive::Reader::Open(bytes);              // the reader keeps its own copy
//   for (std::size_t i = 0; i < r->Size(); ++i) { auto body = r->Read(i); ... }
//   archive::Writer w;  w.Add("a.txt", "x");  auto archive = w.Finish();
//
// Archives come from outside (uploaded templates), so the reader checks the sizes the central
// directory declares before it inflates anything, and counts what it inflated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace archive {

struct Limits {
  std::size_t max_entries = 2000;
  std::uint64_t max_inflated = std::uint64_t{128} << 20;  // all entries read through one reader
  std::uint64_t max_ratio = 200;                          // inflated : compressed, per entry
  // Entries up to this size skip the ratio check: a few KiB of blanks compress past 200:1.
  std::uint64_t ratio_floor = std::uint64_t{64} << 10;
};

struct Entry {
  std::string name;
  std::uint64_t size = 0;        // inflated, as the directory declares it
  std::uint64_t compressed = 0;  // stored bytes
};

class Reader {
 public:
  // Opens an archive held in bytes, which the reader keeps. Refuses one with more entries
  // than the limit.
  static base::Result<Reader> Open(std::string bytes, Limits limits = {});

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::size_t Size() const { return entries_.size(); }
  const Entry& At(std::size_t i) const { return entries_[i]; }
  // The index of the last entry of this name (Go's archive/zip takes the last of duplicates).
  std::optional<std::size_t> FindLast(std::string_view name) const;
  // The inflated contents of entry i; refused unread when its declared size passes the limits.
  base::Result<std::string> Read(std::size_t i);

 private:
  struct Handle;
  Reader(std::unique_ptr<Handle> h, std::vector<Entry> entries, Limits limits);

  std::unique_ptr<Handle> h_;
  std::vector<Entry> entries_;
  Limits limits_;
  std::uint64_t inflated_ = 0;
};

// Writes entries in the order added, each Deflate-compressed under its name with no time,
// comment or extra field. Two entries of one name are both kept.
class Writer {
 public:
  Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  base::Result<> Add(std::string_view name, std::string_view body);
  // Closes the archive and gives its bytes; the writer is spent afterwards.
  base::Result<std::string> Finish();

 private:
  struct Handle;
  std::unique_ptr<Handle> h_;
};

}  // namespace archive
