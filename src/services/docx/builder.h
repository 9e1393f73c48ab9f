// Rendering DOCX templates: rewrite the main part, compile it in a template set of its own,
// execute it with the render's context and pack the result.
//
//   docx::Engine engine(extend, {.renders = 2});
//   auto doc = engine.Render(archive, std::move(ctx), collector, deadline);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/tmpl/template.h"
#include "services/docx/collector.h"

namespace services::docx {

struct EngineSettings {
  int renders = 2;                                   // executions and packings at once
  std::uint64_t max_size = std::uint64_t{16} << 20;  // bytes of a produced document
  std::size_t max_output = std::size_t{64} << 20;    // bytes of an executed main part
  std::size_t max_source = std::size_t{128} << 20;   // bytes of a main part to compile
  std::uint64_t max_steps = 50'000'000;              // nodes and loop turns of one render
};

// The process's filters and tags, registered on the engine's own set.
using Extension = std::function<void(tmpl::Set&)>;

class Engine {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Engine(const Extension& extend, EngineSettings settings = {});

  // Renders a template archive; the context's "Getters" record into collector, which is
  // reset first. Waits for a free render slot until deadline.
  base::Result<std::string> Render(std::string_view archive, const tmpl::Context& ctx, Collector& collector,
                                   Clock::time_point deadline);
  // Rewrites and compiles only: the messages of both attempts, none when usable.
  base::Result<std::vector<std::string>> Test(std::string_view archive) const;

  const EngineSettings& settings() const { return settings_; }

 private:
  base::Result<std::shared_ptr<const tmpl::Template>> Compile(std::string& source) const;

  EngineSettings settings_;
  tmpl::Set set_;
  std::mutex mu_;
  std::condition_variable freed_;
  int running_ = 0;
};

}  // namespace services::docx
