/*
 * Speaks HTTP through libcurl to the bridge found by discovery and pipes stored files into it.
 * Queries, messages and uploads each fill an Exchange and end in `run`, which adds the token,
 * performs the transfer and makes an error of any status but 200; Decoded then reads the first
 * JSON value of the answer. For an upload, a worker thread downloads into the ring of
 * FileStream::State while the calling thread drains it, both under one mutex and condition
 * variable. Other requests borrow a handle from Connections to reuse its open connection.
 */
#include "services/integration/bridge/client.h"

#include <curl/curl.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/criticalnotify/criticalnotify.h"
#include "lib/discovery/discovery.h"
#include "platform/json/writer.h"
#include "platform/logger/log.h"
#include "platform/record/json.h"
#include "platform/record/json_decode.h"
#include "services/subdivisions/client.h"

namespace services::integration::bridge {

namespace response = bridge_messages::response;
namespace tender = bridge_messages::sb_ast::tender;

namespace {

// libcurl's global set-up has to be finished before handles are made. call_once makes concurrent
// first callers wait for it and turns later calls into no-ops.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  // On failure the old list is untouched and `list` still owns it.
  if (grown == nullptr) return false;
  (void)list.release();
  // Appending to a non-empty list returns the same head, so the old pointer had to be released
  // first; a plain reset would free the very nodes being kept.
  list.reset(grown);
  return true;
}

// "HTTP/1.1 404 Not Found\r\n" → "404 Not Found".
std::string StatusLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // A line without a space gives an empty text, which DownloadHeader then reads as status 0.
  auto space = line.find(' ');
  return space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
}

base::Result<std::string> Dump(const nlohmann::json& j) {
  // nlohmann::json writes NaN and infinity as null without complaint, so they are refused before
  // the dump.
  if (auto r = json::CheckFinite(j); !r) return std::unexpected(r.error());
  try {
    return j.dump();
  } catch (const nlohmann::json::exception& e) {
    // dump() throws on text that is not valid UTF-8; callers get an error result instead.
    return base::Fail(base::Code::kInvalid, fmt::format("json: {}", e.what()));
  }
}

template <class T>
base::Result<> DecodeAnswer(std::string_view body, T& answer) {
  // Anything after the first JSON value is ignored. If no value can be parsed, FirstValueEnd gives
  // the full length, so Unmarshal sees the whole text and reports the error.
  return record::Unmarshal(body.substr(0, FirstValueEnd(body)), answer);
}

// The non-200 answer's body read as {"Error": text}.
struct ErrorBody {
  std::string Error;

  template <class = void>
  static constexpr auto Fields() {
    using Self = ErrorBody;
    return record::Describe(TOLM_FIELD(Error));
  }
};

}  // namespace

// ----- PrettyFloat

base::Result<PrettyFloat> PrettyFloat::FromDouble(double v) {
  auto d = helper::Decimal::FromDouble(v);
  if (!d) return std::unexpected(d.error());
  return PrettyFloat(*d);
}

// Raw puts the text in without quotes, so a bare JSON number comes out with exactly the digits of
// Text().
void JsonEncode(json::Writer& w, const PrettyFloat& v) { w.Raw(v.Text()); }

// ----- the stored file's download

class FileStream::State {
 public:
  // Guards the fields below that both threads touch. `capacity` is set before the worker starts
  // and is only read afterwards.
  std::mutex mu;
  // One variable serves three waits: the reader for bytes, the download for room and getFileReader
  // for the headers. That is why every wake-up is a notify_all.
  std::condition_variable cv;
  // The bytes between the download and the upload, `unread` of them from `head`, wrapping
  // round: a ring, so that a download faster than the upload never grows it.
  std::vector<char> ring;
  // Index of the oldest unread byte; the next byte written goes to (head + unread) % ring.size().
  std::size_t head = 0;
  std::size_t unread = 0;
  // A threshold, not a hard bound: a piece is let in whole as soon as `unread` is below it. With
  // capacity 100 and 99 bytes unread, a piece of 16384 still enters and makes 16483.
  std::size_t capacity = 0;
  bool headers_done = false;
  // Set by the worker together with `error`, after its transfer is over.
  bool finished = false;
  // Set by Stop to make the worker give up its transfer and to wake anyone waiting.
  bool abort = false;
  long status = 0;  // NOLINT(google-runtime-int): libcurl's type
  std::string status_line;
  std::string error;  // the transport's, when finished without success
  // Works through a plain pointer to this State, so it must be joined before the State goes;
  // destroying a joinable std::thread would end the process.
  std::thread worker;

