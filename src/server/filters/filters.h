// The application's own template filters (codes to labels, text and number
// helpers, id scrambling) and the "setGlobal" tag.
//
// Start-up hands Filters() and InitTags() to the loading of the templates: the
// engine parses templates against the filters and tags it knows at that time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diverere/render/render.h"
#include "lib/crypto/url/url.h"
#include "platform/base/error.h"
#include "platform/tmpl/template.h"

namespace server::filters {

// Name and function of each of the 22 filters, in a fixed order; "EncryptURL"
// scrambles with the given scrambler.
std::vector<std::pair<std::string_view, tmpl::FilterFunc>> Table(const lib::crypto::url::Scrambler& ids);

// The filters that show a moment (a time, or an RFC 3339 or ParseDate text) as its reader sees
// it: "UserTime" gives "02.01.2006 15:04", "UserDate" "02.01.2006", in the zone of the parameter,
// a user record ({{ t|UserTime:CurrentUser }}, a mail's {{ t|UserTime:user }}) or a zone id;
// without one, in the system zone. Every page and mail shows its times through them.
std::vector<std::pair<std::string_view, tmpl::FilterFunc>> TimeTable();

// Registers the filters (both tables), or the tag, on one set (start-up and tests).
void RegisterFilters(tmpl::Set& set, const lib::crypto::url::Scrambler& ids);
void RegisterTags(tmpl::Set& set);

// The filters as an extension of a template set.
diverere::render::TemplateSet::Extension Filters(lib::crypto::url::Scrambler ids);
// The tag as an extension of a template set; announces itself on standard output.
diverere::render::TemplateSet::Extension InitTags();

// {% setGlobal name = expression %}: the value stays visible for the rest of
// the rendering, outside loops, blocks and in included templates.
class TagSetGlobalNode final : public tmpl::Node {
 public:
  TagSetGlobalNode(std::string name, tmpl::Expr expr) : name_(std::move(name)), expr_(std::move(expr)) {}
  base::Result<> Render(tmpl::Renderer& r) const override;
  base::Result<> Execute(tmpl::Renderer& r) const { return Render(r); }

 private:
  std::string name_;
  tmpl::Expr expr_;
};

base::Result<std::unique_ptr<tmpl::Node>> TagSetGlobalParser(tmpl::Parser& p);

// The time a date text reads as: "2006-01-02 15:04:05 -0700 MST",
// "02.01.2006 15:04:05", "02.01.2006 15:04" or "02.01.2006" (the last three in
// UTC); nullopt when no layout fits the whole text.
std::optional<tmpl::Time> ParseDate(std::string_view text);

}  // namespace server::filters
