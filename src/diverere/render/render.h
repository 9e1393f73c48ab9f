// The lower renderer: a template set loaded once at start-up and handed to the
// App, and JSON answers in the Go-compatible byte form.
//
// Extensions (filters, tags) are handed to Load, because the engine parses
// templates against the filters and tags it knows at that time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/record/json.h"
#include "platform/tmpl/template.h"

namespace diverere::render {

// Templates loaded from one folder: name (relative path, "/" between folders)
// to parsed template. Immutable once loaded; rendered from many threads at once.
class TemplateSet {
 public:
  using Extension = std::function<void(tmpl::Set&)>;

  // Loads every readable file below the folder, whatever its extension. A
  // missing or unreadable folder gives an empty set; a file that does not
  // parse is an error.
  static base::Result<std::unique_ptr<TemplateSet>> Load(std::string_view folder,
                                                         const std::vector<Extension>& extensions = {});
  // The same from memory, for tests.
  static base::Result<std::unique_ptr<TemplateSet>> Load(std::shared_ptr<const tmpl::Loader> loader,
                                                         const std::vector<Extension>& extensions = {});

  // "template '<name>' not found" for a name outside the set; nothing is written.
  base::Result<> Execute(std::string_view name, const tmpl::Context& data, std::string& out) const;
  bool Has(std::string_view name) const { return templates_.contains(name); }
  std::size_t Size() const { return templates_.size(); }

 private:
  explicit TemplateSet(std::shared_ptr<const tmpl::Loader> loader);

  std::unique_ptr<tmpl::Set> set_;
  std::map<std::string, std::shared_ptr<const tmpl::Template>, std::less<>> templates_;
};

// What the pages of an application render with: its templates and the values every
// page carries (the version, the asset hashes). Built at start-up, read-only afterwards.
struct Site {
  std::shared_ptr<const TemplateSet> templates;
  tmpl::Context globals;
};

// Renders a template of the set straight into the response; a null set has no templates.
base::Result<> HTML(http::Response& w, const TemplateSet* set, std::string_view name, const tmpl::Context& data);
base::Result<std::string> HTMLString(const TemplateSet* set, std::string_view name, const tmpl::Context& data);

// "Content-Type: application/json; charset=utf-8", then the value as JSON and a
// newline; on an encoding failure nothing is written.
template <class T>
base::Result<> JSON(http::Response& w, const T& value);
// The same bytes without a content type.
template <class T>
base::Result<> JSONString(http::Response& w, const T& value);

inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";

template <class T>
base::Result<> JSONString(http::Response& w, const T& value) {
  auto text = record::Marshal(value);
  if (!text) return std::unexpected(text.error());
  text->push_back('\n');
  w.Write(*text);
  return {};
}

template <class T>
base::Result<> JSON(http::Response& w, const T& value) {
  w.Header().Set("Content-Type", kJSONContentType);
  return JSONString(w, value);
}

}  // namespace diverere::render
