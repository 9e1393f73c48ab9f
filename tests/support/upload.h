// Uploads as the server keeps them: a multipart/form-data body in a temporary body file,
// built part by part (a large part in pieces, never whole in memory), and a scratch storage
// folder that goes with the test.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/body.h"
#include "platform/http/http.h"

namespace testsupport {

inline constexpr std::string_view kUploadBoundary = "tolmTestBoundary7MA4YWxkTrZu0gW";

struct UploadPart {
  std::string name;
  std::optional<std::string> filename;  // set: a file part
  std::string content_type;             // "": no Content-Type header
  std::string data;
  std::uint64_t repeat = 1;  // data written this many times
};

// The parts as a POST request whose body is in a temporary file; without the closing
// delimiter when truncate is set.
inline http::Request UploadRequest(const std::vector<UploadPart>& parts, bool truncate = false) {
  http::Request r;
  r.method = "POST";
  r.path = "/upload/";
  r.header.Set("Content-Type", "multipart/form-data; boundary=" + std::string(kUploadBoundary));
  auto file = http::BodyFile::Create("", http::BudgetShare());
  if (!file) return r;
  auto& body = **file;
  const std::string dash = "--" + std::string(kUploadBoundary);
  for (const auto& p : parts) {
    std::string head = dash + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) head += "; filename=\"" + *p.filename + "\"";
    head += "\r\n";
    if (!p.content_type.empty()) head += "Content-Type: " + p.content_type + "\r\n";
    head += "\r\n";
    (void)body.Append(head);
    for (std::uint64_t i = 0; i < p.repeat; ++i) (void)body.Append(p.data);
    (void)body.Append("\r\n");
  }
  if (!truncate) (void)body.Append(dash + "--\r\n");
  r.body_file = std::move(*file);
  return r;
}

// A storage folder of its own, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolm-storage-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    // Another user (the front server's) may have to read what is stored here.
    ::chmod(path_.c_str(), 0755);
  }
  explicit ScratchDir(std::string path) : path_(std::move(path)) { std::filesystem::create_directories(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

  // The regular files below the folder.
  std::size_t CountFiles() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  }

 private:
  std::string path_;
};

}  // namespace testsupport