  // Copies the download's piece in behind the unread bytes. The ring is made once with room
  // for a piece of libcurl's most beyond the capacity; only a larger piece grows it.
  void Put(const char* data, std::size_t n) {
    // Also keeps the modulo below from dividing by zero while the ring is still empty.
    if (n == 0) return;
    if (ring.size() - unread < n) {
      // At the first piece, with capacity 1000 and 500 bytes arriving, the size is max(500, 1000 +
      // 16384) = 17384.
      std::vector<char> grown(std::max(unread + n, capacity + CURL_MAX_WRITE_SIZE));
      // Take copies the unread bytes in order to the front of the new buffer, wrapped part
      // included, and lowers `unread` to 0. Hence the count is kept aside and restored with head
      // at 0, and the old ring is replaced only after the copy.
      const std::size_t kept = Take(grown.data(), unread);
      ring = std::move(grown);
      head = 0;
      unread = kept;
    }
    // With a ring of 10, head 7 and 2 bytes unread, a piece of 4 starts at 9: one byte goes there,
    // three go to the front, and `unread` becomes 6.
    const std::size_t tail = (head + unread) % ring.size();
    const std::size_t first = std::min(n, ring.size() - tail);
    std::copy_n(data, first, ring.data() + tail);
    std::copy_n(data + first, n - first, ring.data());
    unread += n;
  }

  // Moves up to `n` unread bytes into `out`.
  std::size_t Take(char* out, std::size_t n) {
    n = std::min(n, unread);
    // The mirror of Put: with a ring of 10, head 7 and 6 bytes unread, taking 5 copies 3 from the
    // end and 2 from the front, leaving head at 2 and 1 byte unread.
    const std::size_t first = std::min(n, ring.size() - head);
    std::copy_n(ring.data() + head, first, out);
    std::copy_n(ring.data(), n - first, out + first);
    // The ring is empty when Put calls this for its first piece, and a modulo by zero must not
    // happen then.
    head = ring.empty() ? 0 : (head + n) % ring.size();
    unread -= n;
    return n;
  }

  // Can be called again: the second time the worker is no longer joinable. It may block for a
  // while, since the worker notices `abort` in its body callback, not while it waits on the
  // network.
  void Stop() {
    {
      // Setting the flag under the lock keeps a waiter from testing its condition just before the
      // change and then sleeping through the notification.
      std::lock_guard lock(mu);
      abort = true;
    }
    cv.notify_all();
    // Joined without the lock, because the worker needs the mutex to record that it has finished.
    if (worker.joinable()) worker.join();
  }
};

FileStream::FileStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
FileStream::~FileStream() {
  // A moved-from stream has no state and stops nothing.
  if (state_) state_->Stop();
}
// Moving a shared_ptr empties the source, so the download belongs to one FileStream at a time and
// goes on undisturbed by the move.
FileStream::FileStream(FileStream&&) noexcept = default;
FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    // The stream's own download must be stopped and joined before its State is dropped, or the
    // State would die with a running worker.
    if (state_) state_->Stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

// Blocks until there are bytes or the download is over. A result of 0 means the end of the file,
// which is also what a moved-from stream reports.
base::Result<std::size_t> FileStream::Read(char* out, std::size_t size) {
  if (!state_) return std::size_t{0};
  State& s = *state_;
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.unread > 0 || s.finished || s.abort; });
  // Unread bytes come before the outcome, so a download that failed halfway first delivers what it
  // got and then its error.
  if (s.unread > 0) {
    const std::size_t n = s.Take(out, size);
    lock.unlock();
    // The download may be waiting for the room just made.
    s.cv.notify_all();
    return n;
  }
  if (!s.error.empty()) return base::Fail(base::Code::kUnavailable, s.error);
  return std::size_t{0};
}

namespace {

// Runs on the worker thread, once per header line. Returning anything but the line's size makes
// libcurl end the transfer.
std::size_t DownloadHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto* s = static_cast<FileStream::State*>(target);
  const std::string_view line(data, size * count);
  std::unique_lock lock(s->mu);
  if (line.starts_with("HTTP/")) {
    s->status_line = StatusLine(line);
    // atol stops at the first non-digit: "404 Not Found" gives 404.
    s->status = std::atol(s->status_line.c_str());
  } else if (line == "\r\n" || line == "\n") {
    if (s->status / 100 == 1) return line.size();  // an interim answer; the real one follows
    // The blank line ends the headers, and getFileReader may now decide by the status, without
    // waiting for the body.
    s->headers_done = true;
    lock.unlock();
    s->cv.notify_all();
    if (s->status != 200) return 0;  // nothing of the body is wanted
  }
  return line.size();
}

std::size_t DownloadBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* s = static_cast<FileStream::State*>(target);
  const std::size_t n = size * count;
  std::unique_lock lock(s->mu);
  // Blocking here is what slows the download to the upload's pace: libcurl reads no more from the
  // network until the callback returns.
  s->cv.wait(lock, [&] { return s->unread < s->capacity || s->abort; });
  // A count short of the piece makes libcurl end the transfer, which lets Stop join the worker.
  if (s->abort) return 0;
  s->Put(data, n);
  lock.unlock();
  s->cv.notify_all();
  return n;
}

}  // namespace

