/*
 * Stores files below the storage folder and returns a record of each with its MD5 and size.
 * WriteUpload takes the parts of a multipart body from MultipartReader, WriteStream takes one file
 * from a Source; both get a folder from Folder and a name from FileName and copy through CopyInto.
 * An uploaded file keeps its declared type, a streamed one gets the type DetectContentType finds.
 * Created files are noted in a Written, which deletes them on an early return, so Keep has to be
 * the last step before success.
 */
#include "lib/files/writer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "lib/files/layout.h"
#include "lib/files/multipart.h"
#include "lib/files/sniff.h"
#include "platform/base/hex.h"
#include "platform/http/body.h"
#include "platform/logger/log.h"

namespace lib::files {

namespace {

// Reads errno, so call it before anything else that could change it.
base::Error SystemError(std::string_view what, const std::string& path) {
  return base::Error(fmt::format("{} {}: {}", what, path, std::strerror(errno)));
}

base::Error Refused(std::string text) { return base::Error(base::Code::kInvalid, std::move(text)); }

// A running MD5: Update for each chunk, then Hex once, since finishing the digest ends the
// context's use.
class Md5 {
 public:
  Md5() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (ctx_) EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
  }
  void Update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size);
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// An open file descriptor, closed when dropped unless closed first.
class Fd {
 public:
  // Takes the result of open unchecked; a negative value is held but not closed, and the caller
  // tests Get.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  // Gives up ownership, so the destructor will not close a number that may by then belong to
  // another file.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The files a call has written; removed unless the call succeeds.
class Written {
 public:
  Written() = default;
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;
  ~Written() {
    if (keep_) return;
    // Only files are removed; the folders made for them stay. A file still open can be unlinked
    // too, so the order in which this and its Fd are destroyed does not matter.
    for (const auto& p : paths_) ::unlink(p.c_str());
  }
  void Add(std::string path) { paths_.push_back(std::move(path)); }
  void Keep() { keep_ = true; }

