#include "diverere/context.h"

namespace diverere {

void Context::Set(const std::string& key, std::any value) {
  std::lock_guard lock(mu_);
  values_[key] = std::move(value);
}

std::any Context::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? std::any{} : it->second;
}

void Context::Run() {
  index_ = 0;
  Loop();
}

void Context::Next() {
  ++index_;
  Loop();
}

// A handler that calls Next runs the rest of the chain itself; when control
// comes back here the index is past the end and this loop ends too. The stop
// flag is never cleared, so every enclosing loop ends after a Stop.
void Context::Loop() {
  const Chain& chain = *chain_;
  while (index_ < static_cast<long>(chain.size())) {
    chain[static_cast<std::size_t>(index_)](*this);
    ++index_;
    if (stop_) break;
  }
}

}  // namespace diverere