// Returns once the headers are in; the body goes on arriving in the worker while the caller reads
// from the stream.
base::Result<FileStream> Client::getFileReader(std::string_view storage_address) const {
  GlobalInit();
  const std::string url = fmt::format("{}://{}", options_.storage_scheme, storage_address);
  auto state = std::make_shared<FileStream::State>();
  // With a capacity of 0 the download's wait for `unread < capacity` could never be met by
  // reading, and the transfer would hang.
  state->capacity = std::max<std::size_t>(options_.upload_buffer, 1);
  FileStream::State* s = state.get();
  // The worker gets its own copies of the options and the url, because the stream may outlive this
  // call and the Client.
  const Options options = options_;
  s->worker = std::thread([s, url, options] {
    std::string error;
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) {
      error = "curl: cannot make a handle";
    } else {
      CURL* h = easy.get();
      curl_easy_setopt(h, CURLOPT_URL, url.c_str());
      // Holds libcurl to these two schemes whatever storage_scheme says.
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
      // Keeps libcurl from using signals for its timeouts, which does not go together with
      // threads.
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      // 2 asks for the certificate to match the host name, on top of the chain check above.
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
      // Limits the whole transfer, including the time DownloadBody spends waiting for the upload
      // to catch up.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.file_timeout.count()));
      curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &DownloadHeader);
      curl_easy_setopt(h, CURLOPT_HEADERDATA, s);
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DownloadBody);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, s);
      const CURLcode done = curl_easy_perform(h);
      if (done != CURLE_OK) error = fmt::format("Get \"{}\": {}", url, curl_easy_strerror(done));
    }
    {
      std::lock_guard lock(s->mu);
      s->finished = true;
      // After Stop the transfer failed because it was told to, so its error is not kept as one of
      // the download.
      if (!s->abort) s->error = std::move(error);
    }
    s->cv.notify_all();
  });
  bool ok = false;
  bool answered = false;
  std::string status_line;
  std::string error;
  {
    std::unique_lock lock(s->mu);
    // `finished` is part of the condition because a connection that fails never delivers headers.
    s->cv.wait(lock, [&] { return s->headers_done || s->finished; });
    answered = s->headers_done;
    ok = answered && s->status == 200;
    // Copied under the lock, since the worker may still be running and can change them.
    status_line = s->status_line;
    error = s->error;
  }
  if (ok) {
    logger::Printf("Got file to send to EIS {}", storage_address);
    return FileStream(std::move(state));
  }
  // The worker must be joined before `state` is dropped on the error paths.
  state->Stop();
  // A refused answer also ends as a libcurl error, because DownloadHeader cut it off. The status
  // is reported in that case, and the transport's own error only when no headers came.
  if (answered)
    return base::Fail(base::Code::kUnavailable,
                      fmt::format("Error while getting file from {}, http status {}", storage_address, status_line));
  logger::Printf("Error getting file {}", storage_address);
  logger::Print(error);
  logger::Print("===========");
  return base::Fail(base::Code::kUnavailable, error);
}

// ----- the three shapes

struct Client::Exchange {
  // From here to `stream_error` the request, below that the answer. One Exchange can go through
  // Perform twice, and each attempt starts by clearing the answer part.
  std::string method;  // "Get" or "Post", as the errors name it
  std::string url;
  bool post = false;
  bool has_content_type = false;
  std::string body;
  std::size_t body_read = 0;  // bytes of body handed to the transport so far
  // Not owned; when set, it is sent in place of `body`. It has to outlive `run`.
  FileStream* stream = nullptr;
  // Why the upload's source failed; libcurl itself would only report that a callback aborted.
  std::string stream_error;

  long status = 0;  // NOLINT(google-runtime-int): libcurl's type
  std::vector<std::pair<std::string, std::string>> headers;
  std::string answer;
  std::size_t limit = 0;
  bool over_limit = false;
};

namespace {

std::size_t AnswerHeader(char* data, std::size_t size, std::size_t count, void* target) {
  auto* e = static_cast<Client::Exchange*>(target);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // Only the headers of the final answer are kept.
    e->headers.clear();  // a new answer (after an interim one)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A repeated name stays as separate pairs in order of arrival; HeadersJson groups them.
    e->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // The full count, not the trimmed line's size: a smaller number would tell libcurl that the
  // callback failed.
  return size * count;
}

std::size_t AnswerBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* e = static_cast<Client::Exchange*>(target);
  const std::size_t n = size * count;
  // An answer of exactly `limit` bytes passes. With limit 100 and 90 held, a piece of 20 is
  // refused whole, and the short return ends the transfer; the flag lets `run` name the cause.
  if (e->answer.size() + n > e->limit) {
    e->over_limit = true;
    return 0;
  }
  e->answer.append(data, n);
  return n;
}

