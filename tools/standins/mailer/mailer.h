// The mail stand-in: plays the outside reader of "sendmail". It takes one queued message at a
// time and hands it to an SMTP server through libcurl, each recipient in the envelope; a
// message that fails three times is dropped with a log line.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/redis2/redis2.h"
#include "platform/base/error.h"
#include "services/sendmail/sendmail.h"
#include "tools/standins/common/queue.h"

namespace standins::mailer {

// The "smtp" section of the configuration.
struct Smtp {
  std::string host;  // empty: no mail is sent
  int port = 25;
  std::string from;
  std::string user;  // empty: no login
  std::string password;
  bool starttls = false;                // refuse to go on without STARTTLS
  long timeout_ms = 30'000;             // one whole exchange
  std::size_t max_message = 32u << 20;  // largest message text handed to the server
};

// Reads the section from the YAML configuration text; a missing section gives an empty host.
base::Result<Smtp> SmtpFromYaml(std::string_view yaml);

// The message a queue envelope {"Payload", "CreatedAt"} carries.
base::Result<services::sendmail::Message> Decode(std::string_view envelope);

// A header value as is when it is printable ASCII, else as RFC 2047 encoded words (UTF-8,
// Base64), never longer than 75 characters each.
std::string EncodeHeader(std::string_view text);

// The message text: headers, then the body in Base64 ("text/html" when the flag is set).
// Fails for an address with a line break, no "@" or angle brackets.
base::Result<std::string> Compose(const Smtp& smtp, const services::sendmail::Message& m);

// One SMTP exchange for the message.
base::Result<> Send(const Smtp& smtp, const services::sendmail::Message& m);

// Sends with up to `tries` exchanges; the last failure is answered (and logged by the caller).
base::Result<> Deliver(const Smtp& smtp, const services::sendmail::Message& m, int tries = 3);

using Queue = standins::Queue;

// Takes and delivers until the queue stays empty for `wait`; the messages delivered.
struct Run {
  std::size_t delivered = 0;
  std::size_t dropped = 0;
};
Run Drain(const Queue& queue, const Smtp& smtp, std::chrono::seconds wait);

}  // namespace standins::mailer
