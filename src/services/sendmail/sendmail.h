// The mail queue client: the only writer of the queue "sendmail", which a mail sender outside
// the system reads and delivers. Image markers in a body become the message's list of images
// to embed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/discovery/resource/resource.h"
#include "lib/redis2/queue.h"
#include "platform/base/error.h"
#include "platform/record/record.h"

namespace services::sendmail {

inline constexpr std::string_view kQueue = "sendmail";

// One queued mail.
struct Message {
  static constexpr std::string_view kTypeName = "sendmail.Message";

  std::vector<std::string> To;
  std::string Subject;
  std::string Body;  // without the image markers
  bool IsHTML = false;
  std::string Type;
  std::vector<std::string> Embeded;  // image paths in marker order; [] when none, never null

  // Every field back to empty.
  void Free();

  template <class = void>
  static constexpr auto Fields() {
    using Self = Message;
    return record::Describe(TOLM_FIELD(To).Json("t"), TOLM_FIELD(Subject).Json("s"), TOLM_FIELD(Body).Json("b"),
                            TOLM_FIELD(IsHTML).Json("i").OmitEmpty(), TOLM_FIELD(Type).Json("T"),
                            TOLM_FIELD(Embeded).Json("e"));
  }
};

// Removes every marker <meta embed="path"> (path of ASCII letters, digits, dots and slashes,
// blanks, slashes or tabs before ">") from the body and answers the paths in order. A marker
// whose path climbs ("..") or starts at the root is not taken: it stays in the body.
base::Result<std::vector<std::string>> EmbededImg(std::string& body);

class Client {
 public:
  explicit Client(lib::discovery::resource::Getter<lib::redis2::mq::Queue> queue) : queue_(std::move(queue)) {}

  // Queues one mail; a marker failure queues nothing, a queue failure is answered as is.
  base::Result<> Send(const std::vector<std::string>& to, std::string_view subject, std::string body, bool is_html,
                      std::string_view type) const;

 private:
  lib::discovery::resource::Getter<lib::redis2::mq::Queue> queue_;
};

}  // namespace services::sendmail
