// Message queues on Redis lists: a put pushes the envelope
// {"Payload": text, "CreatedAt": time} onto the left of "redismq::" + name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/redis2/redis2.h"
#include "platform/base/error.h"

namespace lib::redis2::mq {

struct Options {
  std::string Host;
  int Port = 0;
  std::string Password;
  long long DB = 0;
  std::string Name;  // the queue's name in Redis
};

class Queue {
 public:
  // The connection is made on first use and kept up by its pinger.
  static std::shared_ptr<Queue> New(const Options& options);
  // For tests and for queues sharing a client.
  Queue(std::string name, std::shared_ptr<lib::redis2::Client> client);

  const std::string& Name() const { return name_; }
  // The Redis list the queue writes to.
  std::string Key() const { return "redismq::" + name_; }
  base::Result<> Put(std::string_view payload);

 private:
  std::string name_;
  std::shared_ptr<lib::redis2::Client> client_;
};

// The envelope text for a payload put at the current moment.
std::string Envelope(std::string_view payload);

}  // namespace lib::redis2::mq
