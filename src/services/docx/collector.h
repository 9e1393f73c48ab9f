// What one render's template functions record while it executes: hyperlinks and embedded
// files, each with the relationship number the document names it by. One per render, held
// by the render's "Getters" value; packing reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace services::docx {

struct Link {
  std::string Target;
  std::uint64_t Rid = 0;
};

struct EmbeddedFile {
  std::string Name;  // entry name below "word/embeddings/"
  std::string Body;
  std::uint64_t Rid = 0;
};

struct Collector {
  // The first relationship number free in the template (at least 5).
  std::uint64_t base = 5;
  std::vector<Link> links;
  std::vector<EmbeddedFile> files;
  std::uint64_t embedded_bytes = 0;

  // The number of the next relationship: base plus what was recorded so far.
  std::uint64_t NextRelId() const { return base + files.size() + links.size(); }
  void Reset(std::uint64_t first_free) {
    base = first_free;
    links.clear();
    files.clear();
    embedded_bytes = 0;
  }
};

}  // namespace services::docx
