// One call of a typed client whose answer is a record: "r" decoded into a fresh value.
#pragma once

#include <string_view>

#include "lib/rpc/client.h"
#include "platform/base/error.h"

namespace services {

// A reply without "r" gives the value-initialised record.
template <class R, class P>
base::Result<R> Ask(const rpc::client::Client& rpc, std::string_view method, const P& params) {
  R out{};
  if (auto sent = rpc.Send(method, params, &out); !sent) return std::unexpected(sent.error());
  return out;
}

}  // namespace services
