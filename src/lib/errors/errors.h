// Errors that carry the call stack of their creation. The text of the error is
// the message alone; the stack is kept beside it for logs.
#pragma once

#include <string>

#include "platform/base/error.h"

namespace lib::errors {

// An error with the message and the stack of New's caller.
base::Error New(std::string message);
// An error with err's text and the stack of Wrap's caller; err's own stack is dropped.
base::Error Wrap(const base::Error& err);
// The maker behind both: skip counts frames to pass over, the stack writer being
// 0, Raw 1 and New or Wrap 2.
base::Error Raw(std::string message, int skip);

// One line per frame, innermost first: "file:line function(0xaddress)". Where no
// debug information is at hand the file is the loaded object and the line 0;
// functions the object does not export have an empty name.
std::string Stack(int skip);

}  // namespace lib::errors