 private:
  std::vector<std::string> paths_;
  bool keep_ = false;
};

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20. The cast
    // lets UTF-8 names through.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// mkdir -p with mode 0755 for every folder it makes.
base::Result<> MakeFolders(const std::string& path) {
  // Starts at 1 because the prefix before a leading slash is empty and mkdir would fail on it.
  // "/a/b/" tries "/a", "/a/b" and "/a/b/"; the last one already exists, which is fine.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    // EEXIST also covers a folder that a parallel call made a moment earlier.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(SystemError("mkdir", prefix));
  }
  return {};
}

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    const ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    // No progress counts as failure, as retrying could loop forever. errno is left for the
    // caller's message.
    if (done <= 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// N of "prefix[N]", strictly; 0 for any other name.
std::uint64_t IndexOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with("]")) return 0;
  // The prefix ends in "[" and the name in "]", so the name is longer than the prefix and the
  // length cannot wrap. "file[7]" leaves "7".
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The number must fill the brackets: "file[]", "file[7x]", "file[-1]" and a value too large for
  // 64 bits give 0.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

struct Copied {
  std::string md5;
  std::uint64_t size = 0;
};

// Copies the source into a new file in chunks, with its digest, and flushes it to disk.
base::Result<Copied> CopyInto(int fd, const std::string& path, const Source& source) {
  Md5 md5;
  Copied out;
  std::vector<char> chunk(MultipartReader::kChunk);
  for (;;) {
    // A source fills up to the given number of bytes and signals its end with 0, the same contract
    // as MultipartReader::Read.
    auto got = source(chunk.data(), chunk.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    md5.Update(chunk.data(), *got);
    if (!WriteAll(fd, chunk.data(), *got)) return std::unexpected(SystemError("write", path));
    out.size += *got;
  }
  // A write error the system has held back shows up here, while the caller can still drop the
  // file.
  if (::fsync(fd) != 0) return std::unexpected(SystemError("fsync", path));
  out.md5 = md5.Hex();
  return out;
}

}  // namespace

Writer::Writer(Settings settings, Clock now, UploadLimits limits)
    : settings_(std::move(settings)), now_(std::move(now)), limits_(limits) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

base::Result<UploadedFiles> Writer::WriteUpload(const http::Request& request, std::string_view object_name,
                                                std::uint64_t object_id, bool is_protected) const {
  if (!request.body_file) return base::Fail(base::Code::kInvalid, "request has no file body");
  return WriteUpload(request.body_file->Fd(), request.body_file->Size(), request.header.Get("Content-Type"),
                     object_name, object_id, is_protected);
}

base::Result<UploadedFiles> Writer::WriteUpload(int fd, std::uint64_t size, std::string_view content_type,
                                                std::string_view object_name, std::uint64_t object_id,
                                                bool is_protected) const {
  // The content type and the folder's parts are checked before anything is created on disk.
  auto boundary = MultipartBoundary(content_type);
  if (!boundary) return std::unexpected(boundary.error());
  // The clock is read once, so the files of one upload share a folder even when the hour changes
  // meanwhile.
  auto folder = Folder(is_protected, object_name, object_id, now_());
  if (!folder) return std::unexpected(folder.error());
  if (auto made = MakeFolders(settings_.storage_dir + *folder); !made) return std::unexpected(made.error());

  MultipartReader reader(fd, size, std::move(*boundary));
  // Lives outside the loop: a refused third file also removes the two written before it.
  Written written;
  UploadedFiles files;
  // indexes[i] belongs to files[i]; the two must grow together.
  std::vector<std::uint64_t> indexes;
  std::map<std::string, std::string> values;  // the first value of each name
  std::size_t value_count = 0;
  std::vector<char> chunk(MultipartReader::kChunk);
  for (;;) {
    auto part = reader.Next();
    if (!part) return std::unexpected(part.error());
    if (!*part) break;
    const MultipartReader::Part& p = **part;
    // The content of a skipped part needs no reading here, as the next call of Next drains it.
    if (p.disposition != "form-data" || p.name.empty()) continue;
    if (!p.filename) {
      // Counts parts, not distinct names, so repeating one name uses up the limit too. With a
      // limit of 3 the fourth value is refused.
      if (++value_count > limits_.max_values) return std::unexpected(Refused("upload: too many form values"));
      std::string value;
      for (;;) {
        auto got = reader.Read(chunk.data(), chunk.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        // Tested before appending, so value never grows beyond the limit.
        if (value.size() + *got > limits_.max_value)
          return std::unexpected(Refused(fmt::format("upload: value of {} over {} bytes", p.name, limits_.max_value)));
        value.append(chunk.data(), *got);
      }
      if (value.find('\0') != std::string::npos) return std::unexpected(Refused("upload: value holds U+0000"));
      // emplace leaves an existing entry alone, so a repeated name keeps its first value.
      values.emplace(p.name, std::move(value));
      continue;
    }
    // Tested before the file is opened, so the one over the limit leaves nothing on disk.
    if (files.size() >= limits_.max_files)
      return std::unexpected(Refused(fmt::format("upload: more than {} files", limits_.max_files)));
    if (p.filename->size() > limits_.max_name || HasControl(*p.filename) || HasControl(p.content_type))
      return std::unexpected(Refused("upload: file name refused"));
    // Compared exactly as sent: "image/png; q=1" does not match an allowed "image/png".
    if (!settings_.allowed_types.contains(p.content_type))
      return std::unexpected(Refused(fmt::format("Uploading type {} is not allowed", p.content_type)));

    const std::string path = *folder + FileName(*p.filename);
    const std::string full = settings_.storage_dir + path;
    Fd out(::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.Get() < 0) return std::unexpected(SystemError("open", full));
    // Noted as soon as the file exists, so a failure during the copy removes it too.
    written.Add(full);
    auto copied = CopyInto(out.Get(), full, [&](char* buf, std::size_t n) { return reader.Read(buf, n); });
    if (!copied) return std::unexpected(copied.error());
    // Closed by hand because close can report a failed write, which the destructor of Fd would
    // ignore.
    if (::close(out.Release()) != 0) return std::unexpected(SystemError("close", full));
    files.push_back(UploadedFile{.ID = 0,
                                 .Name = *p.filename,
                                 .Meta = {},
                                 .ContentType = p.content_type,
                                 .MD5 = std::move(copied->md5),
                                 .Size = copied->size,
                                 .Path = path});
    indexes.push_back(IndexOf(p.name, "file["));
  }
  // Metas may come after their files.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Looked up after the whole body is read: the file in field file[2] gets the value of meta[2]
    // wherever that stood in the form. Without such a value Meta stays empty.
    auto meta = values.find(fmt::format("meta[{}]", indexes[i]));
    if (meta != values.end()) files[i].Meta = meta->second;
  }
  // From here on the files are the caller's, who can delete them with Remove.
  written.Keep();
  return files;
}

base::Result<UploadedFile> Writer::WriteStream(std::string_view object_name, std::uint64_t object_id,
                                               std::string_view name, const Source& source,
                                               std::string_view meta) const {
  // Name and meta are checked before a folder or file is made.
  if (name.size() > limits_.max_name || HasControl(name)) return base::Fail(base::Code::kInvalid, "file name refused");
  if (meta.size() > limits_.max_value) return base::Fail(base::Code::kInvalid, "file meta too large");
  // Streamed files go to the protected tree without exception.
  auto folder = Folder(true, object_name, object_id, now_());
  if (!folder) return std::unexpected(folder.error());
  if (auto made = MakeFolders(settings_.storage_dir + *folder); !made) return std::unexpected(made.error());
  const std::string path = *folder + FileName(name);
  const std::string full = settings_.storage_dir + path;
  Written written;
  // Opened for reading as well, because the first bytes are read back below to find the type.
  Fd file(::open(full.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.Get() < 0) return std::unexpected(SystemError("open", full));
  written.Add(full);
  auto copied = CopyInto(file.Get(), full, source);
  if (!copied) {
    logger::Stdout("io.Copy error: " + copied.error().Text());
    return std::unexpected(copied.error());
  }
  std::array<char, kSniffLen> head{};
  ssize_t got = 0;
  do {
    // Reads from offset 0 whatever position the writes left. The type comes from the stored bytes,
    // so the source need not be read twice.
    got = ::pread(file.Get(), head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    auto e = SystemError("read", full);
    logger::Stdout("localFile.Read error: " + e.Text());
    return std::unexpected(e);
  }
  // An empty source is an error and its file is removed, whereas WriteUpload accepts an empty
  // file.
  if (got == 0) return base::Fail(base::Code::kInvalid, "EOF");
  const std::string type = DetectContentType(std::string_view(head.data(), static_cast<std::size_t>(got)));
  if (::close(file.Release()) != 0) {
    auto e = SystemError("close", full);
    logger::Stdout("localFile.Close error: " + e.Text());
    return std::unexpected(e);
  }
  written.Keep();
  return UploadedFile{.ID = 0,
                      .Name = std::string(name),
                      .Meta = std::string(meta),
                      .ContentType = type,
                      .MD5 = std::move(copied->md5),
                      .Size = copied->size,
                      .Path = path};
}

void Writer::Remove(const UploadedFiles& files) const {
  for (const auto& f : files) {
    const std::string full = settings_.storage_dir + f.Path;
    // A file already gone counts as removed. Another failure is logged and the loop goes on, so
    // one bad file does not keep the rest.
    if (::unlink(full.c_str()) != 0 && errno != ENOENT) logger::Print("storage: cannot remove " + full);
  }
}

Source SourceOf(std::string_view bytes) {
  // The lambda holds a view and not a copy, so the bytes must outlive the source. It is mutable
  // because the view shrinks as it is read: 10 bytes asked for 4 at a time come as 4, 4, 2 and
  // then 0, the end.
  return [bytes](char* out, std::size_t n) mutable -> base::Result<std::size_t> {
    const std::size_t take = std::min(n, bytes.size());
    std::memcpy(out, bytes.data(), take);
    bytes.remove_prefix(take);
    return take;
  };
}

}  // namespace lib::files
