// Reads a stream of JSON values from a connection. Values are found by their
// structure, not by line ends: a value need not be followed by a newline.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/rpc/net.h"
#include "platform/base/error.h"

namespace lib::rpc {

class ValueReader {
 public:
  // A value longer than max_value bytes is refused rather than buffered.
  explicit ValueReader(Conn& conn, std::size_t max_value = kDefaultMaxValue) : conn_(conn), max_(max_value) {}

  static constexpr std::size_t kDefaultMaxValue = 64u << 20;
  // The buffer Release keeps between values.
  static constexpr std::size_t kKeptCapacity = 4096;

  // The text of the next value, valid until the next call. The error is "EOF"
  // when the stream ends between values, "unexpected EOF" inside one, the
  // connection's error, or a syntax error after which the stream cannot be trusted.
  base::Result<std::string_view> Next();
  // Whether bytes of a further value are already buffered (white space does not count).
  bool Pending();
  // Whether a whole line of a further value is already buffered: one that a caller sent with the
  // one just read, readable without waiting.
  bool LineBuffered();
  // Gives back the buffer's memory when nothing is pending: a kept connection waiting for its
  // next request holds only what a small request needs.
  void Release();

 private:
  // Appends more bytes; false with the error set at the end of the stream.
  base::Result<> Fill();

  Conn& conn_;
  std::size_t max_;
  std::string buf_;
  std::size_t pos_ = 0;  // start of the unread bytes
};

}  // namespace lib::rpc