// Blocks in Read until the download has bytes; a return of 0 tells libcurl that the body is
// complete.
std::size_t UploadBody(char* out, std::size_t size, std::size_t count, void* target) {
  auto* e = static_cast<Client::Exchange*>(target);
  auto n = e->stream->Read(out, size * count);
  if (!n) {
    e->stream_error = n.error().Text();
    // Returning 0 here would close the upload normally, and the bridge would take the part sent so
    // far for the whole file.
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

std::size_t RequestBody(char* out, std::size_t size, std::size_t count, void* target) {
  auto* e = static_cast<Client::Exchange*>(target);
  // Gives 0 once the whole body has been handed over, which marks its end.
  const std::size_t n = std::min(size * count, e->body.size() - e->body_read);
  std::copy_n(e->body.data() + e->body_read, n, out);
  e->body_read += n;
  return n;
}

// A body that may have reached the bridge is never sent again: a message posted twice is two
// messages. libcurl asks for the rewind when a reused connection died after the request went.
int RequestRewind(void* target, curl_off_t offset, int origin) {
  auto* e = static_cast<Client::Exchange*>(target);
  // Allowed only while no byte of the body has been handed over, when starting at 0 again repeats
  // nothing.
  return offset == 0 && origin == SEEK_SET && e->body_read == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// Whatever the bridge said in a failed attempt.
bool Answered(const Client::Exchange& x) { return x.status != 0 || !x.headers.empty() || !x.answer.empty(); }

nlohmann::json HeadersJson(const std::vector<std::pair<std::string, std::string>>& headers) {
  nlohmann::json out = nlohmann::json::object();
  // operator[] makes a null for a new name and push_back turns it into an array, so each name maps
  // to a list: {"Via": ["a", "b"]}.
  for (const auto& [name, value] : headers) out[name].push_back(value);
  return out;
}

}  // namespace

// A store of idle handles, each with its open connection. A handle is either in the store or owned
// by one caller, so two threads never work with the same one, which libcurl forbids.
class Client::Connections {
 public:
  Connections(std::size_t most, std::chrono::milliseconds idle_timeout) : most_(most), idle_timeout_(idle_timeout) {}

  // The handle whose connection was used last, when it has not been idle too long; else a
  // new handle, which connects. Null when libcurl cannot make one.
  Easy Take() {
    // Declared outside the locked block so that its handles are closed after the mutex is
    // released.
    std::vector<Idle> expired;
    Easy out(nullptr, &curl_easy_cleanup);
    {
      std::lock_guard lock(mu_);
      const auto now = std::chrono::steady_clock::now();
      // Oldest first: the expired ones lead.
      auto young =
          std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return now - i.since <= idle_timeout_; });
      // With a timeout of 30 s and handles idle for 50, 40 and 10 s, the first two move to
      // `expired` and the third is handed out below.
      expired.assign(std::make_move_iterator(idle_.begin()), std::make_move_iterator(young));
      idle_.erase(idle_.begin(), young);
      if (!idle_.empty()) {
        out = std::move(idle_.back().easy);
        idle_.pop_back();
      }
    }
    // Closing happens outside the lock; the expired handles go with `expired`.
    if (out) {
      // The options of the last use are wiped, so Perform has to set all of them again.
      curl_easy_reset(out.get());  // keeps the connection
      return out;
    }
    return Easy(curl_easy_init(), &curl_easy_cleanup);
  }

  // Keeps the handle and its connection while there is room; closes it otherwise.
  void Give(Easy easy) {
    if (!easy) return;
    {
      std::lock_guard lock(mu_);
      // With `most_` at 0 nothing is ever kept and each request connects anew.
      if (idle_.size() < most_) {
        // Stamped now and added at the end, which keeps the list oldest first, as Take's search
        // relies on.
        idle_.push_back(Idle{std::move(easy), std::chrono::steady_clock::now()});
        return;
      }
    }
    // No room: `easy` closes its connection on leaving, outside the lock.
  }

 private:
  struct Idle {
    Easy easy;
    std::chrono::steady_clock::time_point since;
  };
  const std::size_t most_;
  const std::chrono::milliseconds idle_timeout_;
  std::mutex mu_;
  std::vector<Idle> idle_;  // oldest first
};

// The connections are built from the member options_, because the parameter has been moved from by
// then; options_ therefore has to be declared before connections_.
Client::Client(const lib::discovery::Locator& locator, std::shared_ptr<const lib::criticalnotify::Notifier> notifier,
               Options options)
    : locator_(locator),
      notifier_(std::move(notifier)),
      options_(std::move(options)),
      connections_(std::make_shared<Connections>(options_.idle_connections, options_.idle_timeout)) {
  GlobalInit();
}

// Looked up for each request rather than stored; the first address found is used. An empty list is
// an error, so the index below is valid.
base::Result<std::string> Client::address() const {
  auto found = locator_.Lookup("bridge");
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return base::Fail(base::Code::kUnavailable, "service: 'bridge' not found");
  return (*found)[0];
}

