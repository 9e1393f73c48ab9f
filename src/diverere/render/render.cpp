/*
 * Loads templates into a map once, then renders from it by name. Load parses each listed file up
 * front, so a broken template fails at loading rather than on a request. Both render helpers go
 * through Execute, one writing into a response and the other returning a string.
 */
#include "diverere/render/render.h"

#include <utility>
#include <vector>

namespace diverere::render {
TemplateSet::TemplateSet(std::shared_ptr<const tmpl::Loader> loader)
    : set_(std::make_unique<tmpl::Set>(std::move(loader))) {}

base::Result<std::unique_ptr<TemplateSet>> TemplateSet::Load(std::string_view folder,
                                                             const std::vector<Extension>& extensions) {
  return Load(std::make_shared<tmpl::FileLoader>(std::string(folder)), extensions);
}

base::Result<std::unique_ptr<TemplateSet>> TemplateSet::Load(std::shared_ptr<const tmpl::Loader> loader,
                                                             const std::vector<Extension>& extensions) {
  // The constructor is private, where std::make_unique cannot reach it. The set gets a copy of the
  // loader pointer, as List still needs it below.
  std::unique_ptr<TemplateSet> ts(new TemplateSet(loader));
  for (const auto& ext : extensions) ext(*ts->set_);
  // Unreadable entries and a missing folder simply list nothing.
  auto names = loader->List("");
  if (!names) return ts;
  for (const auto& name : *names) {
    auto t = ts->set_->FromFile(name);
    // One template that fails to parse drops the whole set.
    if (!t) return std::unexpected(t.error());
    ts->templates_.emplace(name, std::move(*t));
  }
  return ts;
}

base::Result<> TemplateSet::Execute(std::string_view name, const tmpl::Context& data, std::string& out) const {
  const auto it = templates_.find(name);
  if (it == templates_.end()) return base::Fail("template '" + std::string(name) + "' not found");
  return it->second->ExecuteTo(data, out);
}

base::Result<> HTML(http::Response& w, const TemplateSet* set, std::string_view name, const tmpl::Context& data) {
  if (set == nullptr || !set->Has(name)) return base::Fail("template '" + std::string(name) + "' not found");
  std::string out;
  auto res = set->Execute(name, data, out);
  // What was rendered before a failure is still sent.
  if (!out.empty()) w.Write(out);
  return res;
}

// Unlike HTML, a failed render returns the error alone and drops the partial text.
base::Result<std::string> HTMLString(const TemplateSet* set, std::string_view name, const tmpl::Context& data) {
  if (set == nullptr) return base::Fail("template '" + std::string(name) + "' not found");
  std::string out;
  auto res = set->Execute(name, data, out);
  if (!res) return std::unexpected(res.error());
  return out;
}

}  // namespace diverere::render
