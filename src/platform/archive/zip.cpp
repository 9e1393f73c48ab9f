/*
 * Reads and writes ZIP archives held in memory. Reader::Open hands the bytes to libzip and copies
 * the directory into entries_; Read then checks an entry's declared sizes against the limits
 * before inflating it, and adds to a total shared by all reads of that reader. Writer drives
 * minizip through callbacks that treat a Sink as a file: Add appends entries, and Finish closes
 * the archive and moves the buffer out. Both keep their library state in a heap Handle, so moving
 * the owner leaves the addresses the libraries hold valid.
 */
#include "platform/archive/zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <minizip/zip.h>

namespace archive {

namespace {

std::string LibzipText(zip_error_t* err) {
  // Copied before zip_error_fini, which may free the text err points to.
  std::string text = zip_error_strerror(err);
  zip_error_fini(err);
  return text;
}

}  // namespace

struct Reader::Handle {
  std::string bytes;  // libzip reads from it in place
  zip_t* za = nullptr;
  // The destructor body runs before bytes is destroyed, so libzip lets go of the buffer while it
  // still exists.
  ~Handle() {
    if (za != nullptr) zip_discard(za);
  }
};

Reader::Reader(std::unique_ptr<Handle> h, std::vector<Entry> entries, Limits limits)
    : h_(std::move(h)), entries_(std::move(entries)), limits_(limits) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

base::Result<Reader> Reader::Open(std::string bytes, Limits limits) {
  // Shorter than an end-of-directory record: libzip would take it for an empty archive.
  if (bytes.size() < 22) return base::Fail(base::Code::kInvalid, "zip: not a zip archive");
  auto h = std::make_unique<Handle>();
  h->bytes = std::move(bytes);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(h->bytes.data(), h->bytes.size(), 0, &err);
  if (src == nullptr) return base::Fail(base::Code::kInternal, "zip: " + LibzipText(&err));
  h->za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (h->za == nullptr) {
    // zip_open_from_source takes over src only when it succeeds; after a failure it is still ours
    // to free.
    zip_source_free(src);
    return base::Fail(base::Code::kInvalid, "zip: " + LibzipText(&err));
  }
  zip_error_fini(&err);
  const zip_int64_t n = zip_get_num_entries(h->za, 0);
  // Tested before the reserve below, so the count an archive claims can't size the vector past the
  // limit.
  if (n < 0 || static_cast<std::uint64_t>(n) > limits.max_entries) {
    return base::Fail(base::Code::kInvalid,
                      "zip: more than " + std::to_string(limits.max_entries) + " entries in the archive");
  }
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(h->za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return base::Fail(base::Code::kInvalid, std::string("zip: ") + zip_strerror(h->za));
    }
    Entry e;
    e.name = (st.valid & ZIP_STAT_NAME) != 0 ? st.name : "";
    // A size libzip doesn't know becomes 0, and Read then reports the entry as damaged if it
    // yields even one byte.
    e.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    e.compressed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
    entries.push_back(std::move(e));
  }
  return Reader(std::move(h), std::move(entries), limits);
}

std::optional<std::size_t> Reader::FindLast(std::string_view name) const {
  // Counts from Size() down to 1 and looks at i - 1, because an unsigned index can't go below zero
  // to end the loop. Names a, b, a give 2 for "a".
  for (std::size_t i = entries_.size(); i > 0; --i)
    if (entries_[i - 1].name == name) return i - 1;
  return std::nullopt;
}