namespace {

// One attempt of the exchange on the handle, with the handle's options set afresh.
CURLcode Perform(CURL* h, Client::Exchange& x, curl_slist* headers, const Options& options, char* detail) {
  // `x` may still hold what a failed first attempt left, and body_read has to return to 0 for the
  // body to be sent from its start.
  x.status = 0;
  x.headers.clear();
  x.answer.clear();
  x.over_limit = false;
  x.body_read = 0;
  x.limit = options.answer_limit;
  // libcurl need not write to the buffer on every failure; an empty text tells `run` to fall back
  // to the general message.
  detail[0] = 0;
  curl_easy_setopt(h, CURLOPT_URL, x.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);  // the handle's one kept connection
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // libcurl keeps only the pointer, so the list must live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &AnswerHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AnswerBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  // Refuses an answer whose announced length is too great before its body is read; AnswerBody
  // catches those that announce none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.answer_limit));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  if (x.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // No size is set for a stream, since it is not known beforehand; `run` asks for chunked
    // encoding instead.
    if (x.stream != nullptr) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &UploadBody);
      curl_easy_setopt(h, CURLOPT_READDATA, &x);
    } else {
      // Read through a callback, not handed over whole, so that the rewind is ours to refuse.
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &RequestBody);
      curl_easy_setopt(h, CURLOPT_READDATA, &x);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &RequestRewind);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &x);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
    }
  }
  return curl_easy_perform(h);
}

}  // namespace

base::Result<std::string> Client::run(const Token& token, Exchange& x) const {
  // A line break in the token would start a header of its own; the error never shows it.
  if (token.value_.find_first_of("\r\n") != std::string::npos)
    return base::Fail(base::Code::kInvalid, "bridge token holds a line break");
  Slist headers(nullptr, &curl_slist_free_all);
  // "Expect:" without a value removes libcurl's own "Expect: 100-continue", so a larger post does
  // not wait for an interim answer.
  bool built = Append(headers, "Auth: " + token.value_) && Append(headers, "Expect:");
  if (x.has_content_type) built = built && Append(headers, "Content-Type: application/x-www-form-urlencoded");
  if (x.stream != nullptr) built = built && Append(headers, "Transfer-Encoding: chunked");
  if (!built) return base::Fail(base::Code::kInternal, "curl: cannot make the headers");
  // A streamed upload cannot be rewound, so it never starts on a kept connection that may
  // have died meanwhile.
  Easy easy = x.stream != nullptr ? Easy(curl_easy_init(), &curl_easy_cleanup) : connections_->Take();
  if (!easy) return base::Fail(base::Code::kInternal, "curl: cannot make a handle");
  char detail[CURL_ERROR_SIZE] = {};
  CURLcode done = Perform(easy.get(), x, headers.get(), options_, detail);
  long made = 0;  // NOLINT(google-runtime-int): libcurl's type
  // Counts the new connections of the transfer just made; 0 means that it went over a kept one or
  // failed before connecting.
  curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &made);
  // A kept connection the bridge closed meanwhile fails before any answer. A query is asked
  // once more on a new connection; a post may have arrived and is not repeated.
  if (!x.post && made == 0 && !Answered(x) &&
      (done == CURLE_GOT_NOTHING || done == CURLE_SEND_ERROR || done == CURLE_RECV_ERROR)) {
    // The assignment closes the old handle together with its dead connection; it is not given back
    // to the store.
    easy = Easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return base::Fail(base::Code::kInternal, "curl: cannot make a handle");
    done = Perform(easy.get(), x, headers.get(), options_, detail);
  }
  CURL* h = easy.get();
  // Tested before `done`, because AnswerBody's refusal reaches us only as a general write error.
  // stream_error comes before it for the same reason.
  if (x.over_limit || done == CURLE_FILESIZE_EXCEEDED)
    return base::Fail(base::Code::kUnavailable,
                      fmt::format("{} \"{}\": answer over {} bytes", x.method, x.url, options_.answer_limit));
  if (!x.stream_error.empty()) return base::Fail(base::Code::kUnavailable, x.stream_error);
  if (done != CURLE_OK)
    return base::Fail(base::Code::kUnavailable, fmt::format("{} \"{}\": {}", x.method, x.url,
                                                            detail[0] != 0 ? detail : curl_easy_strerror(done)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &x.status);
  // The headers slist dies with this call; the handle must not point at it once kept.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // The buffer is a local array, gone after this call, while the handle may live on in the store.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // Reached only after a complete exchange, whatever its status; the error returns above let the
  // handle close with its connection. `h` must not be used from here on.
  connections_->Give(std::move(easy));
  if (x.status == 200) return std::move(x.answer);

  logger::Printf("Bridge returned not 200, {}", x.status);
  const std::string info = fmt::format("Bridge returned {}", x.status);
  ErrorBody decoded;
  auto read = record::Unmarshal(x.answer, decoded);
  // The notice is a list: url, answer headers and status, followed by the decoded error, or else
  // by the decoding error and the raw answer.
  nlohmann::json data = nlohmann::json::array({x.url, HeadersJson(x.headers), x.status});
  if (read) {
    data.push_back(nlohmann::json{{"Error", decoded.Error}});
    // The notifier is optional.
    if (notifier_) notifier_->Notify(1, info, data);
    return base::Fail(base::Code::kUnavailable, decoded.Error);
  }
  data.push_back(read.error().Text());
  data.push_back(fmt::format("\n=======\n{}\n", x.answer));
  if (notifier_) notifier_->Notify(1, info, data);
  // The answer was no readable error body, so the message carries the decoding error and the
  // status instead.
  return base::Fail(base::Code::kUnavailable, fmt::format("{}, status {}", read.error().Text(), x.status));
}

