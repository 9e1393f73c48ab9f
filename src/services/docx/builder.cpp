#include "services/docx/builder.h"

#include <utility>

#include "platform/logger/log.h"
#include "services/docx/markup.h"
#include "services/docx/package.h"

namespace services::docx {

namespace {

tmpl::Options EngineOptions(const EngineSettings& s) {
  tmpl::Options o;
  o.autoescape = true;
  o.max_output = s.max_output;
  o.max_template_size = s.max_source;
  o.max_steps = s.max_steps;
  return o;
}

}  // namespace

// The loader holds nothing: a DOCX template can include or extend no file.
Engine::Engine(const Extension& extend, EngineSettings settings)
    : settings_(settings), set_(std::make_shared<tmpl::MemoryLoader>(), EngineOptions(settings)) {
  if (settings_.renders < 1) settings_.renders = 1;
  if (extend) extend(set_);
}

base::Result<std::shared_ptr<const tmpl::Template>> Engine::Compile(std::string& source) const {
  if (auto ok = Rewrite(source); !ok) return std::unexpected(ok.error());
  return set_.FromString(source, "word/document.xml");
}

base::Result<std::string> Engine::Render(std::string_view archive, const tmpl::Context& ctx, Collector& collector,
                                         Clock::time_point deadline) {
  auto parts = ReadTemplate(archive);
  if (!parts) return std::unexpected(parts.error());
  auto tpl = Compile(parts->document);
  if (!tpl) {
    logger::Printf("Template build error: {}", tpl.error().Text());
    return std::unexpected(tpl.error());
  }
  {
    std::unique_lock lock(mu_);
    if (!freed_.wait_until(lock, deadline, [&] { return running_ < settings_.renders; })) {
      return base::Fail(base::Code::kUnavailable, "docx: no render slot free in time");
    }
    ++running_;
  }
  struct Slot {
    Engine& e;
    ~Slot() {
      {
        std::lock_guard lock(e.mu_);
        --e.running_;
      }
      e.freed_.notify_one();
    }
  } slot{*this};
  collector.Reset(parts->first_free_rel);
  auto page = (*tpl)->Execute(ctx);
  if (!page) {
    logger::Printf("Exec error: {}", page.error().Text());
    collector.Reset(parts->first_free_rel);
    return std::unexpected(page.error());
  }
  auto doc = Pack(archive, *page, collector, settings_.max_size);
  collector.Reset(parts->first_free_rel);
  if (!doc) {
    logger::Printf("Pack error: {}", doc.error().Text());
    return std::unexpected(doc.error());
  }
  return doc;
}

base::Result<std::vector<std::string>> Engine::Test(std::string_view archive) const {
  auto parts = ReadTemplate(archive);
  if (!parts) return std::unexpected(parts.error());
  logger::Print("Build template...");
  std::vector<std::string> errors;
  std::string source = std::move(parts->document);
  if (auto tpl = Compile(source); !tpl) {
    errors.push_back(tpl.error().Text());
    // Once more as the rewriting left it: a failed rewrite shows what the engine makes of it.
    if (auto again = set_.FromString(source, "word/document.xml"); !again) errors.push_back(again.error().Text());
  }
  return errors;
}

}  // namespace services::docx