base::Result<std::string> Reader::Read(std::size_t i) {
  if (i >= entries_.size()) return base::Fail(base::Code::kInvalid, "zip: no entry " + std::to_string(i));
  const Entry& e = entries_[i];
  // Compares with what is left of the budget instead of adding, so a huge declared size can't wrap
  // around. With a limit of 128 MiB and 100 MiB already read, 28 MiB still passes and one byte
  // more is refused.
  if (e.size > limits_.max_inflated - std::min(inflated_, limits_.max_inflated)) {
    return base::Fail(base::Code::kInvalid,
                      "zip: the archive inflates past " + std::to_string(limits_.max_inflated >> 20) + " MiB");
  }
  // The division drops the remainder and the limit itself is refused: 1,000,000 bytes from 5,000
  // is 200 and fails, from 5,001 is 199 and passes. The zero test comes first to keep the division
  // defined.
  if (e.size > limits_.ratio_floor && (e.compressed == 0 || e.size / e.compressed >= limits_.max_ratio)) {
    return base::Fail(base::Code::kInvalid,
                      "zip: entry " + e.name + " is compressed past " + std::to_string(limits_.max_ratio) + ":1");
  }
  zip_file_t* f = zip_fopen_index(h_->za, i, 0);
  if (f == nullptr) return base::Fail(base::Code::kInvalid, std::string("zip: ") + zip_strerror(h_->za));
  std::string body(static_cast<std::size_t>(e.size), '\0');
  std::size_t got = 0;
  bool failed = false;
  // zip_fread may return fewer bytes than asked, so it is called until the body is full, the data
  // ends or it fails.
  while (got < body.size()) {
    const zip_int64_t r = zip_fread(f, body.data() + got, body.size() - got);
    if (r < 0) {
      failed = true;
      break;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  // A stream longer than declared is as corrupt as a shorter one.
  char extra = 0;
  // Anything but 0 fails here: 1 means surplus data, -1 an error met at the end of the stream. For
  // an empty entry this is the only read.
  if (!failed && got == body.size() && zip_fread(f, &extra, 1) != 0) failed = true;
  // Must be fetched before zip_fclose frees f.
  std::string why = failed ? zip_file_strerror(f) : "";
  zip_fclose(f);
  if (failed || got != body.size()) {
    return base::Fail(base::Code::kInvalid,
                      "zip: entry " + e.name + " is damaged" + (why.empty() ? std::string() : ": " + why));
  }
  inflated_ += e.size;
  return body;
}

namespace {

// minizip writes through these callbacks into a growing buffer; it seeks back to patch
// local headers, so writes land at the current position.
struct Sink {
  std::string buf;
  std::size_t pos = 0;
};

voidpf SinkOpen(voidpf opaque, const void*, int) { return opaque; }
uLong SinkRead(voidpf, voidpf stream, void* out, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  const std::size_t n = std::min<std::size_t>(size, s->buf.size() - std::min(s->pos, s->buf.size()));
  if (n > 0) std::memcpy(out, s->buf.data() + s->pos, n);
  s->pos += n;
  return static_cast<uLong>(n);
}
uLong SinkWrite(voidpf, voidpf stream, const void* in, uLong size) {
  auto* s = static_cast<Sink*>(stream);
  // Grows only when the write passes the end, so patching keeps what follows: 12 bytes written at
  // 14 in a 100-byte buffer leave it at 100.
  if (s->pos + size > s->buf.size()) s->buf.resize(s->pos + size);
  std::memcpy(s->buf.data() + s->pos, in, size);
  s->pos += size;
  return size;
}
ZPOS64_T SinkTell(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->pos; }
long SinkSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {  // NOLINT(google-runtime-int)
  auto* s = static_cast<Sink*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = s->buf.size();
      break;
    default:
      return -1;
  }
  s->pos = static_cast<std::size_t>(base + offset);
  return 0;
}
int SinkClose(voidpf, voidpf) { return 0; }
int SinkError(voidpf, voidpf) { return 0; }

}  // namespace

struct Writer::Handle {
  Sink sink;
  zipFile zf = nullptr;
  bool failed = false;
  ~Handle() {
    // zipClose still writes to sink, which outlives this body because members are destroyed after
    // it.
    if (zf != nullptr) zipClose(zf, nullptr);
  }
};

Writer::Writer() : h_(std::make_unique<Handle>()) {
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = SinkOpen;
  funcs.zread_file = SinkRead;
  funcs.zwrite_file = SinkWrite;
  funcs.ztell64_file = SinkTell;
  funcs.zseek64_file = SinkSeek;
  funcs.zclose_file = SinkClose;
  funcs.zerror_file = SinkError;
  funcs.opaque = &h_->sink;
  h_->zf = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &funcs);
  h_->failed = h_->zf == nullptr;
}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

base::Result<> Writer::Add(std::string_view name, std::string_view body) {
  if (!h_ || h_->failed || h_->zf == nullptr) return base::Fail(base::Code::kInternal, "zip: writer not open");
  // The ZIP format stores the name length in 16 bits, and a NUL would cut the name short when it
  // is passed as a C string. A refusal here leaves the writer usable, while a minizip failure
  // below sets failed and blocks later calls.
  if (name.empty() || name.find('\0') != std::string_view::npos || name.size() > 0xFFFF) {
    return base::Fail(base::Code::kInvalid, "zip: bad entry name");
  }
  // Entries are opened without ZIP64 (the last argument of the open call is 0), so sizes must fit
  // in 32 bits.
  if (body.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return base::Fail(base::Code::kInvalid, "zip: entry " + std::string(name) + " too large");
  }
  zip_fileinfo info{};
  // The DOS epoch, 1980-01-01 00:00: the entry carries no time of its own.
  info.dosDate = (1u + (1u << 5)) << 16;
  const std::string n(name);
  if (zipOpenNewFileInZip64(h_->zf, n.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
    h_->failed = true;
    return base::Fail(base::Code::kInternal, "zip: cannot start entry " + n);
  }
  // zipWriteInFileInZip takes an unsigned length: write in chunks.
  std::size_t off = 0;
  while (off < body.size()) {
    // At most 1 GiB at a time: a 2.5 GiB body takes three calls, an empty one none.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(body.size() - off, 1u << 30));
    if (zipWriteInFileInZip(h_->zf, body.data() + off, chunk) != ZIP_OK) {
      h_->failed = true;
      return base::Fail(base::Code::kInternal, "zip: cannot write entry " + n);
    }
    off += chunk;
  }
  if (zipCloseFileInZip(h_->zf) != ZIP_OK) {
    h_->failed = true;
    return base::Fail(base::Code::kInternal, "zip: cannot close entry " + n);
  }
  return {};
}

base::Result<std::string> Writer::Finish() {
  if (!h_ || h_->failed || h_->zf == nullptr) return base::Fail(base::Code::kInternal, "zip: writer not open");
  const int rc = zipClose(h_->zf, nullptr);
  // zipClose releases the handle even when it fails; clearing it keeps the destructor from closing
  // it again.
  h_->zf = nullptr;
  if (rc != ZIP_OK) return base::Fail(base::Code::kInternal, "zip: cannot close the archive");
  // Taken only after zipClose, which writes the central directory into the buffer.
  std::string out = std::move(h_->sink.buf);
  h_.reset();
  return out;
}

}  // namespace archive