base::Result<std::string> Client::get(const Token& token, std::string_view path,
                                      const std::vector<std::pair<std::string, std::string>>& query) const {
  auto base = address();
  if (!base) return std::unexpected(base.error());
  // An empty query still leaves the "?" at the end: "info/contract/7?".
  Exchange x{.method = "Get", .url = fmt::format("{}/{}?{}", *base, path, EncodeQuery(query))};
  return run(token, x);
}

base::Result<std::string> Client::send(const Token& token, std::string_view path, const nlohmann::json& params) const {
  auto base = address();
  if (!base) return std::unexpected(base.error());
  // Parameters that cannot be written as JSON are refused before anything is sent.
  auto body = Dump(params);
  if (!body) return std::unexpected(body.error());
  Exchange x{.method = "Post",
             .url = fmt::format("{}/{}", *base, path),
             .post = true,
             .has_content_type = true,
             .body = *std::move(body)};
  return run(token, x);
}

// Takes the stream by value, so its download is stopped and joined on every way out, including a
// failed address lookup. The Exchange points at this parameter, which outlives `run`.
base::Result<std::string> Client::sendStream(const Token& token, std::string_view path, FileStream stream) const {
  auto base = address();
  if (!base) return std::unexpected(base.error());
  Exchange x{.method = "Post",
             .url = fmt::format("{}/{}", *base, path),
             .post = true,
             .has_content_type = true,
             .stream = &stream};
  return run(token, x);
}

// Sorts by key and keeps the order of equal keys. {"b": "1 2"}, {"a": "x/y"} becomes
// "a=x%2Fy&b=1+2".
std::string EncodeQuery(std::vector<std::pair<std::string, std::string>> params) {
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto escape = [](std::string_view text) {
    std::string out;
    // unsigned char matters: isalnum is undefined for negative values, and bytes above 127 would
    // be negative where char is signed.
    for (unsigned char c : text) {
      if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        // A real plus sign takes the branch below and becomes %2B, so the two stay distinct.
        out.push_back('+');
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += escape(key) + "=" + escape(value);
  }
  return out;
}

// Where the first JSON value of the text ends: for {"a":1} x it is 7. The stream operator reads
// one value and leaves the rest, and the read position then gives the end.
std::size_t FirstValueEnd(std::string_view text) {
  std::istringstream in{std::string(text)};
  nlohmann::json value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception&) {
    // The whole length makes the caller's own decoding meet the same bad text and report it.
    return text.size();
  }
  const auto at = in.tellg();
  // tellg gives -1 once the parser has run into the end of the text, as it does for a lone number,
  // which ends only there.
  if (at < 0) return text.size();
  return std::min(static_cast<std::size_t>(at), text.size());
}

// ----- operations

