// The application's own template filters (codes to labels, text and number
// helpers, id scrambling) and the "setGlobal" tag.
//
// Start-up: filters() at step 6 and initTags() at step 17, both before the
// templates are loaded; they add themselves to every template set that
// diverere::render::ParseHTMLTemplates makes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/template/template.h"

namespace server::filters {

// Name and function of each of the 22 filters, in a fixed order.
const std::vector<std::pair<std::string_view, tmpl::FilterFunc>>& Table();

// Registers the filters, or the tag, on one set (start-up and tests).
void RegisterFilters(tmpl::Set& set);
void RegisterTags(tmpl::Set& set);

// Step 6 of start-up.
void filters();
// Step 17 of start-up; announces itself on standard output.
void initTags();

// {% setGlobal name = expression %}: the value stays visible for the rest of
// the rendering, outside loops, blocks and in included templates.
class tagSetGlobalNode final : public tmpl::Node {
 public:
  tagSetGlobalNode(std::string name, tmpl::Expr expr) : name_(std::move(name)), expr_(std::move(expr)) {}
  base::Result<> Render(tmpl::Renderer& r) const override;
  base::Result<> Execute(tmpl::Renderer& r) const { return Render(r); }

 private:
  std::string name_;
  tmpl::Expr expr_;
};

base::Result<std::unique_ptr<tmpl::Node>> tagSetGlobalParser(tmpl::Parser& p);

// The time a date text reads as: "2006-01-02 15:04:05 -0700 MST",
// "02.01.2006 15:04:05", "02.01.2006 15:04" or "02.01.2006" (the last three in
// UTC); nullopt when no layout fits the whole text.
std::optional<tmpl::Time> ParseDate(std::string_view text);

}  // namespace server::filters