namespace {

// Query parameters of a described record: the field names in lower case, the values as text.
template <class T>
std::vector<std::pair<std::string, std::string>> QueryOf(const T& r) {
  std::vector<std::pair<std::string, std::string>> out;
  record::ForEach(r, [&](const auto& f, const auto& value) {
    std::string key(f.name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    // The value goes straight into a std::string, so a record with a field that cannot become one
    // does not compile.
    out.emplace_back(std::move(key), value);
  });
  return out;
}

// Joins a request to its decoding: an error of the request passes through untouched, and a
// half-filled `preset` is discarded when decoding fails.
template <class T>
base::Result<T> Decoded(base::Result<std::string> body, T preset = T{}) {
  if (!body) return std::unexpected(body.error());
  if (auto read = DecodeAnswer(*body, preset); !read) return std::unexpected(read.error());
  return preset;
}

}  // namespace

// The four catalogue calls differ only in path and answer type; the query is built from the fields
// of `q`.
base::Result<response::PurchaseMethodsResponse> Client::PurchaseMethods(const Token& token,
                                                                        const CatalogQuery& q) const {
  return Decoded<response::PurchaseMethodsResponse>(get(token, "catalog/orderClause", QueryOf(q)));
}
base::Result<response::ProtocolTypesResponse> Client::ProtocolTypes(const Token& token, const CatalogQuery& q) const {
  return Decoded<response::ProtocolTypesResponse>(get(token, "catalog/protocolTypes", QueryOf(q)));
}
base::Result<response::SimpleCatalog> Client::ContractDocumentTypes(const Token& token, const CatalogQuery& q) const {
  return Decoded<response::SimpleCatalog>(get(token, "catalog/contractDocumentTypes", QueryOf(q)));
}
base::Result<response::SimpleCatalog> Client::SBPurchaseGroups(const Token& token, const CatalogQuery& q) const {
  return Decoded<response::SimpleCatalog>(get(token, "catalog/sbPurchaseGroups", QueryOf(q)));
}

base::Result<std::string> Client::sendMessage(const Token& token, std::string_view type,
                                              const nlohmann::json& message) const {
  // Stays null when the message has no "files", and the envelope then says "files":null. A list
  // that is found is copied, so it also remains inside the body.
  nlohmann::json files = nullptr;
  if (message.is_object())
    if (auto it = message.find("files"); it != message.end()) files = *it;
  // Written by hand to keep the members in this order.
  auto body = Dump(message);
  if (!body) return std::unexpected(body.error());
  auto listed = Dump(files);
  if (!listed) return std::unexpected(listed.error());
  // A nlohmann::json object would sort its keys and put "body" first. For type T and message
  // {"files":[3]} the result is {"type":"T","body":{"files":[3]},"files":[3]}; the type goes
  // through dump() to be quoted and escaped.
  const std::string envelope =
      fmt::format("{{\"type\":{},\"body\":{},\"files\":{}}}", nlohmann::json(std::string(type)).dump(), *body, *listed);
  auto base = address();
  if (!base) return std::unexpected(base.error());
  Exchange x{.method = "Post",
             .url = fmt::format("{}/request", *base),
             .post = true,
             .has_content_type = true,
             .body = envelope};
  auto answer = Decoded<response::CreateRequestResponse>(run(token, x));
  if (!answer) return std::unexpected(answer.error());
  return answer->Id;
}

base::Result<std::string> Client::SendPurchasePlan(const Token& token, const nlohmann::json& message) const {
  auto id = sendMessage(token, "oos.Create.PurchasePlan", message);
  // The only one of the message senders that logs a failure itself; the others leave that to the
  // caller.
  if (!id) logger::Printf("Send purchase plan error: {}", id.error().Text());
  return id;
}
base::Result<std::string> Client::SendPurchase(const Token& token, const nlohmann::json& message) const {
  return sendMessage(token, "oos.Create.Purchase", message);
}
base::Result<std::string> Client::SendProtocol(const Token& token, const nlohmann::json& message) const {
  return sendMessage(token, "oos.Create.PurchaseProtocol", message);
}
base::Result<std::string> Client::SendContract(const Token& token, const nlohmann::json& message) const {
  return sendMessage(token, "oos.Create.Contract", message);
}
base::Result<std::string> Client::SendContractClDocs(const Token& token, const nlohmann::json& message) const {
  return sendMessage(token, "oos.Create.ContractPerformance", message);
}
base::Result<std::string> Client::SendPurchaseContract(const Token& token, const nlohmann::json& message) const {
  return sendMessage(token, "oos.Create.PurchaseContract", message);
}
base::Result<std::string> Client::SendSBPurchase(const Token& token, const nlohmann::json& message) const {
  return sendMessage(token, "SB.PurchaseCreate", message);
}
base::Result<std::string> Client::SendSBProtocol(const Token& token, const nlohmann::json& message) const {
  return sendMessage(token, "SB.Protocol", message);
}

// Goes to "validate" rather than "request", and its envelope has no "files" member.
base::Result<response::ValidationResponse> Client::ValidatePurchase(const Token& token,
                                                                    const nlohmann::json& message) const {
  auto body = Dump(message);
  if (!body) return std::unexpected(body.error());
  auto base = address();
  if (!base) return std::unexpected(base.error());
  Exchange x{.method = "Post",
             .url = fmt::format("{}/validate", *base),
             .post = true,
             .has_content_type = true,
             .body = fmt::format("{{\"type\":\"oos.Validate.Purchase\",\"body\":{}}}", *body)};
  return Decoded<response::ValidationResponse>(run(token, x));
}

// `Path` has to be a literal, because fmt checks its format string at compile time.
// GetContractStatus with id 7 asks for "info/contract/7".
#define TOLM_BRIDGE_STATUS(Name, Path)                                                      \
  base::Result<Client::Versions> Client::Name(const Token& token, std::uint64_t id) const { \
    return Decoded<Versions>(get(token, fmt::format(Path, id), {}));                        \
  }
TOLM_BRIDGE_STATUS(GetPurchasePlanStatus, "info/purchasePlan/{}")
TOLM_BRIDGE_STATUS(GetPurchaseStatus, "info/purchaseNotice/{}")
TOLM_BRIDGE_STATUS(GetProtocolStatus, "info/purchaseProtocol/{}")
TOLM_BRIDGE_STATUS(GetContractStatus, "info/contract/{}")
TOLM_BRIDGE_STATUS(GetContractClDocsStatus, "info/contractPerformance/{}")
TOLM_BRIDGE_STATUS(GetPurchaseContractStatus, "info/purchaseContract/{}")
#undef TOLM_BRIDGE_STATUS

base::Result<tender::SbPurchaseMRO> Client::GetSBPurchaseStatus(const Token& token, std::uint64_t id) const {
  auto got = Decoded<tender::SbPurchaseMRO>(get(token, fmt::format("info/sbPurchase/{}", id), {}));
  if (!got) logger::Print(got.error().Text());
  return got;
}
base::Result<tender::SbProtocolMRO> Client::GetSBProtocolStatus(const Token& token, std::uint64_t id) const {
  return Decoded<tender::SbProtocolMRO>(get(token, fmt::format("info/sbProtocol/{}", id), {}));
}

namespace {

// Pairs a schema getter with the key under which FetchSchemas returns its result.
struct SchemaPath {
  base::Result<Client::Schema> (Client::*getter)(const Token&) const;
  std::string_view key;
};

}  // namespace

// One getter per schema; the path is fixed and the query empty. A new schema also needs a row in
// the table of FetchSchemas to be fetched with the others.
#define TOLM_BRIDGE_SCHEMA(Name, Path) \
  base::Result<Client::Schema> Client::Name(const Token& token) const { return Decoded<Schema>(get(token, Path, {})); }
TOLM_BRIDGE_SCHEMA(EISPurchasePlanSchema, "schemas/purchasePlan")
TOLM_BRIDGE_SCHEMA(EISPurchaseSchema, "schemas/purchase")
TOLM_BRIDGE_SCHEMA(EISProtocolSchema, "schemas/protocol")
TOLM_BRIDGE_SCHEMA(EISContractSchema, "schemas/contract")
TOLM_BRIDGE_SCHEMA(EISPurchaseContractSchema, "schemas/purchase_contract")
TOLM_BRIDGE_SCHEMA(EISContractCancellationSchema, "schemas/contract_cancellation")
TOLM_BRIDGE_SCHEMA(EISContractPerformanceSchema, "schemas/contract_performance")
TOLM_BRIDGE_SCHEMA(SBPurchaseSchema, "schemas/sb_purchase")
TOLM_BRIDGE_SCHEMA(SBGenericProtocolSchema, "schemas/SB.GenericProtocol")
TOLM_BRIDGE_SCHEMA(SBPurchaseSOSchema, "schemas/SB.PurchaseSO")
#undef TOLM_BRIDGE_SCHEMA

base::Result<std::map<std::string, Client::Schema>> Client::FetchSchemas(std::uint64_t /*organization_id*/,
                                                                         const Token& token) const {
  // The keys are those of the returned map and are not derived from the paths: "schemas/purchase"
  // is returned under "PurchaseRequest".
  static constexpr SchemaPath kTable[] = {
      {&Client::EISPurchasePlanSchema, "PurchasePlanRequest"},
      {&Client::EISPurchaseSchema, "PurchaseRequest"},
      {&Client::EISProtocolSchema, "ProtocolRequest"},
      {&Client::EISContractSchema, "ContractRequest"},
      {&Client::EISPurchaseContractSchema, "PurchaseContractRequest"},
      {&Client::EISContractCancellationSchema, "ContractCancellationRequest"},
      {&Client::EISContractPerformanceSchema, "ContractPerformanceRequest"},
      {&Client::SBPurchaseSchema, "SBPurchase"},
      {&Client::SBGenericProtocolSchema, "SBGenericProtocol"},
      {&Client::SBPurchaseSOSchema, "SBPurchaseSO"},
  };
  std::map<std::string, Schema> out;
  for (const SchemaPath& p : kTable) {
    auto one = (this->*p.getter)(token);
    // All or nothing: the requests run one after another, and the first failure discards the
    // schemas already read.
    if (!one) return std::unexpected(one.error());
    out.emplace(p.key, *std::move(one));
  }
  return out;
}

// Returns the bridge's id for each file under the caller's own id. Files go one at a time in order
// of id, and the first failure ends the run: if the third fails, the first two are already
// uploaded but their ids are not returned.
base::Result<std::map<std::uint64_t, std::string>> Client::SendFiles(
    const Token& token, const std::map<std::uint64_t, std::string>& files) const {
  std::map<std::uint64_t, std::string> out;
  for (const auto& [id, storage_address] : files) {
    auto reader = getFileReader(storage_address);
    if (!reader) return std::unexpected(reader.error());
    // The stream moves into sendStream and ends there, so one file's worker is joined before the
    // next download starts.
    auto uploaded = Decoded<response::UploadResponse>(sendStream(token, "upload", *std::move(reader)));
    if (!uploaded) {
      logger::Printf("Send files error: {}", uploaded.error().Text());
      return std::unexpected(uploaded.error());
    }
    out.emplace(id, uploaded->Id);
  }
  return out;
}

// Wraps the subdivision's stored token for use with the calls above; a failed lookup is passed on
// as it is.
base::Result<Token> SubdivisionToken(const services::subdivisions::Client& units, std::uint64_t organization_id,
                                     std::uint64_t subdivision_id) {
  auto token = units.GetSubdivisionToken(organization_id, subdivision_id);
  if (!token) return std::unexpected(token.error());
  return Token(*std::move(token));
}

}  // namespace services::integration::bridge
